/*
 * Runs a pulseaudio process whose home, configuration, state and runtime folders all sit inside a
 * private temporary folder, loading only a native-protocol socket and a null sink, and reports
 * success once that socket accepts a connection. address() and useServer() name the same socket
 * path, so clients reach this server through PULSE_SERVER. The destructor stops the process, first
 * with terminate and then with kill.
 */
#include "support/private_sound_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace parlowen::test {

PrivateSoundServer::PrivateSoundServer() = default;

PrivateSoundServer::~PrivateSoundServer()
{
    // Only a running process is stopped; each wait is capped at 5 s, so destruction waits at most
    // about ten seconds even if the server ignores terminate.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

QString PrivateSoundServer::address() const
{
    // The same socket path start() passes to module-native-protocol-unix, with the "unix:" prefix
    // that makes it a server address.
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("runtime/native"));
}

bool PrivateSoundServer::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        m_why = QStringLiteral("pulseaudio is not installed (scripts/setup installs it)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir root(m_dir.path());
    for (const char* sub : {"home", "config", "state", "runtime"})
        root.mkpath(QString::fromLatin1(sub));
    // The runtime folder is restricted to its owner (mode 0700), as the XDG base directory rules
    // require of XDG_RUNTIME_DIR.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    // Without these two variables the child cannot reach the desktop's session bus or another
    // sound server through the inherited environment.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_server.setProcessEnvironment(env);
    // Merged channels let the readAll() below return the log written to stderr when startup fails.
    m_server.setProcessChannelMode(QProcess::MergedChannels);

    const QString socket = m_dir.filePath(QStringLiteral("runtime/native"));
    // -n: no default script, so only the modules named here are loaded (no
    // hardware detection, no D-Bus, no X11).
    m_server.start(program,
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                    QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                    QStringLiteral("--load=module-null-sink sink_name=silence")});
    if (!m_server.waitForStarted(5000)) {
        m_why = QStringLiteral("pulseaudio did not start: %1").arg(m_server.errorString());
        return false;
    }
    // Polls for up to 10 s and gives up early if the process has exited; the socket file can exist
    // before anything listens on it, so only a successful connection counts as up, and each round
    // can take up to about 550 ms.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_server.state() == QProcess::NotRunning)
            break;
        if (QFileInfo::exists(socket)) {
            QLocalSocket probe;
            probe.connectToServer(socket);
            if (probe.waitForConnected(500))
                return true;
        }
        QThread::msleep(50); // polls another process: no event comes from it
    }
    m_why = QStringLiteral("pulseaudio did not come up: %1").arg(QString::fromLocal8Bit(m_server.readAll()));
    return false;
}

void PrivateSoundServer::useServer() const
{
    // Changes only this process's environment, so only clients started afterwards see it; a later
    // TempHome would clear it again.
    qputenv("PULSE_SERVER", address().toLocal8Bit());
}

} // namespace parlowen::test
