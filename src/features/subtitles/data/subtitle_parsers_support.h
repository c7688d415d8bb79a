#pragma once

// The scanning pieces the subtitle readers share (see subtitle_parsers.h):
// digits and numbers, ids, cues, tag and entity clean-up, time fields.
// Internal to the readers.

#include "features/subtitles/domain/subtitle_cue.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace parlowen::subtitle_parsers::detail {

using std::chrono::microseconds;

inline const QString kServiceTag = QStringLiteral("[SubtitleService] ");
inline const QString kEditorTag = QStringLiteral("[SubtitleEditorService] ");

bool isDigit(QChar c) noexcept;
bool isAsciiDigits(QStringView s, qsizetype from, qsizetype count) noexcept;
int digitsValue(QStringView s, qsizetype from, qsizetype count) noexcept;
// A decimal number with an optional sign, as a 64-bit value; nothing when it
// is not one or does not fit.
std::optional<qint64> parseLong(QStringView s) noexcept;
// sum += count * unit, nothing on overflow.
bool addScaled(qint64& sum, qint64 count, qint64 unit) noexcept;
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
bool hasShape(QStringView s, const char* shape, qsizetype length) noexcept;

char16_t asciiLower(char16_t c) noexcept;
// Letter case is ignored for ASCII letters only.
bool startsWithIgnoringAsciiCase(QStringView s, QLatin1StringView prefix) noexcept;
bool equalsIgnoringAsciiCase(QStringView s, QLatin1StringView word) noexcept;

// cleanUpCueText followed by trimming.
QString cleanedCueText(QStringView in);

} // namespace parlowen::subtitle_parsers::detail
