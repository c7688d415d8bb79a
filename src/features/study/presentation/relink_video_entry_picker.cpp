/*
 * Lets the learner pick a library entry in place of a video whose id is missing, through a dialog
 * and the coroutine that opens it. The coroutine reads every video of the data space and the
 * favorites stored under the missing id, derives a source line from them, and then shows a
 * RelinkVideoEntryPickerDialog. The dialog lists each video as a row button. A click on any row
 * except the one whose id equals the missing id stores that video and accepts. The coroutine
 * returns what the dialog holds as chosen when it finishes, or nullopt when the context widget
 * went away during the reads.
 */
#include "features/study/presentation/relink_video_entry_picker.h"

#include "domain/video_repository.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/domain/relink_source_line.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace parlowen {

namespace {

// Room the dialog keeps around itself inside the window, per side.
constexpr int kWindowInset = 40;

// The content's width: the widest the dialog takes, less when the window
// is narrower.
int contentWidthFor(const QWidget* parent)
{
    // For example, a 600-pixel window with 24 pixels of padding per side gives room 600 - 80 - 48
    // = 472, and the width becomes the smaller of that and maximumTextWidth.
    int width = CompactAlertDialog::maximumTextWidth;
    if (parent) {
        const QMargins padding = CompactAlertDialog::defaultContentPadding;
        const int room = parent->window()->width() - 2 * kWindowInset - padding.left() - padding.right();
        width = std::min(width, room);
    }
    // This floor holds even when it is wider than the window's room.
    return std::max(width, CompactAlertDialog::minimumDialogWidth - 48);
}

QString entryName(const Video& video)
{
    // Videos without a title are listed under their file name.
    return video.title.isEmpty() ? video.fileName : video.title;
}

QPushButton* makeEntryRow(const Video& video, bool current, QWidget* parent)
{
    auto* row = new QPushButton(parent);
    row->setObjectName(QStringLiteral("relinkEntry"));
    row->setProperty("sheetEntry", true);
    row->setCursor(Qt::PointingHandCursor);
    const QString name = entryName(video);
    row->setAccessibleName(name);
    row->setToolTip(name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 12, 6);
    line->setSpacing(12);
    auto* title = new ElidedLabel(name, row);
    title->setObjectName(QStringLiteral("entryTitle"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(title, 1);
    // The row whose id equals the missing id is marked and disabled, and the constructor gives it
    // no click handler, so it cannot be chosen.
    if (current) {
        auto* mark = new QLabel(QStringLiteral("当前"), row);
        mark->setObjectName(QStringLiteral("currentMark"));
        mark->setProperty("textRole", QStringLiteral("secondary"));
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(mark);
        row->setEnabled(false);
    }
    return row;
}

} // namespace

RelinkVideoEntryPickerDialog::RelinkVideoEntryPickerDialog(const QList<Video>& videos, const QString& missingVideoId,
                                                           const std::optional<QString>& sourceLine, QWidget* parent)
    : CompactAlertDialog(parent)
{
    setObjectName(QStringLiteral("relinkVideoEntryPicker"));
    setTitle(QStringLiteral("重新关联到视频条目"));

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("relinkPickerContent"));
    // The size is fixed, so a long list scrolls inside contentHeight instead of growing the
    // dialog.
    content->setFixedSize(contentWidthFor(parent), contentHeight);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    if (sourceLine) {
        auto* source = new QLabel(QStringLiteral("原收藏来自: ") + *sourceLine, content);
        source->setObjectName(QStringLiteral("sourceLine"));
        // Plain text, so the file name or title is shown as it is and is never read as rich text.
        source->setTextFormat(Qt::PlainText);
        source->setWordWrap(true);
        source->setProperty("textRole", QStringLiteral("secondary"));
        column->addWidget(source);
    }

    // An empty library shows a centred note in place of the list, and only cancel remains.
    if (videos.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("学习库为空"), content);
        empty->setObjectName(QStringLiteral("emptyLibrary"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty, 1);
    } else {
        auto* scroll = new QScrollArea(content);
        scroll->setObjectName(QStringLiteral("relinkEntries"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        // The rows lie on the dialog's own surface, not on a panel of the list.
        scroll->setStyleSheet(QStringLiteral(
            "QScrollArea#relinkEntries, QScrollArea#relinkEntries > QWidget > QWidget { background: transparent; }"));
        auto* list = new QWidget;
        list->setAutoFillBackground(false);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (const Video& video : videos) {
            const bool current = video.id == missingVideoId;
            QPushButton* row = makeEntryRow(video, current, list);
            if (!current) {
                // The video is captured by value, so each row keeps its own copy to store in
                // m_chosen.
                connect(row, &QPushButton::clicked, this, [this, video] {
                    m_chosen = video;
                    accept();
                });
            }
            rows->addWidget(row);
            // Every row is recorded under its video id, the disabled one too.
            m_rows.insert(video.id, row);
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
    }

    setContent(content);
    // Cancel closes the dialog as rejected without storing a video.
    addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
}

QCoro::Task<std::optional<Video>> showRelinkVideoEntryPickerDialog(QWidget* context, QString missingVideoId,
                                                                   RelinkPickerDependencies dependencies,
                                                                   std::optional<QString> extra)
{
    QPointer<QWidget> guard(context);
    // Without a dataSpace getter the anonymous space is read.
    const QString dataSpace = dependencies.dataSpace ? dependencies.dataSpace() : DataSpace::anon;
    // Read failures go to the caller: the dialog does not open.
    auto reading = dependencies.videos->getAllVideos(dataSpace);
    const QList<Video> videos = co_await std::move(reading);
    auto listing = dependencies.favorites->listFavoritesByVideo(missingVideoId);
    const QList<Favorite> favorites = co_await std::move(listing);
    // A null context is allowed, and the dialog then opens without a parent; only a context that
    // existed and was destroyed during the reads ends in nullopt.
    if (context && !guard)
        co_return std::nullopt;

    const RelinkSource source = relinkSourceOf(favorites, extra);
    const std::optional<QString> sourceLine = buildRelinkSourceLine(source.fileName, source.title);
    // guard is the dialog's parent, which is null when no context was given.
    auto* dialog = new RelinkVideoEntryPickerDialog(videos, missingVideoId, sourceLine, guard);
    // Read when it closes: the navigator deletes the dialog after that.
    auto chosen = std::make_shared<std::optional<Video>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen] { *chosen = dialog->chosen(); });
    auto shown = Navigator::showDialogFrom(guard, dialog);
    co_await std::move(shown);
    // The result comes from the shared copy filled at finished, never from the dialog itself.
    const std::optional<Video> result = *chosen;
    co_return result;
}

} // namespace parlowen
