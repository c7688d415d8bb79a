#include "platform/widgets/qt_window_manager.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace parlowen {

QtWindowManager::QtWindowManager(QWidget* window, QObject* parent)
    : WindowManager(parent)
    , m_window(window)
{
    if (m_window)
        m_window->installEventFilter(this);
}

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange)
        Q_EMIT fullScreenChanged(m_window->isFullScreen());
    return WindowManager::eventFilter(watched, event);
}

void QtWindowManager::setTitleBarVisible(bool visible)
{
    if (!m_window)
        return;
    const bool wasVisible = m_window->isVisible();
    m_window->setWindowFlag(Qt::FramelessWindowHint, !visible);
    if (wasVisible)
        m_window->show(); // changing flags hides a shown window
}

bool QtWindowManager::isFullScreen() const
{
    return m_window && m_window->isFullScreen();
}

void QtWindowManager::setFullScreen(bool fullScreen)
{
    if (!m_window)
        return;
    if (fullScreen)
        m_window->setWindowState(m_window->windowState() | Qt::WindowFullScreen);
    else
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowFullScreen);
}

bool QtWindowManager::isMaximized() const
{
    return m_window && m_window->isMaximized();
}

void QtWindowManager::unmaximize()
{
    if (m_window)
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
}

bool QtWindowManager::isMinimized() const
{
    return m_window && m_window->isMinimized();
}

void QtWindowManager::restore()
{
    if (m_window)
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
}

void QtWindowManager::center()
{
    if (!m_window)
        return;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // move() places the frame, so centre the frame (the bare size before the
    // window has one).
    QSize size = m_window->frameGeometry().size();
    if (size.isEmpty() || size.width() < m_window->width())
        size = m_window->size();
    // Keep the top-left corner on screen even when the window is larger.
    QPoint topLeft(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    topLeft.setX(qMax(area.x(), topLeft.x()));
    topLeft.setY(qMax(area.y(), topLeft.y()));
    m_window->move(topLeft);
}

void QtWindowManager::setMinimumSize(QSize size)
{
    // Qt sizes are logical pixels already; the device pixel ratio applies itself.
    if (m_window)
        m_window->setMinimumSize(size);
}

QSize QtWindowManager::minimumSize() const
{
    return m_window ? m_window->minimumSize() : QSize();
}

void QtWindowManager::setTransparentBackground(bool transparent)
{
    // The root view paints every pixel, so a translucent top level would only
    // risk garbage on X11 without a compositor; keep it opaque either way.
    Q_UNUSED(transparent)
}

void QtWindowManager::setSkipTaskbar(bool skip)
{
    if (!m_window)
        return;
    const bool wasVisible = m_window->isVisible();
    m_window->setWindowFlag(Qt::Tool, skip);
    if (wasVisible)
        m_window->show();
}

QRect QtWindowManager::bounds() const
{
    return m_window ? m_window->geometry() : QRect();
}

void QtWindowManager::setBounds(const QRect& bounds)
{
    if (m_window)
        m_window->setGeometry(bounds);
}

void QtWindowManager::show()
{
    if (m_window)
        m_window->show();
}

void QtWindowManager::focus()
{
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

void QtWindowManager::applyStartupOptions()
{
    setTitleBarVisible(true);
    setFullScreen(false);
    unmaximize();
    restore();
    center();
    setMinimumSize(QSize(480, 480));
    setTransparentBackground(true);
    setSkipTaskbar(false);
}

} // namespace parlowen
