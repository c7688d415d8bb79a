// The LRC reader, and the import's round trip through the working copy for
// what the import accepts.

#include "features/subtitles/domain/subtitle_import_limits.h"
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
    const QChar* checked = nullptr;
    for (const SubtitleCue& cue : cues) {
        // A cue is only emitted for a later end (or its start + 2 s).
        if (cue.endTime <= cue.startTime)
            fuzz::fail("LRC cue does not end after its start", cue.id);
        // The cues of one line share their text: looked at once, not once
        // per timestamp.
        if (cue.text.constData() != checked && cue.text.contains(u'\n'))
            fuzz::fail("LRC text keeps a line break", cue.id);
        checked = cue.text.constData();
    }
    // The import refuses more than the limits allow before it writes anything.
    if (SubtitleImportLimits::excess(input.size(), cues).isEmpty())
        fuzz::checkStoreRoundTrip(cues);
    return 0;
}
