#include "features/library/presentation/video_import_dialog.h"

#include "shared/navigation/navigator.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/analytics/analytics_service.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"
#include "features/subtitles/domain/subtitle_matcher.h"
#include "core/utils/atomic_file.h"
#include "core/utils/json.h"
#include "features/library/application/library_notifier.h"
#include "features/library/domain/file_scanner.h"
#include "features/library/domain/timestamp_id.h"
#include "features/study/data/study_repository.h"
#include "platform/file_dialogs.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/snack_bar_host.h"

#include <QComboBox>
#include <QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

namespace {

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

QString extensionOf(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

QString baseNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString upperJoined(const QStringList& extensions)
{
    QStringList upper;
    for (const QString& extension : extensions)
        upper << extension.toUpper();
    return upper.join(QStringLiteral(", "));
}

// The server's id of a created video as text; empty when it sent none.
QString idTextOf(const Json& answer)
{
    if (!answer.is_object() || !answer.contains("id"))
        return {};
    const Json& id = answer["id"];
    if (id.is_null())
        return {};
    if (id.is_string())
        return QString::fromStdString(id.get<std::string>()).trimmed();
    return QString::fromStdString(id.dump()).trimmed();
}

// ---- looks ------------------------------------------------------------------

QColor mutedColor(const QPalette& palette)
{
    return withAlpha(colorSchemeFor(palette).onSurface, 0.6);
}

QLabel* mutedLabel(const QString& text, QWidget* parent, int pixelSize = 12)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, mutedColor(palette));
    label->setPalette(palette);
    return label;
}

// Scrolls the dialog's content, asking for its full height up to what the
// window leaves free, so the dialog grows with its lists before it scrolls.
class FittedScrollArea : public QScrollArea {
public:
    explicit FittedScrollArea(QWidget* content)
    {
        setObjectName(QStringLiteral("videoImportScrollArea"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        setWidget(content);
    }

    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int width = contentWidth();
        const int full = contentHeight(width);
        const int height = std::min(full, availableHeight());
        return {height < full ? width + verticalScrollBar()->sizeHint().width() : width, height};
    }

    // Shows the scroll bar only when the content does not fit; a bar that
    // came and went while rows were added must not narrow the content.
    void fitScrollBar()
    {
        if (!widget())
            return;
        const bool fits = contentHeight(contentWidth()) <= availableHeight();
        setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }

    QSize minimumSizeHint() const override
    {
        const QSize hint = sizeHint();
        return {hint.width(), std::min(hint.height(), 120)};
    }

private:
    int contentWidth() const
    {
        const QWidget* content = widget();
        const int width =
            std::max({content->sizeHint().width(), content->minimumSizeHint().width(), content->minimumWidth()});
        return std::min(width, content->maximumWidth());
    }

    // The scroll area scrolls whenever the content's minimum height does
    // not fit, so that is the least to ask for.
    int contentHeight(int width) const
    {
        const QWidget* content = widget();
        const int wrapped = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return std::max(wrapped, content->minimumSizeHint().height());
    }

    // The window's height less room for the title, the actions and a margin.
    int availableHeight() const
    {
        const QWidget* dialog = window();
        const QWidget* host = dialog && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        const int total = host ? host->height() : (screen() ? screen()->availableGeometry().height() : 800);
        return std::max(160, total - 200);
    }
};

// The file's base name on one line; the whole path as its tooltip.
QLabel* fileNameLabel(const QString& path, const QString& objectName, QWidget* parent)
{
    auto* name = new ElidedLabel(baseNameOf(path), parent);
    name->setObjectName(objectName);
    name->setToolTip(path);
    QFont font = name->font();
    font.setPixelSize(14);
    name->setFont(font);
    return name;
}

enum class Glyph { Video, Audio, Subtitles, Close };

// Small line icons in the style of Material's outlined set.
QPixmap glyphPixmap(Glyph glyph, int size, const QColor& color, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(color, std::max(1.5, s / 14));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    switch (glyph) {
    case Glyph::Video: {
        const QRectF frame(s * 0.12, s * 0.2, s * 0.76, s * 0.6);
        p.drawRoundedRect(frame, s * 0.08, s * 0.08);
        QPainterPath play;
        play.moveTo(s * 0.42, s * 0.37);
        play.lineTo(s * 0.64, s * 0.5);
        play.lineTo(s * 0.42, s * 0.63);
        play.closeSubpath();
        p.setBrush(color);
        p.drawPath(play);
        break;
    }
    case Glyph::Audio: {
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(s * 0.58, s * 0.7), QPointF(s * 0.58, s * 0.16));
        p.drawLine(QPointF(s * 0.58, s * 0.16), QPointF(s * 0.8, s * 0.28));
        p.setBrush(color);
        p.drawEllipse(QPointF(s * 0.45, s * 0.7), s * 0.13, s * 0.11);
        break;
    }
    case Glyph::Subtitles: {
        p.drawRoundedRect(QRectF(s * 0.12, s * 0.2, s * 0.76, s * 0.6), s * 0.08, s * 0.08);
        p.drawLine(QPointF(s * 0.26, s * 0.5), QPointF(s * 0.38, s * 0.5));
        p.drawLine(QPointF(s * 0.48, s * 0.5), QPointF(s * 0.74, s * 0.5));
        p.drawLine(QPointF(s * 0.26, s * 0.64), QPointF(s * 0.56, s * 0.64));
        p.drawLine(QPointF(s * 0.66, s * 0.64), QPointF(s * 0.74, s * 0.64));
        break;
    }
    case Glyph::Close:
        p.drawLine(QPointF(s * 0.28, s * 0.28), QPointF(s * 0.72, s * 0.72));
        p.drawLine(QPointF(s * 0.72, s * 0.28), QPointF(s * 0.28, s * 0.72));
        break;
    }
    return pixmap;
}

// The media kind's icon on a tinted rounded square.
QLabel* leadingIcon(Glyph glyph, QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("fileIcon"));
    const QColor primary = parent->palette().color(QPalette::Highlight);
    icon->setPixmap(glyphPixmap(glyph, 22, primary, parent->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(36, 36);
    icon->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, 28); border-radius: 8px; }")
                            .arg(primary.red())
                            .arg(primary.green())
                            .arg(primary.blue()));
    return icon;
}

QToolButton* removeButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(QIcon(glyphPixmap(Glyph::Close, 18, mutedColor(parent->palette()), parent->devicePixelRatioF())));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(QStringLiteral("移除文件"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(32, 32);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; }"
                                         "QToolButton:hover { background: rgba(127, 127, 127, 36); }"));
    return button;
}

void styleAsRaisedButton(QPushButton* button)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 4px; padding: 8px 20px; min-height: 20px; font-size: 14px; font-weight: 600; }"
        "QPushButton:hover { background: palette(highlight); }"
        "QPushButton:disabled { background: rgba(127, 127, 127, 50); color: palette(mid); }"));
}

} // namespace

// ---- the dialog ----------------------------------------------------------------

const QStringList VideoImportDialog::kVideoExtensions{
    QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi"), QStringLiteral("mov"),
    QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("webm"), QStringLiteral("m4v")};
const QStringList VideoImportDialog::kAudioExtensions{QStringLiteral("mp3"), QStringLiteral("m4a"),
                                                      QStringLiteral("aac"), QStringLiteral("flac"),
                                                      QStringLiteral("wav"), QStringLiteral("ogg")};
const QStringList VideoImportDialog::kSubtitleExtensions{QStringLiteral("srt"), QStringLiteral("vtt"),
                                                         QStringLiteral("ass"), QStringLiteral("ssa"),
                                                         QStringLiteral("lrc")};

VideoImportDialog::VideoImportDialog(VideoImportDependencies dependencies, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_deps(std::move(dependencies))
{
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
    formats->addWidget(mutedLabel(QStringLiteral("支持的视频格式: ") + upperJoined(kVideoExtensions), m_body));
    formats->addWidget(mutedLabel(QStringLiteral("支持的音频格式: ") + upperJoined(kAudioExtensions), m_body));
    formats->addWidget(mutedLabel(QStringLiteral("支持的字幕/歌词格式: ") + upperJoined(kSubtitleExtensions), m_body));
    layout->addLayout(formats);
    m_scrollArea = new FittedScrollArea(m_body);
    setContent(m_scrollArea);

    m_cancelButton = addAction(QStringLiteral("取消"), QDialog::Rejected);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_pickMediaButton = addAction(QStringLiteral("选择视频/音频"));
    m_pickMediaButton->setObjectName(QStringLiteral("pickMediaButton"));
    m_pickSubtitleButton = addAction(QStringLiteral("选择字幕/歌词"));
    m_pickSubtitleButton->setObjectName(QStringLiteral("pickSubtitleButton"));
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
    connect(m_importButton, &QPushButton::clicked, this,
            [this] { spawn(QStringLiteral("VideoImportDialog.importFiles"), importFiles()); });
    rebuild();
}

VideoImportDialog::~VideoImportDialog() = default;

void VideoImportDialog::done(int result)
{
    m_closed = true;
    CompactAlertDialog::done(result);
}

bool VideoImportDialog::isAudioMedia(const QString& path)
{
    return kAudioExtensions.contains(extensionOf(path));
}

bool VideoImportDialog::isMediaFile(const QString& path)
{
    const QString extension = extensionOf(path);
    return kVideoExtensions.contains(extension) || kAudioExtensions.contains(extension);
}

QString VideoImportDialog::titleFor(const QString& baseName)
{
    const int dot = int(baseName.lastIndexOf(QLatin1Char('.')));
    return dot >= 1 ? baseName.left(dot) : baseName;
}

QString VideoImportDialog::normalizeLanguage(const QString& language)
{
    return language.trimmed().isEmpty() ? QStringLiteral("und") : language.toLower();
}

QString VideoImportDialog::uniqueTargetName(const QString& folder, const QString& fileName)
{
    const QDir dir(folder);
    if (!dir.exists(fileName))
        return fileName;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 0 ? fileName.left(dot) : fileName;
    const QString extension = dot >= 0 ? fileName.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!dir.exists(candidate))
            return candidate;
    }
}

std::optional<std::optional<QString>> VideoImportDialog::chosenSubtitleTrackId(const QString& path) const
{
    const auto it = m_chosenSubtitle.constFind(path);
    if (it == m_chosenSubtitle.constEnd())
        return std::nullopt;
    return *it;
}

void VideoImportDialog::chooseAudioTrack(const QString& path, const QString& id)
{
    if (!id.isEmpty())
        m_chosenAudio.insert(path, id);
}

void VideoImportDialog::chooseSubtitleTrack(const QString& path, const std::optional<QString>& id)
{
    m_chosenSubtitle.insert(path, id);
}

MediaFileChoice VideoImportDialog::choiceFor(const QString& path) const
{
    MediaFileChoice choice;
    choice.path = path;
    choice.isAudio = isAudioMedia(path);
    choice.audioTracks = m_audioTracks.value(path);
    choice.chosenAudioId = m_chosenAudio.value(path);
    choice.subtitleTracks = m_subtitleTracks.value(path);
    choice.chosenSubtitleId = m_chosenSubtitle.value(path);
    return choice;
}

void VideoImportDialog::beginBusy()
{
    if (m_busyCount++ == 0) {
        updateActions();
        Q_EMIT busyChanged(true);
    }
}

void VideoImportDialog::endBusy()
{
    if (m_busyCount == 0)
        return;
    if (--m_busyCount == 0) {
        updateActions();
        Q_EMIT busyChanged(false);
    }
}

SnackBarHost* VideoImportDialog::snackBarHost()
{
    if (!m_deps.snackBarHost)
        m_deps.snackBarHost = SnackBarHost::ensureFor(parentWidget() ? parentWidget() : this);
    return m_deps.snackBarHost;
}

void VideoImportDialog::showMessage(const QString& text)
{
    if (SnackBarHost* host = snackBarHost())
        host->showSnackBar(text);
}

FileDialogs& VideoImportDialog::fileDialogs()
{
    if (!m_deps.fileDialogs)
        m_deps.fileDialogs = std::make_shared<QtFileDialogs>(this);
    return *m_deps.fileDialogs;
}

// ---- picking ------------------------------------------------------------------------

QCoro::Task<void> VideoImportDialog::pickMediaFiles()
{
    try {
        const QStringList picked =
            fileDialogs().pickFiles({QStringLiteral("选择视频/音频"), kVideoExtensions + kAudioExtensions, true});
        if (picked.isEmpty())
            co_return;
        int accepted = 0;
        QStringList refused;
        QStringList toProbe;
        for (const QString& path : picked) {
            if (isMediaFile(path)) {
                m_mediaFiles.append(path);
                ++accepted;
                if (!isAudioMedia(path))
                    toProbe.append(path);
            } else {
                const QString name = baseNameOf(path).trimmed();
                refused.append(name.isEmpty() ? QFileInfo(path).fileName() : name);
            }
        }
        rebuild();
        for (const QString& path : toProbe)
            spawn(QStringLiteral("VideoImportDialog.analyzeTracksForVideo"), analyzeTracksForVideo(path));
        if (accepted > 0) {
            AnalyticsService::instance().trackAction(
                QStringLiteral("library_import_media_selected"),
                {{QStringLiteral("count"), accepted}, {QStringLiteral("source"), QStringLiteral("file_picker")}});
        }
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
        const QStringList picked = fileDialogs().pickFiles({QStringLiteral("选择字幕/歌词"), {}, true});
        if (picked.isEmpty())
            co_return;
        const QString folder = AppPathService::instance().getSubdirectory(AppPathService::kSubtitlesFolder);
        QStringList copies;
        int ignored = 0;
        for (const QString& path : picked) {
            if (!kSubtitleExtensions.contains(extensionOf(path))) {
                ++ignored;
                continue;
            }
            if (!QDir().mkpath(folder))
                throw AppError(QStringLiteral("Cannot create ") + folder);
            const QString target = QDir(folder).filePath(uniqueTargetName(folder, baseNameOf(path)));
            AtomicFile::copy(path, target);
            copies.append(target);
        }
        if (!stillShown())
            co_return;
        m_subtitleFiles.append(copies);
        rebuild();
        if (!copies.isEmpty()) {
            AnalyticsService::instance().trackAction(
                QStringLiteral("library_import_subtitle_selected"),
                {{QStringLiteral("count"), int(copies.size())}, {QStringLiteral("skipped_unsupported"), ignored}});
        }
        if (ignored > 0) {
            showMessage(QStringLiteral("已忽略 ") + QString::number(ignored)
                        + QStringLiteral(" 个不支持的字幕/歌词文件，仅支持: ") + upperJoined(kSubtitleExtensions));
        }
    } catch (const std::exception& e) {
        showMessage(QStringLiteral("选择字幕/歌词文件失败: ") + formatErrorText(e));
    }
}

void VideoImportDialog::removeMediaFile(int index)
{
    if (index < 0 || index >= m_mediaFiles.size())
        return;
    const QString path = m_mediaFiles.takeAt(index);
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
    QPointer<VideoImportDialog> self(this);
    beginBusy();
    const MediaTrackProbe probe = m_deps.trackProbe;
    std::optional<ProbedTracks> tracks;
    try {
        auto probing = probe.probe(path);
        tracks = co_await std::move(probing);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Track analysis failed for ") + path + QStringLiteral(": ") + formatErrorText(e));
    }
    if (!self)
        co_return;
    if (tracks && stillShown()) {
        m_audioTracks.insert(path, tracks->audioTracks);
        m_chosenAudio.insert(path, MediaTrackProbe::defaultAudioTrackId(tracks->audioTracks));
        m_subtitleTracks.insert(path, tracks->subtitleTracks);
        m_chosenSubtitle.insert(
            path, MediaTrackProbe::resolveSubtitleChoice(chosenSubtitleTrackId(path), tracks->subtitleTracks));
        refreshTrackChoices(path);
    } else if (!tracks && stillShown() && m_mediaFiles.contains(path)) {
        // The file keeps no track choice (the import still skips it), but the
        // row must not promise an analysis that has already ended.
        m_probeFailed.insert(path);
        refreshTrackChoices(path);
    }
    endBusy();
    Q_EMIT trackProbeFinished(path);
}

// ---- importing ----------------------------------------------------------------------

QCoro::Task<std::optional<Video>> VideoImportDialog::createVideoFromFile(const QString& path,
                                                                        const QList<SubtitleTrack>& matchedTracks,
                                                                        bool isAudio)
{
    MediaFileChoice choice = choiceFor(path);
    choice.isAudio = isAudio;
    return buildVideo(std::move(choice), matchedTracks, m_deps.subtitleExtractor, m_deps.fileScanner);
}

QCoro::Task<std::optional<Video>> VideoImportDialog::buildVideo(MediaFileChoice choice,
                                                               QList<SubtitleTrack> matchedTracks,
                                                               std::shared_ptr<EmbeddedSubtitleExtractor> extractor,
                                                               FileScanner* fileScanner)
{
    try {
        const QFileInfo info(choice.path);
        if (!info.isFile())
            throw AppError(QStringLiteral("File not found: ") + choice.path);
        const QString fileName = info.fileName();
        const qint64 fileSize = info.size();
        const QString key = choice.path;

        QList<AudioTrack> audioTracks;
        if (!choice.isAudio) {
            for (const DetectedAudioTrackInfo& track : std::as_const(choice.audioTracks)) {
                audioTracks.append({track.id, normalizeLanguage(track.language), std::nullopt, track.title,
                                    track.id == choice.chosenAudioId});
            }
        }

        QList<SubtitleTrack> subtitleTracks = matchedTracks;
        if (choice.chosenSubtitleId) {
            const auto found = std::find_if(
                choice.subtitleTracks.cbegin(), choice.subtitleTracks.cend(),
                [&choice](const DetectedSubtitleTrackInfo& t) { return t.id == *choice.chosenSubtitleId; });
            if (found != choice.subtitleTracks.cend()) {
                const DetectedSubtitleTrackInfo track = *found;
                if (!extractor)
                    extractor = std::make_shared<EmbeddedSubtitleExtractor>();
                QString customPath;
                bool extracted = false;
                try {
                    auto locating = SubtitleEditorService::getCustomSubtitlePathForVideo(key);
                    customPath = co_await std::move(locating);
                    auto extracting = extractor->extractToSrt(choice.path, customPath, track.id);
                    extracted = co_await std::move(extracting);
                    if (extracted)
                        logLine(QStringLiteral("Import: Embedded subtitle extracted to custom SRT: ") + customPath);
                    else
                        logLine(QStringLiteral("Import: Failed to extract embedded subtitle; keeping embedded reference"));
                } catch (const std::exception& e) {
                    logLine(QStringLiteral("Import: Exception extracting embedded subtitle: ") + formatErrorText(e));
                    extracted = false;
                }
                SubtitleTrack added;
                added.id = track.id;
                added.language = normalizeLanguage(track.language);
                added.title = track.title;
                added.filePath = extracted ? customPath : QString();
                added.isEmbedded = !extracted;
                subtitleTracks.append(added);
            }
        }

        std::chrono::microseconds duration{0};
        if (fileScanner) {
            auto probing = fileScanner->extractVideoMetadata(choice.path);
            const std::optional<VideoMetadata> metadata = co_await std::move(probing);
            if (metadata)
                duration = metadata->duration;
        }

        const IsoDateTime now = IsoDateTime::nowLocal();
        Video video;
        video.id = QString::number(TimestampId::nextMs());
        video.filePath = choice.path;
        video.fileName = fileName;
        video.fileSize = fileSize;
        video.duration = duration;
        video.hash = QStringLiteral("");
        video.title = titleFor(fileName);
        video.subtitleTracks = subtitleTracks;
        video.audioTracks = audioTracks;
        video.createdAt = now;
        video.updatedAt = now;
        video.dataSpace = DataSpace::anon;
        video.importSource = ImportSource::none;
        video.importStatus = ImportStatus::idle;
        co_return video;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error creating video from file: ") + formatErrorText(e));
    }
    co_return std::nullopt;
}

namespace {

// The server copy of a new video, when the user is signed in with a profile:
// the video with the server's id in the profile's space, or unchanged (local
// id, "anon") when the server gives no id. The chosen audio track and the
// working subtitle follow the video there; their failures only log.
QCoro::Task<Video> registerOnServer(StudyRepository* study, Video video, qint64 profileId, MediaFileChoice choice)
{
    const qint64 durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(video.duration).count();
    QString serverId;
    try {
        CreateStudyVideoRequest request;
        request.profileId = profileId;
        request.fileName = video.fileName;
        request.fileSize = video.fileSize;
        request.durationMs = durationMs;
        request.hash = StudyRepository::computePseudoHash(video.fileName, video.fileSize, durationMs);
        request.title = video.title;
        request.thumbnailUri = video.thumbnailPath.isNull() ? std::nullopt : std::optional(video.thumbnailPath);
        request.lastPlayedPositionMs = 0;
        auto creating = study->createVideo(std::move(request));
        const std::optional<Json> answer = co_await std::move(creating);
        if (answer)
            serverId = idTextOf(*answer);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Remote createVideo failed, fallback to local id: ") + formatErrorText(e));
    }
    if (serverId.isEmpty())
        co_return video;

    const QString key = video.storageKey();
    video.id = serverId;
    video.dataSpace = DataSpace::forProfile(profileId);

    try {
        QString language = QStringLiteral("und");
        std::optional<QString> title;
        if (!choice.isAudio) {
            for (const DetectedAudioTrackInfo& track : std::as_const(choice.audioTracks)) {
                if (track.id == choice.chosenAudioId) {
                    language = VideoImportDialog::normalizeLanguage(track.language);
                    if (!track.title.isNull())
                        title = track.title;
                    break;
                }
            }
        }
        auto adding = study->addAudio(serverId, language, title);
        co_await std::move(adding);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Remote addAudio failed: ") + formatErrorText(e));
    }

    try {
        auto locating = SubtitleEditorService::getCustomSubtitlePathForVideo(key);
        const QString customPath = co_await std::move(locating);
        QFile file(customPath);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("Cannot read ") + customPath + QStringLiteral(": ") + file.errorString());
            const QString text = QString::fromUtf8(file.readAll());
            auto adding = study->addSubtitle(serverId, text, QStringLiteral("srt"), true, QStringLiteral("und"),
                                             QStringLiteral("Custom"));
            co_await std::move(adding);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Remote addSubtitle failed: ") + formatErrorText(e));
    }
    co_return video;
}

// Whether the video's working copy holds a cue to learn from: the first
// subtitle file is normalised into it; an extracted stream already is it.
QCoro::Task<bool> prepareWorkingCopy(Video video, NonSpeechFilterMode filterMode)
{
    const QString key = video.storageKey();
    bool learnable = false;
    const auto working = std::find_if(video.subtitleTracks.cbegin(), video.subtitleTracks.cend(),
                                      [](const SubtitleTrack& t) {
                                          return !t.isEmbedded && !t.filePath.isEmpty() && !t.id.isEmpty();
                                      });
    if (working != video.subtitleTracks.cend()) {
        try {
            auto normalizing = SubtitleEditorService::normalizeOriginalSubtitleForVideo(key, working->filePath,
                                                                                        filterMode);
            const std::optional<SubtitleNormalizationResult> result = co_await std::move(normalizing);
            learnable = result && result->hasLearnableSubtitle;
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Subtitle normalization failed (import stage): ") + formatErrorText(e));
        }
    }
    if (!learnable) {
        try {
            auto loading = SubtitleEditorService::loadCustomSubtitle(key);
            const std::optional<QList<SubtitleCue>> cues = co_await std::move(loading);
            learnable = cues && !cues->isEmpty();
        } catch (const std::exception&) {
            learnable = false;
        }
    }
    co_return learnable;
}

} // namespace

QCoro::Task<void> VideoImportDialog::importFiles()
{
    if (m_mediaFiles.isEmpty())
        co_return;
    QPointer<VideoImportDialog> self(this);
    m_importRunning = true;
    beginBusy();
    // Everything the run needs is taken now: it goes on when the dialog
    // closes meanwhile, and rows removed during the run do not change it.
    QList<MediaFileChoice> choices;
    for (const QString& path : std::as_const(m_mediaFiles))
        choices.append(choiceFor(path));
    const QStringList subtitleFiles = m_subtitleFiles;
    LibraryNotifier* const notifier = m_deps.libraryNotifier;
    StudyRepository* const study = m_deps.studyRepository;
    FileScanner* const scanner = m_deps.fileScanner;
    const std::shared_ptr<EmbeddedSubtitleExtractor> extractor =
        m_deps.subtitleExtractor ? m_deps.subtitleExtractor : std::make_shared<EmbeddedSubtitleExtractor>();
    const std::function<ImportContext()> contextOf = m_deps.importContext;
    const QPointer<SnackBarHost> host = snackBarHost();
    SubtitleFilterPreferencesService* const preferences = m_deps.filterPreferences;
    try {
        if (!notifier)
            throw AppError(QStringLiteral("No library to import into"));
        const NonSpeechFilterMode filterMode =
            preferences ? preferences->getFilterMode() : SubtitleFilterPreferencesService(PreferencesStore::instance()).getFilterMode();
        const SubtitleMatcher matcher;
        int imported = 0;
        int matched = 0;
        for (const MediaFileChoice& choice : std::as_const(choices)) {
            const QString baseName = baseNameOf(choice.path);
            if (!choice.isAudio && choice.chosenAudioId.isEmpty()) {
                if (self && self->stillShown() && host)
                    host->showSnackBar(QStringLiteral("请为 ") + baseName + QStringLiteral(" 选择一个音轨"));
                continue;
            }
            const QString displayName =
                choice.path.startsWith(QLatin1String("content://")) ? baseName : QString();
            const QList<SubtitleTrack> matchedTracks =
                matcher.matchSubtitlesToVideo(choice.path, subtitleFiles, displayName);
            matched += int(matchedTracks.size());

            auto building = buildVideo(choice, matchedTracks, extractor, scanner);
            const std::optional<Video> built = co_await std::move(building);
            if (!built)
                continue;
            Video video = *built;

            auto preparing = prepareWorkingCopy(video, filterMode);
            const bool learnable = co_await std::move(preparing);

            const ImportContext context = contextOf ? contextOf() : ImportContext{};
            const bool profileScoped = context.isProfileScoped();
            if (profileScoped && study) {
                auto registering = registerOnServer(study, video, *context.profileId, choice);
                video = co_await std::move(registering);
            }

            auto adding = notifier->addVideo(video);
            co_await std::move(adding);
            ++imported;
            AnalyticsService::instance().trackAction(
                video.subtitleTracks.isEmpty() ? QStringLiteral("library_import_success_without_subtitles")
                                               : QStringLiteral("library_import_success_with_subtitles"),
                {{QStringLiteral("has_learnable_subtitle"), learnable},
                 {QStringLiteral("is_audio_only"), choice.isAudio},
                 {QStringLiteral("profile_scoped"), profileScoped}});
        }
        if (self && self->stillShown()) {
            QString message = QStringLiteral("成功导入 ") + QString::number(imported) + QStringLiteral(" 个媒体文件");
            if (!subtitleFiles.isEmpty())
                message += QStringLiteral("，匹配了 ") + QString::number(matched) + QStringLiteral(" 个字幕文件");
            self->accept();
            if (host)
                host->showSnackBar(message);
        }
    } catch (const std::exception& e) {
        if (self && self->stillShown() && host)
            host->showSnackBar(QStringLiteral("导入失败: ") + formatErrorText(e));
    }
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
    m_importButton->setVisible(!m_mediaFiles.isEmpty());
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
    if (count == 0)
        return;
    QList<QWidget*> rows;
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
    m_listsLayout->parentWidget()->setVisible(!m_mediaFiles.isEmpty() || !m_subtitleFiles.isEmpty());
    updateActions();
    refit();
    // Once more when the new rows have been polished and laid out.
    QTimer::singleShot(0, this, &VideoImportDialog::refit);
}

void VideoImportDialog::refit()
{
    // Stays centred over the window it covers as it grows or shrinks.
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const QPoint centre = host ? host->geometry().center() : geometry().center();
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
    resize(sizeHint().expandedTo(minimumSizeHint()));
    if (!isVisible())
        return;
    QRect frame = geometry();
    frame.moveCenter(centre);
    if (host) {
        const QRect bounds = host->geometry();
        frame.moveTop(std::max(bounds.top(), std::min(frame.top(), bounds.bottom() - frame.height())));
    }
    move(frame.topLeft());
}

QWidget* VideoImportDialog::buildMediaRow(int index)
{
    const QString path = m_mediaFiles.at(index);
    const bool audio = isAudioMedia(path);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("mediaRow"));
    auto* outer = new QVBoxLayout(row);
    outer->setContentsMargins(12, 8, 6, 8);
    outer->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(leadingIcon(audio ? Glyph::Audio : Glyph::Video, row));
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
    if (!audio)
        outer->addWidget(buildTrackChoices(path));
    return row;
}

void VideoImportDialog::refreshTrackChoices(const QString& path)
{
    // Only this file's choices are rebuilt: a drop-down the learner has open
    // on another row must not vanish under the pointer.
    for (QWidget* old : findChildren<QWidget*>(QStringLiteral("trackChoices"))) {
        if (old->property("mediaPath").toString() != path || !old->parentWidget()
            || !old->parentWidget()->layout())
            continue;
        QWidget* fresh = buildTrackChoices(path);
        QLayout* layout = old->parentWidget()->layout();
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
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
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
        if (shown.isEmpty() && !tracks.isEmpty())
            shown = tracks.first().id;
        combo->setCurrentIndex(std::max(0, combo->findData(shown)));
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
        combo->addItem(QStringLiteral("不使用内置字幕"));
        for (const DetectedSubtitleTrackInfo& track : m_subtitleTracks.value(path))
            combo->addItem(MediaTrackProbe::formatSubtitleTrackLabel(track), track.id);
        const std::optional<QString> chosen = m_chosenSubtitle.value(path);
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
    line->addWidget(leadingIcon(Glyph::Subtitles, row));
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
    if (!dialog)
        co_return;
    if (navigator) {
        auto showing = navigator->showDialog(dialog, RouteSettings{QStringLiteral("/video-import-dialog"), {}});
        co_await std::move(showing);
        co_return;
    }
    // Deleted after the wait, not on close: the wait resumes through a
    // queued call to the dialog, which its deletion would drop.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto closing = qCoro(dialog.data(), &QDialog::finished);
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
    Navigator* navigator = qobject_cast<Navigator*>(parent);
    if (!navigator && parent)
        navigator = Navigator::of(parent);
    return waitUntilClosed(QPointer<VideoImportDialog>(dialog), QPointer<Navigator>(navigator));
}

} // namespace parlowen
