#include "features/subtitles/data/subtitle_parsers.h"

#include "core/utils/text.h"

#include <QDebug>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

namespace parlowen::subtitle_parsers {

namespace {

using std::chrono::microseconds;

constexpr char16_t kBom = 0xFEFF;
const QString kServiceTag = QStringLiteral("[SubtitleService] ");
const QString kEditorTag = QStringLiteral("[SubtitleEditorService] ");

bool isDigit(QChar c) noexcept
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isAsciiDigits(QStringView s, qsizetype from, qsizetype count) noexcept
{
    for (qsizetype i = from; i < from + count; ++i) {
        if (!isDigit(s[i]))
            return false;
    }
    return true;
}

int digitsValue(QStringView s, qsizetype from, qsizetype count) noexcept
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i)
        value = value * 10 + (s[i].unicode() - u'0');
    return value;
}

// A decimal number with an optional sign, as a 64-bit value; nothing when it
// is not one or does not fit.
std::optional<qint64> parseLong(QStringView s) noexcept
{
    // Up to 18 plain digits cannot overflow: the usual case, checked cheaply.
    if (!s.isEmpty() && s.size() <= 18) {
        quint64 value = 0; // unsigned: garbage may wrap, harmlessly
        bool digits = true;
        for (const QChar c : s) {
            const unsigned d = unsigned(c.unicode()) - unsigned(u'0');
            digits &= d <= 9;
            value = value * 10 + d;
        }
        if (digits)
            return qint64(value);
    }
    qsizetype i = 0;
    bool negative = false;
    if (!s.isEmpty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        i = 1;
    }
    if (i == s.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i]))
            return std::nullopt;
        if (__builtin_mul_overflow(value, qint64(10), &value)
            || __builtin_add_overflow(value, qint64(s[i].unicode() - u'0'), &value))
            return std::nullopt;
    }
    return negative ? -value : value;
}

// sum += count * unit, nothing on overflow.
bool addScaled(qint64& sum, qint64 count, qint64 unit) noexcept
{
    qint64 product = 0;
    return !__builtin_mul_overflow(count, unit, &product) && !__builtin_add_overflow(sum, product, &sum);
}

// prefix + decimal number, in one allocation.
QString numberedId(QStringView prefix, qint64 number)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    Q_UNUSED(ec);
    const qsizetype n = end - digits;
    QString id(prefix.size() + n, Qt::Uninitialized);
    QChar* out = id.data();
    for (QChar c : prefix)
        *out++ = c;
    for (qsizetype i = 0; i < n; ++i)
        *out++ = QChar(char16_t(digits[i]));
    return id;
}

// Appends a cue as the readers make it (not merged, created now), built in
// place in the list.
void appendCue(QList<SubtitleCue>& cues, QString id, microseconds start, microseconds end, QString text, int index,
               const IsoDateTime& now)
{
    SubtitleCue& cue = cues.emplaceBack();
    cue.id = std::move(id);
    cue.startTime = start;
    cue.endTime = end;
    cue.text = std::move(text);
    cue.index = index;
    cue.createdAt = now;
}

// Removes every `open` ... first following `close` (inclusive). With
// `allowEmpty` false, an `open` directly followed by `close` does not match
// (the pattern needs one character in between) and stays. One pass, linear.
QString removeDelimited(QStringView s, char16_t open, char16_t close, bool allowEmpty)
{
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    qsizetype nextClose = -2; // -2: not looked up yet, -1: none left
    const qsizetype n = s.size();
    while (i < n) {
        const qsizetype at = s.indexOf(QChar(open), i);
        if (at < 0) {
            out.append(s.sliced(i));
            break;
        }
        out.append(s.sliced(i, at - i));
        if (nextClose != -1 && nextClose <= at) {
            nextClose = s.indexOf(QChar(close), at + 1);
        }
        if (nextClose < 0) {
            // No closing character after this point: nothing more can match.
            out.append(s.sliced(at));
            break;
        }
        if (nextClose > at + 1 || allowEmpty) {
            i = nextClose + 1;
        } else {
            out.append(QChar(open));
            i = at + 1;
        }
    }
    return out;
}

// "<br\s*/?>" in any letter case -> "\n".
QString replaceBreakTags(QStringView s)
{
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype at = s.indexOf(QChar(u'<'), i);
        if (at < 0) {
            out.append(s.sliced(i));
            break;
        }
        out.append(s.sliced(i, at - i));
        qsizetype j = at + 1;
        bool matched = false;
        if (j + 1 < n && (s[j] == u'b' || s[j] == u'B') && (s[j + 1] == u'r' || s[j + 1] == u'R')) {
            j += 2;
            while (j < n && text::isWhiteSpace(s[j]))
                ++j;
            if (j < n && s[j] == u'/')
                ++j;
            if (j < n && s[j] == u'>')
                matched = true;
        }
        if (matched) {
            out.append(u'\n');
            i = j + 1;
        } else {
            out.append(u'<');
            i = at + 1;
        }
    }
    return out;
}

// Runs of three or more LF become two.
QString limitLineBreakRuns(const QString& s)
{
    qsizetype run = 0;
    bool tooLong = false;
    for (QChar c : s) {
        run = c == u'\n' ? run + 1 : 0;
        if (run == 3) {
            tooLong = true;
            break;
        }
    }
    if (!tooLong)
        return s;
    QString out;
    out.reserve(s.size());
    run = 0;
    for (QChar c : s) {
        if (c == u'\n') {
            if (++run <= 2)
                out.append(c);
        } else {
            run = 0;
            out.append(c);
        }
    }
    return out;
}

// Replaces every `entity` (which starts with "&") by `by`, left to right.
void replaceEntity(QString& s, QStringView entity, QChar by)
{
    qsizetype at = s.indexOf(QChar(u'&'));
    if (at < 0)
        return;
    QString out;
    qsizetype copied = 0;
    bool changed = false;
    while (at >= 0) {
        if (QStringView(s).sliced(at).startsWith(entity)) {
            if (!changed) {
                out.reserve(s.size());
                changed = true;
            }
            out.append(QStringView(s).sliced(copied, at - copied));
            out.append(by);
            copied = at + entity.size();
            at = s.indexOf(QChar(u'&'), copied);
        } else {
            at = s.indexOf(QChar(u'&'), at + 1);
        }
    }
    if (changed) {
        out.append(QStringView(s).sliced(copied));
        s = std::move(out);
    }
}

// The six entities, each throughout the text, in this order (so an escaped
// "&amp;lt;" ends as "<").
void replaceEntities(QString& s)
{
    if (!s.contains(QChar(u'&')))
        return;
    replaceEntity(s, u"&nbsp;", u' ');
    replaceEntity(s, u"&amp;", u'&');
    replaceEntity(s, u"&lt;", u'<');
    replaceEntity(s, u"&gt;", u'>');
    replaceEntity(s, u"&quot;", u'"');
    replaceEntity(s, u"&#39;", u'\'');
}

// Every run of white space -> one blank, then trimmed.
QString collapseAndTrim(const QString& s)
{
    return text::trim(text::collapseWhiteSpace(s));
}

struct SrtBlock {
    QStringView numberLine;
    QStringView timeLine;
    QStringView text; // third line to the end
};

// Calls f(position, parts) for each block of an SRT text, the blocks being
// separated by "\n\s*\n+": a LF, then white space that holds at least one
// more LF, up to and including the last LF of that white space. `parts` is
// empty for a block of fewer than three lines. One pass over the text.
template <typename F>
void forEachSrtBlock(QStringView s, F&& f)
{
    const qsizetype n = s.size();
    const QChar* data = s.data();
    qsizetype blockStart = 0;
    qsizetype position = 0;
    qsizetype firstLf = -1;
    qsizetype secondLf = -1;
    const auto finishBlock = [&](qsizetype end) {
        std::optional<SrtBlock> parts;
        if (secondLf >= 0)
            parts = SrtBlock{s.sliced(blockStart, firstLf - blockStart), s.sliced(firstLf + 1, secondLf - firstLf - 1),
                             s.sliced(secondLf + 1, end - secondLf - 1)};
        f(position++, parts);
    };
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype lf = s.indexOf(QChar(u'\n'), pos);
        if (lf < 0)
            break;
        qsizetype j = lf + 1;
        qsizetype lastLf = -1;
        while (j < n && text::isWhiteSpace(data[j])) {
            if (data[j] == u'\n')
                lastLf = j;
            ++j;
        }
        if (lastLf < 0) {
            if (firstLf < 0)
                firstLf = lf;
            else if (secondLf < 0)
                secondLf = lf;
            pos = j;
            continue;
        }
        finishBlock(lf);
        blockStart = lastLf + 1;
        firstLf = secondLf = -1;
        pos = lastLf + 1;
    }
    finishBlock(n);
}

// Prepares an SRT text for block splitting: one leading U+FEFF removed, line
// ends normalised, trimmed. Returns a view into `storage` or `input`.
QStringView prepareSrtText(QStringView input, QString& storage)
{
    QStringView s = withoutLeadingBom(input);
    if (s.contains(QChar(u'\r'))) {
        storage = normalizeLineEnds(s.toString());
        s = storage;
    }
    return text::trimmedView(s);
}

// Reads "[+-]digits" from a VTT or ASS time field; nothing on failure.
std::optional<qint64> wholeNumber(QStringView s)
{
    return parseLong(s);
}

// The fraction digits cut or padded with "0" on the right to `width`, read
// as a whole number (a sign among them is read as a sign, as any whole number).
std::optional<qint64> paddedFraction(QStringView fraction, qsizetype width)
{
    std::array<char16_t, 8> buffer{};
    for (qsizetype i = 0; i < width; ++i)
        buffer[size_t(i)] = i < fraction.size() ? fraction[i].unicode() : u'0';
    return parseLong(QStringView(buffer.data(), width));
}

// "<seconds>[.<fraction>[.<ignored>]]" as whole seconds and the fraction
// padded or cut to `digits` digits; shared by the LRC/VTT-style and ASS times.
struct SecondsAndFraction {
    qint64 seconds = 0;
    qint64 fraction = 0;
};

std::optional<SecondsAndFraction> secondsAndFraction(QStringView part, qsizetype digits)
{
    qsizetype dot = 0;
    while (dot < part.size() && part[dot] != u'.')
        ++dot;
    const auto seconds = wholeNumber(part.first(dot));
    if (!seconds)
        return std::nullopt;
    SecondsAndFraction out{*seconds, 0};
    if (dot < part.size()) {
        qsizetype end = dot + 1;
        while (end < part.size() && part[end] != u'.')
            ++end;
        const auto fraction = paddedFraction(part.sliced(dot + 1, end - dot - 1), digits);
        if (!fraction)
            return std::nullopt;
        out.fraction = *fraction;
    }
    return out;
}

// The first "-->" at or after `from`, -1 when none.
qsizetype findArrow(QStringView s, qsizetype from = 0) noexcept
{
    const QChar* d = s.data();
    for (qsizetype i = from; i + 2 < s.size(); ++i) {
        if (d[i] == u'-' && d[i + 1] == u'-' && d[i + 2] == u'>')
            return i;
    }
    return -1;
}

// The first "\n\n" at or after `from`, -1 when none.
qsizetype findBlankLine(QStringView s, qsizetype from) noexcept
{
    while (true) {
        const qsizetype lf = s.indexOf(QChar(u'\n'), from);
        if (lf < 0 || lf + 1 >= s.size())
            return -1;
        if (s[lf + 1] == u'\n')
            return lf;
        from = lf + 1;
    }
}

// Whether `s` matches `shape`, where "9" stands for any ASCII digit.
bool hasShape(QStringView s, const char* shape, qsizetype length) noexcept
{
    if (s.size() != length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = s[i].unicode();
        if (shape[i] == '9' ? !(c >= u'0' && c <= u'9') : c != char16_t(shape[i]))
            return false;
    }
    return true;
}

std::optional<microseconds> parseVttTimestamp(QStringView part)
{
    // The usual shapes first; anything else takes the general path below,
    // which reads these the same way.
    if (hasShape(part, "99:99:99.999", 12))
        return microseconds(((qint64(digitsValue(part, 0, 2)) * 3600 + digitsValue(part, 3, 2) * 60
                              + digitsValue(part, 6, 2)) * 1000 + digitsValue(part, 9, 3)) * 1000);
    if (hasShape(part, "99:99.999", 9))
        return microseconds(((qint64(digitsValue(part, 0, 2)) * 60 + digitsValue(part, 3, 2)) * 1000
                             + digitsValue(part, 6, 3)) * 1000);
    // The part before the first blank (cue settings follow it), split at
    // ":" into two or three fields; the seconds split at ".".
    const QChar* d = part.data();
    qsizetype n = 0;
    qsizetype colons[2] = {-1, -1};
    int colonCount = 0;
    for (; n < part.size() && d[n] != u' '; ++n) {
        if (d[n] == u':') {
            if (colonCount == 2)
                return std::nullopt;
            colons[colonCount++] = n;
        }
    }
    if (colonCount == 0)
        return std::nullopt;
    qint64 hours = 0;
    qsizetype minutesFrom = 0;
    if (colonCount == 2) {
        const auto h = wholeNumber(part.first(colons[0]));
        if (!h)
            return std::nullopt;
        hours = *h;
        minutesFrom = colons[0] + 1;
    }
    const qsizetype lastColon = colons[colonCount - 1];
    const auto minutes = wholeNumber(part.sliced(minutesFrom, lastColon - minutesFrom));
    if (!minutes)
        return std::nullopt;
    const auto secs = secondsAndFraction(part.sliced(lastColon + 1, n - lastColon - 1), 3);
    if (!secs)
        return std::nullopt;
    qint64 total = 0;
    if (!addScaled(total, hours, 3'600'000'000) || !addScaled(total, *minutes, 60'000'000)
        || !addScaled(total, secs->seconds, 1'000'000) || !addScaled(total, secs->fraction, 1'000))
        return std::nullopt;
    return microseconds(total);
}

std::optional<microseconds> parseAssTimestamp(QStringView field)
{
    // The usual shapes first (one or two hour digits).
    for (const qsizetype h : {1, 2}) {
        if (hasShape(field, h == 1 ? "9:99:99.99" : "99:99:99.99", 10 + h - 1))
            return microseconds(((qint64(digitsValue(field, 0, h)) * 3600 + digitsValue(field, h + 1, 2) * 60
                                  + digitsValue(field, h + 4, 2)) * 100 + digitsValue(field, h + 7, 2)) * 10'000);
    }
    // Exactly three ":"-separated fields; the seconds split at ".".
    const QChar* d = field.data();
    qsizetype colons[2] = {-1, -1};
    int colonCount = 0;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (d[i] == u':') {
            if (colonCount == 2)
                return std::nullopt;
            colons[colonCount++] = i;
        }
    }
    if (colonCount != 2)
        return std::nullopt;
    const auto hours = wholeNumber(field.first(colons[0]));
    const auto minutes = wholeNumber(field.sliced(colons[0] + 1, colons[1] - colons[0] - 1));
    if (!hours || !minutes)
        return std::nullopt;
    const auto secs = secondsAndFraction(field.sliced(colons[1] + 1), 2);
    if (!secs)
        return std::nullopt;
    qint64 total = 0;
    if (!addScaled(total, *hours, 3'600'000'000) || !addScaled(total, *minutes, 60'000'000)
        || !addScaled(total, secs->seconds, 1'000'000) || !addScaled(total, secs->fraction, 10'000))
        return std::nullopt;
    return microseconds(total);
}

char16_t asciiLower(char16_t c) noexcept
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Letter case is ignored for ASCII letters only, as lower-casing the text and
// comparing with a lower-case ASCII word would.
bool startsWithIgnoringAsciiCase(QStringView s, QLatin1StringView prefix) noexcept
{
    if (s.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (asciiLower(s[i].unicode()) != char16_t(prefix[i].unicode()))
            return false;
    }
    return true;
}

bool equalsIgnoringAsciiCase(QStringView s, QLatin1StringView word) noexcept
{
    return s.size() == word.size() && startsWithIgnoringAsciiCase(s, word);
}

// Whether the character at i starts an LRC timestamp
// "\[(\d{1,2}):(\d{2})(?:\.(\d{2,3}))?\]"; on success its end and time.
bool matchLrcTimestamp(QStringView s, qsizetype i, qsizetype& end, microseconds& time) noexcept
{
    const qsizetype n = s.size();
    if (s[i] != u'[')
        return false;
    qsizetype j = i + 1;
    qsizetype minuteDigits = 0;
    while (j + minuteDigits < n && isDigit(s[j + minuteDigits]) && minuteDigits < 3)
        ++minuteDigits;
    if (minuteDigits < 1 || minuteDigits > 2)
        return false;
    const int minutes = digitsValue(s, j, minuteDigits);
    j += minuteDigits;
    if (j >= n || s[j] != u':')
        return false;
    ++j;
    if (j + 2 > n || !isAsciiDigits(s, j, 2))
        return false;
    const int seconds = digitsValue(s, j, 2);
    j += 2;
    if (j >= n)
        return false;
    qint64 fraction = 0;
    if (s[j] == u'.') {
        qsizetype digits = 0;
        while (j + 1 + digits < n && isDigit(s[j + 1 + digits]) && digits < 4)
            ++digits;
        if (digits < 2 || digits > 3)
            return false;
        const int value = digitsValue(s, j + 1, digits);
        fraction = digits == 2 ? qint64(value) * 10'000 : qint64(value) * 1'000;
        j += 1 + digits;
        if (j >= n)
            return false;
    }
    if (s[j] != u']')
        return false;
    end = j + 1;
    time = microseconds(qint64(minutes) * 60'000'000 + qint64(seconds) * 1'000'000 + fraction);
    return true;
}

// "^\[(ar|ti|al|by|offset):[^\]]*\]$", any letter case.
bool isLrcMetadata(QStringView line) noexcept
{
    if (line.size() < 2 || line.front() != u'[' || line.back() != u']')
        return false;
    const QStringView inner = line.sliced(1, line.size() - 2);
    static const std::array<QLatin1StringView, 5> keys = {
        QLatin1StringView("ar:"), QLatin1StringView("ti:"), QLatin1StringView("al:"),
        QLatin1StringView("by:"), QLatin1StringView("offset:")};
    for (const auto key : keys) {
        if (startsWithIgnoringAsciiCase(inner, key))
            return !inner.sliced(key.size()).contains(QChar(u']'));
    }
    return false;
}

QString sanitizeLrcText(QStringView s)
{
    QString t = removeDelimited(s, u'{', u'}', false);
    t = removeDelimited(t, u'<', u'>', false);
    t = removeDelimited(t, u'<', u'>', true);
    replaceEntities(t);
    return collapseAndTrim(t);
}

} // namespace

std::optional<TimeRange> parseSrtTimeLine(QStringView line)
{
    const auto isArrow = [](QStringView l, qsizetype p) {
        return l[p] == u' ' && l[p + 1] == u'-' && l[p + 2] == u'-' && l[p + 3] == u'>' && l[p + 4] == u' ';
    };
    // The arrow is at a fixed place in the pattern, so only the places where
    // " --> " occurs can start a match: linear in the line.
    constexpr qsizetype kTime = 12; // "HH:MM:SS,mmm"
    const auto isTime = [&line](qsizetype p) {
        return isAsciiDigits(line, p, 2) && line[p + 2] == u':' && isAsciiDigits(line, p + 3, 2)
            && line[p + 5] == u':' && isAsciiDigits(line, p + 6, 2) && line[p + 8] == u','
            && isAsciiDigits(line, p + 9, 3);
    };
    const auto timeAt = [&line](qsizetype p) {
        const qint64 h = digitsValue(line, p, 2);
        const qint64 m = digitsValue(line, p + 3, 2);
        const qint64 s = digitsValue(line, p + 6, 2);
        const qint64 ms = digitsValue(line, p + 9, 3);
        return microseconds(((h * 3600 + m * 60 + s) * 1000 + ms) * 1000);
    };
    // The usual line starts with its time line.
    if (line.size() >= 2 * kTime + 5 && isArrow(line, kTime) && isTime(0) && isTime(kTime + 5))
        return TimeRange{timeAt(0), timeAt(kTime + 5)};
    qsizetype from = kTime;
    while (true) {
        const qsizetype arrow = line.indexOf(QStringView(u" --> "), from);
        if (arrow < 0)
            return std::nullopt;
        const qsizetype start = arrow - kTime;
        const qsizetype endStart = arrow + 5;
        if (start >= 0 && endStart + kTime <= line.size() && isTime(start) && isTime(endStart))
            return TimeRange{timeAt(start), timeAt(endStart)};
        from = arrow + 1;
    }
}

std::optional<int> parseWholeNumber(QStringView text)
{
    const auto value = parseLong(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes, qsizetype* errorOffset)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString result = decoder.decode(bytes);
    if (!decoder.hasError())
        return result;
    if (errorOffset) {
        // Find the first bad sequence for the message (error path only).
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const qsizetype n = bytes.size();
        qsizetype i = 0;
        while (i < n) {
            const unsigned char b = p[i];
            qsizetype len = 0;
            char32_t cp = 0;
            if (b < 0x80) {
                ++i;
                continue;
            } else if (b >= 0xC2 && b <= 0xDF) {
                len = 2;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                len = 3;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                len = 4;
                cp = b & 0x07;
            } else {
                break;
            }
            if (i + len > n)
                break;
            bool ok = true;
            for (qsizetype k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            if (!ok || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
                || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
                break;
            i += len;
        }
        *errorOffset = i;
    }
    return std::nullopt;
}

QString normalizeLineEnds(const QString& text)
{
    const qsizetype first = text.indexOf(QChar(u'\r'));
    if (first < 0)
        return text;
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    const QChar* in = text.constData();
    QChar* o = out.data();
    std::copy(in, in + first, o);
    o += first;
    for (qsizetype i = first; i < n; ++i) {
        if (in[i] == u'\r') {
            *o++ = QChar(u'\n');
            if (i + 1 < n && in[i + 1] == u'\n')
                ++i;
        } else {
            *o++ = in[i];
        }
    }
    out.truncate(o - out.constData());
    return out;
}

QStringView withoutLeadingBom(QStringView text)
{
    if (!text.isEmpty() && text.front() == QChar(kBom))
        return text.sliced(1);
    return text;
}

namespace {

// Whether the clean-up could change the text: a "<", a "&" or three line
// breaks in a row.
bool needsCleanUp(QStringView text) noexcept
{
    int lineBreaks = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            if (++lineBreaks == 3)
                return true;
            continue;
        }
        lineBreaks = 0;
        if (u == u'<' || u == u'&')
            return true;
    }
    return false;
}

} // namespace

QString cleanUpCueText(QStringView in)
{
    if (!needsCleanUp(in))
        return in.toString();
    QString s;
    if (in.contains(QChar(u'<'))) {
        s = replaceBreakTags(in);
        s = removeDelimited(s, u'<', u'>', false);
    } else {
        s = in.toString();
    }
    s = limitLineBreakRuns(s);
    replaceEntities(s);
    return s;
}

// The clean-up followed by trimming. Trimming first changes nothing (the
// clean-up keeps white space at the ends white space) and spares the copy
// in the common case of a text that needs no clean-up.
QString cleanedCueText(QStringView in)
{
    const QStringView trimmed = text::trimmedView(in);
    if (!needsCleanUp(trimmed))
        return trimmed.toString();
    return text::trim(cleanUpCueText(trimmed));
}

QList<SubtitleCue> parseStoreSrt(QStringView input)
{
    QString storage;
    const QStringView s = prepareSrtText(input, storage);
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    cues.reserve(s.size() / 48 + 1);
    // While block numbers rise they are unique; from the first one that does
    // not, occurrences are counted so repeats get a suffix.
    int highest = std::numeric_limits<int>::min();
    bool counting = false;
    QHash<int, int> occurrences;
    forEachSrtBlock(s, [&](qsizetype position, const std::optional<SrtBlock>& parts) {
        if (!parts)
            return;
        const auto number = parseWholeNumber(text::trimmedView(parts->numberLine));
        if (!number) {
            qDebug().noquote() << kEditorTag + QStringLiteral("Error parsing SRT block %1: invalid cue number \"%2\"")
                                                   .arg(position)
                                                   .arg(text::trimmedView(parts->numberLine).left(40));
            return;
        }
        const auto times = parseSrtTimeLine(text::trimmedView(parts->timeLine));
        if (!times)
            return;
        const QStringView text = text::trimmedView(parts->text);
        if (text.isEmpty())
            return;
        QString id = numberedId(u"custom_cue_", *number);
        if (!counting && *number > highest) {
            highest = *number;
        } else {
            if (!counting) {
                counting = true;
                for (const SubtitleCue& earlier : std::as_const(cues))
                    occurrences.insert(earlier.index, 1);
            }
            const int occurrence = ++occurrences[*number];
            if (occurrence > 1)
                id += QStringLiteral("_") + QString::number(occurrence);
        }
        appendCue(cues, std::move(id), times->start, times->end, text.toString(), *number, now);
    });
    return cues;
}

QList<SubtitleCue> parseSrt(QStringView input)
{
    QString storage;
    const QStringView s = prepareSrtText(input, storage);
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    cues.reserve(s.size() / 48 + 1);
    forEachSrtBlock(s, [&](qsizetype, const std::optional<SrtBlock>& parts) {
        if (!parts)
            return;
        const auto number = parseWholeNumber(text::trimmedView(parts->numberLine));
        if (!number)
            return;
        const auto times = parseSrtTimeLine(text::trimmedView(parts->timeLine));
        if (!times)
            return;
        QString text = cleanedCueText(parts->text);
        if (text.isEmpty())
            return;
        appendCue(cues, numberedId(u"cue_", *number), times->start, times->end, std::move(text), *number, now);
    });
    return cues;
}

QList<SubtitleCue> parseVtt(QStringView input)
{
    const QStringView s = text::trimmedView(withoutLeadingBom(input));
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    cues.reserve(s.size() / 48 + 1);
    int count = 1;
    qsizetype skipped = 0;
    qsizetype pos = 0;
    const qsizetype n = s.size();
    while (pos <= n) {
        qsizetype sep = findBlankLine(s, pos);
        if (sep < 0)
            sep = n;
        const QStringView block = text::trimmedView(s.sliced(pos, sep - pos));
        pos = sep + 2;
        if (block.isEmpty())
            continue;
        const qsizetype firstEnd = block.indexOf(QChar(u'\n'));
        const QStringView firstLine = firstEnd < 0 ? block : block.first(firstEnd);
        const char16_t lead = firstLine.isEmpty() ? 0 : firstLine.front().unicode();
        if ((lead == u'W' || lead == u'N' || lead == u'S')
            && (firstLine.startsWith(QLatin1StringView("WEBVTT")) || firstLine.startsWith(QLatin1StringView("NOTE"))
                || firstLine.startsWith(QLatin1StringView("STYLE")))) {
            ++skipped;
            continue;
        }
        QString identifier;
        QStringView timeLine;
        qsizetype textStart = -1; // index in block, -1: no text lines
        if (findArrow(firstLine) >= 0) {
            timeLine = firstLine;
            textStart = firstEnd < 0 ? -1 : firstEnd + 1;
        } else {
            if (firstEnd < 0) {
                ++skipped;
                continue;
            }
            const qsizetype secondEnd = block.indexOf(QChar(u'\n'), firstEnd + 1);
            const QStringView secondLine = secondEnd < 0 ? block.sliced(firstEnd + 1)
                                                         : block.sliced(firstEnd + 1, secondEnd - firstEnd - 1);
            if (findArrow(secondLine) < 0) {
                ++skipped;
                continue;
            }
            identifier = text::trimmedView(firstLine).toString();
            timeLine = text::trimmedView(secondLine);
            textStart = secondEnd < 0 ? -1 : secondEnd + 1;
        }
        const qsizetype arrow = findArrow(timeLine);
        if (findArrow(timeLine, arrow + 3) >= 0) {
            ++skipped;
            continue;
        }
        const auto start = parseVttTimestamp(text::trimmedView(timeLine.first(arrow)));
        const auto end = start ? parseVttTimestamp(text::trimmedView(timeLine.sliced(arrow + 3))) : std::nullopt;
        if (!start || !end || textStart < 0) {
            ++skipped;
            continue;
        }
        QString text = cleanedCueText(block.sliced(textStart));
        if (text.isEmpty()) {
            ++skipped;
            continue;
        }
        QString id = identifier.isNull() ? numberedId(u"vtt_", count) : std::move(identifier);
        appendCue(cues, std::move(id), *start, *end, std::move(text), count, now);
        ++count;
    }
    qDebug().noquote() << kServiceTag
            + QStringLiteral("VTT Summary: accepted=%1 skipped=%2 total=%3").arg(cues.size()).arg(skipped).arg(cues.size());
    return cues;
}

QList<SubtitleCue> parseAssSsa(QStringView input)
{
    const QStringView s = withoutLeadingBom(input);
    const qsizetype n = s.size();
    const auto nextLine = [&s, n](qsizetype& pos) {
        const qsizetype lf = s.indexOf(QChar(u'\n'), pos);
        const qsizetype end = lf < 0 ? n : lf;
        const QStringView line = s.sliced(pos, end - pos);
        pos = lf < 0 ? n + 1 : lf + 1;
        return line;
    };

    qsizetype pos = 0;
    bool inEvents = false;
    QStringView formatLine;
    bool haveFormat = false;
    while (pos <= n) {
        const QStringView line = nextLine(pos);
        const QStringView trimmed = text::trimmedView(line);
        if (!inEvents) {
            if (equalsIgnoringAsciiCase(trimmed, QLatin1StringView("[events]")))
                inEvents = true;
            continue;
        }
        if (startsWithIgnoringAsciiCase(trimmed, QLatin1StringView("format:"))) {
            formatLine = line;
            haveFormat = true;
            break;
        }
    }
    if (!haveFormat) {
        qDebug().noquote() << kServiceTag + QStringLiteral("No [Events]/Format found in ASS/SSA");
        return {};
    }

    QList<QString> columns;
    {
        const QStringView spec = text::trimmedView(formatLine.sliced(formatLine.indexOf(QChar(u':')) + 1));
        for (QStringView name : spec.tokenize(u','))
            columns.append(text::trimmedView(name).toString().toLower());
    }
    const qsizetype startColumn = columns.indexOf(QStringLiteral("start"));
    const qsizetype endColumn = columns.indexOf(QStringLiteral("end"));
    qsizetype textColumn = columns.indexOf(QStringLiteral("text"));
    if (textColumn < 0)
        textColumn = columns.size() - 1;
    if (startColumn < 0 || endColumn < 0) {
        qDebug().noquote() << kServiceTag + QStringLiteral("Start/End columns not found in ASS/SSA format");
        return {};
    }
    const qsizetype columnCount = columns.size();

    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    // Generous: pages of the list that stay unused are never touched.
    cues.reserve((n - pos) / 48 + 1);
    int count = 1;
    QList<QStringView> fields;
    fields.reserve(columnCount);
    while (pos <= n) {
        const QStringView line = nextLine(pos);
        if (!startsWithIgnoringAsciiCase(line, QLatin1StringView("dialogue:")))
            continue;
        const QStringView body = text::trimmedView(line.sliced(line.indexOf(QChar(u':')) + 1));
        fields.clear();
        qsizetype from = 0;
        const QChar* chars = body.data();
        for (qsizetype i = 0; i < body.size() && fields.size() < columnCount - 1; ++i) {
            if (chars[i] == u',') {
                fields.append(body.sliced(from, i - from));
                from = i + 1;
            }
        }
        fields.append(body.sliced(from));
        if (fields.size() < columnCount)
            continue;
        const auto start = parseAssTimestamp(text::trimmedView(fields[startColumn]));
        const auto end = start ? parseAssTimestamp(text::trimmedView(fields[endColumn])) : std::nullopt;
        if (!start || !end)
            continue;
        const QStringView field = fields[textColumn];
        if (!field.contains(QChar(u'\\')) && !field.contains(QChar(u'{'))) {
            QString text = cleanedCueText(field);
            if (text.isEmpty())
                continue;
            appendCue(cues, numberedId(u"ass_", count), *start, *end, std::move(text), count, now);
            ++count;
            continue;
        }
        // "\N" and "\n" become line breaks (one pass does what replacing
        // the two in turn does: neither replacement can make the other).
        QString raw(field.size(), Qt::Uninitialized);
        QChar* out = raw.data();
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field[i] == u'\\' && i + 1 < field.size() && (field[i + 1] == u'N' || field[i + 1] == u'n')) {
                *out++ = u'\n';
                ++i;
            } else {
                *out++ = field[i];
            }
        }
        raw.truncate(out - raw.constData());
        if (raw.contains(QChar(u'{')))
            raw = removeDelimited(raw, u'{', u'}', true);
        QString text = text::trim(cleanUpCueText(raw));
        if (text.isEmpty())
            continue;
        appendCue(cues, numberedId(u"ass_", count), *start, *end, std::move(text), count, now);
        ++count;
    }
    qDebug().noquote() << kServiceTag + QStringLiteral("ASS/SSA Summary: %1 cues").arg(cues.size());
    return cues;
}

QString decodeAssSsaBytes(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    if (n == 0)
        return QString();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto utf8Lenient = [](QByteArrayView data) {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return QString(decoder.decode(data));
    };
    const auto utf16 = [p, n](qsizetype from, bool littleEndian) {
        const qsizetype units = (n - from) / 2;
        QString out(units, Qt::Uninitialized);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        for (qsizetype i = 0; i < units; ++i) {
            const unsigned char a = p[from + 2 * i];
            const unsigned char b = p[from + 2 * i + 1];
            o[i] = littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
        }
        return out;
    };
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        qDebug().noquote() << QStringLiteral("ASS/SSA decoder: Detected UTF-8 BOM");
        return utf8Lenient(QByteArrayView(bytes).sliced(3));
    }
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        qDebug().noquote() << QStringLiteral("ASS/SSA decoder: Detected UTF-16 LE BOM");
        return utf16(2, true);
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        qDebug().noquote() << QStringLiteral("ASS/SSA decoder: Detected UTF-16 BE BOM");
        return utf16(2, false);
    }
    const qsizetype sample = std::min<qsizetype>(n, 4096);
    qsizetype zerosOdd = 0;
    qsizetype zerosEven = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        if (p[i] == 0)
            ++(i % 2 ? zerosOdd : zerosEven);
    }
    const double oddShare = double(zerosOdd) / double(sample);
    const double evenShare = double(zerosEven) / double(sample);
    if (oddShare > 0.2 && evenShare < 0.05)
        return utf16(0, true);
    if (evenShare > 0.2 && oddShare < 0.05)
        return utf16(0, false);
    return utf8Lenient(bytes);
}

QList<SubtitleCue> parseLrc(QStringView s)
{
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    int count = 1;
    bool pending = false;
    microseconds pendingStart{0};
    QString buffer;
    // The cue text of the buffer, cleaned once per buffer content: a line of
    // many timestamps emits one cue per timestamp with the same text, and
    // those cues share one string.
    std::optional<QString> bufferText;

    const auto emitPending = [&](microseconds end) {
        if (!pending)
            return;
        if (!bufferText)
            bufferText = sanitizeLrcText(buffer);
        const QString text = *bufferText;
        buffer.clear();
        bufferText.reset();
        if (!text.isEmpty()) {
            appendCue(cues, numberedId(u"lrc_", count), pendingStart, end, text, count, now);
            ++count;
        }
        pending = false;
    };

    for (QStringView rawLine : s.tokenize(u'\n')) {
        const QStringView trimmedLine = text::trimmedView(rawLine);
        if (trimmedLine.isEmpty())
            continue;
        const QString line = trimmedLine.contains(QChar(u'<')) ? removeDelimited(trimmedLine, u'<', u'>', false)
                                                        : trimmedLine.toString();
        if (isLrcMetadata(line))
            continue;

        // Timestamps, left to right, and the line without them.
        QList<microseconds> times;
        QString rest;
        const qsizetype n = line.size();
        qsizetype copied = 0;
        for (qsizetype i = line.indexOf(QChar(u'[')); i >= 0 && i < n;) {
            qsizetype end = 0;
            microseconds time{0};
            if (matchLrcTimestamp(line, i, end, time)) {
                times.append(time);
                rest.append(QStringView(line).sliced(copied, i - copied));
                copied = end;
                i = line.indexOf(QChar(u'['), end);
            } else {
                i = line.indexOf(QChar(u'['), i + 1);
            }
        }
        if (times.isEmpty()) {
            const QString text = sanitizeLrcText(line);
            if (!text.isEmpty()) {
                if (!buffer.isEmpty())
                    buffer.append(u'\n');
                buffer.append(text);
                bufferText.reset();
            }
            continue;
        }
        rest.append(QStringView(line).sliced(copied));
        const QString lineText = sanitizeLrcText(text::trimmedView(rest));
        std::optional<QString> lineCueText;
        for (const microseconds time : std::as_const(times)) {
            if (pending && pendingStart < time)
                emitPending(time);
            if (!lineText.isEmpty()) {
                if (!lineCueText)
                    lineCueText = sanitizeLrcText(lineText);
                pending = true;
                pendingStart = time;
                buffer = lineText;
                bufferText = lineCueText;
            }
        }
    }
    if (pending)
        emitPending(pendingStart + std::chrono::seconds(2));
    return cues;
}

namespace {

microseconds wholeMilliseconds(microseconds t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(t, microseconds(0)));
}

} // namespace

QString formatSrtTime(microseconds time)
{
    const qint64 ms = wholeMilliseconds(time).count() / 1000;
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = ms / 60'000 % 60;
    const qint64 seconds = ms / 1000 % 60;
    const qint64 millis = ms % 1000;
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(hours),
                                static_cast<long long>(minutes), static_cast<long long>(seconds),
                                static_cast<long long>(millis));
    return QString::fromLatin1(buffer, n);
}

QString textForStoreFile(const QString& input)
{
    const QString s = text::trim(normalizeLineEnds(input));
    if (!s.contains(QChar(u'\n')))
        return s;
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c != u'\n') {
            out.append(c);
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        qsizetype lastLf = -1;
        while (j < n && text::isWhiteSpace(s[j])) {
            if (s[j] == u'\n')
                lastLf = j;
            ++j;
        }
        out.append(u'\n');
        i = lastLf < 0 ? i + 1 : lastLf + 1;
    }
    return out;
}

QString formatStoreSrt(const QList<SubtitleCue>& cues)
{
    QString out;
    qsizetype size = 0;
    for (const SubtitleCue& cue : cues)
        size += cue.text.size() + 40;
    out.reserve(size);
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues[i];
        out += QString::number(i + 1);
        out += u'\n';
        out += formatSrtTime(cue.startTime);
        out += QStringLiteral(" --> ");
        out += formatSrtTime(cue.endTime);
        out += u'\n';
        out += textForStoreFile(cue.text);
        out += QStringLiteral("\n\n");
    }
    return text::trim(out);
}

QList<SubtitleCue> storedCues(const QList<SubtitleCue>& cues)
{
    constexpr microseconds kHundredHours = std::chrono::hours(100);
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> stored;
    stored.reserve(cues.size());
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues[i];
        const microseconds start = wholeMilliseconds(cue.startTime);
        const microseconds end = wholeMilliseconds(cue.endTime);
        QString text = textForStoreFile(cue.text);
        if (text.isEmpty() || start >= kHundredHours || end >= kHundredHours)
            continue;
        appendCue(stored, numberedId(u"custom_cue_", i + 1), start, end, std::move(text), int(i + 1), now);
    }
    return stored;
}

} // namespace parlowen::subtitle_parsers
