#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace parlowen {

// The last writes screens start on their way out (progress, working
// copies). They are not awaited by the screen, but the shutdown awaits
// them before it disposes the services they write through.
//
// Work that runs on its own and writes beside the user's files (an MKV
// export) is not to be finished at the close but stopped and cleaned up:
// it holds a Hold while it runs, and the close asks it to stop and waits for
// it like for a write.
class PendingWrites : public QObject {
    Q_OBJECT
public:
    // Counts as a pending write while it lives; goes on the owner's thread.
    class Hold {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class PendingWrites;
        Hold(PendingWrites* owner, int id);
        QPointer<PendingWrites> m_owner;
        int m_id;
    };

    // Starts `task` at once, like spawn: its failure is reported, not thrown.
    void start(const QString& source, QCoro::Task<void>&& task);
    // Holds the close for work that `stop` ends (it must not throw). Once
    // the close has begun, `stop` is called at once.
    std::unique_ptr<Hold> hold(std::function<void()> stop);
    int count() const { return m_count; }
    // The close: asks held work to stop, then completes when every started
    // write and every hold has ended (true) or `limit` passed first (false).
    QCoro::Task<bool> settle(std::chrono::milliseconds limit);

Q_SIGNALS:
    void settled();

private:
    void release(int id);

    int m_count = 0;
    int m_nextHold = 0;
    bool m_closing = false;
    std::map<int, std::function<void()>> m_stops;
};

} // namespace parlowen
