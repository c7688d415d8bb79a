#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>

namespace parlowen {

// The last writes screens start on their way out (progress, working
// copies). They are not awaited by the screen, but the shutdown awaits
// them before it disposes the services they write through.
class PendingWrites : public QObject {
    Q_OBJECT
public:
    // Starts `task` at once, like spawn: its failure is reported, not thrown.
    void start(const QString& source, QCoro::Task<void>&& task);
    int count() const { return m_count; }
    // Completes when every started write has ended (true) or `limit` passed
    // first (false).
    QCoro::Task<bool> settle(std::chrono::milliseconds limit);

Q_SIGNALS:
    void settled();

private:
    int m_count = 0;
};

} // namespace parlowen
