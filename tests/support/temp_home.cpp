#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace parlowen::test {

TempHome::TempHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/parlowen-test-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("TempHome: cannot create a temporary folder");
    const QString base = m_dir.path();
    for (const char* sub : {"home", "home/Documents", "config", "data", "cache", "state", "runtime", "tmp"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    setEnv("HOME", home());
    setEnv("XDG_CONFIG_HOME", config());
    setEnv("XDG_DATA_HOME", data());
    setEnv("XDG_CACHE_HOME", cache());
    setEnv("XDG_STATE_HOME", base + QStringLiteral("/state"));
    setEnv("XDG_RUNTIME_DIR", base + QStringLiteral("/runtime"));
    setEnv("TMPDIR", temp());
    unsetEnv("DBUS_SESSION_BUS_ADDRESS");

    // Qt resolves these folders once per process and keeps them: without
    // this, settings (the file dialogs' state) and compiled shaders of every
    // later test case go into the first home, and make it again after it was
    // removed. Shaders are simply not cached: no process-wide cache folder
    // can follow each home.
    pointUserSettingsAt(config());
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    setEnv("QT_DISABLE_SHADER_DISK_CACHE", QStringLiteral("1"));

    // QStandardPaths reads the Documents folder from user-dirs.dirs.
    QFile dirs(config() + QStringLiteral("/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly | QIODevice::Truncate))
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
}

TempHome::~TempHome()
{
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
        qputenv(it.key().constData(), it.value());
    for (const auto& name : m_unset)
        qunsetenv(name.constData());
    // Back to the folder the restored environment names (an outer home's),
    // as Qt would have read it.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    pointUserSettingsAt(config.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : config);
}

void TempHome::pointUserSettingsAt(const QString& folder)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

void TempHome::remember(const QByteArray& name)
{
    if (!m_saved.contains(name) && !m_unset.contains(name)) {
        if (qEnvironmentVariableIsSet(name.constData()))
            m_saved.insert(name, qgetenv(name.constData()));
        else
            m_unset.append(name);
    }
}

void TempHome::setEnv(const char* name, const QString& value)
{
    remember(QByteArray(name));
    qputenv(name, value.toLocal8Bit());
}

void TempHome::unsetEnv(const char* name)
{
    remember(QByteArray(name));
    qunsetenv(name);
}

QString TempHome::home() const
{
    return m_dir.path() + QStringLiteral("/home");
}
QString TempHome::documents() const
{
    return home() + QStringLiteral("/Documents");
}
QString TempHome::config() const
{
    return m_dir.path() + QStringLiteral("/config");
}
QString TempHome::data() const
{
    return m_dir.path() + QStringLiteral("/data");
}
QString TempHome::cache() const
{
    return m_dir.path() + QStringLiteral("/cache");
}
QString TempHome::temp() const
{
    return m_dir.path() + QStringLiteral("/tmp");
}
QString TempHome::appData() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace parlowen::test
