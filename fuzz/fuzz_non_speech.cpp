// The non-speech filter: `none` keeps everything, and what squareOnly drops
// squareAndRound drops too (it only removes more).

#include "features/subtitles/domain/subtitle_normalization.h"
#include "fuzz_support.h"

using namespace parlowen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = fuzz::text(fuzz::bytes(data, size));
    if (non_speech::isNonSpeechOnly(input, NonSpeechFilterMode::none))
        fuzz::fail("none dropped a cue");
    const bool square = non_speech::isNonSpeechOnly(input, NonSpeechFilterMode::squareOnly);
    const bool squareAndRound = non_speech::isNonSpeechOnly(input, NonSpeechFilterMode::squareAndRound);
    if (square && !squareAndRound)
        fuzz::fail("squareOnly dropped what squareAndRound keeps", input.left(200));
    return 0;
}
