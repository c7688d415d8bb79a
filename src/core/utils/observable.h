#pragma once

// A value that can be listened to: `set` tells every listener when the value
// changes (by operator==), and `listen` can also call the new listener at once
// with the current value.
//
//   Observable<QString> profileId;
//   Subscription sub = profileId.listen([](const QString& id) { ... });
//   profileId.set(u"p1"_s);   // calls the listener
//   profileId.set(u"p1"_s);   // no change, no call
//
// A Subscription removes its listener when destroyed or cancelled; it stays
// safe after the Observable is gone. During a notification listeners may
// cancel themselves or others (a cancelled listener is not called afterwards),
// add listeners (those hear the next change, not the current one) and set a
// new value (the listeners not yet called then hear only the newest value) or
// destroy the Observable (nobody else is called).
// Not thread-safe: use one thread, normally the UI thread.

#include <QObject>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace parlowen {

namespace detail {
class ListenerRegistry {
public:
    virtual ~ListenerRegistry() = default;
    virtual void removeListener(std::uint64_t id) = 0;
};
} // namespace detail

class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::ListenerRegistry> registry, std::uint64_t id)
        : m_registry(std::move(registry))
        , m_id(id)
    {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept
        : m_registry(std::move(other.m_registry))
        , m_id(std::exchange(other.m_id, 0))
    {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_registry = std::move(other.m_registry);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto registry = m_registry.lock())
            registry->removeListener(m_id);
        m_registry.reset();
        m_id = 0;
    }

    // True until cancelled or until the Observable is gone.
    bool isActive() const { return m_id != 0 && !m_registry.expired(); }

private:
    std::weak_ptr<detail::ListenerRegistry> m_registry;
    std::uint64_t m_id = 0;
};

template <typename T>
class Observable {
public:
    using Callback = std::function<void(const T&)>;

    Observable()
        : m_state(std::make_shared<State>())
    {}
    explicit Observable(T initial)
        : m_state(std::make_shared<State>(std::move(initial)))
    {}
    ~Observable() { m_state->listeners.clear(); } // ends a notification under way
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const { return m_state->value; }

    // Stores the value; returns true and notifies when it differs from the old one.
    bool set(T value)
    {
        if (m_state->value == value)
            return false;
        m_state->value = std::move(value);
        notify(m_state);
        return true;
    }

    Subscription listen(Callback callback, bool fireImmediately = false)
    {
        const std::uint64_t id = m_state->add(std::move(callback));
        Subscription subscription(std::weak_ptr<detail::ListenerRegistry>(m_state), id);
        if (fireImmediately)
            m_state->callIfListening(id);
        return subscription;
    }

    // The listener lives as long as `context` (and the Observable) do.
    void listen(QObject* context, Callback callback, bool fireImmediately = false)
    {
        auto subscription = std::make_shared<Subscription>(listen(std::move(callback), fireImmediately));
        QObject::connect(context, &QObject::destroyed, [subscription] { subscription->cancel(); });
    }

    std::size_t listenerCount() const { return m_state->listeners.size(); }

private:
    struct Listener {
        std::uint64_t id;
        std::shared_ptr<Callback> callback;
    };

    struct State final : detail::ListenerRegistry {
        State() = default;
        explicit State(T initial)
            : value(std::move(initial))
        {}

        std::uint64_t add(Callback callback)
        {
            const std::uint64_t id = ++lastId;
            listeners.push_back({id, std::make_shared<Callback>(std::move(callback))});
            return id;
        }

        void removeListener(std::uint64_t id) override
        {
            std::erase_if(listeners, [id](const Listener& l) { return l.id == id; });
        }

        void callIfListening(std::uint64_t id)
        {
            for (const auto& l : listeners) {
                if (l.id == id) {
                    auto callback = l.callback; // survives the listener cancelling itself
                    const T current = value;
                    (*callback)(current);
                    return;
                }
            }
        }

        T value{};
        std::vector<Listener> listeners;
        std::uint64_t lastId = 0;
        std::uint64_t generation = 0;
    };

    static void notify(const std::shared_ptr<State>& stateRef)
    {
        // Hold the state: a listener may destroy the Observable.
        const std::shared_ptr<State> state = stateRef;
        const std::uint64_t generation = ++state->generation;
        const T current = state->value;
        const std::vector<Listener> snapshot = state->listeners;
        for (const Listener& l : snapshot) {
            if (state->generation != generation)
                return; // a newer value was set and has been announced to everyone
            const bool stillListening = std::any_of(state->listeners.begin(), state->listeners.end(),
                                                    [&l](const Listener& x) { return x.id == l.id; });
            if (stillListening)
                (*l.callback)(current);
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace parlowen
