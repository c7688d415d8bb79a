/*
 * Declares the widget-backed WindowManager. Each method forwards to the held QWidget, the event
 * filter turns that widget's window-state changes into fullScreenChanged, and applyStartupOptions
 * runs the setters in one fixed order.
 */
#pragma once

#include "platform/window_manager.h"

#include <QPointer>
#include <QWidget>

namespace parlowen {

class QtWindowManager : public WindowManager {
    Q_OBJECT
public:
    explicit QtWindowManager(QWidget* window, QObject* parent = nullptr);

    void setTitleBarVisible(bool visible) override;
    bool isFullScreen() const override;
    void setFullScreen(bool fullScreen) override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    void center() override;
    void setMinimumSize(QSize size) override;
    QSize minimumSize() const override;
    void setTransparentBackground(bool transparent) override;
    void setSkipTaskbar(bool skip) override;
    QRect bounds() const override;
    void setBounds(const QRect& bounds) override;
    void show() override;
    void focus() override;

    // Returns null once the widget has been destroyed.
    QWidget* window() const { return m_window; }

    // Applies the start-up window options in their fixed order.
    void applyStartupOptions();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A QPointer clears itself when the widget is destroyed. Each method checks it, so calls made
    // after that do nothing or answer false, an empty size or an empty rectangle.
    QPointer<QWidget> m_window;
};

} // namespace parlowen
