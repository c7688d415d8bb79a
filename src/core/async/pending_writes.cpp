#include "core/async/pending_writes.h"

#include "core/async/signal_wait.h"
#include "core/async/task.h"

#include <QCoroSignal>
#include <QPointer>

namespace parlowen {

namespace {

QCoro::Task<void> counted(QPointer<PendingWrites> owner, QString source, QCoro::Task<void> task,
                          std::function<void()> done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(source, std::current_exception());
    }
    if (owner)
        done();
}

} // namespace

void PendingWrites::start(const QString& source, QCoro::Task<void>&& task)
{
    ++m_count;
    spawn(source, counted(this, source, std::move(task), [this] {
              if (--m_count == 0)
                  Q_EMIT settled();
          }));
}

QCoro::Task<bool> PendingWrites::settle(std::chrono::milliseconds limit)
{
    if (m_count == 0)
        co_return true;
    QPointer<PendingWrites> self(this);
    auto ended = signalOnce(this, &PendingWrites::settled, limit);
    co_await std::move(ended);
    co_return self && self->m_count == 0;
}

} // namespace parlowen
