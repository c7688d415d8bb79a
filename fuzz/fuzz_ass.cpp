// The ASS/SSA reader with its encoding detection (raw bytes in).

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
    const QByteArray bytes = fuzz::bytes(data, size);
    // The reader's own encoding detection picks the text from the raw bytes, and
    // previous_subtitle_parsers must pick the same text for the same bytes.
    const QString decoded = subtitle_parsers::decodeAssSsaBytes(bytes);
    if (decoded != previous_subtitle_parsers::decodeAssSsaBytes(bytes))
        fuzz::fail("ASS/SSA decoding differs from the previous one");
    const QString normalized = subtitle_parsers::normalizeLineEnds(decoded);
    // Cues are read from the line-end-normalised text, while the check below also feeds the
    // decoded text as is, so any CR line ends are compared too.
    const QList<SubtitleCue> cues = subtitle_parsers::parseAssSsa(normalized);
    fuzz::checkSameAsPrevious("ASS/SSA reader differs from the previous one", cues,
                              previous_subtitle_parsers::parseAssSsa(normalized));
    fuzz::checkSameAsPrevious("ASS/SSA reader differs from the previous one on CR",
                              subtitle_parsers::parseAssSsa(decoded), previous_subtitle_parsers::parseAssSsa(decoded));
    fuzz::checkCueTexts(cues);
    // Ids follow cue order from one, so the cue at index 0 must be "ass_1" and the cue at index 2
    // must be "ass_3".
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (cues[i].id != QStringLiteral("ass_") + QString::number(i + 1))
            fuzz::fail("ids out of step", cues[i].id);
    }
    // Any cues the reader accepts must survive writing as the working copy and reading back.
    fuzz::checkStoreRoundTrip(cues);
    return 0;
}
