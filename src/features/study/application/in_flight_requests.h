#pragma once

#include <QHash>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace parlowen {

// Identical requests share one: while a request runs under a key, a second
// caller with that key waits for it and gets its result (a copy) or its
// failure instead of sending another. The entry goes when the request ends,
// on success and on failure alike, also when the owner went first (the
// request then ends with the failure its transport gives). UI thread only.
template <typename T>
class InFlightRequests {
public:
    bool isRunning(const QString& key) const { return m_running->contains(key); }

    // Joins the request running under `key`, or starts one with `start`.
    // `start` is called at once, before this returns its task, so it may
    // refer to the caller's arguments.
    QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>()> start)
    {
        if (m_running->contains(key)) {
            // Named: g++ 12 may destroy a temporary written inside a co_await
            // expression twice.
            Wait wait{m_running->value(key)};
            T value = co_await wait;
            co_return value;
        }
        const auto outcome = std::make_shared<Outcome>();
        // Held by the request, so its entry can go even when this object
        // went while it ran.
        const std::shared_ptr<Running> running = m_running;
        running->insert(key, outcome);
        try {
            auto starting = start();
            outcome->value.emplace(co_await std::move(starting));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        running->remove(key);
        outcome->done = true;
        for (const std::coroutine_handle<> waiter : std::exchange(outcome->waiters, {}))
            waiter.resume();
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        co_return *outcome->value;
    }

private:
    struct Outcome {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Wait {
        std::shared_ptr<Outcome> outcome;

        bool await_ready() const noexcept { return outcome->done; }
        void await_suspend(std::coroutine_handle<> waiter) { outcome->waiters.push_back(waiter); }
        T await_resume() const
        {
            if (outcome->error)
                std::rethrow_exception(outcome->error);
            return *outcome->value;
        }
    };

    using Running = QHash<QString, std::shared_ptr<Outcome>>;
    std::shared_ptr<Running> m_running = std::make_shared<Running>();
};

} // namespace parlowen
