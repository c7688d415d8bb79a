/*
 * Writes received file bytes on a worker thread. The caller queues open, append, close and finish
 * steps, and run() carries them out one at a time, in order, hashing each file with SHA-256 as it
 * writes and keeping the digest when the file closes. Appended bytes count against a limit; once
 * it is reached the sink reports itself full, and it calls roomAgain when the backlog falls back
 * to half. The first error is kept, reported through failed, and drops every queued step.
 * Callbacks are posted through a mailbox object that belongs to the constructing thread.
 */
#include "features/lan_share/data/lan_receive_sink.h"

#include "core/errors/app_error.h"
#include "core/utils/sha256.h"

#include <cstring>

namespace parlowen {

namespace {

const QString kStopped = QStringLiteral("Receiving stopped");

} // namespace

// A limit of zero or less becomes 1, so any non-empty append marks the sink as full.
LanReceiveSink::LanReceiveSink(std::shared_ptr<LanReceivedFiles> files, Options options)
    : m_files(std::move(files))
    , m_maxBufferedBytes(qMax<qint64>(1, options.maxBufferedBytes))
    , m_beforeWrite(std::move(options.beforeWrite))
    , m_callbacks(std::make_shared<Callbacks>(Callbacks{std::move(options.roomAgain), std::move(options.failed)}))
    , m_mailbox(new QObject)
    , m_staging(static_cast<char*>(::operator new[](kStagingSize, kStagingAlignment)))
{
    // The worker thread starts in the body, after every member initializer has run.
    m_thread = std::thread([this] { run(); });
}

LanReceiveSink::~LanReceiveSink()
{
    stop();
    // Dropping the callbacks first means any posted call that runs later finds nothing to invoke.
    m_callbacks.reset();
    // Not deleted here: the owner may be inside one of its calls right now.
    m_mailbox->deleteLater();
}

void LanReceiveSink::post(std::function<void(Callbacks&)> call)
{
    // The callbacks go with the sink; a call posted before its end finds none.
    const std::weak_ptr<Callbacks> callbacks = m_callbacks;
    QMetaObject::invokeMethod(
        m_mailbox,
        [callbacks, call = std::move(call)] {
            if (const std::shared_ptr<Callbacks> alive = callbacks.lock())
                call(*alive);
        },
        Qt::QueuedConnection);
}

void LanReceiveSink::push(Step step)
{
    bool wake = true;
    {
        const std::lock_guard lock(m_mutex);
        // After a stop or a failure, new steps are discarded without touching the buffered count.
        if (m_stopping || !m_failure.isEmpty())
            return;
        if (step.kind == Kind::append) {
            m_buffered += step.size();
            if (m_buffered >= m_maxBufferedBytes)
                m_waitingForRoom = true;
            // Appends below the limit do not wake the worker until kWakeBatch steps are waiting;
            // open, close and a full buffer always wake it.
            wake = m_waitingForRoom || qsizetype(m_queue.size()) + 1 >= kWakeBatch;
        }
        m_queue.push_back(std::move(step));
    }
    if (wake)
        m_work.notify_one();
}

void LanReceiveSink::open(int fileIndex, const QString& fileName)
{
    // m_accepted is used only on the caller's side, without the lock; open resets the file's count
    // to zero.
    m_accepted[fileIndex] = 0;
    Step step = Step::of(Kind::open, fileIndex);
    step.name = fileName;
    push(std::move(step));
}

bool LanReceiveSink::append(int fileIndex, const QByteArray& bytes, qsizetype offset)
{
    Step step = Step::of(Kind::append, fileIndex);
    step.bytes = bytes;
    step.offset = offset;
    // An empty append queues nothing and only reports whether there is room.
    if (step.size() <= 0)
        return !isFull();
    m_accepted[fileIndex] += step.size();
    push(std::move(step));
    return !isFull();
}

void LanReceiveSink::close(int fileIndex)
{
    push(Step::of(Kind::close, fileIndex));
}

qint64 LanReceiveSink::acceptedBytes(int fileIndex) const
{
    const auto it = m_accepted.find(fileIndex);
    return it == m_accepted.end() ? 0 : it->second;
}

qint64 LanReceiveSink::bufferedBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_buffered;
}

bool LanReceiveSink::isFull() const
{
    const std::lock_guard lock(m_mutex);
    return m_buffered >= m_maxBufferedBytes;
}

bool LanReceiveSink::hasFailed() const
{
    const std::lock_guard lock(m_mutex);
    return !m_failure.isEmpty();
}

QFuture<LanReceiveSink::Outcome> LanReceiveSink::finish()
{
    Step step = Step::of(Kind::finish, 0);
    step.promise = std::make_shared<QPromise<Outcome>>();
    step.promise->start();
    QFuture<Outcome> future = step.promise->future();
    {
        const std::lock_guard lock(m_mutex);
        // After a stop or a failure the future is settled at once with that error instead of being
        // queued.
        if (m_stopping || !m_failure.isEmpty()) {
            settle(step);
            return future;
        }
        m_queue.push_back(std::move(step));
    }
    m_work.notify_one();
    return future;
}

void LanReceiveSink::settle(Step& step)
{
    if (step.kind == Kind::append) {
        m_buffered -= step.size();
        step.bytes = QByteArray();
        // roomAgain fires once per full spell, when the backlog falls to half the limit: with a
        // limit of 64 MiB, at 32 MiB or less.
        if (m_waitingForRoom && m_buffered <= m_maxBufferedBytes / 2) {
            m_waitingForRoom = false;
            post([](Callbacks& callbacks) {
                if (callbacks.roomAgain)
                    callbacks.roomAgain();
            });
        }
    } else if (step.kind == Kind::finish && step.promise) {
        // A recorded failure takes precedence over stopping; with neither, the outcome's error
        // text is empty.
        const QString error = !m_failure.isEmpty() ? m_failure : m_stopping ? kStopped : QString();
        step.promise->addResult(Outcome{m_digests, error});
        step.promise->finish();
        step.promise.reset();
    }
}

void LanReceiveSink::dropQueued()
{
    // Settling each dropped append returns its bytes to the count, and a dropped finish resolves
    // its future with the current error.
    for (Step& step : m_queue)
        settle(step);
    m_queue.clear();
}

QString LanReceiveSink::work(Step& step, std::map<int, Sha256>& hashes)
{
    try {
        switch (step.kind) {
        case Kind::open:
            m_files->open(step.index, step.name);
            hashes[step.index] = Sha256();
            break;
        case Kind::append: {
            // Piece by piece through the aligned buffer: one read of the
            // message's bytes, then the digest and the write from the cache.
            Sha256& hash = hashes[step.index];
            const QByteArrayView data = step.data();
            for (qsizetype at = 0; at < data.size();) {
                const qsizetype n = qMin<qsizetype>(kStagingSize, data.size() - at);
                std::memcpy(m_staging.get(), data.data() + at, size_t(n));
                const QByteArrayView piece(m_staging.get(), n);
                hash.addData(piece);
                if (m_beforeWrite)
                    m_beforeWrite(m_stopping);
                // A stop can end a long append between pieces instead of after the whole message.
                if (m_stopping)
                    break;
                m_files->write(step.index, piece);
                at += n;
            }
            break;
        }
        case Kind::close:
            m_files->close(step.index);
            // The digest is taken only on close and the running hash erased, so reopening an index
            // starts a fresh hash.
            step.digest = hashes[step.index].hexResult();
            hashes.erase(step.index);
            break;
        case Kind::finish:
            break;
        }
    } catch (const std::exception& failure) {
        // Any exception from the file store becomes the step's error text; nothing escapes the
        // worker thread.
        return formatErrorText(failure);
    }
    return QString();
}

void LanReceiveSink::run()
{
    // Only this thread sees the digests in progress.
    std::map<int, Sha256> hashes;
    for (;;) {
        Step step;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // A stop leaves at once; stop() has already settled every queued step through
            // dropQueued.
            if (m_stopping)
                return;
            step = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const QString error = work(step, hashes);
        const std::lock_guard lock(m_mutex);
        // Only the first error is recorded, and none while stopping.
        if (!error.isEmpty() && !m_stopping && m_failure.isEmpty()) {
            m_failure = error;
            post([error](Callbacks& callbacks) {
                if (callbacks.failed)
                    callbacks.failed(error);
            });
            dropQueued();
        } else if (error.isEmpty() && step.kind == Kind::close) {
            m_digests.append({step.index, step.digest});
        }
        // A step is settled only after its work, so an append's bytes leave the buffered count
        // once they are written.
        settle(step);
        if (m_stopping)
            return;
    }
}

void LanReceiveSink::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Queued steps are settled under the lock before the worker is woken, so a pending finish
        // resolves with "Receiving stopped" unless a failure was recorded first.
        dropQueued();
    }
    m_work.notify_all();
    // Joining waits for the step in progress; an append stops between pieces once m_stopping is
    // set.
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace parlowen
