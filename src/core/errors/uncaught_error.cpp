#include "core/errors/uncaught_error.h"

#include "core/errors/app_error.h"

#include <QDebug>
#include <QMutex>

namespace parlowen {

namespace {
QMutex g_mutex;
UncaughtErrorHandler& handlerSlot()
{
    static UncaughtErrorHandler handler;
    return handler;
}
} // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler)
{
    QMutexLocker lock(&g_mutex);
    handlerSlot() = std::move(handler);
}

QString describeException(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void reportUncaughtError(const QString& source, std::exception_ptr error) noexcept
{
    try {
        UncaughtErrorHandler handler;
        {
            QMutexLocker lock(&g_mutex);
            handler = handlerSlot();
        }
        if (handler)
            handler(source, error);
        else
            qWarning().noquote() << "[" + source + "] uncaught error:" << describeException(error);
    } catch (...) {
        // A failing handler must not turn a reported error into a crash.
    }
}

} // namespace parlowen
