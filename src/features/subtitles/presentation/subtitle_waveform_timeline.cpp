/*
 * Paints the edit page's waveform strip and lets the learner drag the cue's start handle, end
 * handle and, when split, its middle handle. Times map to x positions through a
 * SubtitleWaveformGeometry built from the data's window and the widget's width. Painting goes in
 * layers: background, waveform image, shade, neighbour ranges, the cue's range or its two halves,
 * then the handles. During a drag, each mouse move becomes a time computed from the handle's drawn
 * position plus the pixel delta, and that time is passed to the handle's callback. The handle
 * moves only when the page sets new cues.
 */
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"

#include "shared/theme/app_theme.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace parlowen {

using std::chrono::microseconds;

namespace {

using Range = SubtitleWaveformGeometry::Range;

QColor withOpacity(QColor color, double opacity)
{
    // The alpha is replaced, not scaled: a color that was already translucent ends at exactly this
    // opacity.
    color.setAlphaF(float(opacity));
    return color;
}

struct RangeStyle {
    double top;
    double height;
    QColor fill;
    QColor border;
};

void paintRange(QPainter& painter, const SubtitleWaveformGeometry& geometry, microseconds start, microseconds end,
                const RangeStyle& style)
{
    const Range range = geometry.cueRange(start, end);
    // None draws nothing, Box draws a bordered rounded box, and the two edge kinds draw a solid
    // bar at that side of the strip.
    switch (range.kind) {
    case Range::Kind::None:
        return;
    case Range::Kind::Box: {
        painter.setPen(QPen(style.border, 1));
        painter.setBrush(style.fill);
        // A half-pixel inset, with width and height shrunk by 1, puts the 1 px border on whole
        // pixels inside the range's bounds.
        const QRectF box(range.left + 0.5, style.top + 0.5, range.right - range.left - 1, style.height - 1);
        painter.drawRoundedRect(box, SubtitleWaveformTimeline::kRangeRadius, SubtitleWaveformTimeline::kRangeRadius);
        return;
    }
    case Range::Kind::LeftEdge:
    case Range::Kind::RightEdge: {
        // A bar at the strip's edge with only its inner corners rounded: the
        // rounded rectangle reaches past the edge, where the strip clips it.
        const double w = SubtitleWaveformTimeline::kEdgeIndicatorWidth;
        // On the left the bar spans -w to w, so only 0 to w shows; on the right it spans width - w
        // to width + w.
        const double x = range.kind == Range::Kind::LeftEdge ? -w : geometry.width() - w;
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.border);
        painter.drawRoundedRect(QRectF(x, style.top, 2 * w, style.height), 3, 3);
        return;
    }
    }
}

void paintHandle(QPainter& painter, double x, double height, const QColor& color)
{
    const double w = SubtitleWaveformTimeline::kHandleWidth;
    const QRectF bar(x - w / 2, SubtitleWaveformTimeline::kHandleInset, w,
                     height - 2 * SubtitleWaveformTimeline::kHandleInset);
    painter.setPen(Qt::NoPen);
    // A soft shadow: rings fading out over about 8 px.
    for (int ring = 4; ring >= 1; --ring) {
        const double spread = ring * 2.0;
        painter.setBrush(withOpacity(color, 0.35 / (ring + 1)));
        const QRectF glow = bar.adjusted(-spread, -spread / 2, spread, spread / 2);
        // A corner radius of half the width gives each ring pill-shaped ends.
        painter.drawRoundedRect(glow, glow.width() / 2, glow.width() / 2);
    }
    painter.setBrush(color);
    painter.drawRoundedRect(bar, w / 2, w / 2);
}

} // namespace

SubtitleWaveformTimeline::SubtitleWaveformTimeline(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

void SubtitleWaveformTimeline::setData(const SubtitleWaveformData& data)
{
    m_data = data;
    // The image is read again only when the path changes; new file contents at the same path keep
    // the old image.
    if (m_imageKey != data.imagePath) {
        m_imageKey = data.imagePath;
        m_image = QImage(data.imagePath); // null when unreadable: nothing is drawn
    }
    update();
}

void SubtitleWaveformTimeline::setCues(const SubtitleCue& cue, const std::optional<SubtitleCue>& previousCue,
                                       const std::optional<SubtitleCue>& nextCue)
{
    m_cue = cue;
    m_previousCue = previousCue;
    m_nextCue = nextCue;
    update();
}

void SubtitleWaveformTimeline::setSplitPoint(std::optional<microseconds> splitPoint)
{
    m_splitPoint = splitPoint;
    update();
}

void SubtitleWaveformTimeline::setOnMiddleDragged(TimeCallback callback)
{
    m_onMiddleDragged = std::move(callback);
    update();
}

void SubtitleWaveformTimeline::setColors(const Colors& colors)
{
    m_colors = colors;
    update();
}

SubtitleWaveformTimeline::Colors SubtitleWaveformTimeline::colors() const
{
    if (m_colors)
        return *m_colors;
    // Without set colors, the palette decides: a window color with lightness below 128 selects the
    // dark theme. Tertiary also takes the theme's secondary color.
    const QPalette& p = palette();
    const ThemeData& theme = p.color(QPalette::Window).lightness() < 128 ? AppTheme::darkTheme()
                                                                         : AppTheme::lightTheme();
    return {
        .primary = p.color(QPalette::Highlight),
        .secondary = theme.colors.secondary,
        .tertiary = theme.colors.secondary,
        .background = p.color(QPalette::AlternateBase),
        .error = theme.colors.error,
    };
}

SubtitleWaveformGeometry SubtitleWaveformTimeline::stripGeometry() const
{
    return {m_data.windowStart, m_data.windowEnd, double(width())};
}

bool SubtitleWaveformTimeline::showsMiddleHandle() const
{
    // The middle handle needs both a split point and a callback to move it; without either it is
    // neither drawn nor grabbable.
    return m_splitPoint.has_value() && bool(m_onMiddleDragged);
}

std::optional<microseconds> SubtitleWaveformTimeline::handleTime(Handle handle) const
{
    switch (handle) {
    case Handle::Start:
        return m_cue.startTime;
    case Handle::End:
        return m_cue.endTime;
    case Handle::Middle:
        // A hidden middle handle has no time, which keeps it out of handleAt.
        if (showsMiddleHandle())
            return m_splitPoint;
        return std::nullopt;
    }
    return std::nullopt;
}

const SubtitleWaveformTimeline::TimeCallback& SubtitleWaveformTimeline::callbackFor(Handle handle) const
{
    switch (handle) {
    case Handle::Start:
        return m_onStartDragged;
    case Handle::Middle:
        return m_onMiddleDragged;
    case Handle::End:
        break;
    }
    // Handle::End and any value outside the enum both reach the end callback.
    return m_onEndDragged;
}

double SubtitleWaveformTimeline::handlePosition(Handle handle) const
{
    const auto time = handleTime(handle);
    // A handle with no time sits at x = 0; paintEvent and handleAt only ask for handles that have
    // one.
    return time ? stripGeometry().handlePosition(*time) : 0.0;
}

std::optional<SubtitleWaveformTimeline::Handle> SubtitleWaveformTimeline::handleAt(const QPointF& point) const
{
    // If the strip is too narrow to use, nothing can be grabbed, matching the error text that
    // paintEvent draws instead of the strip.
    if (!SubtitleWaveformGeometry::isUsableWidth(width()) || point.y() < 0 || point.y() > height())
        return std::nullopt;
    // Topmost first: the end handle is drawn last.
    for (Handle handle : {Handle::End, Handle::Middle, Handle::Start}) {
        if (handleTime(handle) && std::abs(point.x() - handlePosition(handle)) <= kHandleGrabWidth / 2.0)
            return handle;
    }
    return std::nullopt;
}

QSize SubtitleWaveformTimeline::sizeHint() const
{
    return {SubtitleWaveformService::kImageWidth, kHeight};
}

QSize SubtitleWaveformTimeline::minimumSizeHint() const
{
    // The minimum width is one grab width.
    return {kHandleGrabWidth, kHeight};
}

void SubtitleWaveformTimeline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors c = colors();
    const double w = width();
    const double h = height();

    if (!SubtitleWaveformGeometry::isUsableWidth(w)) {
        painter.setPen(c.error);
        painter.drawText(rect(), Qt::AlignCenter, SubtitleWaveformGeometry::unavailableWidthText(w));
        return;
    }

    const SubtitleWaveformGeometry geometry = stripGeometry();
    QPainterPath strip;
    strip.addRoundedRect(QRectF(0, 0, w, h), kCornerRadius, kCornerRadius);
    // Everything below is clipped to the strip's rounded rectangle, so ranges, handles and edge
    // bars never paint past its corners.
    painter.setClipPath(strip);

    painter.fillRect(rect(), c.background);

    if (!m_image.isNull()) {
        // The image is drawn kImageOverscale times the band's height, centred on the band and
        // stretched to the full width; the band's clip cuts whatever exceeds the band's height.
        const QRectF band(0, (h - kImageBandHeight) / 2, w, kImageBandHeight);
        const double imageHeight = kImageBandHeight * kImageOverscale;
        painter.save();
        painter.setClipRect(band, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, band.center().y() - imageHeight / 2, w, imageHeight), m_image);
        painter.restore();
    }

    // A light-to-dark vertical shade of 8% over the whole strip, painted above the image but below
    // the ranges.
    QLinearGradient shade(0, 0, 0, h);
    shade.setColorAt(0, withOpacity(Qt::white, 0.08));
    shade.setColorAt(1, withOpacity(Qt::black, 0.08));
    painter.fillRect(rect(), shade);

    const auto neighbourStyle = [](const QColor& color) {
        return RangeStyle{kNeighbourRangeTop, kNeighbourRangeHeight, withOpacity(color, 0.18),
                          withOpacity(color, 0.55)};
    };
    // The previous cue uses the tertiary color and the next cue the secondary; with
    // palette-derived colors the two are the same.
    if (m_previousCue)
        paintRange(painter, geometry, m_previousCue->startTime, m_previousCue->endTime, neighbourStyle(c.tertiary));
    if (m_nextCue)
        paintRange(painter, geometry, m_nextCue->startTime, m_nextCue->endTime, neighbourStyle(c.secondary));

    // With a split point, the cue is drawn as two ranges: start to split in primary, split to end
    // in secondary.
    if (!m_splitPoint) {
        paintRange(painter, geometry, m_cue.startTime, m_cue.endTime,
                   {kCueRangeTop, kCueRangeHeight, withOpacity(c.primary, 0.24), withOpacity(c.primary, 0.75)});
    } else {
        paintRange(painter, geometry, m_cue.startTime, *m_splitPoint,
                   {kCueRangeTop, kCueRangeHeight, withOpacity(c.primary, 0.28), withOpacity(c.primary, 0.78)});
        paintRange(painter, geometry, *m_splitPoint, m_cue.endTime,
                   {kCueRangeTop, kCueRangeHeight, withOpacity(c.secondary, 0.24), withOpacity(c.secondary, 0.82)});
    }

    paintHandle(painter, handlePosition(Handle::Start), h, c.primary);
    if (showsMiddleHandle())
        paintHandle(painter, handlePosition(Handle::Middle), h, c.tertiary);
    // The end handle is painted last, so it is on top; handleAt tests it first for the same
    // reason.
    paintHandle(painter, handlePosition(Handle::End), h, c.primary);
}

void SubtitleWaveformTimeline::mousePressEvent(QMouseEvent* event)
{
    // Only a left-button press on a handle starts a drag.
    const auto handle = event->button() == Qt::LeftButton ? handleAt(event->position()) : std::nullopt;
    if (!handle) {
        event->ignore(); // the page below (its scrolling) gets the press
        return;
    }
    m_dragHandle = handle;
    m_lastDragX = event->position().x();
    event->accept();
}

void SubtitleWaveformTimeline::mouseMoveEvent(QMouseEvent* event)
{
    // Without a drag, moves only update the hover cursor and go on to the page.
    if (!m_dragHandle) {
        if (handleAt(event->position()))
            setCursor(Qt::SizeHorCursor);
        else
            unsetCursor();
        event->ignore();
        return;
    }
    const double x = event->position().x();
    const double delta = x - m_lastDragX;
    m_lastDragX = x;
    // A move with no horizontal change sends no callback.
    if (delta == 0)
        return;
    // From the handle as last drawn: the page may have clamped the previous
    // time, and the next step starts from where the handle really is.
    const microseconds time = stripGeometry().dragTo(handlePosition(*m_dragHandle), delta);
    // A handle without a callback can still be grabbed, but its moves are not reported.
    if (const TimeCallback& callback = callbackFor(*m_dragHandle))
        callback(time);
}

void SubtitleWaveformTimeline::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragHandle) {
        event->ignore();
        return;
    }
    // The release of any button ends the drag.
    m_dragHandle.reset();
}

void SubtitleWaveformTimeline::leaveEvent(QEvent* event)
{
    // During a drag, the resize cursor stays when the pointer leaves the strip.
    if (!m_dragHandle)
        unsetCursor();
    QWidget::leaveEvent(event);
}

} // namespace parlowen
