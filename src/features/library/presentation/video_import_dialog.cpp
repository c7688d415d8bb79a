/*
 * Collects media and subtitle files, probes each picked video for its audio and subtitle tracks,
 * lets the learner choose among them, and then hands everything to a VideoImportService built from
 * the injected dependencies. The state is the two file lists plus per-path maps of found tracks,
 * chosen tracks and failed probes. rebuild throws away and recreates every row from that state,
 * while refreshTrackChoices swaps only one file's choices. Probes and the import both count into a
 * busy counter that disables every action and shows a spinner inside the import button. The import
 * copies its inputs first, so it continues if the dialog closes, and finally writes a multi-line
 * summary to a snack bar.
 */
#include "features/library/presentation/video_import_dialog.h"

#include "shared/navigation/navigator.h"
#include "features/library/presentation/video_import_widgets.h"
#include "core/async/pending_writes.h"
#include "core/async/signal_wait.h"
#include "core/async/task.h"
#include "core/analytics/analytics_service.h"
#include "core/storage/app_path_service.h"
#include "core/errors/app_error.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"
#include "platform/file_dialogs.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/wheel_passes_to_page.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

using namespace import_dialog;

namespace {

using Import = VideoImportService;

QString baseNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Example: mp4 and mkv give "MP4, MKV".
QString upperJoined(const QStringList& extensions)
{
    QStringList upper;
    for (const QString& extension : extensions)
        upper << extension.toUpper();
    return upper.join(QStringLiteral(", "));
}

// What the final message adds for imports that did not reach the server.
QString uploadNote(const ImportReport& report)
{
    // Example: notUploaded 2, uploadUnknown 0 and uploadFailure "timeout" give ；2
    // 个未能上传到云端（timeout），再次导入同一文件即可重试. With both counts at zero, the note is empty.
    QString note;
    if (report.notUploaded > 0)
        note += QStringLiteral("；%1 个未能上传到云端").arg(report.notUploaded);
    if (report.uploadUnknown > 0)
        note += QStringLiteral("；%1 个未能确认是否已上传到云端").arg(report.uploadUnknown);
    if (note.isEmpty())
        return note;
    return note + QStringLiteral("（") + report.uploadFailure + QStringLiteral("），再次导入同一文件即可重试");
}

// The files the library already holds: the text alone when the run had
// only that one, else with their names.
QString heldLine(const QStringList& held, qsizetype chosen)
{
    // The short sentence is used only when the one held file was also the only file chosen; one
    // held file out of three chosen gets the list form with its name.
    if (held.size() == 1 && chosen == 1)
        return QStringLiteral("该视频已存在于当前视频库，无需重复导入。");
    return QStringLiteral("以下视频已存在于当前视频库，无需重复导入：") + held.join(QStringLiteral("、"));
}

// The files whose video the library held at a path where the file is gone,
// now found at the picked one; `note` says what did not reach the server.
QString relinkedLine(const QStringList& relinked, qsizetype chosen, const QString& note)
{
    // The same single-file rule as heldLine; the note is appended in both forms.
    if (relinked.size() == 1 && chosen == 1)
        return QStringLiteral("该视频已在当前视频库中，已关联到新的文件位置") + note + QStringLiteral("。");
    return QStringLiteral("以下视频已在当前视频库中，已关联到新的文件位置：") + relinked.join(QStringLiteral("、"))
        + note;
}

// One line per reason naming the files the run could not import.
QString failureLines(const QList<ImportFailure>& failed)
{
    // reasons keeps each reason in order of first appearance, which the QHash alone would not;
    // names groups files by reason. Example: failures (a, X), (b, Y), (c, X) give 未能导入：a、c（X） and
    // then 未能导入：b（Y）.
    QStringList reasons;
    QHash<QString, QStringList> names;
    for (const ImportFailure& failure : failed) {
        if (!names.contains(failure.reason))
            reasons.append(failure.reason);
        names[failure.reason].append(failure.baseName);
    }
    QStringList lines;
    for (const QString& reason : std::as_const(reasons))
        lines << QStringLiteral("未能导入：") + names.value(reason).join(QStringLiteral("、")) + QStringLiteral("（")
                + reason + QStringLiteral("）");
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// ---- the dialog ----------------------------------------------------------------

VideoImportDialog::VideoImportDialog(VideoImportDependencies dependencies, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_deps(std::move(dependencies))
{
    // Builds the service's dependencies from the injected ones. The subtitle store and filter
    // preferences must be present, and a missing extractor is replaced with a fresh
    // EmbeddedSubtitleExtractor.
    VideoImportService::Dependencies parts;
    parts.library = m_deps.libraryNotifier;
    Q_ASSERT(m_deps.subtitleStore);
    parts.subtitleStore = m_deps.subtitleStore;
    parts.subtitleExtractor = m_deps.subtitleExtractor ? m_deps.subtitleExtractor
                                                       : std::make_shared<EmbeddedSubtitleExtractor>();
    Q_ASSERT(m_deps.filterPreferences);
    SubtitleFilterPreferencesService* const preferences = m_deps.filterPreferences;
    // The filter mode is read through the preferences pointer each time the service asks, not once
    // here; the pointer is captured raw, so the preferences must outlive the service.
    parts.filterMode = [preferences] { return preferences->getFilterMode(); };
    parts.trackProbe = m_deps.trackProbe;
    parts.fileScanner = m_deps.fileScanner;
    parts.studyRepository = m_deps.studyRepository;
    parts.videos = m_deps.videos;
    parts.importContext = m_deps.importContext;
    parts.analytics = m_deps.analytics;
    // Shared, because probes and the import copy this pointer before awaiting and so keep the
    // service alive past the dialog.
    m_service = std::make_shared<VideoImportService>(std::move(parts));

    setObjectName(QStringLiteral("videoImportDialog"));
    setTitle(QStringLiteral("导入学习媒体"));

    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("videoImportBody"));
    m_body->setMinimumWidth(maximumTextWidth);
    m_body->setMaximumWidth(kContentWidth);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* intro = new QLabel(QStringLiteral("选择要导入的视频或音频文件，Parlowen会自动分析字幕和音轨信息。"), m_body);
    intro->setObjectName(QStringLiteral("introText"));
    intro->setWordWrap(true);
    intro->setMinimumWidth(maximumTextWidth); // wraps at the dialog's width, not narrower
    QFont introFont = intro->font();
    introFont.setPixelSize(14);
    intro->setFont(introFont);
    layout->addWidget(intro);

    auto* lists = new QWidget(m_body);
    m_listsLayout = new QVBoxLayout(lists);
    m_listsLayout->setContentsMargins(0, 0, 0, 0);
    m_listsLayout->setSpacing(8);
    layout->addWidget(lists);

    auto* formats = new QVBoxLayout;
    formats->setSpacing(2);
    formats->addWidget(mutedLabel(QStringLiteral("支持的视频格式: ") + upperJoined(Import::kVideoExtensions), m_body));
    formats->addWidget(mutedLabel(QStringLiteral("支持的音频格式: ") + upperJoined(Import::kAudioExtensions), m_body));
    formats->addWidget(
        mutedLabel(QStringLiteral("支持的字幕/歌词格式: ") + upperJoined(Import::kSubtitleExtensions), m_body));
    layout->addLayout(formats);
    // The scroll area, not the body, becomes the dialog's content.
    m_scrollArea = new FittedScrollArea(m_body);
    setContent(m_scrollArea);

    m_cancelButton = addAction(QStringLiteral("取消"), QDialog::Rejected);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_pickMediaButton = addAction(QStringLiteral("选择视频/音频"));
    m_pickMediaButton->setObjectName(QStringLiteral("pickMediaButton"));
    m_pickSubtitleButton = addAction(QStringLiteral("选择字幕/歌词"));
    m_pickSubtitleButton->setObjectName(QStringLiteral("pickSubtitleButton"));
    // Built separately from addAction so that a spinner can sit inside it over an emptied label.
    // Its minimum width is fixed to the labelled hint, so clearing the text while busy does not
    // shrink it.
    m_importButton = new QPushButton(QStringLiteral("导入"), this);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    styleAsRaisedButton(m_importButton);
    m_importButton->setMinimumWidth(m_importButton->sizeHint().width());
    auto* spinnerLayout = new QHBoxLayout(m_importButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_importSpinner = new CircularProgressIndicator(16, m_importButton);
    m_importSpinner->setColor(mutedColor(palette()));
    spinnerLayout->addWidget(m_importSpinner, 0, Qt::AlignCenter);
    m_importSpinner->hide();
    addActionWidget(m_importButton);

    connect(m_pickMediaButton, &QPushButton::clicked, this,
            [this] { spawn(QStringLiteral("VideoImportDialog.pickMediaFiles"), pickMediaFiles()); });
    connect(m_pickSubtitleButton, &QPushButton::clicked, this,
            [this] { spawn(QStringLiteral("VideoImportDialog.pickSubtitleFiles"), pickSubtitleFiles()); });
    // With a PendingWrites tracker, the import task is started through it; otherwise it is only
    // spawned.
    connect(m_importButton, &QPushButton::clicked, this, [this] {
        const QString source = QStringLiteral("VideoImportDialog.importFiles");
        if (m_deps.pendingWrites)
            m_deps.pendingWrites->start(source, importFiles());
        else
            spawn(source, importFiles());
    });
    // With both lists empty, this hides the list area and the import button.
    rebuild();
}

VideoImportDialog::~VideoImportDialog() = default;

void VideoImportDialog::done(int result)
{
    // Records that done() has run, whichever result it closed with.
    m_closed = true;
    CompactAlertDialog::done(result);
}

std::optional<std::optional<QString>> VideoImportDialog::chosenSubtitleTrackId(const QString& path) const
{
    // Three answers: nullopt when the path has no entry yet, an empty inner optional when no
    // embedded subtitle was chosen, or the chosen track id.
    const auto it = m_chosenSubtitle.constFind(path);
    if (it == m_chosenSubtitle.constEnd())
        return std::nullopt;
    return *it;
}

void VideoImportDialog::chooseAudioTrack(const QString& path, const QString& id)
{
    // An empty id is ignored, so the existing choice stays.
    if (!id.isEmpty())
        m_chosenAudio.insert(path, id);
}

void VideoImportDialog::chooseSubtitleTrack(const QString& path, const std::optional<QString>& id)
{
    m_chosenSubtitle.insert(path, id);
}

MediaFileChoice VideoImportDialog::choiceFor(const QString& path) const
{
    // Gathers what the import needs for one path. A path missing from a map gets QHash's default
    // value: an empty list, an empty id or nullopt.
    MediaFileChoice choice;
    choice.path = path;
    choice.isAudio = Import::isAudioMedia(path);
    choice.audioTracks = m_audioTracks.value(path);
    choice.chosenAudioId = m_chosenAudio.value(path);
    choice.subtitleTracks = m_subtitleTracks.value(path);
    choice.chosenSubtitleId = m_chosenSubtitle.value(path);
    choice.unreadable = m_probeFailed.contains(path);
    return choice;
}

void VideoImportDialog::beginBusy()
{
    // A counter, not a flag, because probes and the import overlap. The actions change and
    // busyChanged fires only when the count leaves or returns to 0. Example: two probes and an
    // import go 1, 2, 3, and only the third endBusy re-enables the actions.
    if (m_busyCount++ == 0) {
        updateActions();
        Q_EMIT busyChanged(true);
    }
}

void VideoImportDialog::endBusy()
{
    // An unmatched endBusy is ignored instead of going below zero.
    if (m_busyCount == 0)
        return;
    if (--m_busyCount == 0) {
        updateActions();
        Q_EMIT busyChanged(false);
    }
}

SnackBarOverlay* VideoImportDialog::snackBarOverlay()
{
    // Resolved on first use and then kept; it sits on the parent widget when there is one, else on
    // the dialog.
    if (!m_deps.snackBarOverlay)
        m_deps.snackBarOverlay = SnackBarOverlay::ensureFor(parentWidget() ? parentWidget() : this);
    return m_deps.snackBarOverlay;
}

void VideoImportDialog::showMessage(const QString& text)
{
    if (SnackBarOverlay* snacks = snackBarOverlay())
        snacks->showSnackBar(text);
}

FileDialogs& VideoImportDialog::fileDialogs()
{
    // Without an injected FileDialogs, one QtFileDialogs parented to this dialog is made and
    // reused.
    if (!m_deps.fileDialogs)
        m_deps.fileDialogs = std::make_shared<QtFileDialogs>(this);
    return *m_deps.fileDialogs;
}

// ---- picking ------------------------------------------------------------------------

QCoro::Task<void> VideoImportDialog::pickMediaFiles()
{
    try {
        const QStringList picked = fileDialogs().pickFiles({QStringLiteral("选择视频/音频"),
                                                            Import::kVideoExtensions + Import::kAudioExtensions, true,
                                                            QStringLiteral("视频和音频文件")});
        if (picked.isEmpty())
            co_return;
        int accepted = 0;
        QStringList refused;
        QStringList toProbe;
        for (const QString& path : picked) {
            // Each picked path is checked again with isMediaFile. Audio files are listed but never
            // probed, since only videos get track choices.
            if (Import::isMediaFile(path)) {
                m_mediaFiles.append(path);
                ++accepted;
                if (!Import::isAudioMedia(path))
                    toProbe.append(path);
            } else {
                // A name that trims to empty falls back to the untrimmed file name.
                const QString name = baseNameOf(path).trimmed();
                refused.append(name.isEmpty() ? QFileInfo(path).fileName() : name);
            }
        }
        // Rows are built before probing starts, so each new video first shows the analysing state.
        rebuild();
        for (const QString& path : toProbe)
            spawn(QStringLiteral("VideoImportDialog.analyzeTracksForVideo"), analyzeTracksForVideo(path));
        if (accepted > 0 && m_deps.analytics) {
            m_deps.analytics->trackAction(
                QStringLiteral("library_import_media_selected"),
                {{QStringLiteral("count"), accepted}, {QStringLiteral("source"), QStringLiteral("file_picker")}});
        }
        // Refusals are reported only while the dialog is still shown. A single name gets the
        // singular sentence; several names are joined with 、.
        if (!refused.isEmpty() && stillShown()) {
            if (refused.size() == 1)
                showMessage(QStringLiteral("暂不支持该文件格式：") + refused.first());
            else
                showMessage(QStringLiteral("以下文件格式暂不支持：") + refused.join(QStringLiteral("、")));
        }
    } catch (const std::exception& e) {
        showMessage(QStringLiteral("选择媒体文件失败: ") + formatErrorText(e));
    }
}

QCoro::Task<void> VideoImportDialog::pickSubtitleFiles()
{
    try {
        // No extension filter is given here; copySubtitleFiles decides which files count and
        // reports the rest as ignored.
        const QStringList picked = fileDialogs().pickFiles({QStringLiteral("选择字幕/歌词"), {}, true, {}});
        if (picked.isEmpty())
            co_return;
        Q_ASSERT(m_deps.paths);
        // The picked files are copied into the app's subtitles folder and only the copies are
        // listed, which requires the path service.
        const SubtitleCopies copied = Import::copySubtitleFiles(
            picked, m_deps.paths->getSubdirectory(AppPathService::kSubtitlesFolder));
        const QStringList& copies = copied.copies;
        const int ignored = copied.ignored;
        // Nothing is listed or reported once the dialog is no longer shown.
        if (!stillShown())
            co_return;
        m_subtitleFiles.append(copies);
        rebuild();
        if (!copies.isEmpty() && m_deps.analytics) {
            m_deps.analytics->trackAction(
                QStringLiteral("library_import_subtitle_selected"),
                {{QStringLiteral("count"), int(copies.size())}, {QStringLiteral("skipped_unsupported"), ignored}});
        }
        if (ignored > 0) {
            showMessage(QStringLiteral("已忽略 ") + QString::number(ignored)
                        + QStringLiteral(" 个不支持的字幕/歌词文件，仅支持: ")
                        + upperJoined(Import::kSubtitleExtensions));
        }
    } catch (const std::exception& e) {
        showMessage(QStringLiteral("选择字幕/歌词文件失败: ") + formatErrorText(e));
    }
}

void VideoImportDialog::removeMediaFile(int index)
{
    // Out-of-range indices are ignored. Rows capture their index when built, and every removal
    // rebuilds all rows, so the indices stay aligned with the list.
    if (index < 0 || index >= m_mediaFiles.size())
        return;
    const QString path = m_mediaFiles.takeAt(index);
    // Each per-path map is cleared too, so adding the same file again starts without old tracks,
    // choices or a failure mark.
    m_audioTracks.remove(path);
    m_subtitleTracks.remove(path);
    m_chosenAudio.remove(path);
    m_chosenSubtitle.remove(path);
    m_probeFailed.remove(path);
    rebuild();
}

void VideoImportDialog::removeSubtitleFile(int index)
{
    if (index < 0 || index >= m_subtitleFiles.size())
        return;
    m_subtitleFiles.removeAt(index);
    rebuild();
}

// ---- track probing ------------------------------------------------------------------

QCoro::Task<void> VideoImportDialog::analyzeTracksForVideo(QString path)
{
    // Guards against the dialog being deleted during the probe; the copied service pointer keeps
    // the service alive either way.
    QPointer<VideoImportDialog> self(this);
    beginBusy();
    const std::shared_ptr<VideoImportService> service = m_service;
    // Passes any subtitle choice already recorded for this path, or nullopt when there is none.
    auto probing = service->probeTracks(path, chosenSubtitleTrackId(path));
    const std::optional<ProbedChoice> tracks = co_await std::move(probing);
    if (!self)
        co_return;
    // On success, the found tracks and the service's chosen ids replace any earlier ones, and only
    // this file's choices are rebuilt.
    if (tracks && stillShown()) {
        m_audioTracks.insert(path, tracks->tracks.audioTracks);
        m_chosenAudio.insert(path, tracks->chosenAudioId);
        m_subtitleTracks.insert(path, tracks->tracks.subtitleTracks);
        m_chosenSubtitle.insert(path, tracks->chosenSubtitleId);
        refreshTrackChoices(path);
    } else if (!tracks && stillShown() && m_mediaFiles.contains(path)) {
        // The file keeps no track choice (the import still skips it), but the
        // row must not promise an analysis that has already ended.
        m_probeFailed.insert(path);
        refreshTrackChoices(path);
    }
    // Runs whenever the dialog still exists, including after it has been closed, so the busy count
    // always drops.
    endBusy();
    Q_EMIT trackProbeFinished(path);
}

// ---- importing ----------------------------------------------------------------------

QCoro::Task<void> VideoImportDialog::importFiles()
{
    // With nothing to import, returns without going busy.
    if (m_mediaFiles.isEmpty())
        co_return;
    QPointer<VideoImportDialog> self(this);
    // Freezes the track drop-downs through updateActions, separately from the busy count.
    m_importRunning = true;
    beginBusy();
    // Everything the run needs is taken now: it goes on when the dialog
    // closes meanwhile, and rows removed during the run do not change it.
    QList<MediaFileChoice> choices;
    for (const QString& path : std::as_const(m_mediaFiles))
        choices.append(choiceFor(path));
    const QStringList subtitleFiles = m_subtitleFiles;
    const std::shared_ptr<VideoImportService> service = m_service;
    const QPointer<SnackBarOverlay> snacks = snackBarOverlay();
    // Called by the service for a file it skips for lack of an audio track; a message is shown
    // only while the dialog is still shown.
    const auto skipped = [self, snacks](const QString& baseName) {
        if (self && self->stillShown() && snacks)
            snacks->showSnackBar(QStringLiteral("请为 ") + baseName + QStringLiteral(" 选择一个音轨"));
    };
    try {
        auto importing = service->importFiles(choices, subtitleFiles, skipped);
        const ImportReport report = co_await std::move(importing);
        // Copies listed in removedCopies leave the subtitle list even after the dialog has closed;
        // the rows are rebuilt only while it is shown.
        if (self && !report.removedCopies.isEmpty()) {
            for (const QString& copy : report.removedCopies)
                self->m_subtitleFiles.removeAll(copy);
            if (self->stillShown())
                self->rebuild();
        }
        if (self && self->stillShown()) {
            QStringList lines;
            if (report.imported > 0) {
                QString message = QStringLiteral("成功导入 ") + QString::number(report.imported)
                    + QStringLiteral(" 个媒体文件");
                if (!subtitleFiles.isEmpty())
                    message += QStringLiteral("，匹配了 ") + QString::number(report.matched)
                        + QStringLiteral(" 个字幕文件");
                // Example: 3 imported, with subtitle files picked and 2 matched, gives 成功导入 3
                // 个媒体文件，匹配了 2 个字幕文件 followed by any upload note.
                lines << message + uploadNote(report);
            }
            if (!report.relinked.isEmpty())
                lines << relinkedLine(report.relinked, choices.size(),
                                      report.imported > 0 ? QString() : uploadNote(report));
            if (!report.alreadyHeld.isEmpty())
                lines << heldLine(report.alreadyHeld, choices.size());
            if (!report.failed.isEmpty())
                lines << failureLines(report.failed);
            // Nothing imported or found: the dialog stays, with the rows that say why.
            if (report.imported > 0 || !report.alreadyHeld.isEmpty() || !report.relinked.isEmpty())
                self->accept();
            // The overlay was resolved before the run, so the summary shows whether or not
            // accept() has just closed the dialog.
            if (snacks && !lines.isEmpty())
                snacks->showSnackBar(lines.join(QLatin1Char('\n')));
        }
    } catch (const std::exception& e) {
        // Only a std::exception is reported, and only while the dialog is still shown.
        if (self && self->stillShown() && snacks)
            snacks->showSnackBar(QStringLiteral("导入失败: ") + formatErrorText(e));
    }
    // Reset whatever the outcome; if the dialog is gone, there is nothing left to reset.
    if (self) {
        self->m_importRunning = false;
        self->endBusy();
        Q_EMIT self->importFinished();
    }
}

// ---- the view -------------------------------------------------------------------------

void VideoImportDialog::updateActions()
{
    const bool busy = isBusy();
    m_cancelButton->setEnabled(!busy);
    m_pickMediaButton->setEnabled(!busy);
    m_pickSubtitleButton->setEnabled(!busy);
    m_importButton->setEnabled(!busy);
    // The import button appears only once a media file is listed.
    m_importButton->setVisible(!m_mediaFiles.isEmpty());
    // While busy, the label is emptied so that the spinner, laid out inside the button, shows
    // alone.
    m_importButton->setText(busy ? QString() : QStringLiteral("导入"));
    m_importSpinner->setVisible(busy);
    // The import works from the choices made when it started: changing one
    // meanwhile would silently do nothing.
    for (QComboBox* choice : findChildren<QComboBox*>())
        choice->setEnabled(!m_importRunning);
}

void VideoImportDialog::addList(int count, const QString& unit, const QString& objectName,
                                QWidget* (VideoImportDialog::*buildRow)(int))
{
    // An empty list adds no heading and no frame.
    if (count == 0)
        return;
    QList<QWidget*> rows;
    // Rows are built before the frame exists and are reparented into it below.
    for (int i = 0; i < count; ++i)
        rows.append((this->*buildRow)(i));
    const QString heading = QStringLiteral("已选择 ") + QString::number(count) + unit;
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel(heading, box);
    title->setObjectName(objectName + QStringLiteral("Heading"));
    QFont font = title->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);

    auto* frame = new QFrame(box);
    frame->setObjectName(objectName);
    const QColor border = withAlpha(colorSchemeFor(palette()).onSurface, 0.14);
    // The border colour is written as rgba() from its components so that the 14% alpha survives.
    // The selector names this frame, so the border does not cascade to its child widgets.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid rgba(%2, %3, %4, %5); border-radius: 8px; }")
                             .arg(objectName)
                             .arg(border.red())
                             .arg(border.green())
                             .arg(border.blue())
                             .arg(border.alpha()));
    auto* list = new QVBoxLayout(frame);
    list->setContentsMargins(1, 1, 1, 1);
    list->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        // A 1px divider goes between rows, never before the first.
        if (i > 0) {
            auto* divider = new QFrame(frame);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4);")
                                       .arg(border.red())
                                       .arg(border.green())
                                       .arg(border.blue())
                                       .arg(border.alpha()));
            list->addWidget(divider);
        }
        rows[i]->setParent(frame);
        list->addWidget(rows[i]);
    }
    layout->addWidget(frame);
    m_listsLayout->addWidget(box);
    // A layout shows a widget added to a visible parent only later, and
    // counts it as empty until then: the size must include it now.
    box->show();
}

void VideoImportDialog::rebuild()
{
    // Every old list is hidden at once and deleted later, because rebuild runs inside the clicked
    // handler of a row's own remove button, which must not be destroyed while it is emitting.
    while (QLayoutItem* item = m_listsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    addList(int(m_mediaFiles.size()), QStringLiteral(" 个媒体文件:"), QStringLiteral("mediaList"),
            &VideoImportDialog::buildMediaRow);
    addList(int(m_subtitleFiles.size()), QStringLiteral(" 个字幕/歌词文件:"), QStringLiteral("subtitleList"),
            &VideoImportDialog::buildSubtitleRow);
    // The whole list area is hidden while both lists are empty.
    m_listsLayout->parentWidget()->setVisible(!m_mediaFiles.isEmpty() || !m_subtitleFiles.isEmpty());
    updateActions();
    refit();
    // Once more when the new rows have been polished and laid out.
    QTimer::singleShot(0, this, &VideoImportDialog::refit);
}

void VideoImportDialog::refit()
{
    // Stays centred over the window it covers as it grows or shrinks.
    const QWidget* parentWindow = parentWidget() ? parentWidget()->window() : nullptr;
    // The centre is taken before resizing: the parent window's centre when there is one, else the
    // dialog's own current centre.
    const QPoint centre = parentWindow ? parentWindow->geometry().center() : geometry().center();
    // Layouts keep their children's sizes until their next pass; the rows
    // just built must count now.
    const QList<QLayout*> layouts = m_body->findChildren<QLayout*>();
    for (QLayout* inner : layouts)
        inner->invalidate();
    static_cast<FittedScrollArea*>(m_scrollArea)->fitScrollBar();
    m_scrollArea->updateGeometry();
    if (layout()) {
        layout()->invalidate();
        layout()->activate();
    }
    // Resizes to the size hint, but never below the minimum hint.
    resize(sizeHint().expandedTo(minimumSizeHint()));
    // A hidden dialog is only resized, never moved.
    if (!isVisible())
        return;
    QRect frame = geometry();
    frame.moveCenter(centre);
    if (parentWindow) {
        const QRect bounds = parentWindow->geometry();
        // Keeps the top inside the parent window. Example: window top 100 and bottom 700, a dialog
        // 400 high with its top at 350 gives min(350, 300) = 300, then max(100, 300) = 300.
        frame.moveTop(std::max(bounds.top(), std::min(frame.top(), bounds.bottom() - frame.height())));
    }
    // Wider than a narrow window, it still keeps to the screen, frame and all.
    if (const QScreen* screen = parentWindow ? parentWindow->screen() : this->screen()) {
        const QRect area = screen->availableGeometry();
        const QRect outer = frameGeometry();
        // The window frame's thickness on each side, taken as the difference between frameGeometry
        // and geometry.
        const QMargins edges(geometry().left() - outer.left(), geometry().top() - outer.top(),
                             outer.right() - geometry().right(), outer.bottom() - geometry().bottom());
        QRect framed = frame.marginsAdded(edges);
        // Clamps the framed rectangle into the available screen area; the +1 accounts for QRect's
        // inclusive right and bottom edges. Example: an area spanning 0 to 1919 and a frame 600
        // wide at left 1500 give min(1500, 1320) = 1320.
        framed.moveLeft(std::max(area.left(), std::min(framed.left(), area.right() + 1 - framed.width())));
        framed.moveTop(std::max(area.top(), std::min(framed.top(), area.bottom() + 1 - framed.height())));
        frame = framed.marginsRemoved(edges);
    }
    move(frame.topLeft());
}

QWidget* VideoImportDialog::buildMediaRow(int index)
{
    const QString path = m_mediaFiles.at(index);
    const bool audio = Import::isAudioMedia(path);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("mediaRow"));
    auto* outer = new QVBoxLayout(row);
    outer->setContentsMargins(12, 8, 6, 8);
    outer->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(leadingIcon(audio ? AppIcon::MusicNote : AppIcon::Video, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(fileNameLabel(path, QStringLiteral("mediaName"), row));
    auto* kind = mutedLabel(audio ? QStringLiteral("音频") : QStringLiteral("视频"), row);
    kind->setObjectName(QStringLiteral("mediaKind"));
    texts->addWidget(kind);
    line->addLayout(texts, 1);
    auto* remove = removeButton(QStringLiteral("removeMediaButton"), row);
    connect(remove, &QToolButton::clicked, this, [this, index] { removeMediaFile(index); });
    line->addWidget(remove);
    outer->addLayout(line);
    // Only videos get track choices; audio rows end at the name line.
    if (!audio)
        outer->addWidget(buildTrackChoices(path));
    return row;
}

void VideoImportDialog::refreshTrackChoices(const QString& path)
{
    // Only this file's choices are rebuilt: a drop-down the learner has open
    // on another row must not vanish under the pointer.
    for (QWidget* old : findChildren<QWidget*>(QStringLiteral("trackChoices"))) {
        // Skips the boxes of other files, and any box that is not yet inside a parent's layout,
        // which replaceWidget would need.
        if (old->property("mediaPath").toString() != path || !old->parentWidget() || !old->parentWidget()->layout())
            continue;
        QWidget* fresh = buildTrackChoices(path);
        QLayout* layout = old->parentWidget()->layout();
        // replaceWidget returns the old layout item, which is deleted here. The old box is hidden
        // now and deleted later, and the fresh one is shown explicitly because its parent is
        // already visible.
        delete layout->replaceWidget(old, fresh);
        old->hide();
        old->deleteLater();
        fresh->show();
        layout->activate();
    }
    updateActions();
    refit();
    // Once more when the new choices have been polished and laid out.
    QTimer::singleShot(0, this, &VideoImportDialog::refit);
}

QWidget* VideoImportDialog::buildTrackChoices(const QString& path)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("trackChoices"));
    box->setProperty("mediaPath", path);
    // Lined up with the file name, past the icon.
    constexpr int kIndent = 36 + 12;
    // Three states, checked in order: the probe failed, no tracks are known yet (still analysing),
    // or drop-downs for whichever track kinds are known.
    if (m_probeFailed.contains(path)) {
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(kIndent, 0, 0, 0);
        auto* text = new QLabel(QStringLiteral("无法读取这个文件的音轨：它可能不是视频，或已损坏。"), box);
        text->setObjectName(QStringLiteral("probeFailedLabel"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setProperty("textRole", QStringLiteral("error"));
        QFont font = text->font();
        font.setPixelSize(12);
        text->setFont(font);
        layout->addWidget(text, 1);
        return box;
    }
    if (!m_audioTracks.contains(path) && !m_subtitleTracks.contains(path)) {
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(kIndent, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new CircularProgressIndicator(14, box));
        auto* text = mutedLabel(QStringLiteral("正在分析音轨/字幕…"), box);
        text->setObjectName(QStringLiteral("analysingLabel"));
        layout->addWidget(text, 1);
        return box;
    }
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(kIndent, 0, 6, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int row = 0;
    const auto addChoice = [&](const QString& label, QComboBox* combo) {
        passWheelToPage(combo);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Sized for 16 characters of content, then stretched by the grid's second column.
        combo->setMinimumContentsLength(16);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        combo->setToolTip(label);
        QFont font = combo->font();
        font.setPixelSize(13);
        combo->setFont(font);
        auto* caption = mutedLabel(label, box);
        grid->addWidget(caption, row, 0, Qt::AlignVCenter);
        grid->addWidget(combo, row, 1);
        ++row;
    };
    if (m_audioTracks.contains(path)) {
        auto* combo = new QComboBox(box);
        combo->setObjectName(QStringLiteral("audioTrackCombo"));
        const QList<DetectedAudioTrackInfo> tracks = m_audioTracks.value(path);
        for (const DetectedAudioTrackInfo& track : tracks)
            combo->addItem(MediaTrackProbe::formatAudioTrackLabel(track), track.id);
        QString shown = m_chosenAudio.value(path);
        // With no stored audio choice, the first track is shown but not recorded as chosen.
        if (shown.isEmpty() && !tracks.isEmpty())
            shown = tracks.first().id;
        // findData answers -1 for an id not in the list, and max turns that into the first entry.
        combo->setCurrentIndex(std::max(0, combo->findData(shown)));
        // activated fires only for the learner's picks, not for setCurrentIndex above, so building
        // the combo records nothing.
        connect(combo, &QComboBox::activated, this, [this, path, combo](int i) {
            const QVariant value = combo->itemData(i);
            if (value.isValid())
                chooseAudioTrack(path, value.toString());
        });
        addChoice(QStringLiteral("音轨 (必选)"), combo);
    }
    if (m_subtitleTracks.contains(path)) {
        auto* combo = new QComboBox(box);
        combo->setObjectName(QStringLiteral("subtitleTrackCombo"));
        // The first entry has no data, and the handler turns that into an explicit choice of no
        // embedded subtitle.
        combo->addItem(QStringLiteral("不使用内置字幕"));
        for (const DetectedSubtitleTrackInfo& track : m_subtitleTracks.value(path))
            combo->addItem(MediaTrackProbe::formatSubtitleTrackLabel(track), track.id);
        const std::optional<QString> chosen = m_chosenSubtitle.value(path);
        // An unknown chosen id shows index 0, the no-subtitle entry; the stored choice is left
        // unchanged.
        combo->setCurrentIndex(chosen ? std::max(0, combo->findData(*chosen)) : 0);
        connect(combo, &QComboBox::activated, this, [this, path, combo](int i) {
            const QVariant value = combo->itemData(i);
            chooseSubtitleTrack(path, value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt);
        });
        addChoice(QStringLiteral("内置字幕 (可不选)"), combo);
    }
    return box;
}

QWidget* VideoImportDialog::buildSubtitleRow(int index)
{
    const QString path = m_subtitleFiles.at(index);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("subtitleRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 6, 6);
    line->setSpacing(12);
    line->addWidget(leadingIcon(AppIcon::SubtitlesOutline, row));
    line->addWidget(fileNameLabel(path, QStringLiteral("subtitleName"), row), 1);
    auto* remove = removeButton(QStringLiteral("removeSubtitleButton"), row);
    connect(remove, &QToolButton::clicked, this, [this, index] { removeSubtitleFile(index); });
    line->addWidget(remove);
    return row;
}

// ---- opening -----------------------------------------------------------------------------

namespace {

QCoro::Task<void> waitUntilClosed(QPointer<VideoImportDialog> dialog, QPointer<Navigator> navigator)
{
    // A dialog deleted before the wait starts ends it at once.
    if (!dialog)
        co_return;
    if (navigator) {
        // With a navigator, the wait is the navigator's showDialog task for the
        // /video-import-dialog route.
        auto showing = navigator->showDialog(dialog, RouteSettings{QStringLiteral("/video-import-dialog"), {}});
        co_await std::move(showing);
        co_return;
    }
    // Deleted after the wait, not on close: the wait resumes through a
    // queued call to the dialog, which its deletion would drop.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // Waits for the finished signal to be emitted once.
    auto closing = signalOnce(dialog.data(), &QDialog::finished);
    co_await std::move(closing);
    if (dialog)
        dialog->deleteLater();
}

} // namespace

QCoro::Task<void> showVideoImportDialog(QWidget* parent, VideoImportDependencies deps)
{
    // Not a coroutine itself: the dependencies are moved into the dialog
    // before anything is awaited.
    auto* dialog = new VideoImportDialog(std::move(deps), parent);
    // The parent itself may be the navigator; otherwise Navigator::of looks one up from it.
    Navigator* navigator = qobject_cast<Navigator*>(parent);
    if (!navigator && parent)
        navigator = Navigator::of(parent);
    // Both are passed as QPointers, so waitUntilClosed notices if either is deleted.
    return waitUntilClosed(QPointer<VideoImportDialog>(dialog), QPointer<Navigator>(navigator));
}

} // namespace parlowen
