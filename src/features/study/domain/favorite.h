#pragma once

// A sentence, word or grammar note the learner saved while studying a video,
// and its three serial forms: the row of the local `favorites` table, the
// server's JSON as read, and the JSON body sent to the server.
//
// A favorite points at its video only by the video's id and at its sentence
// only by start time and text. Values are changed by copy; the only change a
// copy makes is the video id (relinking).

#include "core/utils/iso_date_time.h"
#include "core/utils/json.h"
#include "infra/db/sql_value.h"

#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

struct FavoriteType {
    static inline const QString sentence = QStringLiteral("sentence");
    static inline const QString word = QStringLiteral("word");
    static inline const QString grammar = QStringLiteral("grammar");
};

struct Favorite {
    // A favorite made on this device: the creation time in milliseconds
    // since the epoch, in decimal. One from the server: the server's id.
    QString id{};
    QString videoId{};
    // Kept with millisecond precision; zero when the sentence had no cue.
    std::chrono::microseconds startTime{0};
    QString type{}; // FavoriteType; readers take any other value as a sentence
    QString content{};
    std::optional<QString> note{};
    std::optional<QString> extra{}; // JSON text of the per-type details
    bool archived = false;
    std::optional<IsoDateTime> createdAt{};
    std::optional<IsoDateTime> updatedAt{};

    // The id of a favorite made now; unique within the process.
    static QString newId();
    // Whether the id is one newId() makes (13 to 19 decimal digits): a
    // favorite the server has not given its own id yet.
    static bool isLocalId(const QString& id);

    qint64 startTimeMs() const;

    Favorite copyWith(const QString& newVideoId) const;

    // The table row, columns in table order. Missing dates become the
    // current local time; `archived` is bound as 1 or 0.
    SqlColumnValues toMap() const;
    // Throws AppError when id, video_id, type or content is not text, note or
    // extra is neither text nor NULL, or a date is not an ISO-8601 text.
    static Favorite fromMap(const SqlRecord& row);
};

// A start time in whole milliseconds from one value: a number as it is, a
// text trimmed and read as a number (decimal, or integer with "0x"); times
// 1000 with `treatAsSeconds`; rounded half away from zero. Nothing for
// null, any other kind, unreadable text, NaN, infinity or a result beyond
// 64 bits. (Durations never reach these forms: rows and JSON hold numbers.)
std::optional<qint64> normalizeStartTime(const Json& value, bool treatAsSeconds = false);
std::optional<qint64> normalizeStartTime(const SqlValue& value, bool treatAsSeconds = false);

// The first of "start_time_ms", "startTimeMs" (milliseconds), "start_time",
// "start_time_seconds", "start_time_sec", "start_seconds" (seconds) that
// gives a value; 0 when none does.
qint64 extractStartTimeMs(const SqlRecord& row);
qint64 extractStartTimeMs(const Json& object);

// A value of the server's JSON as text, the way ids and numbers are
// compared: strings as they are, numbers in decimal (42 -> "42"), null or
// missing (nullptr) as "", anything else as compact JSON.
QString serverTextForm(const Json* value);

// A favorite from one of the server's JSON objects. Throws AppError when
// "note" is neither a string nor null, or a date is present and not a string.
Favorite favoriteFromServer(const Json& object);

// The JSON object `extra` holds; nothing for none, blank text, text that is
// not JSON, or JSON that is not an object.
std::optional<Json> tryParseExtra(const std::optional<QString>& extra);

// The body that creates `favorite` on the server for the profile, under the
// server's id of its video.
Json favoriteServerBody(const Favorite& favorite, qint64 profileId, const QString& serverVideoId);

} // namespace parlowen
