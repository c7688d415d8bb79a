#pragma once

// Strict readers for the LAN records a peer sends (session, video summary,
// manifest). A peer is untrusted: a required member that is missing, null or
// of another JSON type fails the whole record, and so does an integer
// outside the range the record allows. An integer is a JSON integer, never
// a bool, a double such as 2.0 or a text such as "1". Members that no rule
// names are ignored.
//
// Every failure is an AppError whose text names the record and the member
// (never its value: a session's secret must not reach a log).

#include "core/utils/json.h"

#include <QString>

#include <limits>
#include <optional>

namespace parlowen::lanjson {

// The record itself must be a JSON object.
void requireObject(const Json& value, const char* record);

QString requireText(const Json& object, const char* key, const char* record);
// Absent or null gives nothing.
std::optional<QString> optionalText(const Json& object, const char* key, const char* record);

// A lenient read for the peer's message members whose wrong type means "not
// given" (a device name, a reason): the text, or nothing when it is absent or
// not a string.
std::optional<QString> textIfString(const Json& object, const char* key);

qint64 requireInt(const Json& object, const char* key, const char* record,
                  qint64 min = std::numeric_limits<qint64>::min(), qint64 max = std::numeric_limits<qint64>::max());
// Absent or null gives `fallback`.
qint64 optionalInt(const Json& object, const char* key, const char* record, qint64 fallback,
                   qint64 min = std::numeric_limits<qint64>::min(), qint64 max = std::numeric_limits<qint64>::max());

// A member that must be a JSON object.
const Json& requireObjectMember(const Json& object, const char* key, const char* record);
// A session id: lower-case hexadecimal in the 8-4-4-4-12 layout of a UUID.
// The receiver names its transfer folder after it, so nothing else passes.
QString requireSessionId(const Json& object, const char* key, const char* record);
// A member that must be an array when present; absent or null gives null.
const Json* optionalArray(const Json& object, const char* key, const char* record);

// The failure of a record, for rules the readers above do not cover.
[[noreturn]] void fail(const char* record, const QString& detail);

} // namespace parlowen::lanjson
