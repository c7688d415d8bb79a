// The protected store on a desktop whose secret service answers reads but
// cannot keep a write: a real gnome-keyring on a private D-Bus session bus
// that never made its login keyring (as an on-demand keyring or an SSH
// session leaves it), with no display for its password prompt.

#include "core/config/build_identity_service.h"
#include "core/errors/app_error.h"
#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/storage/secure_store_file_backend.h"
#include "features/auth/data/session_repository.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/private_secret_service.h"
#include "support/service_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstSecureStoreKeyringRefused : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PrivateSecretService> m_service;
    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    QString m_whyNot;

private slots:
    void initTestCase()
    {
        m_service = test::PrivateSecretService::started(test::PrivateSecretService::Keyrings::None, &m_whyNot);
    }

    void init()
    {
        if (!m_service)
            QSKIP(qPrintable(u"no secret service for the test: "_s + m_whyNot));
        m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests);
        m_service->useBus();
    }

    void cleanup() { m_sandbox.reset(); }

    // The write succeeds (kept in the owner-only file), values of an earlier
    // run stay, and the next start reads them all.
    void writesLandInTheFile_data()
    {
        QTest::addColumn<QByteArray>("earlierFile");
        QTest::addColumn<QString>("earlierUuid");
        QTest::newRow("new install") << QByteArray() << QString();
        QTest::newRow("file of an earlier run") << QByteArray(R"({"device_uuid":"uuid-earlier"})") << u"uuid-earlier"_s;
    }

    void writesLandInTheFile()
    {
        QFETCH(QByteArray, earlierFile);
        QFETCH(QString, earlierUuid);
        const QString path = SecureStoreImpl::defaultFilePath();
        if (!earlierFile.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(earlierFile);
        }
        const QString token = u"tok-REFUSED-7d1e"_s;
        {
            SecureStoreImpl store(PreferencesStore::instance());
            QVERIFY_THROWS_NO_EXCEPTION(store.write(SecureStoreKeys::authToken, token));
            QCOMPARE(store.read(SecureStoreKeys::authToken), std::optional<QString>(token));
            QTRY_COMPARE_WITH_TIMEOUT(store.backend().name(), u"file"_s, 30000);
            QVERIFY_THROWS_NO_EXCEPTION(store.write(SecureStoreKeys::openAiModel, u"model-b"_s));
        }
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));

        SecureStoreImpl next(PreferencesStore::instance());
        QCOMPARE(next.read(SecureStoreKeys::authToken), std::optional<QString>(token));
        QCOMPARE(next.read(SecureStoreKeys::openAiModel), std::optional<QString>(u"model-b"_s));
        const std::optional<QString> uuid = earlierUuid.isEmpty() ? std::nullopt : std::optional<QString>(earlierUuid);
        QCOMPARE(next.read(SecureStoreKeys::deviceUuid), uuid);
        QTRY_COMPARE_WITH_TIMEOUT(next.backend().name(), u"file"_s, 30000);
    }

    // What the user saw: the first request failed before it was sent (the
    // device identifier could not be stored) with the keyring's English
    // text. Now the sign-in goes out once, its token is kept, and the next
    // start still has it.
    void signInGoesOutAndIsKept()
    {
        test::FakeServer server;
        QVERIFY(server.start());
        const QString token = u"tok-SIGNIN-5e"_s;
        nlohmann::ordered_json account = nlohmann::ordered_json::object();
        account["token"] = token.toStdString();
        account["user"] = {{"id", 42}, {"username", "amy"}};
        server.on(u"POST"_s, SessionRepository::kLoginUsernamePath, test::Response::json(account));
        {
            SecureStoreImpl store(PreferencesStore::instance());
            DeviceInfoService device(store, DevicePlatformInfo::create(),
                                     [] { BuildIdentityService::instance().ensureInitialized(); });
            ApiClient api(device, store, server.baseUrl(), ApiSecurity(test::kSigningPhrase));
            SessionRepository repository(api);
            const SessionResult result = test::awaitTask(repository.loginByUsername(u"amy"_s, u"pw"_s));
            QVERIFY(result.success);
            QCOMPARE(server.requests(u"POST"_s, SessionRepository::kLoginUsernamePath).size(), 1);
            QCOMPARE(api.loadToken(), std::optional<QString>(token));
        }
        QCOMPARE(SecureStoreImpl(PreferencesStore::instance()).read(SecureStoreKeys::authToken),
                 std::optional<QString>(token));
    }

    // Neither the keyring nor the file can keep it: the caller gets the
    // message for the user (the technical reason stays in the detail) and
    // nothing already stored changes.
    void neitherPlaceKeepsTheWrite()
    {
        // The file's place taken by a folder: no replacement can land there.
        const QString path = SecureStoreImpl::defaultFilePath();
        QVERIFY(QDir().mkpath(path + u"/blocker"_s));
        SecureStoreImpl store(PreferencesStore::instance());
        QString message;
        QString detail;
        try {
            store.write(SecureStoreKeys::authToken, u"tok-NOWHERE-93"_s);
        } catch (const AppError& error) {
            message = error.message();
            detail = error.detail();
        }
        QCOMPARE(message, SecureStore::kNotSavedMessage);
        QVERIFY(!detail.isEmpty());
        QVERIFY(!detail.contains(u"tok-NOWHERE"_s));
        QCOMPARE(store.read(SecureStoreKeys::authToken), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstSecureStoreKeyringRefused)
#include "tst_secure_store_keyring_refused.moc"
