/*
 * Hands out process-wide, strictly increasing millisecond numbers from one shared atomic, so ids
 * made in the same millisecond still differ.
 */
#include "domain/timestamp_id.h"

#include <QDateTime>

#include <atomic>

namespace parlowen {

namespace {
std::atomic<qint64> g_lastMs{0};
}

qint64 TimestampId::nextMs(qint64 nowMs)
{
    qint64 last = g_lastMs.load(std::memory_order_relaxed);
    qint64 next;
    do {
        // A clock of 1000 after a last value of 1000 gives 1001, and a clock of 1005 gives 1005. A
        // lost race reloads last and tries again.
        next = nowMs > last ? nowMs : last + 1;
    } while (!g_lastMs.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

qint64 TimestampId::nextMs()
{
    return nextMs(QDateTime::currentMSecsSinceEpoch());
}

QString TimestampId::next(const QString& prefix)
{
    return prefix + QString::number(nextMs());
}

} // namespace parlowen
