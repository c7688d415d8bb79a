// The sign-in page "/login" from the accounts feature's route, over the real
// session on a loopback server: signing in by password and by e-mail code,
// the checks and what is sent, the server's refusals, a second submission
// while one runs, the code countdown, the terms row of the china flavour,
// the password-reset dialog, the way to registration, and the look in both
// themes.
#include "features/accounts/application/code_countdown.h"
#include "features/accounts/presentation/login_page.h"
#include "features/accounts/presentation/password_reset_dialog.h"
#include "features/accounts/presentation/terms_row.h"
#include "features/auth/application/session_notifier.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/scrim.h"
#include "support/account_pages_harness.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::Response;

namespace {

const QString kLoginPath = SessionRepository::kLoginUsernamePath;
const QString kCodePath = SessionRepository::kEmailCodeAuthPath;
const QString kSendPath = SessionRepository::kSendEmailVerificationPath;
const QString kResetPath = SessionRepository::kPasswordResetPath;

} // namespace

class TstLoginPage : public QObject, private test::AccountPageFixture<LoginPage> {
    Q_OBJECT

    void openLogin(const QByteArray& flavor = "official") { openPage(routes::login, flavor); }

    void fillPasswordForm(const QString& account, const QString& password)
    {
        test::typeInto(m_page->accountField(), account);
        test::typeInto(m_page->passwordField(), password);
    }

private slots:
    void initTestCase() { test::applyAppTheme(false); }

    void cleanup() { closePage(); }

    void frameAndTexts()
    {
        openLogin();
        QCOMPARE(m_page->titleText(), u"登录"_s);
        QVERIFY(m_page->backButton()->isVisible());
        QCOMPARE(m_page->tabBar()->count(), 2);
        QCOMPARE(m_page->tabBar()->tabText(0), u"密码登录"_s);
        QCOMPARE(m_page->tabBar()->tabText(1), u"邮箱登录"_s);
        QCOMPARE(m_page->forms()->height(), 220);
        QCOMPARE(m_page->submitButton()->text(), u"登录"_s);
        QCOMPARE(m_page->secondaryButton()->text(), u"注册"_s);
        QCOMPARE(m_page->forgotPasswordButton()->text(), u"忘记密码"_s);
        QVERIFY(m_page->forgotPasswordButton()->font().underline());
        QCOMPARE(m_page->accountField()->label(), u"用户名 / 邮箱"_s);
        QCOMPARE(m_page->passwordField()->label(), u"密码"_s);
        QVERIFY(m_page->passwordField()->isObscured());
        QCOMPARE(m_page->emailField()->label(), u"邮箱"_s);
        QCOMPARE(m_page->codeField()->label(), u"验证码"_s);
        QCOMPARE(m_page->codeField()->sendButton()->text(), u"发送验证码"_s);
        QVERIFY(m_page->findChild<QLabel*>(u"heading"_s)->text() == u"欢迎回来"_s);
        QVERIFY(m_page->findChild<QLabel*>(u"subheading"_s)->text() == u"请选择登录方式，快速进入 Parlowen。"_s);
        QVERIFY(!m_page->termsRow());
        QVERIFY(!m_page->errorLabel()->isVisible());

        // The card: at most 420 px, centred, in a scroll area; narrower
        // windows give it their width.
        for (int width : {800, 380}) {
            m_app->navigator->resize(width, 900);
            QVERIFY(test::waitUntilSettled(m_app->navigator.get()));
            const QWidget* viewport = m_page->findChild<QScrollArea*>(u"accountScroll"_s)->viewport();
            const QRect card(m_page->card()->mapTo(viewport, QPoint(0, 0)), m_page->card()->size());
            QVERIFY2(card.width() <= LoginPage::kCardMaxWidth, qPrintable(QString::number(card.width())));
            QVERIFY(qAbs(card.left() - (viewport->width() - card.right() - 1)) <= 1);
            if (width < 420 + 32)
                QCOMPARE(card.width(), viewport->width() - 32);
            else
                QCOMPARE(card.width(), LoginPage::kCardMaxWidth);
        }
    }

    void passwordSignIn_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << u"ann"_s << u"secret1"_s;
        QTest::newRow("account trimmed, password as typed") << u"  ann@example.org  "_s << u" se cret "_s;
        QTest::newRow("password of three blanks") << u"ann"_s << u"   "_s;
    }
    void passwordSignIn()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        openLogin();
        server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1"));
        fillPasswordForm(account, password);
        m_page->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        QCOMPARE(m_app->topRoute(), test::AccountPagesHarness::kHome);
        const QList<test::RecordedRequest> sent = server().requests(u"POST"_s, kLoginPath);
        QCOMPARE(sent.size(), 1);
        const auto body = sent.first().json();
        QCOMPARE(QString::fromStdString(body["username"].get<std::string>()), account.trimmed());
        QCOMPARE(QString::fromStdString(body["password"].get<std::string>()), password);
        QVERIFY(!sent.first().hasHeader("Authorization"));
        QVERIFY(m_app->session().state().isSignedIn());
    }

    void passwordChecks_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("accountError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("both empty") << QString() << QString() << u"请输入用户名或邮箱"_s << u"请输入密码"_s;
        QTest::newRow("account of blanks") << u"   "_s << u"secret"_s << u"请输入用户名或邮箱"_s << QString();
        QTest::newRow("no password") << u"ann"_s << QString() << QString() << u"请输入密码"_s;
    }
    void passwordChecks()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, accountError);
        QFETCH(QString, passwordError);
        openLogin();
        fillPasswordForm(account, password);
        m_page->submitButton()->click();
        m_app->env.roundTrip(); // what the app had sent has arrived
        QCOMPARE(m_page->accountField()->errorText(), accountError);
        QCOMPARE(m_page->passwordField()->errorText(), passwordError);
        QCOMPARE(server().requestCount(), 0);
        QCOMPARE(m_app->topRoute(), routes::login);
        // Typing again takes the message away.
        if (!accountError.isEmpty()) {
            QTest::keyClicks(m_page->accountField()->lineEdit(), u"x"_s);
            QCOMPARE(m_page->accountField()->errorText(), QString());
        }
    }

    void refusedSignInKeepsThePage_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password") << test::refusal("用户名或密码错误") << u"用户名或密码错误"_s;
        QTest::newRow("detail of a 401") << Response::json({{"detail", "Invalid credentials"}}, 401)
                                         << u"Invalid credentials"_s;
        QTest::newRow("web page") << Response::text("<html>busy</html>", 502, "text/html") << u"Request failed"_s;
        // A sign-in answer without a token is no session: the sign-in failed.
        const QString noToken = SessionNotifier::kSignInWithoutTokenMessage;
        QTest::newRow("empty token") << test::sessionAnswer("") << noToken;
        QTest::newRow("token null") << Response::json({{"token", nullptr}, {"user", {{"id", 7}, {"username", "ann"}}}})
                                    << noToken;
        QTest::newRow("token absent") << Response::json(
            {{"user", {{"id", 7}, {"username", "ann"}}}, {"has_password", true}})
                                      << noToken;
    }
    void refusedSignInKeepsThePage()
    {
        QFETCH(Response, answer);
        QFETCH(QString, error);
        openLogin();
        server().on(u"POST"_s, kLoginPath, answer);
        fillPasswordForm(u"ann"_s, u"wrong-pw"_s);
        m_page->submitButton()->click();
        QTRY_VERIFY(!m_app->session().state().loading && server().requestCount() == 1);
        QVERIFY(test::drainEventLoop());
        QVERIFY(!m_app->done);
        QCOMPARE(m_app->topRoute(), routes::login);
        QCOMPARE(test::shownSessionError(m_page), error);
        // Nobody signed in: the account page later has no session to call
        // expired.
        QVERIFY(!m_app->session().state().hasSession());
        QCOMPARE(m_page->accountField()->text(), u"ann"_s);
        QCOMPARE(m_page->passwordField()->text(), u"wrong-pw"_s);
        QVERIFY(m_page->submitButton()->isEnabled());
        QVERIFY(m_page->secondaryButton()->isEnabled());
    }

    void buttonsHoldStillWhenAnErrorShows_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("one line") << u"用户名或密码错误"_s << true;
        QTest::newRow("wrapping") << u"用户名或密码错误，"_s.repeated(12) << false;
    }
    void buttonsHoldStillWhenAnErrorShows()
    {
        QFETCH(QString, error);
        QFETCH(bool, oneLine);
        openLogin();
        server().on(u"POST"_s, kLoginPath, test::refusal(error.toUtf8().constData()));
        fillPasswordForm(u"ann"_s, u"wrong-pw"_s);
        test::buttonsHoldStillThroughAnError(m_page, server(), oneLine);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(test::shownSessionError(m_page), error);
    }

    void emailCodeSignIn()
    {
        openLogin();
        sendCodeTo(u"  ann@example.org "_s);
        const QList<test::RecordedRequest> sends = server().requests(u"POST"_s, kSendPath);
        QCOMPARE(sends.size(), 1);
        QCOMPARE(test::jsonText(sends.first().json()),
                 test::jsonText(nlohmann::ordered_json({{"email", "ann@example.org"}, {"purpose", "login"}})));
        // Sending needs no code.
        QCOMPARE(m_page->codeField()->errorText(), QString());
        QPushButton* send = m_page->codeField()->sendButton();
        QCOMPARE(send->text(), u"60s"_s);
        QVERIFY(!send->isEnabled());

        // Signing in does.
        m_page->submitButton()->click();
        m_app->env.roundTrip(); // what the app had sent has arrived
        QCOMPARE(m_page->codeField()->errorText(), u"请输入验证码"_s);
        QCOMPARE(server().requests(u"POST"_s, kCodePath).size(), 0);

        server().on(u"POST"_s, kCodePath, test::sessionAnswer("tok-2"));
        test::typeInto(m_page->codeField(), u" 123456 "_s);
        m_page->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        const QList<test::RecordedRequest> signIns = server().requests(u"POST"_s, kCodePath);
        QCOMPARE(signIns.size(), 1);
        QCOMPARE(test::jsonText(signIns.first().json()),
                 test::jsonText(nlohmann::ordered_json(
                     {{"email", "ann@example.org"}, {"verification_code", "123456"}, {"purpose", "login"}})));
    }

    void emailChecks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString() << u"请输入邮箱"_s;
        QTest::newRow("blanks") << u"   "_s << u"请输入邮箱"_s;
        QTest::newRow("no dot after the at-sign") << u"ann@example"_s << u"邮箱格式不正确"_s;
        QTest::newRow("two at-signs") << u"a@nn@example.org"_s << u"邮箱格式不正确"_s;
    }
    void emailChecks()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        openLogin();
        showEmailTab();
        test::typeInto(m_page->emailField(), email);
        m_page->codeField()->sendButton()->click();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_page->emailField()->errorText(), message);
        m_page->submitButton()->click();
        m_app->env.roundTrip(); // what the app had sent has arrived
        QCOMPARE(m_page->emailField()->errorText(), message);
        QCOMPARE(m_page->codeField()->errorText(), u"请输入验证码"_s);
        QCOMPARE(server().requestCount(), 0);
        QVERIFY(m_app->snackTexts.isEmpty());
    }

    void emailCodeFailures_data()
    {
        QTest::addColumn<bool>("atSending");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("send refused") << true << test::refusal("该邮箱发送过于频繁", 429) << u"该邮箱发送过于频繁"_s;
        QTest::newRow("send without answer") << true << Response::dropped() << u"发送失败"_s;
        QTest::newRow("expired code") << false << test::refusal("验证码已过期") << u"验证码已过期"_s;
        QTest::newRow("wrong code") << false << Response::json({{"non_field_errors", {"", " 验证码错误 "}}}, 400)
                                    << u"验证码错误"_s;
        QTest::newRow("server error") << false << Response::text("oops", 500) << u"Request failed"_s;
    }
    void emailCodeFailures()
    {
        QFETCH(bool, atSending);
        QFETCH(Response, answer);
        QFETCH(QString, shown);
        openLogin();
        showEmailTab();
        test::typeInto(m_page->emailField(), u"ann@example.org"_s);
        if (atSending) {
            server().on(u"POST"_s, kSendPath, answer);
            m_page->codeField()->sendButton()->click();
            QTRY_COMPARE(m_app->snackTexts, QStringList{shown});
            // No code went out: no countdown, the button can be pressed again.
            QCOMPARE(m_page->codeField()->sendButton()->text(), u"发送验证码"_s);
            QVERIFY(m_page->codeField()->sendButton()->isEnabled());
            QVERIFY(!m_page->codeField()->countdown()->isRunning());
            return;
        }
        server().on(u"POST"_s, kCodePath, answer);
        test::typeInto(m_page->codeField(), u"111111"_s);
        m_page->submitButton()->click();
        QTRY_COMPARE(test::shownSessionError(m_page), shown);
        QVERIFY(!m_app->done);
        QCOMPARE(m_page->codeField()->text(), u"111111"_s);
        QCOMPARE(m_page->emailField()->text(), u"ann@example.org"_s);
    }

    void secondSubmissionWhileOneRuns()
    {
        openLogin();
        server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1").withDelay(600));
        fillPasswordForm(u"ann"_s, u"secret1"_s);
        m_page->submitButton()->click();
        QVERIFY(server().waitForRequests(1));
        // Loading: the ring instead of the label, neither button takes a click.
        QVERIFY(m_page->submitButton()->isBusy());
        QVERIFY(!m_page->submitButton()->isEnabled());
        QCOMPARE(m_page->submitButton()->text(), QString());
        QVERIFY(!m_page->secondaryButton()->isEnabled());
        QVERIFY(m_page->forgotPasswordButton()->isEnabled());
        QTest::mouseClick(m_page->submitButton(), Qt::LeftButton);
        m_page->submitButton()->click();
        // Nor does the page start one on its own.
        spawn(u"test"_s, m_page->submit());
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        QCOMPARE(server().requests(u"POST"_s, kLoginPath).size(), 1);
    }

    // Return in a field submits the shown form (or the reset dialog) once:
    // a second Return while the request runs sends nothing.
    void returnSubmits_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("refusal"); // the first answer's status, 0: signed in at once
        QTest::newRow("password form, last field") << u"password"_s << u"password"_s << 0;
        QTest::newRow("password form, first field") << u"password"_s << u"account"_s << 0;
        QTest::newRow("e-mail form, code field") << u"email"_s << u"code"_s << 0;
        QTest::newRow("password reset dialog") << u"reset"_s << u"email"_s << 0;
        QTest::newRow("password form, again after a 400") << u"password"_s << u"account"_s << 400;
        QTest::newRow("e-mail form, again after a 500") << u"email"_s << u"code"_s << 500;
    }
    void returnSubmits()
    {
        QFETCH(QString, form);
        QFETCH(QString, field);
        QFETCH(int, refusal);
        openLogin();
        QString path = kLoginPath;
        QLineEdit* edit = nullptr;
        PasswordResetDialog* dialog = nullptr;
        if (form == u"password"_s) {
            server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1").withDelay(600));
            fillPasswordForm(u"ann"_s, u"secret1"_s);
            edit = (field == u"account"_s ? m_page->accountField() : m_page->passwordField())->lineEdit();
        } else if (form == u"email"_s) {
            path = kCodePath;
            showEmailTab();
            server().on(u"POST"_s, kCodePath, test::sessionAnswer("tok-2").withDelay(600));
            test::typeInto(m_page->emailField(), u"ann@example.org"_s);
            test::typeInto(m_page->codeField(), u"123456"_s);
            edit = m_page->codeField()->lineEdit();
        } else {
            path = kResetPath;
            server().on(u"POST"_s, kResetPath, Response::json({{"detail", "ok"}}).withDelay(600));
            m_page->forgotPasswordButton()->click();
            QTRY_VERIFY(m_page->resetDialog() && m_page->resetDialog()->isVisible());
            dialog = m_page->resetDialog();
            QTRY_VERIFY(dialog->emailEdit()->hasFocus());
            QTest::keyClicks(dialog->emailEdit(), u"ann@example.org"_s);
            edit = dialog->emailEdit();
        }
        if (refusal) {
            // The same answer each time: the form stays, Return sends again.
            server().on(u"POST"_s, path, Response::json({{"detail", "nope"}}, refusal).withDelay(300));
            edit->setFocus();
            QTRY_VERIFY(edit->hasFocus());
        }
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(server().waitForRequests(1));
        QTest::keyClick(edit, Qt::Key_Return);
        if (refusal) {
            test::returnSendsAgainAfterARefusal(m_page.data(), edit, server());
            if (QTest::currentTestFailed())
                return;
        } else if (dialog) {
            QTRY_COMPARE(dialog->statusText(), PasswordResetDialog::kSentText);
        } else {
            QTRY_VERIFY(m_app->done);
            QCOMPARE(m_app->result, QVariant(true));
        }
        QCOMPARE(server().requests(u"POST"_s, path).size(), refusal ? 2 : 1);
    }

    void closingThePageWhileSigningIn()
    {
        openLogin();
        server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1").withDelay(300));
        fillPasswordForm(u"ann"_s, u"secret1"_s);
        m_page->submitButton()->click();
        QVERIFY(server().waitForRequests(1));
        QPointer<LoginPage> page(m_page);
        m_page->backButton()->click();
        QTRY_VERIFY(m_app->done);
        QVERIFY(!m_app->result.isValid());
        QTRY_VERIFY(!page);
        // The answer still signs the session in; nothing else is closed.
        QTRY_VERIFY(m_app->session().state().isSignedIn());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_app->navigator->depth(), 1);
        QCOMPARE(m_app->topRoute(), test::AccountPagesHarness::kHome);
    }

    void countdownRunsOutAndStopsWithThePage()
    {
        openLogin();
        CodeCountdown* countdown = m_page->codeField()->countdown();
        countdown->setTickInterval(5ms);
        QList<int> seen;
        connect(countdown, &CodeCountdown::remainingChanged, this, [&seen](int seconds) { seen << seconds; });
        sendCodeTo(u"ann@example.org"_s);
        QPushButton* send = m_page->codeField()->sendButton();
        QTRY_COMPARE_WITH_TIMEOUT(send->text(), u"发送验证码"_s, 5000);
        QVERIFY(send->isEnabled());
        QList<int> expected;
        for (int s = 60; s >= 1; --s)
            expected << s;
        expected << 0;
        QCOMPARE(seen, expected);

        // A second code: the countdown runs again until the page closes.
        countdown->setTickInterval(1s);
        send->click();
        QTRY_COMPARE(m_app->snackTexts.size(), 2);
        QCOMPARE(send->text(), u"60s"_s);
        QPointer<CodeCountdown> running(countdown);
        m_page->backButton()->click();
        QTRY_VERIFY(!running);
    }

    void pageClosedWhileSendingACode()
    {
        openLogin();
        showEmailTab();
        server().on(u"POST"_s, kSendPath, Response::json({{"detail", "sent"}}).withDelay(300));
        test::typeInto(m_page->emailField(), u"ann@example.org"_s);
        m_page->codeField()->sendButton()->click();
        QVERIFY(server().waitForRequests(1));
        QVERIFY(m_page->codeField()->isSending());
        QVERIFY(!m_page->codeField()->sendButton()->isEnabled());
        QPointer<LoginPage> page(m_page);
        m_page->backButton()->click();
        QTRY_VERIFY(!page);
        QVERIFY(server().waitForAnswers()); // the code's answer came after the page went
        QVERIFY(test::drainEventLoop());
        QVERIFY(m_app->snackTexts.isEmpty());
    }

    void termsRowOfTheChinaFlavour_data()
    {
        QTest::addColumn<QByteArray>("flavor");
        QTest::newRow("china") << QByteArray("china");
        QTest::newRow("China") << QByteArray("China");
    }
    void termsRowOfTheChinaFlavour()
    {
        QFETCH(QByteArray, flavor);
        openLogin(flavor);
        TermsRow* terms = m_page->termsRow();
        QVERIFY(terms);
        QVERIFY(terms->isVisible());
        QVERIFY(!terms->isAgreed());
        QCOMPARE(terms->termsLink()->text(), u"服务条款"_s);
        QCOMPARE(terms->privacyLink()->text(), u"隐私政策"_s);
        QStringList texts;
        for (const QLabel* label : terms->findChildren<QLabel*>())
            texts << label->text();
        QCOMPARE(texts, (QStringList{u"我已阅读并同意 "_s, u" 和 "_s}));

        // Unticked: the row shakes and nothing is sent.
        server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1"));
        fillPasswordForm(u"ann"_s, u"secret1"_s);
        const QPoint rest = terms->pos();
        m_page->submitButton()->click();
        QVERIFY(terms->isShaking());
        QVariantAnimation* shake = terms->shakeAnimation();
        QCOMPARE(shake->duration(), 400);
        shake->pause();
        struct ShakeStep {
            int ms;     // into the shake
            int offset; // sideways, in pixels
        };
        const ShakeStep steps[] = {{.ms = 0, .offset = 0},   {.ms = 50, .offset = -6},  {.ms = 100, .offset = -12},
                                   {.ms = 150, .offset = 0}, {.ms = 200, .offset = 12}, {.ms = 300, .offset = -12},
                                   {.ms = 350, .offset = -6}};
        for (const ShakeStep& step : steps) {
            shake->setCurrentTime(step.ms);
            QCOMPARE(terms->shakeOffset(), step.offset);
            QCOMPARE(terms->pos(), rest + QPoint(step.offset, 0));
        }
        shake->resume();
        QTRY_VERIFY(!terms->isShaking());
        QCOMPARE(terms->shakeOffset(), 0);
        QCOMPARE(terms->pos(), rest);
        m_app->env.roundTrip(); // what the app had sent has arrived
        QCOMPARE(server().requestCount(), 0);

        // A partly checked box is no tick.
        terms->checkBox()->setTristate(true);
        terms->checkBox()->setCheckState(Qt::PartiallyChecked);
        m_page->submitButton()->click();
        QVERIFY(terms->isShaking());
        QCOMPARE(server().requestCount(), 0);

        // Ticked: the sign-in goes ahead.
        terms->checkBox()->setCheckState(Qt::Checked);
        m_page->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        QCOMPARE(server().requests(u"POST"_s, kLoginPath).size(), 1);
    }

    // The box's outline stands out from the card in both themes (the style
    // draws it from the check box palette the theme gives).
    void termsBoxOutlineStandsOut_data() { test::addThemeRows(); }
    void termsBoxOutlineStandsOut()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        openLogin("china");
        const QColor card = (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).colors.surface;
        const QImage box = m_page->termsRow()->checkBox()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        double strongest = 1.0;
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                const QRgb pixel = box.pixel(x, y);
                if (qAlpha(pixel) == 255)
                    strongest = std::max(strongest, test::contrastRatio(pixel, card.rgb()));
            }
        }
        QVERIFY2(strongest >= 3.0, qPrintable(QString::number(strongest)));
        QVERIFY(m_page->termsRow()->termsLink()->font().underline());
        QVERIFY(m_page->termsRow()->privacyLink()->font().underline());
    }

    void termsLinksOpenTheDocuments_data()
    {
        QTest::addColumn<bool>("privacy");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");
        QTest::newRow("terms") << false << u"服务条款"_s << u"/l/agreement_zh/"_s;
        QTest::newRow("privacy") << true << u"隐私政策"_s << u"/l/privacy_zh/"_s;
    }
    void termsLinksOpenTheDocuments()
    {
        QFETCH(bool, privacy);
        QFETCH(QString, title);
        QFETCH(QString, path);
        openLogin("china");
        TermsRow* terms = m_page->termsRow();
        (privacy ? terms->privacyLink() : terms->termsLink())->click();
        QTRY_COMPARE(m_app->topRoute(), routes::legalDocument);
        const RouteInfo pushed = m_app->routes.pushed.last();
        QCOMPARE(pushed.name, routes::legalDocument);
        const auto args = pushed.arguments.value<LegalDocumentPageArgs>();
        QCOMPARE(args.title, title);
        QCOMPARE(args.url, QUrl(server().baseUrl() + path));
        // Back on the sign-in page, nothing of the form is lost.
        m_app->navigator->pop();
        QCOMPARE(m_app->topRoute(), routes::login);
        QVERIFY(!terms->isAgreed());
    }

    // A document opened while the sign-in runs stays in front; the sign-in
    // page closes once it is on top again.
    void signedInWhileADocumentIsShown()
    {
        openLogin("china");
        server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1").withDelay(300));
        m_page->termsRow()->checkBox()->setChecked(true);
        fillPasswordForm(u"ann"_s, u"secret1"_s);
        m_page->submitButton()->click();
        QVERIFY(server().waitForRequests(1));
        m_page->termsRow()->termsLink()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::legalDocument);
        QTRY_VERIFY(m_app->session().state().isSignedIn());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_app->topRoute(), routes::legalDocument);
        QVERIFY(!m_app->done);
        m_app->navigator->pop();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        QCOMPARE(m_app->topRoute(), test::AccountPagesHarness::kHome);
    }

    void officialFlavourHasNoTermsRow()
    {
        openLogin("official");
        QVERIFY(!m_page->termsRow());
        QVERIFY(!m_page->findChild<TermsRow*>());
        server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1"));
        fillPasswordForm(u"ann"_s, u"secret1"_s);
        m_page->submitButton()->click();
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
    }

    void passwordReset_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("sent");
        const Response ok = Response::json({{"detail", "ok"}});
        QTest::newRow("empty") << QString() << ok << u"请输入邮箱"_s << false << false;
        QTest::newRow("no dot after the at-sign") << u"ann@example"_s << ok << u"邮箱格式不正确"_s << false << false;
        QTest::newRow("sent") << u"  ann@example.org "_s << ok << u"重置链接已发送，请查收邮箱。"_s << true << true;
        QTest::newRow("refused") << u"ann@example.org"_s << test::refusal("该邮箱未注册") << u"该邮箱未注册"_s << false
                                 << true;
        QTest::newRow("web page") << u"ann@example.org"_s << Response::text("<html/>", 500, "text/html")
                                  << u"Request failed"_s << false << true;
        QTest::newRow("no answer") << u"ann@example.org"_s << Response::dropped() << u"发送失败"_s << false << true;
    }
    void passwordReset()
    {
        QFETCH(QString, email);
        QFETCH(Response, answer);
        QFETCH(QString, status);
        QFETCH(bool, success);
        QFETCH(bool, sent);
        openLogin();
        server().on(u"POST"_s, kResetPath, answer.withDelay(200));
        m_page->forgotPasswordButton()->click();
        QTRY_VERIFY(m_page->resetDialog() && m_page->resetDialog()->isVisible());
        PasswordResetDialog* dialog = m_page->resetDialog();
        QCOMPARE(dialog->title(), u"重置密码"_s);
        QTRY_VERIFY(dialog->emailEdit()->hasFocus());
        QCOMPARE(dialog->emailEdit()->text(), QString());
        QCOMPARE(dialog->statusText(), QString());
        QCOMPARE(dialog->cancelButton()->text(), u"取消"_s);
        QCOMPARE(dialog->sendButton()->label(), u"发送链接"_s);
        QTest::keyClicks(dialog->emailEdit(), email);
        dialog->sendButton()->click();
        if (sent) {
            QVERIFY(server().waitForRequests(1));
            // Busy: both actions wait, a second press sends nothing.
            QVERIFY(dialog->isBusy());
            QVERIFY(dialog->sendButton()->isBusy());
            QVERIFY(!dialog->cancelButton()->isEnabled());
            spawn(u"test"_s, dialog->submit());
            QTRY_VERIFY(!dialog->isBusy());
            const QList<test::RecordedRequest> requests = server().requests(u"POST"_s, kResetPath);
            // A dropped connection may be tried again by the network layer.
            if (answer.dropConnection)
                QVERIFY(!requests.isEmpty());
            else
                QCOMPARE(requests.size(), 1);
            QCOMPARE(test::jsonText(requests.first().json()),
                     test::jsonText(nlohmann::ordered_json({{"email", "ann@example.org"}})));
            QVERIFY(!requests.first().hasHeader("Authorization"));
        } else {
            m_app->env.roundTrip(); // what the app had sent has arrived
            QCOMPARE(server().requestCount(), 0);
        }
        QCOMPARE(dialog->statusText(), status);
        QCOMPARE(dialog->isStatusSuccess(), success);
        // Green for the link sent, the error colour otherwise (light theme).
        const QLabel* statusLine = dialog->findChild<QLabel*>(u"resetStatus"_s);
        QCOMPARE(statusLine->palette().color(QPalette::WindowText),
                 success ? QColor(0x2E, 0x7D, 0x32) : AppTheme::lightTheme().colors.error);
        QVERIFY(dialog->cancelButton()->isEnabled());
        // The dialog stays open whatever the answer.
        QVERIFY(dialog->isVisible());
        QCOMPARE(m_app->topRoute(), routes::login);

        // A tap beside it closes it; the next opening starts afresh.
        QVERIFY(dialog->scrim());
        Q_EMIT dialog->scrim()->clicked();
        QTRY_VERIFY(!m_page->resetDialog());
        m_page->forgotPasswordButton()->click();
        QTRY_VERIFY(m_page->resetDialog() && m_page->resetDialog()->isVisible());
        QCOMPARE(m_page->resetDialog()->emailEdit()->text(), QString());
        QCOMPARE(m_page->resetDialog()->statusText(), QString());
        m_page->resetDialog()->cancelButton()->click();
        QTRY_VERIFY(!m_page->resetDialog());
    }

    void registrationThenTheAccountPage()
    {
        openLogin();
        m_page->secondaryButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::registerAccount);
        auto* registration = qobject_cast<AccountFormPage*>(m_app->navigator->currentPage());
        QVERIFY(registration);

        // Back without an account: the sign-in page stays.
        registration->backButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::login);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_app->topRoute(), routes::login);

        // Registered: the account page takes the sign-in page's place.
        m_page->secondaryButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::registerAccount);
        registration = qobject_cast<AccountFormPage*>(m_app->navigator->currentPage());
        server().on(u"POST"_s, SessionRepository::kRegisterUsernamePath, test::sessionAnswer("tok-3", 201));
        test::typeInto(registration->findChild<AccountTextField*>(u"usernameField"_s), u"ann2026"_s);
        test::typeInto(registration->findChild<AccountTextField*>(u"passwordField"_s), u"secret1"_s);
        registration->submitButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::userInfo);
        QCOMPARE(m_app->navigator->routeNames(), (QStringList{test::AccountPagesHarness::kHome, routes::userInfo}));
        QTRY_VERIFY(m_app->done);
        QVERIFY(!m_app->result.isValid());
    }

    // The learner leaves the registration while its request runs; the
    // session signs in when the answer comes: the sign-in page, on top by
    // then, does not stay over the signed-in session.
    void aRegistrationLeftWhileItRunsStillClosesTheSignIn()
    {
        openLogin();
        m_page->secondaryButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::registerAccount);
        auto* registration = qobject_cast<AccountFormPage*>(m_app->navigator->currentPage());
        QVERIFY(registration);
        server().on(u"POST"_s, SessionRepository::kRegisterUsernamePath,
                    test::sessionAnswer("tok-r", 201).withDelay(400));
        test::typeInto(registration->findChild<AccountTextField*>(u"usernameField"_s), u"ann2026"_s);
        test::typeInto(registration->findChild<AccountTextField*>(u"passwordField"_s), u"secret1"_s);
        registration->submitButton()->click();
        QVERIFY(server().waitForRequests(1));
        QTest::keyClick(m_app->navigator.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_app->topRoute(), routes::login);
        QVERIFY(m_app->session().state().loading);

        QTRY_VERIFY(m_app->session().state().isSignedIn());
        QTRY_VERIFY(m_app->done);
        QCOMPARE(m_app->result, QVariant(true));
        QCOMPARE(m_app->navigator->routeNames(), QStringList{test::AccountPagesHarness::kHome});
        QCOMPARE(server().requests(u"POST"_s, SessionRepository::kRegisterUsernamePath).size(), 1);
    }

    // Each page shows only the error its own submission raised: a newly
    // opened page starts without one, and the page below keeps its own.
    void theErrorBelongsToTheFormThatRaisedIt()
    {
        openLogin();
        server().on(u"POST"_s, kLoginPath, test::refusal("用户名或密码错误"));
        server().on(u"POST"_s, SessionRepository::kRegisterUsernamePath, test::refusal("该用户名已被占用"));
        fillPasswordForm(u"ann"_s, u"wrong-pw"_s);
        m_page->submitButton()->click();
        QTRY_COMPARE(test::shownSessionError(m_page), u"用户名或密码错误"_s);

        m_page->secondaryButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::registerAccount);
        auto* registration = qobject_cast<AccountFormPage*>(m_app->navigator->currentPage());
        QVERIFY(registration);
        QCOMPARE(test::shownSessionError(registration), QString());
        test::typeInto(registration->findChild<AccountTextField*>(u"usernameField"_s), u"ann2026"_s);
        test::typeInto(registration->findChild<AccountTextField*>(u"passwordField"_s), u"secret1"_s);
        registration->submitButton()->click();
        QTRY_COMPARE(test::shownSessionError(registration), u"该用户名已被占用"_s);

        // Back on the sign-in page: not the registration's error.
        registration->backButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::login);
        QCOMPARE(m_app->session().state().error, std::optional<QString>(u"该用户名已被占用"_s));
        QCOMPARE(test::shownSessionError(m_page), QString());

        // A registration page opened again starts clean too.
        m_page->secondaryButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::registerAccount);
        registration = qobject_cast<AccountFormPage*>(m_app->navigator->currentPage());
        QVERIFY(registration);
        QCOMPARE(test::shownSessionError(registration), QString());
    }

    // After an account deletion the sign-in page is the only page: no way
    // back, and a sign-in goes on to the library instead of closing.
    void theOnlyPageGoesOnToTheLibrary()
    {
        m_app = std::make_unique<test::AccountPagesHarness>();
        spawn(u"test"_s, m_app->navigator->pushNamedAndRemoveAll(routes::login));
        m_page = qobject_cast<LoginPage*>(m_app->navigator->currentPage());
        QVERIFY(m_page);
        QCOMPARE(m_app->navigator->depth(), 1);
        QTRY_VERIFY(!m_page->backButton()->isVisible());
        server().on(u"POST"_s, kLoginPath, test::sessionAnswer("tok-1"));
        fillPasswordForm(u"ann"_s, u"secret1"_s);
        m_page->submitButton()->click();
        QTRY_COMPARE(m_app->topRoute(), routes::videoLibrary);
        QCOMPARE(m_app->navigator->depth(), 1);
    }

    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QByteArray>("flavor");
        for (bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("%s, password", theme) << dark << 0 << QByteArray("official");
            QTest::addRow("%s, e-mail, china", theme) << dark << 1 << QByteArray("china");
        }
    }
    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(int, tab);
        QFETCH(QByteArray, flavor);
        test::applyAppTheme(dark);
        openLogin(flavor);
        m_page->tabBar()->setCurrentIndex(tab);
        // The error line and the field messages take part too.
        server().on(u"POST"_s, kLoginPath, test::refusal("用户名或密码错误"));
        if (tab == 0) {
            fillPasswordForm(u"ann"_s, u"secret1"_s);
            if (TermsRow* terms = m_page->termsRow())
                terms->checkBox()->setChecked(true);
            m_page->submitButton()->click();
            QTRY_VERIFY(m_page->errorLabel()->isVisible());
        } else {
            test::typeInto(m_page->emailField(), u"ann@example"_s);
            m_page->codeField()->sendButton()->click();
        }
        QVERIFY(test::waitForAnimations()); // a refused tick shakes the terms row
        test::VisualAuditReport report = auditWindowNow(u"login_page_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        // The reset dialog with its status line.
        m_page->forgotPasswordButton()->click();
        QTRY_VERIFY(m_page->resetDialog() && m_page->resetDialog()->isVisible());
        m_page->resetDialog()->sendButton()->click();
        QTRY_VERIFY(!m_page->resetDialog()->statusText().isEmpty());
        QVERIFY(test::waitForAnimations());
        report = test::auditShownWindows();
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TstLoginPage)
#include "tst_login_page.moc"
