#pragma once

// The scanning pieces the subtitle readers share (see subtitle_parsers.h):
// digits and numbers, ids, cues, tag and entity clean-up, time fields.
// Internal to the readers. The small character tests are inline: the
// readers call them for every character, across translation units.

#include "domain/subtitle_cue.h"

#include "core/utils/text.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <chrono>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parlowen::subtitle_parsers::detail {

using std::chrono::microseconds;

inline const QString kServiceTag = QStringLiteral("[SubtitleService] ");
inline const QString kEditorTag = QStringLiteral("[SubtitleEditorService] ");

inline bool isDigit(QChar c) noexcept
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
inline bool isAsciiDigits(QStringView s, qsizetype from, qsizetype count) noexcept
{
    for (qsizetype i = from; i < from + count; ++i) {
        if (!isDigit(s[i]))
            return false;
    }
    return true;
}
inline int digitsValue(QStringView s, qsizetype from, qsizetype count) noexcept
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i)
        value = value * 10 + (s[i].unicode() - u'0');
    return value;
}
// A decimal number with an optional sign, as a 64-bit value; nothing when it
// is not one or does not fit.
inline std::optional<qint64> parseLong(QStringView s) noexcept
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
inline bool addScaled(qint64& sum, qint64 count, qint64 unit) noexcept
{
    qint64 product = 0;
    return !__builtin_mul_overflow(count, unit, &product) && !__builtin_add_overflow(sum, product, &sum);
}
// prefix + decimal number, in one allocation.
QString numberedId(QStringView prefix, qint64 number);
// Appends a cue as the readers make it (not merged, created now), built in
// place in the list. Inline: the readers call it once per cue.
inline void appendCue(QList<SubtitleCue>& cues, QString id, microseconds start, microseconds end, QString text,
                      int index, const IsoDateTime& now)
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
// `allowEmpty` false, an `open` directly followed by `close` does not match.
QString removeDelimited(QStringView s, char16_t open, char16_t close, bool allowEmpty);
// The six entities, each throughout the text, in a fixed order.
void replaceEntities(QString& s);
// Every run of white space -> one blank, then trimmed.
QString collapseAndTrim(const QString& s);
// Reads "[+-]digits" from a VTT or ASS time field; nothing on failure.
std::optional<qint64> wholeNumber(QStringView s);

// "<seconds>[.<fraction>[.<ignored>]]" as whole seconds and the fraction
// padded or cut to `digits` digits; shared by the LRC/VTT-style and ASS times.
struct SecondsAndFraction {
    qint64 seconds = 0;
    qint64 fraction = 0;
};
std::optional<SecondsAndFraction> secondsAndFraction(QStringView part, qsizetype digits);

// Whether `s` matches `shape`, where "9" stands for any ASCII digit.
inline bool hasShape(QStringView s, const char* shape, qsizetype length) noexcept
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

inline char16_t asciiLower(char16_t c) noexcept
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}
// Letter case is ignored for ASCII letters only.
inline bool startsWithIgnoringAsciiCase(QStringView s, QLatin1StringView prefix) noexcept
{
    if (s.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (asciiLower(s[i].unicode()) != char16_t(prefix[i].unicode()))
            return false;
    }
    return true;
}
inline bool equalsIgnoringAsciiCase(QStringView s, QLatin1StringView word) noexcept
{
    return s.size() == word.size() && startsWithIgnoringAsciiCase(s, word);
}

// text::trimmedView, inline for the readers' per-line use.
inline QStringView trimView(QStringView s) noexcept
{
    const QChar* begin = s.data();
    const QChar* end = begin + s.size();
    while (begin < end && text::isWhiteSpace(begin->unicode()))
        ++begin;
    while (end > begin && text::isWhiteSpace(end[-1].unicode()))
        --end;
    return QStringView(begin, end - begin);
}

// The first `c` in [from, to), or `to`. Inline, eight characters a step
// where SSE2 is there: the readers look across every line of a file, and a
// call per line to a general search cost more than the search itself.
inline const QChar* findChar(const QChar* from, const QChar* to, char16_t c) noexcept
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(c));
    while (to - from >= 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, wanted)));
        if (mask)
            return from + (__builtin_ctz(mask) >> 1);
        from += 8;
    }
#endif
    while (from < to && from->unicode() != c)
        ++from;
    return from;
}

// The first `a` or `b` in [from, to), or `to`; as findChar.
inline const QChar* findEither(const QChar* from, const QChar* to, char16_t a, char16_t b) noexcept
{
#if defined(__SSE2__)
    const __m128i wantedA = _mm_set1_epi16(short(a));
    const __m128i wantedB = _mm_set1_epi16(short(b));
    while (to - from >= 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chunk, wantedA), _mm_cmpeq_epi16(chunk, wantedB))));
        if (mask)
            return from + (__builtin_ctz(mask) >> 1);
        from += 8;
    }
#endif
    while (from < to && from->unicode() != a && from->unicode() != b)
        ++from;
    return from;
}

// The first LF or CR in [from, to), or `to`.
inline const QChar* findLineEnd(const QChar* from, const QChar* to) noexcept
{
    return findEither(from, to, u'\n', u'\r');
}

// Whether the clean-up could change the text: a "<", a "&" or three line
// breaks in a row. Most cue texts have none, so eight characters at a time
// are looked at for "<" and "&" and only those holding a line break one by one.
inline bool needsCleanUp(QStringView text) noexcept
{
    const QChar* p = text.data();
    const QChar* const end = p + text.size();
    int lineBreaks = 0;
    const auto look = [&lineBreaks](char16_t u) {
        if (u == u'\n')
            return ++lineBreaks == 3;
        lineBreaks = 0;
        return u == u'<' || u == u'&';
    };
#if defined(__SSE2__)
    const __m128i angle = _mm_set1_epi16(short(u'<'));
    const __m128i ampersand = _mm_set1_epi16(short(u'&'));
    const __m128i lf = _mm_set1_epi16(short(u'\n'));
    while (end - p >= 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chunk, angle), _mm_cmpeq_epi16(chunk, ampersand))))
            return true;
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, lf))) {
            for (int k = 0; k < 8; ++k) {
                if (look(p[k].unicode()))
                    return true;
            }
        } else {
            lineBreaks = 0;
        }
        p += 8;
    }
#endif
    for (; p < end; ++p) {
        if (look(p->unicode()))
            return true;
    }
    return false;
}

// Scratch space for the cue texts that need clean-up: the steps below work
// in place on it (each only drops or shortens), and the cue's string is made
// once from what is left. One buffer serves a whole file.
using CueTextBuffer = QVarLengthArray<QChar, 512>;

// The steps of cleanUpCueText on buffer[0, n), in place; each returns the
// new length. Same rules as the functions they stand for.
qsizetype replaceBreakTagsInPlace(QChar* d, qsizetype n) noexcept;
qsizetype removeDelimitedInPlace(QChar* d, qsizetype n, char16_t open, char16_t close, bool allowEmpty) noexcept;
qsizetype limitLineBreakRunsInPlace(QChar* d, qsizetype n) noexcept;
qsizetype replaceEntitiesInPlace(QChar* d, qsizetype n) noexcept;
// The whole clean-up (nothing when needsCleanUp says so), in place.
qsizetype cleanUpInPlace(QChar* d, qsizetype n) noexcept;

// The trimmed buffer[0, n) as a new string.
QString trimmedString(const QChar* d, qsizetype n);

// cleanUpCueText followed by trimming.
QString cleanedCueText(QStringView in, CueTextBuffer& buffer);
QString cleanedCueText(QStringView in);

} // namespace parlowen::subtitle_parsers::detail
