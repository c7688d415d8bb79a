/*
 * Starts Xvfb as a child process and learns its display number through a pipe, then points DISPLAY
 * and QT_QPA_PLATFORM at it. The pid kept in g_xvfb is what stopPrivateXvfb terminates and reaps.
 */
#include "support/xvfb_display.h"

#include <QByteArray>
#include <QtGlobal>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parlowen::test {

namespace {

// Zero means no server started by this process is running.
pid_t g_xvfb = 0;

} // namespace

bool startPrivateXvfb(int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // With the defaults this is "1280x800x24", a 24-bit screen.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Goes away with the test, whatever ends it; prints nothing.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        // The child inherits the pipe's write end and passes its number to -displayfd.
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    char buffer[32] = {};
    ssize_t got = 0;
    // Reads until a newline, end of file or 31 bytes, so the buffer stays zero-terminated.
    for (ssize_t n;
         got < ssize_t(sizeof buffer - 1) && (n = ::read(fds[0], buffer + got, sizeof buffer - 1 - got)) > 0;) {
        got += n;
        if (buffer[got - 1] == '\n')
            break;
    }
    ::close(fds[0]);
    // Nothing read means Xvfb closed the pipe, for example when exec failed with 127; the child is
    // reaped so nothing stays running.
    if (got <= 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    g_xvfb = pid;
    // For example, "1\n" becomes DISPLAY ":1".
    qputenv("DISPLAY", ":" + QByteArray(buffer, int(got)).trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

void stopPrivateXvfb()
{
    if (g_xvfb > 0) {
        ::kill(g_xvfb, SIGTERM);
        ::waitpid(g_xvfb, nullptr, 0);
        g_xvfb = 0;
    }
}

} // namespace parlowen::test
