// An owner that goes while a database job it waits for runs on the worker:
// the job ends, the waiting coroutine resumes later from the event loop and
// must neither touch the owner nor go on writing.

#include "core/preferences/preferences_store.h"
#include "core/storage/app_path_service.h"
#include "core/storage/secure_store.h"
#include "db_test_support.h"
#include "features/study/application/anonymous_merge_service.h"
#include "features/library/data/video_repository_impl.h"
#include "features/settings/application/cache_cleaner_service.h"
#include "features/settings/application/factory_reset_service.h"
#include "infra/db/database_error.h"
#include "infra/db/database_service.h"
#include "support/library_test_env.h"
#include "support/temp_home.h"

#include <QHash>
#include <QTest>

#include <functional>
#include <memory>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;

namespace {

// The profile id that the merge copies into and that lateEffects reads back through
// DataSpace::forProfile.
constexpr qint64 kProfile = 5;

// An in-memory protected store kept in a hash: read gives nullopt for a missing key, and clear
// empties the hash, so the test can see directly whether the reset cleared it.
class MemoryStore final : public SecureStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        return m_values.contains(key) ? std::optional<QString>(m_values.value(key)) : std::nullopt;
    }
    void write(const QString& key, const QString& value) override { m_values.insert(key, value); }
    void remove(const QString& key) override { m_values.remove(key); }
    void clear() override { m_values.clear(); }

private:
    QHash<QString, QString> m_values;
};

// Turns the database() call into a string, so every scenario's call has the same Task<QString>
// type; the "database service" row expects an error instead of any value.
QCoro::Task<QString> handleOf(QCoro::Task<std::shared_ptr<Database>> call)
{
    const std::shared_ptr<Database> db = co_await std::move(call);
    co_return db ? u"a handle"_s : u"no handle"_s;
}

// Maps a finished void call to "ended", the value the factory-reset row expects.
QCoro::Task<QString> endOf(QCoro::Task<void> call)
{
    co_await std::move(call);
    co_return u"ended"_s;
}

} // namespace

// Every service is owned here through a unique_ptr, so a scenario can destroy one while a call
// into it is still waiting.
class TstOwnerGoneDatabase : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<DatabaseService> m_database;
    std::unique_ptr<VideoRepositoryImpl> m_videos;
    MemoryStore m_store;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<CacheCleanerService> m_cleaner;
    std::unique_ptr<AnonymousMergeService> m_merge;
    std::unique_ptr<FactoryResetService> m_reset;
    // Set by the session-cache step handed to the factory reset; init clears it.
    bool m_sessionCacheCleared = false;

    // The call whose owner goes, how that owner goes, and what the call
    // must not have done afterwards.
    struct Scenario {
        // call is started by the test, dropOwner destroys what the call belongs to, and
        // lateEffects names each change that was made after that.
        QCoro::Task<QString> call;
        std::function<void()> dropOwner;
        std::function<QStringList()> lateEffects = [] { return QStringList(); };
    };

    // Any owner name other than the two checked first builds the factory-reset scenario.
    Scenario scenario(const QString& owner)
    {
        if (owner == u"database service"_s)
            return {handleOf(m_database->database()), [this] {
                        // The repository was built over the database service, so it is destroyed
                        // before that service.
                        m_videos.reset();
                        m_database.reset();
                    }};
        if (owner == u"merge service"_s) {
            // The copy reads through the repository over the database.
            await(m_videos->saveVideo(makeLibraryVideo(u"a1"_s, u"Alpha"_s)));
            AnonymousMergeService::Dependencies deps;
            deps.videos = m_videos.get();
            m_merge = std::make_unique<AnonymousMergeService>(deps);
            VideoIdMapping mapping{{u"a1"_s, u"srv-1"_s}};
            return {
                endOf(m_merge->migrateAnonymousVideosToProfileSpace(mapping, MergeStrategy::overwriteLocal, kProfile)),
                [this] { m_merge.reset(); },
                [this] {
                    // If the copy went on after its owner was gone, srv-1 would exist in the
                    // profile's space.
                    const auto copied = await(m_videos->getVideoById(u"srv-1"_s, DataSpace::forProfile(kProfile)));
                    return copied ? QStringList{u"the profile row was written"_s} : QStringList();
                }};
        }
        // Built over the real database and the in-memory store, preferences and cleaner; the
        // session step only records that it ran.
        m_reset = std::make_unique<FactoryResetService>(*m_database, m_store, *m_preferences,
                                                        AppPathService::instance(), *m_cleaner,
                                                        [this] { m_sessionCacheCleared = true; });
        return {endOf(m_reset->reset()), [this] { m_reset.reset(); },
                [this] {
                    // Each store seeded by init that is now empty means the reset kept working
                    // after it was destroyed.
                    QStringList effects;
                    if (!m_store.read(SecureStoreKeys::authToken))
                        effects << u"the protected store was cleared"_s;
                    if (!m_preferences->getString(u"kept"_s))
                        effects << u"the preferences were cleared"_s;
                    if (m_sessionCacheCleared)
                        effects << u"the session cache was cleared"_s;
                    return effects;
                }};
    }

private slots:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        // Cleared before and after each test, so the path service's folders follow the new
        // temporary home.
        AppPathService::resetForTests();
        m_database = std::make_unique<DatabaseService>(m_home->root() + u"/parlowen.db"_s);
        m_videos = std::make_unique<VideoRepositoryImpl>(*m_database);
        // Seeds a token and a preference, so clearing either is visible afterwards in lateEffects.
        m_store.write(SecureStoreKeys::authToken, u"tok"_s);
        m_preferences = std::make_unique<PreferencesStore>(m_home->root() + u"/preferences.json"_s);
        m_preferences->setString(u"kept"_s, u"yes"_s);
        // No channel registry is passed, so no host answers the cleaner.
        m_cleaner = std::make_unique<CacheCleanerService>(nullptr,
                                                          QStringList{AppPathService::privateTemporaryDirectory()});
        m_sessionCacheCleared = false;
    }

    void cleanup()
    {
        // Destroys the services that use others before the ones they use, then the home folder,
        // and last clears the path service's folders.
        m_reset.reset();
        m_merge.reset();
        m_cleaner.reset();
        m_preferences.reset();
        m_videos.reset();
        m_database.reset();
        m_store.clear();
        m_home.reset();
        AppPathService::resetForTests();
    }

    void ownerGoesWhileTheWorkerRuns_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("error");

        // A service closed while it opens its file makes the call fail with the closed-database
        // error and give no value.
        QTest::newRow("the service opening the file")
            << u"database service"_s << QString() << DatabaseError::closed().message();
        QTest::newRow("a copy into a profile, over the repository")
            << u"merge service"_s << QString() << u"The merge stopped: its service has been closed"_s;
        // The reset ends normally and returns "ended", yet the late-effect check still requires
        // that nothing after that point was cleared.
        QTest::newRow("a factory reset closing the database") << u"factory reset"_s << u"ended"_s << QString();
    }
    void ownerGoesWhileTheWorkerRuns()
    {
        QFETCH(QString, owner);
        Scenario running = scenario(owner);
        Outcome<QString> outcome;
        // A worker job always resumes its caller from the event loop, so the
        // owner goes here while the call waits for its first job.
        auto collecting = collect(std::move(running.call), &outcome);
        QVERIFY(!outcome.done);
        // The owner is destroyed while the worker job is still running, before the call resumes.
        running.dropOwner();
        // Runs the event loop for up to 20 seconds until the waiting coroutine has resumed and
        // finished.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000);

        // A call that threw has no value, so value_or gives an empty string that matches the rows
        // with no outcome.
        QTEST(outcome.value.value_or(QString()), "outcome");
        QTEST(outcome.error, "error");
        QCOMPARE(running.lateEffects(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TstOwnerGoneDatabase)
#include "tst_owner_gone_database.moc"
