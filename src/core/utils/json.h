#pragma once

// JSON that goes to disk or over the wire. ordered_json keeps the key order
// and keeps integers and doubles apart (1 stays "1", 1.0 stays "1.0"), which
// QJsonObject does not.
//
// Text written by dumpCompact is the form the server and stored data use: no spaces,
// UTF-8 with non-ASCII characters as they are, only '"', '\\' and control
// characters escaped (\b \t \n \f \r, else \u00xx), and doubles in their
// shortest round-trip form: "1.0", "0.1", "1e-7", "1e+21", decimal notation
// from 1e-6 up to below 1e21.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace parlowen {

using Json = nlohmann::ordered_json;

namespace json {

inline std::string toStdString(const QString& text)
{
    return text.toStdString();
}
inline QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// Any JSON value; nothing for text that is not JSON. Never throws.
std::optional<Json> parse(const QByteArray& utf8);
// A JSON object; nothing for text that is not JSON or JSON that is not an object.
std::optional<Json> parseObject(const QByteArray& utf8);

QByteArray dumpCompact(const Json& value);
std::string dumpCompactStd(const Json& value);

// The member `key` of `object`; null when `object` is not an object or has no such key.
const Json* findMember(const Json& object, std::string_view key);

// Member getters: the fallback when the member is missing or of another type.
QString getString(const Json& object, std::string_view key, const QString& fallback = {});
// Integers only (a double such as 2.0 gives the fallback).
qint64 getInt(const Json& object, std::string_view key, qint64 fallback = 0);
bool getBool(const Json& object, std::string_view key, bool fallback = false);
// Any number: integers are widened.
double getDouble(const Json& object, std::string_view key, double fallback = 0.0);

inline bool isInteger(const Json& value)
{
    return value.is_number_integer();
}
inline bool isDouble(const Json& value)
{
    return value.is_number_float();
}

} // namespace json

// Shorter names for the parse helpers used everywhere.
inline std::optional<Json> parseJsonObject(const QByteArray& utf8)
{
    return json::parseObject(utf8);
}
inline QByteArray dumpCompact(const Json& value)
{
    return json::dumpCompact(value);
}

} // namespace parlowen
