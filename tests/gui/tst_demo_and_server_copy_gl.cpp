// The demo clip and the server copy of an edited cue in the real application
// window: the root view over the real providers (a fresh home, real SQLite,
// real libmpv without picture or sound output devices, the server a
// FakeServer on loopback).
//
// Signed out, the empty library's "使用演示视频" imports the bundled demo; its
// row opens the player, which plays the clip one sentence after the other
// (a tapped row plays its cue once and holds at its end).
//
// Signed in with a profile, the demo is imported for the profile, a cue is
// edited on the cue edit page and the server refuses its upload: the working
// copy keeps the edit, marked as not yet uploaded. The next opening of the
// player sends it again, and the server takes it.
//
// It runs on a private Xvfb (xcb platform, never a real display); every
// screen is grabbed in the light and the dark theme and must show content.
// With PARLOWEN_SCREENSHOT_DIR set the grabs are left there as
// demo_<theme>_<screen>.png.

#include "app/app_router.h"
#include "app/parlowen_app.h"
#include "app/root_dependencies.h"
#include "features/library/application/demo_import_service.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/presentation/video_library_page.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/subtitle_cue_list_item.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "features/player/presentation/video_player_component.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/settings/settings_providers.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/presentation/subtitle_edit_dialog.h"
#include "shared/navigation/navigator.h"
#include "support/account_road.h"
#include "support/animations.h"
#include "support/demo_sentences.h"
#include "support/edited_subtitle_server.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/screen_shot.h"
#include "support/study_server_model.h"
#include "support/visual_audit.h"
#include "support/xvfb_display.h"
#include "support/subtitle_store.h"
#include "support/theme_rows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::onScreen;
using test::screenShot;
using test::showsContent;

namespace {

const QStringList& kSentences = test::kDemoSentences;
const QString kEdited = u"Import a clip together with its own subtitles."_s;

QStringList cueTexts(const QList<SubtitleCue>& cues)
{
    QStringList out;
    for (const SubtitleCue& cue : cues)
        out << cue.text;
    return out;
}

// The edited subtitles of the server's videos as the server keeps them: the
// last upload it took is the copy it answers with. Uploads are refused while
// `refuse` is set.
struct EditedCopiesOnServer {
    explicit EditedCopiesOnServer(test::FakeServer& server)
        : state(std::make_shared<State>())
    {
        const QString videos = StudyRepository::kVideosPath;
        const std::shared_ptr<State> kept = state;
        server.on(u"PUT"_s, videos + u'*', [kept](const test::RecordedRequest& request) {
            if (!request.path.endsWith(u"/upsert_edited_subtitle/"_s))
                return test::Response::json({{"detail", "not found"}}, 404);
            if (kept->refuse)
                return test::Response::json({{"detail", "busy"}}, 503);
            kept->copies[videoIdOf(request)] = QString::fromStdString(
                request.json()["content_text"].get<std::string>());
            return test::Response::json({{"id", 1}});
        });
        server.on(u"GET"_s, videos + u'*', [kept](const test::RecordedRequest& request) {
            const QString id = videoIdOf(request);
            if (!request.path.endsWith(u"/latest_edited_subtitle/"_s) || !kept->copies.contains(id))
                return test::Response::json({{"detail", "not found"}}, 404);
            return test::Response::json({{"content_text", kept->copies.value(id).toStdString()}});
        });
    }

    static QString videoIdOf(const test::RecordedRequest& request)
    {
        return request.path.mid(StudyRepository::kVideosPath.size()).section(u'/', 0, 0);
    }

    struct State {
        QHash<QString, QString> copies;
        bool refuse = false;
    };
    std::shared_ptr<State> state;
};

} // namespace

class TstDemoAndServerCopyGl : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    std::unique_ptr<test::LoopbackSettings> m_loopback;
    std::unique_ptr<test::StudyServerModel> m_study; // its routes point at it: it goes after the server
    std::unique_ptr<ParlowenApp> m_app;
    QString m_theme;

    // The application window on the home screen, its first load done.
    VideoLibraryPage* startApp(bool dark)
    {
        m_theme = dark ? u"dark"_s : u"light"_s;
        if (dark)
            m_env->providers->read(themeModeNotifierProvider).setDark();
        else
            m_env->providers->read(themeModeNotifierProvider).setLight();
        m_env->providers->overrideWithValue(
            urlLauncherProvider, std::shared_ptr<UrlLauncher>(std::make_shared<test::RecordingUrlLauncher>()));
        test::useSilentPlayer(*m_env->providers);
        // As the start-up does: the features register before the root view asks for its first page.
        AppRouter::setProviders(m_env->providers.get());
        m_app = std::make_unique<ParlowenApp>(rootViewDependencies(*m_env->providers));
        m_app->resize(1280, 720);
        m_app->show();
        if (!QTest::qWaitForWindowExposed(m_app.get()))
            return nullptr;
        auto* library = qobject_cast<VideoLibraryPage*>(navigator()->currentPage());
        if (library && !QTest::qWaitFor([&] { return library->isFirstLoadDone(); }, 5000))
            return nullptr;
        return library;
    }

    Navigator* navigator() const { return m_app->navigator(); }

    // The whole screen shows content; kept as demo_<theme>_<screen>.png.
    bool grab(const QString& screen)
    {
        // Slides and fades end.
        if (!test::waitForAnimations() || !test::waitUntilSettled(m_app.get(), std::chrono::seconds(5)))
            qWarning("screen not settled");
        const QImage shot = screenShot(m_app.get(), u"demo_%1_%2.png"_s.arg(m_theme, screen));
        if (showsContent(shot, onScreen(m_app.get())))
            return true;
        qWarning("screen %s shows no content", qPrintable(screen));
        return false;
    }

    // The empty library's demo button; the demo's row once it shows.
    Video importDemo(VideoLibraryPage* library)
    {
        auto* empty = library->findChild<EmptyLibraryWidget*>();
        if (!empty || !empty->demoButton()->isVisible() || empty->demoButton()->text() != u"使用演示视频"_s)
            return {};
        QTest::mouseClick(empty->demoButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return test::rowTitles(library) == QStringList{DemoImportService::kTitle}; }, 15000))
            return {};
        return test::shownVideos(library).first();
    }

    // The row opens the player; the clip is open and its cues are loaded.
    PlayerPage* openRow(VideoLibraryPage* library, const QString& videoId)
    {
        test::clickRow(library->videoList(), 0);
        PlayerPage* player = nullptr;
        if (!QTest::qWaitFor([&] { return (player = qobject_cast<PlayerPage*>(navigator()->currentPage())); }, 5000)
            || player->video().id != videoId)
            return nullptr;
        VideoPlayerComponent* view = player->component();
        if (!QTest::qWaitFor([&] { return view->engine() && view->engine()->isInitialized(); }, 15000)
            || !QTest::qWaitFor([&] { return player->subtitleCues().size() == kSentences.size(); }, 5000)
            || !QTest::qWaitFor([&] { return player->columnSubtitleList() != nullptr; }, 5000))
            return nullptr;
        return player;
    }

    // A tap on the row of cue `index`: the cue plays once and holds at its end.
    static void playSentence(PlayerPage* player, int index)
    {
        SubtitleListComponent* list = player->columnSubtitleList();
        QVERIFY(list && list->isVisible());
        QListView* rows = list->listView();
        const QModelIndex row = rows->model()->index(index, 0);
        rows->scrollTo(row);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row).center());
        const SubtitleCue cue = player->subtitleCues().at(index);
        SegmentPlaybackEngine* engine = player->component()->engine();
        // The hold seeks to just before the end; mpv may show the frame
        // after it (the demo has 15 frames a second).
        QTRY_VERIFY2_WITH_TIMEOUT(
            engine->holding() && player->currentSubtitle() && player->currentSubtitle()->text == cue.text
                && engine->currentPosition() >= cue.endTime - 120ms && engine->currentPosition() <= cue.endTime + 70ms,
            qPrintable(u"cue %1 at %2 us"_s.arg(index).arg(engine->currentPosition().count())), 10000);
        QTRY_VERIFY(!player->isPlaying());
        QTRY_COMPARE(list->settings().currentIndex, index);
    }

    // The overlay's back button (shown again by a tap when hidden).
    void leavePlayer(PlayerPage* player, VideoLibraryPage* library)
    {
        VideoPlayerComponent* view = player->component();
        if (!view->controlsVisible()) {
            QWidget* gestures = view->findChild<QWidget*>(u"gestureArea"_s);
            QTest::mouseClick(gestures, Qt::LeftButton, {}, gestures->rect().center());
            QTRY_VERIFY_WITH_TIMEOUT(view->controlsVisible(), 2000);
        }
        QTest::mouseClick(view->findChild<QAbstractButton*>(u"backButton"_s), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(navigator()->currentPage(), static_cast<QWidget*>(library), 5000);
    }

    // Edit mode of the landscape list, the edit button of row `index`, the
    // text replaced on the cue edit page, "保存".
    void editCueText(PlayerPage* player, int index, const QString& text)
    {
        SubtitleListComponent* list = player->columnSubtitleList();
        QVERIFY(list && list->isVisible());
        QTest::mouseClick(list->findChild<QToolButton*>(u"editModeButton"_s), Qt::LeftButton);
        QTRY_VERIFY(list->isEditMode());
        QListView* rows = list->listView();
        const QModelIndex row = rows->model()->index(index, 0);
        rows->scrollTo(row);
        QVERIFY(test::waitUntilSettled(rows->window(), std::chrono::seconds(5)));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                          SubtitleCueListItem::editButtonRect(rows->visualRect(row)).center());
        SubtitleEditDialog* page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = test::findShown<SubtitleEditDialog>()), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QCOMPARE(page->currentCue().text, player->subtitleCues().at(index).text);
        QPlainTextEdit* field = page->textEdit();
        QTest::mouseClick(field->viewport(), Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        QCOMPARE(field->toPlainText(), text);
        QVERIFY(grab(u"cue_edit_page"_s));
        QPointer<SubtitleEditDialog> open(page);
        QTest::mouseClick(page->saveButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!open || !open->isVisible(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(player->subtitleCues().at(index).text, text, 5000);
        // Out of edit mode again, as a learner leaves it.
        QTest::mouseClick(list->findChild<QToolButton*>(u"editModeButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!list->isEditMode());
    }

    static void themes() { test::addThemeRows(); }

    QList<test::RecordedRequest> uploads(const QString& videoId) const
    {
        return m_env->server->requests(u"PUT"_s,
                                       StudyRepository::kVideosPath + videoId + u"/upsert_edited_subtitle/"_s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
    }

    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_loopback = std::make_unique<test::LoopbackSettings>(*m_env->server);
    }

    void cleanup()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != m_app.get())
                top->close();
        }
        m_app.reset();
        AppRouter::setProviders(nullptr);
        // The player closes with its page; what it still owes its waiters
        // comes from the event loop, before the world goes.
        QVERIFY(test::drainEventLoop());
        m_loopback.reset();
        m_env.reset();
        m_study.reset();
    }

    // Signed out: the demo button, the row, the player, two sentences.
    void demoPlaysSentenceBySentence_data() { themes(); }
    void demoPlaysSentenceBySentence()
    {
        QFETCH(bool, dark);
        VideoLibraryPage* library = startApp(dark);
        QVERIFY(library);
        QCOMPARE(library->bodyState(), u"empty"_s);
        QVERIFY(grab(u"empty_library"_s));

        const Video demo = importDemo(library);
        QCOMPARE(demo.id, DemoImportService::kVideoId);
        QCOMPARE(demo.dataSpace, DataSpace::anon);
        QCOMPARE(library->bodyState(), u"list"_s);
        QVERIFY(grab(u"library_with_demo"_s));

        PlayerPage* player = openRow(library, demo.id);
        QVERIFY(player);
        QCOMPARE(cueTexts(player->subtitleCues()), kSentences);
        QVERIFY(grab(u"player_opened"_s));

        // The current sentence as the page shows it, each change once.
        QStringList heard;
        const QMetaObject::Connection listening = connect(player, &PlayerPage::stateChanged, this, [&heard, player] {
            const std::optional<SubtitleCue>& cue = player->currentSubtitle();
            if (cue && (heard.isEmpty() || heard.last() != cue->text))
                heard << cue->text;
        });
        const auto stopListening = qScopeGuard([&listening] { QObject::disconnect(listening); });
        playSentence(player, 0);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(grab(u"player_first_sentence"_s));
        playSentence(player, 1);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(grab(u"player_second_sentence"_s));
        QCOMPARE(heard, kSentences.first(2));

        leavePlayer(player, library);
        QCOMPARE(test::rowTitles(library), QStringList{DemoImportService::kTitle});
    }

    // Signed in with a profile: an edit the server refused stays in the
    // working copy, marked, and reaches the server at the next opening.
    void editedCueSurvivesARefusedUpload_data() { themes(); }
    void editedCueSurvivesARefusedUpload()
    {
        QFETCH(bool, dark);
        m_study = std::make_unique<test::StudyServerModel>(*m_env->server);
        test::StudyServerModel& study = *m_study;
        study.addProfile(1, u"Main"_s, true);
        test::AccountRoad::serveSession(*m_env->server);
        EditedCopiesOnServer copies(*m_env->server);

        VideoLibraryPage* library = startApp(dark);
        QVERIFY(library);
        test::AccountRoad road(*navigator(), *library, m_env->session());
        road.atScreen = [this](const QString& screen) { QVERIFY(grab(u"road_"_s + screen)); };
        road.signIn();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(library->resolveDrawerProfile(), 5000);
        // The profile made current in the switcher.
        road.switchTo(1);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(m_env->current().value(), std::optional<qint64>(1), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(library->bodyState(), u"empty"_s, 5000);
        QVERIFY(grab(u"profile_empty_library"_s));

        // The demo, for the profile: a server video with the demo's subtitle.
        const Video demo = importDemo(library);
        QCOMPARE(demo.dataSpace, DataSpace::forProfile(1));
        QVERIFY(study.hasVideo(demo.id));
        QTRY_VERIFY(copies.state->copies.contains(demo.id));
        QVERIFY(grab(u"profile_library_with_demo"_s));

        PlayerPage* player = openRow(library, demo.id);
        QVERIFY(player);
        QCOMPARE(cueTexts(player->subtitleCues()), kSentences);
        // The opening's look at the server's copy has ended.
        const QString latestPath = StudyRepository::kVideosPath + demo.id + u"/latest_edited_subtitle/"_s;
        QTRY_VERIFY_WITH_TIMEOUT(!m_env->server->requests(u"GET"_s, latestPath).isEmpty(), 5000);
        QVERIFY(m_env->server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QVERIFY(grab(u"profile_player"_s));

        // The server refuses the upload of the edit.
        copies.state->refuse = true;
        m_env->server->clear();
        editCueText(player, 1, kEdited);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(uploads(demo.id).size(), 1, 5000);
        QVERIFY(test::sentText(uploads(demo.id).first()).contains(kEdited));
        QVERIFY(m_env->server->waitForAnswers()); // the refusal is handled
        QVERIFY(test::drainEventLoop());
        const QString key = demo.storageKey();
        QStringList expected = kSentences;
        expected[1] = kEdited;
        const auto kept = test::awaitTask(test::subtitleStore().loadCustomSubtitle(key));
        QVERIFY(kept);
        QCOMPARE(cueTexts(*kept), expected);
        const auto marked = test::awaitTask(test::subtitleStore().readPendingUpload(key));
        QVERIFY(marked);
        QVERIFY(marked->text.contains(kEdited));
        QCOMPARE(cueTexts(player->subtitleCues()), expected);
        QVERIFY(!copies.state->copies.value(demo.id).contains(kEdited));
        QVERIFY(grab(u"profile_player_after_refused_upload"_s));

        leavePlayer(player, library);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::awaitTask(test::subtitleStore().readPendingUpload(key)));

        // The next opening sends the edit again; the server takes it.
        copies.state->refuse = false;
        m_env->server->clear();
        player = openRow(library, demo.id);
        QVERIFY(player);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(demo.id).size(), 1, 5000);
        QVERIFY(test::sentText(uploads(demo.id).first()).contains(kEdited));
        QTRY_VERIFY_WITH_TIMEOUT(copies.state->copies.value(demo.id).contains(kEdited), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!test::awaitTask(test::subtitleStore().readPendingUpload(key)), 5000);
        QVERIFY(m_env->server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(cueTexts(player->subtitleCues()), expected);
        QVERIFY(grab(u"profile_player_reopened"_s));
        leavePlayer(player, library);
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstDemoAndServerCopyGl)

#include "tst_demo_and_server_copy_gl.moc"
#include "platform/platform_providers.h"
