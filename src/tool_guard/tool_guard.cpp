// parlowen-tool-guard: what ProcessRunner starts on Linux in place of a tool,
// so that nothing the tool starts outlives the application.
//
//     parlowen-tool-guard <application pid> <program> [arguments...]
//
// The kernel's parent-death signal reaches only the application's direct
// child, and a process group only what stays in it. This guard is that direct
// child: it runs the tool in a process group of its own and, as a subreaper,
// becomes the parent of whatever the tool's descendants leave orphaned. When
// the tool ends, when the runner asks (SIGTERM) or when the application dies
// (its parent-death signal), it kills the tool's group and every process it
// still has below it, then ends the way the tool ended (its exit code, or the
// signal that ended it). Standard input and output are the tool's own: the
// guard only passes them on at exec.
//
// Only plain system calls here: the guard must start in no time and load no
// library of the application.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Read by ProcessRunner: a tool the guard could not start is reported as not
// started, like a program QProcess could not start.
constexpr int kCannotStart = 127;
constexpr const char kCannotStartPrefix[] = "parlowen-tool-guard: cannot start ";

// The parent pid in /proc/<pid>/stat; -1 when it cannot be read.
pid_t parentOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char line[512];
    const ssize_t size = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (size <= 0)
        return -1;
    line[size] = '\0';
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const char* close = std::strrchr(line, ')');
    if (!close)
        return -1;
    char state = 0;
    int parent = -1;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return -1;
    return pid_t(parent);
}

// Sends SIGKILL to every process whose parent is this guard.
void killChildren()
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (parentOf(pid_t(pid)) == self)
            ::kill(pid_t(pid), SIGKILL);
    }
    ::closedir(proc);
}

// Kills the tool's group, then each remaining child until none is left. Killing
// a child hands its own children to this subreaper, so the loop reaches every
// descendant, also those that left the group (setsid) or forked meanwhile.
void killEverything(pid_t tool, int* toolStatus, bool* toolEnded)
{
    ::kill(-tool, SIGKILL);
    const auto note = [&](pid_t gone, int status) {
        if (gone == tool && !*toolEnded) {
            *toolEnded = true;
            *toolStatus = status;
        }
    };
    for (;;) {
        int status = 0;
        pid_t gone = ::waitpid(-1, &status, WNOHANG);
        if (gone > 0) {
            note(gone, status);
            continue;
        }
        if (gone < 0) {
            if (errno == EINTR)
                continue;
            return; // ECHILD: nothing is left (the usual case, without a look at /proc)
        }
        killChildren();
        gone = ::waitpid(-1, &status, 0);
        if (gone > 0)
            note(gone, status);
    }
}

[[noreturn]] void endBySignal(int signal)
{
    // The same end for the runner to see, without a core file of the guard.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

[[noreturn]] void endLike(int status)
{
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    endBySignal(WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <application pid> <program> [arguments...]\n", argv[0]);
        return 2;
    }
    const pid_t application = pid_t(std::atol(argv[1]));

    // Taken by sigwaitinfo below, never by a handler.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGHUP);
    sigaddset(&waited, SIGINT);
    sigset_t original;
    ::sigprocmask(SIG_BLOCK, &waited, &original);

    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The application died before the signal was armed: nothing to start.
    if (::getppid() != application)
        return kCannotStart;

    // Tells the guard whether exec worked: closed by exec, or carries errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s%s: %s\n", kCannotStartPrefix, argv[2], std::strerror(errno));
        return kCannotStart;
    }
    const pid_t tool = ::fork();
    if (tool < 0) {
        std::fprintf(stderr, "%s%s: %s\n", kCannotStartPrefix, argv[2], std::strerror(errno));
        return kCannotStart;
    }
    if (tool == 0) {
        ::close(report[0]);
        ::setpgid(0, 0);
        // Should the guard itself be killed outright, the tool still goes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        ::execv(argv[2], argv + 2);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(kCannotStart);
    }
    // Also here, so a kill of the group never finds it still unset.
    ::setpgid(tool, tool);
    ::close(report[1]);
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == sizeof execError) {
        ::waitpid(tool, nullptr, 0);
        std::fprintf(stderr, "%s%s: %s\n", kCannotStartPrefix, argv[2], std::strerror(execError));
        return kCannotStart;
    }

    int toolStatus = 0;
    bool toolEnded = false;
    for (;;) {
        siginfo_t info{};
        if (::sigwaitinfo(&waited, &info) < 0)
            continue;
        if (info.si_signo != SIGCHLD)
            break; // asked to stop, or the application is gone
        // Orphans of the tool that ended are reaped as they come.
        int status = 0;
        pid_t gone = 0;
        while ((gone = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (gone == tool) {
                toolEnded = true;
                toolStatus = status;
            }
        }
        if (toolEnded)
            break;
    }
    const bool askedToStop = !toolEnded;
    killEverything(tool, &toolStatus, &toolEnded);
    // A stop from outside ends the run as killed, whatever the tool did last.
    if (askedToStop)
        endBySignal(SIGKILL);
    endLike(toolStatus);
}
