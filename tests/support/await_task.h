#pragma once

// Runs a QCoro task to its end in a nested event loop and hands back its
// result, or rethrows its failure. (QCoro::waitFor never returns when the
// task throws.) Tests await through this, never QCoro::waitFor.
//
//   const QList<Item> items = test::awaitTask(repository.fetch());
//   test::awaitTask(notifier.refresh());   // Task<>
//   auto saving = store.save(...); ...; test::awaitTask(saving);   // a task started earlier

#include "core/errors/app_error.h"

#include <QCoroTask>
#include <QString>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace parlowen::test {

namespace detail {

template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error, bool& done,
                       QEventLoop& loop)
{
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> runToEndVoid(QCoro::Task<>& task, std::exception_ptr& error, bool& done, QEventLoop& loop)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T>& task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::runToEndVoid(task, error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto runner = detail::runToEnd(task, result, error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

template <typename T>
T awaitTask(QCoro::Task<T>&& task)
{
    return awaitTask(task);
}

// For a task that runs on while the test drives the screen: collect() starts
// awaiting it and records its outcome (value, or the AppError's message).
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    QString error;
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T>* out)
{
    try {
        out->value = co_await std::move(task);
    } catch (const AppError& e) {
        out->error = e.message();
    }
    out->done = true;
}

} // namespace parlowen::test
