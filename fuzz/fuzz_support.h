#pragma once

// Shared by the fuzz targets: quiet logging, input decoding and the checks
// every reader's output must pass. A failed check aborts, which libFuzzer
// reports as a crash with the input that caused it.

#include "features/subtitles/data/subtitle_parsers.h"
#include "core/utils/text.h"
#include "support/subtitle_reader_comparison.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void quietLogs()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Strict UTF-8 when the input is valid, else the lenient decoding, so the
// parsers see arbitrary text either way.
inline QString text(const QByteArray& input)
{
    if (auto strict = parlowen::subtitle_parsers::decodeUtf8Strict(input))
        return *strict;
    return QString::fromUtf8(input);
}

[[noreturn]] inline void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// Every reader gives cues with a non-empty text that has no white space at
// either end.
inline void checkCueTexts(const QList<parlowen::SubtitleCue>& cues)
{
    for (const parlowen::SubtitleCue& cue : cues) {
        if (cue.text.isEmpty())
            fail("empty cue text", cue.id);
        if (parlowen::text::isWhiteSpace(cue.text.front()) || parlowen::text::isWhiteSpace(cue.text.back()))
            fail("untrimmed cue text", cue.id);
        if (cue.id.isEmpty())
            fail("empty cue id");
    }
}

// What an import does with a reader's cues: writes them as the working copy
// and reads that back, which must give exactly what storedCues() promises
// (no cue at another time, none added or lost).
inline void checkStoreRoundTrip(const QList<parlowen::SubtitleCue>& cues)
{
    namespace sp = parlowen::subtitle_parsers;
    const QList<parlowen::SubtitleCue> expected = sp::storedCues(cues);
    const QList<parlowen::SubtitleCue> again = sp::parseStoreSrt(sp::formatStoreSrt(cues));
    if (expected.size() != again.size())
        fail("round trip changed the cue count");
    for (qsizetype i = 0; i < again.size(); ++i) {
        if (again[i].id != expected[i].id || again[i].startTime != expected[i].startTime
            || again[i].endTime != expected[i].endTime || again[i].text != expected[i].text)
            fail("round trip changed a cue", again[i].id);
    }
}

// The current reader gave what the previous one gives for the same input.
inline void checkSameAsPrevious(const char* reader, const QList<parlowen::SubtitleCue>& current,
                                const QList<parlowen::SubtitleCue>& previous)
{
    const QString difference = parlowen::test::firstCueDifference(current, previous);
    if (!difference.isEmpty())
        fail(reader, difference);
}

} // namespace fuzz
