#include "features/lan_share/data/lan_receive_sink.h"

#include "core/errors/app_error.h"
#include "core/utils/sha256.h"

namespace parlowen {

namespace {

const QString kStopped = QStringLiteral("Receiving stopped");

} // namespace

LanReceiveSink::LanReceiveSink(std::shared_ptr<LanReceivedFiles> files, Options options)
    : m_files(std::move(files))
    , m_maxBufferedBytes(qMax<qint64>(1, options.maxBufferedBytes))
    , m_beforeWrite(std::move(options.beforeWrite))
    , m_callbacks(std::make_shared<Callbacks>(Callbacks{std::move(options.roomAgain), std::move(options.failed)}))
    , m_mailbox(new QObject)
{
    m_hasher = std::thread([this] { runHasher(); });
    m_writer = std::thread([this] { runWriter(); });
}

LanReceiveSink::~LanReceiveSink()
{
    stop();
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
        if (m_stopping || !m_failure.isEmpty())
            return;
        if (step.kind == Kind::append) {
            m_buffered += step.size();
            if (m_buffered >= m_maxBufferedBytes)
                m_waitingForRoom = true;
            wake = m_waitingForRoom || qsizetype(m_toHash.size()) + 1 >= kWakeBatch;
        }
        m_toHash.push_back(std::move(step));
    }
    if (wake)
        m_hashWork.notify_one();
}

void LanReceiveSink::open(int fileIndex, const QString& fileName)
{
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
        if (m_stopping || !m_failure.isEmpty()) {
            settle(step);
            return future;
        }
        m_toHash.push_back(std::move(step));
    }
    m_hashWork.notify_one();
    return future;
}

void LanReceiveSink::settle(Step& step)
{
    if (step.kind == Kind::append) {
        m_buffered -= step.size();
        step.bytes = QByteArray();
        if (m_waitingForRoom && m_buffered <= m_maxBufferedBytes / 2) {
            m_waitingForRoom = false;
            post([](Callbacks& callbacks) {
                if (callbacks.roomAgain)
                    callbacks.roomAgain();
            });
        }
    } else if (step.kind == Kind::finish && step.promise) {
        const QString error = !m_failure.isEmpty() ? m_failure : m_stopping ? kStopped : QString();
        step.promise->addResult(Outcome{m_digests, error});
        step.promise->finish();
        step.promise.reset();
    }
}

void LanReceiveSink::dropQueued()
{
    for (Step& step : m_toHash)
        settle(step);
    for (Step& step : m_toWrite)
        settle(step);
    m_toHash.clear();
    m_toWrite.clear();
}

void LanReceiveSink::runHasher()
{
    // Only this thread sees the digests in progress.
    std::map<int, Sha256> hashes;
    for (;;) {
        Step step;
        {
            std::unique_lock lock(m_mutex);
            m_hashWork.wait(lock, [this] { return m_stopping || !m_toHash.empty(); });
            if (m_stopping)
                return;
            step = std::move(m_toHash.front());
            m_toHash.pop_front();
        }
        switch (step.kind) {
        case Kind::open:
            hashes[step.index] = Sha256();
            break;
        case Kind::append:
            hashes[step.index].addData(step.data());
            break;
        case Kind::close:
            step.digest = hashes[step.index].hexResult();
            hashes.erase(step.index);
            break;
        case Kind::finish:
            break;
        }
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping || !m_failure.isEmpty()) {
                settle(step);
                if (m_stopping)
                    return;
                continue;
            }
            // The writer also gets what there is when this thread runs dry.
            wake = step.kind != Kind::append || qsizetype(m_toWrite.size()) + 1 >= kWakeBatch || m_toHash.empty();
            m_toWrite.push_back(std::move(step));
        }
        if (wake)
            m_writeWork.notify_one();
    }
}

void LanReceiveSink::runWriter()
{
    for (;;) {
        Step step;
        {
            std::unique_lock lock(m_mutex);
            m_writeWork.wait(lock, [this] { return m_stopping || !m_toWrite.empty(); });
            if (m_stopping)
                return;
            step = std::move(m_toWrite.front());
            m_toWrite.pop_front();
        }
        QString error;
        try {
            switch (step.kind) {
            case Kind::open:
                m_files->open(step.index, step.name);
                break;
            case Kind::append:
                if (m_beforeWrite)
                    m_beforeWrite(m_stopping);
                if (!m_stopping)
                    m_files->write(step.index, step.data());
                break;
            case Kind::close:
                m_files->close(step.index);
                break;
            case Kind::finish:
                break;
            }
        } catch (const std::exception& failure) {
            error = formatErrorText(failure);
        }
        const std::lock_guard lock(m_mutex);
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
        dropQueued();
    }
    m_hashWork.notify_all();
    m_writeWork.notify_all();
    if (m_hasher.joinable())
        m_hasher.join();
    if (m_writer.joinable())
        m_writer.join();
}

} // namespace parlowen
