#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace parlowen {

// The wait between two verification codes: start() sets 60 s, one tick a
// second counts down to 1 s, then 0 (a new code may be asked for). A new
// start() restarts it. Stops with its owner: a countdown of a closed screen
// never ticks again.
class CodeCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int kSeconds = 60;

    explicit CodeCountdown(QObject* parent = nullptr, std::chrono::milliseconds tick = std::chrono::seconds(1));

    void start();
    // Sets 0 and stops.
    void reset();
    int remaining() const { return m_remaining; }
    // The time between two ticks (one second); tests shorten it.
    void setTickInterval(std::chrono::milliseconds tick) { m_timer.setInterval(tick); }
    bool isRunning() const { return m_remaining > 0; }

Q_SIGNALS:
    void remainingChanged(int seconds);

private:
    void onTick();
    void setRemaining(int seconds);

    QTimer m_timer;
    int m_remaining = 0;
};

} // namespace parlowen
