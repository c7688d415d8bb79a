/*
 * Paints the word tiles, the missing-word slot and the drop boxes of the listening-restore page,
 * and handles their input. Each view keeps a small state: a tone, an insertion bar, a highlight or
 * a dashed border. Its setters do nothing for an unchanged value and otherwise only schedule a
 * repaint, so every colour is chosen in paintEvent from the palette's scheme. A word tile is a
 * button that turns a press into a drag once the pointer passes the platform's drag distance. From
 * then on it reports global positions through dragStarted, dragMoved and dragReleased instead of
 * clicking, and the listeners decide where the word lands.
 */
#include "features/player/presentation/listening_restore_words.h"

#include "shared/theme/material_colors.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace parlowen {

namespace {

// Fixed tile height. sizeHint returns it, and it matches the 36-pixel height of the missing-word
// slot.
constexpr int kChipHeight = 36;
// Space on each side of the word. sizeHint adds it twice, plus 2 more pixels.
constexpr int kChipPaddingX = 14;
constexpr qreal kChipRadius = 8;
// Width in pixels of the insertion bar drawn at a tile's left or right edge.
constexpr int kBarWidth = 3;

} // namespace

// Gives the fixed fill of the three grade tones. Any other tone gets a default, invalid QColor, so
// paintEvent calls this only for graded tiles.
QColor wordToneFill(WordTone tone)
{
    switch (tone) {
    case WordTone::correct:
        return QColor(0x2E, 0x7D, 0x32);
    case WordTone::orderError:
        return QColor(0xA1, 0x5C, 0x00); // dark amber: white words on it at 4.5:1
    case WordTone::wrongWord:
        return QColor(0xC6, 0x28, 0x28);
    default:
        return {};
    }
}

// ---- RestoreWordChip ---------------------------------------------------------------------

RestoreWordChip::RestoreWordChip(const QString& word, WordTone tone, qsizetype index, QWidget* parent)
    : QAbstractButton(parent)
    , m_tone(tone)
    , m_index(index)
{
    setText(word);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    // The font is set before sizeHint measures the word with it.
    f.setPixelSize(16);
    setFont(f);
    // A fixed policy, so layouts give the tile exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RestoreWordChip::setTone(WordTone tone)
{
    if (m_tone == tone)
        return;
    m_tone = tone;
    update();
}

void RestoreWordChip::setIndicator(Edge edge)
{
    if (m_indicator == edge)
        return;
    m_indicator = edge;
    update();
}

QSize RestoreWordChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Example: a word 40 pixels wide gives 40 + 28 + 2 = 70 by 36. The extra 2 pixels leave room
    // for the inset border.
    return {metrics.horizontalAdvance(text()) + 2 * kChipPaddingX + 2, kChipHeight};
}

void RestoreWordChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorScheme scheme = colorSchemeFor(palette());
    // Inset by 1.5 pixels, so the widest border (1.5) stays inside the widget when it is stroked.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor fill;
    QColor border;
    QColor textColor;
    // Zero means no outline. Only the uncertain and bank tones set a border.
    qreal borderWidth = 0;
    switch (m_tone) {
    case WordTone::primary:
        fill = scheme.primary;
        textColor = scheme.onPrimary;
        break;
    case WordTone::correct:
    case WordTone::orderError:
    case WordTone::wrongWord:
        fill = wordToneFill(m_tone);
        textColor = Qt::white;
        break;
    case WordTone::uncertain:
        fill = withAlpha(scheme.onSurface, 0.04);
        border = withAlpha(scheme.onSurface, 0.25);
        borderWidth = 1;
        textColor = withAlpha(scheme.onSurface, 0.5);
        break;
    case WordTone::bankFree:
        fill = scheme.surface;
        border = scheme.primary;
        borderWidth = 1.5;
        textColor = scheme.onSurface;
        break;
    case WordTone::bankUsed:
        fill = withAlpha(scheme.onSurface, 0.04);
        border = withAlpha(scheme.onSurface, 0.3);
        borderWidth = 0.8;
        textColor = withAlpha(scheme.onSurface, 0.62);
        break;
    }
    // darker(108) divides the fill's lightness by 1.08 to show the press.
    if (isDown())
        fill = fill.darker(108);
    painter.setPen(borderWidth > 0 ? QPen(border, borderWidth) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, kChipRadius, kChipRadius);
    // The dotted ring appears only for focus gained from the keyboard, not from a click. It sits
    // half a pixel from the edge, outside the filled box.
    if (m_keyboardFocus) {
        // In the text colour of the page: a placed word is filled with the
        // primary colour, and a ring in that colour would not show on it.
        painter.setPen(QPen(scheme.onSurface, 2, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kChipRadius + 1, kChipRadius + 1);
    }
    painter.setPen(textColor);
    painter.drawText(rect(), Qt::AlignCenter, text());
    // The bar is drawn over the text, flush with the chosen edge and 2 pixels short of the top and
    // the bottom.
    if (m_indicator != Edge::none) {
        const int x = m_indicator == Edge::left ? 0 : width() - kBarWidth;
        painter.fillRect(QRect(x, 2, kBarWidth, height() - 4), scheme.primary);
    }
}

void RestoreWordChip::mousePressEvent(QMouseEvent* event)
{
    // Every press starts as a possible tap. The position is kept in widget coordinates for the
    // drag-distance test.
    m_dragging = false;
    m_pressPos = event->position().toPoint();
    QAbstractButton::mousePressEvent(event);
}

void RestoreWordChip::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    // Once dragging, every move goes to the listeners, and the button's own move handling is
    // skipped.
    if (m_dragging) {
        Q_EMIT dragMoved(global);
        return;
    }
    // Example: with a start-drag distance of 10, a move of 6 right and 5 down (Manhattan length
    // 11) starts the drag. A tile that is not draggable never starts one.
    if (m_draggable && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // The release must not count as a tap any more.
        m_dragging = true;
        setDown(false);
        Q_EMIT dragStarted(global);
        // Listeners also get the start point as the first move.
        Q_EMIT dragMoved(global);
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void RestoreWordChip::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left-button release ends the drag. Because the drag cleared the down state, other
    // releases go to the button without it.
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        Q_EMIT dragReleased(event->globalPosition().toPoint());
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void RestoreWordChip::focusInEvent(QFocusEvent* event)
{
    // isKeyboardFocusReason decides which focus reasons turn the ring on.
    m_keyboardFocus = isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
    update();
}

void RestoreWordChip::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

// ---- RestoreMissingSlot ------------------------------------------------------------------

RestoreMissingSlot::RestoreMissingSlot(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RestoreMissingSlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws an error-coloured outline with the same inset and radius as a tile, and a 12-pixel
    // plus centred in the widget.
    const QColor error = colorSchemeFor(palette()).error;
    painter.setPen(QPen(error, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), kChipRadius, kChipRadius);
    const QPointF c = QRectF(rect()).center();
    painter.drawLine(QPointF(c.x() - 6, c.y()), QPointF(c.x() + 6, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - 6), QPointF(c.x(), c.y() + 6));
}

// ---- RestoreDropBox ----------------------------------------------------------------------

RestoreDropBox::RestoreDropBox(bool dashed, QWidget* parent)
    : QFrame(parent)
    , m_dashed(dashed)
{}

void RestoreDropBox::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void RestoreDropBox::setDashed(bool dashed)
{
    if (m_dashed == dashed)
        return;
    m_dashed = dashed;
    update();
}

void RestoreDropBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorScheme scheme = colorSchemeFor(palette());
    // A 1-pixel inset for a pen up to 2 pixels wide.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_highlighted)
        painter.setBrush(withAlpha(scheme.primary, 0.08));
    else
        painter.setBrush(Qt::NoBrush);
    // Without dashes or a highlight, nothing visible is drawn: no brush and no pen.
    if (m_dashed || m_highlighted) {
        // The highlight wins with a 2-pixel line in the primary colour. Otherwise a faint
        // 1.2-pixel line is used. A dashed box keeps its dashes even while highlighted.
        QPen pen(m_highlighted ? scheme.primary : withAlpha(scheme.onSurface, 0.3), m_highlighted ? 2 : 1.2);
        if (m_dashed)
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.drawRoundedRect(box, 12, 12);
}

} // namespace parlowen
