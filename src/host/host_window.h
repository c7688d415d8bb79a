#pragma once

#include <QWidget>

namespace parlowen {

// The one top-level window. The application library fills its content.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    explicit HostWindow(QWidget* parent = nullptr);

    // Repaints the window and everything in it at once.
    void forceRedraw();

Q_SIGNALS:
    void firstFrameDrawn();
    // The window accepted a close (the application's shutdown has let it).
    void closeAccepted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_firstFrameSeen = false;
};

} // namespace parlowen
