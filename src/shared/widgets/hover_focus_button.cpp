/*
 * Tracks two flags for subclasses to paint from: hover, set by enter and leave events, and
 * keyboard focus. The keyboard-focus flag is set by a keyboard focus reason or any key press, and
 * cleared by a mouse press or focus loss. Unmodified Enter or Return calls activateFromKeyboard.
 */
#include "shared/widgets/hover_focus_button.h"

#include "shared/theme/material_colors.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace parlowen {

HoverFocusButton::HoverFocusButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void HoverFocusButton::activateFromKeyboard()
{
    animateClick();
}

void HoverFocusButton::keyPressEvent(QKeyEvent* event)
{
    // Any key press counts as keyboard use, so focus first given by the mouse starts showing once
    // keys are pressed.
    m_keyboardFocus = true;
    // Only Enter and Return with no modifiers are taken here; other keys, Space included, go to
    // QAbstractButton.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        activateFromKeyboard();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void HoverFocusButton::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void HoverFocusButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void HoverFocusButton::mousePressEvent(QMouseEvent* event)
{
    // Clicking clears the flag, so a mouse click never shows the focus layer.
    m_keyboardFocus = false;
    QAbstractButton::mousePressEvent(event);
}

void HoverFocusButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverFocusButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace parlowen
