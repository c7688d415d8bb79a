#pragma once

#include <QString>

namespace parlowen {

// Which non-speech cues are dropped when subtitles are imported. Both
// filtering modes also drop cues made only of punctuation or symbols.
enum class NonSpeechFilterMode {
    none,
    squareOnly,     // [Music]
    squareAndRound, // [Music] and (laughs); the default
};

// The form kept in the preferences: "none", "square", "square_round".
inline QString nonSpeechFilterModeStoredForm(NonSpeechFilterMode mode)
{
    switch (mode) {
    case NonSpeechFilterMode::none:
        return QStringLiteral("none");
    case NonSpeechFilterMode::squareOnly:
        return QStringLiteral("square");
    case NonSpeechFilterMode::squareAndRound:
        break;
    }
    return QStringLiteral("square_round");
}

// Any text other than "none" and "square" gives the default.
inline NonSpeechFilterMode nonSpeechFilterModeFromStoredForm(const QString& stored)
{
    if (stored == QStringLiteral("none"))
        return NonSpeechFilterMode::none;
    if (stored == QStringLiteral("square"))
        return NonSpeechFilterMode::squareOnly;
    return NonSpeechFilterMode::squareAndRound;
}

} // namespace parlowen
