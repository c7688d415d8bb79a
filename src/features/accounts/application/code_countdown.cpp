/*
 * Counts down from kSeconds to zero on a QTimer, one step per tick, and announces each change of
 * the remaining seconds.
 */
#include "features/accounts/application/code_countdown.h"

namespace parlowen {

CodeCountdown::CodeCountdown(QObject* parent, std::chrono::milliseconds tick)
    : QObject(parent)
{
    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, &CodeCountdown::onTick);
}

void CodeCountdown::start()
{
    // The timer is stopped first so the tick phase restarts, and the first step comes one full
    // interval after start.
    m_timer.stop();
    setRemaining(kSeconds);
    m_timer.start();
}

void CodeCountdown::reset()
{
    m_timer.stop();
    setRemaining(0);
}

void CodeCountdown::onTick()
{
    // From 1 the count goes straight to 0 and the timer stops, so isRunning turns false.
    if (m_remaining > 1) {
        setRemaining(m_remaining - 1);
        return;
    }
    m_timer.stop();
    setRemaining(0);
}

void CodeCountdown::setRemaining(int seconds)
{
    // No signal fires when the value is unchanged. For example, reset at 0 emits nothing.
    if (seconds == m_remaining)
        return;
    m_remaining = seconds;
    Q_EMIT remainingChanged(seconds);
}

} // namespace parlowen
