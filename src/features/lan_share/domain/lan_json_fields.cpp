/*
 * Strict readers for the members of a peer's JSON records. Each reader looks a member up, treats a
 * null member as absent, and checks the member's type and, for integers, its inclusive range. On
 * any mismatch it throws through fail, which builds an AppError naming the record and the member
 * but never the value. Required readers throw when the member is absent, optional readers return a
 * fallback or nothing, and textIfString never throws.
 */
#include "features/lan_share/domain/lan_json_fields.h"

#include "core/errors/app_error.h"

namespace parlowen::lanjson {

namespace {

// Never returns because fail always throws; callers rely on this and read the value right after
// the check.
[[noreturn]] void badMember(const char* record, const char* key, const char* expected)
{
    fail(record,
         QStringLiteral("\"%1\" is missing or not %2").arg(QString::fromLatin1(key), QString::fromLatin1(expected)));
}

const Json* present(const Json& object, const char* key)
{
    const Json* value = json::findMember(object, key);
    // A JSON null counts as absent, so {"x": null} reads like an object without x.
    return value && !value->is_null() ? value : nullptr;
}

// The integer of a JSON number that is an integer, when it fits qint64.
std::optional<qint64> integerValue(const Json& value)
{
    // An unsigned value above qint64's maximum gives nothing, which checkedInt reports as "not an
    // integer" rather than "out of range". Booleans and doubles also give nothing.
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    return std::nullopt;
}

qint64 checkedInt(const Json& value, const char* key, const char* record, qint64 min, qint64 max)
{
    const std::optional<qint64> number = integerValue(value);
    if (!number)
        badMember(record, key, "an integer");
    // The bounds are inclusive: with min 1 and max 255, both 1 and 255 pass and 256 fails.
    if (*number < min || *number > max)
        fail(record, QStringLiteral("\"%1\" is out of range").arg(QString::fromLatin1(key)));
    return *number;
}

} // namespace

void fail(const char* record, const QString& detail)
{
    throw AppError(QStringLiteral("Invalid %1: %2").arg(QString::fromLatin1(record), detail));
}

void requireObject(const Json& value, const char* record)
{
    if (!value.is_object())
        fail(record, QStringLiteral("not a JSON object"));
}

QString requireText(const Json& object, const char* key, const char* record)
{
    const Json* value = present(object, key);
    if (!value || !value->is_string())
        badMember(record, key, "text");
    return QString::fromStdString(value->get<std::string>());
}

QString requireSessionId(const Json& object, const char* key, const char* record)
{
    const QString id = requireText(object, key, record);
    // Checked position by position. Indexes 8, 13, 18 and 23 must be '-' and the other 32
    // characters lower-case hex, so "123e4567-e89b-12d3-a456-426614174000" passes and the same
    // text in upper case fails.
    bool ok = id.size() == 36;
    for (qsizetype i = 0; ok && i < id.size(); ++i) {
        const QChar c = id.at(i);
        ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == u'-'
                                                       : (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    }
    if (!ok)
        badMember(record, key, "a session id");
    return id;
}

std::optional<QString> optionalText(const Json& object, const char* key, const char* record)
{
    const Json* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        badMember(record, key, "text");
    return QString::fromStdString(value->get<std::string>());
}

qint64 requireInt(const Json& object, const char* key, const char* record, qint64 min, qint64 max)
{
    const Json* value = present(object, key);
    if (!value)
        badMember(record, key, "an integer");
    return checkedInt(*value, key, record, min, max);
}

qint64 optionalInt(const Json& object, const char* key, const char* record, qint64 fallback, qint64 min, qint64 max)
{
    const Json* value = present(object, key);
    if (!value)
        return fallback;
    return checkedInt(*value, key, record, min, max);
}

const Json& requireObjectMember(const Json& object, const char* key, const char* record)
{
    const Json* value = present(object, key);
    if (!value || !value->is_object())
        badMember(record, key, "an object");
    return *value;
}

const Json* optionalArray(const Json& object, const char* key, const char* record)
{
    const Json* value = present(object, key);
    if (value && !value->is_array())
        badMember(record, key, "a list");
    return value;
}

std::optional<QString> textIfString(const Json& object, const char* key)
{
    // Checks the type of the object itself because it reads through object.find rather than
    // findMember; a missing member or one of the wrong type gives nothing instead of throwing.
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace parlowen::lanjson
