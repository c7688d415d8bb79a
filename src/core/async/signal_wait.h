#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace parlowen {

namespace detail {

template <typename... Args>
struct SignalValue {
    using type = std::tuple<std::remove_cvref_t<Args>...>;
};
template <typename Arg>
struct SignalValue<Arg> {
    using type = std::remove_cvref_t<Arg>;
};

// Shared by the awaiter and the connections: whichever of the signal, the
// time limit or the sender's end comes first finishes the wait; the others
// then find it over (or the state gone) and do nothing.
template <typename Value>
struct SignalWaitState {
    std::coroutine_handle<> waiting;
    std::optional<Value> value;
    bool over = false;
    QMetaObject::Connection signalConnection;
    QMetaObject::Connection destroyedConnection;
    std::unique_ptr<QTimer> timer;

    ~SignalWaitState()
    {
        QObject::disconnect(signalConnection);
        QObject::disconnect(destroyedConnection);
        // The wait may end inside the timer's own timeout signal.
        if (timer) {
            timer->stop();
            timer.release()->deleteLater();
        }
    }

    void finish(std::optional<Value> result)
    {
        if (over)
            return;
        over = true;
        QObject::disconnect(signalConnection);
        QObject::disconnect(destroyedConnection);
        if (timer)
            timer->stop();
        value = std::move(result);
        if (waiting)
            std::exchange(waiting, nullptr).resume();
    }
};

template <typename Value>
class SignalWait {
public:
    // Listens from here on, not only once awaited: an emission between the
    // call and the co_await is kept.
    template <typename Sender, typename Signal>
    SignalWait(Sender* sender, Signal signal, std::chrono::milliseconds timeout)
    {
        if (!sender) {
            m_state->over = true;
            return;
        }
        const std::weak_ptr<SignalWaitState<Value>> weak = m_state;
        // Queued, as qCoro's own wait: the coroutine never runs inside the
        // sender's emission.
        m_state->signalConnection = QObject::connect(
            sender, signal, sender,
            [weak](auto&&... args) {
                if (const auto state = weak.lock())
                    state->finish(Value(std::forward<decltype(args)>(args)...));
            },
            Qt::QueuedConnection);
        // A sender that goes ends the wait empty, after its destructor.
        m_state->destroyedConnection = QObject::connect(sender, &QObject::destroyed, [weak] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (const auto state = weak.lock())
                        state->finish(std::nullopt);
                },
                Qt::QueuedConnection);
        });
        if (timeout.count() >= 0) {
            m_state->timer = std::make_unique<QTimer>();
            m_state->timer->setSingleShot(true);
            QObject::connect(m_state->timer.get(), &QTimer::timeout, [weak] {
                if (const auto state = weak.lock())
                    state->finish(std::nullopt);
            });
            m_state->timer->start(timeout);
        }
    }

    bool await_ready() const noexcept { return m_state->over; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { m_state->waiting = waiting; }
    std::optional<Value> await_resume() { return std::move(m_state->value); }

private:
    std::shared_ptr<SignalWaitState<Value>> m_state = std::make_shared<SignalWaitState<Value>>();
};

} // namespace detail

// Awaits one emission of `signal` from `sender`, listening from the call on:
// its arguments (one value, a tuple for several or none), or nothing when the
// time limit (if one is given) passes first or the sender is destroyed. The
// result is an awaitable to keep in a named local. Unlike qCoro(sender,
// signal, timeout), an emission queued after the wait has ended, or a second
// one queued before the first is delivered, finds the wait over and touches
// nothing. Not for Qt's private signals (QTimer::timeout and kin).
//   auto landed = signalOnce(player, &MediaPlayer::seekCompleted, 2s);
//   co_await std::move(landed);
template <typename Sender, typename Owner, typename... Args>
auto signalOnce(Sender* sender, void (Owner::*signal)(Args...),
                std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    static_assert(std::is_base_of_v<Owner, Sender>, "the signal must belong to the sender");
    using Value = typename detail::SignalValue<Args...>::type;
    return detail::SignalWait<Value>(sender, signal, timeout);
}

} // namespace parlowen
