#pragma once

// Waits on the event loop itself instead of a guessed time.

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

namespace parlowen::test {

// Runs what is already queued on the event loop (posted events, queued
// signals, zero timers) and what that queues in turn, `rounds` deep: a check
// that something did NOT happen looks after the system had its turn to react.
[[nodiscard]] inline bool drainEventLoop(int rounds = 3, int timeoutMs = 10000)
{
    for (int i = 0; i < rounds; ++i) {
        bool reached = false;
        QTimer::singleShot(0, QCoreApplication::instance(), [&reached] { reached = true; });
        if (!QTest::qWaitFor([&reached] { return reached; }, timeoutMs))
            return false;
    }
    return true;
}

} // namespace parlowen::test
