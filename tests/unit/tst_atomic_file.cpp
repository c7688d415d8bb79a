// Durable replacement of user-data files, and the writers that use it: the
// data is synced before the rename and the folder after it (strace is not
// available here, so the sync observer tells what was synced).

#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store_file_backend.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "core/utils/atomic_file.h"
#include "support/await_task.h"
#include "support/page_cache.h"
#include "support/temp_home.h"
#include "support/subtitle_store.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

void writePlain(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Records every sync while it lives.
class SyncLog {
public:
    SyncLog()
    {
        m_previous = AtomicFile::setSyncObserver([this](AtomicFile::Synced what, const QString& path) {
            QMutexLocker lock(&m_mutex);
            m_entries << (what == AtomicFile::Synced::File ? u"file "_s : u"folder "_s) + path;
        });
    }
    ~SyncLog() { AtomicFile::setSyncObserver(m_previous); }
    QStringList entries() const
    {
        QMutexLocker lock(&m_mutex);
        return m_entries;
    }

private:
    AtomicFile::SyncObserver m_previous;
    mutable QMutex m_mutex;
    QStringList m_entries;
};

// Files bigger than `bytes` cannot be written while it lives (EFBIG instead
// of the signal), so a write fails half way, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

QString failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

} // namespace

class TstAtomicFile : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

    QString folder() const { return m_home->root() + u"/store"_s; }
    QStringList folderEntries() const
    {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        AppPathService::resetForTests();
        QVERIFY(QDir().mkpath(folder()));
    }
    void cleanup()
    {
        m_home.reset();
        AppPathService::resetForTests();
    }

    void writeReplacesWholeThenSyncsFileAndFolder()
    {
        const QString path = folder() + u"/prefs.json"_s;
        writePlain(path, "old content that is longer than the new one");
        SyncLog syncs;
        AtomicFile::write(path, "new");
        QCOMPARE(readAll(path), QByteArray("new"));
        QCOMPARE(folderEntries(), QStringList{u"prefs.json"_s}); // no temporary left
        // The data before the rename, the folder (holding the rename) after.
        QCOMPARE(syncs.entries(), (QStringList{u"file "_s + path, u"folder "_s + folder()}));

        AtomicFile::write(folder() + u"/new/deeper/file.txt"_s, QByteArray());
        QCOMPARE(readAll(folder() + u"/new/deeper/file.txt"_s), QByteArray());
    }

    void permissionsAreSetBeforeTheContent()
    {
        const QString path = folder() + u"/secret.json"_s;
        AtomicFile::write(path, "{}", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(modeOf(path), 0600);
    }

    void failureKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("disk full half way") << u"prefs.json"_s << true;
        QTest::newRow("folder cannot be made") << u"blocker/prefs.json"_s << false;
    }

    void failureKeepsTheOldFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, diskFull);
        const QString path = folder() + u'/' + name;
        const QByteArray old("the old content");
        if (diskFull)
            writePlain(path, old);
        else
            writePlain(folder() + u"/blocker"_s, old); // a file where the folder should be
        const QStringList before = folderEntries();
        SyncLog syncs;
        QString failure;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (diskFull)
                limit = std::make_unique<FileSizeLimit>(4096);
            failure = failureOf([&] { AtomicFile::write(path, QByteArray(64 * 1024, 'x')); });
        }
        QVERIFY2(failure.startsWith(u"Cannot write "_s + path + u": "_s), qPrintable(failure));
        if (diskFull)
            QCOMPARE(readAll(path), old);
        QCOMPARE(folderEntries(), before); // nothing half written left behind
        QVERIFY(syncs.entries().isEmpty());
    }

    void copyAndReplaceWith()
    {
        const QString source = folder() + u"/picked.srt"_s;
        const QByteArray content(200 * 1024, 's'); // more than one chunk
        writePlain(source, content);
        const QString target = folder() + u"/subtitles/picked.srt"_s;
        SyncLog syncs;
        AtomicFile::copy(source, target);
        QCOMPARE(readAll(target), content);
        QCOMPARE(readAll(source), content);
        QCOMPARE(syncs.entries(), (QStringList{u"file "_s + target, u"folder "_s + folder() + u"/subtitles"_s}));
        QCOMPARE(failureOf([&] { AtomicFile::copy(folder() + u"/gone.srt"_s, target); }).left(12),
                 u"Cannot read "_s.left(12));
        QCOMPARE(readAll(target), content);

        // A file someone else finished is made the target the same way.
        const QString partial = folder() + u"/subtitles/.picked.partial.srt"_s;
        writePlain(partial, "extracted");
        AtomicFile::replaceWith(partial, target);
        QCOMPARE(readAll(target), QByteArray("extracted"));
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(syncs.entries().contains(u"file "_s + partial));
        QCOMPARE(syncs.entries().last(), u"folder "_s + folder() + u"/subtitles"_s);
        // A source that is gone is an error: no empty file takes the target's place.
        QVERIFY(failureOf([&] { AtomicFile::replaceWith(partial, target); }).startsWith(u"Cannot replace "_s));
        QCOMPARE(readAll(target), QByteArray("extracted"));
    }

    // A finished file takes a new name in another folder, never over a file
    // already there; the data is synced before the rename, the folder after.
    void renameNewNeverReplaces()
    {
        const QString from = folder() + u"/received/0-clip.mp4"_s;
        writePlain(from, "received");
        const QString to = folder() + u"/library/1_0_clip.mp4"_s;
        QVERIFY(QDir().mkpath(folder() + u"/library"_s));
        SyncLog syncs;
        QVERIFY(AtomicFile::renameNew(from, to));
        QCOMPARE(readAll(to), QByteArray("received"));
        QVERIFY(!QFileInfo::exists(from));
        QCOMPARE(syncs.entries(), (QStringList{u"file "_s + from, u"folder "_s + folder() + u"/library"_s}));

        writePlain(from, "second");
        QVERIFY(!AtomicFile::renameNew(from, to));
        QCOMPARE(readAll(to), QByteArray("received"));
        QCOMPARE(readAll(from), QByteArray("second"));

        const QString gone = folder() + u"/received/gone.mp4"_s;
        QVERIFY(failureOf([&] { AtomicFile::renameNew(gone, to); }).startsWith(u"Cannot write "_s + gone));
    }

    // A file written front to back in pieces of any size: it holds exactly
    // what was written, and what came more than a step before the end is on
    // the disk already (the step just written may still be on its way).
    void writeBehindKeepsUpWithTheWriter_data()
    {
        QTest::addColumn<qint64>("step");
        QTest::addColumn<QList<qint64>>("pieces");
        QTest::newRow("below one step") << qint64(1 << 20) << QList<qint64>{4096, 100, 1};
        QTest::newRow("exactly one step") << qint64(1 << 20) << QList<qint64>{1 << 19, 1 << 19};
        QTest::newRow("ragged across steps")
            << qint64(1 << 20) << QList<qint64>{65536, 1, (1 << 20) - 1, 3 << 20, 17, 65535, 5 << 19, 12345};
        QTest::newRow("pieces larger than a step") << qint64(1 << 18) << QList<qint64>{3 << 20, 1 << 20, 7};
        QTest::newRow("a step of one byte") << qint64(1) << QList<qint64>{4096, 1, 8192, 3};
    }

    void writeBehindKeepsUpWithTheWriter()
    {
        QFETCH(qint64, step);
        QFETCH(QList<qint64>, pieces);
        const QString path = folder() + u"/received.bin"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        AtomicFile::WriteBehind behind(step);
        QByteArray expected;
        for (int i = 0; i < pieces.size(); ++i) {
            QByteArray piece(pieces[i], char('a' + i));
            std::memcpy(piece.data(), &i, qMin<qsizetype>(sizeof i, piece.size()));
            QCOMPARE(file.write(piece), piece.size());
            expected += piece;
            const std::optional<QString> refused = behind.wrote(file, piece.size());
            QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        }
        // The last step may be on its way still, and the one before it
        // reaches past two steps by up to a piece; in whole pages.
        const qint64 largest = *std::max_element(pieces.cbegin(), pieces.cend());
        const qint64 page = 4096;
        const qint64 settled = qMax<qint64>(0, (expected.size() - 2 * step - largest) / page * page);
        if (settled > 0) {
            const std::optional<qint64> notOnDisk = test::bytesNotOnDisk(path, 0, settled);
            if (notOnDisk)
                QCOMPARE(*notOnDisk, 0);
        }
        QVERIFY(!AtomicFile::syncFile(file));
        file.close();
        QCOMPARE(readAll(path), expected);
    }

    // A device or pipe cannot be written ahead: nothing is refused, the final
    // sync does the rest.
    void writeBehindLeavesOtherFilesAlone()
    {
        QFile sink(u"/dev/null"_s);
        if (!sink.open(QIODevice::WriteOnly))
            QSKIP("no /dev/null here");
        AtomicFile::WriteBehind behind(4096);
        const QByteArray bytes(3 * 4096, 'n');
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(sink.write(bytes), bytes.size());
            const std::optional<QString> refused = behind.wrote(sink, bytes.size());
            QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        }
    }

    // Each writer of user data makes its file durable through the helper.
    void writersSyncTheirFiles()
    {
        SyncLog syncs;
        PreferencesStore preferences(folder() + u"/preferences.json"_s);
        preferences.setString(u"k"_s, u"v"_s);
        QVERIFY(syncs.entries().contains(u"file "_s + preferences.filePath()));

        const QString securePath = folder() + u"/secure.json"_s;
        FileSecureStoreBackend secure(securePath, makePlainSecureStoreCodec());
        secure.write(u"auth_token"_s, u"t"_s);
        QVERIFY(syncs.entries().contains(u"file "_s + securePath));
        QCOMPARE(modeOf(securePath), 0600);

        const QString copy = test::awaitTask(test::subtitleStore().saveCustomSubtitle(u"/v/a.mp4"_s, {}));
        QVERIFY(syncs.entries().contains(u"file "_s + QFileInfo(copy).absoluteFilePath()));
        QVERIFY(syncs.entries().contains(u"folder "_s + QFileInfo(copy).absolutePath()));
    }
};

QTEST_GUILESS_MAIN(TstAtomicFile)
#include "tst_atomic_file.moc"
