#include "features/library/presentation/video_list_item.h"

#include "app/app_theme.h"
#include "core/async/task.h"
#include "features/library/presentation/library_dialogs.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/elided_label.h"

#include <QApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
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

enum class LineIcon { clock, storage, subtitles, audio, youtube };

// Small line icons of the row's detail lines, drawn at twice their size.
QPixmap lineIcon(LineIcon kind, const QColor& color)
{
    constexpr int size = 32;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case LineIcon::clock:
        painter.drawEllipse(QRectF(4, 4, 24, 24));
        painter.drawLine(QPointF(16, 16), QPointF(16, 9));
        painter.drawLine(QPointF(16, 16), QPointF(21, 19));
        break;
    case LineIcon::storage:
        painter.drawRoundedRect(QRectF(4, 6, 24, 20), 3, 3);
        painter.drawLine(QPointF(4, 16), QPointF(28, 16));
        painter.drawPoint(QPointF(23, 21));
        break;
    case LineIcon::subtitles:
        painter.drawRoundedRect(QRectF(3, 6, 26, 20), 3, 3);
        painter.drawLine(QPointF(8, 17), QPointF(16, 17));
        painter.drawLine(QPointF(8, 21), QPointF(24, 21));
        break;
    case LineIcon::audio:
        painter.setBrush(color);
        painter.drawEllipse(QRectF(6, 20, 9, 7));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(15, 23), QPointF(15, 5));
        painter.drawLine(QPointF(15, 5), QPointF(25, 9));
        break;
    case LineIcon::youtube:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(2, 6, 28, 20), 6, 6);
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygonF{QPointF(13, 11), QPointF(21, 16), QPointF(13, 21)});
        break;
    }
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

// A line of icon-and-text pairs. Its "lineText" property holds the texts
// joined by three spaces, as read aloud or compared.
class IconLine {
public:
    IconLine(const QString& objectName, QWidget* parent)
        : m_widget(new QWidget(parent))
        , m_layout(new QHBoxLayout(m_widget))
    {
        m_widget->setObjectName(objectName);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(4);
        m_layout->addStretch(1);
        m_widget->setProperty("lineText", QString());
    }

    void add(LineIcon icon, const QColor& color, const QString& text)
    {
        const int at = m_layout->count() - 1;
        if (at > 0)
            m_layout->insertSpacing(at, 12);
        auto* image = new QLabel(m_widget);
        image->setPixmap(lineIcon(icon, color));
        m_layout->insertWidget(m_layout->count() - 1, image);
        auto* label = new QLabel(text, m_widget);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(color)));
        m_layout->insertWidget(m_layout->count() - 1, label);
        const QString joined = m_widget->property("lineText").toString();
        m_widget->setProperty("lineText", joined.isEmpty() ? text : joined + QStringLiteral("   ") + text);
        m_widget->setAccessibleName(m_widget->property("lineText").toString());
    }

    QWidget* widget() const { return m_widget; }

private:
    QWidget* m_widget;
    QHBoxLayout* m_layout;
};

AppIcon optionIcon(const QString& entryName)
{
    static const QHash<QString, AppIcon> icons{
        {QStringLiteral("retryImportEntry"), AppIcon::Refresh},
        {QStringLiteral("deleteEntry"), AppIcon::Delete},
        {QStringLiteral("cancelDeleteEntry"), AppIcon::Delete},
        {QStringLiteral("openEntry"), AppIcon::Play},
        {QStringLiteral("editEntry"), AppIcon::Edit},
        {QStringLiteral("detailsEntry"), AppIcon::Info},
        {QStringLiteral("lanShareEntry"), AppIcon::QrCode},
        {QStringLiteral("openFolderEntry"), AppIcon::FolderOpen},
        {QStringLiteral("importSubtitleEntry"), AppIcon::Subtitles},
        {QStringLiteral("exportSubtitleEntry"), AppIcon::Export},
        {QStringLiteral("exportMkvEntry"), AppIcon::Download},
        {QStringLiteral("regenerateEntry"), AppIcon::Refresh},
    };
    return icons.value(entryName, AppIcon::File);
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
    : VideoListItem(video, Actions{}, Display{}, parent)
{
}

VideoListItem::VideoListItem(const Video& video, Actions actions, Display display, QWidget* parent)
    : QFrame(parent)
    , m_video(video)
    , m_actions(std::move(actions))
    , m_display(std::move(display))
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
        icon->setPixmap(appIconPixmap(video.isYoutubeImport() ? AppIcon::YoutubeBadge : AppIcon::Video, leadColor,
                                      28, devicePixelRatioF()));
        leadLayout->addWidget(icon, 0, Qt::AlignCenter);
    }
    top->addWidget(lead);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    top->addLayout(texts, 1);

    // One line, cut with an ellipsis.
    auto* title = new ElidedLabel(this);
    title->setObjectName(QStringLiteral("titleLabel"));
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
        const QColor mutedColor(0, 0, 0, 150);
        IconLine meta(QStringLiteral("metaLine"), this);
        meta.add(LineIcon::clock, mutedColor, formatDuration(video.duration));
        meta.add(LineIcon::storage, mutedColor, formatFileSize(video.fileSize));
        texts->addWidget(meta.widget());

        IconLine counts(QStringLiteral("countsLine"), this);
        if (!video.subtitleTracks.isEmpty())
            counts.add(LineIcon::subtitles, mutedColor, QStringLiteral("%1 条字幕").arg(video.subtitleTracks.size()));
        if (!video.audioTracks.isEmpty())
            counts.add(LineIcon::audio, mutedColor, QStringLiteral("%1 条音轨").arg(video.audioTracks.size()));
        if (video.isYoutubeImport())
            counts.add(LineIcon::youtube, QColor(0xE5, 0x39, 0x35), QStringLiteral("YouTube"));
        texts->addWidget(counts.widget());
    }

    auto* more = new QToolButton(this);
    more->setObjectName(QStringLiteral("moreButton"));
    more->setToolTip(QStringLiteral("更多选项"));
    more->setText(QStringLiteral("⋮"));
    more->setIcon(appIcon(AppIcon::MoreVert, appIconColor(palette()), 20));
    more->setIconSize(QSize(20, 20));
    more->setAutoRaise(true);
    connect(more, &QToolButton::clicked, this, [this] {
        if (m_actions.moreTapped)
            m_actions.moreTapped();
        emit moreRequested();
        spawn(QStringLiteral("VideoListItem"), showOptionsMenu());
    });
    top->addWidget(more, 0, Qt::AlignTop);

    if (showsStepPills(video))
        outer->addWidget(buildStepPills());

    if (m_display.regenerating) {
        auto* line = new QWidget(this);
        line->setObjectName(QStringLiteral("regeneratingLine"));
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(92, 0, 0, 0);
        auto* spinner = new QProgressBar(line);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 6);
        lineLayout->addWidget(spinner);
        auto* text = makeLabel(m_display.regeneratingText.isEmpty() ? QStringLiteral("正在重新生成字幕...")
                                                                    : m_display.regeneratingText,
                               QStringLiteral("regeneratingText"), line);
        lineLayout->addWidget(text, 1);
        outer->addWidget(line);
    }
}

QList<VideoListItem::OptionEntry> VideoListItem::optionEntries() const
{
    QList<OptionEntry> entries;
    const auto add = [&entries](const QString& name, const QString& title, const std::function<void()>& action,
                                const QString& subtitle = {}, bool destructive = false) {
        entries.append(OptionEntry{name, title, subtitle, destructive, true, action});
    };
    if (m_video.importStatus == ImportStatus::failed && m_video.isYoutubeImport()) {
        if (m_actions.retryImport)
            add(QStringLiteral("retryImportEntry"), QStringLiteral("重试导入"), m_actions.retryImport,
                QStringLiteral("从失败处继续"));
        add(QStringLiteral("deleteEntry"), QStringLiteral("删除"), m_actions.remove, {}, true);
        return entries;
    }
    if (m_video.isImportInProgress()) {
        add(QStringLiteral("cancelDeleteEntry"), QStringLiteral("取消并删除"), m_actions.remove, {}, true);
        return entries;
    }
    add(QStringLiteral("openEntry"), QStringLiteral("开始学习"), m_actions.open);
    if (m_actions.edit)
        add(QStringLiteral("editEntry"), QStringLiteral("编辑信息"), m_actions.edit);
    add(QStringLiteral("detailsEntry"), QStringLiteral("详情"), {});
    if (m_actions.lanShare)
        add(QStringLiteral("lanShareEntry"), QStringLiteral("二维码分享（局域网分享）"), m_actions.lanShare,
            QStringLiteral("生成二维码让同 Wi-Fi 设备接收"));
    add(QStringLiteral("openFolderEntry"), QStringLiteral("打开视频文件目录"), m_actions.openFolder);
    if (m_actions.importSubtitle)
        add(QStringLiteral("importSubtitleEntry"), QStringLiteral("导入字幕"), m_actions.importSubtitle);
    if (m_actions.exportSubtitle)
        add(QStringLiteral("exportSubtitleEntry"), QStringLiteral("导出字幕"), m_actions.exportSubtitle);
    if (m_actions.exportMkv) {
        add(QStringLiteral("exportMkvEntry"), QStringLiteral("导出MKV文件"), m_actions.exportMkv);
        entries.last().enabled = !m_display.exportingMkv;
    }
    if (m_actions.regenerate)
        add(QStringLiteral("regenerateEntry"), QStringLiteral("重新生成字幕"), m_actions.regenerate,
            QStringLiteral("基于原始 自动字幕 重新处理"));
    add(QStringLiteral("deleteEntry"), QStringLiteral("删除"), m_actions.remove, {}, true);
    return entries;
}

QCoro::Task<void> VideoListItem::showOptionsMenu()
{
    // Decided when the sheet opens.
    const QList<OptionEntry> entries = optionEntries();
    auto* sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("videoOptionsSheet"));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(0);
    auto chosen = std::make_shared<std::function<void()>>();
    for (const OptionEntry& entry : entries) {
        const QColor iconColor = entry.destructive ? theme().error : appIconColor(palette());
        const QIcon icon = appIcon(optionIcon(entry.name), iconColor);
        QPushButton* button = makeSheetEntry(icon, entry.title, entry.subtitle,
                                             entry.destructive ? theme().error : QColor(), list);
        button->setObjectName(entry.name);
        button->setEnabled(entry.enabled);
        if (entry.name == QLatin1String("exportMkvEntry") && m_display.exportingMkv) {
            // A running export shows a small spinner in place of the icon.
            auto* spinner = new QProgressBar(button);
            spinner->setObjectName(QStringLiteral("exportSpinner"));
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setGeometry(16, 26, 24, 4);
            if (auto* iconLabel = button->findChild<QLabel*>(QStringLiteral("entryIcon")))
                iconLabel->clear();
        }
        const std::function<void()> action = entry.action;
        connect(button, &QPushButton::clicked, sheet, [sheet, chosen, action] {
            *chosen = action ? action : [] {};
            sheet->accept();
        });
        layout->addWidget(button);
    }
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // the sheet's surface shows through
    sheet->setContentWidget(scroll);
    QPointer<VideoListItem> self(this);
    RouteSettings settings{QStringLiteral("/video-library/video-options"),
                           QVariantMap{{QStringLiteral("videoId"), m_video.id}}};
    co_await showLibraryRoute(this, sheet, std::move(settings), RouteInfo::Kind::Sheet);
    // The entry's action runs after the sheet has closed; it is the page's,
    // so it may outlive this row (a reload replaces the rows).
    if (*chosen)
        (*chosen)();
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
    if (m_actions.open)
        m_actions.open();
}

} // namespace parlowen
