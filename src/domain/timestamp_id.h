#pragma once

#include <QString>
#include <QtGlobal>

namespace parlowen {

// Ids made from the current time in milliseconds since the epoch, in decimal
// (video, track and favorite ids, "yt_" + ..., "merged_" + ...). Two ids made
// in the same millisecond would collide, so every id of the process is
// strictly greater than the one before: when the clock has not moved on
// (or went back), the next number is the last one plus one.
class TimestampId {
public:
    // The next unique number for a clock reading of `nowMs`. Thread-safe.
    static qint64 nextMs(qint64 nowMs);
    // The next unique number for the current time.
    static qint64 nextMs();
    // The next unique number as decimal text, after `prefix`.
    static QString next(const QString& prefix = {});
};

} // namespace parlowen
