/*
 * Asks the session bus's org.freedesktop.ScreenSaver service to inhibit the screen saver,
 * asynchronously. inhibit() records the wish and, unless a cookie is held or awaited, sends
 * Inhibit. Its reply either stores the cookie through takeCookie, or sends UnInhibit at once when
 * the wish lapsed or this object is gone. uninhibit() clears the wish and returns a held cookie on
 * the connection it came from. m_wanted, m_awaiting and m_cookie keep a single Inhibit in flight
 * or in force, and the LifeGuard lets a reply arrive safely after destruction.
 */
#ifndef _WIN32

#include "platform/dbus_screen_saver_inhibitor.h"

#include "core/logging/log_categories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace parlowen {

namespace {

// Long enough for a busy desktop; a later answer is still handled.
constexpr int kCallTimeoutMs = 10000;

void log(const QString& text)
{
    qCDebug(lcApp).noquote() << QStringLiteral("[ScreenSaver] ") + text;
}

// Sends UnInhibit(cookie); its answer only reaches the log.
void sendUnInhibit(QDBusConnection bus, uint cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        DBusScreenSaverInhibitor::kService, DBusScreenSaverInhibitor::kPath, DBusScreenSaverInhibitor::kInterface,
        QStringLiteral("UnInhibit"));
    call << cookie;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
    // The watcher is the connection's context and deletes itself once answered, so the handler
    // runs once. A failure only reaches the log.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [cookie](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError())
            log(QStringLiteral("UnInhibit(%1) failed: %2").arg(cookie).arg(done->error().message()));
    });
}

} // namespace

DBusScreenSaverInhibitor::DBusScreenSaverInhibitor(QString applicationName)
    : m_applicationName(std::move(applicationName))
{}

DBusScreenSaverInhibitor::~DBusScreenSaverInhibitor()
{
    // An answer still on its way sees the guard gone and hands its cookie back.
    m_life.end();
    // This returns a cookie already in force. One still awaited is handed back by the reply
    // handler, which sees the guard ended.
    uninhibit();
}

bool DBusScreenSaverInhibitor::sessionBusConfigured()
{
    // An address in the environment is trusted as is, without probing it.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Otherwise the bus must be the systemd user bus socket named "bus" inside the runtime
    // directory.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

void DBusScreenSaverInhibitor::inhibit(const QString& reason)
{
    m_wanted = true;
    // m_wanted is set even when returning here. An uninhibit() and then an inhibit() while the
    // answer is awaited therefore still keep the coming cookie.
    if (m_cookie || m_awaiting)
        return;
    if (!sessionBusConfigured()) {
        log(QStringLiteral("no session bus; the display keeps its own timers"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log(QStringLiteral("the session bus is not reachable: %1").arg(bus.lastError().message()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << m_applicationName << reason;
    // Set before sending, so further inhibit() calls wait for this answer rather than sending a
    // second Inhibit.
    m_awaiting = true;
    // The watcher outlives this object when it must: a cookie answered after
    // it went is handed back all the same.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, alive = m_life.watch(), bus](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         QDBusPendingReply<uint> reply = *done;
                         if (reply.isError()) {
                             log(QStringLiteral("Inhibit failed (%1); the display keeps its own timers")
                                     .arg(reply.error().message()));
                             // m_wanted stays set, so the next inhibit() sends Inhibit again.
                             if (alive)
                                 m_awaiting = false;
                             return;
                         }
                         if (!alive) {
                             // This object is gone: the cookie is handed back without touching any
                             // member.
                             sendUnInhibit(bus, reply.value());
                             return;
                         }
                         m_awaiting = false;
                         takeCookie(bus, reply.value());
                     });
}

void DBusScreenSaverInhibitor::takeCookie(QDBusConnection bus, uint cookie)
{
    // uninhibit() while the answer was awaited cleared m_wanted, so the cookie is returned instead
    // of stored.
    if (!m_wanted) {
        log(QStringLiteral("cookie %1 came after playback stopped; handed back").arg(cookie));
        sendUnInhibit(bus, cookie);
        return;
    }
    m_cookie = cookie;
    // Kept so that UnInhibit later goes to the same connection the cookie belongs to.
    m_bus = bus;
    log(QStringLiteral("inhibited (cookie %1)").arg(cookie));
}

void DBusScreenSaverInhibitor::uninhibit()
{
    m_wanted = false;
    if (!m_cookie)
        return;
    // The cookie is cleared before UnInhibit is sent, so a repeated uninhibit() sends nothing.
    const uint cookie = *std::exchange(m_cookie, std::nullopt);
    sendUnInhibit(*m_bus, cookie);
    m_bus.reset();
    log(QStringLiteral("released (cookie %1)").arg(cookie));
}

} // namespace parlowen

#endif
