/*
 * Checks NewVersionNoticeService in three areas: how it compares version texts, when it reports a
 * newer version and shows its two notice dots, and how read markers stored in PreferencesStore
 * hide those dots. Each test gets a fresh temporary home, and the store singleton is reset before
 * and after, so markers from one test never reach another. makeService supplies the installed and
 * newest versions through lambdas that read a shared Versions object, so a test can change the
 * server's answer between loads of the same service. The last tests cover a failing source, the
 * default sources and copyWith.
 */
#include "core/errors/app_error.h"
#include "features/library/application/new_version_notice_service.h"
#include "core/preferences/preferences_store.h"
#include "support/temp_home.h"

#include <QtTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// Versions the tests change between loads, as a server fetch would.
struct Versions {
    // Defaults give an installed version older than the newest, so a notice is due.
    QString installed = u"1.3.9"_s;
    QString newest = u"1.4.0"_s;
};

NewVersionNoticeService makeService(const std::shared_ptr<Versions>& versions)
{
    // The lambdas capture the shared_ptr, so each load reads the fields as they are at that
    // moment.
    return NewVersionNoticeService(
        PreferencesStore::instance(), [versions] { return versions->newest; },
        [versions] { return versions->installed; });
}

} // namespace

class TstNewVersionNotice : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TempHome> m_home;

private slots:
    void init()
    {
        // A new home plus a reset store gives each test an empty set of markers.
        m_home = std::make_unique<test::TempHome>();
        PreferencesStore::resetInstance();
    }

    void cleanup()
    {
        // The store is reset while the home it was using still exists.
        PreferencesStore::resetInstance();
        m_home.reset();
    }

    // The rows show the comparison rules. Runs of ASCII digits are compared as numbers, group by
    // group, and a missing group counts as 0. Two texts with no digits at all compare equal.
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");

        QTest::newRow("newer minor") << u"1.4.0"_s << u"1.3.9"_s << 1;
        QTest::newRow("older") << u"1.3.9"_s << u"1.4.0"_s << -1;
        QTest::newRow("missing group counts as 0") << u"1.4"_s << u"1.4.0"_s << 0;
        QTest::newRow("extra non-zero group") << u"1.4.0.1"_s << u"1.4"_s << 1;
        // The leading v is not a digit, so v1.10 gives groups 1 and 10, and 10 is greater than 9.
        QTest::newRow("numbers, not text") << u"v1.10"_s << u"1.9"_s << 1;
        // Letters and hyphens split 2-beta3 into groups 2 and 3, the same groups as 2.3.
        QTest::newRow("letters and hyphens separate") << u"2-beta3"_s << u"2.3"_s << 0;
        QTest::newRow("no digits on the left") << u"latest"_s << u"1.0"_s << 0;
        QTest::newRow("no digits on the right") << u"1.0"_s << u"none"_s << 0;
        QTest::newRow("both empty") << QString() << QString() << 0;
        QTest::newRow("leading zeros") << u"1.02"_s << u"1.2"_s << 0;
        // The twenty-digit run does not fit in 64 bits and is dropped, leaving groups 1 and 2,
        // equal to 1.2.
        QTest::newRow("too long a run is skipped") << u"1.99999999999999999999.2"_s << u"1.2"_s << 0;
        QTest::newRow("largest 64-bit group") << u"9223372036854775807"_s << u"9223372036854775806"_s << 1;
        // A plus sign separates groups, so 1.20.1242+5 has a fourth group, 5, and is newer.
        QTest::newRow("build metadata is a group") << u"1.20.1242+5"_s << u"1.20.1242"_s << 1;
        QTest::newRow("non-ASCII digits are separators") << u"1.٣"_s << u"1"_s << 0;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(NewVersionNoticeService::compareVersions(a, b), expected);
        // Swapping the arguments must negate the result, so every row also checks symmetry.
        QCOMPARE(NewVersionNoticeService::compareVersions(b, a), -expected);
    }

    void loadState_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<bool>("hasNewVersion");

        QTest::newRow("newer") << u"1.3.9"_s << u"1.4.0"_s << true;
        // 1.4 equals 1.4.0, so there is no newer version.
        QTest::newRow("equal with fewer groups") << u"1.4.0"_s << u"1.4"_s << false;
        QTest::newRow("leading v, 10 beats 9") << u"1.9"_s << u"v1.10"_s << true;
        QTest::newRow("older") << u"2.0.0"_s << u"1.9.9"_s << false;
        // A newest text with no digits compares equal to anything, so it never announces a
        // version.
        QTest::newRow("newest without digits") << u"1.0.0"_s << u"latest"_s << false;
        QTest::newRow("newest empty") << u"1.0.0"_s << QString() << false;
        // Spaces, a tab and U+FEFF alone count as blank.
        QTest::newRow("newest blank") << u"1.0.0"_s << u" \t\uFEFF"_s << false;
        QTest::newRow("texts are trimmed") << u" 1.3.9\n"_s << u"\uFEFF1.4.0 "_s << true;
    }

    void loadState()
    {
        QFETCH(QString, installed);
        QFETCH(QString, newest);
        QFETCH(bool, hasNewVersion);
        auto versions = std::make_shared<Versions>(Versions{installed, newest});

        const NewVersionNoticeState state = makeService(versions).loadState();
        QCOMPARE(state.hasNewVersion, hasNewVersion);
        // With no stored markers, both dots follow hasNewVersion.
        QCOMPARE(state.showDrawerButtonDot, hasNewVersion);
        QCOMPARE(state.showAboutEntryDot, hasNewVersion);
        // The reported versions are trimmed and have U+FEFF removed.
        QCOMPARE(state.installedVersion, installed.trimmed().remove(u'\uFEFF'));
        QCOMPARE(state.newestVersion, newest.trimmed().remove(u'\uFEFF'));
    }

    void readMarkersPerPlace()
    {
        auto versions = std::make_shared<Versions>();
        const NewVersionNoticeService service = makeService(versions);

        // Each entry has its own key, so marking the drawer button leaves the about entry's dot
        // showing.
        service.markEntryRead(NewVersionEntry::drawerButton, u"1.4.0"_s);
        QCOMPARE(PreferencesStore::instance().getString(u"pw_new_version_notice_read_drawer_button"_s),
                 std::optional<QString>(u"1.4.0"_s));
        NewVersionNoticeState state = service.loadState();
        QVERIFY(state.hasNewVersion);
        QVERIFY(!state.showDrawerButtonDot);
        QVERIFY(state.showAboutEntryDot);

        // The marker is stored trimmed, as 1.4.0.
        service.markEntryRead(NewVersionEntry::aboutEntry, u" 1.4.0 "_s);
        QCOMPARE(PreferencesStore::instance().getString(u"pw_new_version_notice_read_about_entry"_s),
                 std::optional<QString>(u"1.4.0"_s));
        state = service.loadState();
        QVERIFY(state.hasNewVersion);
        QVERIFY(!state.showDrawerButtonDot);
        QVERIFY(!state.showAboutEntryDot);

        // The server names a newer version: both dots come back.
        versions->newest = u"1.5.0"_s;
        // A marker older than the new newest version no longer hides either dot.
        state = service.loadState();
        QVERIFY(state.showDrawerButtonDot);
        QVERIFY(state.showAboutEntryDot);

        // The markers survive a restart of the store.
        PreferencesStore::resetInstance();
        // 1.4 equals both stored 1.4.0 markers, so neither dot shows after the reload.
        versions->newest = u"1.4"_s;
        state = makeService(versions).loadState();
        QVERIFY(state.hasNewVersion);
        QVERIFY(!state.showDrawerButtonDot);
        QVERIFY(!state.showAboutEntryDot);
    }

    void markerRules_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("dotShown");

        // With newest 1.4.0, a dot shows only for an older or blank marker; a marker without
        // digits compares equal and hides the dot.
        QTest::newRow("older marker") << u"1.3.9"_s << true;
        QTest::newRow("same marker") << u"1.4.0"_s << false;
        QTest::newRow("newer marker") << u"1.5"_s << false;
        QTest::newRow("marker without digits hides the dot") << u"seen"_s << false;
        QTest::newRow("blank marker counts as none") << u"  "_s << true;
    }

    void markerRules()
    {
        QFETCH(QString, marker);
        QFETCH(bool, dotShown);
        // Written directly: markEntryRead never stores a blank marker.
        PreferencesStore::instance().setString(NewVersionNoticeService::readMarkerKey(NewVersionEntry::aboutEntry),
                                               marker);
        // Only the about entry has a marker here, so the drawer dot always shows.
        const NewVersionNoticeState state = makeService(std::make_shared<Versions>()).loadState();
        QVERIFY(state.hasNewVersion);
        QCOMPARE(state.showAboutEntryDot, dotShown);
        QVERIFY(state.showDrawerButtonDot);
    }

    void blankVersionStoresNothing()
    {
        const NewVersionNoticeService service = makeService(std::make_shared<Versions>());
        service.markEntryRead(NewVersionEntry::drawerButton, u"1.4.0"_s);
        // Blank and empty versions are ignored: the stored 1.4.0 stays, and no about key is
        // created.
        service.markEntryRead(NewVersionEntry::drawerButton, u" \t "_s);
        service.markEntryRead(NewVersionEntry::aboutEntry, QString());
        QCOMPARE(PreferencesStore::instance().getString(u"pw_new_version_notice_read_drawer_button"_s),
                 std::optional<QString>(u"1.4.0"_s));
        QVERIFY(!PreferencesStore::instance().contains(u"pw_new_version_notice_read_about_entry"_s));
    }

    void failingSourceFailsLoad()
    {
        // Only the newest source is given, and it throws; loadState lets the AppError escape.
        const NewVersionNoticeService service(PreferencesStore::instance(),
                                              []() -> QString { throw AppError(u"no configuration"_s); });
        QVERIFY_THROWS_EXCEPTION(AppError, service.loadState());
    }

    void defaultSources()
    {
        // The text carries build metadata after the plus sign, and defaultInstalledVersion drops
        // it.
        qputenv("PARLOWEN_VERSION_TEXT", "1.20.1242+12012420");
        QCOMPARE(NewVersionNoticeService::defaultInstalledVersion(), u"1.20.1242"_s);
        // No server configuration yet: no notice.
        const NewVersionNoticeState state = NewVersionNoticeService(PreferencesStore::instance()).loadState();
        QCOMPARE(state.installedVersion, u"1.20.1242"_s);
        QCOMPARE(state.newestVersion, QString());
        QVERIFY(!state.hasNewVersion);
        // Removed so later tests do not see the variable.
        qunsetenv("PARLOWEN_VERSION_TEXT");
    }

    void copyWithChangesOnlyTheDots()
    {
        // A default state has empty versions and shows no dot.
        const NewVersionNoticeState empty;
        QCOMPARE(empty.installedVersion, QString());
        QVERIFY(!empty.hasNewVersion && !empty.showDrawerButtonDot && !empty.showAboutEntryDot);

        const NewVersionNoticeState state{u"1.3.9"_s, u"1.4.0"_s, true, true, true};
        // copyWith takes designated fields and keeps the source values for every field left unset,
        // so copyWith({}) returns an equal state.
        const NewVersionNoticeState aboutRead = state.copyWith({.showAboutEntryDot = false});
        QCOMPARE(aboutRead, (NewVersionNoticeState{u"1.3.9"_s, u"1.4.0"_s, true, true, false}));
        const NewVersionNoticeState drawerRead = state.copyWith({.showDrawerButtonDot = false});
        QCOMPARE(drawerRead, (NewVersionNoticeState{u"1.3.9"_s, u"1.4.0"_s, true, false, true}));
        QCOMPARE(state.copyWith({}), state);
    }
};

// Creates a core application without a GUI before the slots run.
QTEST_GUILESS_MAIN(TstNewVersionNotice)
#include "tst_new_version_notice.moc"
