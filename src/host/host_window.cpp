/*
 * Adds two signals to a plain widget: one posted after the first paint, and one after a close that
 * the base handling left accepted.
 */
#include "host/host_window.h"

#include <QCloseEvent>
#include <QTimer>

namespace parlowen {

HostWindow::HostWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hostWindow"));
}

void HostWindow::forceRedraw()
{
    update();
    repaint();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->update();
}

void HostWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        // Posted through a zero timer, once per window, so listeners run after this paint returns
        // rather than inside it.
        QTimer::singleShot(0, this, &HostWindow::firstFrameDrawn);
    }
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closeAccepted();
}

} // namespace parlowen
