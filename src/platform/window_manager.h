#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace parlowen {

// The desktop window of the application: size, position, full screen, show
// and focus. Sizes and positions are logical pixels.
class WindowManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setTitleBarVisible(bool visible) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void setFullScreen(bool fullScreen) = 0;
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    // Centres the window on the available area of the screen under the
    // mouse cursor (the primary screen when none holds it).
    virtual void center() = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual QSize minimumSize() const = 0;
    virtual void setTransparentBackground(bool transparent) = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual QRect bounds() const = 0;
    virtual void setBounds(const QRect& bounds) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;

Q_SIGNALS:
    void fullScreenChanged(bool fullScreen);
};

} // namespace parlowen
