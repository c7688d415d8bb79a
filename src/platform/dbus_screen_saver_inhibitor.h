#pragma once

#ifndef _WIN32

#include "core/async/life_guard.h"
#include "platform/screen_saver_inhibitor.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace parlowen {

// The desktop's org.freedesktop.ScreenSaver service on the session bus:
// Inhibit(application, reason) answers a cookie, UnInhibit(cookie) lifts
// exactly that inhibition. Calls go out asynchronously, so a slow or hung
// service never holds the UI thread. Only one Inhibit is ever in flight or
// in force: inhibit() while one is awaited just wants it again, and a cookie
// that arrives when it is no longer wanted (paused, page closed, this object
// gone) is handed back at once. Without a session bus or the service the
// display keeps its timers; that is only logged.
class DBusScreenSaverInhibitor final : public ScreenSaverInhibitor {
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

    explicit DBusScreenSaverInhibitor(QString applicationName);
    ~DBusScreenSaverInhibitor() override;
    DBusScreenSaverInhibitor(const DBusScreenSaverInhibitor&) = delete;
    DBusScreenSaverInhibitor& operator=(const DBusScreenSaverInhibitor&) = delete;

    void inhibit(const QString& reason) override;
    void uninhibit() override;

    // The cookie in force; none while off or while its answer is awaited.
    std::optional<uint> cookie() const { return m_cookie; }

    // A session bus to talk to: the address in the environment or the
    // systemd user bus. Without one the bus is never touched (libdbus would
    // otherwise try to launch a bus of its own on the X display).
    static bool sessionBusConfigured();

private:
    void takeCookie(QDBusConnection bus, uint cookie);

    QString m_applicationName;
    bool m_wanted = false;
    bool m_awaiting = false;
    std::optional<uint> m_cookie;
    std::optional<QDBusConnection> m_bus; // the one the cookie came from
    LifeGuard m_life;
};

} // namespace parlowen

#endif
