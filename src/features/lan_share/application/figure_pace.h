#pragma once

// Lets a figure that changes with every chunk out at the rate a screen shows
// it: the first change at once, later ones at most once per interval (the
// latest value, when the interval ends), and a flush at once. A figure per
// chunk would have a screen repaint thousands of times a second and slow the
// transfer it shows.

#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

namespace parlowen {

class FigurePace {
public:
    FigurePace(std::chrono::milliseconds interval, std::function<void()> publish)
        : m_publish(std::move(publish))
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (std::exchange(m_pending, false)) {
                m_publish();
                m_timer.start();
            }
        });
    }

    // The figure changed: published now when none went out within the
    // interval, else when it ends.
    void changed()
    {
        if (m_timer.isActive()) {
            m_pending = true;
            return;
        }
        m_publish();
        m_timer.start();
    }
    // A change held back goes out now.
    void flush()
    {
        m_timer.stop();
        if (std::exchange(m_pending, false))
            m_publish();
    }
    // A change held back is dropped.
    void stop()
    {
        m_timer.stop();
        m_pending = false;
    }

private:
    std::function<void()> m_publish;
    QTimer m_timer;
    bool m_pending = false;
};

} // namespace parlowen
