#pragma once

#include "core/utils/iso_date_time.h"

#include <QByteArrayView>

#include <optional>

namespace parlowen {

// Reads the ISO-8601 dates of library rows. Gives what IsoDateTime::parse
// gives, faster for the one form the rows are written in
// ("YYYY-MM-DDTHH:MM:SS.mmm", optionally three more digits and "Z"): the
// fields are read by position, and the local offset is looked up once per
// calendar day instead of through the system's time-zone functions for
// every value. Anything else, and days near a change of the local offset,
// goes through IsoDateTime.
//
// The offsets found are shared by all readers for a minute, so a change of
// the system's time zone while the application runs is seen up to a minute
// late. Thread-safe.
class StoredDateReader {
public:
    static std::optional<IsoDateTime> read(QByteArrayView utf8);

    // Forgets the offsets found so far (tests that change the time zone).
    static void clearCache();

private:
    // The local offset in force all around the day, or nothing when it changes nearby.
    static std::optional<qint64> steadyOffsetMicros(qint64 wallDay);
};

} // namespace parlowen
