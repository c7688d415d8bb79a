/*
 * Runs a D-Bus session bus and a GNOME keyring daemon, plus a virtual X display when prompts are
 * expected, with HOME and the XDG folders inside one temporary folder. started() runs start(),
 * which sets up in this order: display, folders, bus (its address read from its output), keyring,
 * then polling until the secrets name has an owner. environment() is rebuilt from the display name
 * and bus address on each call, so each child sees only what is set up by then. useBus() and
 * lookup() are for use after start() succeeded.
 */
#include "support/private_secret_service.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace parlowen::test {

PrivateSecretService::PrivateSecretService()
    : m_dir(QDir::tempPath() + QStringLiteral("/parlowen-secrets-XXXXXX"))
{}

// Kills whatever is still running, in the order keyring, bus, display, waiting up to 3 s for each.
PrivateSecretService::~PrivateSecretService()
{
    for (QProcess* process : {&m_keyring, &m_bus, &m_display}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

// Leaves out the bus address until the bus is up, so the bus itself starts without one and the
// keyring and probes get the private one. DISPLAY is set only when startDisplay() succeeded.
QProcessEnvironment PrivateSecretService::environment() const
{
    // The daemons keep everything inside the private folder.
    const QString base = m_dir.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), base + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/runtime"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (m_displayName.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), m_displayName);
    if (!m_address.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    else
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

// "-displayfd 1" makes Xvfb print its display number on standard output. Output is polled in 100
// ms steps for up to 10 s, and "1" becomes ":1".
bool PrivateSecretService::startDisplay()
{
    // Xvfb names the display it took on its standard output once it serves.
    m_display.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("800x600x24")});
    QDeadlineTimer deadline(10000);
    while (!m_display.canReadLine() && m_display.state() != QProcess::NotRunning && !deadline.hasExpired())
        m_display.waitForReadyRead(100);
    const QString number = QString::fromUtf8(m_display.readLine()).trimmed();
    if (number.isEmpty()) {
        m_why = QStringLiteral("Xvfb did not start");
        return false;
    }
    m_displayName = QLatin1Char(':') + number;
    return true;
}

// whyNot is written on failure without a null check, so callers must pass one.
std::unique_ptr<PrivateSecretService> PrivateSecretService::started(Keyrings keyrings, QString* whyNot)
{
    auto service = std::make_unique<PrivateSecretService>();
    if (service->start(keyrings))
        return service;
    *whyNot = service->why();
    return nullptr;
}

bool PrivateSecretService::start(Keyrings keyrings)
{
    // The display is needed only for NoneWithPrompt and is started before the folder check.
    if (keyrings == Keyrings::NoneWithPrompt && !startDisplay())
        return false;
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbus.isEmpty() || keyring.isEmpty()) {
        m_why = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup)");
        return false;
    }
    const QString base = m_dir.path();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    // The runtime folder gets owner-only rights, as an XDG runtime folder is expected to have.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    m_bus.setProcessEnvironment(environment());
    m_bus.start(dbus,
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                 QStringLiteral("--address=unix:path=") + base + QStringLiteral("/runtime/bus")});
    // This deadline is also the limit for the keyring to come up below, so the whole startup from
    // here gets 10 s.
    QDeadlineTimer deadline(10000);
    while (!m_bus.canReadLine() && m_bus.state() != QProcess::NotRunning && !deadline.hasExpired())
        m_bus.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_why = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_bus.readAllStandardError());
        return false;
    }

    m_keyring.setProcessEnvironment(environment());
    const bool login = keyrings == Keyrings::Login;
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (login)
        arguments.insert(1, QStringLiteral("--unlock"));
    m_keyring.start(keyring, arguments);
    if (!m_keyring.waitForStarted(5000)) {
        m_why = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // The login keyring is created with (and unlocked by) an empty password.
    if (login) {
        m_keyring.write("\n");
        m_keyring.waitForBytesWritten(2000);
    }
    // Closing standard input lets the daemon see the end of any password input.
    m_keyring.closeWriteChannel();
    // Polls every 100 ms until the name has an owner, the daemon exits or the shared deadline runs
    // out. The daemon's error output goes into the reason.
    while (!hasOwner(QStringLiteral("org.freedesktop.secrets"))) {
        if (m_keyring.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_why = QStringLiteral("the secret service did not come up: ")
                + QString::fromUtf8(m_keyring.readAllStandardError());
            return false;
        }
        QThread::msleep(100); // polls another process: no event comes from it
    }
    return true;
}

// Calls NameHasOwner through dbus-send on the private bus and looks for "boolean true" in the
// reply. A probe that takes longer than 3 s is killed and counts as no owner.
bool PrivateSecretService::hasOwner(const QString& name) const
{
    // Asked without activating: the bus would otherwise start a second
    // keyring daemon of its own for the name.
    QProcess probe;
    probe.setProcessEnvironment(environment());
    probe.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    if (!probe.waitForFinished(3000)) {
        probe.kill();
        probe.waitForFinished(1000);
        return false;
    }
    return probe.readAllStandardOutput().contains("boolean true");
}

void PrivateSecretService::useBus() const
{
    // Points D-Bus clients that this process creates afterwards at the private bus. Before start()
    // succeeds the address is empty.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

// Runs secret-tool lookup with the given attribute pairs on the private bus and returns its output
// as is. It gives an empty string when the tool takes longer than 5 s.
QString PrivateSecretService::lookup(const QStringList& attributes) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("secret-tool"), QStringList{QStringLiteral("lookup")} + attributes);
    if (!tool.waitForFinished(5000)) {
        tool.kill();
        tool.waitForFinished(1000);
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace parlowen::test
