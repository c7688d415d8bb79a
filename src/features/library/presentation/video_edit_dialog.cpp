/*
 * Builds a dialog with a title field, a language-pair row and a read-only info box. The pair row
 * is filled in two steps: the dialog opens showing a loading text, and a zero-delay timer then
 * reads the video's stored pair from the service. The pair can change through the language
 * chooser, the clear button or that load. Each change goes through refreshPairRow, which derives
 * the row's text, its text role and whether 清除 is visible from m_loadingPair and m_pair. Saving is
 * a coroutine: it blocks cancel and reject through m_saving, copies what it needs so the save can
 * outlive the dialog, calls onSaved on success and closes.
 */
#include "features/library/presentation/video_edit_dialog.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/utils/duration.h"
#include "features/library/presentation/language_selection_dialog.h"
#include "features/library/presentation/library_dialogs.h"
#include "features/library/presentation/video_list_item.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("VideoEditDialog");

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// Repolishes only when the role actually changes, so that style-sheet selectors on textRole pick
// up the new value; setting a dynamic property alone does not restyle the widget.
void setTextRole(QLabel* label, const QString& role)
{
    if (label->property("textRole").toString() == role)
        return;
    label->setProperty("textRole", role);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace

VideoEditDialog::VideoEditDialog(std::shared_ptr<VideoEditService> service, Video video, OnSaved onSaved,
                                 QWidget* parent)
    : CompactAlertDialog(parent)
    , m_service(std::move(service))
    , m_video(std::move(video))
    , m_onSaved(std::move(onSaved))
{
    setObjectName(QStringLiteral("videoEditDialog"));
    setTitle(QStringLiteral("编辑视频信息"));
    setScrollable(true);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("videoEditContent"));
    content->setMaximumWidth(kMaximumContentWidth);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* intro = new QLabel(QStringLiteral("修改视频的标题和学习语言配置。"), content);
    intro->setObjectName(QStringLiteral("introLabel"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(8);

    layout->addWidget(boldLabel(QStringLiteral("视频标题"), content));
    // Prefilled with the stored title, which may be empty.
    m_titleField = new QLineEdit(m_video.title, content);
    m_titleField->setObjectName(QStringLiteral("titleField"));
    m_titleField->setPlaceholderText(QStringLiteral("输入视频标题"));
    layout->addWidget(m_titleField);
    layout->addSpacing(8);

    layout->addWidget(boldLabel(QStringLiteral("学习语言配置"), content));
    auto* pairRow = new RoundedBox(RoundedBox::Look::outline, content);
    pairRow->setObjectName(QStringLiteral("languagePairRow"));
    auto* pairLayout = new QHBoxLayout(pairRow);
    pairLayout->setContentsMargins(12, 6, 6, 6);
    pairLayout->setSpacing(4);
    m_pairLabel = new QLabel(pairRow);
    m_pairLabel->setObjectName(QStringLiteral("languagePairLabel"));
    m_pairLabel->setWordWrap(true);
    pairLayout->addWidget(m_pairLabel, 1);
    QPushButton* choose = makeTextButton(QStringLiteral("选择语言"), QStringLiteral("chooseLanguageButton"), pairRow);
    connect(choose, &QPushButton::clicked, this, &VideoEditDialog::showLanguageSelectionDialog);
    pairLayout->addWidget(choose);
    m_clearButton = makeTextButton(QStringLiteral("清除"), QStringLiteral("clearLanguageButton"), pairRow);
    connect(m_clearButton, &QPushButton::clicked, this, &VideoEditDialog::clearLanguageSelection);
    pairLayout->addWidget(m_clearButton);
    // Return belongs to "保存": a button that once had the focus (the chooser
    // returns it to 选择语言) must not become the default. Tabbed onto, a
    // button still takes Return itself (CompactAlertDialog).
    choose->setAutoDefault(false);
    m_clearButton->setAutoDefault(false);
    layout->addWidget(pairRow);
    layout->addSpacing(8);

    auto* info = new RoundedBox(RoundedBox::Look::greyFill, content);
    info->setObjectName(QStringLiteral("videoInfoBox"));
    auto* infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(12, 8, 12, 8);
    infoLayout->setSpacing(2);
    const auto infoLine = [&](const QString& name, const QString& text) {
        auto* line = new ElidedLabel(text, info);
        line->setObjectName(name);
        QFont small = line->font();
        // Two pixels below the current size, but never under 10px: a 13px font gives 11px, and an
        // 11px font gives 10px.
        small.setPixelSize(std::max(10, QFontInfo(small).pixelSize() - 2));
        line->setFont(small);
        line->setProperty("textRole", QStringLiteral("secondary"));
        infoLayout->addWidget(line);
    };
    infoLine(QStringLiteral("fileNameLine"), QStringLiteral("文件名: ") + m_video.fileName);
    infoLine(QStringLiteral("fileSizeLine"),
             QStringLiteral("文件大小: ") + VideoListItem::formatFileSize(m_video.fileSize));
    infoLine(QStringLiteral("durationLine"), QStringLiteral("时长: ") + formatDuration(m_video.duration));
    layout->addWidget(info);
    setContent(content);

    m_cancelButton = addAction(QStringLiteral("取消"), QDialog::Rejected);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_saveButton = new BusyButton(QStringLiteral("保存"), nullptr, 16);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    styleAsTextButton(m_saveButton);
    addActionWidget(m_saveButton);
    // Saving runs as a spawned task; saveChanges itself ignores clicks while a save is in flight.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { spawn(kSource, saveChanges()); });

    // Shows the loading text, because m_loadingPair starts as true.
    refreshPairRow();
    fitDialogToContent(this, content, kPreferredContentWidth, kMaximumContentWidth, 0);
    // Read once the dialog is up, without holding up its opening.
    QTimer::singleShot(0, this, &VideoEditDialog::loadInitialLanguagePair);
}

QString VideoEditDialog::pairText() const
{
    return m_pairLabel->text();
}

void VideoEditDialog::loadInitialLanguagePair()
{
    std::optional<LanguagePair> loaded;
    try {
        // A failure of any type leaves loaded empty.
        loaded = m_service->initialLanguagePair(m_video.id);
    } catch (...) {
        // The row then offers the global pair.
    }
    // A pair chosen meanwhile gives way to the stored one.
    m_pair = loaded;
    // From here on, refreshPairRow shows the pair or the global-setting text instead of the
    // loading text.
    m_loadingPair = false;
    refreshPairRow();
    Q_EMIT languagePairLoaded();
}

void VideoEditDialog::showLanguageSelectionDialog()
{
    QPointer<VideoEditDialog> self(this);
    // A child of this dialog: centred over it and kept above it by the
    // window manager, rather than a second dialog of the page under it.
    spawn(kSource, parlowen::showLanguageSelectionDialog(this, [self](const LanguagePair& pair) {
              // The chooser can outlive this dialog; the guarded pointer drops its result in that
              // case.
              if (self)
                  self->setPair(pair);
          }));
}

void VideoEditDialog::clearLanguageSelection()
{
    // An empty pair means the video has no pair of its own; the row then names the global setting.
    setPair(std::nullopt);
}

void VideoEditDialog::setPair(std::optional<LanguagePair> pair)
{
    m_pair = std::move(pair);
    refreshPairRow();
}

void VideoEditDialog::refreshPairRow()
{
    // Loading takes precedence over a held pair, which takes precedence over the unset text.
    if (m_loadingPair)
        m_pairLabel->setText(QStringLiteral("加载中…"));
    else if (m_pair)
        m_pairLabel->setText(m_pair->text());
    else
        m_pairLabel->setText(QStringLiteral("未设置 (将使用全局设置)"));
    // Primary only for a shown, chosen pair; the loading and unset texts are secondary.
    setTextRole(m_pairLabel, !m_loadingPair && m_pair ? QStringLiteral("primary") : QStringLiteral("secondary"));
    // Follows m_pair alone, not the loading flag, so a pair picked during loading already offers
    // 清除.
    m_clearButton->setVisible(m_pair.has_value());
}

void VideoEditDialog::setSaving(bool saving)
{
    m_saving = saving;
    // Cancel is disabled and the save button shows busy. reject() below also refuses while
    // m_saving, which covers Escape and closing the window, since QDialog routes both to reject.
    m_cancelButton->setEnabled(!saving);
    m_saveButton->setBusy(saving);
}

void VideoEditDialog::reject()
{
    // Keeps the dialog open until the save has settled.
    if (m_saving)
        return;
    CompactAlertDialog::reject();
}

void VideoEditDialog::showSnack(const QString& text)
{
    // The page's snack bars: they stay after the dialog has closed.
    QWidget* target = parentWidget() ? parentWidget() : this;
    SnackBarOverlay::ensureFor(target)->showSnackBar(text);
}

QCoro::Task<void> VideoEditDialog::saveChanges()
{
    if (m_saving)
        co_return;
    // A title that cleanTitle rejects shows kEmptyTitleMessage and leaves the dialog as it was,
    // without ever setting it busy.
    if (!VideoEditService::cleanTitle(m_titleField->text())) {
        showSnack(VideoEditService::kEmptyTitleMessage);
        co_return;
    }
    setSaving(true);
    QPointer<VideoEditDialog> self(this);
    // What the rest needs when the dialog is gone.
    std::shared_ptr<VideoEditService> service = m_service;
    const OnSaved onSaved = m_onSaved;
    // The page is guarded too; the success snack bar goes to it only if it still exists.
    QPointer<QWidget> page = parentWidget();
    bool saved = false;
    try {
        // The raw field text is passed, together with the current pair (which may be empty).
        auto saving = service->save(m_video, m_titleField->text(), m_pair);
        const VideoEditService::SaveOutcome outcome = co_await std::move(saving);
        // Called through the copy, so it runs even if the dialog was destroyed during the save.
        if (onSaved)
            onSaved(outcome.saved);
        if (self) {
            // The stored video replaces the local copy before closing, so video() answers what was
            // saved.
            self->m_video = outcome.saved;
            // The saving state is cleared before accept(), and the success message goes to the
            // page, where it outlasts the dialog.
            self->setSaving(false);
            self->accept();
            if (page)
                SnackBarOverlay::ensureFor(page)->showSnackBar(VideoEditService::savedMessage(outcome));
        }
        saved = true;
    } catch (const std::exception& error) {
        // On failure the dialog stays open. The message uses formatErrorText for a std::exception
        // and a fixed text for anything else.
        if (self)
            self->showSnack(QStringLiteral("保存失败: ") + formatErrorText(error));
    } catch (...) {
        if (self)
            self->showSnack(QStringLiteral("保存失败: ") + QStringLiteral("Unknown error"));
    }
    if (!self)
        co_return;
    // After a success this repeats the earlier call with no further effect; after a failure it is
    // the call that re-enables cancel.
    self->setSaving(false);
    Q_EMIT self->saveFinished(saved);
}

QCoro::Task<void> showVideoEditDialog(QWidget* context, std::shared_ptr<VideoEditService> service, Video video,
                                      VideoEditDialog::OnSaved onSaved)
{
    // The route carries the video's id under videoId.
    RouteSettings settings{VideoEditDialog::kRouteName, QVariantMap{{QStringLiteral("videoId"), video.id}}};
    // The dialog is a child of context.
    auto* dialog = new VideoEditDialog(std::move(service), std::move(video), std::move(onSaved), context);
    auto showing = showLibraryRoute(context, dialog, std::move(settings));
    // Completes when the route's task completes.
    co_await std::move(showing);
}

} // namespace parlowen
