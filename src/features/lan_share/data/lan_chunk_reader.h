#pragma once

// Reads a file ahead of the socket: each chunk comes out already framed as a
// type-3 message and hashed, so reading and hashing the next chunks overlap
// with the socket's writes. One thread reads, another hashes (the digest
// alone runs at about the network's speed), at most `depth` frames wait
// between them and the socket. The threads end when the file has been read,
// on a failure, or at stop() (which the destructor calls).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace parlowen {

class LanChunkReader {
public:
    // `file` is open for reading; `size` bytes of it are sent (what it had
    // when it was opened). `ready` runs on the reader's thread when a frame
    // or the end comes after take() found nothing; it must only post.
    LanChunkReader(std::unique_ptr<QFile> file, qint64 size, int fileIndex, int depth, std::function<void()> ready);
    ~LanChunkReader();
    LanChunkReader(const LanChunkReader&) = delete;
    LanChunkReader& operator=(const LanChunkReader&) = delete;

    struct Next {
        // The next whole frame; empty when none is ready or at the end.
        QByteArray frame;
        // Every byte has been framed and taken: digest() is final.
        bool end = false;
    };
    // The next frame, in file order, without waiting. Throws AppError
    // ("Cannot read <name>: <why>") once reading has failed.
    Next take();
    // The SHA-256 (lower-case hex) of the bytes framed, once take() gave the end.
    QString digest() const;

    // Ends the thread; frames not taken are dropped. Idempotent.
    void stop();

private:
    // A thread that waits for work is woken once this many frames wait for
    // it (or at the end), not for each one: fewer switches between threads.
    static constexpr int kWakeBatch = 8;

    void read(int fileIndex, int depth);
    void hash();

    std::unique_ptr<QFile> m_file;
    const qint64 m_size;
    std::function<void()> m_ready;

    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_toHashReady;
    // Read, not yet hashed.
    std::deque<QByteArray> m_toHash;
    // Hashed, for take().
    std::deque<QByteArray> m_frames;
    bool m_readDone = false;
    bool m_readerWaiting = false;
    int m_depth = 1;
    QString m_readError;
    bool m_finished = false;
    bool m_stopping = false;
    bool m_wantReady = false;
    QString m_error;
    QString m_digest;
    std::thread m_reader;
    std::thread m_hasher;
};

} // namespace parlowen
