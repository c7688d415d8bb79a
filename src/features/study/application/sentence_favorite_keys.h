#pragma once

#include "features/study/domain/sentence_favorite.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace parlowen {

class FavoritesRepository;

// The favorites of each watched video by their key, for the stars of the
// current-sentence panel. A video's map is kept only while something
// watches it: the first watcher loads it (listFavoritesByVideo), and it is
// dropped when the last one goes, so the next watcher loads it anew.
// invalidate() loads it again. While it loads, and after a failed load,
// watchers see an empty map. UI thread only.
class SentenceFavoriteKeys : public QObject {
    Q_OBJECT
public:
    // Keeps one video's map alive while it exists. Move-only.
    class Watch {
    public:
        Watch() = default;
        Watch(SentenceFavoriteKeys* owner, QString videoId);
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch() { release(); }
        void release();
        const QString& videoId() const { return m_videoId; }

    private:
        QPointer<SentenceFavoriteKeys> m_owner;
        QString m_videoId;
    };

    explicit SentenceFavoriteKeys(FavoritesRepository& repository, QObject* parent = nullptr);

    [[nodiscard]] Watch watch(const QString& videoId);
    int watcherCount(const QString& videoId) const;

    // What watchers see: the loaded map, or an empty one while loading,
    // after a failure or when nobody watches.
    FavoriteKeyMap value(const QString& videoId) const;
    bool isLoading(const QString& videoId) const;

    // Loads the video's map again when it is watched.
    void invalidate(const QString& videoId);

    // Waits for the video's map (loading it when nobody watches); throws
    // AppError with the load's failure.
    QCoro::Task<FavoriteKeyMap> current(QString videoId);

Q_SIGNALS:
    // The video's map started loading or got its new value.
    void changed(const QString& videoId);

private:
    struct Member {
        int watchers = 0;
        quint64 generation = 0;
        bool loading = false;
        bool loaded = false; // a load has succeeded: its map stands while the next one runs
        FavoriteKeyMap map;
        std::optional<QString> error;
    };

    void addWatcher(const QString& videoId);
    void removeWatcher(const QString& videoId);
    void load(const QString& videoId);
    QCoro::Task<> run(QString videoId, quint64 generation);

    FavoritesRepository& m_repository;
    QHash<QString, Member> m_members;
    quint64 m_lastGeneration = 0;
};

} // namespace parlowen
