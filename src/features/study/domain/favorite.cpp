/*
 * Converts favorites between three forms: the local table row, the server's JSON as read, and the
 * JSON body sent to the server. A start time may arrive under any of several keys, in milliseconds
 * or seconds, as an integer, a real or text. extractStartTimeMs tries the keys in order and hands
 * each value to normalizeStartTime, which sends integers, reals and text to helpers that share one
 * rounding and 64-bit range check. Row readers throw AppError naming the row's id and column when
 * a value has the wrong kind, while the server reader takes missing or null members as empty. When
 * a row is written, missing dates are filled from a single clock reading.
 */
#include "features/study/domain/favorite.h"

#include "core/errors/app_error.h"
#include "core/utils/duration.h"
#include "domain/timestamp_id.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace parlowen {

namespace {

// Keys a start time may come under, first match wins; true: in seconds.
constexpr std::array<std::pair<const char*, bool>, 6> kStartTimeKeys{{
    {"start_time_ms", false},
    {"startTimeMs", false},
    {"start_time", true},
    {"start_time_seconds", true},
    {"start_time_sec", true},
    {"start_seconds", true},
}};

// Scaling comes before rounding, so 1.2345 seconds becomes 1234.5 and then 1235 ms. A huge finite
// number of seconds can overflow to infinity when multiplied, and the finiteness check below
// catches that.
std::optional<qint64> roundedMilliseconds(double number, bool treatAsSeconds)
{
    const double ms = treatAsSeconds ? number * 1000.0 : number;
    if (!std::isfinite(ms))
        return std::nullopt;
    const double rounded = std::round(ms); // halves away from zero
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return std::nullopt;
    // The range check above keeps this cast inside qint64; -2^63 itself passes and converts
    // exactly.
    return static_cast<qint64>(rounded);
}

// A number written as text: an integer (decimal, or hexadecimal after
// "0x"), else a decimal number with an optional exponent.
std::optional<double> parseNumber(const QString& raw)
{
    // Every parse below sees the trimmed text, so " 42 " reads as 42.
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Plain decimal integers are tried first, so "1500" is read as a whole number before any
    // decimal-point parsing.
    const qint64 integer = text.toLongLong(&ok, 10);
    if (ok)
        return static_cast<double>(integer);
    // The sign is removed before looking for the prefix, so "-0x10" leaves digits "0x10", parses
    // "10" in base 16 and returns -16.
    const bool negative = text.startsWith(u'-');
    const QStringView digits = QStringView(text).mid(negative || text.startsWith(u'+') ? 1 : 0);
    if (digits.startsWith(u"0x", Qt::CaseInsensitive)) {
        const qint64 hex = digits.mid(2).toLongLong(&ok, 16);
        // A second sign after the prefix is refused; "0x-5" gives nothing rather than -5.
        if (ok && !digits.mid(2).startsWith(u'-') && !digits.mid(2).startsWith(u'+'))
            return static_cast<double>(negative ? -hex : hex);
        return std::nullopt;
    }
    // Everything else, such as "1.5" or "2e3", is read as a double; text that is neither an
    // integer nor a double gives nothing.
    const double number = text.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

std::optional<qint64> normalizeText(const QString& text, bool treatAsSeconds)
{
    const std::optional<double> number = parseNumber(text);
    return number ? roundedMilliseconds(*number, treatAsSeconds) : std::nullopt;
}

// Integers in whole milliseconds need no floating point on the way.
std::optional<qint64> normalizeInteger(qint64 value, bool treatAsSeconds)
{
    // Milliseconds stay exact, even beyond 2^53 where a double would drop digits. Seconds go
    // through the double path, so 3 becomes 3000.
    if (!treatAsSeconds)
        return value;
    return roundedMilliseconds(static_cast<double>(value), true);
}

QString jsonText(const Json& value)
{
    // Callers check is_string first; this helper does no kind check of its own.
    return QString::fromStdString(value.get<std::string>());
}

// Missing and null give nothing. A string that IsoDateTime::parse refuses also gives nothing,
// where rowDate would throw.
std::optional<IsoDateTime> serverDate(const Json& object, const char* key)
{
    const Json* value = json::findMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw AppError(QStringLiteral("Favorite from the server: \"%1\" is not a string").arg(QLatin1String(key)));
    return IsoDateTime::parse(jsonText(*value));
}

// The message names the row by its id only when that id is text, so a row with a broken id column
// still produces an error, showing "?".
[[noreturn]] void invalidRow(const SqlRecord& row, const QString& column, const QString& reason)
{
    const SqlValue id = row.value(QStringLiteral("id"));
    const QString name = id.type() == SqlValue::Type::Text ? id.toText() : QStringLiteral("?");
    throw AppError(QStringLiteral("Invalid favorite row %1: %2 %3").arg(name, column, reason));
}

QString requiredText(const SqlRecord& row, const QString& column)
{
    const SqlValue value = row.value(column);
    if (value.type() != SqlValue::Type::Text)
        invalidRow(row, column, QStringLiteral("is not text"));
    return value.toText();
}

std::optional<QString> nullableText(const SqlRecord& row, const QString& column)
{
    const SqlValue value = row.value(column);
    if (value.isNull())
        return std::nullopt;
    if (value.type() != SqlValue::Type::Text)
        invalidRow(row, column, QStringLiteral("is neither text nor NULL"));
    return value.toText();
}

// A NULL date is no date, but text that does not parse as a date throws.
std::optional<IsoDateTime> rowDate(const SqlRecord& row, const QString& column)
{
    const std::optional<QString> text = nullableText(row, column);
    if (!text)
        return std::nullopt;
    std::optional<IsoDateTime> parsed = IsoDateTime::parse(*text);
    if (!parsed)
        invalidRow(row, column, QStringLiteral("is not a date: \"%1\"").arg(*text));
    return parsed;
}

} // namespace

QString Favorite::newId()
{
    return TimestampId::next();
}

bool Favorite::isLocalId(const QString& id)
{
    // The length is checked before the digits are scanned; 19 is the most decimal digits a
    // positive qint64 has. "1700000000000" passes, while an empty id or one with a sign or letters
    // does not.
    return id.size() >= 13 && id.size() <= 19
        && std::all_of(id.cbegin(), id.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

qint64 Favorite::startTimeMs() const
{
    return toWholeMilliseconds(startTime);
}

Favorite Favorite::copyWith(const QString& newVideoId) const
{
    // Everything except the video id is kept, including the id and both dates.
    Favorite copy = *this;
    copy.videoId = newVideoId;
    return copy;
}

SqlColumnValues Favorite::toMap() const
{
    // One reading of the clock for both dates of a row.
    QString now;
    // now stays null until a date is missing, so the clock is read at most once and both missing
    // dates get the same text.
    const auto dateText = [&now](const std::optional<IsoDateTime>& date) {
        if (date)
            return date->toIsoString();
        if (now.isNull())
            now = IsoDateTime::nowLocal().toIsoString();
        return now;
    };
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("video_id"), videoId},
        {QStringLiteral("start_time_ms"), startTimeMs()},
        {QStringLiteral("type"), type},
        {QStringLiteral("content"), content},
        {QStringLiteral("note"), SqlValue::fromOptional(note)},
        {QStringLiteral("extra"), SqlValue::fromOptional(extra)},
        {QStringLiteral("archived"), archived},
        {QStringLiteral("created_at"), dateText(createdAt)},
        {QStringLiteral("updated_at"), dateText(updatedAt)},
    };
}

Favorite Favorite::fromMap(const SqlRecord& row)
{
    Favorite f;
    f.id = requiredText(row, QStringLiteral("id"));
    f.videoId = requiredText(row, QStringLiteral("video_id"));
    f.type = requiredText(row, QStringLiteral("type"));
    f.content = requiredText(row, QStringLiteral("content"));
    f.note = nullableText(row, QStringLiteral("note"));
    f.extra = nullableText(row, QStringLiteral("extra"));
    // The row may hold its start time under any of the known keys; when none can be read, the
    // start time is 0.
    f.startTime = fromMilliseconds(extractStartTimeMs(row));
    const SqlValue archived = row.value(QStringLiteral("archived"));
    // Only a numeric 1 counts as archived; text "1", NULL or 2 all read as false.
    f.archived = (archived.type() == SqlValue::Type::Integer || archived.type() == SqlValue::Type::Real)
        && archived.toDouble() == 1.0;
    f.createdAt = rowDate(row, QStringLiteral("created_at"));
    f.updatedAt = rowDate(row, QStringLiteral("updated_at"));
    return f;
}

QString serverTextForm(const Json* value)
{
    // The result is empty but not null.
    if (!value || value->is_null())
        return QString(QLatin1String(""));
    if (value->is_string())
        return jsonText(*value);
    // Numbers and booleans come out as compact JSON text, so 42 becomes "42".
    return QString::fromUtf8(dumpCompact(*value));
}

std::optional<qint64> normalizeStartTime(const Json& value, bool treatAsSeconds)
{
    if (value.is_number_integer()) {
        // Unsigned values above qint64's maximum cannot go through get<qint64>. They take the
        // double path, where the range check refuses them.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return roundedMilliseconds(value.get<double>(), treatAsSeconds);
        return normalizeInteger(value.get<qint64>(), treatAsSeconds);
    }
    if (value.is_number_float())
        return roundedMilliseconds(value.get<double>(), treatAsSeconds);
    if (value.is_string())
        return normalizeText(jsonText(value), treatAsSeconds);
    // Booleans, arrays, objects and null give nothing.
    return std::nullopt;
}

std::optional<qint64> normalizeStartTime(const SqlValue& value, bool treatAsSeconds)
{
    // Only Integer, Real and Text values can give a time; NULL and every other kind give nothing.
    switch (value.type()) {
    case SqlValue::Type::Integer:
        return normalizeInteger(value.toInt64(), treatAsSeconds);
    case SqlValue::Type::Real:
        return roundedMilliseconds(value.toDouble(), treatAsSeconds);
    case SqlValue::Type::Text:
        return normalizeText(value.toText(), treatAsSeconds);
    default:
        return std::nullopt;
    }
}

qint64 extractStartTimeMs(const SqlRecord& row)
{
    // The first key that yields a value wins, even when that value is 0. A key whose value cannot
    // be read moves the search on, so start_time_ms NULL with start_time 1.5 gives 1500.
    for (const auto& [key, seconds] : kStartTimeKeys) {
        if (const auto ms = normalizeStartTime(row.value(QLatin1String(key)), seconds))
            return *ms;
    }
    return 0;
}

qint64 extractStartTimeMs(const Json& object)
{
    for (const auto& [key, seconds] : kStartTimeKeys) {
        const Json* value = json::findMember(object, key);
        if (!value)
            continue;
        if (const auto ms = normalizeStartTime(*value, seconds))
            return *ms;
    }
    return 0;
}

Favorite favoriteFromServer(const Json& object)
{
    Favorite f;
    f.id = serverTextForm(json::findMember(object, "id"));
    // The server's "video" member becomes the video id; a numeric id becomes decimal text.
    f.videoId = serverTextForm(json::findMember(object, "video"));
    f.startTime = fromMilliseconds(extractStartTimeMs(object));
    f.type = serverTextForm(json::findMember(object, "type"));
    f.content = serverTextForm(json::findMember(object, "content"));
    // An empty string counts as no note, but a note that is neither a string nor null throws.
    if (const Json* note = json::findMember(object, "note"); note && !note->is_null()) {
        if (!note->is_string())
            throw AppError(QStringLiteral("Favorite from the server: \"note\" is not a string"));
        if (!note->get_ref<const std::string&>().empty())
            f.note = jsonText(*note);
    }
    if (const Json* extra = json::findMember(object, "extra"); extra && !extra->is_null())
        f.extra = QString::fromUtf8(dumpCompact(*extra));
    const Json* archived = json::findMember(object, "archived");
    // Only JSON true archives; 1 or "true" read as false.
    f.archived = archived && archived->is_boolean() && archived->get<bool>();
    f.createdAt = serverDate(object, "created_at");
    f.updatedAt = serverDate(object, "updated_at");
    return f;
}

std::optional<Json> tryParseExtra(const std::optional<QString>& extra)
{
    // Blank text returns before any parsing.
    if (!extra || extra->trimmed().isEmpty())
        return std::nullopt;
    return json::parseObject(extra->toUtf8());
}

Json favoriteServerBody(const Favorite& favorite, qint64 profileId, const QString& serverVideoId)
{
    Json body = Json::object();
    body["profile"] = profileId;
    body["video"] = serverVideoId.toStdString();
    body["start_time_ms"] = favorite.startTimeMs();
    body["type"] = favorite.type.toStdString();
    body["content"] = favorite.content.toStdString();
    // The text goes as it is; blanks alone are no note.
    if (favorite.note && !favorite.note->trimmed().isEmpty())
        body["note"] = favorite.note->toStdString();
    // Extra goes into the body only when it parses as a JSON object; any other extra text is left
    // out.
    if (std::optional<Json> extra = tryParseExtra(favorite.extra))
        body["extra"] = std::move(*extra);
    body["archived"] = favorite.archived;
    body["client_id"] = favorite.id.toStdString();
    return body;
}

} // namespace parlowen
