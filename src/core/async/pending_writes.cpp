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

PendingWrites::Hold::Hold(PendingWrites* owner, int id)
    : m_owner(owner)
    , m_id(id)
{}

PendingWrites::Hold::~Hold()
{
    if (m_owner)
        m_owner->release(m_id);
}

std::unique_ptr<PendingWrites::Hold> PendingWrites::hold(std::function<void()> stop)
{
    const int id = m_nextHold++;
    ++m_count;
    if (m_closing)
        stop();
    else
        m_stops.emplace(id, std::move(stop));
    return std::unique_ptr<Hold>(new Hold(this, id));
}

void PendingWrites::release(int id)
{
    m_stops.erase(id);
    // A hold goes while its work unwinds (a coroutine's frame, and then the
    // callers it resumes): the close goes on once that is over, not inside it.
    if (--m_count == 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_count == 0)
                    Q_EMIT settled();
            },
            Qt::QueuedConnection);
}

QCoro::Task<bool> PendingWrites::settle(std::chrono::milliseconds limit)
{
    m_closing = true;
    // A stop may end its work (and release its hold) at once.
    std::map<int, std::function<void()>> stops;
    stops.swap(m_stops);
    for (auto& [id, stop] : stops)
        stop();
    if (m_count == 0)
        co_return true;
    QPointer<PendingWrites> self(this);
    auto ended = signalOnce(this, &PendingWrites::settled, limit);
    co_await std::move(ended);
    co_return self && self->m_count == 0;
}

} // namespace parlowen
