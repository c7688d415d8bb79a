#include "support/window_manager_session.h"

#include "support/xvfb_display.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parlowen::test {

namespace {

pid_t g_windowManager = 0;

QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(10000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// openbox announces itself on the root window once it manages windows.
bool windowManagerRunning()
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QStringLiteral("window id"));
}

} // namespace

bool startXvfbWithWindowManager(int width, int height)
{
    if (!startPrivateXvfb(width, height))
        return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        stopPrivateXvfb();
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    g_windowManager = pid;
    const QDeadlineTimer deadline(10000);
    while (!windowManagerRunning()) {
        if (deadline.hasExpired() || ::waitpid(pid, nullptr, WNOHANG) == pid) {
            g_windowManager = 0;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            stopPrivateXvfb();
            return false;
        }
        QThread::msleep(50); // polls another process: no event comes from it
    }
    return true;
}

void stopXvfbWithWindowManager()
{
    if (g_windowManager > 0) {
        ::kill(g_windowManager, SIGTERM);
        ::waitpid(g_windowManager, nullptr, 0);
        g_windowManager = 0;
    }
    stopPrivateXvfb();
}

QString findClientWindow(const QString& title, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        const QString found = run(QStringLiteral("xdotool"),
                                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QLatin1Char('^') + title + QLatin1Char('$')})
                                  .section(QLatin1Char('\n'), 0, 0)
                                  .trimmed();
        if (!found.isEmpty())
            return found;
        // Events go on meanwhile: the window may belong to this process.
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return {};
}

bool xdotool(const QStringList& arguments)
{
    bool ok = false;
    run(QStringLiteral("xdotool"), arguments, &ok);
    return ok;
}

} // namespace parlowen::test
