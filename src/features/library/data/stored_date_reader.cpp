/*
 * Turns stored date text into IsoDateTime, reading the common fixed-width form by character
 * position and handing anything else to IsoDateTime::parse. For a local value (no "Z"), read
 * builds the wall time as if it were UTC, takes its day number, and asks steadyOffsetMicros for
 * one offset valid all around that day. That answer, or the lack of one near an offset change, is
 * kept in a process-wide cache under a mutex, which is emptied after a minute or at 4096 days.
 * Without a steady offset the value is built through IsoDateTime::local.
 */
#include "features/library/data/stored_date_reader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

namespace parlowen {

namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000;

// Reads `count` ASCII digits starting at `from`, so "0930" read from 0 with count 4 gives 930; any
// other character gives false. Bounds are not checked here, so callers test the length first.
bool digits(QByteArrayView text, qsizetype from, qsizetype count, int& value)
{
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Month must be 1 to 12, because days[month - 1] is indexed directly; read tests that range before
// calling. Leap years follow the Gregorian rule: 2000 is leap, 1900 is not.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Rounds toward minus infinity, where / truncates toward zero: floorDiv(-1500, 1000) is -1 - 1 =
// -2, and floorDiv(1500, 1000) is 1. Instants before 1970 therefore land in the day and
// millisecond that contain them.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

struct OffsetCache {
    QMutex mutex;
    // Maps a day number to its offset. An empty optional, meaning the offset changes near that
    // day, is cached too, so later values of that day go straight to the slow path.
    QHash<qint64, std::optional<qint64>> byDay;
    QElapsedTimer age;
};

OffsetCache& offsetCache()
{
    static OffsetCache cache;
    return cache;
}

constexpr qint64 kCacheLifetimeMs = 60'000;
constexpr qsizetype kMaxCachedDays = 4096;

qint64 localOffsetMicrosAt(qint64 instantMicros)
{
    // offsetFromUtc is in seconds, so +3600 s becomes 3,600,000,000 µs.
    return qint64(QDateTime::fromMSecsSinceEpoch(floorDiv(instantMicros, 1000), Qt::LocalTime).offsetFromUtc())
        * 1'000'000;
}

} // namespace

void StoredDateReader::clearCache()
{
    OffsetCache& cache = offsetCache();
    QMutexLocker lock(&cache.mutex);
    cache.byDay.clear();
}

std::optional<qint64> StoredDateReader::steadyOffsetMicros(qint64 wallDay)
{
    OffsetCache& cache = offsetCache();
    QMutexLocker lock(&cache.mutex);
    // The whole cache is reset rather than evicted entry by entry: an expired minute or 4096
    // entries empties it and restarts the clock.
    if (!cache.age.isValid() || cache.age.hasExpired(kCacheLifetimeMs) || cache.byDay.size() >= kMaxCachedDays) {
        cache.byDay.clear();
        cache.age.start();
    }
    const auto cached = cache.byDay.constFind(wallDay);
    if (cached != cache.byDay.cend())
        return *cached;
    // IsoDateTime looks at the offsets a day either side of the wall time and
    // at the candidate instant, all within two days of the wall day; offsets
    // change months apart, so equal offsets three days either side mean the
    // same offset throughout.
    const qint64 start = wallDay * kMicrosPerDay;
    // Probes the start of day wallDay - 3 and the start of day wallDay + 4, i.e. three full days
    // before and after the day itself; for day 10 these are days 7 and 14.
    const qint64 before = localOffsetMicrosAt(start - 3 * kMicrosPerDay);
    const qint64 after = localOffsetMicrosAt(start + 4 * kMicrosPerDay);
    std::optional<qint64> offset;
    if (before == after)
        offset = before;
    cache.byDay.insert(wallDay, offset);
    return offset;
}

std::optional<IsoDateTime> StoredDateReader::read(QByteArrayView t)
{
    // 2025-03-04T09:05:07.250[123][Z]
    const qsizetype n = t.size();
    const bool utc = n > 0 && t.back() == 'Z';
    const qsizetype body = utc ? n - 1 : n;
    // Only micro starts at zero, for the 23-character form. The other fields are set by digits,
    // and the && chain stops before any unset one is read.
    int year, month, day, hour, minute, second, milli, micro = 0;
    // 23 characters is "YYYY-MM-DDTHH:MM:SS.mmm" and 26 adds three microsecond digits. The length
    // test comes first, so every at() after it is in range.
    const bool shaped = (body == 23 || body == 26) && t.at(4) == '-' && t.at(7) == '-' && t.at(10) == 'T'
        && t.at(13) == ':' && t.at(16) == ':' && t.at(19) == '.' && digits(t, 0, 4, year) && digits(t, 5, 2, month)
        && digits(t, 8, 2, day) && digits(t, 11, 2, hour) && digits(t, 14, 2, minute) && digits(t, 17, 2, second)
        && digits(t, 20, 3, milli) && (body == 23 || digits(t, 23, 3, micro));
    // Impossible fields such as month 13 or 31 April are left to IsoDateTime::parse, which
    // decides.
    if (!shaped || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return IsoDateTime::parse(QString::fromUtf8(t));

    const IsoDateTime wall = IsoDateTime::utc(year, month, day, hour, minute, second, milli, micro);
    if (utc)
        return wall;
    const qint64 wallMicros = wall.microsecondsSinceEpoch();
    // For example, wall time 09:05 under a steady +1 h offset is 3,600,000,000 µs earlier, 08:05
    // UTC.
    if (const auto offset = steadyOffsetMicros(floorDiv(wallMicros, kMicrosPerDay)))
        return IsoDateTime::fromMicrosecondsSinceEpoch(wallMicros - *offset, false);
    // Near an offset change a wall time may be skipped or repeated; IsoDateTime::local settles
    // which instant it means.
    return IsoDateTime::local(year, month, day, hour, minute, second, milli, micro);
}

} // namespace parlowen
