#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <algorithm>

class QVariantAnimation;
class QVBoxLayout;

namespace parlowen {

class Scrim;

// A side panel that slides in over a scrim from the left or right edge of its
// target (a page or a window). It is an overlay child of the target: hidden
// while closed, covering the target while open. A click on the scrim or
// Escape closes it; Tab stays inside it while it is open.
class Drawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 304;

    explicit Drawer(QWidget* target, Qt::Edge edge = Qt::LeftEdge);

    // The drawer takes ownership of `content`.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content; }

    Qt::Edge edge() const { return m_edge; }
    // The panel is never wider than the target minus 56 px, so the scrim stays reachable.
    void setDrawerWidth(int width);
    int drawerWidth() const { return m_width; }
    void setAnimationDuration(int ms) { m_durationMs = std::max(0, ms); }

    // True from openDrawer() until closeDrawer(), animations included.
    bool isOpen() const { return m_open; }
    QWidget* panel() const { return m_panel; }
    Scrim* scrim() const { return m_scrim; }

public Q_SLOTS:
    void openDrawer();
    void closeDrawer();
    void toggleDrawer();

Q_SIGNALS:
    void openChanged(bool open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void relayout();
    void animateTo(qreal target, std::function<void()> done);

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_previousFocus;
    Qt::Edge m_edge;
    Scrim* m_scrim = nullptr;
    QWidget* m_panel = nullptr;
    QVBoxLayout* m_panelLayout = nullptr;
    QWidget* m_content = nullptr;
    QVariantAnimation* m_animation = nullptr;
    bool m_open = false;
    qreal m_progress = 0;
    int m_width = defaultWidth;
    int m_durationMs = 250;
};

} // namespace parlowen
