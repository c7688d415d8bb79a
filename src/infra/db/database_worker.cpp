#include "infra/db/database_worker.h"

#include <QMetaObject>

namespace parlowen {

DatabaseWorker::DatabaseWorker(const QString& name)
{
    m_thread.setObjectName(name);
    m_context = new QObject();
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

DatabaseWorker::~DatabaseWorker()
{
    stop();
    delete m_context;
}

bool DatabaseWorker::post(std::function<void()> job)
{
    QMutexLocker lock(&m_mutex);
    if (m_stopped)
        return false;
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
    return true;
}

void DatabaseWorker::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        // Queued behind every job posted so far, so those still run.
        QMetaObject::invokeMethod(
            m_context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    }
    if (!isWorkerThread())
        m_thread.wait();
}

namespace detail {

QObject* resumeContextForThisThread()
{
    // One object per awaiting thread receives the resumptions; it lives as
    // long as the thread does.
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

void resumeOnThisThreadLater(QObject* context, std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace detail

} // namespace parlowen
