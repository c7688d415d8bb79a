/*
 * Builds the online import's link dialog and subtitle picker, and the coroutines that show each as
 * a library route. The link dialog validates only on submit. It trims the text, checks its length
 * against kMaxLinkLength, then asks YtdlpService::importableLink. Only a link that passes is
 * stored and the dialog accepted; otherwise a message appears under the field and the dialog grows
 * to fit it. The picker makes one sheet entry per option, and a click stores that option and
 * accepts. Both show functions copy the result into a shared holder from the accepted signal, then
 * read the holder after awaiting the route.
 */
#include "features/library/presentation/youtube_import_dialogs.h"

#include "core/logging/log_categories.h"
#include "features/library/data/ytdlp_service.h"
#include "features/library/presentation/library_dialogs.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace parlowen {

namespace {

// The picker's whole width; the content gets this minus the left and right content padding.
constexpr int kPickerWidth = 420;
// The option list's height cap; a longer list scrolls inside it.
constexpr int kPickerListHeight = 360;

} // namespace

YoutubeUrlDialog::YoutubeUrlDialog(QWidget* parent)
    : CompactAlertDialog(parent)
{
    setObjectName(QStringLiteral("youtubeUrlDialog"));
    setTitle(QStringLiteral("从 YouTube 导入"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* about = new QLabel(QStringLiteral("应用将下载视频，并使用AI处理字幕。\n\n支持 普通视频 和 短视频。"),
                             content);
    about->setObjectName(QStringLiteral("aboutText"));
    about->setWordWrap(true);
    column->addWidget(about);
    auto* label = new QLabel(QStringLiteral("YouTube 链接"), content);
    label->setProperty("textRole", QStringLiteral("secondary"));
    column->addWidget(label);
    m_field = new QLineEdit(content);
    m_field->setObjectName(QStringLiteral("linkField"));
    m_field->setPlaceholderText(QStringLiteral("https://www.youtube.com/watch?v=xxxxxxxxxxx"));
    m_field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    m_field->setMinimumWidth(360);
    label->setBuddy(m_field);
    // The link icon takes its colour from the field's palette, so it matches the field's text
    // role.
    auto* icon = m_field->addAction(appIcon(AppIcon::Link, appIconColor(m_field->palette())),
                                    QLineEdit::LeadingPosition);
    // A clear mark of our own: the style's is drawn faded (2.7:1).
    auto* clear = m_field->addAction(QIcon(), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("clearLinkAction"));
    clear->setToolTip(QStringLiteral("清空"));
    // Hidden while the field is empty; the textChanged connection below shows it as soon as there
    // is text.
    clear->setVisible(false);
    connect(clear, &QAction::triggered, m_field, &QLineEdit::clear);
    connect(m_field, &QLineEdit::textChanged, clear,
            [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
    // When the palette changes, both icons are rebuilt from it, so they keep a readable colour
    // after a theme switch.
    followPalette(m_field, [this, icon, clear] {
        icon->setIcon(appIcon(AppIcon::Link, appIconColor(m_field->palette())));
        clear->setIcon(appIcon(AppIcon::Clear, appIconColor(m_field->palette())));
    });
    column->addWidget(m_field);
    // One more than a link may have: a longer paste arrives cut to this
    // length and is refused, never taken cut.
    m_field->setMaxLength(kMaxLinkLength + 1);
    // Starts hidden with the too-long message, which is the only message the typing check below
    // ever shows.
    m_error = new QLabel(kTooLongText, content);
    m_error->setObjectName(QStringLiteral("linkError"));
    m_error->setProperty("textRole", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setVisible(false);
    column->addWidget(m_error);
    // Each edit resets the text to the too-long message. An invalid-link message from submit
    // therefore disappears on the next keystroke unless the text is over the limit. Example: a
    // trimmed text of 2049 characters shows the message; 2048 hides it.
    connect(m_field, &QLineEdit::textChanged, m_error, [this](const QString& text) {
        m_error->setText(kTooLongText);
        m_error->setVisible(text.trimmed().size() > kMaxLinkLength);
    });
    setContent(content);

    // Cancelling rejects with m_link left empty, which showYoutubeUrlDialog reads as none.
    addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    m_import = new QPushButton(QStringLiteral("导入"));
    m_import->setObjectName(QStringLiteral("importButton"));
    // As the default button, Enter can reach both the field's returnPressed and this button;
    // submit ignores the second call.
    m_import->setDefault(true);
    addActionWidget(m_import);
    connect(m_import, &QPushButton::clicked, this, &YoutubeUrlDialog::submit);
    connect(m_field, &QLineEdit::returnPressed, this, &YoutubeUrlDialog::submit);
}

void YoutubeUrlDialog::showEvent(QShowEvent* event)
{
    CompactAlertDialog::showEvent(event);
    // Focus is set from a zero-delay timer, so it is applied only after this show event has been
    // handled.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::PopupFocusReason); });
}

void YoutubeUrlDialog::submit()
{
    // Return reaches the field and then the default button: one submit.
    if (!isVisible())
        return;
    // Trimmed, so spaces around a paste neither count toward the length nor make an empty field
    // look filled. An empty text submits nothing and shows no message.
    const QString text = m_field->text().trimmed();
    if (text.isEmpty())
        return;
    // Example: a 3000-character paste arrives cut to 2049 by the max length, and 2049 > 2048
    // refuses it here.
    if (text.size() > kMaxLinkLength) {
        showError(kTooLongText);
        return;
    }
    // Refused here rather than by the import, which would leave a failed row.
    const std::optional<QString> link = YtdlpService::importableLink(text);
    if (!link) {
        // Only the first 200 characters of the refused text go to the log.
        qCInfo(lcLibrary).noquote() << QStringLiteral("YoutubeUrlDialog: refused a link yt-dlp would not get: ")
                + text.left(200);
        showError(kInvalidLinkText);
        return;
    }
    // The link as importableLink returned it is stored, not the raw field text.
    m_link = *link;
    accept();
}

void YoutubeUrlDialog::showError(const QString& text)
{
    m_error->setText(text);
    m_error->setVisible(true);
    // A message that wraps needs more height than the dialog was given: the
    // top-level size ignores the labels' height for their width.
    layout()->activate();
    // The dialog's height for its current width after the layout update. The dialog only grows to
    // it and never shrinks.
    const int needed = heightForWidth(width());
    if (needed > height())
        resize(width(), needed);
    // Focus goes back to the field so the refused link can be corrected at once.
    m_field->setFocus(Qt::OtherFocusReason);
}

YoutubeSubtitlePicker::YoutubeSubtitlePicker(QList<YoutubeSubtitleOption> options, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("youtubeSubtitlePicker"));
    setTitle(QStringLiteral("选择字幕"));
    auto* content = new QWidget;
    // A fixed content width keeps the wrapped description and the entries from changing the
    // dialog's width.
    content->setFixedWidth(kPickerWidth - defaultContentPadding.left() - defaultContentPadding.right());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* about = new QLabel(
        QStringLiteral("请选择要导入的字幕。自动生成字幕仅显示当前目标语言，人工字幕显示全部可选项。"), content);
    about->setWordWrap(true);
    column->addWidget(about);

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Each entry gets the option's index in its object name and in its click handler, so the order
    // follows the given list.
    for (qsizetype i = 0; i < m_options.size(); ++i) {
        const YoutubeSubtitleOption& option = m_options[i];
        QPushButton* entry = makeSheetEntry(option.isAutomatic ? AppIcon::Sparkle : AppIcon::Subtitles, option.label,
                                            option.isAutomatic ? QStringLiteral("自动生成字幕")
                                                               : QStringLiteral("人工字幕"),
                                            SheetEntryTone::normal, list);
        entry->setObjectName(QStringLiteral("subtitleOption%1").arg(i));
        // The option is copied out of m_options when clicked, so m_chosen holds one of the given
        // options.
        connect(entry, &QPushButton::clicked, this, [this, i] {
            m_chosen = m_options[i];
            accept();
        });
        rows->addWidget(entry);
        m_entries << entry;
    }
    // The stretch keeps the entries at the top when the scroll area is taller than the list.
    rows->addStretch(1);
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("subtitleOptionList"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(kPickerListHeight);
    // A short list is shown whole and a long one is capped. Example: a list hint of 200 gives a
    // minimum of 200, while a hint of 600 gives 360 and the rest scrolls.
    scroll->setMinimumHeight(qMin(kPickerListHeight, list->sizeHint().height()));
    column->addWidget(scroll);
    setContent(content);
    addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
}

QCoro::Task<std::optional<QString>> showYoutubeUrlDialog(QWidget* context)
{
    // Read when it closes: the navigator may delete the dialog right after.
    auto link = std::make_shared<QString>();
    auto* dialog = new YoutubeUrlDialog(context);
    // The connection uses the dialog as its context and only copies into the shared holder, which
    // outlives the dialog.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, link] { *link = dialog->link(); });
    auto showing = showLibraryRoute(context, dialog, RouteSettings{YoutubeUrlDialog::kRouteName, {}});
    co_await std::move(showing);
    // A link is set only after a submit passed every check, so an empty holder means the dialog
    // was closed without one.
    if (link->isEmpty())
        co_return std::nullopt;
    co_return *link;
}

QCoro::Task<std::optional<YoutubeSubtitleOption>> showYoutubeSubtitlePicker(QWidget* context,
                                                                            QList<YoutubeSubtitleOption> options)
{
    auto chosen = std::make_shared<std::optional<YoutubeSubtitleOption>>();
    auto* picker = new YoutubeSubtitlePicker(std::move(options), context);
    // The choice is copied when the picker is accepted; a picker closed by cancelling leaves the
    // holder empty.
    QObject::connect(picker, &QDialog::accepted, picker, [picker, chosen] { *chosen = picker->chosen(); });
    auto showing = showLibraryRoute(context, picker, RouteSettings{});
    co_await std::move(showing);
    // None when no entry was clicked.
    co_return *chosen;
}

} // namespace parlowen
