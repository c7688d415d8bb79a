// The registration page "/register" from the accounts feature's route, over
// the real session on a loopback server: the user-name and password checks
// and what is sent (with the e-mail of the e-mail tab), the e-mail-code
// registration, refusals, a second submission while one runs, the eye
// button, the terms row of the china flavour, the way to the sign-in page,
// and the look in both themes.
#include "core/network/api_client.h"
#include "features/accounts/application/code_countdown.h"
#include "features/accounts/presentation/login_page.h"
#include "features/accounts/presentation/register_page.h"
#include "features/accounts/presentation/terms_row.h"
#include "features/auth/application/session_notifier.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "shared/widgets/busy_button.h"
#include "support/account_pages_harness.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/visual_audit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::Response;

namespace {

// The three server paths the tests answer on come from SessionRepository itself, so the loopback
// server listens exactly where the session posts; kSendPath is where the e-mail tab asks for a
// code.
const QString kRegisterPath = SessionRepository::kRegisterUsernamePath;
const QString kCodePath = SessionRepository::kEmailCodeAuthPath;
const QString kSendPath = SessionRepository::kSendEmailVerificationPath;

} // namespace

// The fixture is inherited privately and supplies what every test here uses: m_app (the harness
// with its route stack, done flag and result), m_page (the open RegisterPage), server(), openPage
// and closePage.
class TstRegisterPage : public QObject, private test::AccountPageFixture<RegisterPage> {
    Q_OBJECT

    void openRegister(const QByteArray& flavor = "official") { openPage(routes::registerAccount, flavor); }

    // Fills only the password tab's two fields and does not submit. The e-mail tab's fields are
    // typed separately by the tests that use them.
    void fillPasswordForm(const QString& username, const QString& password)
    {
        test::typeInto(m_page->usernameField(), username);
        test::typeInto(m_page->passwordField(), password);
    }

private slots:
    // Runs once before all tests, so every test starts in the light theme. Only visualAudit
    // switches themes, one row at a time, and it is declared last.
    void initTestCase() { test::applyAppTheme(false); }

    // Runs after every test function and after every data row, so each row opens a fresh page with
    // empty fields.
    void cleanup() { closePage(); }

    // Checks the default "official" flavour: its texts, the pinned 280-pixel height of the stacked
    // forms, and a card no wider than kCardMaxWidth. termsRow() returns null because this flavour
    // has no terms row.
    void frameAndTexts()
    {
        openRegister();
        QCOMPARE(m_page->titleText(), u"注册"_s);
        QCOMPARE(m_page->tabBar()->tabText(0), u"密码注册"_s);
        QCOMPARE(m_page->tabBar()->tabText(1), u"邮箱注册"_s);
        QCOMPARE(m_page->forms()->height(), 280);
        QCOMPARE(m_page->findChild<QLabel*>(u"heading"_s)->text(), u"创建新账号"_s);
        QCOMPARE(m_page->findChild<QLabel*>(u"subheading"_s)->text(), u"选择注册方式，开始使用 Parlowen。"_s);
        QCOMPARE(m_page->usernameField()->label(), u"用户名"_s);
        QCOMPARE(m_page->passwordField()->label(), u"密码（至少6位）"_s);
        QCOMPARE(m_page->submitButton()->text(), u"注册"_s);
        QCOMPARE(m_page->secondaryButton()->text(), u"已有账号去登录"_s);
        QVERIFY(!m_page->termsRow());
        QVERIFY(m_page->card()->width() <= RegisterPage::kCardMaxWidth);
    }

    // Rows where both error columns are empty must register. The rows pin the user-name rules:
    // blanks around the name are trimmed, at least 6 characters, letters and digits only, not
    // digits alone. The password only needs 6 characters, blanks included, and is never trimmed.
    void passwordRegistration_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("usernameError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("letters and digits with blanks around")
            << u"  ann2026  "_s << u"secret1"_s << QString() << QString();
        QTest::newRow("five characters") << u"ann26"_s << u"secret1"_s << u"用户名至少6个字符"_s << QString();
        QTest::newRow("underscore") << u"ann_2026"_s << u"secret1"_s << u"用户名只能包含字母和数字"_s << QString();
        QTest::newRow("six digits") << u"202612"_s << u"secret1"_s << u"用户名不能为纯数字"_s << QString();
        // Six Chinese characters fail the letters-and-digits rule, not the length rule, so only
        // ASCII letters count as letters here.
        QTest::newRow("six chinese characters")
            << u"用户名用户名"_s << u"secret1"_s << u"用户名只能包含字母和数字"_s << QString();
        // Both messages appear at once, so the two fields are checked independently and the check
        // does not stop at the first failure.
        QTest::newRow("empty") << QString() << QString() << u"请输入用户名"_s << u"请输入密码"_s;
        QTest::newRow("password of five") << u"ann2026"_s << u"abcde"_s << QString() << u"密码至少6位"_s;
        // Six blanks pass the 6-character check, because the length is taken before any trimming
        // and the password is never trimmed.
        QTest::newRow("password of six blanks") << u"ann2026"_s << u"      "_s << QString() << QString();
        QTest::newRow("password with blanks around") << u"ann2026"_s << u"  pass word  "_s << QString() << QString();
    }
    void passwordRegistration()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, usernameError);
        QFETCH(QString, passwordError);
        openRegister();
        // A 201 session answer is scripted for every row. In the refused rows, the zero request
        // count below proves that the checks stopped the submission before the network was used.
        server().on(u"POST"_s, kRegisterPath, test::sessionAnswer("tok-r", 201));
        fillPasswordForm(username, password);
        m_page->submitButton()->click();
        if (!usernameError.isEmpty() || !passwordError.isEmpty()) {
            // Without this round trip, a request that was sent but had not yet arrived would leave
            // the count at zero and hide a failure.
            m_app->env.roundTrip(); // what the app had sent has arrived
            QCOMPARE(m_page->usernameField()->errorText(), usernameError);
            QCOMPARE(m_page->passwordField()->errorText(), passwordError);
            QCOMPARE(server().requestCount(), 0);
            QCOMPARE(m_app->topRoute(), routes::registerAccount);
            return;
        }
        // QTRY_VERIFY polls while the event loop runs, until the harness records that the page
        // finished.
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        const QList<test::RecordedRequest> sent = server().requests(u"POST"_s, kRegisterPath);
        QCOMPARE(sent.size(), 1);
        // The expected body is compared as ordered JSON text, so the keys must come as username
        // then password. There is no email key, because the e-mail tab was left empty. For the
        // first row the name goes out as "ann2026", with its blanks trimmed.
        QCOMPARE(test::jsonText(sent.first().json()),
                 test::jsonText(nlohmann::ordered_json(
                     {{"username", username.trimmed().toStdString()}, {"password", password.toStdString()}})));
    }

    // The wrapping row repeats a sentence 8 times so the message must spread over several lines.
    // The helper then checks that the buttons do not move in either case.
    void buttonsHoldStillWhenAnErrorShows_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("one line") << u"用户名已存在"_s << true;
        QTest::newRow("wrapping") << u"用户名已存在，请换一个用户名。"_s.repeated(8) << false;
    }
    void buttonsHoldStillWhenAnErrorShows()
    {
        QFETCH(QString, error);
        QFETCH(bool, oneLine);
        openRegister();
        server().on(u"POST"_s, kRegisterPath, test::refusal(error.toUtf8().constData()));
        fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        // The session refusal shows as a page error rather than under a field.
        test::buttonsHoldStillThroughAnError(m_page, server(), oneLine);
        // If the helper has already failed, returning here avoids a second, misleading failure
        // from the comparison below.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(test::shownSessionError(m_page), error);
    }

    void emailOfTheEmailTabGoesAlong_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("sent");
        QTest::newRow("address") << u"  ann@example.org "_s << u"ann@example.org"_s;
        QTest::newRow("blanks") << u"   "_s << QString();
        QTest::newRow("nothing") << QString() << QString();
    }
    void emailOfTheEmailTabGoesAlong()
    {
        QFETCH(QString, email);
        QFETCH(QString, sent);
        openRegister();
        server().on(u"POST"_s, kRegisterPath, test::sessionAnswer("tok-r", 201));
        // Switching to the e-mail tab and back again; the stacked forms follow the tab bar, as the
        // comparison below confirms.
        m_page->tabBar()->setCurrentIndex(1);
        test::typeInto(m_page->emailField(), email);
        m_page->tabBar()->setCurrentIndex(0);
        QCOMPARE(m_page->forms()->currentIndex(), 0);
        fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        m_page->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        nlohmann::ordered_json expected{{"username", "ann2026"}, {"password", "secret1"}};
        // The key is appended after password, matching the key order the page sends.
        if (!sent.isEmpty())
            expected["email"] = sent.toStdString();
        QCOMPARE(test::jsonText(server().requests(u"POST"_s, kRegisterPath).first().json()), test::jsonText(expected));
    }

    // sendCodeTo sends a trimmed address with purpose "register". The send button then counts down
    // from "60s" and stays disabled.
    void emailCodeRegistration()
    {
        openRegister();
        sendCodeTo(u" ann@example.org"_s);
        QCOMPARE(test::jsonText(server().requests(u"POST"_s, kSendPath).first().json()),
                 test::jsonText(nlohmann::ordered_json({{"email", "ann@example.org"}, {"purpose", "register"}})));
        QCOMPARE(m_page->codeField()->errorText(), QString());
        QCOMPARE(m_page->codeField()->sendButton()->text(), u"60s"_s);
        QVERIFY(!m_page->codeField()->sendButton()->isEnabled());

        // Submitting with no code gives a code-field error, and no request reaches the code path.
        m_page->submitButton()->click();
        m_app->env.roundTrip(); // what the app had sent has arrived
        QCOMPARE(m_page->codeField()->errorText(), u"请输入验证码"_s);
        QCOMPARE(server().requests(u"POST"_s, kCodePath).size(), 0);

        server().on(u"POST"_s, kCodePath, test::sessionAnswer("tok-e"));
        // The trailing blank is trimmed, so "654321" is sent. The address from the send step is
        // reused, and the body's keys come in the order email, verification_code, purpose.
        test::typeInto(m_page->codeField(), u"654321 "_s);
        m_page->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        QCOMPARE(test::jsonText(server().requests(u"POST"_s, kCodePath).first().json()),
                 test::jsonText(nlohmann::ordered_json(
                     {{"email", "ann@example.org"}, {"verification_code", "654321"}, {"purpose", "register"}})));
    }

    // Each row picks the form and the server's answer. A field_errors entry for username shows its
    // text. An HTML page with a 503 status falls back to "Request failed". A session answer with
    // an empty token counts as an account made without a session.
    void refusals_data()
    {
        QTest::addColumn<bool>("emailTab");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("name taken") << false
                                    << Response::json({{"field_errors", {{"username", {"用户名已存在"}}}}}, 400)
                                    << u"用户名已存在"_s;
        QTest::newRow("web page") << false << Response::text("<html/>", 503, "text/html") << u"Request failed"_s;
        QTest::newRow("expired code") << true << test::refusal("验证码已过期") << u"验证码已过期"_s;
        // Made, but without a session: the learner is told to sign in.
        QTest::newRow("empty token") << true << test::sessionAnswer("")
                                     << SessionNotifier::kRegistrationUnsettledMessage;
    }
    void refusals()
    {
        QFETCH(bool, emailTab);
        QFETCH(Response, answer);
        QFETCH(QString, error);
        openRegister();
        if (emailTab) {
            server().on(u"POST"_s, kCodePath, answer);
            m_page->tabBar()->setCurrentIndex(1);
            test::typeInto(m_page->emailField(), u"ann@example.org"_s);
            test::typeInto(m_page->codeField(), u"123456"_s);
        } else {
            server().on(u"POST"_s, kRegisterPath, answer);
            fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        }
        m_page->submitButton()->click();
        // Waits until the session stops loading after exactly one request. Draining the event loop
        // then makes sure that no late step closes the page.
        QTRY_VERIFY(!m_app->session().state().loading && server().requestCount() == 1);
        QVERIFY(test::drainEventLoop());
        QVERIFY(!m_app->done);
        QCOMPARE(m_app->topRoute(), routes::registerAccount);
        QCOMPARE(test::shownSessionError(m_page), error);
        // After a refusal the form keeps what the learner typed, so they can send again without
        // retyping.
        if (emailTab) {
            QCOMPARE(m_page->codeField()->text(), u"123456"_s);
        } else {
            QCOMPARE(m_page->usernameField()->text(), u"ann2026"_s);
            QCOMPARE(m_page->passwordField()->text(), u"secret1"_s);
        }
    }

    // A registration whose outcome is unknown (the connection closed before
    // the answer, or a success without a token): the password form signs
    // in with the same name and password to find out; the e-mail form
    // cannot, and says the account may exist. The registration is never
    // sent again.
    void lostAnswer_data()
    {
        // The answer is either "dropped" (the connection closed) or "no token" (a user object with
        // no session). Both leave the outcome of the registration unknown.
        QTest::addColumn<bool>("emailTab");
        QTest::addColumn<QString>("answer");   // "dropped", or "no token"
        QTest::addColumn<QString>("signIn");   // the settling sign-in's answer: "token", "refused", "dropped"
        QTest::addColumn<QString>("expected"); // the error shown; "" signed in and closed with true
        const QString unsettled = SessionNotifier::kRegistrationUnsettledMessage;
        QTest::newRow("password, answer lost, account made") << false << u"dropped"_s << u"token"_s << QString();
        QTest::newRow("password, no token, account made") << false << u"no token"_s << u"token"_s << QString();
        // When the settling sign-in is refused, the page reports the interrupted-transport text,
        // not the sign-in refusal.
        QTest::newRow("password, answer lost, no account")
            << false << u"dropped"_s << u"refused"_s << ApiTransportError::kInterruptedText;
        QTest::newRow("password, answer lost, sign-in lost too") << false << u"dropped"_s << u"dropped"_s << unsettled;
        QTest::newRow("password, no token, sign-in lost") << false << u"no token"_s << u"dropped"_s << unsettled;
        QTest::newRow("e-mail code, answer lost") << true << u"dropped"_s << QString() << unsettled;
        QTest::newRow("e-mail code, no token") << true << u"no token"_s << QString() << unsettled;
    }
    void lostAnswer()
    {
        QFETCH(bool, emailTab);
        QFETCH(QString, answer);
        QFETCH(QString, signIn);
        QFETCH(QString, expected);
        openRegister();
        const QString path = emailTab ? kCodePath : kRegisterPath;
        const QString loginPath = SessionRepository::kLoginUsernamePath;
        // The "no token" answer reuses the success status of each path, 200 for the code path and
        // 201 for the password path, so only the missing token makes it unsettled.
        server().on(u"POST"_s, path,
                    answer == u"dropped"
                        ? Response::dropped()
                        : Response::json({{"user", {{"id", 7}, {"username", "ann2026"}}}}, emailTab ? 200 : 201));
        // The sign-in route is scripted in every row, even on the e-mail tab, where the last
        // checks prove it is never called.
        if (signIn == u"token")
            server().on(u"POST"_s, loginPath, test::sessionAnswer("tok-r"));
        else if (signIn == u"refused")
            server().on(u"POST"_s, loginPath, test::refusal("用户名或密码错误"));
        else
            server().on(u"POST"_s, loginPath, Response::dropped());
        if (emailTab) {
            m_page->tabBar()->setCurrentIndex(1);
            test::typeInto(m_page->emailField(), u"ann@example.org"_s);
            test::typeInto(m_page->codeField(), u"123456"_s);
        } else {
            // The leading blank in the password shows that the settling sign-in sends the password
            // exactly as typed.
            fillPasswordForm(u"ann2026"_s, u" secret1"_s);
        }
        m_page->submitButton()->click();
        if (expected.isEmpty()) {
            QTRY_VERIFY(m_app->done);
            QCOMPARE(m_app->result, QVariant(true));
            QVERIFY(m_app->session().state().isSignedIn());
        } else {
            QTRY_COMPARE(test::shownSessionError(m_page), expected);
            QVERIFY(!m_app->done);
            QCOMPARE(m_app->topRoute(), routes::registerAccount);
            QVERIFY(!m_app->session().state().isSignedIn());
        }
        QVERIFY(!m_app->session().state().loading);
        // Whatever the outcome, the registration itself is sent exactly once. Only the password
        // form makes a settling sign-in, and its body is compared as exact text, keeping "
        // secret1" with its blank.
        QCOMPARE(server().requests(u"POST"_s, path).size(), 1);
        const QList<test::RecordedRequest> signIns = server().requests(u"POST"_s, loginPath);
        QCOMPARE(signIns.size(), emailTab ? 0 : 1);
        if (!emailTab)
            QCOMPARE(test::jsonText(signIns.first().json()), u"{\"username\":\"ann2026\",\"password\":\" secret1\"}"_s);
    }

    // 注册 again after an answer was lost, the server refusing it because the
    // name (or address) is taken: by the account the first one made. The
    // learner is signed in when the name and password open it, else told
    // the account may exist; never that their name is taken.
    void registerAgainAfterALostAnswer_data()
    {
        QTest::addColumn<bool>("emailTab");
        QTest::addColumn<bool>("accountOpens");
        QTest::newRow("password, the account opens") << false << true;
        QTest::newRow("password, it does not open") << false << false;
        QTest::newRow("e-mail code") << true << false;
    }
    // The first registration is dropped, and any later one is refused as taken. The first sign-in
    // is always refused, and later ones open the account only when accountOpens. The password
    // form's first attempt therefore ends in the interrupted-transport text, while the e-mail form
    // shows the unsettled message.
    void registerAgainAfterALostAnswer()
    {
        QFETCH(bool, emailTab);
        QFETCH(bool, accountOpens);
        openRegister();
        const QString path = emailTab ? kCodePath : kRegisterPath;
        const QString loginPath = SessionRepository::kLoginUsernamePath;
        const char* taken = emailTab ? "该邮箱已注册" : "该用户名已被占用";
        int registrations = 0;
        // The counters are captured by reference, so the test reads how many times each handler
        // ran.
        server().on(u"POST"_s, path, [&registrations, taken](const test::RecordedRequest&) {
            return ++registrations == 1 ? Response::dropped() : test::refusal(taken);
        });
        // The server finishes making the account only after the first
        // sign-in asked.
        int signIns = 0;
        server().on(u"POST"_s, loginPath, [&signIns, accountOpens](const test::RecordedRequest&) {
            return ++signIns > 1 && accountOpens ? test::sessionAnswer("tok-r") : test::refusal("用户名或密码错误");
        });
        if (emailTab) {
            m_page->tabBar()->setCurrentIndex(1);
            test::typeInto(m_page->emailField(), u"ann@example.org"_s);
            test::typeInto(m_page->codeField(), u"123456"_s);
        } else {
            fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        }
        m_page->submitButton()->click();
        // Waits for both the error and a re-enabled button, because a click made while the page is
        // busy would be ignored.
        QTRY_VERIFY(!test::shownSessionError(m_page).isEmpty() && m_page->submitButton()->isEnabled());
        QCOMPARE(test::shownSessionError(m_page),
                 emailTab ? SessionNotifier::kRegistrationUnsettledMessage : ApiTransportError::kInterruptedText);

        // The second registration is refused as taken. The password form then signs in again,
        // which is its second sign-in, and the e-mail form cannot.
        m_page->submitButton()->click();
        QTRY_COMPARE(registrations, 2);
        if (accountOpens) {
            QTRY_VERIFY(m_app->done);
            QCOMPARE(m_app->result, QVariant(true));
            QVERIFY(m_app->session().state().isSignedIn());
            // The page closed itself on the sign-in; nothing to read on it.
            QTRY_VERIFY(m_page.isNull());
        } else {
            QTRY_VERIFY(!m_app->session().state().loading);
            QCOMPARE(test::shownSessionError(m_page), SessionNotifier::kRegistrationUnsettledMessage);
            QVERIFY(!m_app->done);
            // The taken message from the server must never reach the learner, because the account
            // may be their own from the lost first attempt.
            QVERIFY(!test::shownSessionError(m_page).contains(QString::fromUtf8(taken)));
        }
        QCOMPARE(signIns, emailTab ? 0 : 2);
    }

    // The 500 ms delay keeps the first request running. A second click and a direct submit()
    // started through spawn both land while the page is busy, and exactly one request still
    // reaches the server.
    void secondSubmissionWhileOneRuns()
    {
        openRegister();
        server().on(u"POST"_s, kRegisterPath, test::sessionAnswer("tok-r", 201).withDelay(500));
        fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        m_page->submitButton()->click();
        QVERIFY(server().waitForRequests(1));
        QVERIFY(m_page->submitButton()->isBusy());
        // The way to the sign-in page is locked while a registration runs.
        QVERIFY(!m_page->secondaryButton()->isEnabled());
        m_page->submitButton()->click();
        spawn(u"test"_s, m_page->submit());
        QTRY_VERIFY(m_app->done);
        QCOMPARE(server().requests(u"POST"_s, kRegisterPath).size(), 1);
    }

    // Return in either field of the password form registers, once.
    void returnSubmits_data()
    {
        QTest::addColumn<bool>("lastField");
        // A non-zero status makes every answer a refusal, whose body carries a username entry,
        // delayed 500 ms like the success.
        QTest::addColumn<int>("refusal"); // every answer's status, 0: registered at once
        QTest::newRow("password field") << true << 0;
        QTest::newRow("user-name field") << false << 0;
        QTest::newRow("user-name field, again after a 400") << false << 400;
        QTest::newRow("password field, again after a 500") << true << 500;
    }
    // After a refusal the focus is back in the field and Return sends again,
    // once per press and never while the request runs.
    void returnSubmits()
    {
        QFETCH(bool, lastField);
        QFETCH(int, refusal);
        openRegister();
        server().on(u"POST"_s, kRegisterPath,
                    (refusal ? Response::json({{"username", {"nope"}}}, refusal) : test::sessionAnswer("tok-r", 201))
                        .withDelay(500));
        fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        QLineEdit* edit = (lastField ? m_page->passwordField() : m_page->usernameField())->lineEdit();
        edit->setFocus();
        // Key clicks go to the widget with focus, and focus may need the event loop to arrive.
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(server().waitForRequests(1));
        // This second Return lands while the delayed request still runs, so it must not send
        // anything.
        QTest::keyClick(edit, Qt::Key_Return);
        if (refusal) {
            // For refusal rows the helper checks that Return sends again after the refusal. That
            // makes two requests in all, against one for rows that succeed.
            test::returnSendsAgainAfterARefusal(m_page.data(), edit, server());
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!m_app->done);
        } else {
            QTRY_VERIFY(m_app->done);
            QCOMPARE(m_app->result, QVariant(true));
        }
        QCOMPARE(server().requests(u"POST"_s, kRegisterPath).size(), refusal ? 2 : 1);
    }

    // The register page starts with the password shown and the "hide" tool tip. Each click flips
    // visibility, tool tip and icon. After two clicks the icon's pixmap matches the first one
    // exactly.
    void eyeButton()
    {
        openRegister();
        QToolButton* eye = m_page->visibilityButton();
        QVERIFY(eye->isVisible());
        QVERIFY(m_page->isPasswordVisible());
        QVERIFY(!m_page->passwordField()->isObscured());
        QCOMPARE(eye->toolTip(), RegisterPage::kHideToolTip);
        const QImage open = eye->icon().pixmap(24).toImage();
        eye->click();
        QVERIFY(!m_page->isPasswordVisible());
        QVERIFY(m_page->passwordField()->isObscured());
        QCOMPARE(eye->toolTip(), RegisterPage::kShowToolTip);
        const QImage crossed = eye->icon().pixmap(24).toImage();
        // Comparing rendered images proves that the icon itself changes, not just the tool tip.
        QVERIFY(open != crossed);
        eye->click();
        QVERIFY(m_page->isPasswordVisible());
        QVERIFY(!m_page->passwordField()->isObscured());
        QCOMPARE(eye->icon().pixmap(24).toImage(), open);
    }

    // 登录 → 注册 → 已有账号去登录: a sign-in there closes the filled
    // registration form and the first login page too, and the page that
    // opened the first one hears it signed in.
    void toTheSignInPageAndBack()
    {
        // Builds its own harness and opens a login page first, instead of opening the register
        // page directly as openRegister does.
        m_app = std::make_unique<test::AccountPagesHarness>();
        auto* first = m_app->open<LoginPage>(routes::login);
        QVERIFY(first);
        first->secondaryButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::registerAccount);
        m_page = qobject_cast<RegisterPage*>(m_app->navigator->currentPage());
        QVERIFY(m_page);
        fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        m_page->secondaryButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::login);
        // The link on the register page pushes a second login page on top rather than popping back
        // to the first, so the stack holds two login routes.
        QCOMPARE(
            m_app->navigator->routeNames(),
            (QStringList{test::AccountPagesHarness::kHome, routes::login, routes::registerAccount, routes::login}));
        auto* login = qobject_cast<LoginPage*>(m_app->navigator->currentPage());
        QVERIFY(login && login != first);
        server().on(u"POST"_s, SessionRepository::kLoginUsernamePath, test::sessionAnswer("tok-1"));
        test::typeInto(login->accountField(), u"ann"_s);
        test::typeInto(login->passwordField(), u"secret1"_s);
        login->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        // One sign-in unwinds the whole stack down to home. Draining the event loop and checking
        // again shows that nothing is pushed afterwards, including no user-info page.
        QCOMPARE(m_app->navigator->routeNames(), QStringList{test::AccountPagesHarness::kHome});
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_app->navigator->routeNames(), QStringList{test::AccountPagesHarness::kHome});
        QVERIFY(!m_app->routeNames().contains(routes::userInfo));
        QCOMPARE(server().requests(u"POST"_s, kRegisterPath).size(), 0);
        // Cleared because the page it pointed at is already closed by the time cleanup runs.
        m_page = nullptr;
    }

    // In the "china" flavour a terms row is shown. Submitting before agreeing shakes the row,
    // brings it back to its resting position and sends nothing.
    void termsRowOfTheChinaFlavour()
    {
        openRegister("china");
        TermsRow* terms = m_page->termsRow();
        QVERIFY(terms && terms->isVisible());
        server().on(u"POST"_s, kRegisterPath, test::sessionAnswer("tok-r", 201));
        fillPasswordForm(u"ann2026"_s, u"secret1"_s);
        const QPoint rest = terms->pos();
        m_page->submitButton()->click();
        QVERIFY(terms->isShaking());
        QTRY_VERIFY(!terms->isShaking());
        QCOMPARE(terms->pos(), rest);
        QCOMPARE(server().requestCount(), 0);

        terms->privacyLink()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::legalDocument);
        // The privacy link pushes the legal-document route. Its arguments carry the title and a
        // URL built from the loopback server's base plus "/l/privacy_zh/".
        const auto args = m_app->routes.pushed.last().arguments.value<LegalDocumentPageArgs>();
        QCOMPARE(args, (LegalDocumentPageArgs{u"隐私政策"_s, QUrl(server().baseUrl() + u"/l/privacy_zh/"_s)}));
        m_app->navigator->pop();

        // A real mouse click on the box, rather than setChecked, is used before the registration
        // finally goes through.
        QTest::mouseClick(terms->checkBox(), Qt::LeftButton);
        QVERIFY(terms->isAgreed());
        m_page->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
    }

    // Closing through the back button while the countdown runs deletes the countdown, which nulls
    // the guarded pointer. The page finishes with an invalid result, unlike the true of a
    // registration.
    void closingThePageStopsTheCountdown()
    {
        openRegister();
        sendCodeTo(u"ann@example.org"_s);
        QTRY_VERIFY(m_page->codeField()->countdown()->isRunning());
        QPointer<CodeCountdown> countdown(m_page->codeField()->countdown());
        m_page->backButton()->click();
        QTRY_VERIFY(!countdown);
        QVERIFY(m_app->done);
        QVERIFY(!m_app->result.isValid());
    }

    // Four rows: each theme with the password tab in the "china" flavour, and with the e-mail tab
    // in the "official" flavour.
    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QByteArray>("flavor");
        for (bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("%s, password, china", theme) << dark << 0 << QByteArray("china");
            QTest::addRow("%s, e-mail", theme) << dark << 1 << QByteArray("official");
        }
    }
    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(int, tab);
        QFETCH(QByteArray, flavor);
        test::applyAppTheme(dark);
        openRegister(flavor);
        m_page->tabBar()->setCurrentIndex(tab);
        server().on(u"POST"_s, kRegisterPath, test::refusal("用户名已存在"));
        server().on(u"POST"_s, kSendPath, Response::json({{"detail", "sent"}}));
        // The password tab moves through a field error for a 3-character password, a server
        // refusal in the error label once the password is long enough and the terms are ticked,
        // and a short password again, before the capture.
        if (tab == 0) {
            fillPasswordForm(u"ann2026"_s, u"abc"_s);
            m_page->submitButton()->click();
            test::typeInto(m_page->passwordField(), u"secret1"_s);
            m_page->termsRow()->checkBox()->setChecked(true);
            m_page->submitButton()->click();
            QTRY_VERIFY(m_page->errorLabel()->isVisible());
            test::typeInto(m_page->passwordField(), u"abc"_s);
            m_page->submitButton()->click();
            QTRY_VERIFY(!m_page->termsRow()->isShaking());
        } else {
            // On the e-mail tab the capture shows the running countdown and the code-field error
            // left by submitting an empty code.
            sendCodeTo(u"ann@example.org"_s);
            QTRY_COMPARE(m_page->codeField()->sendButton()->text(), u"60s"_s);
            m_page->submitButton()->click();
        }
        QVERIFY(test::waitForAnimations()); // a refused tick shakes the terms row
        // Captures the window under the "register_page_" name. The report's description becomes
        // the failure message.
        const test::VisualAuditReport report = auditWindowNow(u"register_page_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

// QTEST_MAIN builds the application and runs the private slots in the order they are declared. The
// moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TstRegisterPage)
#include "tst_register_page.moc"
