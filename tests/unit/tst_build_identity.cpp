/*
 * Checks how BuildIdentityService records the first-install flavor and channel in
 * PreferencesStore, and how its logical and current flavor follow the PARLOWEN_BUILD_FLAVOR
 * environment variable. Each test gets a fresh temporary home, the variable set to "official" and
 * reset service singletons, so the first instance() call in a test builds a new service over empty
 * storage. ensureInitialized fills in the recorded values once per instance, writes them back to
 * preferences, and on a storage failure throws AppError and leaves the instance uninitialised. The
 * logical values need no initialisation. diagnosticLines is compared as an exact list.
 */
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "core/config/build_identity_service.h"
#include "core/preferences/preferences_store.h"
#include "support/scoped_env.h"
#include "support/service_sandbox.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::resetServiceSingletons;
using test::ScopedEnv;

class TestBuildIdentity : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. The home and the variable are set up
    // before the singletons are reset, so the next instance() sees this test's storage and flavor.
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        m_flavor = std::make_unique<ScopedEnv>("PARLOWEN_BUILD_FLAVOR", "official");
        // Without this reset, a service or preferences store built by an earlier test would carry
        // its cached state and paths into this one.
        resetServiceSingletons();
    }
    // Undoes init in reverse order. The singletons go first, while the temporary home and the
    // variable they were built over still exist.
    void cleanup()
    {
        resetServiceSingletons();
        m_flavor.reset();
        m_home.reset();
    }

    // A first start with nothing stored: the current flavor "official" becomes both the recorded
    // flavor and the recorded channel.
    void firstStartRecordsOfficial()
    {
        auto& identity = BuildIdentityService::instance();
        // Before ensureInitialized the getter returns empty. It does not read preferences by
        // itself.
        QVERIFY(identity.firstInstallFlavor().isEmpty());
        identity.ensureInitialized();

        QCOMPARE(identity.firstInstallFlavor(), u"official"_s);
        QCOMPARE(identity.firstInstallChannel(), u"official"_s);
        auto& prefs = PreferencesStore::instance();
        // The keys are spelled out as literals here, so this pins the names under which the values
        // are persisted.
        QCOMPARE(prefs.getString(u"build_identity.initialFlavor"_s), u"official"_s);
        QCOMPARE(prefs.getString(u"build_identity.initialChannel"_s), u"official"_s);
        QCOMPARE(identity.logicalFlavor(), u"official"_s);
        QCOMPARE(identity.logicalChannel(), u"official"_s);
        QVERIFY(!identity.isChinaFlavor());
    }

    // Each recorded field is handled on its own. A non-empty stored value is kept, and an empty
    // one is replaced by "official". In "one of two", "china" stays and only the channel is filled
    // in.
    void storedValues_data()
    {
        QTest::addColumn<QString>("storedFlavor");
        QTest::addColumn<QString>("storedChannel");
        QTest::addColumn<QString>("expectedFlavor");
        QTest::addColumn<QString>("expectedChannel");
        QTest::newRow("kept") << "beta"
                              << "store"
                              << "beta"
                              << "store";
        QTest::newRow("empty replaced") << ""
                                        << ""
                                        << "official"
                                        << "official";
        QTest::newRow("one of two") << "china"
                                    << ""
                                    << "china"
                                    << "official";
    }
    void storedValues()
    {
        QFETCH(QString, storedFlavor);
        QFETCH(QString, storedChannel);
        QFETCH(QString, expectedFlavor);
        QFETCH(QString, expectedChannel);
        auto& prefs = PreferencesStore::instance();
        // Stored before instance() is first called, so the new service finds them on its first
        // ensureInitialized.
        prefs.setString(BuildIdentityService::kInitialFlavorKey, storedFlavor);
        prefs.setString(BuildIdentityService::kInitialChannelKey, storedChannel);

        auto& identity = BuildIdentityService::instance();
        identity.ensureInitialized();

        QCOMPARE(identity.firstInstallFlavor(), expectedFlavor);
        QCOMPARE(identity.firstInstallChannel(), expectedChannel);
        // The filled-in values are written back, not just cached. In "empty replaced", the stored
        // "" reads back as "official".
        QCOMPARE(prefs.getString(BuildIdentityService::kInitialFlavorKey), expectedFlavor);
        QCOMPARE(prefs.getString(BuildIdentityService::kInitialChannelKey), expectedChannel);
        // The recorded flavor never decides the logical one.
        QCOMPARE(identity.logicalFlavor(), u"official"_s);
        // A stored "china" still gives false here, because the environment says "official".
        QVERIFY(!identity.isChinaFlavor());
    }

    // Records on one run, then starts a new instance under a different build flavor over the same
    // storage.
    void recordingSurvivesNewInstance()
    {
        BuildIdentityService::instance().ensureInitialized();

        // A later start of another build on the same installation.
        resetServiceSingletons();
        ScopedEnv china("PARLOWEN_BUILD_FLAVOR", "china");
        auto& identity = BuildIdentityService::instance();
        // A new instance starts uninitialised even though preferences already hold recorded
        // values.
        QVERIFY(!identity.isInitialized());
        identity.ensureInitialized();

        // The first run's "official" survives, and the china build does not overwrite it.
        QCOMPARE(identity.firstInstallFlavor(), u"official"_s);
        QCOMPARE(identity.firstInstallChannel(), u"official"_s);
        // The logical flavor follows the running build, not the record.
        QCOMPARE(identity.logicalFlavor(), u"china"_s);
        QVERIFY(identity.isChinaFlavor());
    }

    // A second ensureInitialized on the same instance does nothing. It keeps the value cached by
    // the first call, even after the stored preference changes.
    void initializesOncePerProcess()
    {
        auto& identity = BuildIdentityService::instance();
        identity.ensureInitialized();
        PreferencesStore::instance().setString(BuildIdentityService::kInitialFlavorKey, u"changed"_s);
        identity.ensureInitialized();
        QCOMPARE(identity.firstInstallFlavor(), u"official"_s);
    }

    void writeFailureReachesCaller()
    {
        // A file where the application-support folder belongs: nothing can be stored.
        const QString support = AppPathService::applicationSupportDirectory();
        // Takes the first path component of the support directory below the home. For a home /h
        // and a support directory /h/a/b/c, mid gives "a/b/c", section gives "a", and the blocker
        // is /h/a. A plain file there stops the directory tree from being created.
        const QString blocker = m_home->data() + u'/' + support.mid(m_home->data().size() + 1).section(u'/', 0, 0);
        // Only if the support directory lies under the temporary home is the blocker inside the
        // sandbox. The message prints the actual path when it is not.
        QVERIFY2(support.startsWith(m_home->data() + u'/'), qPrintable(support));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        auto& identity = BuildIdentityService::instance();
        // The storage failure reaches the caller as AppError instead of being swallowed.
        QVERIFY_THROWS_EXCEPTION(AppError, identity.ensureInitialized());
        // A failed attempt must not mark the instance initialised.
        QVERIFY(!identity.isInitialized());
    }

    // The logical flavor is the variable's value as given, so "China" keeps its case.
    // isChinaFlavor ignores case, and an empty variable falls back to "official".
    void chinaFlavor_data()
    {
        QTest::addColumn<QByteArray>("buildFlavor");
        QTest::addColumn<QString>("logicalFlavor");
        QTest::addColumn<bool>("isChina");
        QTest::newRow("official") << QByteArray("official") << "official" << false;
        QTest::newRow("china") << QByteArray("china") << "china" << true;
        QTest::newRow("upper case") << QByteArray("China") << "China" << true;
        QTest::newRow("empty setting") << QByteArray("") << "official" << false;
    }
    void chinaFlavor()
    {
        QFETCH(QByteArray, buildFlavor);
        QFETCH(QString, logicalFlavor);
        QFETCH(bool, isChina);
        // This row's value replaces init's "official" for the rest of the function. It is set
        // before the first instance() call in this test.
        ScopedEnv flavor("PARLOWEN_BUILD_FLAVOR", buildFlavor);
        auto& identity = BuildIdentityService::instance();
        // No ensureInitialized here: logical and current values are available without recording
        // anything.
        QCOMPARE(identity.logicalFlavor(), logicalFlavor);
        QCOMPARE(identity.currentFlavor(), logicalFlavor);
        // The channel stays "official" whatever the flavor is.
        QCOMPARE(identity.logicalChannel(), u"official"_s);
        QCOMPARE(identity.isChinaFlavor(), isChina);
    }

    // The rows cover three states. On a first start everything is official. In "not initialised",
    // a stored "beta" still shows as official because nothing was loaded. In "recorded beta, china
    // build", the recorded flavor is beta, its empty channel is filled with official, and the
    // current and logical values follow the china build.
    void diagnosticLines_data()
    {
        QTest::addColumn<QByteArray>("buildFlavor");
        QTest::addColumn<QString>("storedFlavor");
        QTest::addColumn<bool>("initialize");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first start") << QByteArray("official") << QString() << true
                                     << QStringList{
                                            "BuildIdentityService firstInstallFlavor: official",
                                            "BuildIdentityService firstInstallChannel: official",
                                            "BuildIdentityService currentFlavor: official",
                                            "BuildIdentityService currentChannel: official",
                                            "BuildIdentityService logicalFlavor: official",
                                            "BuildIdentityService logicalChannel: official",
                                            "BuildIdentityService isChinaFlavor: false",
                                        };
        QTest::newRow("not initialised") << QByteArray("official") << "beta" << false
                                         << QStringList{
                                                "BuildIdentityService firstInstallFlavor: official",
                                                "BuildIdentityService firstInstallChannel: official",
                                                "BuildIdentityService currentFlavor: official",
                                                "BuildIdentityService currentChannel: official",
                                                "BuildIdentityService logicalFlavor: official",
                                                "BuildIdentityService logicalChannel: official",
                                                "BuildIdentityService isChinaFlavor: false",
                                            };
        QTest::newRow("recorded beta, china build") << QByteArray("china") << "beta" << true
                                                    << QStringList{
                                                           "BuildIdentityService firstInstallFlavor: beta",
                                                           "BuildIdentityService firstInstallChannel: official",
                                                           "BuildIdentityService currentFlavor: china",
                                                           "BuildIdentityService currentChannel: official",
                                                           "BuildIdentityService logicalFlavor: china",
                                                           "BuildIdentityService logicalChannel: official",
                                                           "BuildIdentityService isChinaFlavor: true",
                                                       };
    }
    void diagnosticLines()
    {
        QFETCH(QByteArray, buildFlavor);
        QFETCH(QString, storedFlavor);
        QFETCH(bool, initialize);
        QFETCH(QStringList, expected);
        ScopedEnv flavor("PARLOWEN_BUILD_FLAVOR", buildFlavor);
        // An empty stored flavor means nothing is written, which is the same as a first start.
        if (!storedFlavor.isEmpty())
            PreferencesStore::instance().setString(BuildIdentityService::kInitialFlavorKey, storedFlavor);
        auto& identity = BuildIdentityService::instance();
        if (initialize)
            identity.ensureInitialized();
        // The whole list is compared, so the order and exact text of all seven lines matter.
        QCOMPARE(identity.diagnosticLines(), expected);
    }

private:
    // Owned per test: created in init and destroyed in cleanup.
    std::unique_ptr<test::TempHome> m_home;
    // Restores the variable's earlier state when it is reset.
    std::unique_ptr<ScopedEnv> m_flavor;
};

// The tests need no GUI application object.
QTEST_GUILESS_MAIN(TestBuildIdentity)
#include "tst_build_identity.moc"
