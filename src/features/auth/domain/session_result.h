#pragma once

#include "core/utils/json.h"

#include <QString>

#include <optional>

namespace parlowen {

// The outcome of an account call that opens or describes a session (sign-in,
// registration, the current account): on success the response object, on
// failure the server's error object. `data` is always a JSON object.
struct SessionResult {
    bool success = false;
    Json data = Json::object();

    static SessionResult ok(Json data);
    // An object is kept as it is; any other value (list, text, number, null)
    // is wrapped as {"error": value}.
    static SessionResult failure(Json error);

    bool operator==(const SessionResult&) const = default;
};

// The text shown for a server's error object. The reason is looked for under
// "error", then "detail", then "message"; then the first text in
// "non_field_errors", in the values of "field_errors", and finally in any
// other entry except "error_code". kRequestFailedMessage when nothing is found or
// there is no error object.
QString extractErrorMessage(const std::optional<Json>& errorObject);

// The first non-blank text in a value, depth-first in order: a text trimmed,
// the first hit of a list's elements or an object's values, the text form of
// a number or boolean. Nothing for null or when every text is blank.
std::optional<QString> extractFirstText(const Json& value);

// A JSON value as readable text: a string as it is, a number as its digits,
// true/false, a list or object as compact JSON.
QString jsonValueText(const Json& value);

inline const QString kRequestFailedMessage = QStringLiteral("Request failed");

} // namespace parlowen
