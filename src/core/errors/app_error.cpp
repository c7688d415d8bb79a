#include "core/errors/app_error.h"

namespace parlowen {

AppError::AppError(QString message, QString detail)
    : m_message(std::move(message))
    , m_detail(std::move(detail))
    , m_utf8(m_message.toStdString())
{}

QString formatErrorText(const AppError& error)
{
    return error.message();
}

QString formatErrorText(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppError*>(&error))
        return formatErrorText(*app);
    return QString::fromUtf8(error.what());
}

QString errorLogText(const std::exception& error)
{
    QString text = QStringLiteral("Exception: ") + formatErrorText(error);
    if (const auto* app = dynamic_cast<const AppError*>(&error); app && !app->detail().isEmpty())
        text += QStringLiteral(" (") + app->detail() + QLatin1Char(')');
    return text;
}

} // namespace parlowen
