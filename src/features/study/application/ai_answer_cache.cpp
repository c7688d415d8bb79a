/*
 * Wraps the preferences store's string get and set for cached AI answers: any std::exception is
 * logged as a warning, a failed read counts as a miss and a failed write is dropped.
 */
#include "features/study/application/ai_answer_cache.h"

#include "core/logging/log_categories.h"
#include "core/preferences/preferences_store.h"

namespace parlowen {

AiAnswerCache::AiAnswerCache(PreferencesStore& preferences)
    : m_preferences(preferences)
{}

std::optional<QString> AiAnswerCache::read(const QString& key) const
{
    try {
        return m_preferences.getString(key);
    } catch (const std::exception& e) {
        qCWarning(lcStudy) << "[AI] cached answer unreadable:" << e.what();
        return std::nullopt;
    }
}

void AiAnswerCache::write(const QString& key, const QString& text)
{
    try {
        m_preferences.setString(key, text);
    } catch (const std::exception& e) {
        qCWarning(lcStudy) << "[AI] answer not cached:" << e.what();
    }
}

} // namespace parlowen
