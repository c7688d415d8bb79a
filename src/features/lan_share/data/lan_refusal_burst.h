#pragma once

// Which addresses are turned away "busy" faster than a person retries: a
// peer that reconnects in a loop while the slot is held. The refusals of an
// address are counted in windows that start with its first refusal; past
// the limit within one, its further connections until the window ends are
// closed unanswered, so a loop costs the sender no more than accepting.
// Someone retrying by hand, a few times seconds apart, always gets the
// answer. Held for a bounded number of addresses.

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <algorithm>
#include <chrono>

namespace parlowen {

class LanRefusalBurst {
public:
    static constexpr qsizetype kMaxAddresses = 256;

    enum class Verdict {
        // Refuse it with the answer.
        answer,
        // Close it unanswered: the first of its address in this window.
        cutOff,
        // Close it unanswered, as those before it.
        stillCutOff,
    };

    // At most `refusals` answered per address within `window` (refusals <= 0:
    // no limit); applies to windows that start afterwards and to the ones
    // running.
    LanRefusalBurst(int refusals, std::chrono::milliseconds window)
        : m_limit(refusals)
        , m_window(window)
    {
        m_clock.start();
    }

    void setLimit(int refusals, std::chrono::milliseconds window)
    {
        m_limit = refusals;
        m_window = window;
    }
    int limit() const { return m_limit; }
    std::chrono::milliseconds window() const { return m_window; }

    // A connection of `address` that is to be refused.
    Verdict note(const QString& address)
    {
        if (m_limit <= 0)
            return Verdict::answer;
        const qint64 now = m_clock.elapsed();
        auto it = m_addresses.find(address);
        if (it != m_addresses.end() && now - it->start >= m_window.count())
            *it = Entry{now, 0};
        if (it == m_addresses.end()) {
            if (m_addresses.size() >= kMaxAddresses)
                makeRoom(now);
            it = m_addresses.insert(address, Entry{now, 0});
        }
        // Saturates: only "within the limit, just past it, or further" matters.
        if (it->refusals <= m_limit)
            ++it->refusals;
        if (it->refusals <= m_limit)
            return Verdict::answer;
        if (it->told)
            return Verdict::stillCutOff;
        it->told = true;
        return Verdict::cutOff;
    }

    // How long the window of `address` still runs.
    std::chrono::milliseconds remaining(const QString& address) const
    {
        const auto it = m_addresses.constFind(address);
        if (it == m_addresses.cend())
            return std::chrono::milliseconds(0);
        return std::chrono::milliseconds(std::max<qint64>(0, it->start + m_window.count() - m_clock.elapsed()));
    }

private:
    struct Entry {
        qint64 start = 0;
        int refusals = 0;
        bool told = false;
    };

    // Room for a new address: those whose window has passed go, then those
    // still within the limit (at worst they are answered a few times more),
    // and all when every one is cut off.
    void makeRoom(qint64 now)
    {
        m_addresses.removeIf(
            [&](const QHash<QString, Entry>::iterator& it) { return now - it->start >= m_window.count(); });
        if (m_addresses.size() >= kMaxAddresses)
            m_addresses.removeIf([&](const QHash<QString, Entry>::iterator& it) { return it->refusals <= m_limit; });
        if (m_addresses.size() >= kMaxAddresses)
            m_addresses.clear();
    }

    int m_limit;
    std::chrono::milliseconds m_window;
    QElapsedTimer m_clock;
    QHash<QString, Entry> m_addresses;
};

} // namespace parlowen
