// The support log while the process ends: Qt messages and log calls that come
// after the application object is gone, from static destructors or from a
// thread's own thread_local destructors, must neither crash nor hang the
// process, and reach the console only. Each case runs in a child: this
// program again, started with the case's name, which logs like the
// application does and then ends.

#include "core/logging/app_log_service.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

constexpr char kChildVariable[] = "PARLOWEN_TEST_LOG_EXIT_CHILD";
// A secret in every late message: should a late line reach the file after
// all, unmasked, it would show.
constexpr char kLateMessage[] = "late message password: hunter2";

// A Qt warning, a log call or masking alone, from a destructor.
struct LateMessage {
    bool warn = false;
    bool logCall = false;
    bool mask = false;

    ~LateMessage()
    {
        if (warn)
            qWarning("%s", kLateMessage);
        if (logCall)
            AppLogService::instance().logError(QString::fromLatin1(kLateMessage), u"Child"_s);
        if (mask)
            std::fprintf(stderr, "masked: %s\n",
                         qPrintable(AppLogService::maskSecrets(QString::fromLatin1(kLateMessage))));
    }
};

// Made before main(), so destroyed after everything the program made later.
LateMessage g_earlyStatic;

// What the application does at start-up (the hooks first, then the user's
// switch), then one case of a message at the end.
int runChild(int argc, char** argv, const QString& scenario)
{
    // A child that hangs on its way out ends here, so the case fails rather
    // than waiting out the parent's limit.
    ::alarm(20);
    {
        QCoreApplication app(argc, argv);
        AppLogService& log = AppLogService::instance();
        log.initialize();
        log.setLoggingEnabled(true);
        std::printf("LOG:%s\n", qPrintable(log.getLogFilePath()));
        std::fflush(stdout);
        log.logInfo(u"before the end"_s, u"Child"_s);

        if (scenario == u"warning from a static destructor"_s) {
            g_earlyStatic.warn = true;
        } else if (scenario == u"log call from a static destructor"_s) {
            g_earlyStatic.logCall = true;
        } else if (scenario == u"warning from a static made after the hooks"_s) {
            static LateMessage madeLate;
            madeLate.warn = true;
        } else if (scenario == u"warning from a thread's last destructor"_s
                   || scenario == u"masking in a thread's last destructor"_s) {
            const bool warn = scenario.startsWith(u"warning"_s);
            std::thread([warn] {
                // Made before the thread's first log line, so destroyed after
                // what masking keeps for the thread.
                thread_local LateMessage last;
                last.warn = warn;
                last.mask = !warn;
                AppLogService::instance().logInfo(u"on a thread"_s, u"Child"_s);
            }).join();
        } else if (scenario != u"warning after the application object"_s) {
            std::fprintf(stderr, "unknown case\n");
            return 2;
        }
    }
    if (scenario == u"warning after the application object"_s)
        qWarning("%s", kLateMessage);
    return 0;
}

} // namespace

class TstAppLogExit : public QObject {
    Q_OBJECT

private slots:
    void lateMessagesAtTheEnd_data()
    {
        QTest::addColumn<QString>("scenario");
        // What the child's console must show; a late Qt message still
        // reaches it, as it did before the hook.
        QTest::addColumn<QString>("console");
        const QString late = QString::fromLatin1(kLateMessage);
        for (const QString& scenario :
             {u"warning from a static destructor"_s, u"warning from a static made after the hooks"_s,
              u"warning from a thread's last destructor"_s, u"warning after the application object"_s})
            QTest::newRow(qPrintable(scenario)) << scenario << late;
        QTest::newRow("log call from a static destructor") << u"log call from a static destructor"_s << QString();
        QTest::newRow("masking in a thread's last destructor")
            << u"masking in a thread's last destructor"_s << u"masked: [REDACTED]\n"_s;
    }

    void lateMessagesAtTheEnd()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, console);
        test::TempHome home; // the child inherits it

        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), scenario);
        child.setProcessEnvironment(env);
        child.start();
        QVERIFY(child.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());

        QVERIFY2(child.exitStatus() == QProcess::NormalExit,
                 qPrintable(u"crashed or hung (ended by a signal); stderr:\n"_s + errors));
        QVERIFY2(child.exitCode() == 0, qPrintable(u"exit code %1; stderr:\n"_s.arg(child.exitCode()) + errors));
        QVERIFY2(!errors.contains(u"QRegularExpression"_s), qPrintable(errors));
        QVERIFY2(errors.contains(console), qPrintable(errors));
        if (!console.contains(u"hunter2"_s))
            QVERIFY2(!errors.contains(u"hunter2"_s), qPrintable(errors));

        QString logPath;
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(u"LOG:"_s))
                logPath = line.mid(4);
        }
        QFile file(logPath);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(logPath));
        const QString written = QString::fromUtf8(file.readAll());
        // What was logged while the application ran is all in the file.
        QVERIFY2(written.contains(u"[INFO] [Child] before the end\n"_s), qPrintable(written));
        // Nothing after it: once the application object is gone the hooks
        // only pass messages on to the console.
        QVERIFY2(!written.contains(u"late message"_s) && !written.contains(u"hunter2"_s), qPrintable(written));
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runChild(argc, argv, qEnvironmentVariable(kChildVariable));
    QCoreApplication app(argc, argv);
    TstAppLogExit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_log_exit.moc"
