// Messages on a window where nothing has shown one yet, as on a fresh
// start: the home screen, its subtitle steps and demo button, the shared
// relink dialog, the log centre and the discussion group's dialog each put
// their message on screen although no snack-bar overlay was made before.

#include "core/async/task.h"
#include "core/logging/app_log_service.h"
#include "features/library/application/demo_import_service.h"
#include "features/library/application/video_relink.h"
#include "features/library/application/video_subtitle_operations.h"
#include "features/library/library_providers.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/presentation/log_control_center_page.h"
#include "features/library/presentation/relink_file_dialog.h"
#include "features/library/presentation/community_group_dialog.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/switch.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/recording_url_launcher.h"
#include "support/subtitle_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;

namespace {

// Looks under every top-level widget, so an overlay is found whichever window the action put it
// on; the test relies on an empty list before acting to show that no overlay existed yet.
QList<SnackBarOverlay*> allOverlays()
{
    QList<SnackBarOverlay*> hosts;
    for (QWidget* top : QApplication::topLevelWidgets())
        hosts << top->findChildren<SnackBarOverlay*>();
    return hosts;
}

// The messages snack bars of any window show now.
QStringList shownMessages()
{
    QStringList texts;
    for (SnackBarOverlay* snacks : allOverlays()) {
        // A message counts only when the overlay reports it is showing and Qt also has it visible,
        // so an overlay that still holds old text while hidden adds nothing.
        if (snacks->isShowing() && snacks->isVisible())
            texts << snacks->currentText();
    }
    return texts;
}

// The data rows give only how a message starts, so for example the failed-import row passes its
// fixed prefix up to the colon and whatever the page adds after it is not checked.
bool showsMessageStartingWith(const QString& start)
{
    const QStringList texts = shownMessages();
    return std::any_of(texts.cbegin(), texts.cend(), [&](const QString& text) { return text.startsWith(start); });
}

template <typename T>
T* waitForShown(const QString& name = {})
{
    T* found = nullptr;
    // Polls test::findShown for up to 5000 ms and gives null on timeout, so the caller's QVERIFY
    // fails instead of dereferencing a missing widget.
    if (!QTest::qWaitFor([&] { return (found = test::findShown<T>(name)) != nullptr; }, 5000))
        return nullptr;
    return found;
}

} // namespace

// Each data row stores what its action needs, shows the library page with no overlay, checks that
// none exists, performs the action, then waits for a message that starts with the row's text.
class TstMessagesOnFreshWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // Holds the shown page, its navigator and the test file dialogs; cleanup closes the
    // navigator's windows before resetting it.
    std::unique_ptr<test::ShownLibrary> m_shown;
    // Used only by the group row, which sets accept to false so opening the join link fails.
    test::RecordingUrlLauncher m_refusingLauncher;

    QString path(const QString& relative) const { return m_env->home.root() + u'/' + relative; }

    // Returns the stored copy so a caller can change it and write it back, as the failed-import
    // setup does.
    Video stored(const QString& id, const QString& media)
    {
        Video video = test::makeLibraryVideo(id, u"Lesson "_s + id);
        video.filePath = media;
        m_env->insert(video);
        return video;
    }

    // The home screen on a window without a snack-bar overlay.
    VideoLibraryPage* showLibrary()
    {
        // The page pointer stays valid only while m_shown holds it, which is until cleanup.
        m_shown = test::showLibrary(*m_env, {800, 600}, false);
        return m_shown->page;
    }

    // Does what the row's `action` names; the page is shown.
    void act(const QString& action)
    {
        VideoLibraryPage* page = m_shown->page;
        if (action == u"importFailed"_s) {
            // Waits for the single stored video to be listed before clicking its row, since
            // clicking an empty list would do nothing.
            QTRY_COMPARE(test::rowCount(page), 1);
            test::clickRow(page->videoList(), 0);
        } else if (action == u"exportCancelled"_s) {
            QTRY_COMPARE(test::rowCount(page), 1);
            // Runs the option entry named exportSubtitleEntry for video "a", the one stored with a
            // subtitle file in the test body.
            for (const auto& entry : page->optionEntriesFor(u"a"_s)) {
                if (entry.name == u"exportSubtitleEntry"_s)
                    entry.action();
            }
        } else if (action == u"demo"_s) {
            // The demo button belongs to EmptyLibraryWidget, so the page must first reach its
            // empty state.
            QTRY_COMPARE(page->bodyState(), u"empty"_s);
            auto* empty = page->findChild<EmptyLibraryWidget*>();
            QVERIFY(empty);
            QTest::mouseClick(empty->demoButton(), Qt::LeftButton);
        } else if (action == u"relink"_s) {
            // The file dialog answers with a .txt file, which the relink dialog turns down with
            // the row's unsupported-format message naming notes.txt.
            m_shown->files.answer = {LibraryTestEnv::writeFile(path(u"docs/notes.txt"_s), "text")};
            VideoRelink& relink = m_env->providers->read(videoRelinkProvider);
            spawn(u"test"_s,
                  [](QWidget* context, VideoRelink* relink, Video video, FileDialogs* dialogs) -> QCoro::Task<void> {
                      auto asking = showRelinkFileDialog(context, *relink, std::move(video), dialogs);
                      co_await std::move(asking);
                  }(page, &relink, test::makeLibraryVideo(u"v"_s, u"V"_s), &m_shown->files));
            // spawn does not wait for the dialog, so it is found by polling.
            auto* dialog = waitForShown<CompactAlertDialog>();
            QVERIFY(dialog);
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(u"relinkButton"_s), Qt::LeftButton);
        } else if (action == u"logging"_s) {
            AppLogService* log = &AppLogService::instance();
            Route route{{LogControlCenterPage::kRoute, {}},
                        [log]() -> QWidget* { return new LogControlCenterPage(*log); }};
            spawn(u"test"_s, m_shown->navigator->push(std::move(route)));
            LogControlCenterPage* centre = nullptr;
            // Clicks only once the navigator's top page is the log centre and it has finished
            // loading, so the click reaches the loaded switch.
            QTRY_VERIFY((centre = qobject_cast<LogControlCenterPage*>(m_shown->navigator->currentPage()))
                        && !centre->isLoading());
            QTest::mouseClick(centre->loggingSwitch(), Qt::LeftButton);
        } else if (action == u"group"_s) {
            m_refusingLauncher.accept = false;
            auto* dialog = new CommunityGroupDialog({u"123456"_s, u"qr"_s, u"https://example.com/join"_s},
                                                    &m_refusingLauncher, page);
            // The dialog has the page as parent and deletes itself on close, so no row leaks it.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QTest::mouseClick(dialog->joinButton(), Qt::LeftButton);
        } else {
            QFAIL("unknown action");
        }
    }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        // Resetting the log service singleton stops one row's logging state from carrying over
        // into the next.
        AppLogService::resetForTests();
    }

    void cleanup()
    {
        // Windows close while the env is still alive, the router's provider pointer is cleared
        // next, and the env goes last, so nothing is left pointing into a destroyed env.
        if (m_shown)
            test::closeNavigatorAndWindows(m_shown->navigator);
        m_shown.reset();
        AppRouter::setProviders(nullptr);
        AppLogService::resetForTests();
        m_env.reset();
    }

    void messageShowsOnAFreshWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message"); // how the message starts
        // The message column holds only a prefix; see showsMessageStartingWith.
        QTest::newRow("home: a video whose import failed") << u"importFailed"_s << u"导入失败："_s;
        QTest::newRow("home: subtitle export cancelled")
            << u"exportCancelled"_s << VideoSubtitleOperations::kExportCancelledText;
        QTest::newRow("home: demo video imported") << u"demo"_s << DemoImportService::kImported;
        QTest::newRow("relink dialog: a file of another type") << u"relink"_s << u"暂不支持该文件格式：notes.txt"_s;
        QTest::newRow("log centre: logging on") << u"logging"_s << u"写日志已开启。"_s;
        QTest::newRow("group dialog: the link does not open") << u"group"_s << u"无法打开链接"_s;
    }

    void messageShowsOnAFreshWindow()
    {
        QFETCH(QString, action);
        QFETCH(QString, message);
        // Only the two home rows need a stored video, and it is stored before the page is shown so
        // the row is listed.
        if (action == u"importFailed"_s) {
            Video video = stored(u"a"_s, path(u"media/a.mp4"_s));
            video.importStatus = ImportStatus::failed;
            video.importError = u"boom"_s;
            awaitTask(m_env->repository().updateVideo(video));
        } else if (action == u"exportCancelled"_s) {
            const Video video = stored(u"a"_s, path(u"media/a.mp4"_s));
            // Writes a one-cue SRT file at the video's custom subtitle path, which gives the
            // export entry a subtitle to work with.
            LibraryTestEnv::writeFile(
                awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(video.storageKey())),
                "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
        }
        QVERIFY(showLibrary());
        // Nothing has made an overlay yet.
        QVERIFY(allOverlays().isEmpty());

        act(action);
        // QVERIFY and QFAIL inside act return only from act, so the test has to stop here itself.
        if (QTest::currentTestFailed())
            return;
        // Waits up to 10 s; on failure it prints every message on screen joined by " | ".
        QTRY_VERIFY2_WITH_TIMEOUT(showsMessageStartingWith(message), qPrintable(shownMessages().join(u" | "_s)), 10000);
    }
};

QTEST_MAIN(TstMessagesOnFreshWindow)
#include "tst_messages_on_fresh_window.moc"
