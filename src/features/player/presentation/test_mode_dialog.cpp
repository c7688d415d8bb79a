/*
 * Builds a dialog that offers one clickable row per option and closes with the chosen option, plus
 * a coroutine that shows it and returns that choice. The constructor records each row in a lookup
 * by choice and in the order offered; clicking a row stores its choice and accepts.
 * showTestModeDialog captures the choice when the dialog finishes, before the navigator deletes
 * it, then awaits the navigator and returns what it captured, or none when the dialog was
 * cancelled.
 */
#include "features/player/presentation/test_mode_dialog.h"

#include "shared/navigation/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace parlowen {

TestModeDialog::TestModeDialog(const QList<TestModeOption>& options, QWidget* parent)
    : CompactAlertDialog(parent)
{
    setObjectName(QStringLiteral("testModeDialog"));
    setTitle(ListeningRestoreSessions::kDialogTitle);
    // The rows' container: each row is parented to it, and it is handed to setContent only after
    // every row is added.
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const TestModeOption& option : options) {
        // A whole row that reacts: the title and, under it, its muted count.
        auto* row = new QPushButton(list);
        row->setObjectName(QStringLiteral("testModeOption"));
        row->setProperty("sheetEntry", true);
        // A property for styling, true only when the muted second line is added below the title.
        row->setProperty("twoLine", !option.subtitle.isEmpty());
        row->setAccessibleName(option.title);
        row->setCursor(Qt::PointingHandCursor);
        auto* texts = new QVBoxLayout(row);
        texts->setContentsMargins(12, 6, 12, 6);
        texts->setSpacing(2);
        auto* title = new QLabel(option.title, row);
        title->setObjectName(QStringLiteral("optionTitle"));
        // The labels let presses through, so a click anywhere on the row reaches the button.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        if (!option.subtitle.isEmpty()) {
            auto* subtitle = new QLabel(option.subtitle, row);
            subtitle->setObjectName(QStringLiteral("optionSubtitle"));
            subtitle->setProperty("textRole", QStringLiteral("secondary"));
            subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(subtitle);
        }
        // Copied so that the lambda holds the value of this option rather than the loop variable.
        const TestModeChoice choice = option.choice;
        connect(row, &QPushButton::clicked, this, [this, choice] {
            m_choice = choice;
            accept();
        });
        column->addWidget(row);
        // If two options share a choice, the lookup keeps the later row while the offered list
        // names the choice twice.
        m_rows.insert(choice, row);
        m_offered << choice;
    }
    setContent(list);
    addAction(ListeningRestoreSessions::kCancel, QDialog::Rejected);
}

QCoro::Task<std::optional<TestModeChoice>> showTestModeDialog(QWidget* context, QList<TestModeOption> options,
                                                              std::function<void(TestModeDialog*)> opened)
{
    auto* dialog = new TestModeDialog(options, context);
    // Read when it closes: the navigator deletes the dialog after that.
    auto choice = std::make_shared<std::optional<TestModeChoice>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, choice] { *choice = dialog->choice(); });
    if (opened)
        opened(dialog);
    auto shown = Navigator::showDialogFrom(context, dialog);
    co_await std::move(shown);
    // Read from the shared slot after the await; it stays empty after Cancel, because m_choice is
    // only set by a row click.
    const std::optional<TestModeChoice> chosen = *choice;
    co_return chosen;
}

} // namespace parlowen
