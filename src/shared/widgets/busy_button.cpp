#include "shared/widgets/busy_button.h"

#include "shared/widgets/circular_progress_indicator.h"

#include <QApplication>
#include <QEvent>

namespace parlowen {

BusyButton::BusyButton(const QString& text, QWidget* parent, int ringDiameter)
    : QPushButton(text, parent)
    , m_label(text)
    , m_ring(new CircularProgressIndicator(ringDiameter, this))
{
    m_ring->hide();
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    apply();
}

void BusyButton::setEnabledWhenIdle(bool enabled)
{
    m_enabledWhenIdle = enabled;
    apply();
}

void BusyButton::setLabel(const QString& text)
{
    m_label = text;
    apply();
}

QSize BusyButton::sizeHint() const
{
    // Measured with the label so that the ring never shrinks the button.
    return m_busy ? m_idleHint : QPushButton::sizeHint();
}

void BusyButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    const QSize ring = m_ring->sizeHint();
    m_ring->setGeometry(QRect(QPoint((width() - ring.width()) / 2, (height() - ring.height()) / 2), ring));
}

void BusyButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange
        || event->type() == QEvent::StyleChange)
        m_ring->setColor(ringColor());
}

QColor BusyButton::ringColor() const
{
    // Busy, the button is disabled and the style fills it with the faint
    // disabled surface, on which the label's colour (white on a filled
    // button) all but vanishes; the text colour of the surface reads there.
    // The button's own palette carries its style's label colour in every
    // role, hence the application's.
    if (!isEnabled())
        return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    return palette().color(QPalette::Active, foregroundRole());
}

void BusyButton::apply()
{
    if (m_busy && !text().isEmpty())
        m_idleHint = QPushButton::sizeHint();
    setText(m_busy ? QString() : m_label);
    setEnabled(!m_busy && m_enabledWhenIdle);
    m_ring->setVisible(m_busy);
    m_ring->setColor(ringColor());
    updateGeometry();
}

} // namespace parlowen
