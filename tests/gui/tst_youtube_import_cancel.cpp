// A running online import in the home screen's list, offscreen with the
// application's style: its row shows the download's share done and a
// "取消"; the row's "取消" (after its own question, which can also keep
// the run going), like the options sheet's "取消并删除", stops the run for
// good. Its tools die with what they started, their partial
// files go, and neither the row nor a server video comes back.
//
// yt-dlp is a STUB here: a shell script that answers the probe from a file,
// writes the subtitle file, and for the video starts a helper child that
// keeps writing the partial file while the stub reports its progress. The
// download ends on its own only after about 20 s, so a run nobody stops goes
// on to register the video.

#include "core/di/core_providers.h"
#include "core/storage/app_path_service.h"
#include "features/library/application/youtube_import_coordinator.h"
#include "features/library/application/youtube_import_service.h"
#include "features/library/data/ytdlp_service.h"
#include "features/library/library_providers.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/youtube_import_dialogs.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/settings/settings_providers.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/youtube_import_home.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"
#include "support/study_server_model.h"
#include "support/tool_stub.h"
#include "support/visual_audit.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using parlowen::test::processCount;
using test::writeExecutable;

namespace {

constexpr qint64 kProfile = 8;

const QByteArray kStub = R"SH(#!/bin/sh
# STUB of yt-dlp for tests: answers from files beside it, never the network.
here="$(dirname "$0")"
kind=video
out=""
prev=""
for a; do
  [ "$a" = "-J" ] && exec cat "$here/probe.json"
  [ "$a" = "--skip-download" ] && kind=subtitle
  [ "$prev" = "-o" ] && out="$a"
  prev="$a"
done
out="$(printf '%s' "$out" | sed 's/%%/%/g')"
if [ "$kind" = subtitle ]; then
  cp "$here/captions.vtt" "$out.en.vtt"
  exit 0
fi
sh -c 'while :; do echo data >> "$1"; sleep 0.05; done' "$here/helper" "$out.part" &
helper=$!
i=0
while [ $i -lt 400 ]; do
  i=$((i + 1))
  echo "[download]  $((i / 4)).0% of 10.00MiB at 1.00MiB/s ETA 00:10"
  sleep 0.05
done
kill $helper
cp "$here/clip.mp4" "$out"
)SH";

} // namespace

class TstYoutubeImportCancel : public QObject, private test::YoutubeImportHome {
    Q_OBJECT

    void open()
    {
        signInTo(kProfile);
        makeToolFolder();
        writeExecutable(m_tools->filePath(u"yt-dlp"_s), kStub);
        QVERIFY(QFile::copy(test::MediaFixtures::videoWithAudioMp4(), m_tools->filePath(u"clip.mp4"_s)));
        test::LibraryTestEnv::writeFile(m_tools->filePath(u"captions.vtt"_s),
                                        "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello there\n");
        test::LibraryTestEnv::writeFile(
            m_tools->filePath(u"probe.json"_s),
            R"({"id": "v1", "title": "Talk", "duration": 5, "subtitles": {"en": [{"name": "English"}]}})");
        showHome();
    }

    YoutubeImportCoordinator* imports() const { return m_library->findChild<YoutubeImportCoordinator*>(); }

    QByteArray marker() const { return m_tools->path().toUtf8(); }

    QList<Video> rows() { return rowsOf(kProfile); }

    // Files of the video in the import folder.
    QStringList importFiles()
    {
        const QString folder =
            m_env->providers->read(appPathServiceProvider).getSubdirectory(YoutubeImportService::kFolder);
        return QDir(folder).entryList({u"youtube_v1*"_s}, QDir::Files);
    }

    void startImportFromTheMenu()
    {
        QTest::mouseClick(m_library->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QWidget* sheet = nullptr;
        QTRY_VERIFY((sheet = test::findShown<QWidget>(u"importEntrySheet"_s)));
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"youtubeEntry"_s), Qt::LeftButton);
        YoutubeUrlDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<YoutubeUrlDialog>()), 5000);
        QTest::keyClicks(dialog->linkField(), u"https://127.0.0.1/watch?v=1"_s);
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
    }

private slots:
    void init() { startFixture(); }
    void cleanup() { endFixture(); }

    void cancellingARunningImport_data()
    {
        QTest::addColumn<bool>("fromSheet");
        QTest::addColumn<bool>("dark");
        QTest::newRow("options sheet, light") << true << false;
        QTest::newRow("row's cancel, light") << false << false;
        QTest::newRow("row's cancel, dark") << false << true;
    }
    void cancellingARunningImport()
    {
        QFETCH(bool, fromSheet);
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        // The application window takes the theme its setting names.
        if (dark)
            m_env->providers->read(themeModeNotifierProvider).setDark();
        open();
        startImportFromTheMenu();

        // The download runs: its share done on the row, with a "取消".
        VideoListView* list = m_library->videoList();
        static const QRegularExpression share(u"正在下载视频\\.\\.\\. \\d+%"_s);
        const auto describedRow = [list] {
            return list->model()->rowCount() == 1
                ? list->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString()
                : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(share.match(describedRow()).hasMatch(), 20000);
        QVERIFY(!list->cancelImportRect(0).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(processCount(marker()) >= 2, 10000); // the stub and its helper
        QTRY_VERIFY(importFiles().contains(u"youtube_v1.mp4.part"_s));
        const Video running = test::shownVideos(m_library).first();
        QCOMPARE(running.importStatus, ImportStatus::downloadingVideo);
        test::VisualAuditReport report = test::auditShownWindows();
        report.keep(u"youtube_import_progress_"_s + (dark ? u"dark"_s : u"light"_s));
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        if (fromSheet) {
            test::clickMore(list, 0);
            QWidget* sheet = nullptr;
            QTRY_VERIFY((sheet = test::findShown<QWidget>(u"videoOptionsSheet"_s)));
            auto* entry = sheet->findChild<QPushButton*>(u"cancelDeleteEntry"_s);
            QVERIFY(entry);
            entry->click();
            QWidget* confirm = nullptr;
            QTRY_VERIFY((confirm = test::findShown<QWidget>(u"deleteConfirmationDialog"_s)));
            confirm->findChild<QPushButton*>(u"deleteButton"_s)->click();
        } else {
            // The row's cancel asks about cancelling, not deleting; Escape
            // and Return keep the import going.
            for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cancelImportRect(0).center());
                CompactAlertDialog* ask = nullptr;
                QTRY_VERIFY((ask = test::findShown<CompactAlertDialog>(u"cancelImportDialog"_s)));
                QVERIFY(!test::findShown<QWidget>(u"deleteConfirmationDialog"_s));
                QCOMPARE(ask->titleLabel()->text(), u"取消导入？"_s);
                bool hasText = false;
                for (QLabel* label : ask->findChildren<QLabel*>())
                    hasText = hasText || label->text() == u"下载会停止，已下载的部分和这条导入记录都会删除。"_s;
                QVERIFY(hasText);
                QPushButton* keep = ask->findChild<QPushButton*>(u"keepImportingButton"_s);
                QPushButton* stop = ask->findChild<QPushButton*>(u"cancelImportButton"_s);
                QVERIFY(keep && stop);
                QCOMPARE(keep->text(), u"继续导入"_s);
                QCOMPARE(stop->text(), u"取消导入"_s);
                QVERIFY(CompactAlertDialog::isDestructive(stop));
                QVERIFY(!CompactAlertDialog::isDestructive(keep));
                QCOMPARE(ask->defaultAction(), keep);
                test::VisualAuditReport asked = test::auditShownWindows();
                asked.keep(u"youtube_import_cancel_question_"_s + (dark ? u"dark"_s : u"light"_s));
                QVERIFY2(asked.passed(), qPrintable(asked.describe()));
                QTest::keyClick(ask, key);
                QTRY_VERIFY(!test::findShown<QWidget>(u"cancelImportDialog"_s));
                QVERIFY(imports()->service().isActive(running));
                QCOMPARE(test::rowCount(m_library), 1);
            }
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cancelImportRect(0).center());
            QWidget* ask = nullptr;
            QTRY_VERIFY((ask = test::findShown<QWidget>(u"cancelImportDialog"_s)));
            ask->findChild<QPushButton*>(u"cancelImportButton"_s)->click();
        }

        // The run ends: stopped, not finished by its download.
        QVERIFY(imports());
        QTRY_VERIFY_WITH_TIMEOUT(!imports()->service().isActive(running), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(processCount(marker()), 0, 30000);
        QTRY_COMPARE(test::rowCount(m_library), 0);
        QTRY_VERIFY(m_snacks.contains(YoutubeImportCancelled::kMessage));
        QVERIFY(!m_snacks.contains(u"YouTube 视频导入成功！"_s));
        QVERIFY(rows().isEmpty());
        QCOMPARE(importFiles(), QStringList());
        QCOMPARE(m_model->calls.value(test::StudyServerModel::kCreate), 0);
        QVERIFY(m_model->videos.empty());
        QTRY_VERIFY(!test::findShown<QWidget>(u"deleteConfirmationDialog"_s));
        QTRY_VERIFY(!test::findShown<QWidget>(u"cancelImportDialog"_s));
    }
};

QTEST_MAIN(TstYoutubeImportCancel)
#include "tst_youtube_import_cancel.moc"
