// The support mail link (subject, body, RFC 6068 encoding), the consent
// question of "china" builds over a real preferences file, and the legal
// pages' addresses.

#include "core/preferences/preferences_store.h"
#include "features/compliance/application/china_compliance_service.h"
#include "features/compliance/application/support_mail_sender.h"
#include "features/compliance/domain/legal_documents.h"
#include "features/compliance/domain/support_mail.h"
#include "support/await_task.h"
#include "support/recording_url_launcher.h"
#include "support/temp_home.h"

#include <QFile>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// Builds a session with a fixed token and the given user object, so the rows below differ only in
// the user JSON that the username is read from.
SessionState signedInAs(const Json& user)
{
    SessionState state;
    state.token = u"t0k"_s;
    state.user = user;
    return state;
}

} // namespace

// Each test slot gets a fresh temporary home from init and loses it in cleanup, so a preferences
// file written by one row never reaches the next.
class TestSupportMail : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    // Resetting the pointer ends the TempHome, which the temp-home tests show restores the
    // environment and removes its folder.
    void cleanup() { m_home.reset(); }

    // Each row gives a raw address, subject and body and the exact encoded URL. Together they
    // require spaces to become %20 rather than +, the delimiters & = ? # + % / inside values to be
    // escaped, the unreserved characters - _ . ~ to stay literal, and non-ASCII text to be escaped
    // as its UTF-8 bytes.
    void mailtoUrl_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("signed out")
            << u"support@parlowen.example"_s << u"Parlowen Support - windows"_s << QString()
            << QByteArray("mailto:support@parlowen.example?subject=Parlowen%20Support%20-%20windows&body=");
        QTest::newRow("username and line break")
            << u"help@example.org"_s << u"Parlowen Support - linux"_s << u"Username: amy\n"_s
            << QByteArray("mailto:help@example.org?subject=Parlowen%20Support%20-%20linux"
                          "&body=Username%3A%20amy%0D%0A");
        QTest::newRow("non-ASCII username")
            << u"help@example.org"_s << u"S"_s << u"Username: 小明 Ünal\n"_s
            << QByteArray("mailto:help@example.org?subject=S&body=Username%3A%20%E5%B0%8F%E6%98%8E%20%C3%9Cnal%0D%0A");
        QTest::newRow("delimiters in values")
            << u"help@example.org"_s << u"a&b=c?d#e+f%g/h"_s << u"x&body=y"_s
            << QByteArray("mailto:help@example.org?subject=a%26b%3Dc%3Fd%23e%2Bf%25g%2Fh&body=x%26body%3Dy");
        // A lone LF, a CRLF pair and a lone CR each become exactly one CRLF, so the three breaks
        // give three %0D%0A and never a doubled pair.
        QTest::newRow("CR, LF and CRLF all become CRLF")
            << u"help@example.org"_s << u"S"_s << u"a\nb\r\nc\rd"_s
            << QByteArray("mailto:help@example.org?subject=S&body=a%0D%0Ab%0D%0Ac%0D%0Ad");
        QTest::newRow("unreserved stay") << u"help@example.org"_s << u"A-z_0.9~"_s << u"tab\there"_s
                                         << QByteArray("mailto:help@example.org?subject=A-z_0.9~&body=tab%09here");
        // The address part is encoded as well, so its plus becomes %2B while the at sign stays.
        QTest::newRow("address with a plus") << u"help+app@example.org"_s << u"S"_s << QString()
                                             << QByteArray("mailto:help%2Bapp@example.org?subject=S&body=");
    }

    // Checks both the exact encoded text and that decoding the query gives the subject back
    // unchanged and the body with its line breaks normalized.
    void mailtoUrl()
    {
        QFETCH(QString, address);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QByteArray, expected);
        const QUrl url = supportMailUrl(address, subject, body);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), u"mailto"_s);
        QCOMPARE(url.toEncoded(), expected);
        // The values come back whole (line breaks as CRLF).
        QString sent = body;
        // This mirrors the expected normalization. CRLF is first shrunk to LF and a lone CR is
        // turned into LF, so the final LF-to-CRLF step never turns an existing CRLF into CR CR LF.
        // The mixed row therefore ends as four pieces joined by CRLF.
        sent.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').replace(u"\n"_s, u"\r\n"_s);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(u"subject"_s, QUrl::FullyDecoded), subject);
        QCOMPARE(query.queryItemValue(u"body"_s, QUrl::FullyDecoded), sent);
        // The subject must be the first query item, matching the subject-then-body order of every
        // expected string.
        QCOMPARE(query.queryItems().first().first, u"subject"_s);
    }

    // A username line appears only when the user JSON holds a non-empty string username. A
    // missing, empty, numeric or null value gives an empty body, as does a signed-out state.
    void subjectAndBody_data()
    {
        QTest::addColumn<SessionState>("state");
        QTest::addColumn<QString>("body");
        QTest::newRow("signed out") << SessionState{} << QString();
        QTest::newRow("amy") << signedInAs(Json{{"id", 7}, {"username", "amy"}}) << u"Username: amy\n"_s;
        QTest::newRow("no username field") << signedInAs(Json{{"id", 7}}) << QString();
        QTest::newRow("empty username") << signedInAs(Json{{"username", ""}}) << QString();
        QTest::newRow("username not text") << signedInAs(Json{{"username", 12}}) << QString();
        QTest::newRow("null username") << signedInAs(Json{{"username", nullptr}}) << QString();
    }

    void subjectAndBody()
    {
        QFETCH(SessionState, state);
        QFETCH(QString, body);
        // The URL built by supportMailUrlFor must carry the same body that supportMailUsername and
        // supportMailBody produce together.
        QCOMPARE(supportMailBody(supportMailUsername(state)), body);
        const QUrl url = supportMailUrlFor(u"support@parlowen.example"_s, state);
        const QUrlQuery query(url);
        // The subject is built from the running platform's name, so this check holds on any
        // platform without naming one.
        QCOMPARE(query.queryItemValue(u"subject"_s, QUrl::FullyDecoded),
                 u"Parlowen Support - "_s + currentPlatformName());
        QString crlf = body;
        // A plain LF-to-CRLF replace is enough here because the expected bodies contain only LF.
        crlf.replace(u"\n"_s, u"\r\n"_s);
        QCOMPARE(query.queryItemValue(u"body"_s, QUrl::FullyDecoded), crlf);
        QCOMPARE(url.path(), u"support@parlowen.example"_s);
    }

    // Only Linux and Windows builds check the platform name; on other platforms only the fixed
    // subject format is checked.
    void platformNameIsTheToolkits()
    {
#if defined(Q_OS_LINUX)
        QCOMPARE(currentPlatformName(), u"linux"_s);
#elif defined(Q_OS_WIN)
        QCOMPARE(currentPlatformName(), u"windows"_s);
#endif
        QCOMPARE(supportMailSubject(u"windows"_s), u"Parlowen Support - windows"_s);
    }

    // A launcher that accepts makes the call return true and records exactly one URL, the one
    // supportMailUrlFor builds. A refusing launcher, or a null launcher pointer, makes it return
    // false.
    void sendingHandsTheLinkToTheLauncher()
    {
        test::RecordingUrlLauncher launcher;
        const SessionState amy = signedInAs(Json{{"username", "amy"}});
        QVERIFY(sendSupportMail(&launcher, u"support@parlowen.example"_s, amy));
        QCOMPARE(launcher.urls.size(), 1);
        QCOMPARE(launcher.urls.first(), supportMailUrlFor(u"support@parlowen.example"_s, amy));
        launcher.accept = false;
        QVERIFY(!sendSupportMail(&launcher, u"support@parlowen.example"_s, amy));
        QVERIFY(!sendSupportMail(nullptr, u"support@parlowen.example"_s, amy));
    }

    // Only the flavor china asks for consent, and it is matched without regard to case. A longer
    // name such as china-beta and an empty flavor do not ask.
    void consentQuestion_data()
    {
        QTest::addColumn<QString>("flavor");
        QTest::addColumn<bool>("asks");
        QTest::newRow("official") << u"official"_s << false;
        QTest::newRow("china") << u"china"_s << true;
        QTest::newRow("China in capitals") << u"CHINA"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("other") << u"china-beta"_s << false;
    }

    void consentQuestion()
    {
        QFETCH(QString, flavor);
        QFETCH(bool, asks);
        // The file lives in the per-test temporary home, so one row never sees another row's
        // stored agreement.
        const QString file = m_home->root() + u"/prefs.json"_s;
        {
            // This scope ends the first store before a second store reopens the same file, so the
            // later checks can only see what reached the file.
            PreferencesStore store(file);
            ChinaComplianceService service(store, flavor);
            QCOMPARE(service.isChinaFlavor(), asks);
            QCOMPARE(test::awaitTask(service.shouldShowGate()), asks);
            // A flavor that does not ask never writes the accepted key, even after shouldShowGate
            // has run.
            if (!asks) {
                QVERIFY(!store.contains(ChinaComplianceService::kAcceptedKey));
                return;
            }
            // After markAccepted the key holds the boolean true, and the gate stays closed for
            // this same service.
            test::awaitTask(service.markAccepted());
            QCOMPARE(store.getBool(ChinaComplianceService::kAcceptedKey), std::optional<bool>(true));
            QCOMPARE(test::awaitTask(service.shouldShowGate()), false);
        }
        // A later start reads the stored agreement from the file.
        PreferencesStore again(file);
        ChinaComplianceService service(again, flavor);
        QCOMPARE(test::awaitTask(service.shouldShowGate()), false);
        // Cleared (a factory reset): asked again.
        again.clear();
        QCOMPARE(test::awaitTask(service.shouldShowGate()), true);
        // Only true counts as agreed.
        again.setBool(ChinaComplianceService::kAcceptedKey, false);
        QCOMPARE(test::awaitTask(service.shouldShowGate()), true);
        // A string that reads true is refused as well: only a stored boolean true closes the gate.
        again.setString(ChinaComplianceService::kAcceptedKey, u"true"_s);
        QCOMPARE(test::awaitTask(service.shouldShowGate()), true);
    }

    // Only http and https URLs that have a host are web addresses, and the scheme is matched
    // regardless of case. Local files, data, script, ftp and about URLs, a URL without a host, an
    // empty URL and a relative URL are all refused.
    void legalAddresses_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("web");
        QTest::newRow("https") << QUrl(u"https://parlowen.example/l/privacy/"_s) << true;
        QTest::newRow("http loopback") << QUrl(u"http://127.0.0.1:8080/x"_s) << true;
        QTest::newRow("HTTPS upper case") << QUrl(u"HTTPS://parlowen.example/"_s) << true;
        QTest::newRow("file") << QUrl(u"file:///etc/passwd"_s) << false;
        QTest::newRow("data") << QUrl(u"data:text/html,<b>x</b>"_s) << false;
        QTest::newRow("javascript") << QUrl(u"javascript:alert(1)"_s) << false;
        QTest::newRow("ftp") << QUrl(u"ftp://example.org/a"_s) << false;
        QTest::newRow("about") << QUrl(u"about:blank"_s) << false;
        QTest::newRow("no host") << QUrl(u"http:///path"_s) << false;
        QTest::newRow("empty") << QUrl() << false;
        QTest::newRow("relative") << QUrl(u"/l/privacy/"_s) << false;
    }

    void legalAddresses()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, web);
        QCOMPARE(isWebDocumentAddress(url), web);
    }

    // The Chinese pages accept a base with or without a trailing slash and still give exactly one
    // slash before the l path segment. legalDocumentUrl keeps the port of its base.
    void consentDocuments()
    {
        QCOMPARE(termsOfUseZhArgs(u"https://parlowen.example"_s),
                 (LegalDocumentPageArgs{u"服务条款"_s, QUrl(u"https://parlowen.example/l/agreement_zh/"_s)}));
        QCOMPARE(privacyPolicyZhArgs(u"https://parlowen.example/"_s),
                 (LegalDocumentPageArgs{u"隐私政策"_s, QUrl(u"https://parlowen.example/l/privacy_zh/"_s)}));
        QCOMPARE(legalDocumentUrl(u"http://127.0.0.1:81"_s, legal_paths::termsOfUse),
                 QUrl(u"http://127.0.0.1:81/l/agreement/"_s));
    }

private:
    // Owned per test slot; it is null between cleanup and the next init.
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_GUILESS_MAIN(TestSupportMail)
#include "tst_support_mail.moc"
