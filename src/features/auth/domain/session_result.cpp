/*
 * Builds session outcomes and turns a server's error object into one line of text for the screen.
 * SessionResult::failure makes every error value an object, and extractErrorMessage reads that
 * object through a fixed order of keys. When those keys give nothing, it falls back to a
 * depth-first search with extractFirstText, which reads each leaf through jsonValueText.
 */
#include "features/auth/domain/session_result.h"

#include "core/utils/text.h"

namespace parlowen {

SessionResult SessionResult::ok(Json data)
{
    return SessionResult{true, std::move(data)};
}

SessionResult SessionResult::failure(Json error)
{
    if (error.is_object())
        return SessionResult{false, std::move(error)};
    // A list such as ["bad code"] becomes {"error": ["bad code"]}, so `data` is an object on both
    // the success and the failure path.
    Json wrapped = Json::object();
    wrapped["error"] = std::move(error);
    return SessionResult{false, std::move(wrapped)};
}

QString jsonValueText(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers, and also lists and objects, take their compact JSON form; for example, 42 gives
    // "42".
    return QString::fromUtf8(dumpCompact(value));
}

std::optional<QString> extractFirstText(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_array() || value.is_object()) {
        // Iterating an object visits only its values, so keys never count as text, and the first
        // non-blank leaf in order wins.
        for (const Json& element : value) {
            if (std::optional<QString> found = extractFirstText(element))
                return found;
        }
        return std::nullopt;
    }
    const QString trimmed = text::trim(jsonValueText(value));
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString extractErrorMessage(const std::optional<Json>& errorObject)
{
    if (!errorObject || !errorObject->is_object())
        return kRequestFailedMessage;
    const Json& error = *errorObject;

    // The first of "error", "detail", "message" that is present and not null
    // is the candidate; its text is the answer unless it is empty.
    for (const char* key : {"error", "detail", "message"}) {
        const Json* candidate = json::findMember(error, key);
        if (!candidate || candidate->is_null())
            continue;
        const QString text = jsonValueText(*candidate);
        if (!text.isEmpty())
            return text;
        // An empty text under the first present key ends the key search, so the later keys of the
        // three are reached only through the catch-all loop below.
        break;
    }

    if (const Json* nonField = json::findMember(error, "non_field_errors")) {
        if (std::optional<QString> found = extractFirstText(*nonField))
            return *found;
    }
    if (const Json* fieldErrors = json::findMember(error, "field_errors"); fieldErrors && fieldErrors->is_object()) {
        if (std::optional<QString> found = extractFirstText(*fieldErrors))
            return *found;
    }
    // The catch-all walks every entry, including those already tried above; "error_code" is
    // skipped so that a code is never shown as the reason.
    for (auto it = error.begin(); it != error.end(); ++it) {
        if (it.key() == "error_code")
            continue;
        if (std::optional<QString> found = extractFirstText(it.value()))
            return *found;
    }
    return kRequestFailedMessage;
}

} // namespace parlowen
