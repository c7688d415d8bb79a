#pragma once

#include "core/async/life_guard.h"

#include <QString>
#include <QStringList>

#include <any>
#include <stdexcept>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parlowen {

class Providers;

// A named recipe for one shared service: how to create it from the registry
// (reading the providers it depends on) and, for services that hold
// resources, how to release it. A provider without a recipe is optional: it
// has a value only once someone installs one (overrideWith/overrideWithValue).
template <typename T>
struct Provider {
    using Factory = std::function<std::shared_ptr<T>(Providers&)>;
    const char* name;
    Factory create;
    std::function<void(T&)> release = {};
};

// The root scope: owns every shared service. Each is created lazily on its
// first read (its inputs first, as its factory reads them) and handed to
// every later reader. A creation that throws passes the error to the reader
// and stores nothing, so the next read tries again. At the end every value
// is released and destroyed in reverse creation order.
//
// Tests replace a provider's factory (or value) before its first read.
// Single-threaded: create and read on the UI thread.
class Providers {
public:
    Providers();
    ~Providers();
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;

    // The provider's value, created on first read. Throws when the creation
    // fails or when an optional provider has nothing installed.
    template <typename T>
    T& read(const Provider<T>& provider);

    // For optional services: the value, or null when the provider has no
    // recipe and nothing is installed. A failing creation still throws.
    template <typename T>
    T* tryRead(const Provider<T>& provider)
    {
        if (!isCreated(provider) && !provider.create && !m_overrides.contains(&provider))
            return nullptr;
        return &read(provider);
    }

    template <typename T>
    bool isCreated(const Provider<T>& provider) const
    {
        return m_entries.contains(&provider);
    }

    // Takes effect at the next creation of the provider's value.
    template <typename T>
    void overrideWith(const Provider<T>& provider, typename Provider<T>::Factory create)
    {
        m_overrides[&provider] = std::move(create);
    }
    template <typename T>
    void overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value)
    {
        overrideWith(provider, [value](Providers&) { return value; });
    }

    // Names of the created values, oldest first.
    QStringList creationOrder() const;

    // Releases and destroys every value, newest first. Release steps that
    // throw are reported and the rest still run. The registry is empty (and
    // usable) afterwards.
    void disposeAll();

    // Ends when the values are disposed. Work that outlives the screen that
    // started it and holds plain pointers or registry callbacks (an import,
    // a lookup through callbacks) checks it after each wait.
    LifeGuard::Watch watch() const { return m_life->watch(); }

private:
    struct Entry {
        QString name;
        std::shared_ptr<void> value;
        std::function<void()> release;
    };

    std::unordered_map<const void*, Entry> m_entries;
    std::vector<const void*> m_order;
    std::unordered_map<const void*, std::any> m_overrides;
    std::unordered_set<const void*> m_creating;
    // Replaced by disposeAll: watches taken later follow the new values.
    std::unique_ptr<LifeGuard> m_life = std::make_unique<LifeGuard>();
};

// ---- implementation ---------------------------------------------------------------

QString providersCycleMessage(const char* name);
QString providersEmptyMessage(const char* name);
QString providersNotInstalledMessage(const char* name);

template <typename T>
T& Providers::read(const Provider<T>& provider)
{
    const void* key = &provider;
    if (const auto it = m_entries.find(key); it != m_entries.end())
        return *static_cast<T*>(it->second.value.get());
    if (m_creating.contains(key))
        throw std::logic_error(providersCycleMessage(provider.name).toStdString());

    typename Provider<T>::Factory create = provider.create;
    if (const auto it = m_overrides.find(key); it != m_overrides.end())
        create = std::any_cast<typename Provider<T>::Factory>(it->second);
    if (!create)
        throw std::logic_error(providersNotInstalledMessage(provider.name).toStdString());

    m_creating.insert(key);
    std::shared_ptr<T> value;
    try {
        value = create(*this);
    } catch (...) {
        m_creating.erase(key);
        throw;
    }
    m_creating.erase(key);
    if (!value)
        throw std::logic_error(providersEmptyMessage(provider.name).toStdString());

    Entry entry;
    entry.name = QString::fromLatin1(provider.name);
    entry.value = value;
    if (provider.release) {
        T* raw = value.get();
        entry.release = [release = provider.release, raw] { release(*raw); };
    }
    m_entries.emplace(key, std::move(entry));
    m_order.push_back(key);
    return *value;
}

} // namespace parlowen
