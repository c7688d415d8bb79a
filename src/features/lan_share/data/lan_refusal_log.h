#pragma once

// How often the sender logs the connections it refuses, per address: a peer
// that reconnects in a loop must not write a line per connection. The first
// refusal of an address is logged; later ones within the interval are only
// counted, and the first one after it is logged with that count. Held for a
// bounded number of addresses.

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace parlowen {

class LanRefusalLog {
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{5000};
    static constexpr qsizetype kMaxAddresses = 256;

    explicit LanRefusalLog(std::chrono::milliseconds interval = kDefaultInterval)
        : m_interval(interval)
    {
        m_clock.start();
    }

    // A refusal of `address`. When it is to be logged: how many of the
    // address's refusals went unlogged since its last line; else none.
    std::optional<int> note(const QString& address)
    {
        const qint64 now = m_clock.elapsed();
        auto it = m_addresses.find(address);
        if (it != m_addresses.end() && now - it->lastLine < m_interval.count()) {
            ++it->unlogged;
            return std::nullopt;
        }
        if (it == m_addresses.end()) {
            if (m_addresses.size() >= kMaxAddresses)
                forgetQuiet(now);
            it = m_addresses.insert(address, Entry{});
        }
        it->lastLine = now;
        return std::exchange(it->unlogged, 0);
    }

private:
    struct Entry {
        qint64 lastLine = 0;
        int unlogged = 0;
    };

    // Room for a new address: those past their interval go (a count they
    // still held is lost; it only told how many), and all when none is.
    void forgetQuiet(qint64 now)
    {
        for (auto it = m_addresses.begin(); it != m_addresses.end();) {
            if (now - it->lastLine >= m_interval.count())
                it = m_addresses.erase(it);
            else
                ++it;
        }
        if (m_addresses.size() >= kMaxAddresses)
            m_addresses.clear();
    }

    std::chrono::milliseconds m_interval;
    QElapsedTimer m_clock;
    QHash<QString, Entry> m_addresses;
};

} // namespace parlowen
