// The frame reader behind the socket reads a chunk into the body of a chunk
// let go before it: a message that is still held, here or on another thread,
// is never written over, whatever the mix of sizes and holders.

#include "features/lan_share/data/lan_frame_reader.h"

#include <QBuffer>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// The body of message `i`: its file index, then bytes no other message has.
QByteArray bodyOf(int i, int size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (int k = 0; k < size; ++k)
        body[k] = char((i * 131 + k * 7 + k / 251) & 0xff);
    return body;
}

QList<int> repeated(const QList<int>& pattern, int count)
{
    QList<int> sizes;
    for (int i = 0; i < count; ++i)
        sizes.append(pattern[i % pattern.size()]);
    return sizes;
}

} // namespace

class TstLanFrameReader : public QObject {
    Q_OBJECT

private slots:
    void keepsHeldMessagesIntact_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        // Every n-th message is kept to the end (0: none).
        QTest::addColumn<int>("keepEvery");
        const int chunk = LanProtocol::kChunkSize + 1;
        QTest::newRow("chunks, none kept") << repeated({chunk}, 100) << 0;
        QTest::newRow("chunks, all kept") << repeated({chunk}, 100) << 1;
        QTest::newRow("chunks, every third kept") << repeated({chunk}, 150) << 3;
        // Small bodies, the shortest one used again, the longest one read
        // whole, one past it (grown as it comes), a last short chunk.
        QTest::newRow("mixed sizes") << repeated({chunk, 5000, 10, 4096, 4095, int(LanFrameReader::kWholeBodyLimit),
                                                  int(LanFrameReader::kWholeBodyLimit) + 1, 1, chunk, 777},
                                                 200)
                                     << 2;
    }

    void keepsHeldMessagesIntact()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, keepEvery);
        QByteArray stream;
        for (int i = 0; i < sizes.size(); ++i)
            stream += LanProtocol::frame(3, bodyOf(i, sizes[i]));
        QBuffer device(&stream);
        QVERIFY(device.open(QIODevice::ReadOnly));
        LanFrameReader reader;
        QList<QPair<int, LanMessage>> kept;
        int read = 0;
        while (std::optional<LanMessage> message = reader.next(device)) {
            QCOMPARE(message->type, quint8(3));
            QCOMPARE(message->payload, bodyOf(read, sizes[read]));
            if (keepEvery > 0 && read % keepEvery == 0)
                kept.append({read, *message});
            ++read;
        }
        QVERIFY(!reader.failed());
        QVERIFY(!reader.hasPartialFrame());
        QCOMPARE(read, sizes.size());
        for (const auto& [i, message] : std::as_const(kept))
            QCOMPARE(message.payload, bodyOf(i, sizes[i]));
    }

    // As the receiver's sink does: another thread holds each chunk for a
    // while, looks at it and lets it go, while the reader reads on.
    void keepsMessagesHeldOnAnotherThread()
    {
        const int count = 400;
        QByteArray stream;
        for (int i = 0; i < count; ++i)
            stream += LanProtocol::frame(3, bodyOf(i, LanProtocol::kChunkSize + 1 - (i % 3) * 4096));
        QBuffer device(&stream);
        QVERIFY(device.open(QIODevice::ReadOnly));

        std::mutex mutex;
        std::condition_variable changed;
        std::deque<QPair<int, LanMessage>> queue;
        bool done = false;
        int checked = 0;
        int wrong = 0;
        std::thread holder([&] {
            for (;;) {
                QPair<int, LanMessage> item;
                {
                    std::unique_lock lock(mutex);
                    // Up to 20 held at once, let go oldest first.
                    changed.wait(lock, [&] { return queue.size() >= 20 || done; });
                    if (queue.empty())
                        return;
                    item = std::move(queue.front());
                    queue.pop_front();
                }
                const int i = item.first;
                if (item.second.payload != bodyOf(i, LanProtocol::kChunkSize + 1 - (i % 3) * 4096))
                    ++wrong;
                ++checked;
                item = {};
                changed.notify_all();
            }
        });
        LanFrameReader reader;
        int read = 0;
        while (std::optional<LanMessage> message = reader.next(device)) {
            std::unique_lock lock(mutex);
            queue.push_back({read++, std::move(*message)});
            changed.notify_all();
            // The reader waits while the holder is far behind, as the socket does.
            changed.wait(lock, [&] { return queue.size() < 40; });
        }
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        holder.join();
        QCOMPARE(read, count);
        QCOMPARE(checked, count);
        QCOMPARE(wrong, 0);
    }

    // A body arrives in pieces, as a socket delivers it: the same messages.
    void readsFramesThatArriveInPieces()
    {
        QByteArray stream;
        const QList<int> sizes = repeated({LanProtocol::kChunkSize + 1, 6000, 3}, 12);
        for (int i = 0; i < sizes.size(); ++i)
            stream += LanProtocol::frame(3, bodyOf(i, sizes[i]));
        QByteArray arrived;
        QBuffer device(&arrived);
        QVERIFY(device.open(QIODevice::ReadOnly));
        LanFrameReader reader;
        QList<LanMessage> messages;
        for (qsizetype at = 0; at < stream.size(); at += 1000) {
            // QBuffer reads from its own byte array; more of it arrives.
            const qint64 position = device.pos();
            arrived.append(stream.mid(at, 1000));
            device.seek(position);
            while (std::optional<LanMessage> message = reader.next(device))
                messages.append(*message);
        }
        QCOMPARE(messages.size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i)
            QCOMPARE(messages[i].payload, bodyOf(i, sizes[i]));
    }
};

QTEST_GUILESS_MAIN(TstLanFrameReader)
#include "tst_lan_frame_reader.moc"
