/*
 * Draws each library video row as a rounded card and turns clicks on it into row signals, and
 * builds the per-video options sheet. The model gives each row a Video (VideoRole), a Display
 * (DisplayFlagsRole) and a shape bit set (ShapeRole); sizeHint reads only the shape and the cached
 * font metrics, while paint rebuilds the text through contentOf. The geometry helpers (cardRect,
 * moreButtonRect, topBlockHeight, mkvExportLineTop, the cancel rects) are shared by paint and
 * editorEvent, so what is drawn and what is clickable stay in the same place. Spinners keep
 * turning because each paint that draws one queues a batched repaint of its area.
 */
#include "features/library/presentation/video_list_item.h"

#include "features/library/data/vtt_processing_service.h"

#include "core/utils/duration.h"
#include "shared/theme/app_theme.h"

#include "features/library/presentation/library_dialogs.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/theme/material_colors.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parlowen {

namespace {

// Row geometry, in logical pixels.
constexpr int kListPadding = 16;  // around the list
// Split across two neighbours: a card gets kRowGap / 2 above it and the rest below it, so two
// inner cards end up exactly 8 px apart.
constexpr int kRowGap = 8;        // between two cards
constexpr int kUnderLastRow = 72; // room under the floating button
constexpr int kPadLeft = 12;      // card to content
constexpr int kPadRight = 8;
constexpr int kPadV = 12;
// The leading box is 80 x 60; its height is also the least height of a card's top block (see
// topBlockHeight).
constexpr int kLeadWidth = 80;
constexpr int kLeadHeight = 60;
constexpr int kLeadGap = 12;
constexpr int kMoreButton = 40;
constexpr int kLineGap = 4;
constexpr int kBlockGap = 8; // title block to pills, pills to regeneration line
constexpr int kCardRadius = 12;
constexpr int kLineIcon = 16;
// About 20 repaints per second for every visible spinner, batched through scheduleSpinnerFrame.
constexpr int kSpinnerFrameMs = 50;

const QColor kYoutubeRed(0xE5, 0x39, 0x35);

// Shape bits (shapeOf).
constexpr int kShapeStatus = 1;
// Combined by shapeOf and read back from ShapeRole by sizeHint; status and error are never set
// together because shapeOf picks them in an if / else.
constexpr int kShapeError = 2;
constexpr int kShapePills = 4;
constexpr int kShapeRegenerating = 8;
constexpr int kShapeExportingMkv = 16;

constexpr int kProgressGap = 2; // the export's text to its bar
constexpr int kProgressHeight = 4;

// Four labels in step order; index i is the pill that stepIndexFromStatus reports as 0..3, and its
// value 4 (ready) marks every pill as done.
const QStringList& pillLabels()
{
    static const QStringList labels{QStringLiteral("字幕"), QStringLiteral("视频"), QStringLiteral("处理"),
                                    QStringLiteral("上传")};
    return labels;
}

// An indeterminate ring turning with the clock; the delegate repaints it.
void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color)
{
    // One clock for every spinner, so all rings turn in step; it starts at the first spinner
    // painted.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    // Milliseconds to degrees, one turn per second: 2500 ms gives 900, which wraps to 180.
    const int turn = int((clock.elapsed() * 360 / 1000) % 360);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is a ninth of the box, never thinner than 2 px: a 22 px box gives about 2.44.
    const qreal width = std::max<qreal>(2, box.width() / 9);
    painter.setPen(QPen(withAlpha(color, 0.18), width));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen so the stroke stays inside the box.
    const QRectF ring = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    // QPainter angles are in sixteenths of a degree; the 100° arc starts at -turn, so it moves
    // clockwise as the clock runs.
    painter.drawArc(ring, -turn * 16, 100 * 16);
    painter.restore();
}

AppIcon optionIcon(const QString& entryName)
{
    // Keys are the object names optionEntries gives its entries.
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
    // Any name not in the table gets the generic file icon.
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
    return parlowen::formatDuration(duration);
}

// The step pill to highlight for a status: 0 subtitles, 1 video, 2 processing, 3 upload, 4 ready
// (past every pill); any other status gives 0.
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
    // A failed import is placed at the first step whose output is missing, and that pill is drawn
    // as failed.
    if (status == ImportStatus::failed) {
        // Resume at the first step whose output is missing.
        const bool hasVtt = !video.rawVttPath.isEmpty();
        const bool hasFile = !video.filePath.isEmpty();
        // A downloaded file wins over a subtitle file: with both present the failure sits at
        // processing (2).
        if (hasFile)
            return 2;
        // Only subtitles present: an "auto" subtitle source gives 0; any other source gives 1.
        if (hasVtt)
            return video.youtubeSubtitleSource == QLatin1String("auto") ? 0 : 1;
        return 0;
    }
    return 0;
}

// Only the four running steps have their own text; any other status falls back to the generic
// line.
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

// Steps are shown only for YouTube imports that are still running or have failed; local videos
// never get pills.
bool VideoListItem::showsStepPills(const Video& video)
{
    return video.isYoutubeImport() && (video.isImportInProgress() || video.importStatus == ImportStatus::failed);
}

// Gathers the text of one row from the stored video and its transient Display state; paint and
// describe both read the result.
VideoListItem::Content VideoListItem::contentOf(const Video& video, const Display& display)
{
    Content content;
    // isNull rather than isEmpty: a title set to an empty string stays empty; only an unset title
    // falls back to the file name.
    content.title = video.title.isNull() ? video.fileName : video.title;
    content.youtube = video.isYoutubeImport();
    content.importInProgress = video.isImportInProgress();
    content.failedYoutube = video.importStatus == ImportStatus::failed && video.isYoutubeImport();
    if (content.importInProgress) {
        content.detail = Detail::status;
        content.statusLine = statusText(video.importStatus);
        content.cancelImport = content.youtube;
        // The percentage is only known while the video downloads; the fraction is clamped and
        // floored, so 0.756 shows " 75%" and 1.3 shows " 100%".
        if (video.importStatus == ImportStatus::downloadingVideo && display.importDownloadFraction) {
            content.importFraction = qBound(0.0, *display.importDownloadFraction, 1.0);
            content.statusLine += QStringLiteral(" %1%").arg(int(std::floor(*content.importFraction * 100)));
        }
    } else if (content.failedYoutube) {
        content.detail = Detail::error;
        content.errorLine = VttProcessingService::formatStoredImportError(video.importError);
    } else {
        // Always two parts, duration then size; paint reads them by index 0 and 1.
        content.metaParts = {formatDuration(video.duration), formatFileSize(video.fileSize)};
        if (!video.subtitleTracks.isEmpty())
            content.countParts << QStringLiteral("%1 条字幕").arg(video.subtitleTracks.size());
        if (!video.audioTracks.isEmpty())
            content.countParts << QStringLiteral("%1 条音轨").arg(video.audioTracks.size());
        // The countParts texts are matched by their endings in paint to pick icons, so their
        // wording must change together with it.
        if (content.youtube)
            content.countParts << QStringLiteral("YouTube");
    }
    if (showsStepPills(video)) {
        const int current = stepIndexFromStatus(video);
        const bool failed = video.importStatus == ImportStatus::failed;
        for (int i = 0; i < pillLabels().size(); ++i) {
            // Example: a failed import at step 2 gives done, done, failed, pending; a ready one
            // (4) gives four done.
            content.pillStates << (i == current && failed ? QStringLiteral("failed")
                                       : i == current     ? QStringLiteral("current")
                                       : i < current      ? QStringLiteral("done")
                                                          : QStringLiteral("pending"));
        }
    }
    content.regenerating = display.regenerating;
    if (display.regenerating)
        content.regeneratingText = display.regeneratingText.isEmpty() ? QStringLiteral("正在重新生成字幕...")
                                                                      : display.regeneratingText;
    content.exportingMkv = display.exportingMkv;
    if (display.exportingMkv) {
        // Unlike the import fraction, the export fraction is not clamped before it is turned into
        // a percentage.
        content.mkvExportText = kMkvExportText;
        if (display.mkvExportFraction)
            content.mkvExportText += QStringLiteral(" %1%").arg(int(std::floor(*display.mkvExportFraction * 100)));
    }
    return content;
}

// A plain-text version of the row, one entry per line: the detail lines, then any regeneration and
// MKV export lines.
QString VideoListItem::describe(const Content& content)
{
    QStringList lines;
    switch (content.detail) {
    case Detail::status:
        lines << content.statusLine;
        break;
    case Detail::error:
        lines << content.errorLine;
        break;
    case Detail::counts:
        lines << content.metaParts.join(QStringLiteral("   "));
        if (!content.countParts.isEmpty())
            lines << content.countParts.join(QStringLiteral("   "));
        break;
    }
    if (content.regenerating)
        lines << content.regeneratingText;
    if (content.exportingMkv)
        lines << content.mkvExportText;
    return lines.join(u'\n');
}

// Must follow the same cases as contentOf and paint, because cardHeight sizes the card from these
// bits alone; a failed local import sets neither status nor error.
int VideoListItem::shapeOf(const Video& video, const Display& display)
{
    int shape = 0;
    if (video.isImportInProgress())
        shape |= kShapeStatus;
    else if (video.importStatus == ImportStatus::failed && video.isYoutubeImport())
        shape |= kShapeError;
    if (showsStepPills(video))
        shape |= kShapePills;
    if (display.regenerating)
        shape |= kShapeRegenerating;
    if (display.exportingMkv)
        shape |= kShapeExportingMkv;
    return shape;
}

// Three sets: a failed YouTube import gets retry (when given) and delete; a running import gets
// only cancel-and-delete; any other video gets open, details, folder and delete, plus the entries
// whose actions are given.
QList<VideoListItem::OptionEntry> VideoListItem::optionEntries(const Video& video, const Actions& actions,
                                                               const Display& display)
{
    QList<OptionEntry> entries;
    const auto add = [&entries](const QString& name, const QString& title, const std::function<void()>& action,
                                const QString& subtitle = {}, bool destructive = false) {
        // Every entry starts enabled; only the MKV entry changes that afterwards.
        entries.append(OptionEntry{name, title, subtitle, destructive, true, action});
    };
    if (video.importStatus == ImportStatus::failed && video.isYoutubeImport()) {
        if (actions.retryImport)
            add(QStringLiteral("retryImportEntry"), QStringLiteral("重试导入"), actions.retryImport,
                QStringLiteral("从失败处继续"));
        add(QStringLiteral("deleteEntry"), QStringLiteral("删除"), actions.remove, {}, true);
        return entries;
    }
    if (video.isImportInProgress()) {
        add(QStringLiteral("cancelDeleteEntry"), QStringLiteral("取消并删除"), actions.remove, {}, true);
        return entries;
    }
    add(QStringLiteral("openEntry"), QStringLiteral("开始学习"), actions.open);
    if (actions.edit)
        add(QStringLiteral("editEntry"), QStringLiteral("编辑信息"), actions.edit);
    // Details has no action here: choosing it only closes the sheet.
    add(QStringLiteral("detailsEntry"), QStringLiteral("详情"), {});
    if (actions.lanShare)
        add(QStringLiteral("lanShareEntry"), QStringLiteral("二维码分享（局域网分享）"), actions.lanShare,
            QStringLiteral("生成二维码让同 Wi-Fi 设备接收"));
    add(QStringLiteral("openFolderEntry"), QStringLiteral("打开视频文件目录"), actions.openFolder);
    if (actions.importSubtitle)
        add(QStringLiteral("importSubtitleEntry"), QStringLiteral("导入字幕"), actions.importSubtitle);
    if (actions.exportSubtitle)
        add(QStringLiteral("exportSubtitleEntry"), QStringLiteral("导出字幕"), actions.exportSubtitle);
    if (actions.exportMkv) {
        add(QStringLiteral("exportMkvEntry"), QStringLiteral("导出MKV文件"), actions.exportMkv);
        // Greyed out while an export of this video runs, so a second one cannot be started from
        // the sheet.
        entries.last().enabled = !display.exportingMkv;
    }
    if (actions.regenerate)
        add(QStringLiteral("regenerateEntry"), QStringLiteral("重新生成字幕"), actions.regenerate,
            QStringLiteral("基于原始 自动字幕 重新处理"));
    add(QStringLiteral("deleteEntry"), QStringLiteral("删除"), actions.remove, {}, true);
    return entries;
}

// The arguments are taken by value, so the coroutine keeps its own copies across the co_await.
QCoro::Task<void> VideoListItem::showOptionsMenu(QWidget* context, Video video, Actions actions, Display display)
{
    // Without a widget to show the sheet over, nothing is shown and no action runs.
    if (!context)
        co_return;
    // Decided when the sheet opens.
    const QList<OptionEntry> entries = optionEntries(video, actions, display);
    auto* sheet = new BottomSheet(context);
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
    // Shared between the click handlers and this coroutine so the choice made while the sheet is
    // open can be read after the co_await.
    auto chosen = std::make_shared<std::function<void()>>();
    for (const OptionEntry& entry : entries) {
        QPushButton* button = makeSheetEntry(optionIcon(entry.name), entry.title, entry.subtitle,
                                             entry.destructive ? SheetEntryTone::danger : SheetEntryTone::normal, list);
        button->setObjectName(entry.name);
        button->setEnabled(entry.enabled);
        if (entry.name == QLatin1String("exportMkvEntry") && display.exportingMkv) {
            // A running export shows a small spinner in place of the icon.
            auto* spinner = new QProgressBar(button);
            spinner->setObjectName(QStringLiteral("exportSpinner"));
            // A 0..0 range makes the bar indeterminate.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setGeometry(16, 26, 24, 4);
            // The icon is cleared so the spinner stands alone in its place.
            if (auto* iconLabel = button->findChild<QLabel*>(QStringLiteral("entryIcon")))
                iconLabel->clear();
        }
        const std::function<void()> action = entry.action;
        QObject::connect(button, &QPushButton::clicked, sheet, [sheet, chosen, action] {
            *chosen = action ? action : [] {};
            sheet->accept();
        });
        layout->addWidget(button);
    }
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // the sheet's surface shows through
    sheet->setContentWidget(scroll);
    RouteSettings settings{QStringLiteral("/video-library/video-options"),
                           QVariantMap{{QStringLiteral("videoId"), video.id}}};
    // Completes only once the sheet route has been closed, whether by an entry or by dismissing
    // it.
    co_await showLibraryRoute(context, sheet, std::move(settings), RouteInfo::Kind::Sheet);
    // The entry's action is the page's and runs after the sheet has closed.
    if (*chosen)
        (*chosen)();
}

// --- the row ---------------------------------------------------------------------------

VideoListItem::VideoListItem(QAbstractItemView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
{}

// The first row gets the full list padding above; the last gets the padding plus room for the
// floating button below. A middle row 100 px tall gives a 92 px card inset 16 px on both sides.
QRect VideoListItem::cardRect(const QRect& rowRect, bool firstRow, bool lastRow)
{
    const int top = firstRow ? kListPadding : kRowGap / 2;
    const int bottom = lastRow ? kListPadding + kUnderLastRow : kRowGap - kRowGap / 2;
    return rowRect.adjusted(kListPadding, top, -kListPadding, -bottom);
}

QRect VideoListItem::moreButtonRect(const QRect& cardRect)
{
    // A 40 px square at the card's right edge less kPadRight, 6 px above the content top; right()
    // + 1 because QRect::right() is one pixel inside the edge.
    return QRect(cardRect.right() + 1 - kPadRight - kMoreButton, cardRect.top() + kPadV - 6, kMoreButton, kMoreButton);
}

// Caches one Metrics for the last font seen; another font overwrites the cache, so a reference
// taken earlier then reads the new values.
const VideoListItem::Metrics& VideoListItem::metricsFor(const QFont& font) const
{
    if (m_hasMetrics && m_metrics.base == font)
        return m_metrics;
    Metrics& m = m_metrics;
    m.base = font;
    m.title = font;
    m.title.setWeight(QFont::DemiBold);
    m.small = font;
    // A font set in pixels reports no point size, so it is scaled by its pixel size instead.
    if (font.pointSizeF() > 0) {
        m.title.setPointSizeF(font.pointSizeF() * 1.1);
        m.small.setPointSizeF(font.pointSizeF() * 0.9);
    } else {
        m.title.setPixelSize(int(std::lround(font.pixelSize() * 1.1)));
        m.small.setPixelSize(int(std::lround(font.pixelSize() * 0.9)));
    }
    m.titleHeight = QFontMetrics(m.title).height();
    // Never under 16 px, the height of the icons drawn on a line.
    m.lineHeight = std::max(QFontMetrics(m.base).height(), kLineIcon);
    // The small font plus 4 px of padding inside the pill.
    m.pillHeight = QFontMetrics(m.small).height() + 4;
    m_hasMetrics = true;
    return m;
}

namespace {

// The title, a gap and the detail lines, never less than the leading box. With a 20 px title and
// 18 px lines: counts 20 + 4 + 40 = 64, error 20 + 4 + 36 = 60, status 20 + 4 + 24 = 48, raised to
// 60.
int topBlockHeight(int shape, int titleHeight, int lineHeight)
{
    // A status line has room for the bar of a download under it.
    const int details = (shape & kShapeStatus) ? lineHeight + kProgressGap + kProgressHeight
                                               : 2 * lineHeight + ((shape & kShapeError) ? 0 : kLineGap);
    return std::max(kLeadHeight, titleHeight + kLineGap + details);
}

// Where the line of a running MKV export starts: under the title block,
// the import steps and the regeneration line.
int mkvExportLineTop(int top, int shape, int titleHeight, int lineHeight, int pillHeight)
{
    // Adds the blocks in the same order as cardHeight, so paint and cancelMkvExportRect agree on
    // where the export line is.
    int y = top + topBlockHeight(shape, titleHeight, lineHeight);
    if (shape & kShapePills)
        y += kBlockGap + pillHeight;
    if (shape & kShapeRegenerating)
        y += kBlockGap + lineHeight;
    return y + kBlockGap;
}

// The text column of a card: right of the leading box, left of "more".
std::pair<int, int> textColumn(const QRect& card)
{
    // Same column as paint: the leading box ends at left + 12 + 80, then the 12 px gap; the width
    // stops 4 px short of "more" and is never negative.
    const int x = card.left() + kPadLeft + kLeadWidth + kLeadGap;
    return {x, std::max(0, VideoListItem::moreButtonRect(card).left() - 4 - x)};
}

} // namespace

// With the metrics above, a counts card is 24 + 64 = 88 px; YouTube step pills 16 px high add 8 +
// 16 for 112.
int VideoListItem::cardHeight(int shape, const Metrics& m) const
{
    // Padding above and below the content.
    int height = 2 * kPadV + topBlockHeight(shape, m.titleHeight, m.lineHeight);
    if (shape & kShapePills)
        height += kBlockGap + m.pillHeight;
    if (shape & kShapeRegenerating)
        height += kBlockGap + m.lineHeight;
    if (shape & kShapeExportingMkv)
        height += kBlockGap + m.lineHeight + kProgressGap + kProgressHeight;
    return height;
}

// The height comes from ShapeRole, not from the video, so the model must keep that role in step
// with the row's state or the card will be cut or padded.
QSize VideoListItem::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Metrics& m = metricsFor(option.font);
    const int rows = index.model() ? index.model()->rowCount(index.parent()) : 1;
    // A dummy row only to measure the margins cardRect adds: a middle row 8, the first 20, the
    // last 92, a single row 104.
    const QRect row(0, 0, 400, 1000);
    const QRect card = cardRect(row, index.row() == 0, index.row() == rows - 1);
    const int outer = row.height() - card.height();
    // Full viewport width; 400 when there is no view.
    const int width = m_view ? m_view->viewport()->width() : 400;
    return QSize(width, outer + cardHeight(index.data(ShapeRole).toInt(), m));
}

// Empty unless an MKV export runs; otherwise right-aligned in the text column on the export line,
// one line plus its bar high.
QRect VideoListItem::cancelMkvExportRect(const QRect& cardRect, const QModelIndex& index, const QFont& font) const
{
    const Display display = index.data(DisplayFlagsRole).value<Display>();
    if (!display.exportingMkv)
        return {};
    const Metrics& m = metricsFor(font);
    const int shape = index.data(ShapeRole).toInt();
    const int y = mkvExportLineTop(cardRect.top() + kPadV, shape, m.titleHeight, m.lineHeight, m.pillHeight);
    const auto [x, width] = textColumn(cardRect);
    // The text's width plus 16 px, never wider than the column.
    const int buttonWidth = std::min(width, QFontMetrics(m.base).horizontalAdvance(kCancelMkvText) + 16);
    return QRect(x + width - buttonWidth, y, buttonWidth, m.lineHeight + kProgressGap + kProgressHeight);
}

// Empty unless a YouTube import runs; otherwise it sits at the right end of the status line, the
// first line under the title.
QRect VideoListItem::cancelImportRect(const QRect& cardRect, const QModelIndex& index, const QFont& font) const
{
    const Video video = index.data(VideoRole).value<Video>();
    if (!video.isYoutubeImport() || !video.isImportInProgress())
        return {};
    const Metrics& m = metricsFor(font);
    const auto [x, width] = textColumn(cardRect);
    const int buttonWidth = std::min(width, QFontMetrics(m.base).horizontalAdvance(kCancelImportText) + 16);
    return QRect(x + width - buttonWidth, cardRect.top() + kPadV + m.titleHeight + kLineGap, buttonWidth, m.lineHeight);
}

// Collects every area that needs the next spinner frame and repaints them all with one timer; each
// paint queues the next frame, so the animation stops once no spinner is painted.
void VideoListItem::scheduleSpinnerFrame(const QRect& rect) const
{
    m_spinnerRegion += rect;
    // A frame is already due: this area simply joins it.
    if (m_spinnerFrameScheduled || !m_view)
        return;
    m_spinnerFrameScheduled = true;
    QPointer<QAbstractItemView> view(m_view);
    // The delegate is the timer's context, so the call is dropped with the delegate; the QPointer
    // covers a view destroyed first.
    QTimer::singleShot(kSpinnerFrameMs, this, [this, view] {
        m_spinnerFrameScheduled = false;
        const QRegion region = std::exchange(m_spinnerRegion, QRegion());
        if (view)
            view->viewport()->update(region);
    });
}

void VideoListItem::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Video video = index.data(VideoRole).value<Video>();
    const Display display = index.data(DisplayFlagsRole).value<Display>();
    const Content content = contentOf(video, display);
    const int rows = index.model() ? index.model()->rowCount(index.parent()) : 1;
    const QRect card = cardRect(option.rect, index.row() == 0, index.row() == rows - 1);
    const Metrics& m = metricsFor(option.font);
    const AppColorScheme colors = colorSchemeFor(option.palette);
    const QColor text = colors.onSurface;
    const QColor muted = withAlpha(colors.onSurface, 0.62);
    const QColor surface = elevatedSurface(option.palette, 1);

    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // The card.
    QColor fill = surface;
    // No hover tint while an import runs, as such a row does not open on tap.
    const bool hovered = (option.state & QStyle::State_MouseOver) && !content.importInProgress;
    if (hovered)
        fill = alphaBlend(withAlpha(colors.onSurface, 0.04), surface);
    // The focus ring needs the view itself focused, not just the row marked current.
    const bool focused = (option.state & QStyle::State_HasFocus) && m_view && m_view->hasFocus();
    p.setBrush(fill);
    p.setPen(focused ? QPen(colors.primary, 2) : QPen(withAlpha(colors.onSurface, 0.12), 1));
    // Inset by one so the 2 px focus pen stays inside the card.
    p.drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), kCardRadius, kCardRadius);

    // The leading box: a spinner while importing, else the kind of video.
    const int top = card.top() + kPadV;
    const QRect lead(card.left() + kPadLeft, top, kLeadWidth, kLeadHeight);
    const QColor leadColor = content.failedYoutube ? colors.error : colors.primary;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(leadColor, 0.12));
    p.drawRoundedRect(QRectF(lead), 8, 8);
    const QRectF leadIcon(lead.center().x() - 13, lead.center().y() - 13, 28, 28);
    if (content.importInProgress) {
        paintSpinner(p, leadIcon.adjusted(3, 3, -3, -3), colors.primary);
        // The whole leading box is queued for the next frame.
        scheduleSpinnerFrame(lead);
    } else {
        paintAppIcon(p, leadIcon, content.youtube ? AppIcon::YoutubeBadge : AppIcon::Video, leadColor);
    }

    // The "more" button.
    const QRect more = moreButtonRect(card);
    paintAppIcon(p, QRectF(more.center().x() - 9.5, more.center().y() - 9.5, 20, 20), AppIcon::MoreVert,
                 appIconColor(option.palette));

    // Title and the lines under it.
    const int x = lead.right() + 1 + kLeadGap;
    const int width = std::max(0, more.left() - 4 - x);
    p.setFont(m.title);
    p.setPen(text);
    p.drawText(QRect(x, top, width, m.titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(m.title).elidedText(content.title, Qt::ElideRight, width));
    p.setFont(m.base);
    const QFontMetrics baseMetrics(m.base);
    int y = top + m.titleHeight + kLineGap;
    // Draws icon-and-label pairs left to right, 12 px apart; a pair that starts past the column is
    // dropped and a label that overruns is elided. Advances y by one line.
    const auto iconLine = [&](const QList<std::pair<AppIcon, QString>>& parts) {
        int at = x;
        for (const auto& [icon, label] : parts) {
            if (at > x)
                at += 12;
            if (at >= x + width)
                break;
            // The YouTube badge and its label keep the brand red; other parts are muted.
            const QColor color = icon == AppIcon::YoutubeBadge ? kYoutubeRed : muted;
            paintAppIcon(p, QRectF(at, y + (m.lineHeight - kLineIcon) / 2.0, kLineIcon, kLineIcon), icon, color);
            at += kLineIcon + 4;
            p.setPen(color);
            const QString shown = baseMetrics.elidedText(label, Qt::ElideRight, std::max(0, x + width - at));
            p.drawText(QRect(at, y, x + width - at, m.lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
            at += baseMetrics.horizontalAdvance(shown);
        }
        y += m.lineHeight + kLineGap;
    };
    switch (content.detail) {
    case Detail::status: {
        // A running online import: its "取消" at the line's end, and its download's bar under the line.
        const QRect cancel = content.cancelImport ? cancelImportRect(card, index, option.font) : QRect();
        // The status text ends 8 px before "取消" when that is shown.
        const int lineWidth = cancel.isEmpty() ? width : std::max(0, cancel.left() - 8 - x);
        p.setPen(colors.primary);
        p.drawText(QRect(x, y, lineWidth, m.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   baseMetrics.elidedText(content.statusLine, Qt::ElideRight, lineWidth));
        // Set only while the video downloads and its fraction is known; otherwise no bar is drawn.
        if (content.importFraction) {
            const QRectF track(x, y + m.lineHeight + kProgressGap, lineWidth, kProgressHeight);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(colors.primary, 0.18));
            p.drawRoundedRect(track, kProgressHeight / 2.0, kProgressHeight / 2.0);
            p.setBrush(colors.primary);
            p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * *content.importFraction, kProgressHeight)),
                              kProgressHeight / 2.0, kProgressHeight / 2.0);
            // Back to the text pen for the "取消" label below.
            p.setPen(colors.primary);
        }
        if (!cancel.isEmpty())
            p.drawText(cancel, Qt::AlignCenter, kCancelImportText);
        break;
    }
    // QTextLayout finds how much of the error fits on the first line; everything after it goes to
    // the second, which is elided if still too long.
    case Detail::error: {
        // At most two lines, the second cut with an ellipsis.
        p.setPen(colors.error);
        QString error = content.errorLine;
        // Newlines would break the measure of the first line, so the error is flattened first.
        error.replace(u'\n', u' ');
        QTextLayout layout(error, m.base);
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        if (first.isValid())
            first.setLineWidth(width);
        layout.endLayout();
        // With no valid line the whole text counts as the first, leaving the second line blank.
        const int firstLength = first.isValid() ? first.textLength() : int(error.size());
        const QString lines[2]{error.left(firstLength).trimmed(), error.mid(firstLength).trimmed()};
        for (const QString& line : lines) {
            p.drawText(QRect(x, y, width, m.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       baseMetrics.elidedText(line, Qt::ElideRight, width));
            y += m.lineHeight;
        }
        break;
    }
    case Detail::counts: {
        // value() gives an empty string when a part is missing.
        iconLine({{AppIcon::Clock, content.metaParts.value(0)}, {AppIcon::Storage, content.metaParts.value(1)}});
        QList<std::pair<AppIcon, QString>> counts;
        for (const QString& part : content.countParts) {
            // The icon is picked by the endings of the texts contentOf builds; anything else
            // counts as the YouTube part.
            const AppIcon icon = part.endsWith(QStringLiteral("条字幕")) ? AppIcon::SubtitlesOutline
                : part.endsWith(QStringLiteral("条音轨"))                ? AppIcon::MusicNote
                                                                         : AppIcon::YoutubeBadge;
            counts.append({icon, part});
        }
        iconLine(counts);
        break;
    }
    }

    // The steps of a YouTube import.
    y = top + topBlockHeight(shapeOf(video, display), m.titleHeight, m.lineHeight);
    if (!content.pillStates.isEmpty()) {
        y += kBlockGap;
        const QFontMetrics pillMetrics(m.small);
        QFont bold = m.small;
        bold.setWeight(QFont::DemiBold);
        int at = x;
        for (int i = 0; i < content.pillStates.size(); ++i) {
            const QString& state = content.pillStates[i];
            const bool strong = state == QLatin1String("done") || state == QLatin1String("current");
            const QColor fg = state == QLatin1String("failed") ? colors.error : strong ? colors.primary : muted;
            const QString& label = pillLabels()[i];
            // Done and current pills use the bold font, so their width is measured with it; 10 px
            // of padding each side.
            const int pillWidth = QFontMetrics(strong ? bold : m.small).horizontalAdvance(label) + 20;
            const QRectF pill(at, y, pillWidth, m.pillHeight);
            p.setPen(Qt::NoPen);
            p.setBrush(
                withAlpha(fg, state == QLatin1String("current") || state == QLatin1String("failed") ? 0.24 : 0.09));
            p.drawRoundedRect(pill, m.pillHeight / 2.0, m.pillHeight / 2.0);
            p.setFont(strong ? bold : m.small);
            p.setPen(fg);
            p.drawText(pill, Qt::AlignCenter, label);
            at += pillWidth + 6;
        }
        y += m.pillHeight;
    }

    // A running regeneration of the subtitles.
    if (content.regenerating) {
        y += kBlockGap;
        const QRect spinner(x, y + (m.lineHeight - 14) / 2, 14, 14);
        paintSpinner(p, spinner, colors.primary);
        scheduleSpinnerFrame(spinner);
        p.setFont(m.base);
        p.setPen(muted);
        const int textX = spinner.right() + 1 + 8;
        p.drawText(QRect(textX, y, x + width - textX, m.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   baseMetrics.elidedText(content.regeneratingText, Qt::ElideRight, std::max(0, x + width - textX)));
    }

    // A running MKV export: its share done, a bar when that is known, and "取消".
    if (content.exportingMkv) {
        // Taken from mkvExportLineTop rather than y so the line lands where the hit area of its
        // "取消" is.
        y = mkvExportLineTop(top, shapeOf(video, display), m.titleHeight, m.lineHeight, m.pillHeight);
        const QRect cancel = cancelMkvExportRect(card, index, option.font);
        const QRect spinner(x, y + (m.lineHeight - 14) / 2, 14, 14);
        paintSpinner(p, spinner, colors.primary);
        scheduleSpinnerFrame(spinner);
        const int textX = spinner.right() + 1 + 8;
        // The cancel rect is not empty here, as it is empty only when no export runs.
        const int textRight = cancel.left() - 8;
        p.setFont(m.base);
        p.setPen(muted);
        p.drawText(QRect(textX, y, std::max(0, textRight - textX), m.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   baseMetrics.elidedText(content.mkvExportText, Qt::ElideRight, std::max(0, textRight - textX)));
        const QRectF track(textX, y + m.lineHeight + kProgressGap, std::max(0, textRight - textX), kProgressHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(colors.primary, 0.18));
        p.drawRoundedRect(track, kProgressHeight / 2.0, kProgressHeight / 2.0);
        // Without a known fraction only the empty track is shown next to the spinner.
        if (display.mkvExportFraction) {
            p.setBrush(colors.primary);
            p.drawRoundedRect(
                QRectF(track.topLeft(), QSizeF(track.width() * *display.mkvExportFraction, track.height())),
                kProgressHeight / 2.0, kProgressHeight / 2.0);
        }
        p.setPen(colors.primary);
        p.drawText(cancel, Qt::AlignCenter, kCancelMkvText);
    }
    p.restore();
}

// Taps act on release and every mouse press is consumed, so the view never selects rows; other
// events go to the view.
bool VideoListItem::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true; // rows are not selected; taps act on release
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        const int rows = model ? model->rowCount(index.parent()) : 1;
        const QRect card = cardRect(option.rect, index.row() == 0, index.row() == rows - 1);
        // Other buttons and clicks in the gaps between cards are consumed with no signal.
        if (mouse->button() != Qt::LeftButton || !card.contains(pos))
            return true;
        // Checked in this order: "more", then the export's cancel, then the import's cancel, then
        // the card itself.
        if (moreButtonRect(card).contains(pos)) {
            Q_EMIT moreRequested(index.row());
            return true;
        }
        if (cancelMkvExportRect(card, index, option.font).contains(pos)) {
            Q_EMIT cancelMkvExportRequested(index.row());
            return true;
        }
        if (cancelImportRect(card, index, option.font).contains(pos)) {
            Q_EMIT cancelImportRequested(index.row());
            return true;
        }
        // A running import cannot be opened yet.
        if (!index.data(VideoRole).value<Video>().isImportInProgress())
            Q_EMIT tapped(index.row());
        return true;
    }
    default:
        return false;
    }
}

// Only the "more" button has its own tooltip; elsewhere the base delegate handles the event.
bool VideoListItem::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip) {
        const int rows = index.model() ? index.model()->rowCount(index.parent()) : 1;
        const QRect card = cardRect(option.rect, index.row() == 0, index.row() == rows - 1);
        if (moreButtonRect(card).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), kMoreTooltip, view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace parlowen
