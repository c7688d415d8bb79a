/*
 * Checks that a TempHome points the home, XDG and temporary-directory variables into one temporary
 * root, and that QStandardPaths, QDir and QSettings then resolve inside it. It also checks that
 * destroying a TempHome restores every variable and removes the folder, including when homes are
 * nested. Snapshots of the seven variables, taken before and after, let the restore test compare
 * the exact prior values, and they tell an unset variable apart from an empty one. The
 * organization and application names are set once first because the app data path is built from
 * them.
 */
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using parlowen::test::TempHome;

namespace {

// These are the variables every TempHome must point inside its root. Both snapshot and the
// per-variable rows iterate this list.
const QList<QByteArray> kVariables = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                      "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};

using Snapshot = QHash<QByteArray, std::optional<QByteArray>>;

// Records each variable's value, with nullopt for an unset variable, so that unset and
// set-to-empty stay distinct.
Snapshot snapshot()
{
    Snapshot values;
    for (const QByteArray& name : kVariables)
        values.insert(name,
                      qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                  : std::nullopt);
    return values;
}

// Puts every snapshotted variable back, unsetting the ones that were absent instead of setting
// them empty.
void restore(const Snapshot& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

// True for the folder itself or for anything below it. cleanPath removes doubled slashes and dot
// segments first, and the appended slash keeps a sibling such as /tmp/ab from matching /tmp/a.
bool inside(const QString& path, const QString& folder)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'))
        || QDir::cleanPath(path) == QDir::cleanPath(folder);
}

} // namespace

class TstTempHome : public QObject {
    Q_OBJECT

private slots:
    // AppDataLocation is built from these names, which is why the expected app data path is data
    // followed by the organization name and then the application name.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Parlowen"));
        QCoreApplication::setApplicationName(QStringLiteral("Parlowen"));
    }

    void variablesPointInside_data()
    {
        QTest::addColumn<QByteArray>("name");
        for (const QByteArray& name : kVariables)
            QTest::newRow(name.constData()) << name;
    }

    void variablesPointInside()
    {
        QFETCH(QByteArray, name);
        TempHome home;
        QVERIFY(home.isValid());
        const QString value = qEnvironmentVariable(name.constData());
        QVERIFY2(inside(value, home.root()), qPrintable(value));
        // Each variable must name an existing directory, not just a path string under the root.
        QVERIFY2(QFileInfo(value).isDir(), qPrintable(value));
    }

    void standardPathsResolveInside_data()
    {
        QTest::addColumn<QStandardPaths::StandardLocation>("location");
        QTest::addColumn<QString>("expected"); // relative to the temporary root
        // When exact is false, the path only has to lie somewhere under the expected folder; the
        // cache row uses this.
        QTest::addColumn<bool>("exact");

        QTest::newRow("documents") << QStandardPaths::DocumentsLocation << "home/Documents" << true;
        QTest::newRow("home") << QStandardPaths::HomeLocation << "home" << true;
        QTest::newRow("app data") << QStandardPaths::AppDataLocation << "data/Parlowen/Parlowen" << true;
        QTest::newRow("generic data") << QStandardPaths::GenericDataLocation << "data" << true;
        QTest::newRow("config") << QStandardPaths::GenericConfigLocation << "config" << true;
        QTest::newRow("cache") << QStandardPaths::CacheLocation << "cache" << false;
        QTest::newRow("temp") << QStandardPaths::TempLocation << "tmp" << true;
        QTest::newRow("runtime") << QStandardPaths::RuntimeLocation << "runtime" << true;
    }

    void standardPathsResolveInside()
    {
        QFETCH(QStandardPaths::StandardLocation, location);
        QFETCH(QString, expected);
        QFETCH(bool, exact);

        TempHome home;
        // The runtime folder must be private, or Qt complains and looks elsewhere.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString path = QStandardPaths::writableLocation(location);
        const QString wanted = home.root() + QLatin1Char('/') + expected;
        if (exact)
            QCOMPARE(path, wanted);
        else
            QVERIFY2(inside(path, wanted), qPrintable(path));
    }

    void helpersMatchTheEnvironment()
    {
        TempHome home;
        QCOMPARE(home.documents(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        QCOMPARE(home.appData(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QVERIFY(inside(home.appData(), home.data()));
        // The temp and home paths from QDir must match the helpers too, not only the
        // QStandardPaths results.
        QCOMPARE(QDir::tempPath(), home.temp());
        QCOMPARE(QDir::homePath(), home.home());
    }

    void environmentIsRestored()
    {
        // original is taken before this test edits the environment and is restored at the end, so
        // the test leaves the process as it found it.
        const Snapshot original = snapshot();
        // One variable previously unset and one previously set to a known value.
        qunsetenv("XDG_STATE_HOME");
        qputenv("XDG_CACHE_HOME", "/nonexistent/parlowen-marker");
        // before already includes the two edits, so comparing it with after checks only TempHome's
        // own restore.
        const Snapshot before = snapshot();

        QString root;
        {
            TempHome outer;
            root = outer.root();
            {
                TempHome inner;
                // A nested home gets a root of its own, and HOME points into it while it is alive.
                QVERIFY(inner.root() != outer.root());
                QVERIFY(inside(qEnvironmentVariable("HOME"), inner.root()));
            }
            // Ending the inner home restores the outer home's HOME, not the value from before both
            // homes.
            QCOMPARE(qEnvironmentVariable("HOME"), outer.home());
            QVERIFY(QFileInfo(root).isDir());
        }
        const Snapshot after = snapshot();
        // The restore happens before any check, so a failing comparison, which returns early,
        // still leaves the environment as it was.
        restore(original);

        QCOMPARE(after, before);
        // The variable that was unset before is unset again, not set to an empty value.
        QVERIFY(!after.value("XDG_STATE_HOME").has_value());
        QCOMPARE(*after.value("XDG_CACHE_HOME"), QByteArray("/nonexistent/parlowen-marker"));
        QVERIFY2(!QFileInfo::exists(root), "the temporary folder is removed");
    }

    void filesWrittenStayInside()
    {
        TempHome home;
        // The folder path comes from QStandardPaths rather than from TempHome, so creating it
        // proves that real writes land inside the root.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
            + QStringLiteral("/Parlowen");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(inside(folder, home.root()));
        QVERIFY(QFileInfo(home.documents() + QStringLiteral("/Parlowen")).isDir());
    }

    // Qt reads the user settings folder once per process (the file dialogs
    // keep their state there): a later home's settings go into that home,
    // and the earlier, removed home is not made again.
    void settingsFollowEachHome()
    {
        QString firstRoot;
        {
            TempHome first;
            firstRoot = first.root();
            QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
            settings.setValue(QStringLiteral("FileDialog/lastVisited"), first.home());
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            QVERIFY2(settings.fileName().startsWith(first.config() + QLatin1Char('/')),
                     qPrintable(settings.fileName()));
        }
        // The first root is gone as soon as its home ends.
        QVERIFY(!QFileInfo::exists(firstRoot));

        TempHome second;
        {
            QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
            // The second home sees none of the first home's settings.
            QVERIFY(!settings.contains(QStringLiteral("FileDialog/lastVisited")));
            settings.setValue(QStringLiteral("FileDialog/lastVisited"), second.home());
            QVERIFY2(settings.fileName().startsWith(second.config() + QLatin1Char('/')),
                     qPrintable(settings.fileName()));
        }
        // The settings file is written under the second home's config folder, and that write does
        // not recreate the first root.
        QVERIFY(QFileInfo::exists(second.config() + QStringLiteral("/QtProject.conf")));
        QVERIFY2(!QFileInfo::exists(firstRoot), qPrintable(firstRoot));
    }
};

QTEST_GUILESS_MAIN(TstTempHome)
#include "tst_temp_home.moc"
