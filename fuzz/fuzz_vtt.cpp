// The WebVTT reader.

#include "fuzz_support.h"
#include "support/previous_subtitle_parsers.h"

using namespace parlowen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString raw = fuzz::text(fuzz::bytes(data, size));
    // Both readers below get this text, so its line-end normalisation must match
    // previous_subtitle_parsers before their cues are compared.
    const QString input = subtitle_parsers::normalizeLineEnds(raw);
    if (input != previous_subtitle_parsers::normalizeLineEnds(raw))
        fuzz::fail("line end normalisation differs from the previous one");
    const QList<SubtitleCue> cues = subtitle_parsers::parseVtt(input);
    fuzz::checkSameAsPrevious("WebVTT reader differs from the previous one", cues,
                              previous_subtitle_parsers::parseVtt(input));
    // Unnormalised text too, as a direct caller may pass it.
    fuzz::checkSameAsPrevious("WebVTT reader differs from the previous one on CR", subtitle_parsers::parseVtt(raw),
                              previous_subtitle_parsers::parseVtt(raw));
    fuzz::checkCueTexts(cues);
    // The index field is a running count from one in cue order, so the third cue, at i = 2, must
    // have index 3.
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (cues[i].index != i + 1)
            fuzz::fail("running count out of step", cues[i].id);
    }
    // Any cues the reader accepts must survive writing as the working copy and reading back.
    fuzz::checkStoreRoundTrip(cues);
    return 0;
}
