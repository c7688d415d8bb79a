#pragma once

#include <QString>

#include <optional>

namespace parlowen {

class PreferencesStore;

// Titles the learner gave videos that the server has not taken yet, by
// video id, kept in the preferences so they outlive the session. While one
// is noted the cloud list's title of that video does not replace it, and
// the next mirror of the list sends it again.
class PendingVideoTitles {
public:
    // The store must outlive this object.
    explicit PendingVideoTitles(PreferencesStore& store);

    std::optional<QString> title(const QString& videoId) const;
    // A failed write throws AppError.
    void remember(const QString& videoId, const QString& title);
    void forget(const QString& videoId);

    static QString key(const QString& videoId);

private:
    PreferencesStore* m_store;
};

} // namespace parlowen
