#pragma once

// A point in time with microsecond precision that is either UTC or local time,
// and its ISO-8601 text.
//
// Text written: "YYYY-MM-DDTHH:MM:SS.mmm", then "uuu" only when the
// microsecond part is not zero, then "Z" only for a UTC value; a local value
// carries no offset. Years from -9999 to 9999 take four digits ("0012",
// "-0001"), others a sign and six ("+010000").
//
// Text read (what stored rows and server replies contain, and more):
//   date        YYYY-MM-DD or YYYYMMDD, the year may have a sign and 4-6 digits
//   time        optional, after "T" or a space: HH, HH:MM, HH:MM:SS, each colon
//               optional, seconds may have a fraction after "." or ","
//               (digits past the sixth are dropped, not rounded)
//   zone        optional, only after a time: "Z"/"z", or +HH, +HH:MM, +HHMM
//               (also with "-"), may be preceded by one space
// A value with a zone is UTC (an offset is subtracted); a value without one is
// local time. Fields past their range carry over instead of failing
// (month 13 is January of the next year, hour 24 the next day).

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <chrono>
#include <compare>
#include <optional>

namespace parlowen {

class IsoDateTime {
public:
    using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

    // Broken-down fields in the value's own zone (UTC or local).
    struct Fields {
        qint64 year = 1970;
        int month = 1; // 1..12
        int day = 1;   // 1..31
        int hour = 0;
        int minute = 0;
        int second = 0;
        int millisecond = 0;
        int microsecond = 0;
        bool operator==(const Fields&) const = default;
    };

    // The epoch, UTC.
    IsoDateTime() = default;
    IsoDateTime(TimePoint instant, bool isUtc) noexcept
        : m_instant(instant)
        , m_utc(isUtc)
    {}

    static IsoDateTime nowLocal();
    static IsoDateTime nowUtc();
    static IsoDateTime fromMsSinceEpoch(qint64 milliseconds, bool isUtc = false) noexcept;
    static IsoDateTime fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc = false) noexcept;

    // From fields read as UTC or as local time; out-of-range fields carry over.
    static IsoDateTime utc(qint64 year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                           int millisecond = 0, int microsecond = 0);
    static IsoDateTime local(qint64 year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                             int millisecond = 0, int microsecond = 0);

    // Nothing when the text does not follow the grammar above or the value
    // lies beyond +-100,000,000 days from the epoch.
    static std::optional<IsoDateTime> parse(QStringView text);

    TimePoint instant() const noexcept { return m_instant; }
    bool isUtc() const noexcept { return m_utc; }
    // Whole milliseconds, truncated toward zero.
    qint64 toMsSinceEpoch() const noexcept;
    qint64 microsecondsSinceEpoch() const noexcept { return m_instant.time_since_epoch().count(); }

    // The same instant seen in the other zone.
    IsoDateTime toUtc() const noexcept { return IsoDateTime(m_instant, true); }
    IsoDateTime toLocal() const noexcept { return IsoDateTime(m_instant, false); }

    Fields fields() const;
    QString toIsoString() const;

    IsoDateTime operator+(std::chrono::microseconds d) const noexcept { return IsoDateTime(m_instant + d, m_utc); }
    IsoDateTime operator-(std::chrono::microseconds d) const noexcept { return IsoDateTime(m_instant - d, m_utc); }
    std::chrono::microseconds operator-(const IsoDateTime& other) const noexcept { return m_instant - other.m_instant; }

    bool isAtSameMomentAs(const IsoDateTime& other) const noexcept { return m_instant == other.m_instant; }
    bool isBefore(const IsoDateTime& other) const noexcept { return m_instant < other.m_instant; }
    bool isAfter(const IsoDateTime& other) const noexcept { return m_instant > other.m_instant; }

    // Equal means the same instant in the same zone; ordering looks at the
    // instant only, so a UTC and a local value of one instant are equivalent
    // but not equal.
    bool operator==(const IsoDateTime& other) const noexcept = default;
    std::weak_ordering operator<=>(const IsoDateTime& other) const noexcept { return m_instant <=> other.m_instant; }

private:
    TimePoint m_instant{};
    bool m_utc = true;
};

} // namespace parlowen
