#pragma once

// The database's background thread and the awaitable that hands a job to it.
//
//   const auto job = [] { return ...; };
//   R value = co_await WorkerCall<R>(worker, job);
//
// (The job is a named variable: g++ 12 destroys a lambda written inside a
// co_await expression twice.)
//
// The job runs on the worker thread, jobs one after another in the order they
// were queued; the awaiting coroutine resumes on its own thread (which needs
// an event loop, normally the UI thread's) with the job's result or its
// exception.

#include "infra/db/database_error.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace parlowen {

class DatabaseWorker {
public:
    explicit DatabaseWorker(const QString& name = QStringLiteral("parlowen-db"));
    // Runs the jobs already queued, then ends the thread.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    // Queues the job behind the earlier ones; false (and the job dropped)
    // once the worker has stopped.
    bool post(std::function<void()> job);
    // Lets the queued jobs finish and ends the thread. Later posts fail.
    void stop();
    bool isWorkerThread() const { return QThread::currentThread() == &m_thread; }

private:
    QThread m_thread;
    QObject* m_context = nullptr; // lives in m_thread; jobs are its queued calls
    QMutex m_mutex;
    bool m_stopped = false;
};

namespace detail {
// Posts `resume` to the event loop of the current thread.
void resumeOnThisThreadLater(QObject* context, std::coroutine_handle<> handle);
QObject* resumeContextForThisThread();
} // namespace detail

template <typename R>
class [[nodiscard]] WorkerCall {
public:
    WorkerCall(std::shared_ptr<DatabaseWorker> worker, std::function<R()> job)
        : m_worker(std::move(worker))
        , m_job(std::move(job))
        , m_state(std::make_shared<State>())
    {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject* context = detail::resumeContextForThisThread();
        auto state = m_state;
        const bool queued = m_worker && m_worker->post([state, job = std::move(m_job), context, handle] {
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                    state->value.emplace();
                } else {
                    state->value.emplace(job());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            detail::resumeOnThisThreadLater(context, handle);
        });
        if (!queued) {
            state->error = std::make_exception_ptr(DatabaseError::closed());
            detail::resumeOnThisThreadLater(context, handle);
        }
    }

    R await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_state->value);
    }

private:
    struct Done {};
    struct State {
        std::optional<std::conditional_t<std::is_void_v<R>, Done, R>> value;
        std::exception_ptr error;
    };

    std::shared_ptr<DatabaseWorker> m_worker;
    std::function<R()> m_job;
    std::shared_ptr<State> m_state;
};

} // namespace parlowen
