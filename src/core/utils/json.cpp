/*
 * Reads and writes JSON text. Parsing delegates to nlohmann's parser and turns every failure into
 * an empty optional. Writing walks the value recursively through append, which hands strings to
 * appendString and doubles to appendDouble, so the output layout does not depend on the library's
 * own dump. The member getters all go through findMember and fall back when the type does not
 * match.
 */
#include "core/utils/json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace parlowen::json {

namespace {

void appendString(std::string& out, const std::string& s)
{
    // Bytes at 0x20 and above, including every UTF-8 lead and continuation byte, are copied
    // unchanged; only quote, backslash and control bytes are escaped.
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Shortest round-trip digits, laid out like a JavaScript number's text, with
// ".0" added to a whole number in decimal notation.
void appendDouble(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign is written separately so -0.0 keeps its sign and comes out as "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    char buf[64];
    // Scientific form with no precision gives the shortest digits that read back to the same
    // double, for example 123.45 gives "1.2345e+02".
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, std::size_t(result.ptr - buf)); // d[.ddd]e[+-]xx
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, ePos)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    // Skips a leading '+' because from_chars does not accept one; a '-' is kept and parsed.
    std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    const int k = int(digits.size());
    const int n = exponent + 1; // value = 0.digits * 10^n
    // Traced with the digits "12345": n = 3 takes the second branch and gives "123.45", 1.0
    // (digits "1", n = 1) gives "1.0", 0.1 (n = 0) gives "0.1", 1e-7 (n = -6) and 1e21 (n = 22)
    // fall to exponent form "1e-7" and "1e+21".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, std::size_t(n));
        out += '.';
        out.append(digits, std::size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += n - 1 < 0 ? '-' : '+';
        out += std::to_string(std::abs(n - 1));
    }
}

void append(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        // Iteration follows ordered_json's insertion order, so keys come out in the order they
        // were added.
        for (auto it = value.cbegin(); it != value.cend(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, it.key());
            out += ':';
            append(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first)
                out += ',';
            first = false;
            append(out, element);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const Json::string_t&>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<Json::number_integer_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<Json::number_unsigned_t>());
        break;
    case Json::value_t::number_float:
        appendDouble(out, value.get<double>());
        break;
    // Binary and discarded values have no JSON text, so they are written as null.
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        out += "null";
        break;
    }
}

} // namespace

std::optional<Json> parse(const QByteArray& utf8)
{
    try {
        // With exceptions disabled, a syntax error yields a discarded value instead of throwing;
        // any exception that still escapes is caught below and also gives nothing.
        Json value = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Json> parseObject(const QByteArray& utf8)
{
    auto value = parse(utf8);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

std::string dumpCompactStd(const Json& value)
{
    std::string out;
    append(out, value);
    return out;
}

QByteArray dumpCompact(const Json& value)
{
    return QByteArray::fromStdString(dumpCompactStd(value));
}

const Json* findMember(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    // The key is copied into a std::string because find takes the object's key type.
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

QString getString(const Json& object, std::string_view key, const QString& fallback)
{
    const Json* v = findMember(object, key);
    return v && v->is_string() ? toQString(v->get_ref<const Json::string_t&>()) : fallback;
}

qint64 getInt(const Json& object, std::string_view key, qint64 fallback)
{
    const Json* v = findMember(object, key);
    if (!v)
        return fallback;
    // An unsigned value above qint64's maximum, such as 2^63, cannot be represented and gives the
    // fallback.
    if (v->is_number_unsigned()) {
        const auto u = v->get<Json::number_unsigned_t>();
        return u <= Json::number_unsigned_t(std::numeric_limits<qint64>::max()) ? qint64(u) : fallback;
    }
    return v->is_number_integer() ? v->get<Json::number_integer_t>() : fallback;
}

bool getBool(const Json& object, std::string_view key, bool fallback)
{
    const Json* v = findMember(object, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

double getDouble(const Json& object, std::string_view key, double fallback)
{
    const Json* v = findMember(object, key);
    // Integer members pass is_number and are converted to double by get<double>.
    return v && v->is_number() ? v->get<double>() : fallback;
}

} // namespace parlowen::json
