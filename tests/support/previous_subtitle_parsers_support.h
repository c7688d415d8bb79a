#pragma once

// The subtitle readers as they were before their single-pass rewrite, kept
// unchanged (only the namespace differs) so tests and fuzz targets can check
// that the current readers give exactly the same cues for every input.

// The scanning pieces the subtitle readers share (see subtitle_parsers.h):
// digits and numbers, ids, cues, tag and entity clean-up, time fields.
// Internal to the readers. The small character tests are inline: the
// readers call them for every character, across translation units.

#include "domain/subtitle_cue.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace parlowen::previous_subtitle_parsers::detail {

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
// place in the list.
void appendCue(QList<SubtitleCue>& cues, QString id, microseconds start, microseconds end, QString text, int index,
               const IsoDateTime& now);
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

// cleanUpCueText followed by trimming.
QString cleanedCueText(QStringView in);

} // namespace parlowen::previous_subtitle_parsers::detail
