/*
 * Converts between instants, held as microseconds since the epoch and marked UTC or local, and
 * calendar fields or ISO 8601 text. Dates become day counts, and day counts become dates again, by
 * integer arithmetic alone on a proleptic Gregorian calendar. Local time comes from QDateTime's
 * offset at an instant, and a local wall time is turned back into an instant by testing candidate
 * offsets. utc, local and parse all reduce their fields to a day count plus a microsecond sum, so
 * out-of-range fields carry over instead of failing; fields and toIsoString read them back.
 */
#include "core/utils/iso_date_time.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>

namespace parlowen {

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
// One day is 86,400,000,000 us, so the 100,000,000-day limit is 8.64e18 us, still inside qint64's
// range of about 9.22e18.
constexpr qint64 kMicrosPerDay = 86'400 * kMicrosPerSecond;
// Dates further than 100,000,000 days from the epoch are not supported.
constexpr qint64 kMaxMicros = 100'000'000 * kMicrosPerDay;

// Rounds toward negative infinity, not toward zero: floorDiv(-7, 2) gives -3 from the division,
// then -4 because a remainder exists and the signs differ; floorMod(-7, 2) is then 1.
constexpr qint64 floorDiv(qint64 a, qint64 b) noexcept
{
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr qint64 floorMod(qint64 a, qint64 b) noexcept
{
    return a - floorDiv(a, b) * b;
}

// Proleptic Gregorian calendar with a year 0, in 64-bit so six-digit years fit.
constexpr qint64 daysFromCivil(qint64 y, int m, int d) noexcept
{
    // Years are counted from March so the leap day falls last; January and February therefore
    // belong to the previous year.
    y -= m <= 2 ? 1 : 0;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    // Day within the March-based year: March to February map to 0 to 11, and (153 * index + 2) / 5
    // is each month's first day, so January (index 10) starts at day 306.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 traces to era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 =
    // 0; 719468 is the epoch's distance from 0000-03-01.
    return era * 146097 + doe - 719468;
}

struct Civil {
    qint64 year;
    int month;
    int day;
};

constexpr Civil civilFromDays(qint64 z) noexcept
{
    // Shifts the count to start at 0000-03-01, then undoes daysFromCivil; the yoe corrections take
    // out the era's leap days.
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February fall in the year after the March-based one.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Days from the epoch to the given date, months and days carried over.
qint64 carriedDays(qint64 year, qint64 month, qint64 day) noexcept
{
    // Month 13 becomes January of the next year and month 0 December of the previous; a surplus
    // day runs on, so (2023, 13, 32) is 2024-02-01.
    const qint64 m0 = month - 1;
    return daysFromCivil(year + floorDiv(m0, 12), int(floorMod(m0, 12)) + 1, 1) + day - 1;
}

qint64 wallMicros(qint64 days, qint64 hour, qint64 minute, qint64 second, qint64 millisecond,
                  qint64 microsecond) noexcept
{
    // Parts are summed unchecked, so hour 25 or minute -150 simply moves the instant.
    return days * kMicrosPerDay + ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + millisecond * 1000
        + microsecond;
}

qint64 localOffsetMicros(qint64 instantMicros)
{
    // Floored, not truncated, so an instant just before the epoch is read in the millisecond that
    // contains it.
    const qint64 ms = floorDiv(instantMicros, 1000);
    return qint64(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc()) * kMicrosPerSecond;
}

// The instant whose local wall clock reads `wall`. Of two such instants (the
// hour repeated when clocks go back) the earlier; a wall time that does not
// exist (clocks go forward) is read with the offset in force before the change.
qint64 instantFromLocalWall(qint64 wall)
{
    // The offsets one day before and one day after stand for the two that can be in force around a
    // change; when they agree, both candidates are the same instant.
    const qint64 before = localOffsetMicros(wall - kMicrosPerDay);
    const qint64 after = localOffsetMicros(wall + kMicrosPerDay);
    std::array<qint64, 2> candidates{wall - before, wall - after};
    if (candidates[1] < candidates[0])
        std::swap(candidates[0], candidates[1]);
    for (const qint64 c : candidates) {
        // A candidate fits when its own local offset leads back to the wall time; trying the
        // earlier first picks the first pass of a repeated hour.
        if (c + localOffsetMicros(c) == wall)
            return c;
    }
    return wall - before;
}

QString yearText(qint64 year)
{
    // Four digits, signed only when negative: 5 is "0005", -44 is "-0044"; beyond that range there
    // are six digits and a sign each time, so 12345 is "+012345".
    if (year >= -9999 && year <= 9999) {
        const QString digits = QString::number(year < 0 ? -year : year).rightJustified(4, u'0');
        return year < 0 ? u'-' + digits : digits;
    }
    return (year < 0 ? u'-' : u'+') + QString::number(year < 0 ? -year : year).rightJustified(6, u'0');
}

QString twoDigits(int n)
{
    return QString::number(n).rightJustified(2, u'0');
}
QString threeDigits(int n)
{
    return QString::number(n).rightJustified(3, u'0');
}

} // namespace

IsoDateTime IsoDateTime::nowLocal()
{
    return IsoDateTime(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
                       false);
}

IsoDateTime IsoDateTime::nowUtc()
{
    return nowLocal().toUtc();
}

IsoDateTime IsoDateTime::fromMsSinceEpoch(qint64 milliseconds, bool isUtc) noexcept
{
    return IsoDateTime(TimePoint(std::chrono::milliseconds(milliseconds)), isUtc);
}

IsoDateTime IsoDateTime::fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc) noexcept
{
    return IsoDateTime(TimePoint(std::chrono::microseconds(microseconds)), isUtc);
}

IsoDateTime IsoDateTime::utc(qint64 year, int month, int day, int hour, int minute, int second, int millisecond,
                             int microsecond)
{
    return fromMicrosecondsSinceEpoch(
        wallMicros(carriedDays(year, month, day), hour, minute, second, millisecond, microsecond), true);
}

IsoDateTime IsoDateTime::local(qint64 year, int month, int day, int hour, int minute, int second, int millisecond,
                               int microsecond)
{
    const qint64 wall = wallMicros(carriedDays(year, month, day), hour, minute, second, millisecond, microsecond);
    return fromMicrosecondsSinceEpoch(instantFromLocalWall(wall), false);
}

std::optional<IsoDateTime> IsoDateTime::parse(QStringView text)
{
    // [0-9], not \d: QRegularExpression's \d also matches other scripts' digits.
    static const QRegularExpression pattern(
        QStringLiteral("^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"                           // date
                       "(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?" // time
                       "( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));                  // zone
    const QRegularExpressionMatch m = pattern.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;

    const auto number = [&m](int group) -> qint64 {
        const QStringView s = m.capturedView(group);
        return s.isEmpty() ? 0 : s.toLongLong();
    };

    // "5" gives 500000 us and "1234567" gives 123456 us.
    qint64 fraction = 0; // microseconds; digits past the sixth are dropped
    const QStringView fractionText = m.capturedView(7);
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (i < fractionText.size() ? fractionText[i].unicode() - u'0' : 0);

    const qint64 days = carriedDays(number(1), number(2), number(3));
    // Keep the arithmetic below in range for absurd years; the exact limit is checked last.
    if (days > 100'000'002 || days < -100'000'002)
        return std::nullopt;

    qint64 minute = number(5);
    // Group 8 is the whole zone; a Z or a numeric offset both make the value UTC, the offset being
    // folded into the minutes.
    const bool isUtc = m.capturedLength(8) > 0;
    if (isUtc && m.capturedLength(9) > 0) {
        const qint64 offset = number(10) * 60 + number(11);
        // "10:00+02:30" gives an offset of 150, minute -150, so 07:30 UTC; a "-" offset adds
        // instead.
        minute -= m.capturedView(9) == u"-" ? -offset : offset;
    }
    const qint64 wall = wallMicros(days, number(4), minute, number(6), 0, fraction);
    // Without a zone the text is a local wall time.
    const qint64 micros = isUtc ? wall : instantFromLocalWall(wall);
    if (micros > kMaxMicros || micros < -kMaxMicros)
        return std::nullopt;
    return fromMicrosecondsSinceEpoch(micros, isUtc);
}

qint64 IsoDateTime::toMsSinceEpoch() const noexcept
{
    // duration_cast truncates toward zero, so -1500 us gives -1 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_instant.time_since_epoch()).count();
}

IsoDateTime::Fields IsoDateTime::fields() const
{
    qint64 wall = microsecondsSinceEpoch();
    if (!m_utc)
        wall += localOffsetMicros(wall);
    // Floored so the time of day stays in [0, one day): -1 us gives day -1 and 1969-12-31
    // 23:59:59.999999.
    const qint64 days = floorDiv(wall, kMicrosPerDay);
    const qint64 inDay = wall - days * kMicrosPerDay;
    const Civil civil = civilFromDays(days);

    Fields f;
    f.year = civil.year;
    f.month = civil.month;
    f.day = civil.day;
    f.hour = int(inDay / (3600 * kMicrosPerSecond));
    f.minute = int(inDay / (60 * kMicrosPerSecond) % 60);
    f.second = int(inDay / kMicrosPerSecond % 60);
    f.millisecond = int(inDay / 1000 % 1000);
    f.microsecond = int(inDay % 1000);
    return f;
}

QString IsoDateTime::toIsoString() const
{
    const Fields f = fields();
    QString out;
    out.reserve(30);
    out += yearText(f.year);
    out += u'-';
    out += twoDigits(f.month);
    out += u'-';
    out += twoDigits(f.day);
    out += u'T';
    out += twoDigits(f.hour);
    out += u':';
    out += twoDigits(f.minute);
    out += u':';
    out += twoDigits(f.second);
    out += u'.';
    out += threeDigits(f.millisecond);
    // The microsecond digits appear only when they are not zero: ".123", or ".123456".
    if (f.microsecond != 0)
        out += threeDigits(f.microsecond);
    // Local values carry no offset suffix.
    if (m_utc)
        out += u'Z';
    return out;
}

} // namespace parlowen
