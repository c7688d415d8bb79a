/*
 * Stores the kind and an optional cause beside the AppError message, and turns them into log text:
 * the type name, the type name with the message, and the cause as text.
 */
#include "features/lan_share/domain/lan_share_error.h"

namespace parlowen {

LanShareError::LanShareError(Kind kind, QString msg, std::exception_ptr cause)
    : AppError(std::move(msg))
    , m_kind(kind)
    , m_cause(std::move(cause))
{}

QString LanShareError::causeText() const
{
    if (!m_cause)
        return QString();
    try {
        // Rethrowing is the only way to look inside an exception_ptr. A nested LanShareError gives
        // its full "Type: message" text, another std::exception goes through formatErrorText, and
        // anything else becomes "unknown error".
        std::rethrow_exception(m_cause);
    } catch (const LanShareError& error) {
        return error.toString();
    } catch (const std::exception& error) {
        return formatErrorText(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString LanShareError::typeName() const
{
    switch (m_kind) {
    case Kind::connection:
        return QStringLiteral("ConnectionError");
    case Kind::session:
        return QStringLiteral("SessionError");
    case Kind::transfer:
        return QStringLiteral("TransferError");
    case Kind::commit:
        return QStringLiteral("CommitError");
    }
    // Reached only for a Kind value outside the four enumerators.
    return QStringLiteral("LanShareError");
}

QString LanShareError::toString() const
{
    return typeName() + QStringLiteral(": ") + msg();
}

} // namespace parlowen
