#pragma once

#include "features/subtitles/domain/non_speech_filter_mode.h"
#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace parlowen {

// What normalising an imported subtitle into the store produced.
struct SubtitleNormalizationResult {
    QString customSubtitlePath;
    bool hasLearnableSubtitle = false; // at least one cue was kept

    bool operator==(const SubtitleNormalizationResult&) const = default;
};

// The non-speech filter: which cue texts carry no speech (sound
// descriptions in brackets, lines of punctuation or symbols only).
namespace non_speech {

// The ASCII punctuation characters and the listed dashes, quotes, CJK
// brackets and marks that count as punctuation or symbols.
bool isPunctuationOrSymbol(char16_t c) noexcept;
// A letter or digit of the scripts that carry speech (the fixed table of
// ranges; code points outside the Basic Multilingual Plane never are).
bool isMeaningful(char16_t c) noexcept;
bool containsMeaningful(QStringView text) noexcept;

// Whether the text counts as non-speech only under the mode (always false
// for `none`).
bool isNonSpeechOnly(const QString& text, NonSpeechFilterMode mode);
// The cues whose text is not non-speech only under the mode, in order.
QList<SubtitleCue> filterCues(const QList<SubtitleCue>& cues, NonSpeechFilterMode mode);

} // namespace non_speech

} // namespace parlowen
