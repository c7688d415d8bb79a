#include "support/window_manager_session.h"

#include "support/xvfb_display.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace parlowen::test {

namespace {

pid_t g_windowManager = 0;
// openbox keeps its log and state under HOME; it starts before any test
// home exists, so it gets a folder of its own, never the user's.
std::unique_ptr<QTemporaryDir> g_windowManagerHome;

// This environment with HOME at `home` and no XDG folder variables, so
// every folder of the window manager derives from that home.
std::vector<std::string> windowManagerEnvironment(const QString& home)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (name == "HOME" || (name.starts_with("XDG_") && name.ends_with("_HOME")))
            continue;
        entries.push_back(text);
    }
    entries.push_back("HOME=" + QFile::encodeName(home).toStdString());
    return entries;
}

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
    g_windowManagerHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/parlowen-test-XXXXXX"));
    if (!g_windowManagerHome->isValid()) {
        g_windowManagerHome.reset();
        stopPrivateXvfb();
        return false;
    }
    // Made before the fork: the child only execs.
    std::vector<std::string> environment = windowManagerEnvironment(g_windowManagerHome->path());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        g_windowManagerHome.reset();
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
        char* const argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
        ::execvpe("openbox", argv, envp.data());
        ::_exit(127);
    }
    g_windowManager = pid;
    const QDeadlineTimer deadline(10000);
    while (!windowManagerRunning()) {
        if (deadline.hasExpired() || ::waitpid(pid, nullptr, WNOHANG) == pid) {
            g_windowManager = 0;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            g_windowManagerHome.reset();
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
    g_windowManagerHome.reset();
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
