#pragma once

// Coroutine idioms used across the code base.
//
//   QCoro::Task<T> work() { auto reply = co_await ...; co_return value; }
//
// Starting a coroutine from a slot: `spawn(u"Source"_s, work())`. Anything the
// coroutine throws is handed to the uncaught-error handler instead of being
// lost or terminating the process.
//
// A screen that awaits must check it is still shown before touching itself:
//
//   QPointer self(this);
//   auto result = co_await service.load();
//   if (!self) co_return;

#include "core/errors/uncaught_error.h"

#include <QCoroTask>
#include <QString>

namespace parlowen {

namespace detail {
template <typename T>
QCoro::Task<> runGuarded(QString source, QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(source, std::current_exception());
    }
}
} // namespace detail

// Fire-and-forget: the coroutine runs on; its failure is reported, not thrown.
template <typename T>
void spawn(const QString& source, QCoro::Task<T>&& task)
{
    detail::runGuarded<T>(source, std::move(task));
}

} // namespace parlowen
