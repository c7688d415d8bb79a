#pragma once

#include <QString>

#include <exception>
#include <string>

namespace parlowen {

// A failure whose message is the text shown to the user.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// "Exception: " + message, the text of a plain failure raised with a message.
QString formatErrorText(const AppError& error);
// Same rule for any exception: AppError gives its message, anything else its what().
QString formatErrorText(const std::exception& error);

} // namespace parlowen
