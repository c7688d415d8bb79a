// The WebVTT reader.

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
    const QList<SubtitleCue> cues = subtitle_parsers::parseVtt(input);
    fuzz::checkCueTexts(cues);
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (cues[i].index != i + 1)
            fuzz::fail("running count out of step", cues[i].id);
    }
    fuzz::checkStoreRoundTrip(cues);
    return 0;
}
