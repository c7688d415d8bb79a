/*
 * Maps each video id to a pending title held as one preferences string, so reads, writes and
 * removals all go through key().
 */
#include "features/library/application/pending_video_titles.h"

#include "core/preferences/preferences_store.h"

namespace parlowen {

PendingVideoTitles::PendingVideoTitles(PreferencesStore& store)
    : m_store(&store)
{}

QString PendingVideoTitles::key(const QString& videoId)
{
    // Id 42 gives library_pending_title_42; the id is appended as given, not trimmed.
    return QStringLiteral("library_pending_title_") + videoId;
}

std::optional<QString> PendingVideoTitles::title(const QString& videoId) const
{
    return m_store->getString(key(videoId));
}

void PendingVideoTitles::remember(const QString& videoId, const QString& title)
{
    m_store->setString(key(videoId), title);
}

void PendingVideoTitles::forget(const QString& videoId)
{
    m_store->remove(key(videoId));
}

} // namespace parlowen
