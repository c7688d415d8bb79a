#pragma once

#include <QAbstractButton>

namespace parlowen {

// A Material button's interaction state: whether the pointer is over it and
// whether its focus came from the keyboard (then it shows a focus layer).
// With focus, Enter and Return activate it like Space. Subclasses paint
// from isHovered() and hasKeyboardFocus().
class HoverFocusButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverFocusButton(QWidget* parent = nullptr);

protected:
    bool isHovered() const { return m_hovered; }
    bool hasKeyboardFocus() const { return m_keyboardFocus; }
    // What Enter or Return does: an animated click unless overridden.
    virtual void activateFromKeyboard();

    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_hovered = false;
    bool m_keyboardFocus = false; // focus came from the keyboard: show it
};

} // namespace parlowen
