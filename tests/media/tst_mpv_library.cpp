// Run-time lookup of the media library.

#include "core/errors/app_error.h"
#include "media/mpv_library.h"

#include <QTest>

using namespace parlowen;

class TestMpvLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both cases run on a clean environment, and the variable is unset again afterwards so the
    // later tests see only the standard names.
    void candidateOrder()
    {
        const QStringList standard{"libmpv-2.dll", "mpv-2.dll", "mpv-1.dll", "libmpv.so.2", "libmpv.so.1"};
        qunsetenv("LIBMPV_LIBRARY_PATH");
        QCOMPARE(MpvLibrary::defaultCandidates(), standard);
        // A path in LIBMPV_LIBRARY_PATH is tried before every standard name, not in place of them.
        qputenv("LIBMPV_LIBRARY_PATH", "/opt/custom/libmpv.so");
        QCOMPARE(MpvLibrary::defaultCandidates(), QStringList{"/opt/custom/libmpv.so"} + standard);
        qunsetenv("LIBMPV_LIBRARY_PATH");
    }

    void missingLibraryNamesEveryCandidate()
    {
        const QStringList candidates{"/nonexistent/libmpv.so.9", "libmpv-missing.so"};
        // probe records one error per candidate that fails, in order, so two missing names give
        // two errors.
        const auto attempt = MpvLibrary::probe(candidates);
        QVERIFY(!attempt.ok);
        QCOMPARE(attempt.errors.size(), 2);
        const QString banner = MpvLibrary::missingBanner(candidates, attempt.errors);
        QVERIFY(banner.contains("libmpv was not found"));
        QVERIFY(banner.contains("/nonexistent/libmpv.so.9"));
        QVERIFY(banner.contains("libmpv-missing.so"));
        QVERIFY(banner.contains("LIBMPV_LIBRARY_PATH"));
    }

    void aLibraryThatIsNotMpvIsRefused()
    {
        // This library loads but lacks the mpv_ symbols, so probe must refuse it by symbol lookup,
        // not by file name.
        const auto attempt = MpvLibrary::probe({"libsqlite3.so.0"});
        QVERIFY(!attempt.ok);
        QVERIFY2(attempt.errors.first().contains("missing mpv_"), qPrintable(attempt.errors.first()));
    }

    void fallsBackPastABadEnvironmentPath()
    {
        qputenv("LIBMPV_LIBRARY_PATH", "/nonexistent/libmpv.so");
        const auto attempt = MpvLibrary::probe(MpvLibrary::defaultCandidates());
        // Unset before any check, so a failing check cannot leave the bad path set for later
        // tests.
        qunsetenv("LIBMPV_LIBRARY_PATH");
        QVERIFY2(attempt.ok, qPrintable(attempt.errors.join('\n')));
        QVERIFY(attempt.path.startsWith("libmpv.so"));
        // The bad path and the three Windows names failed first.
        QCOMPARE(attempt.errors.size(), 4);
    }

    void loadsTheSystemLibraryAndCreatesAPlayer()
    {
        const MpvApi& api = MpvLibrary::ensureLoaded();
        QVERIFY(MpvLibrary::isLoaded());
        mpv_handle* handle = api.create();
        QVERIFY(handle);
        // The null video and audio outputs let initialize succeed without a display or sound
        // device.
        QCOMPARE(api.set_option_string(handle, "vo", "null"), 0);
        QCOMPARE(api.set_option_string(handle, "ao", "null"), 0);
        QCOMPARE(api.initialize(handle), 0);
        // Ends the player made by create, so no libmpv threads outlive the test.
        api.terminate_destroy(handle);
    }
};

QTEST_GUILESS_MAIN(TestMpvLibrary)
#include "tst_mpv_library.moc"
