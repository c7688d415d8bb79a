#pragma once

#include <QString>

#include <exception>
#include <string>

namespace parlowen {

// A failure whose message is the text shown to the user. `detail` is for the
// log only (the library's own wording, codes), never shown.
class AppError : public std::exception {
public:
    explicit AppError(QString message, QString detail = {});
    const QString& message() const noexcept { return m_message; }
    const QString& detail() const noexcept { return m_detail; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    QString m_detail;
    std::string m_utf8;
};

// The text shown for a failure: an AppError's message as it is (no prefix,
// no detail); anything else its what().
QString formatErrorText(const AppError& error);
QString formatErrorText(const std::exception& error);

// The log's line for a failure: "Exception: " + message, then the detail in
// brackets when there is one.
QString errorLogText(const std::exception& error);

} // namespace parlowen
