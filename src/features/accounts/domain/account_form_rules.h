#pragma once

#include <QString>

#include <optional>

namespace parlowen {

// The checks of the account forms (sign-in, registration, account page).
// Each answers the message to show under its field, or nothing when the
// text passes. Texts are trimmed where the forms send them trimmed;
// passwords are checked as typed.
namespace account_form {

// One at-sign, no white space anywhere, a dot after the at-sign with text on
// both sides of it.
bool isEmailAddress(const QString& text);

// "请输入邮箱" / "邮箱格式不正确".
std::optional<QString> emailError(const QString& text);
// "请输入验证码", only while a code is required (signing in, binding).
std::optional<QString> codeError(const QString& text, bool codeRequired);
// The sign-in account (user name or e-mail): "请输入用户名或邮箱".
std::optional<QString> loginAccountError(const QString& text);
// The sign-in password, untrimmed: "请输入密码".
std::optional<QString> loginPasswordError(const QString& text);
// A new user name: "请输入用户名", "用户名至少6个字符", "用户名只能包含字母和数字",
// "用户名不能为纯数字", in that order.
std::optional<QString> usernameError(const QString& text);
// A new password, untrimmed: "请输入密码", "密码至少6位".
std::optional<QString> newPasswordError(const QString& text);
// The repeated password: "请确认密码", "两次输入的密码不一致".
std::optional<QString> confirmPasswordError(const QString& confirmation, const QString& password);

// The verification-code button: "发送验证码" when no countdown runs, else the
// seconds left followed by "s".
QString codeButtonText(int remainingSeconds);

// "ab" -> "a***b", "abcdef" -> "ab***f"; "" stays "".
QString maskUsername(const QString& name);
// "ab@x.org" -> "a***@x.org", "abc@x.org" -> "ab***c@x.org"; a text without
// exactly one at-sign is shown unchanged.
QString maskEmail(const QString& address);

} // namespace account_form

} // namespace parlowen
