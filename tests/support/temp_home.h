#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

namespace parlowen::test {

// A fresh HOME and XDG folders for one test case. While it lives, HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
// XDG_RUNTIME_DIR and TMPDIR point inside a temporary folder, and the XDG
// Documents folder is <home>/Documents, so Documents/Parlowen, the
// preferences file and the protected store are real files in a throw-away
// place. DBUS_SESSION_BUS_ADDRESS is unset, so no test reaches the desktop's
// real session bus or keyring (a test that needs one starts its own, see
// PrivateSecretService). The previous environment comes back on destruction.
// QSettings' user folder follows the home (Qt reads it only once), and Qt's
// shader disk cache is off, since its folder is fixed at first use.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const;      // HOME
    QString documents() const; // XDG Documents (home/Documents)
    QString config() const;    // XDG_CONFIG_HOME
    QString data() const;      // XDG_DATA_HOME
    QString cache() const;     // XDG_CACHE_HOME
    QString temp() const;      // TMPDIR
    QString appData() const;   // QStandardPaths::AppDataLocation as it resolves now

private:
    void setEnv(const char* name, const QString& value);
    void unsetEnv(const char* name);
    void remember(const QByteArray& name);
    static void pointUserSettingsAt(const QString& folder);

    QTemporaryDir m_dir;
    QHash<QByteArray, QByteArray> m_saved;
    QList<QByteArray> m_unset;
};

} // namespace parlowen::test
