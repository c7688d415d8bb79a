// The SRT reader, the store's SRT parser and the store's writer: whatever the
// store parses it must write so that it reads back the same (ids unique).

#include "fuzz_support.h"
#include "support/previous_subtitle_parsers.h"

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
    fuzz::checkSameAsPrevious("SRT reader differs from the previous one", read,
                              previous_subtitle_parsers::parseSrt(input));
    fuzz::checkCueTexts(read);
    for (const SubtitleCue& cue : read) {
        if (cue.startTime.count() < 0 || cue.endTime.count() < 0)
            fuzz::fail("negative SRT time", cue.id);
    }
    subtitle_parsers::parseSrtTimeLine(input);

    const QList<SubtitleCue> store = subtitle_parsers::parseStoreSrt(input);
    fuzz::checkSameAsPrevious("store SRT reader differs from the previous one", store,
                              previous_subtitle_parsers::parseStoreSrt(input));
    if (subtitle_parsers::cleanUpCueText(input) != previous_subtitle_parsers::cleanUpCueText(input))
        fuzz::fail("cue text clean-up differs from the previous one");
    fuzz::checkCueTexts(store);
    QSet<QString> ids;
    for (const SubtitleCue& cue : store) {
        if (ids.contains(cue.id))
            fuzz::fail("repeated store id", cue.id);
        ids.insert(cue.id);
    }

    // Round trip through the file format, as the store and as an import.
    fuzz::checkStoreRoundTrip(store);
    fuzz::checkStoreRoundTrip(read);
    return 0;
}
