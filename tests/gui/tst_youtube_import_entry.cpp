// The online import's entry points on the home screen, offscreen with the
// application's style: the link dialog (its texts, a link of blanks, the
// focus, links it refuses), no current profile, missing tools, the subtitle
// picker and its cancel, the retry of a failed row, the resume pass skipping
// a row whose tools are missing, and both dialogs in the light and the dark
// theme.
// yt-dlp is a STUB here (a script that answers the probe from a file);
// the real one runs in the runner's own test and the Xvfb import test.

#include "core/navigation/route_names.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/ytdlp_service.h"
#include "features/library/library_providers.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/youtube_import_dialogs.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/settings/settings_providers.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/event_loop.h"
#include "support/animations.h"
#include "support/library_home_app.h"
#include "support/youtube_import_home.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/study_server_model.h"
#include "support/tool_stub.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QAction>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::writeExecutable;

namespace {

constexpr qint64 kProfile = 6;

} // namespace

class TstYoutubeImportEntry : public QObject, private test::YoutubeImportHome {
    Q_OBJECT

    // The stub answers the probe from probe.json and fails every download.
    void installTools(bool withYtdlp)
    {
        makeToolFolder();
        if (withYtdlp) {
            writeExecutable(m_tools->filePath(u"yt-dlp"_s),
                            "#!/bin/sh\n# STUB of yt-dlp\nfor a; do last=\"$a\"; done\n"
                            "printf '%s\\n' \"$last\" >> \"$(dirname \"$0\")/links.log\"\n"
                            "for a; do [ \"$a\" = \"-J\" ] && exec cat \"$(dirname "
                            "\"$0\")/probe.json\"; done\necho 'ERROR: offline stub' >&2\nexit 1\n");
        }
        test::LibraryTestEnv::writeFile(
            m_tools->filePath(u"probe.json"_s),
            R"({"id": "v1", "title": "T", "subtitles": {"en": [{"name": "English"}], "fr": []}})");
    }

    void open(bool signedIn, bool withYtdlp = true)
    {
        if (signedIn)
            signInTo(kProfile);
        installTools(withYtdlp);
        showHome();
    }

    // The last snack bar shown.
    QString snack() const { return m_snacks.value(m_snacks.size() - 1); }

    YoutubeUrlDialog* openLinkDialog()
    {
        QTest::mouseClick(m_library->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QWidget* sheet = nullptr;
        [&] { QTRY_VERIFY((sheet = test::findShown<QWidget>(u"importEntrySheet"_s))); }();
        if (!sheet)
            return nullptr;
        // The entry either opens the dialog or says why it does not.
        const qsizetype said = m_snacks.size();
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"youtubeEntry"_s), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return test::findShown<YoutubeUrlDialog>() || m_snacks.size() > said; }, 10000))
            return nullptr;
        return test::findShown<YoutubeUrlDialog>();
    }

    QList<Video> rows() { return rowsOf(kProfile); }

private slots:
    void init() { startFixture(); }
    void cleanup() { endFixture(); }

    void withoutAProfileTheDialogDoesNotOpen()
    {
        open(false);
        QVERIFY(!openLinkDialog());
        QTRY_COMPARE(snack(), u"请先登录并选择档案。"_s);
    }

    void theLinkDialog()
    {
        open(true);
        YoutubeUrlDialog* dialog = openLinkDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), u"从 YouTube 导入"_s);
        QTRY_VERIFY(dialog->linkField()->hasFocus());
        // Blanks only: "导入" and Enter leave it open.
        auto* clear = dialog->linkField()->findChild<QAction*>(u"clearLinkAction"_s);
        QVERIFY(clear);
        QVERIFY(!clear->isVisible());
        QTest::keyClicks(dialog->linkField(), u"https://127.0.0.1/x"_s);
        QVERIFY(clear->isVisible());
        clear->trigger();
        QCOMPARE(dialog->linkField()->text(), QString());
        QVERIFY(!clear->isVisible());
        QTest::keyClicks(dialog->linkField(), u"   "_s);
        dialog->importButton()->click();
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
        QVERIFY(test::drainEventLoop());
        QVERIFY(dialog->isVisible());
        dialog->findChild<QPushButton*>(u"cancelButton"_s)->click();
        QTRY_VERIFY(!test::findShown<YoutubeUrlDialog>());
        QVERIFY(rows().isEmpty());
    }

    // A pasted link longer than the field takes is refused with a message,
    // never taken cut; the dialog stays open with the text for correcting.
    void aLinkTooLongIsRefused()
    {
        open(true);
        YoutubeUrlDialog* dialog = openLinkDialog();
        QVERIFY(dialog);
        auto* error = dialog->findChild<QLabel*>(u"linkError"_s);
        QVERIFY(error);
        QVERIFY(!error->isVisible());
        QGuiApplication::clipboard()->setText(u"https://127.0.0.1/watch?v="_s + QString(40000, u'a'));
        dialog->linkField()->paste();
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
        dialog->importButton()->click();
        QVERIFY(test::drainEventLoop());
        QVERIFY(dialog->isVisible());
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), u"链接过长（最多 2048 个字符），请检查后重新粘贴。"_s);
        QVERIFY(rows().isEmpty());
        test::VisualAuditReport report = test::auditShownWindows();
        report.keep(u"youtube_link_too_long"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        // A link of a fair length goes through.
        dialog->linkField()->setText(u"https://127.0.0.1/watch?v="_s + QString(2000, u'a'));
        QVERIFY(!error->isVisible());
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
        QTRY_VERIFY(!test::findShown<YoutubeUrlDialog>());
    }

    // A link the importer cannot take is refused in the dialog, with a
    // message under the field, and makes no row; a bare "%" (as browsers
    // take it) goes through, written as "%25".
    void aLinkTheImporterRefusesStaysInTheDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: refused
        QTest::addColumn<bool>("dark");
        QTest::newRow("bare percent") << u"https://127.0.0.1/watch?v=a%b"_s << u"https://127.0.0.1/watch?v=a%25b"_s
                                      << false;
        QTest::newRow("encoded percent") << u"https://127.0.0.1/watch?v=a%25b"_s << u"https://127.0.0.1/watch?v=a%25b"_s
                                         << false;
        QTest::newRow("another scheme, light") << u"ftp://127.0.0.1/watch?v=1"_s << QString() << false;
        QTest::newRow("no host, dark") << u"https:///watch?v=1"_s << QString() << true;
        QTest::newRow("no scheme, light") << u"watch?v=1"_s << QString() << false;
    }

    void aLinkTheImporterRefusesStaysInTheDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        if (dark)
            m_env->providers->read(themeModeNotifierProvider).setDark();
        open(true);
        QPointer<YoutubeUrlDialog> dialog = openLinkDialog();
        QVERIFY(dialog);
        QPointer<QLabel> error = dialog->findChild<QLabel*>(u"linkError"_s);
        QVERIFY(error);
        QTest::keyClicks(dialog->linkField(), typed);
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
        if (sent.isEmpty()) {
            QTRY_VERIFY(error && error->isVisible());
            QCOMPARE(error->text(), u"链接无效（只支持以 http:// 或 https:// 开头的网址），请检查后重新粘贴。"_s);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->linkField()->text(), typed);
            QVERIFY(rows().isEmpty());
            test::VisualAuditReport report = test::auditShownWindows();
            report.keep(u"youtube_link_refused_"_s + (dark ? u"dark"_s : u"light"_s));
            QVERIFY2(report.passed(), qPrintable(report.describe()));
            // Editing the link takes the message away.
            QTest::keyClick(dialog->linkField(), Qt::Key_Backspace);
            QVERIFY(!error->isVisible());
            dialog->findChild<QPushButton*>(u"cancelButton"_s)->click();
            QTRY_VERIFY(!test::findShown<YoutubeUrlDialog>());
            QVERIFY(rows().isEmpty());
            QVERIFY(!QFile::exists(m_tools->filePath(u"links.log"_s)));
            return;
        }
        QTRY_VERIFY(!test::findShown<YoutubeUrlDialog>());
        // The probe ran on the link: the picker offers the tracks.
        YoutubeSubtitlePicker* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = test::findShown<YoutubeSubtitlePicker>()), 10000);
        QFile log(m_tools->filePath(u"links.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts), QStringList{sent});
        picker->findChild<QPushButton*>(u"cancelButton"_s)->click();
        QTRY_COMPARE(snack(), u"已取消字幕选择。"_s);
    }

    // No yt-dlp: the missing-tool message, and no row.
    void missingToolsStopBeforeARow()
    {
        open(true, false);
        YoutubeUrlDialog* dialog = openLinkDialog();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->linkField(), u"https://127.0.0.1/watch?v=1"_s);
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
        QTRY_COMPARE(snack(), u"YouTube 导入缺少必要组件：yt-dlp。请更新或重新安装应用。"_s);
        QVERIFY(rows().isEmpty());
    }

    // Two tracks: the picker; its cancel marks the row failed and says so;
    // the row's "重试导入" runs the retry, which fails at the stub's download.
    void cancellingThePickerThenRetrying()
    {
        open(true);
        YoutubeUrlDialog* dialog = openLinkDialog();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->linkField(), u"https://127.0.0.1/watch?v=1"_s);
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
        YoutubeSubtitlePicker* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = test::findShown<YoutubeSubtitlePicker>()), 10000);
        QCOMPARE(picker->entries().size(), 2);
        picker->findChild<QPushButton*>(u"cancelButton"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(snack(), u"已取消字幕选择。"_s, 5000);
        QTRY_COMPARE(test::rowCount(m_library), 1);
        const Video failed = test::shownVideos(m_library).first();
        QCOMPARE(failed.importStatus, ImportStatus::failed);
        QCOMPARE(rows().first().importError, u"已取消字幕选择。"_s);

        // The retry probes again (no stored video id) and stops at the download.
        auto retrying = m_library->steps().retryYoutubeImport(m_library, failed);
        test::awaitTask(std::move(retrying));
        QTRY_VERIFY(snack().startsWith(u"字幕下载失败："_s));
        QCOMPARE(rows().first().importStatus, ImportStatus::failed);
    }

    // A row waiting for its video while yt-dlp is missing stays as it is.
    void theResumePassSkipsRowsWithoutTools()
    {
        Video waiting;
        waiting.id = u"yt_1"_s;
        waiting.dataSpace = DataSpace::forProfile(kProfile);
        waiting.importSource = ImportSource::youtube;
        waiting.importStatus = ImportStatus::downloadingVideo;
        waiting.youtubeUrl = u"https://127.0.0.1/watch?v=1"_s;
        waiting.youtubeVideoId = u"v1"_s;
        waiting.title = u"Waiting"_s;
        m_env->insert(waiting);
        test::LogCapture log;
        // The screen runs the pass after its first load of the profile's library.
        open(true, false);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"ResumeCoordinator: skipping yt_1 until tools are available"_s), 5000);
        QVERIFY(log.contains(u"=== ResumeCoordinator: 1 pending imports in profile:6 ==="_s));
        const QList<Video> stored = rows();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().importStatus, ImportStatus::downloadingVideo);
        QVERIFY(stored.first().importError.isEmpty());
    }

    void looks_data() { test::addThemeRows(); }
    void looks()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        if (dark)
            m_env->providers->read(themeModeNotifierProvider).setDark();
        open(true);
        YoutubeUrlDialog* dialog = openLinkDialog();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->linkField(), u"https://127.0.0.1/watch?v=1"_s);
        QVERIFY(test::waitForAnimations());
        test::VisualAuditReport report = test::auditShownWindows();
        report.keep(u"youtube_link_dialog_"_s + (dark ? u"dark"_s : u"light"_s));
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);
        YoutubeSubtitlePicker* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = test::findShown<YoutubeSubtitlePicker>()), 10000);
        QVERIFY(test::waitForAnimations());
        report = test::auditShownWindows();
        report.keep(u"youtube_subtitle_picker_"_s + (dark ? u"dark"_s : u"light"_s));
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        picker->entries().first()->click();
        QTRY_VERIFY_WITH_TIMEOUT(snack().startsWith(u"字幕下载失败："_s), 10000);
    }
};

QTEST_MAIN(TstYoutubeImportEntry)
#include "tst_youtube_import_entry.moc"
