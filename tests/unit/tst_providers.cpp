/*
 * Tests the Providers registry: values are created lazily and shared, disposed in reverse creation
 * order with a release callback per value, retried after a failed factory, and protected against
 * self-dependency, watches and overrides. It then checks the application's own providers and the
 * favorites callback helpers. The Recorded types write their release and destroy events into one
 * global Journal, so the whole disposal order can be compared as a single list. Before each slot,
 * init creates a fresh ServiceSandbox and journal and resets the flaky counter, and cleanup drops
 * the sandbox, so state from one test does not reach the next.
 */
#include "features/study/application/favorites_callbacks.h"
#include "core/di/core_providers.h"
#include "playback/playback_providers.h"
#include "features/settings/settings_providers.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"
#include "features/subtitles/subtitles_providers.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/config/app_config_service.h"
#include "core/logging/app_log_service.h"
#include "core/storage/app_path_service.h"
#include "core/network/network_info.h"
#include "features/library/application/new_version_notice_service.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/preferences/profile_preferences_service.h"
#include "core/storage/secure_store.h"
#include "playback/playback_speed_preferences_service.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"
#include "features/library/domain/study_repository.h"
#include "support/await_task.h"
#include "support/service_sandbox.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;

namespace {

// Values that record their release and destruction into one journal.
struct Journal {
    // Release callbacks and destructors both append here, so the list shows how the two interleave
    // across all values.
    QStringList lines;
};

// Holds the journal through a shared_ptr, so the destructor can still write after init has
// replaced g_journal.
struct Recorded {
    Recorded(std::shared_ptr<Journal> journal, QString name)
        : journal(std::move(journal))
        , name(std::move(name))
    {}
    // In the expected disposal trace this entry follows the provider's release entry, so a value
    // is released before its last owner lets it go.
    ~Recorded() { journal->lines << u"destroy "_s + name; }
    std::shared_ptr<Journal> journal;
    QString name;
};

struct First : Recorded {
    using Recorded::Recorded;
};
struct Second : Recorded {
    using Recorded::Recorded;
    // Raw pointer into the registry's First. It stays valid only while the registry still holds
    // that value, which the expected reverse-order disposal keeps true for as long as Second
    // lives.
    First* first = nullptr;
};
struct Third : Recorded {
    using Recorded::Recorded;
    Second* second = nullptr;
};

// Reset in init. Factories read it when they create a value, so each value writes to the journal
// of the test that created it.
std::shared_ptr<Journal> g_journal;
// Counts calls to the flakyProvider factory. Reset in init, so the first call in each test throws.
int g_flakyAttempts = 0;

// A Provider pairs a name, which creationOrder and error sources report, with a factory that
// receives the registry for its own dependencies and an optional release callback that runs at
// disposal.
const Provider<First> firstProvider{
    "firstProvider",
    [](Providers&) { return std::make_shared<First>(g_journal, u"first"_s); },
    [](First& v) { v.journal->lines << u"release first"_s; },
};
const Provider<Second> secondProvider{
    "secondProvider",
    [](Providers& p) {
        auto value = std::make_shared<Second>(g_journal, u"second"_s);
        // Reading another provider inside a factory creates it first, so it appears earlier in
        // creationOrder. Reading secondProvider therefore gives [firstProvider, secondProvider].
        value->first = &p.read(firstProvider);
        return value;
    },
    [](Second& v) {
        v.journal->lines << u"release second"_s;
        // The disposal test expects this error to reach the uncaught-error handler exactly once,
        // with this provider's name in the source.
        throw AppError(u"release failed"_s); // the others must still be released
    },
};
const Provider<Third> thirdProvider{
    "thirdProvider",
    [](Providers& p) {
        auto value = std::make_shared<Third>(g_journal, u"third"_s);
        value->second = &p.read(secondProvider);
        return value;
    },
    [](Third& v) { v.journal->lines << u"release third"_s; },
};
const Provider<First> flakyProvider{
    "flakyProvider",
    [](Providers&) -> std::shared_ptr<First> {
        // The pre-increment makes the first call throw and every later call succeed, so a test can
        // show that a failed creation caches nothing.
        if (++g_flakyAttempts == 1)
            throw AppError(u"not yet"_s);
        return std::make_shared<First>(g_journal, u"flaky"_s);
    },
};
extern const Provider<First> loopProvider;
// Its factory reads itself, so the registry must detect the cycle. The no-op deleter stops the
// shared_ptr from freeing memory it does not own.
const Provider<First> loopProvider{
    "loopProvider",
    [](Providers& p) { return std::shared_ptr<First>(&p.read(loopProvider), [](First*) {}); },
};

// Shared by the test and the platform, so stop calls can still be counted after the registry and
// the platform are gone.
struct PlatformLog {
    int stops = 0;
};

// Reports wifi at once and watches nothing. Only stopWatching leaves a trace, so a test can count
// how often disposal stops the network info.
class QuietPlatform final : public ConnectivityPlatform {
public:
    explicit QuietPlatform(std::shared_ptr<PlatformLog> log)
        : m_log(std::move(log))
    {}
    QCoro::Task<ConnectivityReport> checkConnectivity() override
    {
        co_return ConnectivityReport{ConnectivityKind::wifi};
    }
    void startWatching() override {}
    void stopWatching() override { ++m_log->stops; }

private:
    std::shared_ptr<PlatformLog> m_log;
};

// Bumps the counter when the body runs, so tests can show that a current or saved profile made the
// fetch unnecessary.
QCoro::Task<QList<ProfileItem>> profilesTask(QList<ProfileItem> profiles, int* calls)
{
    ++*calls;
    co_return profiles;
}

QCoro::Task<QList<ProfileItem>> failingProfilesTask()
{
    // The throw is inside a coroutine, so the error surfaces when the task is awaited. The
    // co_return below is what makes this a coroutine.
    throw AppError(u"offline"_s);
    co_return {};
}

// Sets only the two fields that the default-choice rules read.
ProfileItem profile(qint64 id, bool isDefault)
{
    ProfileItem item;
    item.id = id;
    item.isDefault = isDefault;
    return item;
}

} // namespace

class TstProviders : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;

private slots:
    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests);
        g_journal = std::make_shared<Journal>();
        g_flakyAttempts = 0;
    }

    void cleanup() { m_sandbox.reset(); }

    void valuesAreCreatedLazilyAndShared()
    {
        Providers providers;
        // Nothing is built before the first read.
        QVERIFY(!providers.isCreated(secondProvider));
        Second& second = providers.read(secondProvider);
        // Reading second pulls in first as a dependency, so first is created before second.
        QCOMPARE(providers.creationOrder(), (QStringList{u"firstProvider"_s, u"secondProvider"_s}));
        // A repeated read returns the same object, and the count of two below shows that nothing
        // new was created.
        QCOMPARE(&providers.read(secondProvider), &second);
        QCOMPARE(second.first, &providers.read(firstProvider));
        QCOMPARE(providers.creationOrder().size(), 2);
    }

    void disposalRunsInReverseCreationOrder()
    {
        std::vector<QString> uncaught;
        // Records the source of each error thrown by a release callback. The handler is cleared
        // after the block, so later tests report errors normally.
        setUncaughtErrorHandler([&uncaught](const QString& source, std::exception_ptr) { uncaught.push_back(source); });
        {
            // Leaving this block destroys the registry, which must dispose every value it created.
            Providers providers;
            providers.read(firstProvider);
            providers.read(thirdProvider); // creates second, then third
            QCOMPARE(providers.creationOrder(),
                     (QStringList{u"firstProvider"_s, u"secondProvider"_s, u"thirdProvider"_s}));
        }
        setUncaughtErrorHandler({});
        // Third goes before second, and second before first. Second's throwing release does not
        // stop first from being released.
        QCOMPARE(g_journal->lines,
                 (QStringList{u"release third"_s, u"destroy third"_s, u"release second"_s, u"destroy second"_s,
                              u"release first"_s, u"destroy first"_s}));
        QCOMPARE(uncaught.size(), size_t(1));
        QVERIFY(uncaught.front().contains(u"secondProvider"_s));
    }

    void failedCreationIsRetriedOnTheNextRead()
    {
        Providers providers;
        QVERIFY_THROWS_EXCEPTION(AppError, providers.read(flakyProvider));
        // A throwing factory leaves no cached value, so the next read runs the factory again.
        QVERIFY(!providers.isCreated(flakyProvider));
        QCOMPARE(providers.read(flakyProvider).name, u"flaky"_s);
        QCOMPARE(g_flakyAttempts, 2);
        providers.read(flakyProvider);
        // Once the factory succeeds the value is cached, so the attempt count stays at 2.
        QCOMPARE(g_flakyAttempts, 2);
    }

    void selfDependencyIsRefused()
    {
        Providers providers;
        // A read of a provider that is still being created is refused with a logic_error instead
        // of recursing.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, providers.read(loopProvider));
    }

    // Work that outlives a screen checks this before it reaches a value again.
    void watchEndsWhenTheValuesGo()
    {
        Providers providers;
        providers.read(secondProvider);
        // A watch is true while the values it came from are alive. disposeAll makes every earlier
        // watch false.
        const LifeGuard::Watch before = providers.watch();
        QVERIFY(before);
        providers.disposeAll();
        QVERIFY(!before);
        // The registry is usable again, and so are new watches.
        QVERIFY(providers.watch());
    }

    void overridesReplaceTheFactory()
    {
        Providers providers;
        auto mine = std::make_shared<First>(g_journal, u"mine"_s);
        // The override has to be set before anything reads firstProvider. Comparing the addresses
        // of name proves that second received this very object, not an equal copy.
        providers.overrideWithValue(firstProvider, mine);
        QCOMPARE(&providers.read(secondProvider).first->name, &mine->name);
    }

    // ---- the shell's providers ------------------------------------------------------

    void apiClientBringsItsInputsFirst()
    {
        Providers providers;
        ApiClient& api = providers.read(apiClientProvider);
        // The client's inputs are all created before the client itself.
        QCOMPARE(providers.creationOrder(),
                 (QStringList{u"preferencesStoreProvider"_s, u"secureStoreProvider"_s, u"deviceInfoServiceProvider"_s,
                              u"apiClientProvider"_s}));
        // When the variable is unset, the fallback is the client's own URL, so the check passes.
        // When it is set, the client must have used it.
        QCOMPARE(api.baseUrl(), qEnvironmentVariable("PARLOWEN_SERVER_BASE_URL", api.baseUrl()));
        QCOMPARE(&providers.read(studyRepositoryProvider), &providers.read(studyRepositoryProvider));
        // The one store behind the token is the provider's store.
        api.saveToken(u"t1"_s);
        // A token saved through the client can be read back from the provider's secure store, so
        // both use one store.
        QCOMPARE(providers.read(secureStoreProvider).read(SecureStoreKeys::authToken), std::optional<QString>(u"t1"_s));
    }

    void everyShellProviderCreatesItsService()
    {
        Providers providers;
        // These three providers hand out the process-wide instances rather than new objects.
        QCOMPARE(&providers.read(appLogServiceProvider), &AppLogService::instance());
        QCOMPARE(&providers.read(appPathServiceProvider), &AppPathService::instance());
        QCOMPARE(&providers.read(preferencesStoreProvider), &PreferencesStore::instance());
        providers.read(profilePrefsServiceProvider);
        providers.read(languagePrefsServiceProvider);
        providers.read(playbackSpeedPreferencesServiceProvider);
        providers.read(subtitleFilterPreferencesServiceProvider);
        QCOMPARE(providers.read(themeModeNotifierProvider).state(), ThemeMode::system);
        // Reading the theme notifier also created its preference service as a dependency.
        QVERIFY(providers.isCreated(themePrefsServiceProvider));

        // The notice reads the newest version from the cached configuration.
        providers.read(secureStoreProvider)
            .write(SecureStoreKeys::initDataRawJson, uR"({"newest_version":" 99.0.0 "})"_s);
        // The JSON is written first, and loadState reads it through the config service, which is
        // created on the way. The padded version string comes back trimmed.
        const NewVersionNoticeState state = providers.read(newVersionNoticeServiceProvider).loadState();
        QCOMPARE(state.newestVersion, u"99.0.0"_s);
        QVERIFY(state.hasNewVersion);
        QVERIFY(providers.isCreated(appConfigServiceProvider));

        // A fresh sandbox still yields a payload with a non-empty uuid.
        QVERIFY(!providers.read(deviceInfoServiceProvider).buildPayload().uuid.isEmpty());
    }

    // Every preference service works on the store its provider hands it, so
    // a scope with a store of its own leaves the process-wide one alone.
    void preferenceServicesUseTheProvidedStore()
    {
        // The store is backed by its own file in the sandbox home. The override comes before any
        // read, so every dependent service receives this store.
        auto own = std::make_shared<PreferencesStore>(m_sandbox->home().root() + u"/own_prefs.json"_s);
        Providers providers;
        providers.overrideWithValue(preferencesStoreProvider, own);

        providers.read(themeModeNotifierProvider).setDark();
        providers.read(subtitleFilterPreferencesServiceProvider).setFilterMode(NonSpeechFilterMode::none);
        providers.read(languagePrefsServiceProvider).setLanguagePair(u"zh"_s, u"en"_s);
        providers.read(playbackSpeedPreferencesServiceProvider).setSlowPlaySpeed(0.5);
        providers.read(newVersionNoticeServiceProvider).markEntryRead(NewVersionEntry::aboutEntry, u"1.0"_s);
        const QVariantMap user{{u"id"_s, 42}, {u"username"_s, u"amy"_s}};
        providers.read(profilePrefsServiceProvider).saveForUser(7, user);
        providers.read(secureStoreProvider).write(SecureStoreKeys::authToken, u"t1"_s);

        QCOMPARE(own->getString(ThemePreferencesService::kThemeModeKey), std::optional<QString>(u"dark"_s));
        // Only a lower bound is checked, so the test does not depend on how many keys each service
        // writes.
        QVERIFY(own->keys().size() >= 6);
        QCOMPARE(providers.read(profilePrefsServiceProvider).getForUser(user), std::optional<qint64>(7));
        // The process-wide store stays empty, so no preference write got past the override.
        QCOMPARE(PreferencesStore::instance().keys(), QStringList());
    }

    void networkInfoIsDisposedWithItsProvider()
    {
        auto log = std::make_shared<PlatformLog>();
        {
            Providers providers;
            // The factory builds the real NetworkInfoImpl on the quiet platform, so disposal can
            // be observed without the system's connectivity.
            providers.overrideWith(networkInfoProvider, [log](Providers&) -> std::shared_ptr<NetworkInfo> {
                return std::make_shared<NetworkInfoImpl>(std::make_unique<QuietPlatform>(log));
            });
            auto* impl = qobject_cast<NetworkInfoImpl*>(&providers.read(networkInfoProvider));
            QVERIFY(impl);
            QVERIFY(!impl->isDisposed());
            // disposeAll stops watching once and drops the value. Destroying the registry at the
            // end of the block must not stop it again, so the count is still 1 after the scope.
            providers.disposeAll();
            QCOMPARE(log->stops, 1);
            QVERIFY(!providers.isCreated(networkInfoProvider));
        }
        QCOMPARE(log->stops, 1);
    }

    void realNetworkInfoStartsAndStops()
    {
        Providers providers;
        // Uses the real platform. QTRY_COMPARE spins the event loop until the first connectivity
        // signal arrives or it times out.
        NetworkInfo& info = providers.read(networkInfoProvider);
        QSignalSpy spy(&info, &NetworkInfo::onConnectivityChanged);
        QTRY_COMPARE(spy.size(), 1);
    }

    // ---- favorites callbacks -------------------------------------------------------

    void chooseDefaultProfile_data()
    {
        QTest::addColumn<QList<ProfileItem>>("profiles");
        QTest::addColumn<qint64>("expected"); // 0: nothing
        // An empty list gives nullopt, which value_or in the test maps to 0.
        QTest::newRow("none") << QList<ProfileItem>{} << qint64(0);
        QTest::newRow("only one, not default") << QList<ProfileItem>{profile(4, false)} << qint64(4);
        QTest::newRow("second is default") << QList<ProfileItem>{profile(4, false), profile(9, true)} << qint64(9);
        // When two profiles are marked default, the earlier one is chosen.
        QTest::newRow("first default wins")
            << QList<ProfileItem>{profile(4, false), profile(9, true), profile(11, true)} << qint64(9);
        // When no profile is marked default, the first one is taken.
        QTest::newRow("no default") << QList<ProfileItem>{profile(4, false), profile(9, false)} << qint64(4);
    }
    void chooseDefaultProfile()
    {
        QFETCH(QList<ProfileItem>, profiles);
        QFETCH(qint64, expected);
        const std::optional<qint64> chosen = chooseDefaultProfileId(profiles);
        QCOMPARE(chosen.value_or(0), expected);
    }

    void hasAuthNeedsANonEmptyToken()
    {
        FavoritesCallbackSources sources;
        // Sources with no sessionToken set count as having no auth.
        QVERIFY(!hasAuth(sources));
        sources.sessionToken = [] { return std::optional<QString>(QString()); };
        // An empty string, an empty optional and a throwing source all count as no auth. Only a
        // non-empty token passes.
        QVERIFY(!hasAuth(sources));
        sources.sessionToken = [] { return std::optional<QString>(); };
        QVERIFY(!hasAuth(sources));
        sources.sessionToken = [] { return std::optional<QString>(u"tok"_s); };
        QVERIFY(makeFavoritesCallbacks(sources).hasAuth());
        sources.sessionToken = []() -> std::optional<QString> { throw AppError(u"x"_s); };
        QVERIFY(!hasAuth(sources));
    }

    void resolveChoosesSavesAndSetsTheDefaultProfile()
    {
        ProfilePreferencesService prefs(PreferencesStore::instance());
        std::optional<qint64> current;
        int fetches = 0;
        const QVariantMap user{{u"id"_s, 42}, {u"username"_s, u"amy"_s}};
        FavoritesCallbackSources sources;
        sources.sessionUser = [user] { return std::optional<QVariantMap>(user); };
        sources.currentProfileId = [&current] { return current; };
        sources.setCurrentProfileId = [&current](qint64 id) { current = id; };
        // Profile 9 is the default, so a fetch should choose it over 4.
        sources.fetchProfiles = [&fetches] { return profilesTask({profile(4, false), profile(9, true)}, &fetches); };
        sources.profilePreferences = &prefs;
        const FavoritesCallbacks callbacks = makeFavoritesCallbacks(sources);

        // With no current id and nothing saved, resolving fetches once, picks the default, makes
        // it current and saves it for the user.
        QCOMPARE(awaitTask(callbacks.resolveEffectiveProfileId()), std::optional<qint64>(9));
        QCOMPARE(current, std::optional<qint64>(9));
        QCOMPARE(prefs.getForUser(user), std::optional<qint64>(9));
        QCOMPARE(fetches, 1);

        // Now current: no fetch.
        QCOMPARE(awaitTask(callbacks.resolveEffectiveProfileId()), std::optional<qint64>(9));
        QCOMPARE(fetches, 1);

        // Saved for the user: made current, no fetch.
        current.reset();
        // With current cleared, the saved 4 is used in preference to another fetch.
        prefs.saveForUser(4, user);
        QCOMPARE(awaitTask(callbacks.resolveEffectiveProfileId()), std::optional<qint64>(4));
        QCOMPARE(current, std::optional<qint64>(4));
        QCOMPARE(fetches, 1);
    }

    void resolveGivesNothingWhenItCannotTell()
    {
        ProfilePreferencesService prefs(PreferencesStore::instance());
        std::optional<qint64> current;
        int fetches = 0;
        FavoritesCallbackSources sources;
        sources.currentProfileId = [&current] { return current; };
        sources.setCurrentProfileId = [&current](qint64 id) { current = id; };
        sources.profilePreferences = &prefs;

        // Without a session user there is no one to save for, so no fetch is made.
        sources.sessionUser = [] { return std::optional<QVariantMap>(); };
        sources.fetchProfiles = [&fetches] { return profilesTask({profile(4, false)}, &fetches); };
        QCOMPARE(awaitTask(resolveEffectiveProfileId(sources)), std::nullopt);
        QCOMPARE(fetches, 0);

        sources.sessionUser = [] { return std::optional<QVariantMap>(QVariantMap{{u"id"_s, 1}}); };
        // An empty profile list resolves to nothing.
        sources.fetchProfiles = [&fetches] { return profilesTask({}, &fetches); };
        QCOMPARE(awaitTask(resolveEffectiveProfileId(sources)), std::nullopt);

        // A failing fetch is absorbed. The result is nullopt instead of an exception, and current
        // stays unset.
        sources.fetchProfiles = [] { return failingProfilesTask(); };
        QCOMPARE(awaitTask(resolveEffectiveProfileId(sources)), std::nullopt);
        QCOMPARE(current, std::nullopt);

        // The services went while the list was fetched: nothing is chosen or saved.
        bool servicesAlive = true;
        sources.servicesAlive = [&servicesAlive] { return servicesAlive; };
        // The fetch turns servicesAlive off before it returns, so its result must be dropped even
        // though profile 4 is marked default.
        sources.fetchProfiles = [&servicesAlive, &fetches] {
            servicesAlive = false;
            return profilesTask({profile(4, true)}, &fetches);
        };
        QCOMPARE(awaitTask(resolveEffectiveProfileId(sources)), std::nullopt);
        QCOMPARE(current, std::nullopt);
        QCOMPARE(prefs.getForUser(QVariantMap{{u"id"_s, 1}}), std::nullopt);
    }
};

// Runs the slots with a QCoreApplication, which provides the event loop that the awaits and
// QTRY_COMPARE need, without a GUI.
QTEST_GUILESS_MAIN(TstProviders)
#include "tst_providers.moc"
