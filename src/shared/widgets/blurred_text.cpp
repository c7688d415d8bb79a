/*
 * Shows a word-wrapped plain-text label that stays blurred until it is revealed. The label carries
 * a FadedBlurEffect, a blur that also scales the painter's opacity. applyState turns the effect
 * off once the text is revealed. It also sets the label's selection, mouse transparency and
 * accessible names, and this widget's focus and cursor, from m_revealed and m_revealOnClick, so
 * each setter that changes either flag ends by calling it. Clicks and Space or Enter reach this
 * widget, which toggles the state and emits revealedChanged.
 */
#include "shared/widgets/blurred_text.h"

#include <QGraphicsBlurEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// A blur drawn at an opacity of its own (one widget takes one effect).
class FadedBlurEffect final : public QGraphicsBlurEffect {
public:
    using QGraphicsBlurEffect::QGraphicsBlurEffect;

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity)
    {
        // Opacity is clamped to 0 to 1, and the effect is repainted with the new value.
        m_opacity = qBound(0.0, opacity, 1.0);
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        painter->save();
        // Multiplied into the opacity the painter already has, so an outer opacity still counts:
        // 0.5 inside 0.8 draws at 0.4.
        painter->setOpacity(painter->opacity() * m_opacity);
        QGraphicsBlurEffect::draw(painter);
        painter->restore();
    }

private:
    qreal m_opacity = 1;
};

} // namespace

BlurredText::BlurredText(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_blur(new FadedBlurEffect(this))
{
    setObjectName(QStringLiteral("blurredText"));
    m_label->setObjectName(QStringLiteral("blurredTextLabel"));
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    m_blur->setBlurRadius(defaultBlurRadius);
    m_blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    // The blur sits on the label, so this outer widget keeps receiving focus, keys and clicks.
    m_label->setGraphicsEffect(m_blur);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_label->setText(text);
    applyState();
}

void BlurredText::setText(const QString& text)
{
    m_label->setText(text);
    applyState();
}

QString BlurredText::text() const
{
    return m_label->text();
}

void BlurredText::setRevealed(bool revealed)
{
    // An unchanged value reapplies nothing and emits no signal.
    if (m_revealed == revealed)
        return;
    m_revealed = revealed;
    applyState();
    Q_EMIT revealedChanged(revealed);
}

void BlurredText::setRevealOnClick(bool enabled)
{
    m_revealOnClick = enabled;
    applyState();
}

void BlurredText::setBlurRadius(qreal radius)
{
    m_blur->setBlurRadius(radius);
}

qreal BlurredText::blurRadius() const
{
    return m_blur->blurRadius();
}

void BlurredText::setBlurOpacity(qreal opacity)
{
    // The cast holds because m_blur is always the FadedBlurEffect made in the constructor.
    static_cast<FadedBlurEffect*>(m_blur)->setOpacity(opacity);
}

qreal BlurredText::blurOpacity() const
{
    return static_cast<const FadedBlurEffect*>(m_blur)->opacity();
}

void BlurredText::applyState()
{
    m_blur->setEnabled(!m_revealed);
    m_label->setTextInteractionFlags(m_revealed ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    // A selectable label would take the clicks that toggle the blur back on.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents, !m_revealed || m_revealOnClick);
    // Blurred text gets an empty accessible name, so it is not read out.
    m_label->setAccessibleName(m_revealed ? m_label->text() : QString());
    setAccessibleName(m_revealed ? m_label->text() : QString());
    setFocusPolicy(m_revealOnClick ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_revealOnClick ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void BlurredText::mouseReleaseEvent(QMouseEvent* event)
{
    // Toggles only when the release is still inside the widget, so dragging off before releasing
    // does nothing.
    if (m_revealOnClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        toggleRevealed();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void BlurredText::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (m_revealOnClick && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        toggleRevealed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace parlowen
