// Durable replacement of user-data files, and the writers that use it: the
// data is synced before the rename and the folder after it (strace is not
// available here, so the sync observer tells what was synced).

#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store_file_backend.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "core/utils/atomic_file.h"
#include "support/temp_home.h"
#include "support/subtitle_store.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTest>

#include <csignal>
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

    // Each writer of user data makes its file durable through the helper.
    void writersSyncTheirFiles()
    {
        SyncLog syncs;
        PreferencesStore preferences(folder() + u"/shared_preferences.json"_s);
        preferences.setString(u"k"_s, u"v"_s);
        QVERIFY(syncs.entries().contains(u"file "_s + preferences.filePath()));

        const QString securePath = folder() + u"/secure.json"_s;
        FileSecureStoreBackend secure(securePath, makePlainSecureStoreCodec());
        secure.write(u"auth_token"_s, u"t"_s);
        QVERIFY(syncs.entries().contains(u"file "_s + securePath));
        QCOMPARE(modeOf(securePath), 0600);

        const QString copy = QCoro::waitFor(test::subtitleStore().saveCustomSubtitle(u"/v/a.mp4"_s, {}));
        QVERIFY(syncs.entries().contains(u"file "_s + QFileInfo(copy).absoluteFilePath()));
        QVERIFY(syncs.entries().contains(u"folder "_s + QFileInfo(copy).absolutePath()));
    }
};

QTEST_GUILESS_MAIN(TstAtomicFile)
#include "tst_atomic_file.moc"
