/*
 * Runs two threads per file: read() frames chunks into m_toHash, hash() feeds their data to
 * SHA-256 and moves them to m_frames, and take() hands them out in file order without blocking.
 * All queues and flags are shared under m_mutex. m_room holds the reader back, m_toHashReady wakes
 * the hasher, and m_ready tells a caller whose take() found nothing. The digest is set only after
 * the hasher has seen the reader finish.
 */
#include "features/lan_share/data/lan_chunk_reader.h"

#include "core/errors/app_error.h"
#include "core/utils/sha256.h"
#include "features/lan_share/domain/lan_protocol.h"

#include <QFileInfo>

namespace parlowen {

LanChunkReader::LanChunkReader(std::unique_ptr<QFile> file, qint64 size, int fileIndex, int depth,
                               std::function<void()> ready)
    : m_file(std::move(file))
    , m_size(size)
    , m_ready(std::move(ready))
    , m_depth(qMax(1, depth))
{
    // Both threads reach the members through this, so stop() must join them before the members go.
    m_reader = std::thread([this, fileIndex] { read(fileIndex, m_depth); });
    m_hasher = std::thread([this] { hash(); });
}

LanChunkReader::~LanChunkReader()
{
    stop();
}

void LanChunkReader::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Dropping both queues frees the buffered frames, and the waiting threads see m_stopping
        // at once.
        m_toHash.clear();
        m_frames.clear();
    }
    m_room.notify_all();
    m_toHashReady.notify_all();
    if (m_reader.joinable())
        m_reader.join();
    if (m_hasher.joinable())
        m_hasher.join();
}

void LanChunkReader::read(int fileIndex, int depth)
{
    qint64 read = 0;
    QString error;
    while (read < m_size) {
        {
            std::unique_lock lock(m_mutex);
            // With depth 128 the reader stops at 128 queued frames and resumes only at 120 or
            // fewer. With a depth of 8 or less, qMax(0, …) makes it wait for both queues to empty.
            if (qsizetype(m_toHash.size() + m_frames.size()) >= depth) {
                // Full: what was read goes to the digest now, and reading
                // goes on once a batch has been taken.
                if (!m_toHash.empty())
                    m_toHashReady.notify_one();
                m_readerWaiting = true;
                m_room.wait(lock, [&] {
                    return m_stopping || qsizetype(m_toHash.size() + m_frames.size()) <= qMax(0, depth - kWakeBatch);
                });
                m_readerWaiting = false;
            }
            if (m_stopping)
                return;
        }
        // The last chunk carries what is left: a size of one kChunkSize plus one byte ends with a
        // one-byte chunk.
        const qint64 want = qMin<qint64>(LanProtocol::kChunkSize, m_size - read);
        // One buffer per chunk, read in place behind its header: the socket
        // takes it without another copy and the digest reads the same bytes.
        QByteArray frame(LanProtocol::kChunkHeaderSize + want, Qt::Uninitialized);
        const qint64 got = m_file->read(frame.data() + LanProtocol::kChunkHeaderSize, want);
        if (got < 0) {
            error = QStringLiteral("Cannot read %1: %2").arg(QFileInfo(*m_file).fileName(), m_file->errorString());
            break;
        }
        // A file shorter now than m_size ends reading early without an error; the digest covers
        // only what was read.
        if (got == 0)
            break;
        frame.resize(LanProtocol::kChunkHeaderSize + got);
        LanProtocol::writeChunkHeader(frame.data(), fileIndex, got);
        read += got;
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_toHash.push_back(std::move(frame));
            wake = m_toHash.size() >= kWakeBatch;
        }
        if (wake)
            m_toHashReady.notify_one();
    }
    m_file->close();
    {
        const std::lock_guard lock(m_mutex);
        m_readDone = true;
        m_readError = error;
    }
    m_toHashReady.notify_one();
}

void LanChunkReader::hash()
{
    Sha256 digest;
    for (;;) {
        QByteArray frame;
        {
            std::unique_lock lock(m_mutex);
            m_toHashReady.wait(lock, [this] { return m_stopping || !m_toHash.empty() || m_readDone; });
            if (m_stopping)
                return;
            // Empty with m_readDone set means every frame read has been hashed.
            if (m_toHash.empty())
                break;
            frame = std::move(m_toHash.front());
            m_toHash.pop_front();
        }
        digest.addData(QByteArrayView(frame).sliced(LanProtocol::kChunkHeaderSize));
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_frames.push_back(std::move(frame));
            // m_wantReady is set only by a take() that found nothing; m_ready then runs once for
            // it, outside the lock.
            wake = std::exchange(m_wantReady, false);
        }
        if (wake)
            m_ready();
    }
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_error = m_readError;
        // After a read failure the digest stays empty, and take() throws m_error instead of giving
        // the end.
        m_digest = m_readError.isEmpty() ? digest.hexResult() : QString();
        wake = std::exchange(m_wantReady, false);
    }
    if (wake)
        m_ready();
}

LanChunkReader::Next LanChunkReader::take()
{
    Next next;
    bool roomMade = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_frames.empty()) {
            next.frame = std::move(m_frames.front());
            m_frames.pop_front();
            // The reader is woken only while it waits and the queues are at its resume threshold,
            // the same test as its wait predicate.
            roomMade = m_readerWaiting && qsizetype(m_toHash.size() + m_frames.size()) <= qMax(0, m_depth - kWakeBatch);
        } else if (m_finished) {
            if (!m_error.isEmpty())
                throw AppError(m_error);
            next.end = true;
        } else {
            m_wantReady = true;
        }
    }
    if (roomMade)
        m_room.notify_one();
    return next;
}

QString LanChunkReader::digest() const
{
    const std::lock_guard lock(m_mutex);
    return m_digest;
}

} // namespace parlowen
