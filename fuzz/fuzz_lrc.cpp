// The LRC reader.

#include "fuzz_support.h"

using namespace parlowen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = subtitle_parsers::normalizeLineEnds(fuzz::text(fuzz::bytes(data, size)));
    const QList<SubtitleCue> cues = subtitle_parsers::parseLrc(input);
    fuzz::checkCueTexts(cues);
    for (const SubtitleCue& cue : cues) {
        // A cue is only emitted for a later end (or its start + 2 s).
        if (cue.endTime <= cue.startTime)
            fuzz::fail("LRC cue does not end after its start", cue.id);
        if (cue.text.contains(u'\n'))
            fuzz::fail("LRC text keeps a line break", cue.id);
    }
    return 0;
}
