/*
 * Validates the account forms' fields and formats the code button and the masked account names.
 * Each check tests emptiness first and returns at its first failing rule, so a field shows one
 * message at a time. E-mail addresses and user names are trimmed before they are checked, while
 * passwords are tested and compared exactly as typed.
 */
#include "features/accounts/domain/account_form_rules.h"

#include <QRegularExpression>
#include <QStringList>

namespace parlowen::account_form {

namespace {

// Unicode white space counts as white space, as in the other clients.
constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

} // namespace

bool isEmailAddress(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"), kUnicode);
    return pattern.match(text).hasMatch();
}

std::optional<QString> emailError(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入邮箱");
    if (!isEmailAddress(trimmed))
        return QStringLiteral("邮箱格式不正确");
    return std::nullopt;
}

std::optional<QString> codeError(const QString& text, bool codeRequired)
{
    // Without codeRequired, any text passes, an empty one included.
    if (codeRequired && text.trimmed().isEmpty())
        return QStringLiteral("请输入验证码");
    return std::nullopt;
}

std::optional<QString> loginAccountError(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("请输入用户名或邮箱");
    return std::nullopt;
}

std::optional<QString> loginPasswordError(const QString& text)
{
    // Only the empty string fails; a password of spaces passes.
    if (text.isEmpty())
        return QStringLiteral("请输入密码");
    return std::nullopt;
}

std::optional<QString> usernameError(const QString& text)
{
    static const QRegularExpression lettersAndDigits(QStringLiteral("^[a-zA-Z0-9]+$"));
    static const QRegularExpression digitsOnly(QStringLiteral("^[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入用户名");
    // Counts UTF-16 units of the trimmed text, so "abc12" gets this message before the character
    // check runs.
    if (trimmed.size() < 6)
        return QStringLiteral("用户名至少6个字符");
    if (!lettersAndDigits.match(trimmed).hasMatch())
        return QStringLiteral("用户名只能包含字母和数字");
    // Reached only by letter-and-digit names of six or more, so "123456" gets this message while
    // "12345a" passes.
    if (digitsOnly.match(trimmed).hasMatch())
        return QStringLiteral("用户名不能为纯数字");
    return std::nullopt;
}

std::optional<QString> newPasswordError(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("请输入密码");
    // Untrimmed, so "  abcd" has six units and passes.
    if (text.size() < 6)
        return QStringLiteral("密码至少6位");
    return std::nullopt;
}

std::optional<QString> confirmPasswordError(const QString& confirmation, const QString& password)
{
    if (confirmation.isEmpty())
        return QStringLiteral("请确认密码");
    // Compared exactly, with case and spaces counting.
    if (confirmation != password)
        return QStringLiteral("两次输入的密码不一致");
    return std::nullopt;
}

QString codeButtonText(int remainingSeconds)
{
    // Zero and negative counts both show the send text; 42 gives "42s".
    if (remainingSeconds <= 0)
        return QStringLiteral("发送验证码");
    return QString::number(remainingSeconds) + QLatin1Char('s');
}

QString maskUsername(const QString& name)
{
    const QString stars = QStringLiteral("***");
    switch (name.size()) {
    case 0:
        return name;
    case 1:
        return name + stars;
    case 2:
        return name.left(1) + stars + name.right(1);
    default:
        // Three or more characters show the first two and the last one: "abc" becomes "ab***c".
        return name.left(2) + stars + name.right(1);
    }
}

QString maskEmail(const QString& address)
{
    // Empty parts are kept, so "@x" splits into two parts and becomes "***@x", while "a@b@c"
    // splits into three and is returned as it is.
    const QStringList parts = address.split(QLatin1Char('@'));
    if (parts.size() != 2)
        return address;
    const QString& local = parts[0];
    const QString& domain = parts[1];
    // A local part of one or two characters shows only its first: "a@x" becomes "a***@x".
    if (local.size() <= 2)
        return local.left(1) + QStringLiteral("***@") + domain;
    return local.left(2) + QStringLiteral("***") + local.right(1) + QLatin1Char('@') + domain;
}

} // namespace parlowen::account_form
