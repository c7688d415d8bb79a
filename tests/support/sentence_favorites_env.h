#pragma once

// The favorites of the current-sentence panel over real parts: a sandboxed
// home, the SQLite file of the application, the favorites and video
// repositories over it and the per-video key maps, next to the AI services.
// Signed out on the repository's side unless a profile is set; signed in,
// the repository talks to the loopback server.

#include "core/preferences/preferences_store.h"
#include "db/db_test_support.h"
#include "features/library/data/video_repository_impl.h"
#include "features/study/application/sentence_favorite_keys.h"
#include "features/study/data/favorites_repository_impl.h"
#include "features/study/domain/ai_results.h"
#include "infra/db/database_service.h"
#include "support/ai_services_rig.h"
#include "support/await_task.h"

#include <QString>
#include <QVariantList>

#include <memory>

namespace parlowen::test {

// The look-up result of "run": its meaning, and with `withLists` two
// examples, a synonym and an antonym (else no lists at all).
inline WordLookupResult runLookupResult(bool withLists)
{
    WordLookupResult result;
    result.word = QStringLiteral("run");
    result.meaning = QStringLiteral("跑");
    if (withLists) {
        result.examples = QStringList{QStringLiteral("I run."), QStringLiteral("Run \"fast\"!")};
        result.synonyms = QStringList{QStringLiteral("sprint")};
        result.antonyms = QStringList{QStringLiteral("walk")};
    }
    return result;
}

struct SentenceFavoritesEnv {
    // The home, the loopback server, the client and the AI services.
    AiServicesRig ai;
    std::unique_ptr<DatabaseService> database;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<FavoritesRepositoryImpl> favorites;
    std::unique_ptr<VideoRepositoryImpl> videos;
    std::unique_ptr<SentenceFavoriteKeys> keys;
    QString dbPath;
    // The profile the repository works for when signed in; none: signed out.
    std::optional<qint64> signedInProfile;

    bool start()
    {
        signedInProfile.reset();
        if (!ai.start())
            return false;
        dbPath = ai.api.sandbox->home().root() + QStringLiteral("/parlowen.db");
        open();
        return true;
    }

    // Everything over the file again, as after a restart of the application.
    void restart()
    {
        close();
        open();
    }

    void stop()
    {
        close();
        ai.stop();
    }

    ApiClient& api() const { return *ai.client; }
    FakeServer& server() const { return ai.server(); }

    void addVideo(const QString& id, const QString& fileName, const QString& title,
                  const QString& dataSpace = DataSpace::anon)
    {
        Video video;
        video.dataSpace = dataSpace;
        video.id = id;
        video.filePath = QStringLiteral("/media/") + fileName;
        video.fileName = fileName;
        video.fileSize = 1;
        video.title = title;
        awaitTask(videos->saveVideo(video));
    }

    // The stored favorites, in id order: id, video_id, start_time_ms, type,
    // content, note, extra, archived.
    QList<QVariantList> rows() const
    {
        RawDb db(dbPath);
        return db.rows(QStringLiteral("SELECT id, video_id, start_time_ms, type, content, note, extra, archived "
                                      "FROM favorites ORDER BY id"));
    }

    // Any later use of the favorites table fails inside SQLite.
    void breakFavoritesTable() const
    {
        RawDb db(dbPath);
        db.exec(QStringLiteral("DROP TABLE favorites"));
    }

private:
    void open()
    {
        database = std::make_unique<DatabaseService>(dbPath);
        awaitTask(database->database()); // creates the schema
        preferences = std::make_unique<PreferencesStore>(ai.api.sandbox->home().root()
                                                         + QStringLiteral("/preferences.json"));
        favorites = std::make_unique<FavoritesRepositoryImpl>(
            *database, api(), [this] { return signedInProfile.has_value(); },
            [this]() -> QCoro::Task<std::optional<qint64>> { co_return signedInProfile; }, preferences.get());
        videos = std::make_unique<VideoRepositoryImpl>(*database);
        keys = std::make_unique<SentenceFavoriteKeys>(*favorites);
    }

    void close()
    {
        keys.reset();
        videos.reset();
        favorites.reset();
        preferences.reset();
        database.reset();
    }
};

} // namespace parlowen::test
