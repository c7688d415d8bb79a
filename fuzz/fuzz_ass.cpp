// The ASS/SSA reader with its encoding detection (raw bytes in).

#include "fuzz_support.h"

using namespace parlowen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString decoded = subtitle_parsers::decodeAssSsaBytes(fuzz::bytes(data, size));
    const QList<SubtitleCue> cues = subtitle_parsers::parseAssSsa(subtitle_parsers::normalizeLineEnds(decoded));
    fuzz::checkCueTexts(cues);
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (cues[i].id != QStringLiteral("ass_") + QString::number(i + 1))
            fuzz::fail("ids out of step", cues[i].id);
    }
    fuzz::checkStoreRoundTrip(cues);
    return 0;
}
