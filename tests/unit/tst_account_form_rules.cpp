// The checks and maskings of the account forms: every rule with the texts it
// shows, in its order, trimmed where the forms trim and untrimmed for
// passwords.
#include "features/accounts/domain/account_form_rules.h"

#include <QTest>

#include <functional>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

using Rule = std::function<std::optional<QString>(const QString&)>;

// Closures fix the second argument of two-argument rules: whether a code is required, or "abc123"
// as the first password. Unknown names give an empty function, which checks() rejects with
// QVERIFY.
Rule ruleNamed(const QString& name)
{
    if (name == u"email")
        return account_form::emailError;
    if (name == u"code required")
        return [](const QString& text) { return account_form::codeError(text, true); };
    if (name == u"code not required")
        return [](const QString& text) { return account_form::codeError(text, false); };
    if (name == u"login account")
        return account_form::loginAccountError;
    if (name == u"login password")
        return account_form::loginPasswordError;
    if (name == u"username")
        return account_form::usernameError;
    if (name == u"new password")
        return account_form::newPasswordError;
    if (name == u"confirm abc123")
        return [](const QString& text) { return account_form::confirmPasswordError(text, u"abc123"_s); };
    return {};
}

} // namespace

class TstAccountFormRules : public QObject {
    Q_OBJECT

private slots:
    void checks_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("text");
        // Empty: the text passes.
        QTest::addColumn<QString>("message");

        const QString noEmail = u"请输入邮箱"_s;
        const QString badEmail = u"邮箱格式不正确"_s;
        QTest::newRow("email empty") << u"email"_s << QString() << noEmail;
        QTest::newRow("email blanks") << u"email"_s << u"   "_s << noEmail;
        QTest::newRow("email plain") << u"email"_s << u"ann@example.org"_s << QString();
        QTest::newRow("email blanks around") << u"email"_s << u"  ann@example.org \t"_s << QString();
        // More than one dot after the at-sign is accepted.
        QTest::newRow("email two dots") << u"email"_s << u"a@b.c.d"_s << QString();
        QTest::newRow("email no at-sign") << u"email"_s << u"ann.example.org"_s << badEmail;
        QTest::newRow("email no dot after at") << u"email"_s << u"ann@example"_s << badEmail;
        // A dot only before the at-sign does not count; one is needed after it.
        QTest::newRow("email dot before at only") << u"email"_s << u"a.nn@example"_s << badEmail;
        QTest::newRow("email nothing after dot") << u"email"_s << u"ann@example."_s << badEmail;
        QTest::newRow("email nothing before dot") << u"email"_s << u"ann@.org"_s << badEmail;
        QTest::newRow("email nothing before at") << u"email"_s << u"@example.org"_s << badEmail;
        QTest::newRow("email two at-signs") << u"email"_s << u"a@b@example.org"_s << badEmail;
        QTest::newRow("email blank inside") << u"email"_s << u"an n@example.org"_s << badEmail;
        // Whitespace inside fails even when it is the ideographic space, while blanks around the
        // address are trimmed away.
        QTest::newRow("email ideographic space inside") << u"email"_s << u"ann@exa\u3000mple.org"_s << badEmail;

        QTest::newRow("code required, empty") << u"code required"_s << QString() << u"请输入验证码"_s;
        QTest::newRow("code required, blanks") << u"code required"_s << u"  "_s << u"请输入验证码"_s;
        QTest::newRow("code required, given") << u"code required"_s << u" 123456 "_s << QString();
        // Without a required code, even empty text passes.
        QTest::newRow("code not required, empty") << u"code not required"_s << QString() << QString();

        QTest::newRow("account empty") << u"login account"_s << QString() << u"请输入用户名或邮箱"_s;
        QTest::newRow("account blanks") << u"login account"_s << u"   "_s << u"请输入用户名或邮箱"_s;
        QTest::newRow("account name") << u"login account"_s << u" ann "_s << QString();

        QTest::newRow("login password empty") << u"login password"_s << QString() << u"请输入密码"_s;
        // Unlike the account name, the login password is not trimmed: blanks alone pass.
        QTest::newRow("login password of blanks") << u"login password"_s << u"   "_s << QString();

        QTest::newRow("username empty") << u"username"_s << QString() << u"请输入用户名"_s;
        QTest::newRow("username blanks") << u"username"_s << u"    "_s << u"请输入用户名"_s;
        QTest::newRow("username six with blanks around") << u"username"_s << u"  abc123  "_s << QString();
        QTest::newRow("username five") << u"username"_s << u"abc12"_s << u"用户名至少6个字符"_s;
        // Trimming comes before counting: " abc12 " has seven characters but five after trimming.
        QTest::newRow("username five after trimming") << u"username"_s << u" abc12 "_s << u"用户名至少6个字符"_s;
        QTest::newRow("username underscore") << u"username"_s << u"abc_123"_s << u"用户名只能包含字母和数字"_s;
        QTest::newRow("username blank inside") << u"username"_s << u"abc 123"_s << u"用户名只能包含字母和数字"_s;
        QTest::newRow("username chinese") << u"username"_s << u"用户名用户名"_s << u"用户名只能包含字母和数字"_s;
        // Full-width Latin letters and digits fail like Chinese characters do.
        QTest::newRow("username full-width") << u"username"_s << u"ａｂｃ１２３"_s << u"用户名只能包含字母和数字"_s;
        QTest::newRow("username digits") << u"username"_s << u"123456"_s << u"用户名不能为纯数字"_s;
        QTest::newRow("username letters") << u"username"_s << u"abcdef"_s << QString();

        QTest::newRow("new password empty") << u"new password"_s << QString() << u"请输入密码"_s;
        QTest::newRow("new password five") << u"new password"_s << u"abcde"_s << u"密码至少6位"_s;
        // New passwords count blanks untrimmed: five spaces are too short and six pass.
        QTest::newRow("new password five blanks") << u"new password"_s << u"     "_s << u"密码至少6位"_s;
        QTest::newRow("new password six blanks") << u"new password"_s << u"      "_s << QString();

        QTest::newRow("confirm empty") << u"confirm abc123"_s << QString() << u"请确认密码"_s;
        QTest::newRow("confirm other") << u"confirm abc123"_s << u"abc124"_s << u"两次输入的密码不一致"_s;
        // The confirmation must match exactly, so a trailing blank is a mismatch.
        QTest::newRow("confirm with a blank") << u"confirm abc123"_s << u"abc123 "_s << u"两次输入的密码不一致"_s;
        QTest::newRow("confirm same") << u"confirm abc123"_s << u"abc123"_s << QString();
    }
    void checks()
    {
        QFETCH(QString, rule);
        QFETCH(QString, text);
        QFETCH(QString, message);
        const Rule check = ruleNamed(rule);
        QVERIFY(check);
        // value_or turns "no error" into an empty string to compare with the message column.
        QCOMPARE(check(text).value_or(QString()), message);
        if (rule == u"email")
            QCOMPARE(account_form::isEmailAddress(text.trimmed()), message.isEmpty());
    }

    void codeButtonText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("no countdown") << 0 << u"发送验证码"_s;
        // A negative count shows the send text, like zero; a positive count shows its seconds,
        // such as "60s".
        QTest::newRow("below zero") << -1 << u"发送验证码"_s;
        QTest::newRow("start") << 60 << u"60s"_s;
        QTest::newRow("last second") << 1 << u"1s"_s;
    }
    void codeButtonText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(account_form::codeButtonText(seconds), text);
    }

    void masking_data()
    {
        QTest::addColumn<bool>("email");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        // One character gets "***" after it, and two get it between them. Three or more keep the
        // first two and the last, so "abcdef" becomes "ab***f" and the length is hidden.
        QTest::newRow("name empty") << false << QString() << QString();
        QTest::newRow("name of one") << false << u"a"_s << u"a***"_s;
        QTest::newRow("name of two") << false << u"ab"_s << u"a***b"_s;
        QTest::newRow("name of three") << false << u"abc"_s << u"ab***c"_s;
        QTest::newRow("name of six") << false << u"abcdef"_s << u"ab***f"_s;
        // An email masks only the part before the at-sign by the same rule and keeps the domain.
        QTest::newRow("email local part of two") << true << u"ab@x.org"_s << u"a***@x.org"_s;
        QTest::newRow("email local part of three") << true << u"abc@x.org"_s << u"ab***c@x.org"_s;
        QTest::newRow("email local part long") << true << u"annabel@x.org"_s << u"an***l@x.org"_s;
        // With two at-signs or none, the text comes back unchanged.
        QTest::newRow("email with two at-signs") << true << u"a@b@x.org"_s << u"a@b@x.org"_s;
        QTest::newRow("email without at-sign") << true << u"annabel"_s << u"annabel"_s;
    }
    void masking()
    {
        QFETCH(bool, email);
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(email ? account_form::maskEmail(text) : account_form::maskUsername(text), masked);
    }
};

// Runs under a QCoreApplication; no widgets are needed.
QTEST_GUILESS_MAIN(TstAccountFormRules)
#include "tst_account_form_rules.moc"
