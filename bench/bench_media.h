#pragma once

// Helpers of the benchmarks that play media on the real libmpv player:
// waiting on the event loop, and where playback really came to rest (their
// clips: makeClip of bench_ffmpeg.h).

#include "bench_ffmpeg.h"
#include "media/mpv_player.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>

namespace bench {

// Reads the audio output position over and over on a thread of its own
// (libmpv's API may be called from any thread) and keeps the furthest one
// since the last reset.
class RestProbe {
public:
    explicit RestProbe(const parlowen::MpvPlayer& player)
        : m_thread([this, &player] {
            while (!m_stop.load()) {
                if (const auto position = player.audioOutputPosition()) {
                    qint64 seen = m_furthest.load();
                    while (position->count() > seen && !m_furthest.compare_exchange_weak(seen, position->count())) {}
                }
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        })
    {}
    ~RestProbe()
    {
        m_stop = true;
        m_thread.join();
    }
    void reset() { m_furthest = kNone; }
    std::optional<std::chrono::microseconds> furthest() const
    {
        const qint64 value = m_furthest.load();
        return value == kNone ? std::nullopt : std::optional<std::chrono::microseconds>(value);
    }

private:
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    std::atomic<qint64> m_furthest{kNone};
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

namespace detail {
inline QCoro::Task<void> capture(QCoro::Task<void> task, bool* failed)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        *failed = true;
    }
}
} // namespace detail

// Runs the task to its end; false (and a line on standard error) when it failed.
inline bool await(QCoro::Task<void>&& task)
{
    bool failed = false;
    QCoro::waitFor(detail::capture(std::move(task), &failed));
    return !failed;
}

template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

inline void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, ms - int(clock.elapsed()));
}

} // namespace bench
