// The host executable and the method channels between host and library.

#include "core/di/core_providers.h"
#include "core/channels/method_channel_client.h"
#include "core/config/app_config_service.h"
#include "support/fake_server.h"
#include "core/logging/app_log_service.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "host_api/windows_view_channel.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace parlowen;

namespace {

// The path is fixed at build time by joining the PARLOWEN_TEST_BIN_DIR literal with the binary's
// name, so every test runs the host that was built next to this test.
QString hostExecutable()
{
    return QStringLiteral(PARLOWEN_TEST_BIN_DIR "/parlowen");
}

// The task is started without being awaited, so it runs until its first suspension and writes into
// *out only once invokeMethod completes. The caller must keep the optional alive and pump the
// event loop until it holds a value.
QCoro::Task<> call(const MethodChannelRegistry& registry, QString channel, QString method, QVariant args,
                   std::optional<MethodResult>* out)
{
    *out = co_await invokeMethod(registry, channel, method, args);
}

} // namespace

class TestHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The temporary home is created before the singletons are reset, so the services built afresh
    // during the test resolve their paths under it; startUpWritesDiagnosticLinesWhenLoggingIsOn
    // relies on this for its log path.
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        AppLogService::resetForTests();
    }
    // The singletons are reset before the temporary home is destroyed, so that no service still
    // holds an instance from a home that is being removed.
    void cleanup()
    {
        AppLogService::resetForTests();
        AppPathService::resetForTests();
        PreferencesStore::resetInstance();
        m_home.reset();
    }

    // Each row gives the result kind and the number of redraw callbacks expected; only the exact
    // channel name together with the exact method name reaches the callback.
    void windowsViewChannel_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("redraws");

        const int success = int(MethodResult::Kind::Success);
        const int notImplemented = int(MethodResult::Kind::NotImplemented);
        const int missing = int(MethodResult::Kind::MissingPlugin);
        QTest::newRow("forceRedraw") << "parlowen/windows_view"
                                     << "forceRedraw" << QVariant() << success << 1;
        QTest::newRow("forceRedraw ignores arguments")
            << "parlowen/windows_view"
            << "forceRedraw" << QVariant(QVariantMap{{"x", 1}}) << success << 1;
        // Method names are matched case-sensitively: the registered channel answers "ForceRedraw"
        // with NotImplemented, and no redraw happens.
        QTest::newRow("other letter case") << "parlowen/windows_view"
                                           << "ForceRedraw" << QVariant() << notImplemented << 0;
        QTest::newRow("other method") << "parlowen/windows_view"
                                      << "close" << QVariant() << notImplemented << 0;
        // A channel with no handler in this registry answers MissingPlugin.
        QTest::newRow("maintenance is not served") << "com.quorza.parlowen/maintenance"
                                                   << "clearCaches" << QVariant() << missing << 0;
        // Channel names are matched case-sensitively too, so a different case reads as an
        // unregistered channel.
        QTest::newRow("channel name case") << "Parlowen/Windows_View"
                                           << "forceRedraw" << QVariant() << missing << 0;
    }

    void windowsViewChannel()
    {
        QFETCH(QString, channel);
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(int, kind);
        QFETCH(int, redraws);

        // The lambda captures count by reference, and the handler increments it once for each
        // redraw it performs.
        int count = 0;
        MethodChannelRegistry registry;
        registry.setHandler(kWindowsViewChannel, makeWindowsViewHandler([&count] { ++count; }));
        std::optional<MethodResult> result;
        call(registry, channel, method, arguments, &result);
        // QTRY_VERIFY spins the event loop, which lets the coroutine started on the line above run
        // to completion.
        QTRY_VERIFY(result.has_value());
        QCOMPARE(int(result->kind), kind);
        // None of the outcomes, successful or not, carries a return value.
        QVERIFY(!result->value.isValid());
        QCOMPARE(count, redraws);
    }

    void exitsWithOneWithoutTheLibrary_data()
    {
        QTest::addColumn<QString>("libraryFrom");
        QTest::addColumn<QString>("message");
        // The second row uses a real shared object that lacks the library's entry point; the test
        // skips if that file is absent.
        QTest::newRow("no library") << QString() << "cannot load the application library";
        QTest::newRow("library without entry point")
            << QStringLiteral("/usr/lib/x86_64-linux-gnu/libsqlite3.so.0") << "has no entry point";
    }

    void exitsWithOneWithoutTheLibrary()
    {
        QFETCH(QString, libraryFrom);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // The host is copied into an empty directory so that it looks for data/libapp.so beside
        // the copy. Copying the permissions keeps the copy executable.
        QVERIFY(QFile::copy(hostExecutable(), dir.filePath("parlowen")));
        QFile::setPermissions(dir.filePath("parlowen"), QFile::permissions(hostExecutable()));
        if (!libraryFrom.isEmpty()) {
            if (!QFile::exists(libraryFrom))
                QSKIP("no stand-in library on this machine");
            QDir(dir.path()).mkpath("data");
            QVERIFY(QFile::copy(libraryFrom, dir.filePath("data/libapp.so")));
        }
        QProcess process;
        // The working directory holds a real library: it must not be used.
        process.setWorkingDirectory(QStringLiteral(PARLOWEN_TEST_BIN_DIR));
        // No arguments are passed; the exit code and the standard error output alone show why
        // start-up stopped.
        process.start(dir.filePath("parlowen"), {});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
    }

    void startsAndKeepsRunning()
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // Unknown and non-ASCII arguments are passed to show that start-up does not depend on the
        // command line.
        process.start(hostExecutable(), {QStringLiteral("--ignored"), QStringLiteral("参数")});
        QVERIFY(process.waitForStarted(10000));
        // Running after three seconds means the start-up went through.
        QVERIFY2(!process.waitForFinished(3000), process.readAllStandardError().constData());
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        process.waitForFinished(5000);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // Once the host is terminated, its whole standard error output is read to confirm no
        // start-up failure was reported.
        QVERIFY2(!err.contains("start-up failed"), qPrintable(err));
    }

    void startUpWritesDiagnosticLinesWhenLoggingIsOn()
    {
        // Switched on in an earlier run.
        AppLogService::instance().setLoggingEnabled(true);
        // The log file lies under the temporary home's documents folder because init reset the log
        // service after creating that home.
        const QString logFile = AppLogService::instance().getLogFilePath();
        QVERIFY(logFile.startsWith(m_home->documents() + "/Parlowen/logs/"));

        QProcess process;
        process.start(hostExecutable(), {});
        QVERIFY(process.waitForStarted(10000));
        const QStringList expected{
            "BuildIdentityService firstInstallFlavor: official", "BuildIdentityService firstInstallChannel: official",
            "BuildIdentityService currentFlavor: official",      "BuildIdentityService currentChannel: official",
            "BuildIdentityService logicalFlavor: official",      "BuildIdentityService logicalChannel: official",
            "BuildIdentityService isChinaFlavor: false",
        };
        // Each call re-reads the whole log and returns an empty list while the file cannot be
        // opened yet, so polling tolerates a file that appears late.
        auto diagnosticLines = [&] {
            QFile file(logFile);
            QStringList found;
            if (!file.open(QIODevice::ReadOnly))
                return found;
            const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
            for (const QString& line : lines) {
                if (line.contains("BuildIdentityService "))
                    found << line;
            }
            return found;
        };
        // The wait lasts up to 30 seconds, until all seven diagnostic lines have been written.
        QTRY_COMPARE_WITH_TIMEOUT(diagnosticLines().size(), expected.size(), 30000);
        process.terminate();
        process.waitForFinished(5000);

        const QStringList lines = diagnosticLines();
        // Each line must be a bracketed timestamp with three to six fractional digits, followed by
        // [DEBUG] [DebugPrint] and the message, which is captured as group 1.
        const QRegularExpression shape(
            "^\\[\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3,6}\\] \\[DEBUG\\] \\[DebugPrint\\] (.*)$");
        // The lines are compared in order, so the log must list them in the same sequence as
        // expected.
        for (int i = 0; i < expected.size(); ++i) {
            const auto match = shape.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(1), expected[i]);
        }
    }

    void fetchesTheServerConfigurationAtStart()
    {
        test::FakeServer server;
        QVERIFY(server.start());
        server.on("GET", "/api/init/",
                  test::Response::json({{"enable_force_update", false}, {"newest_version", "9.9.9"}}));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable points the host at the fake server instead of the real base URL.
        env.insert("PARLOWEN_SERVER_BASE_URL", server.baseUrl());
        process.setProcessEnvironment(env);
        process.start(hostExecutable(), {});
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(server.waitForRequests(1, 15000));
        QCOMPARE(server.requests().first().path, QStringLiteral("/api/init/"));
        // A signed request is expected; only the header's presence is checked, not its value.
        QVERIFY(!server.requests().first().header("Signature").isEmpty());

        // Cached for the next run, which reads it without the server.
        QTRY_COMPARE_WITH_TIMEOUT(Providers().read(appConfigServiceProvider).load().newestVersion,
                                  QStringLiteral("9.9.9"), 10000);
        process.terminate();
        process.waitForFinished(5000);
        // After the cache is written and the host has stopped, the server must still have seen
        // exactly one request.
        QCOMPARE(server.requests().size(), 1); // once per run
    }

private:
    std::unique_ptr<test::TempHome> m_home;
};

// This main creates an application object without a GUI, which is enough because these tests only
// run processes and channels.
QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
