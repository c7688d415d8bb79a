#include "features/library/presentation/video_list_item.h"

#include "app/app_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

const AppColorScheme& theme() { return AppTheme::lightTheme().colors; }

QString colorCss(const QColor& color) { return color.name(QColor::HexArgb); }

QLabel* makeLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    return label;
}

} // namespace

QString VideoListItem::formatFileSize(qint64 bytes)
{
    constexpr double kb = 1024.0;
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / kb, 0, 'f', 1);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(bytes) / (kb * kb), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / (kb * kb * kb), 0, 'f', 1);
}

QString VideoListItem::formatDuration(std::chrono::microseconds duration)
{
    using namespace std::chrono;
    const qint64 totalSeconds = duration_cast<seconds>(duration).count();
    const qint64 totalMinutes = totalSeconds / 60;
    const qint64 h = totalSeconds / 3600;
    const qint64 m = totalMinutes - 60 * h;
    const qint64 s = totalSeconds - 60 * totalMinutes;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h < 1)
        return two(m) + u':' + two(s);
    return two(h) + u':' + two(m) + u':' + two(s);
}

int VideoListItem::stepIndexFromStatus(const Video& video)
{
    const QString& status = video.importStatus;
    if (status == ImportStatus::downloadingSubtitle)
        return 0;
    if (status == ImportStatus::downloadingVideo)
        return 1;
    if (status == ImportStatus::processingSubtitle)
        return 2;
    if (status == ImportStatus::uploading)
        return 3;
    if (status == ImportStatus::ready)
        return 4;
    if (status == ImportStatus::failed) {
        // Resume at the first step whose output is missing.
        const bool hasVtt = !video.rawVttPath.isEmpty();
        const bool hasFile = !video.filePath.isEmpty();
        if (hasFile)
            return 2;
        if (hasVtt)
            return video.youtubeSubtitleSource == QLatin1String("auto") ? 0 : 1;
        return 0;
    }
    return 0;
}

QString VideoListItem::statusText(const QString& importStatus)
{
    if (importStatus == ImportStatus::downloadingVideo)
        return QStringLiteral("正在下载视频...");
    if (importStatus == ImportStatus::downloadingSubtitle)
        return QStringLiteral("正在下载字幕...");
    if (importStatus == ImportStatus::processingSubtitle)
        return QStringLiteral("正在处理字幕...");
    if (importStatus == ImportStatus::uploading)
        return QStringLiteral("正在上传到服务器...");
    return QStringLiteral("处理中...");
}

bool VideoListItem::showsStepPills(const Video& video)
{
    return video.isYoutubeImport()
        && (video.isImportInProgress() || video.importStatus == ImportStatus::failed);
}

VideoListItem::VideoListItem(const Video& video, QWidget* parent)
    : QFrame(parent)
    , m_video(video)
{
    setObjectName(QStringLiteral("videoListItem"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    const bool inProgress = video.isImportInProgress();
    const bool failedYoutube = video.importStatus == ImportStatus::failed && video.isYoutubeImport();
    setCursor(inProgress ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("#videoListItem { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(colorCss(theme().surface), colorCss(QColor(0, 0, 0, 30))));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 8, 12);
    outer->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    outer->addLayout(top);

    // Leading box: a spinner while importing, else the kind of video.
    auto* lead = new QWidget(this);
    lead->setObjectName(QStringLiteral("leadingBox"));
    lead->setFixedSize(80, 60);
    const QColor leadColor = failedYoutube ? theme().error : theme().primary;
    lead->setStyleSheet(QStringLiteral("#leadingBox { background: %1; border-radius: 8px; }")
                            .arg(colorCss(QColor(leadColor.red(), leadColor.green(), leadColor.blue(), 30))));
    auto* leadLayout = new QVBoxLayout(lead);
    leadLayout->setContentsMargins(8, 8, 8, 8);
    if (inProgress) {
        auto* spinner = new QProgressBar(lead);
        spinner->setObjectName(QStringLiteral("importSpinner"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedHeight(6);
        leadLayout->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
        auto* icon = new QLabel(lead);
        icon->setObjectName(QStringLiteral("leadingIcon"));
        const auto pixmap = style()->standardIcon(video.isYoutubeImport() ? QStyle::SP_MediaPlay
                                                                          : QStyle::SP_FileIcon);
        icon->setPixmap(pixmap.pixmap(28, 28));
        leadLayout->addWidget(icon, 0, Qt::AlignCenter);
    }
    top->addWidget(lead);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    top->addLayout(texts, 1);

    auto* title = makeLabel({}, QStringLiteral("titleLabel"), this);
    const QString titleText = video.title.isNull() ? video.fileName : video.title;
    title->setText(titleText);
    title->setProperty("fullText", titleText);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    title->setFont(titleFont);
    title->setMinimumWidth(40);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title);

    const QString muted = colorCss(QColor(0, 0, 0, 150));
    if (inProgress) {
        auto* status = makeLabel(statusText(video.importStatus), QStringLiteral("statusLine"), this);
        status->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(theme().primary)));
        texts->addWidget(status);
    } else if (failedYoutube) {
        auto* error = makeLabel(video.importError, QStringLiteral("errorLine"), this);
        error->setWordWrap(true);
        error->setMaximumHeight(error->fontMetrics().lineSpacing() * 2 + 2);
        error->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(theme().error)));
        texts->addWidget(error);
    } else {
        auto* meta = makeLabel(QStringLiteral("%1  ·  %2")
                                   .arg(formatDuration(video.duration), formatFileSize(video.fileSize)),
                               QStringLiteral("metaLine"), this);
        meta->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
        texts->addWidget(meta);

        QStringList parts;
        if (!video.subtitleTracks.isEmpty())
            parts << QStringLiteral("%1 条字幕").arg(video.subtitleTracks.size());
        if (!video.audioTracks.isEmpty())
            parts << QStringLiteral("%1 条音轨").arg(video.audioTracks.size());
        QString counts = parts.join(QStringLiteral("   "));
        if (video.isYoutubeImport())
            counts += (counts.isEmpty() ? QString() : QStringLiteral("   ")) + QStringLiteral("YouTube");
        auto* countsLine = makeLabel(counts, QStringLiteral("countsLine"), this);
        countsLine->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
        texts->addWidget(countsLine);
    }

    auto* more = new QToolButton(this);
    more->setObjectName(QStringLiteral("moreButton"));
    more->setToolTip(QStringLiteral("更多选项"));
    more->setText(QStringLiteral("⋮"));
    more->setAutoRaise(true);
    connect(more, &QToolButton::clicked, this, &VideoListItem::moreRequested);
    top->addWidget(more, 0, Qt::AlignTop);

    if (showsStepPills(video))
        outer->addWidget(buildStepPills());
}

QWidget* VideoListItem::buildStepPills()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("stepPills"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(92, 0, 0, 0);
    layout->setSpacing(6);
    const int current = stepIndexFromStatus(m_video);
    const bool failed = m_video.importStatus == ImportStatus::failed;
    const QStringList labels{QStringLiteral("字幕"), QStringLiteral("视频"), QStringLiteral("处理"),
                             QStringLiteral("上传")};
    for (int i = 0; i < labels.size(); ++i) {
        const bool isDone = i < current;
        const bool isCurrent = i == current;
        const bool isFailed = isCurrent && failed;
        auto* pill = makeLabel(labels[i], QStringLiteral("stepPill%1").arg(i), row);
        const QString state = isFailed    ? QStringLiteral("failed")
                              : isCurrent ? QStringLiteral("current")
                              : isDone    ? QStringLiteral("done")
                                          : QStringLiteral("pending");
        pill->setProperty("pillState", state);
        QColor fg = isFailed ? theme().error : (isDone || isCurrent) ? theme().primary : QColor(0, 0, 0, 110);
        QColor bg = fg;
        bg.setAlpha(isCurrent ? 60 : 22);
        pill->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 2px 10px; %3")
                                .arg(colorCss(fg), colorCss(bg),
                                     (isDone || isCurrent) ? QStringLiteral("font-weight: 600;") : QString()));
        layout->addWidget(pill);
    }
    layout->addStretch(1);
    return row;
}

void VideoListItem::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // A running import cannot be opened yet.
    if (m_video.isImportInProgress())
        return;
    emit openRequested();
}

} // namespace parlowen
