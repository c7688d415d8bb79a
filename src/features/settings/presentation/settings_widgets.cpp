/*
 * Helpers the settings page builds its cards from: a titled card frame with an optional dimmed
 * description, a wrapping button row, styled labels, snack bars on an anchor's overlay, a
 * danger-button style and the factory reset confirmation dialog. The stylesheet from
 * settingsColumnStyle matches the "settingsCard" property that makeSettingsCard sets, so it styles
 * the cards below the widget it is applied to. Fonts are set as pixel sizes on each label. The
 * danger style re-applies itself whenever the followed widget's palette changes.
 */
#include "features/settings/presentation/settings_widgets.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

QString settingsColumnStyle()
{
    // Colours come from palette() roles inside the stylesheet; cards are picked by their dynamic
    // property, the language summary by its object name.
    return QStringLiteral(
        "QFrame[settingsCard=\"true\"] { background: palette(base); border: 1px solid palette(midlight);"
        " border-radius: 12px; }"
        "QFrame#languageSummary { background: palette(alternate-base); border-radius: 8px; }");
}

namespace {

// Minimum width in pixels of the factory reset text.
constexpr int kDialogTextWidth = 360;

// Plain-text wrapping label, so markup characters show as typed; 16px by default, optionally bold.
QLabel* contentLine(const QString& text, QWidget* parent, int pixelSize = 16, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    if (bold)
        f.setWeight(QFont::Bold);
    label->setFont(f);
    return label;
}

} // namespace

QFrame* settingsCard(const char* name, const QString& title, const QString& description, QVBoxLayout** body)
{
    // body is written without a check, so the caller must pass a valid pointer; the frame is
    // returned without a parent for the caller to place.
    auto* card = new QFrame;
    *body = makeSettingsCard(card, name, title, description);
    return card;
}

QVBoxLayout* makeSettingsCard(QFrame* card, const char* name, const QString& title, const QString& description)
{
    card->setObjectName(QString::fromLatin1(name));
    // The dynamic property is what settingsColumnStyle's selector matches.
    card->setProperty("settingsCard", true);
    // The title doubles as the card's accessible name.
    card->setAccessibleName(title);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(8);
    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("cardTitle"));
    QFont f = heading->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    column->addWidget(heading);
    // With an empty description only the heading goes into the column.
    if (!description.isEmpty())
        column->addWidget(secondaryLine(description, card));
    return column;
}

QWidget* settingsButtonRow(QWidget* parent, const QList<QPushButton*>& buttons)
{
    auto* row = new QWidget(parent);
    auto* flow = new FlowLayout(row, 12, 8);
    flow->setContentsMargins(0, 4, 0, 0);
    for (QPushButton* button : buttons) {
        // Each button is reparented to the row, so the row owns buttons that were created without
        // a parent.
        button->setParent(row);
        button->setCursor(Qt::PointingHandCursor);
        flow->addWidget(button);
    }
    return row;
}

QPushButton* namedButton(QPushButton* button, const char* name)
{
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLabel* secondaryLine(const QString& text, QWidget* parent, int indent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // The "textRole" property lets stylesheets pick out secondary text; indent is a left margin in
    // pixels, e.g. kRadioTextIndent (28) lines the label up under a radio option's text.
    label->setProperty("textRole", QStringLiteral("secondary"));
    label->setContentsMargins(indent, 0, 0, 0);
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    return label;
}

QLabel* subHeading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

void showSettingsSnack(QWidget* anchor, const QString& text, std::chrono::milliseconds duration)
{
    // A null anchor, such as a QPointer whose widget is gone, shows nothing.
    if (!anchor)
        return;
    // If no overlay can be found or made for the anchor, the message is dropped.
    if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(anchor))
        snacks->showSnackBar(text, duration);
}

void styleAsDangerButton(QPushButton* button, QWidget* follow)
{
    button->setCursor(Qt::PointingHandCursor);
    // Restyled on each palette change of follow: hover is 10% lighter and pressed 15% darker than
    // the error colour, while the disabled look uses onSurface at 12% and 38% over surface.
    followPalette(follow, [button, follow] {
        const AppColorScheme c = colorSchemeFor(follow->palette());
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }"
                                             "QPushButton:hover { background: %3; }"
                                             "QPushButton:pressed { background: %4; }"
                                             "QPushButton:disabled { background: %5; color: %6; }")
                                  .arg(c.error.name(), c.onError.name(), c.error.lighter(110).name(),
                                       c.error.darker(115).name(),
                                       alphaBlend(withAlpha(c.onSurface, 0.12), c.surface).name(),
                                       alphaBlend(withAlpha(c.onSurface, 0.38), c.surface).name()));
    });
}

CompactAlertDialog* makeFactoryResetDialog(QWidget* parent)
{
    auto* dialog = new CompactAlertDialog(parent);
    dialog->setObjectName(QStringLiteral("factoryResetDialog"));
    dialog->setTitle(QStringLiteral("还原出厂设置"));
    // Narrower than a plain text content: the sentence wraps rather than
    // asking for a dialog wider than a small screen allows.
    QLabel* text = contentLine(
        QStringLiteral("此操作将清空所有本地数据，包括导入的视频、字幕、缓存和本地设置，且无法撤销。是否继续？"),
        nullptr);
    text->setObjectName(QStringLiteral("dialogContentText"));
    text->setMinimumWidth(kDialogTextWidth);
    dialog->setContent(text);
    // Cancel ends the dialog with Rejected through addAction.
    dialog->addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    // Built by hand inside the actions area so it can take the danger style and the destructive
    // mark before it is added.
    auto* confirm = new QPushButton(QStringLiteral("确认清空"), dialog->actionsArea());
    confirm->setObjectName(QStringLiteral("confirmButton"));
    styleAsDangerButton(confirm, dialog);
    CompactAlertDialog::markDestructive(confirm);
    // Confirm closes the dialog with Accepted.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    dialog->addActionWidget(confirm);
    return dialog;
}

} // namespace parlowen
