// The subtitle readers as they were before their single-pass rewrite, kept
// unchanged (only the namespace differs) so tests and fuzz targets can check
// that the current readers give exactly the same cues for every input.
#include "support/previous_subtitle_parsers.h"

#include "support/previous_subtitle_parsers_support.h"

#include "core/utils/text.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

// The readers of each format are in subtitle_parsers_<format>.cpp; here are
// the pieces they share and the text helpers of the header.

namespace parlowen::previous_subtitle_parsers {

namespace detail {

namespace {
constexpr char16_t kBom = 0xFEFF;
} // namespace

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

} // namespace detail

using namespace detail;

std::optional<int> parseWholeNumber(QStringView text)
{
    const auto value = parseLong(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes, qsizetype* errorOffset)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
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
    if (!text.isEmpty() && text.front() == QChar(detail::kBom))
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

namespace detail {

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

} // namespace detail

} // namespace parlowen::previous_subtitle_parsers
