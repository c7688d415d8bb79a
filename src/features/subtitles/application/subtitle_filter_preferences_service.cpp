/*
 * Stores the non-speech filter mode applied on subtitle import in the preferences store under
 * kFilterModeKey, as the mode's stored form; the service holds the store by pointer and does not
 * own it.
 */
#include "features/subtitles/application/subtitle_filter_preferences_service.h"

#include "core/preferences/preferences_store.h"

namespace parlowen {

SubtitleFilterPreferencesService::SubtitleFilterPreferencesService(PreferencesStore& store)
    : m_store(&store)
{}

PreferencesStore& SubtitleFilterPreferencesService::store() const
{
    return *m_store;
}

NonSpeechFilterMode SubtitleFilterPreferencesService::getFilterMode() const
{
    const auto stored = store().getString(kFilterModeKey);
    // A stored string is passed to nonSpeechFilterModeFromStoredForm as it is; only a missing key
    // gives the squareAndRound default here.
    return stored ? nonSpeechFilterModeFromStoredForm(*stored) : NonSpeechFilterMode::squareAndRound;
}

void SubtitleFilterPreferencesService::setFilterMode(NonSpeechFilterMode mode)
{
    store().setString(kFilterModeKey, nonSpeechFilterModeStoredForm(mode));
}

} // namespace parlowen
