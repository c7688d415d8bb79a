#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace parlowen {

// Where exceptions go that would otherwise leave a slot, an event handler or a
// coroutine started from one. The log service installs its handler at start;
// until then (and in tests) the failure is printed as a warning.
using UncaughtErrorHandler = std::function<void(const QString& source, std::exception_ptr error)>;

void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(const QString& source, std::exception_ptr error) noexcept;

// Text of a caught exception: formatErrorText's (the AppError message or
// what()), or "unknown error" for anything else.
QString describeException(std::exception_ptr error);

// Runs `body` and reports anything it throws; for slot and event boundaries.
template <typename F>
void guarded(const QString& source, F&& body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (...) {
        reportUncaughtError(source, std::current_exception());
    }
}

} // namespace parlowen
