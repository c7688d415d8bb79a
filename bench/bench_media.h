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
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

// Reads the audio output position over and over on a thread of its own
// (libmpv's API may be called from any thread) and keeps the furthest one
// since the last reset, and, while tracing, every reading with its time and
// whether the player rested then.
class RestProbe {
public:
    struct Sample {
        qint64 ns = 0;                                   // on a steady clock
        std::optional<std::chrono::microseconds> output; // "audio-pts"; none when mpv gives none
        bool paused = false;
    };

    explicit RestProbe(const parlowen::MpvPlayer& player)
        : m_thread([this, &player] {
            while (!m_stop.load()) {
                const auto position = player.audioOutputPosition();
                if (position) {
                    qint64 seen = m_furthest.load();
                    while (position->count() > seen && !m_furthest.compare_exchange_weak(seen, position->count())) {}
                }
                if (m_tracing.load()) {
                    Sample sample{nowNs(), position, player.readStringProperty("pause") == QLatin1String("yes")};
                    const std::lock_guard lock(m_mutex);
                    m_trace.push_back(sample);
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
    void reset()
    {
        m_furthest = kNone;
        const std::lock_guard lock(m_mutex);
        m_trace.clear();
    }
    std::optional<std::chrono::microseconds> furthest() const
    {
        const qint64 value = m_furthest.load();
        return value == kNone ? std::nullopt : std::optional<std::chrono::microseconds>(value);
    }
    void setTracing(bool tracing) { m_tracing = tracing; }
    std::vector<Sample> trace() const
    {
        const std::lock_guard lock(m_mutex);
        return m_trace;
    }

private:
    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    std::atomic<qint64> m_furthest{kNone};
    std::atomic_bool m_tracing{false};
    mutable std::mutex m_mutex;
    std::vector<Sample> m_trace;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

// Where the output came to rest (`once`) or turned back to `start` when mpv
// ended the segment itself: it stops reporting the output position once its
// decoder got to the end, while the output still plays what it holds. The
// last position read, advanced at the rate for the time until the player was
// seen resting, or until the first position of the next pass less how far
// that pass had got. Silence before the rest or the restart counts as
// played: an upper bound. None when the trace shows neither.
inline std::optional<std::chrono::microseconds> stopWithoutOutputPositions(const std::vector<RestProbe::Sample>& trace,
                                                                           std::chrono::microseconds start, double rate,
                                                                           bool once)
{
    using std::chrono::microseconds;
    const RestProbe::Sample* last = nullptr;
    auto advanced = [&](qint64 ns) { return microseconds(std::llround(double(ns - last->ns) / 1000.0 * rate)); };
    for (const auto& sample : trace) {
        if (once && sample.paused && last)
            return *last->output + advanced(sample.ns);
        if (!sample.output)
            continue;
        if (!once && last && *sample.output < *last->output - std::chrono::milliseconds(20))
            return start + *last->output + advanced(sample.ns) - *sample.output;
        last = &sample;
    }
    return std::nullopt;
}

// One busy loop per core, for measurements on a loaded machine.
class BusyLoad {
public:
    explicit BusyLoad(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                double sink = 1.0;
                while (!m_stop.load(std::memory_order_relaxed))
                    sink = sink * 1.0000001 + 1e-9;
                m_sink = sink;
            });
    }
    ~BusyLoad()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic_bool m_stop{false};
    std::atomic<double> m_sink{0};
    std::vector<std::thread> m_threads;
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
