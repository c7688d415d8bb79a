// The SRT reader, the store's SRT parser and the store's writer: whatever the
// store parses it must write so that it reads back the same (ids unique).

#include "fuzz_support.h"

#include <QSet>

using namespace parlowen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = fuzz::text(fuzz::bytes(data, size));

    const QList<SubtitleCue> read = subtitle_parsers::parseSrt(input);
    fuzz::checkCueTexts(read);
    for (const SubtitleCue& cue : read) {
        if (cue.startTime.count() < 0 || cue.endTime.count() < 0)
            fuzz::fail("negative SRT time", cue.id);
    }
    subtitle_parsers::parseSrtTimeLine(input);

    const QList<SubtitleCue> store = subtitle_parsers::parseStoreSrt(input);
    fuzz::checkCueTexts(store);
    QSet<QString> ids;
    for (const SubtitleCue& cue : store) {
        if (ids.contains(cue.id))
            fuzz::fail("repeated store id", cue.id);
        ids.insert(cue.id);
    }

    // Round trip through the file format.
    const QList<SubtitleCue> expected = subtitle_parsers::storedCues(store);
    const QList<SubtitleCue> again = subtitle_parsers::parseStoreSrt(subtitle_parsers::formatStoreSrt(store));
    if (expected.size() != again.size())
        fuzz::fail("round trip changed the cue count");
    for (qsizetype i = 0; i < again.size(); ++i) {
        if (again[i].id != expected[i].id || again[i].startTime != expected[i].startTime
            || again[i].endTime != expected[i].endTime || again[i].text != expected[i].text)
            fuzz::fail("round trip changed a cue", again[i].id);
    }
    return 0;
}
