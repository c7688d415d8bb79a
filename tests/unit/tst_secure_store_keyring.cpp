// The protected store on a desktop with a secret service (a real
// gnome-keyring on a private D-Bus session bus) and on a headless machine
// (no bus: the owner-only file).

#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"
#include "core/network/device_info_service.h"
#include "core/storage/secure_store.h"
#include "core/storage/secure_store_file_backend.h"
#include "core/storage/secure_store_keyring_backend.h"
#include "support/private_secret_service.h"
#include "support/service_sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

QString keyringEntry(const test::PrivateSecretService& service)
{
    return service.lookup(
        {u"user"_s, KeyringSecureStoreBackend::kEntry, u"server"_s, KeyringSecureStoreBackend::kService});
}

} // namespace

// The entry as an older build left it: written through QtKeychain, whose
// attributes (its schema's name included) it carries, so the next write
// replaces it rather than adding a second entry.
void storeKeyringEntry(const QByteArray& text)
{
    QProcess tool;
    tool.start(u"secret-tool"_s,
               {u"store"_s, u"--label=x"_s, u"xdg:schema"_s, u"org.qt.keychain"_s, u"user"_s,
                KeyringSecureStoreBackend::kEntry, u"server"_s, KeyringSecureStoreBackend::kService, u"type"_s,
                u"plaintext"_s});
    QVERIFY(tool.waitForStarted());
    tool.write(text);
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(5000));
    QCOMPARE(tool.exitCode(), 0);
}

void clearKeyringEntry()
{
    QProcess::execute(
        u"secret-tool"_s,
        {u"clear"_s, u"user"_s, KeyringSecureStoreBackend::kEntry, u"server"_s, KeyringSecureStoreBackend::kService});
}

// Skips the test function when no secret service could be started; else
// points the process at the private bus with the store's entry cleared.
#define REQUIRE_KEYRING()                                                                                              \
    do {                                                                                                               \
        if (!m_service)                                                                                                \
            QSKIP(qPrintable(u"no secret service for the test: "_s + m_whyNot));                                       \
        m_service->useBus();                                                                                           \
        clearKeyringEntry();                                                                                           \
    } while (false)

class TstSecureStoreKeyring : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PrivateSecretService> m_service;
    std::unique_ptr<test::ServiceSandbox> m_sandbox;

    QString m_whyNot;

private slots:
    void initTestCase()
    {
        m_service = test::PrivateSecretService::started(test::PrivateSecretService::Keyrings::Login, &m_whyNot);
    }

    void init() { m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests); }

    void cleanup() { m_sandbox.reset(); }

    // The cases without a keyring come first: the process keeps its first
    // session-bus connection, so after one to the private bus there is no
    // going back to "no bus".

    // Headless: no session bus, so no keyring is asked and the owner-only
    // file holds the values.
    void headlessUsesTheFile()
    {
        QVERIFY(!KeyringSecureStoreBackend::sessionBusConfigured());
        SecureStoreImpl store(PreferencesStore::instance());
        QCOMPARE(store.backend().name(), u"file"_s);
        store.write(SecureStoreKeys::authToken, u"tok-file"_s);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(SecureStoreImpl::defaultFilePath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    // A bus without a secret service on it: the file, after a short wait.
    void busWithoutServiceUsesTheFile()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_sandbox->home().root()) + "/no-bus");
        QVERIFY(KeyringSecureStoreBackend::open(KeyringSecureStoreBackend::kService, std::chrono::seconds(3))
                == nullptr);
        SecureStoreImpl store(PreferencesStore::instance());
        QCOMPARE(store.backend().name(), u"file"_s);
    }

    void keyringHoldsTheValues()
    {
        REQUIRE_KEYRING();
        AppLogService& log = AppLogService::instance();
        log.setLoggingEnabled(true);
        const QString token = u"tok-KEYRING-5c4b3a"_s;
        {
            SecureStoreImpl store(PreferencesStore::instance());
            QCOMPARE(store.backend().name(), u"keyring"_s);
            store.write(SecureStoreKeys::authToken, token);
            store.write(SecureStoreKeys::deviceUuid, u"0123456789abcdef0123456789abcdef"_s);
            store.remove(SecureStoreKeys::deviceUuid);
        }
        // The file serves until the keyring has confirmed the last change.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(SecureStoreImpl::defaultFilePath()), 30000);
        // In the keyring itself, as another program finds it.
        const QString entry = keyringEntry(*m_service);
        QVERIFY2(entry.contains(token), qPrintable(u"entry length %1"_s.arg(entry.size())));
        QVERIFY(!entry.contains(u"0123456789abcdef"_s));

        SecureStoreImpl next(PreferencesStore::instance());
        QCOMPARE(next.read(SecureStoreKeys::authToken), std::optional<QString>(token));
        QCOMPARE(next.read(SecureStoreKeys::deviceUuid), std::nullopt);
        next.clear();
        QCOMPARE(SecureStoreImpl(PreferencesStore::instance()).read(SecureStoreKeys::authToken), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(SecureStoreImpl::defaultFilePath()), 30000);
        QVERIFY(!keyringEntry(*m_service).contains(token));

        QVERIFY(log.flush(std::chrono::seconds(5)));
        QFile file(log.getLogFilePath());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY(!QString::fromUtf8(file.readAll()).contains(token));
        log.setLoggingEnabled(false);
    }

    // The keyring and the file written in turn (the keyring away for a
    // while, or a start that gave up waiting for it): at the next start the
    // later write of each key wins, whichever place holds it, a removal
    // included; values only one place holds are kept. The joined values go
    // into the keyring and the file goes.
    void laterWriteWinsAtTheNextStart_data()
    {
        QTest::addColumn<bool>("keyringFirst");
        QTest::addColumn<bool>("olderBuild");       // plain JSON, no times
        QTest::addColumn<bool>("fileDropsToken");   // signed out while the file served
        QTest::addColumn<QString>("expectedToken"); // empty: none
        QTest::newRow("file newer") << true << false << false << u"tok-file"_s;
        QTest::newRow("keyring newer") << false << false << false << u"tok-keyring"_s;
        QTest::newRow("signed out in the file") << true << false << true << QString();
        QTest::newRow("older build, file newer") << true << true << false << u"tok-file"_s;
    }

    void laterWriteWinsAtTheNextStart()
    {
        QFETCH(bool, keyringFirst);
        QFETCH(bool, olderBuild);
        QFETCH(bool, fileDropsToken);
        QFETCH(QString, expectedToken);
        REQUIRE_KEYRING();
        const QString path = SecureStoreImpl::defaultFilePath();
        const QString cachedUser = uR"({"id":42,"name":"王"})"_s;
        const auto writeKeyring = [&] {
            if (olderBuild) {
                storeKeyringEntry(R"({"auth_token":"tok-keyring","device_uuid":"dev-keyring"})");
                return;
            }
            auto keyring = KeyringSecureStoreBackend::open();
            QVERIFY(keyring);
            keyring->write(SecureStoreKeys::authToken, u"tok-keyring"_s);
            keyring->write(SecureStoreKeys::deviceUuid, u"dev-keyring"_s);
        };
        const auto writeFile = [&] {
            if (olderBuild) {
                QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                const QJsonObject values{{u"auth_token"_s, u"tok-file"_s}, {u"cached_user"_s, cachedUser}};
                file.write(QJsonDocument(values).toJson(QJsonDocument::Compact));
                return;
            }
            FileSecureStoreBackend file(path, makePlainSecureStoreCodec());
            file.write(SecureStoreKeys::authToken, u"tok-file"_s);
            file.write(u"cached_user"_s, cachedUser);
            if (fileDropsToken)
                file.remove(SecureStoreKeys::authToken);
        };
        // The second place's writes come strictly later on the clock.
        const auto laterThanNow = [] {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > now);
        };
        if (keyringFirst) {
            writeKeyring();
            laterThanNow();
            writeFile();
        } else {
            writeFile();
            laterThanNow();
            writeKeyring();
        }
        const std::optional<QString> expected = expectedToken.isEmpty() ? std::nullopt
                                                                        : std::optional<QString>(expectedToken);

        {
            SecureStoreImpl store(PreferencesStore::instance());
            QCOMPARE(store.backend().name(), u"keyring"_s);
            QCOMPARE(store.read(SecureStoreKeys::authToken), expected);
            QCOMPARE(store.read(SecureStoreKeys::deviceUuid), std::optional<QString>(u"dev-keyring"_s));
            QCOMPARE(store.read(u"cached_user"_s), std::optional<QString>(cachedUser));
        }
        // In the keyring itself once it has confirmed them; only then the file goes.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 30000);
        const QString entry = keyringEntry(*m_service);
        QVERIFY(expected ? entry.contains(*expected) : !entry.contains(u"tok-"_s));
        QVERIFY(entry.contains(u"dev-keyring"_s));

        SecureStoreImpl next(PreferencesStore::instance());
        QCOMPARE(next.read(SecureStoreKeys::authToken), expected);
        QCOMPARE(next.read(u"cached_user"_s), std::optional<QString>(cachedUser));
    }

    // A keyring entry that is not ours to read (not a JSON object) is left
    // alone: the file keeps serving and nothing is overwritten.
    void foreignEntryIsNotOverwritten()
    {
        REQUIRE_KEYRING();
        {
            auto keyring = KeyringSecureStoreBackend::open();
            QVERIFY(keyring);
            keyring->write(u"k"_s, u"v"_s);
        }
        QProcess tool;
        tool.start(u"secret-tool"_s,
                   {u"store"_s, u"--label=x"_s, u"user"_s, KeyringSecureStoreBackend::kEntry, u"server"_s,
                    KeyringSecureStoreBackend::kService, u"type"_s, u"plaintext"_s});
        QVERIFY(tool.waitForStarted());
        tool.write("not json");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(5000));
        // The test's own keyring: the entry written above must read back.
        QCOMPARE(keyringEntry(*m_service), u"not json"_s);

        FileSecureStoreBackend(SecureStoreImpl::defaultFilePath(), makePlainSecureStoreCodec())
            .write(SecureStoreKeys::authToken, u"tok-file"_s);
        SecureStoreImpl store(PreferencesStore::instance());
        QCOMPARE(store.backend().name(), u"file"_s);
        QCOMPARE(store.read(SecureStoreKeys::authToken), std::optional<QString>(u"tok-file"_s));
        QCOMPARE(keyringEntry(*m_service), u"not json"_s);
        clearKeyringEntry();
    }

    // The device keeps the identifier it was first given, whether a start
    // finds the keyring or not (the store then falls back to the file, whose
    // values join the keyring's at the next start with it), start after start.
    void deviceIdentifierSurvivesStartsWithoutTheKeyring()
    {
        REQUIRE_KEYRING();
        const QString path = SecureStoreImpl::defaultFilePath();
        const auto identifier = [](SecureStore& store) {
            return DeviceInfoService(store, DevicePlatformInfo::create(), [] {}).getOrCreateUuid();
        };
        QString first;
        {
            SecureStoreImpl store(PreferencesStore::instance());
            QCOMPARE(store.backend().name(), u"keyring"_s);
            first = identifier(store);
        }
        QCOMPARE(first.size(), 32);
        // The keyring has confirmed it and the file is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 30000);
        QVERIFY(keyringEntry(*m_service).contains(first));

        for (int round = 1; round <= 2; ++round) {
            const QString token = u"tok-away-%1"_s.arg(round);
            // A start without the keyring: no session bus to find one on.
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            {
                SecureStoreImpl store(PreferencesStore::instance());
                QCOMPARE(store.backend().name(), u"file"_s);
                QCOMPARE(identifier(store), first);
                store.write(SecureStoreKeys::authToken, token);
            }
            // The keyring is back at the next start; what the file holds is later.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > now);
            m_service->useBus();
            {
                SecureStoreImpl store(PreferencesStore::instance());
                QCOMPARE(store.backend().name(), u"keyring"_s);
                QCOMPARE(store.read(SecureStoreKeys::authToken), std::optional<QString>(token));
                QCOMPARE(identifier(store), first);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 30000);
            const QString entry = keyringEntry(*m_service);
            QVERIFY(entry.contains(first));
            QVERIFY(entry.contains(token));
        }

        // Removing the identifier (a reset) removes its copy too: a new one follows.
        {
            SecureStoreImpl store(PreferencesStore::instance());
            store.clear();
            QCOMPARE(store.read(SecureStoreKeys::deviceUuid), std::nullopt);
            const QString next = identifier(store);
            QCOMPARE(next.size(), 32);
            QVERIFY(next != first);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 30000);
        clearKeyringEntry();
    }
};

QTEST_GUILESS_MAIN(TstSecureStoreKeyring)
#include "tst_secure_store_keyring.moc"
