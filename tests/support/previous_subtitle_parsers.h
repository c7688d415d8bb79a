#pragma once

// The subtitle readers as they were before their single-pass rewrite, kept
// unchanged (only the namespace differs) so tests and fuzz targets can check
// that the current readers give exactly the same cues for every input.

// The text side of the subtitle readers and of the custom SRT store: pure
// functions from text (or bytes) to cues, shared by SubtitleService and
// SubtitleEditorService and fuzzed on their own.
//
// They are written as hand scanners rather than regular expressions: every
// rule below is linear in the input, so a hostile file (huge lines, millions
// of "<" without ">", absurd numbers) costs time in proportion to its size
// and never more. Numbers that would overflow make the field unreadable
// instead of wrapping.

#include "domain/subtitle_cue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace parlowen::previous_subtitle_parsers {

struct TimeRange {
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
};

// The first "HH:MM:SS,mmm --> HH:MM:SS,mmm" in the line (exactly two digits
// for hours, minutes and seconds, three for milliseconds, one blank each
// side of "-->"); text around it is ignored, but a digit just before the
// hours makes it no match (100 hours or more is not read as a time of the
// first 100). Fields are not range-checked.
std::optional<TimeRange> parseSrtTimeLine(QStringView line);

// A decimal whole number with an optional sign that fits an int.
std::optional<int> parseWholeNumber(QStringView text);

// Strict UTF-8 (a leading byte-order mark is kept as U+FEFF). On failure
// gives nothing and, when asked, the byte offset of the first bad sequence.
std::optional<QString> decodeUtf8Strict(const QByteArray& bytes, qsizetype* errorOffset = nullptr);

// CR LF and then lone CR become LF.
QString normalizeLineEnds(const QString& text);

// Removes one leading U+FEFF.
QStringView withoutLeadingBom(QStringView text);

// The tag and entity clean-up of SRT, WebVTT and ASS cue text: "<br>" tags
// become line breaks, other tags go, runs of three or more line breaks
// become two, then the six entities are replaced in their fixed order.
QString cleanUpCueText(QStringView text);

// The store's SRT (ids "custom_cue_" + block number, text as it is). A block
// number repeated in the file gets "_2", "_3" ... after its id, so ids stay
// unique within the list. Bad blocks are logged and skipped.
QList<SubtitleCue> parseStoreSrt(QStringView text);

// The SRT reader's form (ids "cue_" + block number, cleaned-up text).
QList<SubtitleCue> parseSrt(QStringView text);

// WebVTT (ids: the cue identifier, else "vtt_" + running count).
QList<SubtitleCue> parseVtt(QStringView text);

// ASS/SSA [Events] (ids "ass_" + running count).
QList<SubtitleCue> parseAssSsa(QStringView text);

// The encoding detection of ASS/SSA files: byte-order marks, then the share
// of zero bytes at odd and even offsets of the first 4096 bytes; UTF-8 with
// replacement characters otherwise. Never fails.
QString decodeAssSsaBytes(const QByteArray& bytes);

// LRC (ids "lrc_" + running count).
QList<SubtitleCue> parseLrc(QStringView text);

// --- writing the store's SRT ---------------------------------------------------------

// "HH:MM:SS,mmm", milliseconds truncated; three or more hour digits from
// 100 hours on; a negative time is written as zero.
QString formatSrtTime(std::chrono::microseconds time);

// A cue's text as the store writes it: line ends as LF, every blank-line run
// (a LF, then white space holding another LF) made one LF, ends trimmed, so
// the text can never end its block early.
QString textForStoreFile(const QString& text);

// The store's file text: per cue its number from 1, the time line, the text
// and an empty line; the whole trimmed.
QString formatStoreSrt(const QList<SubtitleCue>& cues);

// What parseStoreSrt(formatStoreSrt(cues)) gives: ids "custom_cue_" + list
// position, times in whole milliseconds, texts as written; cues it cannot
// read back (empty text, 100 hours or more) left out.
QList<SubtitleCue> storedCues(const QList<SubtitleCue>& cues);

} // namespace parlowen::previous_subtitle_parsers
