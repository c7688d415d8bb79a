/*
 * Converts a video's subtitle and audio track lists to JSON arrays and back. Encoding writes flags
 * as 1/0 and absent optional values as null. Decoding first tries FlatArrayReader, which reads a
 * flat array of scalar-valued objects without building a nlohmann tree. On anything it gives up
 * on, decoding falls back to a full nlohmann parse. Both paths hand the per-track builder the same
 * Scalar view, so the type rules in requiredText, optionalText, optionalInt and flag apply
 * identically. A bad list throws AppError "Invalid <list> data: <reason>".
 */
#include "features/library/domain/video_track_json.h"

#include "core/errors/app_error.h"

#include <QVarLengthArray>

#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace parlowen::VideoTrackJson {

namespace {

// A null QString becomes JSON null and an empty one becomes "", so the decoder can tell an absent
// title from an empty one.
Json nullableTextJson(const QString& text)
{
    return text.isNull() ? Json(nullptr) : Json(text.toStdString());
}

Json nullableIntJson(const std::optional<int>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// For example: "Invalid audio track data: \"id\" is not a string".
[[noreturn]] void invalid(const char* list, const QString& reason)
{
    throw AppError(QStringLiteral("Invalid %1 data: %2").arg(QLatin1String(list), reason));
}

// One member value of a track object, as the decoding rules see it.
struct Scalar {
    // Missing means the key is absent; Other covers values the rules never accept, such as nested
    // values or an unsigned number above qint64's maximum.
    enum Kind { Missing, Null, Bool, Integer, Float, String, Other };
    Kind kind = Missing;
    qint64 integer = 0; // Integer
    double real = 0;    // Float
    QString text;       // String
};

// Track lists are flat: an array of objects whose members are strings,
// numbers, null or true/false. This reads exactly that, and gives up
// (nothing) on anything else -- nested values, \u escapes, numbers out of
// range, malformed UTF-8 or JSON errors -- which nlohmann then reads, or
// rejects, in full. What this accepts it reads as nlohmann would.
class FlatArrayReader {
public:
    // Inline room for the members of a track and the tracks of a usual
    // list: reading a row's lists then allocates nothing but their texts.
    using Object = QVarLengthArray<std::pair<std::string_view, Scalar>, 8>;
    using Objects = QVarLengthArray<Object, 2>;

    // Keeps only a view: the text must outlive the reader and the Objects it returns, because keys
    // are views into it.
    explicit FlatArrayReader(std::string_view text)
        : m_text(text)
    {}

    // Accepts "[", zero or more "{...}" objects separated by commas, then "]", with only
    // whitespace after it; a trailing comma as in "[{},]" gives up.
    std::optional<Objects> read()
    {
        Objects objects;
        skipSpace();
        if (!take('['))
            return std::nullopt;
        skipSpace();
        if (!take(']')) {
            do {
                skipSpace();
                if (!take('{'))
                    return std::nullopt;
                Object object;
                skipSpace();
                if (!take('}')) {
                    do {
                        skipSpace();
                        std::string_view key;
                        if (!rawString(key))
                            return std::nullopt;
                        skipSpace();
                        if (!take(':'))
                            return std::nullopt;
                        skipSpace();
                        Scalar value;
                        if (!scalar(value))
                            return std::nullopt;
                        object.emplace_back(key, std::move(value));
                        skipSpace();
                    } while (take(','));
                    if (!take('}'))
                        return std::nullopt;
                }
                objects.append(std::move(object));
                skipSpace();
            } while (take(','));
            if (!take(']'))
                return std::nullopt;
        }
        skipSpace();
        // Trailing data after the closing bracket, such as "[] x", gives up rather than being
        // ignored.
        if (m_pos != m_text.size())
            return std::nullopt;
        return objects;
    }

private:
    bool take(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Skips only the four JSON whitespace characters.
    void skipSpace()
    {
        while (m_pos < m_text.size()
               && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // substr clamps at the end of the text, so a truncated "nul" simply fails to match.
    bool literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    // A well-formed UTF-8 sequence starting at `i` (RFC 3629: no overlong
    // forms, no surrogates, nothing above U+10FFFF); its length or 0.
    size_t utf8Sequence(size_t i) const
    {
        // Past the end the byte reads as 0, which no continuation range accepts, so a truncated
        // sequence gives 0.
        const auto byte = [&](size_t k) { return k < m_text.size() ? static_cast<unsigned char>(m_text[k]) : 0u; };
        const unsigned b0 = byte(i);
        const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
            return byte(k) >= lo && byte(k) <= hi;
        };
        // For example, "é" is C3 A9 and gives 2; C0 and C1 would start only overlong forms and
        // fall through to 0.
        if (b0 >= 0xC2 && b0 <= 0xDF)
            return cont(i + 1) ? 2 : 0;
        // The second byte of E0 must be at least A0, which excludes overlong three-byte forms.
        if (b0 == 0xE0)
            return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
        if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF)
            return cont(i + 1) && cont(i + 2) ? 3 : 0;
        // ED is limited to 80..9F in the second byte, which excludes the surrogates D800..DFFF.
        if (b0 == 0xED)
            return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
        if (b0 == 0xF0)
            return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        if (b0 >= 0xF1 && b0 <= 0xF3)
            return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        // F4 is limited to 80..8F in the second byte, which caps the value at U+10FFFF.
        if (b0 == 0xF4)
            return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        return 0;
    }

    // A string without escapes, as a view of the input.
    bool rawString(std::string_view& out)
    {
        // Used for keys, which stay views into the input and are never copied.
        if (!take('"'))
            return false;
        const size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                out = m_text.substr(start, m_pos - start);
                ++m_pos;
                return true;
            }
            // A raw control character is invalid JSON; a backslash gives up so that an escaped key
            // goes to nlohmann.
            if (c < 0x20 || c == '\\')
                return false;
            if (c < 0x80) {
                ++m_pos;
            } else {
                const size_t length = utf8Sequence(m_pos);
                if (length == 0)
                    return false;
                m_pos += length;
            }
        }
        return false;
    }

    // A string value; simple escapes are decoded, \u gives up.
    bool string(QString& out)
    {
        // Decodes straight from the input until the first escape, and only then starts copying
        // into `decoded`.
        if (!take('"'))
            return false;
        std::string decoded;
        const size_t start = m_pos;
        bool escaped = false;
        while (m_pos < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                const std::string_view raw = m_text.substr(start, m_pos - start);
                ++m_pos;
                out = escaped ? QString::fromUtf8(decoded.data(), qsizetype(decoded.size()))
                              : QString::fromUtf8(raw.data(), qsizetype(raw.size()));
                // The string is read as UTF-8 from either `decoded` or the raw view. An empty JSON
                // string is kept as a non-null "", because a null QString stands for a missing or
                // null member in optionalText.
                if (out.isNull())
                    out = QString(QLatin1String(""));
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!escaped) {
                    // Copies the unescaped text before the first backslash once; later text is
                    // appended piece by piece.
                    decoded.assign(m_text.substr(start, m_pos - start));
                    escaped = true;
                }
                // A backslash as the last byte is an unterminated escape.
                if (m_pos + 1 >= m_text.size())
                    return false;
                char e = m_text[m_pos + 1];
                switch (e) {
                // These escapes stand for themselves, so `e` is kept as it is.
                case '"':
                case '\\':
                case '/':
                    break;
                case 'b':
                    e = '\b';
                    break;
                case 'f':
                    e = '\f';
                    break;
                case 'n':
                    e = '\n';
                    break;
                case 'r':
                    e = '\r';
                    break;
                case 't':
                    e = '\t';
                    break;
                default:
                    return false; // \u and anything else
                }
                decoded.push_back(e);
                m_pos += 2;
                continue;
            }
            size_t length = 1;
            // ASCII bytes take length 1; a byte at or above 0x80 must start a valid UTF-8
            // sequence.
            if (c >= 0x80 && (length = utf8Sequence(m_pos)) == 0)
                return false;
            if (escaped)
                decoded.append(m_text.substr(m_pos, length));
            m_pos += length;
        }
        return false;
    }

    // Follows the JSON number grammar: an optional minus, then 0 or a run of digits starting 1-9,
    // a fraction that needs at least one digit, and an exponent with an optional sign and at least
    // one digit. "01" reads as the integer 0, and the caller then gives up on the "1".
    bool number(Scalar& out)
    {
        const size_t start = m_pos;
        take('-');
        if (take('0')) {
        } else if (m_pos < m_text.size() && m_text[m_pos] >= '1' && m_text[m_pos] <= '9') {
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
        } else {
            return false;
        }
        bool isFloat = false;
        if (take('.')) {
            isFloat = true;
            const size_t digitsStart = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            if (m_pos == digitsStart)
                return false;
        }
        if (take('e') || take('E')) {
            isFloat = true;
            // Takes at most one sign, either "+" or "-".
            if (!take('+'))
                take('-');
            const size_t digitsStart = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            if (m_pos == digitsStart)
                return false;
        }
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_pos;
        if (isFloat) {
            // from_chars reports an out-of-range value such as "1e999" as an error, so the reader
            // gives up on it.
            const auto [end, error] = std::from_chars(first, last, out.real);
            if (error != std::errc() || end != last)
                return false; // out of range: leave it to nlohmann
            out.kind = Scalar::Float;
            return true;
        }
        // Eighteen characters always fit in qint64; "-12345678901234567" is 18 characters. A
        // 19-digit value goes to nlohmann, whose unsigned result scalarOf handles.
        if (last - first > 18)
            return false; // may not fit; nlohmann decides (unsigned or float)
        const auto [end, error] = std::from_chars(first, last, out.integer);
        if (error != std::errc() || end != last)
            return false;
        out.kind = Scalar::Integer;
        return true;
    }

    // The kind is set before parsing and counts only when the parse returns true; an opening
    // bracket or brace, which would be a nested value, gives up.
    bool scalar(Scalar& out)
    {
        if (m_pos >= m_text.size())
            return false;
        switch (m_text[m_pos]) {
        case '"':
            out.kind = Scalar::String;
            return string(out.text);
        case 'n':
            out.kind = Scalar::Null;
            return literal("null");
        case 't':
            out.kind = Scalar::Bool;
            return literal("true");
        case 'f':
            out.kind = Scalar::Bool;
            return literal("false");
        case '[':
        case '{':
            return false;
        default:
            return number(out);
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// The same view of a member of a parsed nlohmann object.
Scalar scalarOf(const Json& object, const char* key)
{
    Scalar s;
    const Json* member = json::findMember(object, key);
    if (!member)
        return s;
    if (member->is_null()) {
        s.kind = Scalar::Null;
    } else if (member->is_boolean()) {
        s.kind = Scalar::Bool;
    } else if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value <= std::uint64_t(std::numeric_limits<qint64>::max())) {
            s.kind = Scalar::Integer;
            s.integer = qint64(value);
        } else {
            s.kind = Scalar::Other; // never 1, never an index
        }
    } else if (member->is_number_integer()) {
        s.kind = Scalar::Integer;
        s.integer = member->get<std::int64_t>();
    } else if (member->is_number_float()) {
        s.kind = Scalar::Float;
        s.real = member->get<double>();
    } else if (member->is_string()) {
        s.kind = Scalar::String;
        s.text = QString::fromStdString(member->get_ref<const std::string&>());
    } else {
        s.kind = Scalar::Other;
    }
    return s;
}

// Scans from the back so the last of repeated keys counts; an absent key gives the shared default
// Scalar, whose kind is Missing.
const Scalar& memberOf(const FlatArrayReader::Object& object, std::string_view key)
{
    static const Scalar missing;
    // The last of repeated keys counts, as in nlohmann.
    for (auto it = object.crbegin(); it != object.crend(); ++it) {
        if (it->first == key)
            return it->second;
    }
    return missing;
}

// Missing, null and non-string values all throw; an empty string is accepted.
QString requiredText(const Scalar& s, const char* key, const char* list)
{
    if (s.kind != Scalar::String)
        invalid(list, QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    return s.text;
}

QString optionalText(const Scalar& s, const char* key, const char* list)
{
    if (s.kind == Scalar::Missing || s.kind == Scalar::Null)
        return {};
    return requiredText(s, key, list);
}

// A float such as 2.0, or an integer outside int's range such as 3000000000, throws rather than
// being rounded or clipped.
std::optional<int> optionalInt(const Scalar& s, const char* key, const char* list)
{
    if (s.kind == Scalar::Missing || s.kind == Scalar::Null)
        return std::nullopt;
    if (s.kind == Scalar::Integer && s.integer >= std::numeric_limits<int>::min()
        && s.integer <= std::numeric_limits<int>::max())
        return int(s.integer);
    invalid(list, QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
}

// Only the number 1 (1 or 1.0) is true.
bool flag(const Scalar& s)
{
    // Anything else reads false, including 0, 2, "1", a missing member, and JSON true, which is
    // Bool rather than Integer.
    return (s.kind == Scalar::Integer && s.integer == 1) || (s.kind == Scalar::Float && s.real == 1.0);
}

// Decodes the list with `make(member)` per object, where member(key) gives a Scalar.
template <typename Track, typename Make>
QList<Track> decode(QByteArrayView utf8, const char* list, Make make)
{
    // A null view means no list and gives an empty result. An empty but non-null view reaches
    // nlohmann and throws "not JSON".
    if (utf8.isNull())
        return {};
    const std::string_view text(utf8.data(), size_t(utf8.size()));
    QList<Track> tracks;
    // The exact text that the encoders write for an empty list is handled without parsing.
    if (text == "[]")
        return tracks;
    // When the flat reader gives up, its partial work is dropped and the whole text is parsed
    // again by nlohmann below.
    if (auto objects = FlatArrayReader(text).read()) {
        tracks.reserve(qsizetype(objects->size()));
        for (const auto& object : *objects)
            tracks.append(make([&object](const char* key) -> Scalar { return memberOf(object, key); }));
        return tracks;
    }
    // The non-throwing parse returns a discarded value on a syntax error, which is turned into
    // AppError here.
    const Json array = Json::parse(text, nullptr, false);
    if (array.is_discarded())
        invalid(list, QStringLiteral("not JSON"));
    if (!array.is_array())
        invalid(list, QStringLiteral("not a list"));
    tracks.reserve(qsizetype(array.size()));
    // Each element must be an object; its members may be of any type, and the builder's rules
    // reject the wrong ones.
    for (const Json& element : array) {
        if (!element.is_object())
            invalid(list, QStringLiteral("an entry is not an object"));
        tracks.append(make([&element](const char* key) { return scalarOf(element, key); }));
    }
    return tracks;
}

} // namespace

Json subtitleTracksToJson(const QList<SubtitleTrack>& tracks)
{
    Json array = Json::array();
    for (const SubtitleTrack& t : tracks) {
        Json object = Json::object();
        object["id"] = t.id.toStdString();
        object["language"] = t.language.toStdString();
        object["file_path"] = t.filePath.toStdString();
        // Flags are written as 1/0, which flag() reads back as true/false.
        object["is_embedded"] = t.isEmbedded ? 1 : 0;
        object["track_index"] = nullableIntJson(t.trackIndex);
        object["title"] = nullableTextJson(t.title);
        array.push_back(std::move(object));
    }
    return array;
}

Json audioTracksToJson(const QList<AudioTrack>& tracks)
{
    Json array = Json::array();
    for (const AudioTrack& t : tracks) {
        Json object = Json::object();
        object["id"] = t.id.toStdString();
        object["language"] = t.language.toStdString();
        object["track_index"] = nullableIntJson(t.trackIndex);
        object["title"] = nullableTextJson(t.title);
        object["is_default"] = t.isDefault ? 1 : 0;
        array.push_back(std::move(object));
    }
    return array;
}

// An empty list is written as "[]", the text that decode() returns early for.
QString encodeSubtitleTracks(const QList<SubtitleTrack>& tracks)
{
    return tracks.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(dumpCompact(subtitleTracksToJson(tracks)));
}

QString encodeAudioTracks(const QList<AudioTrack>& tracks)
{
    return tracks.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(dumpCompact(audioTracksToJson(tracks)));
}

// Each object needs id, language and file_path as strings; a missing is_embedded reads false, and
// a missing track_index or title is left unset.
QList<SubtitleTrack> decodeSubtitleTracks(QByteArrayView utf8)
{
    constexpr const char* list = "subtitle track";
    return decode<SubtitleTrack>(utf8, list, [list](const auto& member) {
        SubtitleTrack t;
        t.id = requiredText(member("id"), "id", list);
        t.language = requiredText(member("language"), "language", list);
        t.filePath = requiredText(member("file_path"), "file_path", list);
        t.isEmbedded = flag(member("is_embedded"));
        t.trackIndex = optionalInt(member("track_index"), "track_index", list);
        t.title = optionalText(member("title"), "title", list);
        return t;
    });
}

// Follows the same rules as subtitles, but with no file path; is_default reads true only for the
// number 1.
QList<AudioTrack> decodeAudioTracks(QByteArrayView utf8)
{
    constexpr const char* list = "audio track";
    return decode<AudioTrack>(utf8, list, [list](const auto& member) {
        AudioTrack t;
        t.id = requiredText(member("id"), "id", list);
        t.language = requiredText(member("language"), "language", list);
        t.trackIndex = optionalInt(member("track_index"), "track_index", list);
        t.title = optionalText(member("title"), "title", list);
        t.isDefault = flag(member("is_default"));
        return t;
    });
}

} // namespace parlowen::VideoTrackJson
