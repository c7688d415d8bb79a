// What a run killed with the application leaves (an MKV export's hidden
// temporary file beside its target, a LAN transfer's folder in the private
// temporary root, a received file's partial copy in the library's folder)
// goes at the next start; the user's files, and the files of
// runs still going, stay. A helper (this program again) runs the export or
// the transfer and is killed with SIGKILL.

#include "core/process/process_runner.h"
#include "core/storage/leftover_files.h"
#include "core/utils/atomic_file.h"
#include "features/lan_share/application/receiver_import.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/data/lan_received_files.h"
#include "features/library/application/mkv_export_service.h"
#include "core/process/ffmpeg_service.h"
#include "support/temp_home.h"
#include "support/tool_stub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <unistd.h>
#include <functional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The helper's run ("mkv export" or "lan receive") and its folders.
constexpr const char* kHelperRun = "PARLOWEN_LEFTOVER_HELPER_RUN";       // "mkv export", "lan receive" or "lan commit"
constexpr const char* kHelperTarget = "PARLOWEN_LEFTOVER_HELPER_TARGET"; // export target / transfer root
constexpr const char* kHelperRecords = "PARLOWEN_LEFTOVER_HELPER_RECORDS"; // export records / transfer or video name
constexpr const char* kHelperTools = "PARLOWEN_LEFTOVER_HELPER_TOOLS";

void writeFile(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// A file in `folder` named as an export's temporary file and written to, other than `known`.
QString hiddenTemporaryIn(const QString& folder, const QStringList& known)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        if (MkvExportService::isTemporaryName(name) && !known.contains(path) && QFileInfo(path).size() > 0)
            return path;
    }
    return {};
}

int runAsHelper(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString run = qEnvironmentVariable(kHelperRun);
    const QString target = qEnvironmentVariable(kHelperTarget);
    const QString records = qEnvironmentVariable(kHelperRecords);
    std::unique_ptr<MkvExportService> exports;
    std::unique_ptr<LanReceivedFiles> received;
    if (run == u"lan commit"_s) {
        // A received video committed into the library folder `target` from
        // the private root in TMPDIR, which lies on another file system: the
        // commit copies it, and is held once the partial copy is written
        // (its folder synced, before it gets its real name).
        const QString root = ReceiverNotifier::defaultTemporaryRoot();
        const std::shared_ptr<LanReceivedFiles> files = LanReceivedFiles::createInPrivateRoot(
            root, QUuid::createUuid().toString(QUuid::WithoutBraces));
        files->open(0, records);
        files->append(0, QByteArray(65536, 'v'));
        files->close(0);
        AtomicFile::setSyncObserver([target](AtomicFile::Synced what, const QString& path) {
            if (what == AtomicFile::Synced::Folder && QDir::cleanPath(path) == QDir::cleanPath(target)) {
                for (;;)
                    ::pause();
            }
        });
        ReceiverImport::Job job;
        job.deps.libraryFolder = [target] { return target; };
        job.manifest.videoFileName = records;
        job.manifest.videoFileSize = 65536;
        job.videoKey.hash = u"h"_s;
        job.profileId = 1;
        job.videoPath = files->path(0);
        job.files = files;
        job.temporaryFolder = files->folder();
        job.temporaryRoot = root;
        job.update = [](const ReceiverState::Changes&) {};
        job.fail = [](const LanShareError&) {};
        job.verdict = [](bool) {};
        QCoro::Task<> committing = ReceiverImport::run(std::move(job));
        return 3; // the commit went past its copy without being held
    } else if (run == u"mkv export"_s) {
        const QString folder = QFileInfo(target).absolutePath();
        Video video;
        video.filePath = folder + u"/source.mp4"_s;
        video.duration = 10s;
        exports = std::make_unique<MkvExportService>(
            std::make_shared<FFmpegServiceImpl>(qEnvironmentVariable(kHelperTools)), 20ms,
            std::make_shared<TemporaryFileRecords>(records));
        QCoro::connect(exports->exportMkv(target, folder + u"/source.srt"_s, video), &app,
                       [](const QString&) { QCoreApplication::exit(0); });
    } else {
        const QString folder = target + u'/' + records;
        received = std::make_unique<LanReceivedFiles>(folder, LanReceivedFiles::markInUse(folder));
        received->open(0, u"clip.mp4"_s);
        received->append(0, QByteArray(65536, 'v'));
        received->close(0);
    }
    return app.exec();
}

} // namespace

class TstLeftoverFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

    // Starts the helper and waits until `ready` says its run is under way.
    void startHelper(QProcess& helper, const QString& run, const QString& target, const QString& records,
                     const std::function<bool()>& ready)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHelperRun), run);
        environment.insert(QString::fromLatin1(kHelperTarget), target);
        environment.insert(QString::fromLatin1(kHelperRecords), records);
        environment.insert(QString::fromLatin1(kHelperTools), m_home->root() + u"/tools"_s);
        helper.setProcessEnvironment(environment);
        helper.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(ready(), 30000);
        QCOMPARE(helper.state(), QProcess::Running);
    }

    static void killHard(QProcess& helper)
    {
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    }

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(QDir().mkpath(m_home->root() + u"/tools"_s));
        // Writes part of its output, then works on until it is killed.
        test::writeExecutable(m_home->root() + u"/tools/ffmpeg"_s,
                              "#!/bin/sh\n"
                              "for out; do :; done\n"
                              "head -c 100000 /dev/zero > \"${out#file:}\"\n"
                              "echo progress\n"
                              "sleep 60\n");
    }
    void cleanup() { m_home.reset(); }

    void killedExportsTemporaryFileGoesAtTheNextStart()
    {
        const QString videos = m_home->root() + u"/my videos"_s;
        const QString records = m_home->root() + u"/records"_s;
        writeFile(videos + u"/source.mp4"_s, QByteArray(4096, 'm'));
        writeFile(videos + u"/source.srt"_s, "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
        // The user's own files, one named as an export names its temporary file.
        const QStringList usersFiles{videos + u"/movie.mkv"_s, videos + u"/.movie.parlowen-1.tmp.mkv"_s};
        for (const QString& path : usersFiles)
            writeFile(path, "the user's");

        QProcess helper;
        QString leftover;
        startHelper(helper, u"mkv export"_s, videos + u"/movie.mkv"_s, records, [&] {
            leftover = hiddenTemporaryIn(videos, usersFiles);
            return !leftover.isEmpty();
        });
        killHard(helper);
        QVERIFY(QFileInfo::exists(leftover));

        // An export of this instance, still running, keeps its file.
        TemporaryFileRecords ours(records);
        const QString running = videos + u"/.other.parlowen-2.tmp.mkv"_s;
        const auto recorded = ours.record(running);
        QVERIFY(recorded);
        writeFile(running, "being written");

        QCOMPARE(MkvExportService::removeLeftovers(records), 1);
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFileInfo::exists(running));
        for (const QString& path : usersFiles)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo::exists(videos + u"/source.mp4"_s));
        // Nothing to do the next time.
        QCOMPARE(MkvExportService::removeLeftovers(records), 0);
    }

    void killedTransfersFolderGoesAtTheNextStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("named by its session") << QUuid::createUuid().toString(QUuid::WithoutBraces);
        QTest::newRow("named by the time") << u"1765870000123"_s;
    }
    void killedTransfersFolderGoesAtTheNextStart()
    {
        QFETCH(QString, name);
        const QString root = m_home->root() + u"/lan_share_temp"_s;
        QVERIFY(QDir().mkpath(root));
        // Not the application's: kept whatever their state.
        const QStringList usersFiles{root + u"/notes/a.txt"_s, root + u"/12345.txt"_s};
        for (const QString& path : usersFiles)
            writeFile(path, "the user's");
        // Left by a version that did not mark its transfers.
        const QString unmarked = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeFile(unmarked + u"/0-clip.mp4"_s, QByteArray(1000, 'v'));

        QProcess helper;
        const QString killed = root + u'/' + name;
        startHelper(helper, u"lan receive"_s, root, name,
                    [&] { return QFileInfo(killed + u"/0-clip.mp4"_s).size() == 65536; });
        killHard(helper);

        // A receive of this instance, still going, keeps its folder.
        const QString going = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
        LanReceivedFiles receiving(going, LanReceivedFiles::markInUse(going));
        receiving.open(0, u"clip.mp4"_s);
        receiving.close(0);
        QVERIFY(!LanReceivedFiles::markInUse(going));

        QCOMPARE(LanReceivedFiles::removeLeftovers(root), 2);
        QVERIFY(!QFileInfo::exists(killed));
        QVERIFY(!QFileInfo::exists(unmarked));
        QVERIFY(QFileInfo::exists(going + u"/0-clip.mp4"_s));
        for (const QString& path : usersFiles)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(LanReceivedFiles::removeLeftovers(root), 0);
    }

    // A commit copies a received file into the library's folder under a
    // partial name when the temporary folder lies on another file system;
    // killed during the copy, it leaves that partial, which the next start
    // removes. Finished files, the user's own and a copy still going stay.
    void killedCommitsPartialCopyGoesAtTheNextStart()
    {
        // The private root on a file system of its own, as /tmp often is.
        QTemporaryDir otherFileSystem(u"/dev/shm/parlowen-leftovers-XXXXXX"_s);
        const QString library = m_home->documents() + u"/lan_share_videos"_s;
        QVERIFY(QDir().mkpath(library));
        if (!otherFileSystem.isValid()
            || QStorageInfo(otherFileSystem.path()).device() == QStorageInfo(library).device())
            QSKIP("needs a temporary folder on another file system than the home (/dev/shm)");
        qputenv("TMPDIR", QFile::encodeName(otherFileSystem.path()));
        const QString root = ReceiverNotifier::defaultTemporaryRoot();
        // A received video whose sender named it "*.part", the user's notes.
        const QStringList kept{library + u"/1765870000001_0_draft.part"_s, library + u"/notes.part"_s,
                               library + u"/.notes.part"_s};
        for (const QString& path : kept)
            writeFile(path, "kept");
        // The partial copy of the video named `name`, written whole.
        const auto partialOf = [&library](const QString& name) {
            const QStringList names = QDir(library).entryList(QDir::Files | QDir::Hidden);
            for (const QString& file : names) {
                const QString path = library + u'/' + file;
                if (file.startsWith(u'.') && file.contains(u"_0_"_s + name + u".part"_s)
                    && QFileInfo(path).size() == 65536)
                    return path;
            }
            return QString();
        };

        QProcess killedCommit;
        QString killed;
        startHelper(killedCommit, u"lan commit"_s, library, u"clip.mp4"_s, [&] {
            killed = partialOf(u"clip.mp4"_s);
            return !killed.isEmpty();
        });
        killHard(killedCommit);

        // A commit of another instance, still copying, keeps its partial.
        QProcess goingCommit;
        QString going;
        startHelper(goingCommit, u"lan commit"_s, library, u"other.mp4"_s, [&] {
            going = partialOf(u"other.mp4"_s);
            return !going.isEmpty();
        });

        LanReceivedFiles::removeLeftoversOfKilledRuns(ReceiverNotifier::defaultTemporaryRoot(), library);
        QVERIFY(!QFileInfo::exists(killed));
        QVERIFY(QFileInfo::exists(going));
        for (const QString& path : kept)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        // The killed commit's transfer folder went too; the running one's stays.
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        killHard(goingCommit);
    }

    // After a reboot the private root in a /tmp kept in memory is gone, and
    // with it every commit's mark: no commit runs, the partials go.
    void partialCopyGoesWhenThePrivateRootIsGone()
    {
        const QString library = m_home->documents() + u"/lan_share_videos"_s;
        const QString partial = LanReceivedFiles::partialPathFor(library + u"/1765870000123_0_clip.mp4"_s);
        writeFile(partial, "half");
        writeFile(partial + u".a1B2c3"_s, "half");
        QVERIFY(!QFileInfo::exists(ReceiverNotifier::defaultTemporaryRoot()));

        LanReceivedFiles::removeLeftoversOfKilledRuns(ReceiverNotifier::defaultTemporaryRoot(), library);
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(!QFileInfo::exists(partial + u".a1B2c3"_s));
        QVERIFY(!QFileInfo::exists(ReceiverNotifier::defaultTemporaryRoot()));
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kHelperRun))
        return runAsHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TstLeftoverFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_leftover_files.moc"
