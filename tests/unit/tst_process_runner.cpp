#include "core/services/process_runner.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

ProcessResult run(const QString& program, const QStringList& arguments, ProcessOptions options = {})
{
    return QCoro::waitFor(ProcessRunner::run(program, arguments, std::move(options)));
}

QString sh()
{
    return QStandardPaths::findExecutable(QStringLiteral("sh"));
}

void writeExecutable(const QString& path, const QByteArray& script)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(script);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

} // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void capturesOutputAndExitCode()
    {
        const ProcessResult result =
            run(sh(), {QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2; exit 3")});
        QVERIFY(result.started);
        QVERIFY(!result.timedOut);
        QVERIFY(!result.crashed);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.standardOutput, QByteArray("out"));
        QCOMPARE(result.standardError, QByteArray("err"));
        QVERIFY(!result.succeeded());
    }

    void argumentsReachTheProgramVerbatim_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("shell characters") << QStringList{QStringLiteral("$HOME"), QStringLiteral("*"),
                                                         QStringLiteral(";"), QStringLiteral("a|b"),
                                                         QStringLiteral("`id`")};
        QTest::newRow("blanks and quotes") << QStringList{QStringLiteral("a b"), QStringLiteral("\"q\""),
                                                          QStringLiteral("'s'")};
        QTest::newRow("empty and unicode") << QStringList{QString(), QStringLiteral("字幕 ✓")};
    }
    void argumentsReachTheProgramVerbatim()
    {
        QFETCH(QStringList, arguments);
        QStringList all{QStringLiteral("%s\\n")};
        all += arguments;
        const ProcessResult result = run(QStandardPaths::findExecutable(QStringLiteral("printf")), all);
        QVERIFY(result.succeeded());
        QCOMPARE(QString::fromUtf8(result.standardOutput), arguments.join(u'\n') + u'\n');
    }

    void missingProgramDoesNotStart()
    {
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = run(m_home->root() + QStringLiteral("/no-such-tool"), {});
        QVERIFY(!result.started);
        QCOMPARE(result.exitCode, -1);
        QVERIFY(!result.errorText.isEmpty());
        QVERIFY(clock.elapsed() < 5000);
    }

    void timeoutKillsTheWholeProcessGroup()
    {
        // The shell starts a helper in the background and waits for it: only
        // killing the group ends both.
        const QString pidFile = m_home->root() + QStringLiteral("/helper.pid");
        ProcessOptions options;
        options.timeout = 300ms;
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = run(
            sh(), {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pidFile)}, options);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(result.started);
        QVERIFY(result.timedOut);
        QVERIFY(result.crashed);
        QVERIFY(!result.succeeded());
        QVERIFY(result.errorText.contains(QStringLiteral("300 ms")));

        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t helper = pid_t(file.readAll().trimmed().toLongLong());
        QVERIFY(helper > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(helper), 5000);
    }

    void programEndingBeforeTheLimitIsNotTimedOut()
    {
        ProcessOptions options;
        options.timeout = 10s;
        const ProcessResult result = run(sh(), {QStringLiteral("-c"), QStringLiteral("exit 0")}, options);
        QVERIFY(result.succeeded());
        QVERIFY(!result.timedOut);
    }

    void programKilledBySignalIsCrashed()
    {
        const ProcessResult result = run(sh(), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")});
        QVERIFY(result.started);
        QVERIFY(result.crashed);
        QVERIFY(!result.timedOut);
        QCOMPARE(result.exitCode, -1);
    }

    void workingDirectoryAndEnvironment()
    {
        QTemporaryDir dir(m_home->root() + QStringLiteral("/work-XXXXXX"));
        QVERIFY(dir.isValid());
        ProcessOptions options;
        options.workingDirectory = dir.path();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PARLOWEN_TEST_VALUE"), QStringLiteral("value 1"));
        options.environment = environment;
        const ProcessResult result =
            run(sh(), {QStringLiteral("-c"), QStringLiteral("pwd; printf %s \"$PARLOWEN_TEST_VALUE\"")}, options);
        QVERIFY(result.succeeded());
        const QStringList lines = QString::fromUtf8(result.standardOutput).split(u'\n');
        QCOMPARE(QFileInfo(lines.value(0)).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
        QCOMPARE(lines.value(1), QStringLiteral("value 1"));
    }

    void standardInputIsWrittenAndClosed()
    {
        ProcessOptions options;
        options.standardInput = QByteArray("line one\nline two\n");
        const QString cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
        const ProcessResult result = run(cat, {}, options);
        QVERIFY(result.succeeded());
        QCOMPARE(result.standardOutput, options.standardInput);

        // Without input the channel is closed at once, so cat ends.
        ProcessOptions noInput;
        noInput.timeout = 10s;
        const ProcessResult empty = run(cat, {}, noInput);
        QVERIFY(empty.succeeded());
        QVERIFY(empty.standardOutput.isEmpty());
    }

    void largeOutputIsCapturedWhole()
    {
        const ProcessResult result = run(QStandardPaths::findExecutable(QStringLiteral("head")),
                                         {QStringLiteral("-c"), QStringLiteral("8000000"), QStringLiteral("/dev/zero")});
        QVERIFY(result.succeeded());
        QCOMPARE(result.standardOutput.size(), 8000000);
    }

    void severalRunsAtOnce()
    {
        std::vector<QCoro::Task<ProcessResult>> tasks;
        for (int i = 0; i < 6; ++i)
            tasks.push_back(ProcessRunner::run(sh(), {QStringLiteral("-c"), QStringLiteral("sleep 0.2; printf %1").arg(i)}));
        for (int i = 0; i < 6; ++i) {
            const ProcessResult result = QCoro::waitFor(tasks[i]);
            QVERIFY(result.succeeded());
            QCOMPARE(result.standardOutput, QByteArray::number(i));
        }
    }

    void findToolBesideAFolder()
    {
        const QString folder = m_home->root() + QStringLiteral("/tools");
        QVERIFY(QDir().mkpath(folder));
        writeExecutable(folder + QStringLiteral("/mytool"), "#!/bin/sh\nexit 0\n");
        QFile plain(folder + QStringLiteral("/notexec"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        QCOMPARE(ProcessRunner::findToolBesideExecutable(QStringLiteral("mytool"), folder),
                 folder + QStringLiteral("/mytool"));
        QCOMPARE(ProcessRunner::findToolBesideExecutable(QStringLiteral("notexec"), folder), QString());
        QCOMPARE(ProcessRunner::findToolBesideExecutable(QStringLiteral("absent"), folder), QString());
    }

    void findToolPrefersTheExecutablesFolderOverPath()
    {
        const QString name = QStringLiteral("parlowen-test-tool-%1").arg(QCoreApplication::applicationPid());
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        const QString onPathFolder = m_home->root() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(onPathFolder));
        const QString onPath = onPathFolder + u'/' + name;
        writeExecutable(onPath, "#!/bin/sh\nexit 0\n");
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", onPathFolder.toLocal8Bit() + ':' + oldPath);
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", oldPath);
            QFile::remove(beside);
        });

        QCOMPARE(ProcessRunner::findTool(name), onPath);
        writeExecutable(beside, "#!/bin/sh\nexit 0\n");
        QCOMPARE(ProcessRunner::findTool(name), beside);
        QCOMPARE(ProcessRunner::findTool(name + QStringLiteral("-absent")), QString());
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
