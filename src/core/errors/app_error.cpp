#include "core/errors/app_error.h"

namespace parlowen {

AppError::AppError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toStdString())
{}

QString formatErrorText(const AppError& error)
{
    return QStringLiteral("Exception: ") + error.message();
}

QString formatErrorText(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppError*>(&error))
        return formatErrorText(*app);
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

} // namespace parlowen
