// The receiver's sink behind the socket: chunks hashed and written on a
// thread of its own, its queue bounded while the disk is slow, a failed write reported
// with the text the receiver shows, and a stop that ends it at once.

#include "features/lan_share/data/lan_receive_sink.h"

#include "core/utils/atomic_file.h"
#include "core/utils/sha256.h"
#include "support/event_loop.h"
#include "support/page_cache.h"
#include "support/sha256sum.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// A received chunk as the socket delivers it: the file index, then the bytes.
QByteArray chunkMessage(int index, qsizetype size, char fill)
{
    QByteArray payload(1, char(index));
    for (qsizetype i = 0; i < size; ++i)
        payload.append(char(fill + i % 7));
    return payload;
}

// A disk that takes nothing until released (or until the sink stops).
class HeldDisk {
public:
    void operator()(const std::atomic<bool>& stopping)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        // Looks at the sink's flag now and then, as a write that ends in time would.
        while (!m_released && !stopping)
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        --m_waiting;
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool isHolding()
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_released = false;
};

// The threads of this process now (-1 where the system does not list them).
int threadCount()
{
    const QDir tasks(u"/proc/self/task"_s);
    return tasks.exists() ? int(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()) : -1;
}

LanReceiveSink::Outcome awaitOutcome(QFuture<LanReceiveSink::Outcome> future)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 30000))
        return LanReceiveSink::Outcome{{}, u"<not finished>"_s};
    return future.result();
}

} // namespace

class TstLanReceiveSink : public QObject {
    Q_OBJECT

private slots:
    // Files in order, each digest that of its own bytes, written in full and
    // synced to the disk when closed.
    void writesAndHashesEachFile()
    {
        test::TempHome home;
        QMutex mutex;
        QStringList synced;
        const AtomicFile::SyncObserver previous = AtomicFile::setSyncObserver(
            [&](AtomicFile::Synced what, const QString& path) {
                QMutexLocker lock(&mutex);
                if (what == AtomicFile::Synced::File)
                    synced << path;
            });
        const auto restore = qScopeGuard([&] { AtomicFile::setSyncObserver(previous); });
        auto files = std::make_shared<LanReceivedFiles>(home.temp() + u"/t"_s);
        LanReceiveSink sink(files, {});
        Sha256 video;
        sink.open(0, u"v.mp4"_s);
        for (int i = 0; i < 40; ++i) {
            const QByteArray chunk = chunkMessage(0, LanProtocol::kChunkSize - i, char('a' + i % 20));
            video.addData(QByteArrayView(chunk).sliced(1));
            sink.append(0, chunk, 1);
        }
        sink.close(0);
        sink.open(3, u"s.srt"_s);
        sink.append(3, chunkMessage(3, 10, 'x'), 1);
        sink.close(3);
        const LanReceiveSink::Outcome outcome = awaitOutcome(sink.finish());
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.digests.size(), 2);
        QCOMPARE(outcome.digests[0].first, 0);
        QCOMPARE(outcome.digests[0].second, video.hexResult());
        QCOMPARE(outcome.digests[0].second, test::sha256sum(files->path(0)));
        QCOMPARE(outcome.digests[1].first, 3);
        QCOMPARE(outcome.digests[1].second, test::sha256sum(files->path(3)));
        QCOMPARE(sink.acceptedBytes(3), 10);
        QCOMPARE(sink.bufferedBytes(), 0);
        sink.stop();
        QCOMPARE(files->size(0), sink.acceptedBytes(0));
        QMutexLocker lock(&mutex);
        QCOMPARE(
            synced,
            (QStringList{QFileInfo(files->path(0)).absoluteFilePath(), QFileInfo(files->path(3)).absoluteFilePath()}));
    }

    // A long file goes to the disk while it arrives, not all at its close:
    // what came a few megabytes ago is on the disk already, so the sync at
    // the close has little left, and a slow disk holds the sink back instead
    // of the memory filling with pages not yet written.
    void writesToTheDiskWhileTheDataArrive()
    {
        test::TempHome home;
        auto files = std::make_shared<LanReceivedFiles>(home.temp() + u"/t"_s);
        LanReceiveSink sink(files, {});
        sink.open(0, u"v.mp4"_s);
        constexpr qint64 kMegabyte = 1024 * 1024;
        const qint64 step = AtomicFile::WriteBehind::kDefaultStep;
        const qint64 size = 5 * step + 3 * kMegabyte;
        Sha256 video;
        QByteArray chunk(1 + LanProtocol::kChunkSize, Qt::Uninitialized);
        chunk[0] = 0;
        for (qint64 at = 0; at < size; at += LanProtocol::kChunkSize) {
            // Each chunk its own bytes: a chunk written twice or left out shows in the digest.
            std::memset(chunk.data() + 1, int('a' + (at / LanProtocol::kChunkSize) % 26), LanProtocol::kChunkSize);
            std::memcpy(chunk.data() + 1, &at, sizeof at);
            video.addData(QByteArrayView(chunk).sliced(1));
            sink.append(0, chunk, 1);
            QTRY_VERIFY(!sink.isFull());
        }
        QCOMPARE(awaitOutcome(sink.finish()).error, QString());
        // Everything is written, the file is still open and not synced.
        QCOMPARE(files->size(0), size);
        const std::optional<qint64> early = test::bytesNotOnDisk(files->path(0), 0, 3 * step);
        if (!early)
            QSKIP("the system does not tell which pages of a file are on the disk here");
        QCOMPARE(*early, 0);
        sink.close(0);
        const LanReceiveSink::Outcome outcome = awaitOutcome(sink.finish());
        QCOMPARE(outcome.error, QString());
        const QString digest = video.hexResult();
        QCOMPARE(outcome.digests.value(0).second, digest);
        QCOMPARE(test::sha256sum(files->path(0)), digest);
        QCOMPARE(test::bytesNotOnDisk(files->path(0), 0, size), 0);
    }

    // Files of every shape, each written whole and its digest that of its own
    // bytes: a chunk of one byte, ragged sizes, a chunk larger than the
    // protocol's, an empty file, an index started over, chunks whose bytes
    // start at the message's first byte.
    void hashesAndWritesWhatArrives_data()
    {
        QTest::addColumn<QList<QList<int>>>("files");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("startsOver");
        const int chunk = LanProtocol::kChunkSize;
        QTest::newRow("one-byte chunks") << QList<QList<int>>{{1, 1, 1, 1, 1}} << 1 << false;
        QTest::newRow("ragged sizes") << QList<QList<int>>{{chunk, 1, chunk - 1, 17, chunk, 3 * chunk + 5}} << 1
                                      << false;
        QTest::newRow("several files, one empty")
            << QList<QList<int>>{{chunk, chunk, 100}, {}, {7}, {chunk + 1, chunk}} << 1 << false;
        QTest::newRow("an index started over") << QList<QList<int>>{{chunk, 12345}, {chunk, 9}} << 1 << true;
        QTest::newRow("no header byte") << QList<QList<int>>{{chunk, 33, chunk}, {5}} << 0 << false;
    }

    void hashesAndWritesWhatArrives()
    {
        QFETCH(QList<QList<int>>, files);
        QFETCH(int, offset);
        QFETCH(bool, startsOver);
        test::TempHome home;
        auto received = std::make_shared<LanReceivedFiles>(home.temp() + u"/t"_s);
        LanReceiveSink sink(received, {});
        QList<QPair<int, QString>> expected;
        QHash<int, qint64> sizes;
        for (int f = 0; f < files.size(); ++f) {
            // Started over: every file goes to index 4, the last one stays.
            const int index = startsOver ? 4 : 2 * f + 1;
            sink.open(index, u"f%1.bin"_s.arg(f));
            Sha256 digest;
            qint64 size = 0;
            for (int c = 0; c < files[f].size(); ++c) {
                QByteArray message = chunkMessage(index, files[f][c], char('A' + (f * 7 + c) % 40));
                if (offset == 0)
                    message.remove(0, 1);
                digest.addData(QByteArrayView(message).sliced(offset));
                size += message.size() - offset;
                sink.append(index, message, offset);
                // Nothing of a chunk with no bytes in it.
                sink.append(index, message, message.size());
            }
            sink.close(index);
            expected.append({index, digest.hexResult()});
            sizes[index] = size;
        }
        const LanReceiveSink::Outcome outcome = awaitOutcome(sink.finish());
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.digests, expected);
        for (const auto& [index, digest] : std::as_const(expected)) {
            if (startsOver && digest != expected.last().second)
                continue;
            QCOMPARE(test::sha256sum(received->path(index)), digest);
            QCOMPARE(QFileInfo(received->path(index)).size(), sizes[index]);
            QCOMPARE(sink.acceptedBytes(index), sizes[index]);
        }
        QCOMPARE(sink.bufferedBytes(), 0);
    }

    // One thread of its own hashes and writes: a chunk's bytes cross from the
    // socket's thread once, not from a hashing thread to a writing one too.
    void worksOnOneThread()
    {
        if (threadCount() < 0)
            QSKIP("the system does not list a process's threads here");
        test::TempHome home;
        auto files = std::make_shared<LanReceivedFiles>(home.temp() + u"/t"_s);
        const int before = threadCount();
        {
            LanReceiveSink sink(files, {});
            QCOMPARE(threadCount() - before, 1);
            sink.open(0, u"v.mp4"_s);
            sink.append(0, chunkMessage(0, 1000, 'k'), 1);
            sink.close(0);
            QCOMPARE(awaitOutcome(sink.finish()).error, QString());
            QCOMPARE(threadCount() - before, 1);
        }
        QTRY_COMPARE(threadCount(), before);
    }

    // A disk that takes nothing: the queue stops at its bound (plus the one
    // chunk that crossed it), the owner is told to stop reading, and is told
    // again once the disk drains it.
    void holdsItsBoundWhileTheDiskIsSlow()
    {
        test::TempHome home;
        auto files = std::make_shared<LanReceivedFiles>(home.temp() + u"/t"_s);
        HeldDisk disk;
        int roomAgain = 0;
        LanReceiveSink::Options options;
        options.maxBufferedBytes = 4 * qint64(LanProtocol::kChunkSize);
        options.beforeWrite = [&](const std::atomic<bool>& stopping) { disk(stopping); };
        options.roomAgain = [&] { ++roomAgain; };
        LanReceiveSink sink(files, std::move(options));
        sink.open(0, u"v.mp4"_s);
        Sha256 video;
        qint64 peak = 0;
        int appended = 0;
        // A sender that stops only when the sink says so.
        for (; appended < 100; ++appended) {
            const QByteArray chunk = chunkMessage(0, LanProtocol::kChunkSize, char('a' + appended % 20));
            video.addData(QByteArrayView(chunk).sliced(1));
            const bool room = sink.append(0, chunk, 1);
            peak = qMax(peak, sink.bufferedBytes());
            if (!room)
                break;
        }
        QVERIFY(sink.isFull());
        QCOMPARE(appended, 3); // the fourth chunk filled it
        QTRY_VERIFY(disk.isHolding());
        // Nothing more is taken off the queue while the disk holds (over real time).
        QTest::qWait(100);
        QCOMPARE(sink.bufferedBytes(), 4 * qint64(LanProtocol::kChunkSize));
        QVERIFY(peak <= 5 * qint64(LanProtocol::kChunkSize));
        QCOMPARE(roomAgain, 0);

        disk.release();
        QTRY_COMPARE(roomAgain, 1);
        QVERIFY(!sink.isFull());
        sink.close(0);
        const LanReceiveSink::Outcome outcome = awaitOutcome(sink.finish());
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.digests.value(0).second, video.hexResult());
        QCOMPARE(QFileInfo(files->path(0)).size(), 4 * qint64(LanProtocol::kChunkSize));
    }

    // A stop with the queue full and a write held: it returns, the held write
    // gives up, what waits is dropped and a pending finish says so.
    void stopsWithAFullQueue()
    {
        test::TempHome home;
        const QString folder = home.temp() + u"/t"_s;
        auto files = std::make_shared<LanReceivedFiles>(folder);
        HeldDisk disk;
        LanReceiveSink::Options options;
        options.maxBufferedBytes = 2 * qint64(LanProtocol::kChunkSize);
        options.beforeWrite = [&](const std::atomic<bool>& stopping) { disk(stopping); };
        int failures = 0;
        options.failed = [&](const QString&) { ++failures; };
        auto sink = std::make_unique<LanReceiveSink>(files, std::move(options));
        sink->open(0, u"v.mp4"_s);
        for (int i = 0; i < 3; ++i)
            sink->append(0, chunkMessage(0, LanProtocol::kChunkSize, 'q'), 1);
        QVERIFY(sink->isFull());
        QTRY_VERIFY(disk.isHolding());
        QFuture<LanReceiveSink::Outcome> finishing = sink->finish();

        sink->stop();
        QVERIFY(!disk.isHolding());
        QCOMPARE(sink->bufferedBytes(), 0);
        const LanReceiveSink::Outcome outcome = awaitOutcome(finishing);
        QCOMPARE(outcome.error, u"Receiving stopped"_s);
        // Nothing is queued after a stop, and the files can go.
        sink->append(0, chunkMessage(0, 10, 'z'), 1);
        QCOMPARE(sink->bufferedBytes(), 0);
        sink.reset();
        files->cleanup();
        QVERIFY(!QDir(folder).exists());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(failures, 0);
    }

    // A disk that is full: the first failure is reported once with the
    // receiver's own text, nothing after it is written, the outcome has it.
    void reportsAFullDisk()
    {
        if (!QFile::exists(u"/dev/full"_s))
            QSKIP("no /dev/full here");
        test::TempHome home;
        const QString folder = home.temp() + u"/t"_s;
        QVERIFY(QDir().mkpath(folder));
        // The received file's place leads to a device that is always full.
        QVERIFY(QFile::link(u"/dev/full"_s, folder + u"/0-v.mp4"_s));
        auto files = std::make_shared<LanReceivedFiles>(folder);
        QStringList failures;
        LanReceiveSink::Options options;
        options.failed = [&](const QString& text) { failures.append(text); };
        LanReceiveSink sink(files, std::move(options));
        sink.open(0, u"v.mp4"_s);
        for (int i = 0; i < 20; ++i)
            sink.append(0, chunkMessage(0, LanProtocol::kChunkSize, 'f'), 1);
        sink.close(0);
        const LanReceiveSink::Outcome outcome = awaitOutcome(sink.finish());
        QVERIFY2(outcome.error.startsWith(u"Cannot write 0-v.mp4: "_s), qPrintable(outcome.error));
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first(), outcome.error);
        QVERIFY(outcome.digests.isEmpty());
        QVERIFY(sink.hasFailed());
        QCOMPARE(sink.bufferedBytes(), 0);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(failures.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstLanReceiveSink)
#include "tst_lan_receive_sink.moc"
