#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace parlowen::test {

// A real secret service for one test program: its own D-Bus session bus
// (dbus-daemon) and gnome-keyring-daemon serving org.freedesktop.secrets on
// it, with its login keyring unlocked by an empty password and kept in a
// private folder. Nothing of the desktop's own bus or keyring is touched.
//
// start() leaves the environment as it was; useBus() points
// DBUS_SESSION_BUS_ADDRESS at the private bus (set it after a TempHome, which
// clears it). The daemons (and the Xvfb of NoneWithPrompt) are stopped by pid
// on destruction.
class PrivateSecretService {
public:
    PrivateSecretService();
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Without a login keyring the service has no collection to write into
    // (an on-demand keyring that never made one): reads answer, a write
    // fails (None) or waits for the password prompt the service shows on a
    // private Xvfb, which nobody answers (NoneWithPrompt).
    enum class Keyrings { Login, None, NoneWithPrompt };

    // False, with why() telling, when the tools are missing or the service
    // does not come up within a few seconds.
    bool start(Keyrings keyrings = Keyrings::Login);
    // A started service for a test program's cases, or null with *whyNot
    // saying why they skip.
    static std::unique_ptr<PrivateSecretService> started(Keyrings keyrings, QString* whyNot);
    // Whether `name` has an owner on the private bus (asked without starting it).
    bool hasOwner(const QString& name) const;
    QString why() const { return m_why; }
    QString busAddress() const { return m_address; }
    void useBus() const;

    // The text stored under these secret attributes (as `secret-tool
    // lookup` finds it); empty when there is none.
    QString lookup(const QStringList& attributes) const;

private:
    QProcessEnvironment environment() const;
    bool startDisplay();

    QTemporaryDir m_dir;
    QProcess m_display;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QString m_displayName;
    QString m_why;
};

} // namespace parlowen::test
