/*
 * Tests ProcessRunner::run and its tool lookup with a Qt Test class. Each test slot runs a shell
 * command or small script and checks the fields of the returned ProcessResult. The local run
 * helper blocks on test::awaitTask, so every test reads a finished result. Group and lifetime
 * tests have a script write a child's pid into a file under the per-test home folder, then poll
 * /proc until that process is gone. The same binary also serves as a helper: main switches to
 * runAsHelper when the pid-file variable is set, so a test can kill or close an application while
 * it owns a running tool.
 */
#include "core/process/process_runner.h"
#include "support/await_task.h"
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
#include <QTimer>
#include <QCoroTask>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Moves the options into ProcessRunner::run and blocks until the task finishes, so callers get a
// complete result in one expression.
ProcessResult run(const QString& program, const QStringList& arguments, ProcessOptions options = {})
{
    return test::awaitTask(ProcessRunner::run(program, arguments, std::move(options)));
}

QString sh()
{
    // Resolved from PATH on each call; tests pass this full path as the program, so no shell
    // lookup is involved in starting it.
    return QStandardPaths::findExecutable(QStringLiteral("sh"));
}

void writeExecutable(const QString& path, const QByteArray& script)
{
    // A failed QVERIFY here records the failure and returns from this helper only; the calling
    // test carries on after it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(script);
    file.close();
    // Owner-only read, write and execute: the exec bit lets the runner or findTool accept the
    // file, while files without it are meant to be rejected.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

bool processAlive(pid_t pid)
{
    // A killed child of this test stays a zombie until reaped; it counts as gone.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    // With no /proc entry the process no longer exists, so it counts as gone.
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = status.readAll();
    // stat reads "pid (comm) state ...", and comm may itself hold ')', so the last one is used.
    // The state letter sits two bytes after it: in "1234 (sleep) S 1" the ')' is at 11, mid(13,1)
    // is "S", and the process is alive.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

pid_t readPid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A missing, empty or unparsable file yields 0, because toLongLong returns 0 on failure;
    // trimmed drops the newline that echo adds.
    return pid_t(file.readAll().trimmed().toLongLong());
}

// Runs until the file holds a process id (or 10 s passed); 0 when it never did.
pid_t waitForPidFile(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (const pid_t pid = readPid(path); pid > 0)
            return pid;
        QTest::qWait(20); // polls another process's file: no event comes from it
    }
    return 0;
}

// A shell that starts a helper in the background, writes the helper's id
// and waits for it: only killing the group ends both.
QStringList shellWithHelper(const QString& pidFile)
{
    // $! is the pid of the background sleep, and the quotes keep a path with blanks whole. wait
    // keeps the shell alive as long as the sleep, so neither ends before the run is stopped.
    return {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pidFile)};
}

// The helper mode of this program (see main): runs one tool (a shell script,
// "%1" standing for the pid file) through the runner and waits; the test
// kills this process and looks at the tool. With kHelperCloses set it closes
// on its own instead, as soon as the tool has written the pid file, while the
// run is still going.
constexpr const char* kHelperPidFile = "PARLOWEN_RUNNER_HELPER_PID_FILE";
constexpr const char* kHelperScript = "PARLOWEN_RUNNER_HELPER_SCRIPT";
constexpr const char* kHelperCloses = "PARLOWEN_RUNNER_HELPER_CLOSES";

int runAsHelper(int argc, char** argv)
{
    // Runs in a separate process started by toolDiesWithTheApplication, which selects this path
    // through the environment read in main.
    QCoreApplication app(argc, argv);
    const QString pidFile = qEnvironmentVariable(kHelperPidFile);
    // The default script writes the shell's own pid and then execs sleep, so the recorded pid is
    // the tool process itself.
    const QString script = qEnvironmentVariable(kHelperScript, QStringLiteral("echo $$ > '%1'; exec sleep 60"));
    // The run starts from a zero-delay timer so it begins inside app.exec, on the main thread with
    // the event loop running.
    QTimer::singleShot(0, &app, [pidFile, script]() {
        // When the run's task finishes, the lambda ends the event loop with code 0, so a tool that
        // ends lets the helper exit normally.
        QCoro::connect(ProcessRunner::run(QStandardPaths::findExecutable(QStringLiteral("sh")),
                                          {QStringLiteral("-c"), script.arg(pidFile)}),
                       qApp, [](const ProcessResult&) { QCoreApplication::exit(0); });
    });
    // Declared outside the if so the timer lives until exec returns.
    QTimer closing;
    if (qEnvironmentVariableIsSet(kHelperCloses)) {
        // Polls every 20 ms and quits as soon as the pid file holds an id. At that point the run
        // is still pending, so the application ends in the middle of a run.
        QObject::connect(&closing, &QTimer::timeout, &app, [pidFile]() {
            if (readPid(pidFile) > 0)
                QCoreApplication::exit(0);
        });
        closing.start(20);
    }
    return app.exec();
}

// Scripts whose pid file names a process the tool started: in its group, or
// in a session of its own (written once it is there), out of reach of a kill
// of the group.
const QString kHelperInGroup = QStringLiteral("sleep 60 & echo $! > '%1'; wait");
// setsid gives the inner shell a new session and process group. $0 receives the pid file passed
// after the script, and the inner shell execs sleep, so the file names that sleep. Redirecting its
// streams keeps it off the runner's pipes.
const QString kOutOfGroup = QStringLiteral(
    "setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' '%1' </dev/null >/dev/null 2>&1 &");
// The outer shell then waits on the backgrounded setsid, so the tool stays running until it is
// stopped.
const QString kHelperOutOfGroup = kOutOfGroup + QStringLiteral(" wait");

} // namespace

// Qt Test runs each private slot as a test function, with init before and cleanup after it; a slot
// ending in _data supplies the rows for the slot of the same name.
class TestProcessRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

private slots:
    // Several tests reuse the name helper.pid, so a fresh root for each test keeps one test from
    // reading a pid left behind by another.
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void capturesOutputAndExitCode()
    {
        const ProcessResult result = run(sh(),
                                         {QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2; exit 3")});
        QVERIFY(result.started);
        QVERIFY(!result.timedOut);
        QVERIFY(!result.crashed);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.standardOutput, QByteArray("out"));
        QCOMPARE(result.standardError, QByteArray("err"));
        // A nonzero exit code makes the run unsuccessful even though it started and ended
        // normally.
        QVERIFY(!result.succeeded());
    }

    void argumentsReachTheProgramVerbatim_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("shell characters")
            << QStringList{QStringLiteral("$HOME"), QStringLiteral("*"), QStringLiteral(";"), QStringLiteral("a|b"),
                           QStringLiteral("`id`")};
        QTest::newRow("blanks and quotes")
            << QStringList{QStringLiteral("a b"), QStringLiteral("\"q\""), QStringLiteral("'s'")};
        QTest::newRow("empty and unicode") << QStringList{QString(), QStringLiteral("字幕 ✓")};
    }
    void argumentsReachTheProgramVerbatim()
    {
        QFETCH(QStringList, arguments);
        // printf repeats the format for each argument, so each argument comes out on its own line.
        // For {"a b", "'s'"} the output is "a b\n's'\n", and an empty argument gives an empty
        // line. No shell runs, so $HOME and `id` stay literal.
        QStringList all{QStringLiteral("%s\\n")};
        all += arguments;
        const ProcessResult result = run(QStandardPaths::findExecutable(QStringLiteral("printf")), all);
        QVERIFY(result.succeeded());
        QCOMPARE(QString::fromUtf8(result.standardOutput), arguments.join(u'\n') + u'\n');
    }

    void missingProgramDoesNotStart_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no such file") << QByteArray();
        // A file with the exec bit whose content cannot be executed, so the start itself fails.
        QTest::newRow("an executable file that is no program") << QByteArray("\x7f"
                                                                             "ELF not really\n");
    }
    void missingProgramDoesNotStart()
    {
        QFETCH(QByteArray, content);
        const QString program = m_home->root() + QStringLiteral("/no-such-tool");
        // The first row leaves the path absent.
        if (!content.isEmpty())
            writeExecutable(program, content);
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = run(program, {});
        QVERIFY(!result.started);
        QCOMPARE(result.exitCode, -1);
        QVERIFY(!result.errorText.isEmpty());
        // A start failure must be reported promptly, not after some limit runs out.
        QVERIFY(clock.elapsed() < 5000);
    }

    void timeoutKillsTheWholeProcessGroup()
    {
        const QString pidFile = m_home->root() + QStringLiteral("/helper.pid");
        ProcessOptions options;
        options.timeout = 300ms;
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = run(sh(), shellWithHelper(pidFile), options);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(result.started);
        QVERIFY(result.timedOut);
        // A timed-out run also counts as crashed, since its group is ended by a signal.
        QVERIFY(result.crashed);
        QVERIFY(!result.succeeded());
        // The error text names the limit that was hit.
        QVERIFY(result.errorText.contains(QStringLiteral("300 ms")));

        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t helper = pid_t(file.readAll().trimmed().toLongLong());
        QVERIFY(helper > 0);
        // The helper sleep lives in the shell's group; QTRY retries for up to 5 s because the kill
        // and its effect are not immediate.
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(helper), 5000);
    }

    void inactivityLimit_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("silent") << u"sleep 30"_s << true << QByteArray();
        QTest::newRow("silent after some output") << u"echo hi; sleep 30"_s << true << QByteArray("hi\n");
        QTest::newRow("steady output outlives the limit")
            << u"for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo $i; sleep 0.1; done"_s << false
            << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
        // Output on standard error also counts as activity, while standard output stays empty.
        QTest::newRow("steady error output outlives the limit")
            << u"for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo $i >&2; sleep 0.1; done"_s << false << QByteArray();
    }
    void inactivityLimit()
    {
        QFETCH(QString, script);
        QFETCH(bool, killed);
        QFETCH(QByteArray, output);
        ProcessOptions options;
        options.inactivityTimeout = 500ms;
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = run(sh(), {u"-c"_s, script}, options);
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(result.timedOut, killed);
        QCOMPARE(result.succeeded(), !killed);
        QCOMPARE(result.standardOutput, output);
        if (killed)
            QVERIFY2(result.errorText.contains(u"wrote nothing for 500 ms"_s), qPrintable(result.errorText));
    }

    // A default ProcessOptions already carries a positive inactivity limit.
    void everyRunHasAnInactivityLimit() { QVERIFY(ProcessOptions().inactivityTimeout > 0ms); }

    void cancelKillsTheWholeProcessGroup()
    {
        const QString pidFile = m_home->root() + QStringLiteral("/helper.pid");
        ProcessOptions options;
        options.cancellation = std::make_shared<ProcessCancellation>();
        // Fires once the run is awaiting. It waits for the pid file before cancelling, so the
        // helper exists and its death can be checked.
        QTimer::singleShot(0, [pidFile, cancellation = options.cancellation]() {
            if (waitForPidFile(pidFile) > 0)
                cancellation->cancel();
        });
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = run(sh(), shellWithHelper(pidFile), options);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(result.started);
        QVERIFY(result.cancelled);
        QVERIFY(!result.timedOut);
        QVERIFY(!result.succeeded());
        const pid_t helper = readPid(pidFile);
        QVERIFY(helper > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(helper), 5000);

        // A run with a cancelled token does not start.
        const ProcessResult later = run(sh(), {u"-c"_s, u"exit 0"_s}, options);
        QVERIFY(!later.started);
        QVERIFY(later.cancelled);
    }

    void toolDiesWithTheApplication_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("closes");
        // The shell execs sleep, so the pid file names the tool itself rather than a child of it.
        const QString tool = QStringLiteral("echo $$ > '%1'; exec sleep 60");
        QTest::newRow("the tool, application killed") << tool << false;
        QTest::newRow("what the tool started, application killed") << kHelperInGroup << false;
        QTest::newRow("what left the tool's group, application killed") << kHelperOutOfGroup << false;
        QTest::newRow("what the tool started, application closed") << kHelperInGroup << true;
        QTest::newRow("what left the tool's group, application closed") << kHelperOutOfGroup << true;
    }
    void toolDiesWithTheApplication()
    {
        // This program again, as a helper that runs a tool and waits; killed
        // hard, it cannot clean up: the tool must still go, with whatever it
        // started. Closed while the tool runs, likewise.
        QFETCH(QString, script);
        QFETCH(bool, closes);
        const QString pidFile = m_home->root() + QStringLiteral("/tool.pid");
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHelperPidFile), pidFile);
        environment.insert(QString::fromLatin1(kHelperScript), script);
        if (closes)
            environment.insert(QString::fromLatin1(kHelperCloses), QStringLiteral("1"));
        helper.setProcessEnvironment(environment);
        // Starts this test binary again; main sees the pid-file variable and enters runAsHelper.
        helper.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(helper.waitForStarted());
        const pid_t tool = waitForPidFile(pidFile);
        QVERIFY(tool > 0);
        // Kills the tool however the test ends, so a failing row leaves no sleep behind.
        const auto cleanup = qScopeGuard([tool] { ::kill(tool, SIGKILL); });
        if (!closes) {
            // Confirms the tool is alive first, so its later absence follows from killing the
            // helper.
            QVERIFY(processAlive(tool));
            ::kill(pid_t(helper.processId()), SIGKILL);
        }
        // A helper that closes may be gone already (waitForFinished then says false).
        QVERIFY(helper.state() == QProcess::NotRunning || helper.waitForFinished(10000));
        // SIGKILL gives CrashExit, while a closing helper leaves exec with code 0.
        QCOMPARE(helper.exitStatus(), closes ? QProcess::NormalExit : QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(tool), 10000);
    }

    void whatTheToolStartedEndsWithTheRun_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("end");
        // The shell exits 0 at once and leaves a background sleep with its output redirected. The
        // run succeeds, yet that sleep must still be ended.
        const QString leaves = QStringLiteral("sleep 60 >/dev/null 2>&1 & echo $! > '%1'; exit 0");
        // Loops until the pid file is non-empty (-s), so the setsid child has recorded itself
        // before the tool exits.
        const QString leavesOutOfGroup = kOutOfGroup
            + QStringLiteral(" while [ ! -s '%1' ]; do sleep 0.01; done; exit 0");
        QTest::newRow("tool ended, helper left behind") << leaves << u"ended"_s;
        QTest::newRow("tool ended, helper out of its group left behind") << leavesOutOfGroup << u"ended"_s;
        QTest::newRow("cancelled, helper out of its group") << kHelperOutOfGroup << u"cancelled"_s;
        QTest::newRow("time limit, helper out of its group") << kHelperOutOfGroup << u"timed out"_s;
    }
    void whatTheToolStartedEndsWithTheRun()
    {
        QFETCH(QString, script);
        QFETCH(QString, end);
        const QString pidFile = m_home->root() + QStringLiteral("/helper.pid");
        ProcessOptions options;
        options.cancellation = std::make_shared<ProcessCancellation>();
        if (end == u"timed out"_s)
            options.timeout = 300ms;
        if (end == u"cancelled"_s) {
            QTimer::singleShot(0, [pidFile, cancellation = options.cancellation]() {
                if (waitForPidFile(pidFile) > 0)
                    cancellation->cancel();
            });
        }
        // arg fills the pid file path into every %1 in the script.
        const ProcessResult result = run(sh(), {u"-c"_s, script.arg(pidFile)}, options);
        QVERIFY(result.started);
        QCOMPARE(result.succeeded(), end == u"ended"_s);
        QCOMPARE(result.cancelled, end == u"cancelled"_s);
        QCOMPARE(result.timedOut, end == u"timed out"_s);
        const pid_t helper = readPid(pidFile);
        QVERIFY(helper > 0);
        const auto cleanup = qScopeGuard([helper] { ::kill(helper, SIGKILL); });
        // The helper must be gone even in the rows where it left the tool's group.
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(helper), 10000);
    }

    // A desktop program that stays in the foreground is left running at the
    // time limit when the caller asks for it, output it writes later included.
    void detachAtTimeout_data()
    {
        QTest::addColumn<QString>("script"); // %1: where it writes its process id
        QTest::addColumn<bool>("detach");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("stillRunning");

        // Columns after the script: detach, detached, timedOut, exitCode, succeeded, stillRunning.
        QTest::newRow("running at the limit: left running")
            << u"echo $$ > '%1'; exec sleep 30"_s << true << true << false << -1 << true << true;
        // After one second, well past the 500 ms limit, the script writes 300000 bytes to each
        // stream, more than a default Linux pipe buffer holds.
        QTest::newRow("writing after the limit")
            << u"echo $$ > '%1'; echo early; sleep 1; head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exec sleep 30"_s
            << true << true << false << -1 << true << true;
        // Exit 4 before the limit gives an ordinary result: not detached, exit code 4,
        // unsuccessful.
        QTest::newRow("ending before the limit: an ordinary run")
            << u"echo $$ > '%1'; exit 4"_s << true << false << false << 4 << false << false;
        QTest::newRow("ending well before the limit")
            << u"echo $$ > '%1'; exit 0"_s << true << false << false << 0 << true << false;
        // Without detachAtTimeout the same program is timed out and killed, with exit code -1.
        QTest::newRow("not asked to: killed at the limit")
            << u"echo $$ > '%1'; exec sleep 30"_s << false << false << true << -1 << false << false;
    }
    void detachAtTimeout()
    {
        QFETCH(QString, script);
        QFETCH(bool, detach);
        QFETCH(bool, detached);
        QFETCH(bool, timedOut);
        QFETCH(int, exitCode);
        QFETCH(bool, succeeded);
        QFETCH(bool, stillRunning);

        const QString pidFile = m_home->root() + u"/program.pid"_s;
        ProcessOptions options;
        options.timeout = 500ms;
        options.detachAtTimeout = detach;
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = run(sh(), {u"-c"_s, script.arg(pidFile)}, options);
        QVERIFY(clock.elapsed() < 10000);
        // The script writes the pid file right at the start, so it is already there when a
        // detached run returns at the limit.
        const pid_t program = waitForPidFile(pidFile);
        QVERIFY(program > 0);
        // Kills the left-running program when the test ends.
        const auto cleanup = qScopeGuard([program] { ::kill(program, SIGKILL); });

        QVERIFY(result.started);
        QCOMPARE(result.detached, detached);
        QCOMPARE(result.timedOut, timedOut);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.succeeded(), succeeded);
        if (stillRunning) {
            // Left alone well past the run, its late output drained meanwhile.
            QTest::qWait(1500);
            QVERIFY(processAlive(program));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(program), 5000);
        }
    }

    void toolsAreNotStartedOffTheMainThread()
    {
        ProcessResult result;
        // The run is called from a plain std::thread; the runner returns a not-started result
        // whose error text names the main thread.
        std::thread worker([&result] { result = run(sh(), {u"-c"_s, u"exit 0"_s}); });
        worker.join();
        QVERIFY(!result.started);
        QVERIFY2(result.errorText.contains(u"main thread"_s), qPrintable(result.errorText));
    }

    void programEndingBeforeTheLimitIsNotTimedOut()
    {
        ProcessOptions options;
        // The limit is far above the run's length, so the ending is reported as a normal exit.
        options.timeout = 10s;
        const ProcessResult result = run(sh(), {QStringLiteral("-c"), QStringLiteral("exit 0")}, options);
        QVERIFY(result.succeeded());
        QVERIFY(!result.timedOut);
    }

    void programKilledBySignalIsCrashed()
    {
        // The shell sends SIGKILL to itself, so the run counts as crashed with exit code -1 but
        // not as timed out.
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
        const ProcessResult result = run(
            sh(), {QStringLiteral("-c"), QStringLiteral("pwd; printf %s \"$PARLOWEN_TEST_VALUE\"")}, options);
        QVERIFY(result.succeeded());
        // printf %s adds no newline, so the output splits into exactly the directory and the
        // value.
        const QStringList lines = QString::fromUtf8(result.standardOutput).split(u'\n');
        // Canonical paths are compared because pwd may print a path through a symlink that differs
        // from dir.path().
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
        // cat echoes its input, so equal output shows that all of the input was written and the
        // channel then closed.
        QCOMPARE(result.standardOutput, options.standardInput);

        // Without input the channel is closed at once, so cat ends.
        ProcessOptions noInput;
        // The 10 s limit bounds the run, since cat would otherwise keep waiting on an open input.
        noInput.timeout = 10s;
        const ProcessResult empty = run(cat, {}, noInput);
        QVERIFY(empty.succeeded());
        QVERIFY(empty.standardOutput.isEmpty());
    }

    void largeOutputIsCapturedWhole()
    {
        const ProcessResult result = run(
            QStandardPaths::findExecutable(QStringLiteral("head")),
            {QStringLiteral("-c"), QStringLiteral("8000000"), QStringLiteral("/dev/zero")});
        QVERIFY(result.succeeded());
        // Eight million bytes through the pipe must all reach the result.
        QCOMPARE(result.standardOutput.size(), 8000000);
    }

    // A listener hears the output while the program runs (it may stop it
    // there); the result still holds all of it.
    void outputIsToldAsItComes_data()
    {
        QTest::addColumn<bool>("cancelOnFirst");
        QTest::newRow("to the end") << false;
        QTest::newRow("cancelled by the listener") << true;
    }
    void outputIsToldAsItComes()
    {
        QFETCH(bool, cancelOnFirst);
        ProcessOptions options;
        options.cancellation = std::make_shared<ProcessCancellation>();
        QList<QByteArray> pieces;
        // Captures pieces by reference; run blocks until the task ends, so the list outlives every
        // call.
        options.onStandardOutput = [&pieces, cancelOnFirst,
                                    cancellation = options.cancellation](const QByteArray& piece) {
            pieces.append(piece);
            if (cancelOnFirst)
                cancellation->cancel();
        };
        const ProcessResult result = run(
            sh(), {u"-c"_s, u"echo one; sleep 0.4; echo two; sleep 0.4; printf three; exit 0"_s}, options);
        if (cancelOnFirst) {
            QVERIFY(result.cancelled);
            // Cancelling on the first piece stops the run before "two", and the result holds only
            // what came before.
            QCOMPARE(pieces, QList<QByteArray>{"one\n"});
            QCOMPARE(result.standardOutput, QByteArray("one\n"));
        } else {
            QVERIFY(result.succeeded());
            // Three pieces, apart in time, each told when it came.
            QCOMPARE(pieces, (QList<QByteArray>{"one\n", "two\n", "three"}));
            QCOMPARE(result.standardOutput, QByteArray("one\ntwo\nthree"));
        }
    }

    void severalRunsAtOnce()
    {
        // All six runs are created before any is awaited; each prints its own index, so mixed-up
        // outputs would show.
        std::vector<QCoro::Task<ProcessResult>> tasks;
        for (int i = 0; i < 6; ++i)
            tasks.push_back(
                ProcessRunner::run(sh(), {QStringLiteral("-c"), QStringLiteral("sleep 0.2; printf %1").arg(i)}));
        for (int i = 0; i < 6; ++i) {
            const ProcessResult result = test::awaitTask(tasks[i]);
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

        // Only a file with the exec bit is accepted: notexec exists but is not executable, and
        // absent does not exist; both give an empty string.
        QCOMPARE(ProcessRunner::findToolBesideExecutable(QStringLiteral("mytool"), folder),
                 folder + QStringLiteral("/mytool"));
        QCOMPARE(ProcessRunner::findToolBesideExecutable(QStringLiteral("notexec"), folder), QString());
        QCOMPARE(ProcessRunner::findToolBesideExecutable(QStringLiteral("absent"), folder), QString());
    }

    void findToolPrefersTheExecutablesFolderOverPath()
    {
        // The pid in the name keeps concurrent runs of this test from colliding on the file beside
        // the binary.
        const QString name = QStringLiteral("parlowen-test-tool-%1").arg(QCoreApplication::applicationPid());
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        const QString onPathFolder = m_home->root() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(onPathFolder));
        const QString onPath = onPathFolder + u'/' + name;
        writeExecutable(onPath, "#!/bin/sh\nexit 0\n");
        const QByteArray oldPath = qgetenv("PATH");
        // Prepending the folder puts it ahead of every other PATH entry.
        qputenv("PATH", onPathFolder.toLocal8Bit() + ':' + oldPath);
        // Restores PATH and removes the file beside the binary even when a check fails.
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", oldPath);
            QFile::remove(beside);
        });

        // While no copy exists beside the binary, the PATH entry is found.
        QCOMPARE(ProcessRunner::findTool(name), onPath);
        writeExecutable(beside, "#!/bin/sh\nexit 0\n");
        // Once a copy exists beside the binary, it wins over the PATH entry.
        QCOMPARE(ProcessRunner::findTool(name), beside);
        QCOMPARE(ProcessRunner::findTool(name + QStringLiteral("-absent")), QString());
    }
};

int main(int argc, char** argv)
{
    // Helper mode is chosen by the environment before any test setup, so the child process never
    // runs the tests.
    if (qEnvironmentVariableIsSet(kHelperPidFile))
        return runAsHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestProcessRunner test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_process_runner.moc"
