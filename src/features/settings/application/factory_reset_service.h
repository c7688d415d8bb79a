#pragma once

#include "core/async/life_guard.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace parlowen {

class AppLogService;
class AppPathService;
class CacheCleanerService;
class DatabaseService;
class PreferencesStore;
class SecureStore;

// Wipes the application's local data and settings so that the next start
// behaves like a new installation: the database, the protected store, the
// preferences, the cached session, the subtitle working copies, the demo
// material, the log and the caches. What the learner keeps elsewhere (video
// and subtitle files outside the data folder), the YouTube downloads and
// what arrived over the LAN stay.
//
// Each store is wiped in one atomic move (the database file is unlinked
// before its side files, which SQLite drops beside a new empty file; the
// preferences and the protected store are rewritten whole), and the database
// goes first, so the library never lists a video whose working copy is gone.
// A reset that ends at any point therefore leaves an application that starts,
// each store either new or as it was.
//
// Every path deleted is an entry of the data folder named by AppPathService;
// links are removed, never followed.
class FactoryResetService {
public:
    // `clearSessionCache` drops the cached account (may be empty: the
    // protected store's clear removes those keys as well). `log` is the
    // support log, switched off with the preferences (null: none).
    FactoryResetService(DatabaseService& database, SecureStore& secureStore, PreferencesStore& preferences,
                        AppPathService& paths, CacheCleanerService& cacheCleaner,
                        std::function<void()> clearSessionCache = {}, AppLogService* log = nullptr);

    // Database, protected store, preferences, cached session, data folder,
    // caches, in this order; a failure is printed and the next one runs.
    // Never throws. A service that goes while the database or the caches
    // are being cleared ends the reset there.
    QCoro::Task<void> reset();

    // The reset ends after this many of its six stages, as if the process had
    // ended there (tests of an interrupted reset); negative: never.
    void setStopAfterStagesForTests(int stages) { m_stopAfterStages = stages; }

private:
    bool stopsAfter(int stage) const { return m_stopAfterStages >= 0 && stage >= m_stopAfterStages; }
    // Deletes "parlowen.db" (when present), then its side files.
    void deleteDatabaseFiles(const QString& dataRoot);
    void purgeAppDataRoot();

    DatabaseService& m_database;
    SecureStore& m_secureStore;
    PreferencesStore& m_preferences;
    AppPathService& m_paths;
    CacheCleanerService& m_cacheCleaner;
    std::function<void()> m_clearSessionCache;
    AppLogService* m_log;
    int m_stopAfterStages = -1;
    LifeGuard m_life;
};

} // namespace parlowen
