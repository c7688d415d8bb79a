#pragma once

#include "features/subtitles/domain/non_speech_filter_mode.h"

#include <QString>

namespace parlowen {

class PreferencesStore;

// The non-speech filter applied when subtitles are imported.
class SubtitleFilterPreferencesService {
public:
    static inline const QString kFilterModeKey = QStringLiteral("subtitle_non_speech_filter_mode");

    // Reads and writes `store`, which outlives the service.
    explicit SubtitleFilterPreferencesService(PreferencesStore& store);

    // squareAndRound unless "none" or "square" is stored.
    NonSpeechFilterMode getFilterMode() const;
    void setFilterMode(NonSpeechFilterMode mode);

private:
    PreferencesStore& store() const;

    PreferencesStore* m_store;
};

} // namespace parlowen
