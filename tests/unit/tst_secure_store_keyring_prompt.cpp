// The protected store on a desktop whose secret service has to ask the user
// for a new keyring password before it can keep anything: a real
// gnome-keyring without a login keyring on a private D-Bus session bus,
// showing its prompt on a private Xvfb, where nobody answers it.

#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store.h"
#include "core/storage/secure_store_file_backend.h"
#include "support/private_secret_service.h"
#include "support/service_sandbox.h"

#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstSecureStoreKeyringPrompt : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PrivateSecretService> m_service;
    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    QString m_whyNot;

private slots:
    void initTestCase()
    {
        m_service = test::PrivateSecretService::started(test::PrivateSecretService::Keyrings::NoneWithPrompt,
                                                        &m_whyNot);
    }

    void init()
    {
        if (!m_service)
            QSKIP(qPrintable(u"no secret service for the test: "_s + m_whyNot));
        m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests);
        m_service->useBus();
    }

    void cleanup() { m_sandbox.reset(); }

    // The write returns at once with the value kept in the owner-only file
    // while the prompt waits; when the keyring has not answered in its time
    // the file goes on serving, and the next start reads the value.
    void writeDoesNotWaitForThePrompt()
    {
        const QString token = u"tok-PROMPT-42aa"_s;
        SecureStoreImpl store(PreferencesStore::instance());
        QCOMPARE(store.backend().name(), u"keyring"_s);
        QVERIFY_THROWS_NO_EXCEPTION(store.write(SecureStoreKeys::authToken, token));
        QCOMPARE(store.read(SecureStoreKeys::authToken), std::optional<QString>(token));
        QCOMPARE(FileSecureStoreBackend(SecureStoreImpl::defaultFilePath(), makePlainSecureStoreCodec())
                     .read(SecureStoreKeys::authToken),
                 std::optional<QString>(token));
        // The fixture does what it should: the keyring is asking.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->hasOwner(u"org.gnome.keyring.SystemPrompter"_s), 30000);

        QTRY_COMPARE_WITH_TIMEOUT(store.backend().name(), u"file"_s, 60000);
        QVERIFY_THROWS_NO_EXCEPTION(store.write(SecureStoreKeys::openAiModel, u"model-c"_s));
        SecureStoreImpl next(PreferencesStore::instance());
        QCOMPARE(next.read(SecureStoreKeys::authToken), std::optional<QString>(token));
        QCOMPARE(next.read(SecureStoreKeys::openAiModel), std::optional<QString>(u"model-c"_s));
    }
};

QTEST_GUILESS_MAIN(TstSecureStoreKeyringPrompt)
#include "tst_secure_store_keyring_prompt.moc"
