#pragma once

// The receiver's file sink behind the socket: chunks that passed the
// receiver's checks are queued here and hashed and written on one thread of
// the sink's own, so the socket's thread only reads. The queue holds at most
// maxBufferedBytes of chunk data, plus the one chunk that crossed the bound;
// the owner stops reading while isFull() and goes on at roomAgain. A chunk's
// bytes are the received message's own (shared, not copied) until the sink's
// thread takes them: it copies each piece once into a small aligned buffer
// of its own, and hashes and writes it from there while it is in that core's
// cache. The system copies into the file cache at twice the speed from such
// a buffer as from the message's bytes (filled on another core, and one byte
// off alignment behind the file index), which more than pays for the copy.

#include "core/utils/sha256.h"
#include "features/lan_share/data/lan_received_files.h"
#include "features/lan_share/domain/lan_protocol.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPromise>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace parlowen {

class LanReceiveSink {
public:
    static constexpr qint64 kDefaultMaxBufferedBytes = 128 * qint64(LanProtocol::kChunkSize);

    struct Options {
        qint64 maxBufferedBytes = kDefaultMaxBufferedBytes;
        // Both run on the owner's thread (the one that made the sink), posted
        // from the sink's threads, and may dispose of the sink.
        // The buffered bytes fell to half the bound after isFull() was true.
        std::function<void()> roomAgain;
        // The first failure (a file not made, a write or its flush refused)
        // as its AppError text; nothing more is written after it.
        std::function<void(const QString&)> failed;
        // Runs on the sink's thread before each chunk is written; `stopping`
        // turns true at stop(). A test holds it back to stand for a slow disk.
        std::function<void(const std::atomic<bool>& stopping)> beforeWrite;
    };

    struct Outcome {
        // The SHA-256 (lower-case hex) of each closed file, in close order.
        QList<QPair<int, QString>> digests;
        // The first failure's text; empty when there was none.
        QString error;
    };

    // The files are written through `files` (LanReceivedFiles::open, write
    // and close) on the sink's thread only, until stop().
    LanReceiveSink(std::shared_ptr<LanReceivedFiles> files, Options options);
    // Stops (see stop()).
    ~LanReceiveSink();
    LanReceiveSink(const LanReceiveSink&) = delete;
    LanReceiveSink& operator=(const LanReceiveSink&) = delete;

    // The owner's side, in file order; none of these waits on the disk.
    // Starts the file of an index (LanReceivedFiles::open, on the sink's thread).
    void open(int fileIndex, const QString& fileName);
    // Queues bytes[offset..] for the file; false when the queue is now full.
    bool append(int fileIndex, const QByteArray& bytes, qsizetype offset);
    // Ends the file: its digest joins the outcome.
    void close(int fileIndex);
    // Bytes appended for the index so far, written or not.
    qint64 acceptedBytes(int fileIndex) const;
    // Chunk bytes queued and not yet written (or dropped).
    qint64 bufferedBytes() const;
    bool isFull() const;
    bool hasFailed() const;

    // Completes once every step queued before it has been done (or dropped
    // after a failure, or at stop()): the digests so far and the failure.
    QFuture<Outcome> finish();

    // Drops what is queued and ends the thread; a write in progress
    // completes first. A pending finish() completes with "Receiving stopped"
    // unless a failure came before. Idempotent; the files stay open for
    // LanReceivedFiles::cleanup().
    void stop();

private:
    // The thread, when it waits for chunks, is woken once this many wait for
    // it (or for a step that is not a chunk, or when the queue is full), not
    // for each one: fewer switches between threads.
    static constexpr qsizetype kWakeBatch = 8;

    enum class Kind { open, append, close, finish };
    struct Step {
        static Step of(Kind kind, int index)
        {
            Step step;
            step.kind = kind;
            step.index = index;
            return step;
        }

        Kind kind = Kind::append;
        int index = 0;
        QString name;
        QByteArray bytes;
        qsizetype offset = 0;
        QString digest;
        std::shared_ptr<QPromise<Outcome>> promise;
        qsizetype size() const { return bytes.size() - offset; }
        QByteArrayView data() const { return QByteArrayView(bytes.constData() + offset, size()); }
    };
    struct Callbacks {
        std::function<void()> roomAgain;
        std::function<void(const QString&)> failed;
    };

    void push(Step step);
    void run();
    // On the sink's thread: does one step; the failure's text, if any.
    QString work(Step& step, std::map<int, Sha256>& hashes);
    // With m_mutex held: a step that will not be worked on is done with.
    void settle(Step& step);
    void dropQueued();
    void post(std::function<void(Callbacks&)> call);

    std::shared_ptr<LanReceivedFiles> m_files;
    qint64 m_maxBufferedBytes;
    std::function<void(const std::atomic<bool>&)> m_beforeWrite;
    std::shared_ptr<Callbacks> m_callbacks;
    // Lives on the owner's thread; the sink's threads post to it.
    QObject* m_mailbox;
    std::map<int, qint64> m_accepted;

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<Step> m_queue;
    qint64 m_buffered = 0;
    bool m_waitingForRoom = false;
    QString m_failure;
    QList<QPair<int, QString>> m_digests;
    std::atomic<bool> m_stopping{false};
    // The sink's thread's own buffer (see above), a cache line aligned.
    static constexpr qsizetype kStagingSize = 64 * 1024;
    static constexpr std::align_val_t kStagingAlignment{64};
    struct StagingFree {
        void operator()(char* bytes) const { ::operator delete[](bytes, kStagingAlignment); }
    };
    std::unique_ptr<char[], StagingFree> m_staging;
    std::thread m_thread;
};

} // namespace parlowen
