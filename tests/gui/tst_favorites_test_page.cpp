// The favorites test page over a real SQLite file: its empty states, a
// listing the loopback server fails and its retry, the modes, covering and
// grading a card, its details, archiving and deleting (also when the server
// refuses or its answer is lost), the way to the player, a whole round, and
// the look in both themes.
#include "core/navigation/route_names.h"
#include "playback/audio_snippet_player.h"
#include "domain/player_route.h"
#include "features/study/application/favorites_test_session.h"
#include "features/study/presentation/favorites_test_page.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/widgets/blurred_text.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/blur_probe.h"
#include "support/event_loop.h"
#include "support/server_favorites.h"
#include "support/existing_file.h"
#include "support/menu_probe.h"
#include "support/sentence_favorites_env.h"
#include "support/silent_media_player.h"
#include "support/subtitle_store.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QGraphicsBlurEffect>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(parlowen::test::Response)

namespace {

const QString kHome = u"/home"_s;

} // namespace

// Test object whose private slots Qt Test runs one by one; each test slot gets a fresh environment
// from init, and cleanup closes the page, drops the snippet player and stops that environment.
class TstFavoritesTestPage : public QObject {
    Q_OBJECT

    test::SentenceFavoritesEnv m_env;
    // Rebuilt in init over a silent media player; tests read latestRequest before and after an
    // action, and a stop of the sound shows as a rise of exactly one.
    std::unique_ptr<AudioSnippetPlayer> m_snippet;
    // Recreated by every call to show and closed in cleanup, so each test starts on a new window
    // and navigator.
    std::unique_ptr<test::PageOnNavigator> m_host;
    // Text of every snack bar shown on the host's first overlay, in the order shown; cleared in
    // init so each test compares only its own messages.
    QStringList m_snacks;
    // How often the page asked for the shared snippet player.
    int m_snippetRequests = 0;
    // The relink picker's answer and what it was asked.
    std::optional<Video> m_pickAnswer;
    // The missing video id passed to each pickVideo call, one entry per call.
    QStringList m_picked;
    // Arguments of every request for the player route that the host saw, in order.
    QList<QVariant> m_playerArguments;
    // Set only by serveTwoFavorites; reset in cleanup after the environment has stopped, so tests
    // that never call it leave it empty.
    std::unique_ptr<test::FavoritesOnServer> m_onServer;

    // Writes a clip named `name` under the sandbox home root through writeExistingClip and returns
    // the path it was written to.
    QString writeClip(const QString& name) const
    {
        return test::writeExistingClip(m_env.ai.api.sandbox->home().root(), name);
    }

    // A library video; `playable`: its file exists.
    Video addVideo(const QString& id, bool playable)
    {
        // An unplayable video is still saved to the library, but its path lies under
        // /nonexistent/, so the library knows it while its file does not exist.
        Video video;
        video.id = id;
        video.fileName = id + u".mp4"_s;
        video.filePath = playable ? writeClip(video.fileName) : u"/nonexistent/"_s + video.fileName;
        video.fileSize = 1;
        video.title = id;
        test::awaitTask(m_env.videos->saveVideo(video));
        return video;
    }

    // Every favorite starts at 1500 ms, the position the jump test expects as the player's initial
    // position, and its content is "Content of " followed by the id, e.g. "Content of 1".
    void addFavorite(const QString& id, const QString& videoId, const QString& type = FavoriteType::sentence,
                     std::optional<QString> extra = std::nullopt)
    {
        Favorite favorite;
        favorite.id = id;
        favorite.videoId = videoId;
        favorite.startTime = std::chrono::milliseconds(1500);
        favorite.type = type;
        favorite.content = u"Content of "_s + id;
        favorite.extra = std::move(extra);
        favorite.createdAt = IsoDateTime::nowLocal();
        test::awaitTask(m_env.favorites->addFavorite(favorite));
    }

    // Built afresh for each page the route factory creates; the lambdas capture this, so they read
    // the fixture's current m_snippet, m_pickAnswer and counters at call time rather than at build
    // time.
    FavoritesScreenDependencies dependencies()
    {
        FavoritesScreenDependencies deps;
        deps.favorites = m_env.favorites.get();
        deps.videos = m_env.videos.get();
        // Counts each request before handing out the shared player, so tests can tell whether the
        // page asked for sound at all and how often.
        deps.snippetPlayer = [this] {
            ++m_snippetRequests;
            return m_snippet.get();
        };
        deps.subtitleStore = &test::subtitleStore();
        deps.tts = m_env.ai.tts.get();
        deps.fastPlaySpeed = [] { return 2.0; };
        deps.dataSpace = [] { return DataSpace::anon; };
        // Stands in for the relink picker: it records the missing id and answers with
        // m_pickAnswer, whose empty value acts as a cancelled choice.
        deps.pickVideo = [this](QWidget*, QString missing,
                                std::optional<QString>) -> QCoro::Task<std::optional<Video>> {
            m_picked << missing;
            co_return m_pickAnswer;
        };
        // Always answers with no video, so any relink through this path ends without a result.
        deps.relinkFile = [](QWidget*, Video) -> QCoro::Task<std::optional<Video>> { co_return std::nullopt; };
        return deps;
    }

    // Opens the page over a home page and, with `waitForListing`, waits
    // until it has left loading.
    void show(bool waitForListing = true)
    {
        // A fixed 480 by 760 window, so layout audits and menu positions are measured against the
        // same size in every test.
        m_host = std::make_unique<test::PageOnNavigator>(QSize(480, 760));
        m_host->route(routes::favoritesTest,
                      [this](const RouteSettings&) { return new FavoritesTestPage(dependencies()); });
        // Only requests for the player route are recorded; the jump tests read these arguments
        // instead of looking at a player page.
        m_host->watchRequests([this](const RouteSettings& settings) {
            if (settings.name == routes::player)
                m_playerArguments << settings.arguments;
        });
        m_host->show(kHome);
        QVERIFY(m_host->exposed());
        // Connected before the test page is pushed, so snack bars raised while the page is still
        // loading are caught too.
        SnackBarOverlay* snacks = m_host->snackBars(0);
        connect(snacks, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) { m_snacks << text; });
        pushRouteFrom(m_host->currentPage(), routes::favoritesTest);
        // Waits because the push may land after this call returns; page() stays null until the
        // test page is current.
        QTRY_VERIFY(page());
        if (!waitForListing)
            return;
        // The phase leaving loading is the sign the first listing ended; draining the event loop
        // afterwards lets the views follow that phase before the test looks at them.
        QTRY_VERIFY(page()->session()->phase() != FavoritesTestSession::Phase::loading);
        QVERIFY(test::drainEventLoop());
    }

    // Signed in with profile 7: the repository lists from the loopback
    // server, which answers the list with `list`.
    void signInWithList(const test::Response& list)
    {
        // Profile 7 with a saved token makes the repository list from the loopback server; the
        // route is set before show, so the very first listing gets `list`.
        m_env.signedInProfile = 7;
        m_env.api().saveToken(u"tok"_s);
        m_env.server().on(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath, list);
    }

    // Signed in with profile 7 over a server that holds favorites 42 and 43
    // of the playable video "p7v", which is in the profile's space here, so
    // a listing keeps them on this device too.
    void serveTwoFavorites()
    {
        Video video;
        video.id = u"p7v"_s;
        // Placed in profile 7's data space, the same profile that is signed in below, which is
        // what lets the listed favorites be kept on this device.
        video.dataSpace = DataSpace::forProfile(7);
        video.fileName = u"p7v.mp4"_s;
        video.filePath = writeClip(video.fileName);
        video.fileSize = 1;
        video.title = u"p7v"_s;
        test::awaitTask(m_env.videos->saveVideo(video));
        m_env.signedInProfile = 7;
        m_env.api().saveToken(u"tok"_s);
        // The server-side fake registers its own routes on the loopback server; favorites are
        // added by id, 42 and 43.
        m_onServer = std::make_unique<test::FavoritesOnServer>(m_env.server());
        m_onServer->add(42);
        m_onServer->add(43);
    }

    // Counts requests to one favorite's own path, the favorites path followed by the id and a
    // slash, e.g. the path ending in "42/" for favorite 42.
    int requestsFor(const QString& method, const QString& id) const
    {
        return int(m_env.server().requests(method, FavoritesRepositoryImpl::kFavoritesPath + id + u'/').size());
    }

    // Counts only GETs on the collection path itself; requests on a single favorite's path are not
    // matched here.
    int listRequests() const
    {
        return int(m_env.server().requests(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath).size());
    }

    // Null whenever the current page is not a FavoritesTestPage, which is what the QTRY_VERIFY in
    // show waits to change.
    FavoritesTestPage* page() const { return qobject_cast<FavoritesTestPage*>(m_host->currentPage()); }
    FavoritesTestSession* session() const { return page()->session(); }

    // Takes the first QStackedWidget under the page; the object name of its current widget tells
    // which view is up, such as emptyView, finishedView or cardView.
    QWidget* shownView() const { return page()->findChild<QStackedWidget*>()->currentWidget(); }
    QString shownMessage() const { return shownView()->findChild<QLabel*>(u"messageText"_s)->text(); }
    // May be null; tests use a null result to mean the shown view offers no button.
    QPushButton* messageButton() const { return shownView()->findChild<QPushButton*>(u"messageButton"_s); }
    QPushButton* button(const char* name) const { return page()->findChild<QPushButton*>(QString::fromLatin1(name)); }
    BlurredText* content() const { return page()->findChild<BlurredText*>(u"cardContent"_s); }

    // Returns nothing while the details widget is hidden, so a hidden details block and a visible
    // one without headings compare the same.
    QStringList detailHeadings() const
    {
        QStringList headings;
        QWidget* details = page()->findChild<QWidget*>(u"details"_s);
        if (!details->isVisible())
            return headings;
        for (QLabel* label : details->findChildren<QLabel*>(u"detailHeading"_s))
            headings << label->text();
        return headings;
    }

    // Triggers every action whose data equals the mode's integer; if none matches, nothing happens
    // and the mode stays as it was.
    void chooseInMenu(FavoritesTestMode mode)
    {
        for (QAction* action : page()->modeMenu()->actions()) {
            if (action->data().toInt() == int(mode))
                action->trigger();
        }
    }

    // Audits the whole navigator in light and then dark theme after animations settle, naming
    // `what` and the theme in a failure, and ends back in the light theme so later checks in the
    // test run in light.
    void auditBothThemes(const char* what)
    {
        for (const bool dark : {false, true}) {
            test::applyAppTheme(dark);
            QVERIFY(test::waitForAnimations());
            const test::VisualAuditReport report = test::auditWindow(m_host->navigator());
            QVERIFY2(report.passed(),
                     qPrintable(QString::fromLatin1(what) + (dark ? u" dark: "_s : u" light: "_s) + report.describe()));
        }
        test::applyAppTheme(false);
    }

private slots:
    // Every test starts from the light theme; auditBothThemes and modeMenu switch back to it after
    // their dark pass.
    void initTestCase() { test::applyAppTheme(false); }

    // A fresh environment per test; the snippet player's factory makes a silent media player, so
    // playback is requested without producing sound.
    void init()
    {
        QVERIFY(m_env.start());
        m_snippet = std::make_unique<AudioSnippetPlayer>([] { return std::make_unique<test::SilentMediaPlayer>(); });
        m_snacks.clear();
        m_snippetRequests = 0;
        m_pickAnswer.reset();
        m_picked.clear();
        m_playerArguments.clear();
    }

    // The page's snippetPlayer dependency hands out m_snippet.get(), so the page and its windows
    // are closed before that player is destroyed; the environment stops afterwards.
    void cleanup()
    {
        test::closePageAndWindows(m_host);
        m_snippet.reset();
        m_env.stop();
        m_onServer.reset();
    }

    // With the only favorite archived the session reaches noneLoaded, and the empty view shows its
    // message with no button under it.
    void emptyStateWithoutFavorites()
    {
        addVideo(u"v1"_s, true);
        // An archived favorite is not tested.
        addFavorite(u"1"_s, u"v1"_s);
        test::awaitTask(m_env.favorites->archiveFavorite(u"1"_s));
        show();
        QCOMPARE(session()->phase(), FavoritesTestSession::Phase::noneLoaded);
        QCOMPARE(shownView()->objectName(), u"emptyView"_s);
        QCOMPARE(shownMessage(), u"暂无收藏可测试"_s);
        QVERIFY(!messageButton());
        auditBothThemes("empty");
    }

    // A list the server does not give, with nothing held on this device, is
    // a failure with a retry, never "no favorites"; one tap lists once. An
    // empty list the server does give is "no favorites".
    void aFailedListingOffersARetry_data()
    {
        // Each row gives the list answer, an optional transfer timeout, and whether the page must
        // show the failure with a retry.
        QTest::addColumn<test::Response>("list");
        QTest::addColumn<int>("transferTimeoutMs"); // 0: the client's default
        QTest::addColumn<bool>("failed");
        QTest::newRow("server error") << test::Response::text("oops", 500) << 0 << true;
        QTest::newRow("malformed body") << test::Response::text("[{\"id\":", 200, "application/json") << 0 << true;
        QTest::newRow("dropped") << test::Response::dropped() << 0 << true;
        // The answer is delayed 60000 ms while the client waits only 200 ms, so the transfer times
        // out long before the body would arrive.
        QTest::newRow("time-out") << test::Response::json(test::oneServerFavorite()).withDelay(60'000) << 200 << true;
        // A well-formed empty array is a successful listing, so it must end in the empty state,
        // not the failure.
        QTest::newRow("empty list") << test::Response::json(nlohmann::ordered_json::array()) << 0 << false;
    }

    void aFailedListingOffersARetry()
    {
        QFETCH(test::Response, list);
        QFETCH(int, transferTimeoutMs);
        QFETCH(bool, failed);
        signInWithList(list);
        // A zero in the row keeps the client's default timeout; only the time-out row shortens it.
        m_env.api().setTransferTimeout(transferTimeoutMs > 0 ? std::chrono::milliseconds(transferTimeoutMs)
                                                             : ApiClient::kDefaultTransferTimeout);
        show();
        // At least one listing reached the server before the page settled, whatever the answer
        // was.
        QVERIFY(listRequests() >= 1);
        if (!failed) {
            QCOMPARE(shownView()->objectName(), u"emptyView"_s);
            QCOMPARE(shownMessage(), u"暂无收藏可测试"_s);
            QVERIFY(!messageButton());
            return;
        }
        // Every failing row ends on the failure message with a visible retry button.
        QCOMPARE(shownMessage(), u"收藏加载失败，请检查网络后重试"_s);
        QPushButton* retry = messageButton();
        QVERIFY(retry);
        QVERIFY(retry->isVisible());
        QCOMPARE(retry->text(), u"重试"_s);
        auditBothThemes("load failed");

        // Before retrying, the timeout is restored and the server now answers with one favorite,
        // so the retry can succeed.
        m_env.api().setTransferTimeout(ApiClient::kDefaultTransferTimeout);
        m_env.server().on(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath,
                          test::Response::json(test::oneServerFavorite()));
        // The count before the taps, so exactly one new listing can be checked after them.
        const int before = listRequests();
        // A second tap while the first one lists asks nothing more.
        QTest::mouseClick(retry, Qt::LeftButton);
        // The first tap hides the retry button while its listing runs.
        QVERIFY(!retry->isVisible());
        // click() still fires on a hidden but enabled button; this second tap is the one the
        // before-plus-one count proves asked nothing.
        retry->click();
        QTRY_COMPARE(session()->phase(), FavoritesTestSession::Phase::running);
        QCOMPARE(listRequests(), before + 1);
        QCOMPARE(session()->loaded().size(), 1);
        // The single favorite served here has id 42, and it is the one the session now holds.
        QCOMPARE(session()->loaded().first().id, u"42"_s);
        QVERIFY(shownMessage() != u"收藏加载失败，请检查网络后重试"_s);
    }

    // The page left while the server is still listing: the late answer finds
    // neither the page nor its session, and nothing shows elsewhere.
    void leavingWhileListingIgnoresTheLateAnswer()
    {
        // The server holds its answers, so the listing stays in flight and show is told not to
        // wait for it to end.
        signInWithList(test::Response::text("oops", 500));
        m_env.server().holdAnswers();
        show(false);
        QVERIFY(m_env.server().waitForRequests(1));
        // QPointer turns null when its object is destroyed, which is how the test sees that page
        // and session are gone.
        QPointer<FavoritesTestPage> left = page();
        QPointer<FavoritesTestSession> leftSession = left->session();
        QCOMPARE(leftSession->phase(), FavoritesTestSession::Phase::loading);
        m_host->navigator()->pop();
        QTRY_VERIFY(!left);
        QVERIFY(!leftSession);
        // The held error answer is sent only now, after both page and session have been destroyed.
        m_env.server().releaseAnswers();
        // A listing after it is answered after it, so the late answer is in.
        m_env.server().on(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath,
                          test::Response::json(test::oneServerFavorite()));
        // Awaiting a listing sent after the released one is what lets the test know the late
        // answer was handled.
        QCOMPARE(test::awaitTask(m_env.favorites->listFavorites(false)).size(), 1);
        // Only the home page is left; the late answer pushed nothing.
        QCOMPARE(m_host->navigator()->depth(), 1);
        QVERIFY(m_snacks.isEmpty());
    }

    // The mode menu hangs from the right edge of the gear, inside the window.
    void theModeMenuOpensInsideTheWindow()
    {
        // A favorite is added, with its video absent from the library, before the page opens.
        addFavorite(u"1"_s, u"absent"_s);
        show();
        auto* button = page()->findChild<QToolButton*>(u"modeMenuButton"_s);
        QVERIFY(button);
        const QRect box = test::openedMenuBox(button);
        QVERIFY(!box.isEmpty());
        QVERIFY2(QRect(QPoint(0, 0), m_host->navigator()->size()).contains(box), qPrintable(QDebug::toString(box)));
        // The menu's right edge lines up with the button's last column, both measured in navigator
        // coordinates.
        QCOMPARE(box.right(), button->mapTo(m_host->navigator(), QPoint(button->width() - 1, 0)).x());
    }

    void modeMenu()
    {
        addFavorite(u"1"_s, u"absent"_s);
        show();
        QMenu* menu = page()->modeMenu();
        QStringList titles;
        for (QAction* action : menu->actions())
            titles << action->text();
        // Three modes, always in this order.
        QCOMPARE(titles, (QStringList{u"仅测可播放"_s, u"静音复习"_s, u"全量自适应"_s}));
        QCOMPARE(page()->findChild<QToolButton*>(u"modeMenuButton"_s)->toolTip(), u"切换测试模式"_s);
        for (const bool dark : {false, true}) {
            test::applyAppTheme(dark);
            // Popped up at a fixed point inside the window so the audit sees the menu on its own
            // in each theme.
            menu->popup(m_host->navigator()->mapToGlobal(QPoint(200, 60)));
            QTRY_VERIFY(menu->isVisible());
            QVERIFY(test::waitForRest(menu));
            const test::VisualAuditReport report = test::auditWindow(menu);
            QVERIFY2(report.passed(), qPrintable(report.describe()));
            // The check mark stands before the current mode only.
            QStringList checks;
            // Check marks are labels whose text is the mark; their parent widget's name is "mode_"
            // followed by the mode, which is what the comparison reads.
            for (QLabel* label : menu->findChildren<QLabel*>()) {
                if (label->text() == u"✓"_s)
                    checks << label->parentWidget()->objectName();
            }
            // Before any choice, linkedOnly is the current mode.
            QCOMPARE(checks, QStringList{u"mode_linkedOnly"_s});
            // A row chosen with the mouse closes the menu and changes the mode.
            if (dark) {
                // The row is a push button inside the menu; clicking it must both close the menu
                // and switch to adaptive.
                QTest::mouseClick(menu->findChild<QPushButton*>(u"mode_adaptive"_s), Qt::LeftButton);
                QTRY_VERIFY(!menu->isVisible());
                QTRY_COMPARE(session()->mode(), FavoritesTestMode::adaptive);
            } else {
                menu->close();
            }
        }
        test::applyAppTheme(false);
        // After the switch to adaptive, the favorite whose video is absent still gets a card.
        QTRY_VERIFY(session()->current());
    }

    void linkedOnlyWithoutPlayableVideo()
    {
        // One video is in the library but has no file, the other favorite names a video the
        // library lacks; neither counts as playable for linkedOnly.
        addVideo(u"gone"_s, false);
        addFavorite(u"1"_s, u"gone"_s);
        addFavorite(u"2"_s, u"missing-from-library"_s);
        show();
        QCOMPARE(session()->mode(), FavoritesTestMode::linkedOnly);
        QCOMPARE(shownView()->objectName(), u"finishedView"_s);
        QCOMPARE(shownMessage(), u"当前模式下没有可播放视频的收藏"_s);
        QCOMPARE(messageButton()->text(), u"切换到全量模式"_s);
        auditBothThemes("no playable video");

        // The button switches the session to adaptive, where favorites without a playable video
        // are shown too.
        messageButton()->click();
        QTRY_VERIFY(session()->current());
        QCOMPARE(session()->mode(), FavoritesTestMode::adaptive);
        QCOMPARE(shownView()->objectName(), u"cardView"_s);
        // Without a playable video the card stays open and silent.
        QVERIFY(content()->isRevealed());
        QVERIFY(button("playOriginalButton")->isEnabled());
        QCOMPARE(m_snippetRequests, 0);
    }

    void silentModeEnablesOnlyTheJump()
    {
        addVideo(u"v1"_s, true);
        addFavorite(u"1"_s, u"v1"_s);
        show();
        // linkedOnly first: covered, and its sentence was asked to play.
        QTRY_VERIFY(session()->current());
        QVERIFY(!content()->isRevealed());
        QTRY_COMPARE(m_snippetRequests, 1);
        // Snapshot of the player's request counter, so the stop caused by the mode change can be
        // seen as a rise of one.
        const qint64 requests = m_snippet->latestRequest();

        chooseInMenu(FavoritesTestMode::silent);
        QTRY_COMPARE(session()->mode(), FavoritesTestMode::silent);
        QTRY_VERIFY(session()->current());
        QVERIFY(content()->isRevealed());
        QVERIFY(!session()->blurred());
        // All four sound buttons are disabled in silent mode; the failing button's name goes into
        // the message.
        for (const char* name : {"playOriginalButton", "playHalfButton", "playFastButton", "speakButton"})
            QVERIFY2(!button(name)->isEnabled(), name);
        QVERIFY(button("jumpButton")->isEnabled());
        // The mode change stopped the sound; the new card plays nothing.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_snippet->latestRequest(), requests + 1);
        // Choosing the current mode again changes nothing.
        const Favorite before = *session()->current();
        chooseInMenu(FavoritesTestMode::silent);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(session()->current()->id, before.id);
        // Still one above the snapshot: choosing the mode that is already current sent no new
        // request to the player.
        QCOMPARE(m_snippet->latestRequest(), requests + 1);
        auditBothThemes("silent card");

        // The jump opens the player at the sentence.
        button("jumpButton")->click();
        QTRY_COMPARE(m_playerArguments.size(), 1);
        // Parsing yields nothing when the arguments do not form player route arguments, which the
        // next check rejects.
        const std::optional<PlayerRouteArgs> args = parsePlayerArguments(m_playerArguments.first());
        QVERIFY(args);
        QCOMPARE(args->video.id, u"v1"_s);
        // 1500 ms is the start time every favorite gets in addFavorite.
        QCOMPARE(args->initialPositionMs, std::optional<qint64>(1500));
    }

    void gradingRevealsAndShowsDetails_data()
    {
        // Each row gives a favorite type, its extra text, and the detail headings expected once
        // the card is graded.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QStringList>("headings");
        // The number inside examples is dropped and the other two become bullet lines; the meaning
        // gets a heading, but its text is not among the detailText labels checked below.
        QTest::newRow("word")
            << FavoriteType::word
            << uR"({"meaning":"**跑**","examples":["I run.",3,"Run!"],"source_sentence":"We run home."})"_s
            << QStringList{u"原句:"_s, u"释义:"_s, u"例句:"_s};
        // Word extra that is not JSON gives no detail headings at all.
        QTest::newRow("word, not JSON") << FavoriteType::word << u"just text"_s << QStringList{};
        // A blank meaning, an empty example list and a null source sentence give no headings
        // either.
        QTest::newRow("word, blank fields")
            << FavoriteType::word << uR"({"meaning":"  ","examples":[],"source_sentence":null})"_s << QStringList{};
        // Grammar extra as padded plain text and as JSON with an analysis field both give the
        // single analysis heading.
        QTest::newRow("grammar, plain text")
            << FavoriteType::grammar << u"  主谓宾结构  "_s << QStringList{u"语法分析"_s};
        QTest::newRow("grammar, JSON") << FavoriteType::grammar << uR"({"analysis":"## 结构"})"_s
                                       << QStringList{u"语法分析"_s};
        QTest::newRow("sentence") << FavoriteType::sentence << uR"({"translation":" 我们跑回家 "})"_s
                                  << QStringList{u"译文"_s};
        // A sentence without a translation field shows no details even though its extra is valid
        // JSON.
        QTest::newRow("sentence, no translation")
            << FavoriteType::sentence << uR"({"source_video_title":"v1"})"_s << QStringList{};
    }
    // Every row starts covered with no details, grades the card as incorrect, and then expects it
    // uncovered with the row's headings and the next button in place of the grades.
    void gradingRevealsAndShowsDetails()
    {
        QFETCH(QString, type);
        QFETCH(QString, extra);
        QFETCH(QStringList, headings);
        addVideo(u"v1"_s, true);
        addFavorite(u"1"_s, u"v1"_s, type, extra);
        show();
        QTRY_VERIFY(session()->current());
        QVERIFY(!content()->isRevealed());
        QVERIFY(detailHeadings().isEmpty());
        QVERIFY(button("confidentButton")->isVisible());

        button("incorrectButton")->click();
        QVERIFY(content()->isRevealed());
        QVERIFY(session()->answered());
        // One incorrect answer is now counted for favorite 1.
        QCOMPARE(session()->statistics().value(u"1"_s).incorrect, 1);
        QCOMPARE(detailHeadings(), headings);
        QVERIFY(!button("confidentButton")->isVisible());
        QVERIFY(button("nextButton")->isVisible());
        // Only the full word row checks the detail texts and the look in both themes.
        if (QTest::currentDataTag() == "word"_L1) {
            const QStringList texts = [this] {
                QStringList all;
                for (QLabel* label : page()->findChildren<QLabel*>(u"detailText"_s))
                    all << label->text();
                return all;
            }();
            QCOMPARE(texts, (QStringList{u"We run home."_s, u"• I run.\n• Run!"_s}));
            auditBothThemes("graded word");
        }
    }

    // A tap on the covered text uncovers it without grading the card.
    void tapUncoversTheCard()
    {
        addVideo(u"v1"_s, true);
        addFavorite(u"1"_s, u"v1"_s);
        show();
        QTRY_VERIFY(session()->current());
        QVERIFY(!content()->isRevealed());
        QTest::mouseClick(content(), Qt::LeftButton);
        QVERIFY(content()->isRevealed());
        QVERIFY(session()->revealed());
        // A second tap does not cover it again.
        QTest::mouseClick(content(), Qt::LeftButton);
        QVERIFY(content()->isRevealed());
        QVERIFY(!session()->answered());
    }

    // The covered text goes through a blur that spreads a line like a
    // Gaussian of 6, at 90 % opacity; uncovered it is plain.
    void theCoverIsABlurOfSixAtNinetyPercent()
    {
        addVideo(u"v1"_s, true);
        addFavorite(u"1"_s, u"v1"_s);
        show();
        QTRY_VERIFY(session()->current());
        QVERIFY(!content()->isRevealed());
        // The measurement is asked for a blur of 6 and must land within ten percent of it, between
        // 5.4 and 6.6.
        const double sigma = test::measuredBlurSigma(content()->label(), 6);
        QVERIFY2(sigma >= 5.4 && sigma <= 6.6, qPrintable(u"measured sigma %1"_s.arg(sigma)));
        QCOMPARE(content()->blurOpacity(), 0.9);
        auto* blur = qobject_cast<QGraphicsBlurEffect*>(content()->label()->graphicsEffect());
        QVERIFY(blur && blur->isEnabled());
        QTest::mouseClick(content(), Qt::LeftButton);
        QVERIFY(content()->isRevealed());
        // Uncovering switches the blur effect off; the effect object itself stays on the label.
        QVERIFY(!blur->isEnabled());
    }

    // Archiving the only favorite shows the finished view with the empty message and a back
    // button.
    void archivingTheLastShowsTheEmptyState()
    {
        addVideo(u"v1"_s, true);
        addFavorite(u"1"_s, u"v1"_s);
        show();
        QTRY_VERIFY(session()->current());
        button("archiveButton")->click();
        QTRY_COMPARE(m_snacks, QStringList{u"已归档"_s});
        QCOMPARE(shownView()->objectName(), u"finishedView"_s);
        QCOMPARE(shownMessage(), u"暂无收藏可测试"_s);
        QCOMPARE(messageButton()->text(), u"返回"_s);
        QVERIFY(session()->loaded().isEmpty());
        // The archived favorite stays stored as a single row, with its column 7 set to 1.
        const QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][7].toInt(), 1);
        // The archived favorite does not come back in another mode.
        chooseInMenu(FavoritesTestMode::adaptive);
        QTRY_COMPARE(session()->mode(), FavoritesTestMode::adaptive);
        QVERIFY(!session()->current());
        // The back button pops the test page, leaving only home.
        messageButton()->click();
        QTRY_COMPARE(m_host->navigator()->depth(), 1);
    }

    // Deleting one of two favorites shows a snack, moves to the other card and leaves one stored
    // row.
    void deletingMovesOn()
    {
        addVideo(u"v1"_s, true);
        addFavorite(u"1"_s, u"v1"_s);
        addFavorite(u"2"_s, u"v1"_s);
        show();
        QTRY_VERIFY(session()->current());
        const QString first = session()->current()->id;
        button("deleteButton")->click();
        QTRY_COMPARE(m_snacks, QStringList{u"已删除收藏"_s});
        QTRY_VERIFY(session()->current());
        QVERIFY(session()->current()->id != first);
        QCOMPARE(m_env.rows().size(), 1);
    }

    // An archive or delete the server does not carry out changes nothing
    // and says why, as the favorites page does.
    void aChangeTheServerDoesNotMakeSaysSo_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("snack");
        // Qt Test data columns here carry the change as an int; it is cast back to the enum when
        // the row runs.
        const int refused = int(test::FavoritesOnServer::Change::refused);
        const int lost = int(test::FavoritesOnServer::Change::lostBefore);
        QTest::newRow("archive, refused") << u"archiveButton"_s << refused << u"归档失败：未能同步到云端，请稍后重试"_s;
        QTest::newRow("delete, refused") << u"deleteButton"_s << refused << u"删除失败：未能同步到云端，请稍后重试"_s;
        QTest::newRow("archive, lost before the server acted")
            << u"archiveButton"_s << lost << u"归档失败：未能同步到云端，请稍后重试"_s;
        QTest::newRow("delete, lost before the server acted")
            << u"deleteButton"_s << lost << u"删除失败：未能同步到云端，请稍后重试"_s;
    }
    // Both favorites come from the server; the failing change is set only after the first listing,
    // so that listing is unaffected.
    void aChangeTheServerDoesNotMakeSaysSo()
    {
        QFETCH(QString, button);
        QFETCH(int, change);
        QFETCH(QString, snack);
        serveTwoFavorites();
        show();
        QTRY_VERIFY(session()->current());
        const QString shown = session()->current()->id;
        m_onServer->change = test::FavoritesOnServer::Change(change);
        page()->findChild<QPushButton*>(button)->click();
        QTRY_COMPARE(m_snacks, QStringList{snack});
        QCOMPARE(session()->current()->id, shown);
        QCOMPARE(session()->loaded().size(), 2);
        QCOMPARE(shownView()->objectName(), u"cardView"_s);
        // The server still holds both favorites and no local row is marked in column 7, so nothing
        // changed anywhere.
        QCOMPARE(m_onServer->favorites.size(), size_t(2));
        const QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 2);
        for (const QVariantList& row : rows)
            QCOMPARE(row[7].toInt(), 0);
    }

    // The server carried the change out and its answer was lost: the list
    // tells, the page says what happened, and a later visit whose listing
    // fails does not bring the favorite back as a card.
    void aChangeWhoseAnswerWasLostIsSettledFromTheList_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("snack");
        QTest::newRow("archive") << true << u"已归档"_s;
        QTest::newRow("delete") << false << u"已删除收藏"_s;
    }
    // lostAfter makes the server carry out the change and then lose its answer, which the page can
    // only settle from a fresh listing.
    void aChangeWhoseAnswerWasLostIsSettledFromTheList()
    {
        QFETCH(bool, archive);
        QFETCH(QString, snack);
        serveTwoFavorites();
        show();
        QTRY_VERIFY(session()->current());
        const QString changed = session()->current()->id;
        // With two favorites, whichever one is shown, the other is the one left afterwards.
        const QString other = changed == u"42"_s ? u"43"_s : u"42"_s;
        m_onServer->change = test::FavoritesOnServer::Change::lostAfter;
        button(archive ? "archiveButton" : "deleteButton")->click();
        QTRY_COMPARE(m_snacks, QStringList{snack});
        // Sent once; the list settled it.
        QCOMPARE(requestsFor(archive ? u"PATCH"_s : u"DELETE"_s, changed), 1);
        QTRY_VERIFY(session()->current());
        QCOMPARE(session()->current()->id, other);
        const QList<QVariantList> rows = m_env.rows();
        if (archive) {
            QCOMPARE(rows.size(), 2);
            for (const QVariantList& row : rows)
                QCOMPARE(row[7].toInt(), row[0].toString() == changed ? 1 : 0);
        } else {
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0][0].toString(), other);
        }

        // Another visit while the server fails lists what this device holds.
        m_onServer->listFails = true;
        m_snacks.clear();
        // The first page is closed and a new one opened, so the session starts over and lists
        // again.
        test::closePageAndWindows(m_host);
        show();
        // The failing listing still ends in running, because this device holds the other favorite.
        QCOMPARE(session()->phase(), FavoritesTestSession::Phase::running);
        QTRY_VERIFY(session()->current());
        QCOMPARE(session()->current()->id, other);
        // Only the favorite that was not changed is loaded; the settled change did not come back.
        QCOMPARE(session()->loaded().size(), 1);
    }

    // Neither the answer nor the list came: nothing changes here and the
    // page says the delete failed; the second try finds the favorite gone
    // on the server and only removes it here.
    void aLostDeleteTheListCannotSettleIsTriedAgain()
    {
        // The delete is carried out on the server but its answer is lost, and the listing that
        // could settle it fails too.
        serveTwoFavorites();
        show();
        QTRY_VERIFY(session()->current());
        const QString shown = session()->current()->id;
        m_onServer->change = test::FavoritesOnServer::Change::lostAfter;
        m_onServer->listFails = true;
        button("deleteButton")->click();
        QTRY_COMPARE(m_snacks, QStringList{u"删除失败：未能同步到云端，请稍后重试"_s});
        QCOMPARE(session()->current()->id, shown);
        QCOMPARE(m_env.rows().size(), 2);
        // The server already dropped the favorite while this device still keeps both rows.
        QCOMPARE(m_onServer->favorites.size(), size_t(1));

        // The second try is answered normally and listing works again.
        m_onServer->change = test::FavoritesOnServer::Change::answered;
        m_onServer->listFails = false;
        button("deleteButton")->click();
        QTRY_COMPARE(m_snacks.size(), 2);
        QCOMPARE(m_snacks.last(), u"已删除收藏"_s);
        // Two DELETEs went to the same favorite, one for each try.
        QCOMPARE(requestsFor(u"DELETE"_s, shown), 2);
        // Still one on the server: the second delete found the favorite already gone there and
        // removed it only here.
        QCOMPARE(m_onServer->favorites.size(), size_t(1));
        const QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows[0][0].toString() != shown);
    }

    void missingVideoRelinkAndJump()
    {
        // The favorites name a video id the library lacks; only adaptive mode shows cards for
        // them, hence the menu choice before any card is waited for.
        const Video target = addVideo(u"v2"_s, true);
        addFavorite(u"1"_s, u"old"_s);
        addFavorite(u"2"_s, u"old"_s);
        show();
        chooseInMenu(FavoritesTestMode::adaptive);
        QTRY_VERIFY(session()->current());
        // Cancelled: no video.
        button("jumpButton")->click();
        QTRY_COMPARE(m_snacks, QStringList{u"未找到对应视频"_s});
        // The jump asked the picker once, naming the missing video id.
        QCOMPARE(m_picked, QStringList{u"old"_s});
        // Chosen: both favorites move, the card plays from the new video.
        m_pickAnswer = target;
        // The half-speed button goes through the same picker, which now answers with the library
        // video v2.
        button("playHalfButton")->click();
        QTRY_COMPARE(m_snacks.size(), 2);
        QCOMPARE(m_snacks.last(), u"已重新关联2条收藏"_s);
        // The page asks for the snippet player only after the relink gives it a playable video.
        QTRY_COMPARE(m_snippetRequests, 1);
        QCOMPARE(session()->current()->videoId, u"v2"_s);
        for (const Favorite& favorite : session()->loaded())
            QCOMPARE(favorite.videoId, u"v2"_s);
        // The session remembers the old id pointing to v2.
        QCOMPARE(session()->relinkMap().value(u"old"_s), u"v2"_s);
        // Column 1 of every stored row now holds v2.
        for (const QVariantList& row : m_env.rows())
            QCOMPARE(row[1].toString(), u"v2"_s);
    }

    // Five favorites on one playable video, graded confident, hesitant, incorrect, confident and
    // incorrect in turn, each followed by next.
    void aRoundOfFive()
    {
        addVideo(u"v1"_s, true);
        for (int i = 1; i <= 5; ++i)
            addFavorite(QString::number(i), u"v1"_s);
        show();
        QSet<QString> seen;
        const char* grades[] = {"confidentButton", "hesitantButton", "incorrectButton", "confidentButton",
                                "incorrectButton"};
        for (const char* grade : grades) {
            // Waits for each next card to be shown and not yet answered before grading it.
            QTRY_VERIFY(session()->current() && !session()->answered());
            seen.insert(session()->current()->id);
            button(grade)->click();
            QVERIFY(session()->answered());
            button("nextButton")->click();
        }
        // Never-graded favorites come first: five cards, five favorites.
        QCOMPARE(seen.size(), 5);
        QTRY_VERIFY(session()->current() && !session()->answered());
        // Each favorite got exactly one answer, five in total.
        QCOMPARE(session()->statistics().size(), 5);
        int answers = 0;
        for (const QuizStats& stats : session()->statistics())
            answers += stats.answers;
        QCOMPARE(answers, 5);
        // The page asked for the shared player once in the whole round, while the player's request
        // counter reached at least 6 over it.
        QVERIFY(m_snippetRequests == 1);
        QVERIFY(m_snippet->latestRequest() >= 6);
    }

    // Popping the page stops the playing sentence: the counter rises by one and no segment start
    // is left.
    void leavingStopsTheSnippet()
    {
        addVideo(u"v1"_s, true);
        addFavorite(u"1"_s, u"v1"_s);
        show();
        QTRY_COMPARE(m_snippetRequests, 1);
        const qint64 requests = m_snippet->latestRequest();
        m_host->navigator()->pop();
        QTRY_COMPARE(m_snippet->latestRequest(), requests + 1);
        QVERIFY(!m_snippet->segmentStart());
    }
};

// Creates the application object the widget tests need, runs every private slot, and returns the
// result as the exit code.
QTEST_MAIN(TstFavoritesTestPage)
#include "tst_favorites_test_page.moc"
