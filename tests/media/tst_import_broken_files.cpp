// Importing files the media engine cannot read, as the learner does it: the
// library page's import button, the local entry of its sheet and the import
// dialog on real providers (real SQLite in a fresh home, real libmpv probes
// and file scanner), with a scripted file picker. A broken file is never
// asked for a track choice, never counted as imported, and is named with
// the reason in the final message; what the library holds afterwards is read
// back from its database.

#include "features/library/presentation/video_import_dialog.h"
#include "platform/file_dialogs.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::MediaFixtures;

namespace {

// Hands the media files to the import dialog's picker.
class MediaPicker final : public FileDialogs {
public:
    QStringList pickFiles(const FilePickRequest&) override { return media; }
    QString saveFile(const FileSaveRequest&) override { return {}; }
    QStringList media;
};

const QString kUnreadable = u"无法读取文件的音轨，可能不是视频或音频，或已损坏"_s;

} // namespace

class TstImportBrokenFiles : public QObject {
    Q_OBJECT

    // A file of the selection, made in `folder` under `name`.
    static QString makeFile(const QString& folder, const QString& name)
    {
        const QString path = folder + u'/' + name;
        if (name.startsWith(u"good"_s)) {
            const QString fixture = name.endsWith(u".m4a"_s) ? MediaFixtures::audioOnly()
                                                             : MediaFixtures::videoWithAudioMp4();
            return QFile::copy(fixture, path) ? path : QString();
        }
        if (name.startsWith(u"truncated"_s)) {
            // The head of a real clip, cut inside its header.
            QFile clip(MediaFixtures::videoWithAudioMp4());
            if (!clip.open(QIODevice::ReadOnly))
                return {};
            return test::LibraryTestEnv::writeFile(path, clip.read(1000));
        }
        return test::LibraryTestEnv::writeFile(path, "this is not a media file\n");
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::audioOnly().isEmpty());
    }

    void brokenFilesAreNamedNotCounted_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("stored"); // file names in the library afterwards
        QTest::newRow("one good, two broken")
            << QStringList{u"broken.mp4"_s, u"good.mp4"_s, u"truncated.mp4"_s}
            << u"成功导入 1 个媒体文件\n未能导入：broken.mp4、truncated.mp4（"_s + kUnreadable + u"）"_s
            << QStringList{u"good.mp4"_s};
        QTest::newRow("all broken") << QStringList{u"broken.mp4"_s, u"truncated.mp4"_s, u"broken.mp3"_s}
                                    << u"未能导入：broken.mp4、truncated.mp4、broken.mp3（"_s + kUnreadable + u"）"_s
                                    << QStringList{};
        QTest::newRow("all good") << QStringList{u"good.mp4"_s, u"good.m4a"_s} << u"成功导入 2 个媒体文件"_s
                                  << QStringList{u"good.m4a"_s, u"good.mp4"_s};
        QTest::newRow("broken audio only")
            << QStringList{u"broken.mp3"_s} << u"未能导入：broken.mp3（"_s + kUnreadable + u"）"_s << QStringList{};
        QTest::newRow("good video, broken audio")
            << QStringList{u"good.mp4"_s, u"broken.m4a"_s}
            << u"成功导入 1 个媒体文件\n未能导入：broken.m4a（"_s + kUnreadable + u"）"_s << QStringList{u"good.mp4"_s};
    }
    void brokenFilesAreNamedNotCounted()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, message);
        QFETCH(QStringList, stored);
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        const QString folder = env.home.root() + u"/clips"_s;
        QVERIFY(QDir().mkpath(folder));
        auto picker = std::make_shared<MediaPicker>();
        for (const QString& name : std::as_const(selected)) {
            const QString path = makeFile(folder, name);
            QVERIFY2(!path.isEmpty(), qPrintable(name));
            picker->media << path;
        }
        env.providers->overrideWithValue(fileDialogsProvider, std::shared_ptr<FileDialogs>(picker));
        auto shown = test::showLibrary(env);
        QVERIFY(shown->page);

        // The import button, the local entry of the sheet, the dialog.
        QTest::mouseClick(shown->page->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QWidget* sheet = nullptr;
        QTRY_VERIFY((sheet = test::findShown<QWidget>(u"importEntrySheet"_s)));
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"importLocalEntry"_s), Qt::LeftButton);
        VideoImportDialog* found = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((found = test::findShown<VideoImportDialog>()), 5000);
        const QPointer<VideoImportDialog> dialog(found);
        QTest::mouseClick(dialog->pickMediaButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->selectedMediaFiles(), picker->media);
        // Every probe has ended: no row still analyses.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy() && !dialog->findChild<QLabel*>(u"analysingLabel"_s), 15000);
        QTRY_VERIFY(dialog->importButton()->isEnabled());
        QSignalSpy finished(dialog.data(), &VideoImportDialog::importFinished);
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);

        // One message: no track choice asked for, the count of what was
        // imported, the files that were not and why.
        QTRY_COMPARE(shown->snackTexts(), QStringList{message});
        // Nothing imported: the dialog stays open on its rows.
        QCOMPARE(dialog && dialog->isVisible(), stored.isEmpty());

        QStringList rows;
        for (const Video& video : test::awaitTask(env.repository().getAllVideos(DataSpace::anon)))
            rows << video.fileName;
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, stored);
        if (dialog)
            dialog->reject();
    }
};

QTEST_MAIN(TstImportBrokenFiles)
#include "tst_import_broken_files.moc"
#include "platform/platform_providers.h"
