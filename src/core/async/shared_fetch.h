#pragma once

#include "core/async/life_guard.h"

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace parlowen {

// One read request on its way, and those who wait for its answer: a caller
// that asks the same while it runs joins it instead of sending it again.
// The owner keeps it by `shared_ptr` and so does the coroutine that sends
// it, so the joined ones get their answer even when the owner has gone.
//
//   const auto fetch = std::make_shared<SharedFetch<Answer>>(token, m_writes.value());
//   try { ... fetch->answer = ...; } catch (...) { fetch->failure = std::current_exception(); }
//   fetch->land();
//   co_return fetch->result();
//
// and a caller that may share it:
//
//   SharedFetch<Answer>::Wait joining{fetch};   // named: see CODING.md
//   Answer answer = co_await joining;
template <typename T>
struct SharedFetch {
    SharedFetch(QString askedToken, quint64 askedWrites)
        : token(std::move(askedToken))
        , writes(askedWrites)
    {}

    // The token it was sent under and the owner's count of writes started or
    // ended before it.
    QString token;
    quint64 writes = 0;
    bool done = false;
    T answer{};
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiters;

    // Its answer may stand for an ask made now under `currentToken`: the same
    // known token, with no write of the owner started or ended since.
    bool servesAsk(const QString& currentToken, quint64 currentWrites) const
    {
        return !currentToken.isEmpty() && token == currentToken && writes == currentWrites;
    }

    // `answer` or `failure` is set: every joined caller gets it now.
    void land()
    {
        done = true;
        for (const std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            waiter.resume();
    }

    T result() const
    {
        if (failure)
            std::rethrow_exception(failure);
        return answer;
    }

    struct Wait {
        std::shared_ptr<SharedFetch> fetch;

        bool await_ready() const noexcept { return fetch->done; }
        void await_suspend(std::coroutine_handle<> waiter) { fetch->waiters.push_back(waiter); }
        T await_resume() const { return fetch->result(); }
    };
};

// The owner's count of writes started or ended: a read sent before either
// may not show the write, so it serves only asks made under the same count.
class WriteCount {
public:
    quint64 value() const { return m_count; }
    // Before the write's request is made.
    void note() { ++m_count; }
    // The write's answer; its end is noted also when it failed.
    template <typename T>
    QCoro::Task<T> finish(QCoro::Task<T> request)
    {
        const auto alive = m_life.watch();
        try {
            T response = co_await std::move(request);
            if (alive)
                note();
            co_return response;
        } catch (...) {
            if (alive)
                note();
            throw;
        }
    }

private:
    quint64 m_count = 0;
    LifeGuard m_life;
};

} // namespace parlowen
