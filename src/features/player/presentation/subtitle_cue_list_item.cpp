/*
 * Paints and handles input for each row of the subtitle cue list as a Qt item delegate. Each row
 * is a rounded card with a time line (check box or play mark, clock, time range, merged badge,
 * edit and delete icons) above the wrapped cue text, which can be drawn as a blurred image
 * instead. Row heights come from laying the text out with QTextLayout and are cached per text
 * until the viewport width changes; blurred images are cached per width, colour, pixel ratio and
 * text. The same rect helpers place the painted icons and hit-test mouse releases and tooltips, so
 * drawing and clicks agree.
 */
#include "features/player/presentation/subtitle_cue_list_item.h"

#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <vector>

namespace parlowen {

namespace {

// These margins also set the row height: each row is 2*(4+10)+28+6 = 62 px plus the height of its
// text.
constexpr int kOuterH = 8; // row box to card
constexpr int kOuterV = 4;
constexpr int kPadH = 12; // card to content
constexpr int kPadV = 10;
constexpr int kFirstLine = 28; // height of the time line (fits the icon buttons)
constexpr int kTextGap = 6;
constexpr int kCheckBox = 18;
constexpr int kIconButton = 28;
constexpr int kCardRadius = 10;

const QString kMergedBadge = QStringLiteral("已合并");
const QString kEditTooltip = QStringLiteral("编辑");
const QString kDeleteTooltip = QStringLiteral("删除");

QFont textFont()
{
    QFont font;
    font.setPixelSize(SubtitleCueListItem::kTextPixelSize);
    return font;
}

QFont smallFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

qreal lineHeight()
{
    return SubtitleCueListItem::kTextPixelSize * SubtitleCueListItem::kTextLineHeight;
}

// Lays the text out in lines `lineHeight()` apart; returns the height used.
qreal layoutText(QTextLayout& layout, int width)
{
    // Wraps at word boundaries but can still break inside a word wider than the line, so no line
    // overflows the width.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(layout.font());
    // Half of the spare room goes above each line, which centres the glyphs in their lineHeight()
    // slot.
    const qreal leading = (lineHeight() - metrics.height()) / 2;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + leading));
        y += lineHeight();
    }
    layout.endLayout();
    // At least one line's height, so an empty cue still gets a one-line row.
    return std::max(y, lineHeight());
}

QString shownText(const QString& text)
{
    QString shown = text;
    // The cue's own newlines become forced breaks inside the single paragraph that QTextLayout
    // lays out.
    shown.replace(u'\n', QChar::LineSeparator);
    return shown;
}

// Separable Gaussian blur of a premultiplied image, in place.
void gaussianBlur(QImage& image, qreal sigma)
{
    // Three sigma on each side; for example, sigma 2 gives radius 6 and a 13-tap kernel.
    const int radius = int(std::ceil(sigma * 3));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel[i + radius];
    }
    // Normalised to sum to 1, so a flat area keeps its value and the blur neither brightens nor
    // darkens.
    for (float& k : kernel)
        k /= sum;

    const int w = image.width();
    const int h = image.height();
    // Each pass writes into this buffer and copies it back only after the whole image has been
    // read, so a pass never reads its own output.
    std::vector<float> buffer(size_t(w) * h * 4);
    auto pass = [&](bool horizontal) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float acc[4] = {0, 0, 0, 0};
                for (int k = -radius; k <= radius; ++k) {
                    // Samples that fall past the edge repeat the edge pixel.
                    const int sx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + k, 0, h - 1);
                    const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(sy))[sx];
                    const float f = kernel[k + radius];
                    // acc holds alpha, red, green, blue in that order and is written back through
                    // qRgba below; working on premultiplied values blurs colour and transparency
                    // together.
                    acc[0] += f * qAlpha(p);
                    acc[1] += f * qRed(p);
                    acc[2] += f * qGreen(p);
                    acc[3] += f * qBlue(p);
                }
                float* out = &buffer[(size_t(y) * w + x) * 4];
                std::copy(acc, acc + 4, out);
            }
        }
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const float* in = &buffer[(size_t(y) * w + x) * 4];
                // Rounds to the nearest integer and clamps to one byte.
                auto c = [](float v) { return std::clamp(int(v + 0.5f), 0, 255); };
                line[x] = qRgba(c(in[1]), c(in[2]), c(in[3]), c(in[0]));
            }
        }
    };
    // A horizontal pass followed by a vertical one equals a single 2-D Gaussian at far less cost.
    pass(true);
    pass(false);
}

void paintCheckBox(QPainter& p, const QRectF& box, bool checked, const AppColorScheme& colors)
{
    // Inset by one pixel so the 2-px outline stays inside the box.
    const QRectF r = box.adjusted(1, 1, -1, -1);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors.primary);
        p.drawRoundedRect(r, 2, 2);
        QPen pen(colors.onPrimary, 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        // The tick's points are fractions of the box, so the tick scales with kCheckBox.
        tick.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
        tick.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
        tick.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(withAlpha(colors.onSurface, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
}

} // namespace

// --- the row -------------------------------------------------------------------------

SubtitleCueListItem::SubtitleCueListItem(QAbstractItemView* view, std::function<void(int row)> onRowPainted)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_onRowPainted(std::move(onRowPainted))
{}

QString SubtitleCueListItem::formatDuration(std::chrono::microseconds time)
{
    using namespace std::chrono;
    // duration_cast drops fractional seconds, and minutes are taken modulo 60 because hours are
    // written separately; for example, 3723 s gives "01:02:03" and 123 s gives "02:03".
    const qint64 totalSeconds = duration_cast<seconds>(time).count();
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString minutesAndSeconds = two((totalSeconds / 60) % 60) + u':' + two(totalSeconds % 60);
    // Hours lead from one hour on: without them a cue at 1:02:03 would read
    // the same as one at 0:02:03.
    if (totalSeconds < 3600)
        return minutesAndSeconds;
    return two(totalSeconds / 3600) + u':' + minutesAndSeconds;
}

QString SubtitleCueListItem::timeRangeText(const SubtitleCue& cue)
{
    return formatDuration(cue.startTime) + QStringLiteral(" - ") + formatDuration(cue.endTime);
}

QRect SubtitleCueListItem::cardRect(const QRect& rowRect)
{
    return rowRect.adjusted(kOuterH, kOuterV, -kOuterH, -kOuterV);
}

QRect SubtitleCueListItem::checkBoxRect(const QRect& rowRect)
{
    const QRect card = cardRect(rowRect);
    // Centred on the 28-px time line: kPadV below the card top, plus (28-18)/2 = 5.
    return QRect(card.left() + kPadH, card.top() + kPadV + (kFirstLine - kCheckBox) / 2, kCheckBox, kCheckBox);
}

QRect SubtitleCueListItem::deleteButtonRect(const QRect& rowRect)
{
    const QRect card = cardRect(rowRect);
    // The button reaches 6 px into the right padding; for a 400-px row at x 0 the card's right
    // edge is 391 and the button spans 357 to 384.
    return QRect(card.right() - kPadH + 6 - kIconButton, card.top() + kPadV, kIconButton, kIconButton);
}

QRect SubtitleCueListItem::editButtonRect(const QRect& rowRect)
{
    // Edit sits left of delete with a 2-px gap, spanning 327 to 354 in that example.
    return deleteButtonRect(rowRect).translated(-kIconButton - 2, 0);
}

int SubtitleCueListItem::textWidth(int rowWidth) const
{
    // The row width minus both margins and both paddings (40 px), never below 40; a 360-px row
    // gives 320.
    return std::max(40, rowWidth - 2 * (kOuterH + kPadH));
}

int SubtitleCueListItem::rowHeight(const QString& text, int width) const
{
    // Cached heights hold for one width only, so a new width drops them all; equal texts share one
    // entry.
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    if (const auto it = m_heights.constFind(text); it != m_heights.constEnd())
        return *it;
    QTextLayout layout(shownText(text), textFont());
    const qreal textHeight = layoutText(layout, textWidth(width));
    const int height = 2 * (kOuterV + kPadV) + kFirstLine + kTextGap + int(std::ceil(textHeight));
    m_heights.insert(text, height);
    return height;
}

QSize SubtitleCueListItem::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // 360 is the width used when there is no view.
    const int width = m_view ? m_view->viewport()->width() : 360;
    return QSize(width, rowHeight(index.data(Qt::DisplayRole).toString(), width));
}

QPixmap SubtitleCueListItem::blurredText(const QString& text, int width, const QColor& color, qreal dpr) const
{
    // Every input of the image is in the key; the numeric fields come first and the text last, so
    // a '|' inside the text cannot make two keys collide.
    const QString key = QStringLiteral("%1|%2|%3|").arg(width).arg(color.rgba()).arg(dpr) + text;
    if (const QPixmap* cached = m_blurred.object(key))
        return *cached;
    QTextLayout layout(shownText(text), textFont());
    const qreal height = layoutText(layout, width);
    // A margin of three sigma around the text lets the blur spread into transparent space instead
    // of being cut at the image edge; paintText shifts the pixmap back by the same amount.
    const int pad = int(std::ceil(kBlurSigma * 3));
    QImage image(QSize(width + 2 * pad, int(std::ceil(height)) + 2 * pad) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setPen(color);
        layout.draw(&p, QPointF(pad, pad));
    }
    // Scaling sigma by the pixel ratio keeps the same softness in logical pixels at any ratio.
    gaussianBlur(image, kBlurSigma * dpr);
    auto* pixmap = new QPixmap(QPixmap::fromImage(image));
    // The pixmap is copied out before the cache takes the pointer, so the returned value is never
    // read through a pointer the cache now holds.
    const QPixmap result = *pixmap;
    m_blurred.insert(key, pixmap);
    return result;
}

void SubtitleCueListItem::paintText(QPainter& painter, const QRect& box, const QString& text, const QColor& color,
                                    bool blurred) const
{
    if (blurred) {
        // A painter with no device falls back to a ratio of 1.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const int pad = int(std::ceil(kBlurSigma * 3));
        painter.drawPixmap(box.topLeft() - QPoint(pad, pad), blurredText(text, box.width(), color, dpr));
        return;
    }
    QTextLayout layout(shownText(text), textFont());
    // Unblurred text is laid out again on every paint; only row heights and blurred images are
    // cached.
    layoutText(layout, box.width());
    painter.setPen(color);
    layout.draw(&painter, box.topLeft());
}

void SubtitleCueListItem::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const SubtitleCue cue = index.data(CueRole).value<SubtitleCue>();
    const bool isCurrent = index.data(IsCurrentRole).toBool();
    const bool isEditMode = index.data(IsEditModeRole).toBool();
    const bool isSelected = index.data(IsSelectedRole).toBool();
    const bool hideText = index.data(HideTextRole).toBool();
    const AppColorScheme colors = colorSchemeFor(option.palette);
    const QColor muted = withAlpha(colors.onSurface, 0.62);

    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    const QRect card = cardRect(option.rect);
    const QColor base = elevatedSurface(option.palette, 1);
    QColor fill = base;
    // The selection tint outranks the current-row tint, and hover adds a faint layer over either
    // one.
    if (isSelected)
        fill = alphaBlend(withAlpha(colors.primary, 0.20), base);
    else if (isCurrent)
        fill = alphaBlend(withAlpha(colors.primary, 0.09), base);
    if (option.state & QStyle::State_MouseOver)
        fill = alphaBlend(withAlpha(colors.onSurface, 0.04), fill);
    p.setBrush(fill);
    if (isSelected)
        p.setPen(QPen(colors.primary, 2));
    else
        p.setPen(QPen(withAlpha(colors.onSurface, isCurrent ? 0.0 : 0.10), 1));
    // Inset by one pixel so the 2-px selected outline is not clipped at the card's edge.
    p.drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), kCardRadius, kCardRadius);

    const QRect content = card.adjusted(kPadH, kPadV, -kPadH, -kPadV);
    const QRect line(content.left(), content.top(), content.width(), kFirstLine);
    int x = line.left();
    // In edit mode the check box comes first; otherwise only the current row gets a play mark
    // before the clock.
    if (isEditMode) {
        paintCheckBox(p, checkBoxRect(option.rect), isSelected, colors);
        x += kCheckBox + 8;
    } else if (isCurrent) {
        paintAppIcon(p, QRectF(x, line.center().y() - 8, 16, 16), AppIcon::Play, colors.primary);
        x += 16 + 6;
    }
    paintAppIcon(p, QRectF(x, line.center().y() - 7, 14, 14), AppIcon::Clock, muted);
    x += 14 + 5;
    const QFont timeFont = smallFont(12, QFont::Medium);
    p.setFont(timeFont);
    // The current cue's time is primary-coloured on the row's tint: deepened
    // as far as small text needs on it.
    p.setPen(isCurrent ? legibleOn(colors.primary, fill, kSmallTextContrast) : muted);
    const QString range = timeRangeText(cue);
    // The measured width of the range places the badge 8 px after it.
    const int rangeWidth = QFontMetrics(timeFont).horizontalAdvance(range);
    p.drawText(QRect(x, line.top(), rangeWidth + 2, line.height()), Qt::AlignVCenter | Qt::AlignLeft, range);
    x += rangeWidth + 8;
    if (cue.isMerged) {
        const QFont badgeFont = smallFont(11, QFont::Medium);
        const int badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(kMergedBadge) + 12;
        const QRectF badge(x, line.center().y() - 9, badgeWidth, 18);
        p.setPen(Qt::NoPen);
        const QColor badgeFill = alphaBlend(withAlpha(colors.secondary, 0.18), fill);
        p.setBrush(badgeFill);
        p.drawRoundedRect(badge, 9, 9);
        p.setFont(badgeFont);
        p.setPen(legibleOn(colors.secondary, badgeFill, kSmallTextContrast));
        p.drawText(badge, Qt::AlignCenter, kMergedBadge);
    }
    if (isEditMode) {
        // Each icon is inset 5 px inside its 28-px hit area, so it is drawn at 18 px.
        paintAppIcon(p, QRectF(editButtonRect(option.rect)).adjusted(5, 5, -5, -5), AppIcon::Edit, muted);
        paintAppIcon(p, QRectF(deleteButtonRect(option.rect)).adjusted(5, 5, -5, -5), AppIcon::Delete, colors.error);
    }

    p.setFont(textFont());
    // The text box starts below the time line and the gap, and uses the same textWidth that
    // rowHeight measured, so the text wraps at the same width it was sized for.
    const QRect textBox(content.left(), line.bottom() + 1 + kTextGap, textWidth(option.rect.width()),
                        content.bottom() - line.bottom() - kTextGap);
    paintText(p, textBox, cue.text, colors.onSurface, hideText);
    p.restore();

    // Called after the painter is restored, with the row that was just drawn.
    if (m_onRowPainted)
        m_onRowPainted(index.row());
}

bool SubtitleCueListItem::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true; // rows are not selected by the view; taps act on release
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        // Other mouse buttons, and releases in the margin outside the card, are swallowed without
        // a signal.
        if (mouse->button() != Qt::LeftButton || !cardRect(option.rect).contains(pos))
            return true;
        const int row = index.row();
        const bool isEditMode = index.data(IsEditModeRole).toBool();
        // The edit and delete areas count only in edit mode; outside it a release anywhere on the
        // card, including where the icons sit, is a tap.
        if (isEditMode && editButtonRect(option.rect).contains(pos))
            Q_EMIT editRequested(row);
        else if (isEditMode && deleteButtonRect(option.rect).contains(pos))
            Q_EMIT deleteRequested(row);
        else
            Q_EMIT tapped(row);
        return true;
    }
    default:
        return false;
    }
}

bool SubtitleCueListItem::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && index.data(IsEditModeRole).toBool()) {
        QString tip;
        if (editButtonRect(option.rect).contains(event->pos()))
            tip = kEditTooltip;
        else if (deleteButtonRect(option.rect).contains(event->pos()))
            tip = kDeleteTooltip;
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
    }
    // Every other case hides any shown tooltip, so a button's tip does not linger once the pointer
    // moves onto the text.
    QToolTip::hideText();
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace parlowen
