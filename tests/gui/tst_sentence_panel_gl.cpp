// The current sentence on the player page as a learner meets it: the root
// view on the real providers (real SQLite in a fresh home, the server a
// FakeServer on loopback), a signed-in learner, a clip with its subtitles in
// the library, the panel under the video (portrait) and beside it
// (landscape) showing the sentence, a tapped word answered by the server in
// the popup, and its star still there after a restart.
//
// The player's picture needs OpenGL, so this test starts an Xvfb of its own
// and uses the xcb platform on it (never a real display). With
// PARLOWEN_SCREENSHOT_DIR set it leaves sentence_panel_portrait.png,
// sentence_panel_landscape.png and word_popup.png there.

#include "app/app_router.h"
#include "app/parlowen_app.h"
#include "app/root_dependencies.h"
#include "platform/platform_providers.h"
#include "domain/player_route.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "shared/navigation/navigator.h"
#include "support/animations.h"
#include "support/closed_port.h"
#include "support/lesson_player_app.h"
#include "support/media_fixtures.h"
#include "support/recording_speech.h"
#include "support/scoped_env.h"
#include "support/sentence_panel_probe.h"
#include "support/xvfb_display.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::MediaFixtures;
using test::tokenLabel;

namespace {

const QString kProxyPath = u"/api/ai/openai/chat/completions/"_s;
const QString kAnswer = u"a place where trains stop\n## Examples\n1. Meet me at the station."_s;

// How many colours the window shows where `widget` is (every other pixel):
// one or two for an empty region, many where text is drawn.
int coloursShown(QWidget& window, QWidget* widget)
{
    const QImage shot = window.grab().toImage();
    const QRect area(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            colours.insert(shot.pixel(x, y));
    return int(colours.size());
}

} // namespace

class TstSentencePanelGl : public QObject {
    Q_OBJECT

    // The application on the scope of `env`, on the player page of `video`
    // with its first cue current; speech and links recorded, not made.
    static PlayerPage* openPlayer(test::LessonPlayerApp& app, test::LibraryTestEnv& env, const Video& video, QSize size)
    {
        env.providers->overrideWithValue(urlLauncherProvider,
                                         std::shared_ptr<UrlLauncher>(std::make_shared<test::RecordingUrlLauncher>()));
        env.providers->overrideWithValue(textToSpeechProvider,
                                         std::shared_ptr<TextToSpeech>(std::make_shared<test::RecordingSpeech>()));
        return app.open(env, video, size, 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    // The whole application at the narrowest portrait widths: a current
    // sentence that wraps shows whole with the footer row under it, when the
    // player opens at that width and after the window is narrowed to it.
    void wrappedSentenceInNarrowPortrait_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("openedAt");
        QTest::newRow("480x900") << QSize(480, 900) << 480;
        QTest::newRow("499x900") << QSize(499, 900) << 499;
        QTest::newRow("499x480, no inline list") << QSize(499, 480) << 499;
        QTest::newRow("540 to 480x900") << QSize(480, 900) << 540;
    }

    void wrappedSentenceInNarrowPortrait()
    {
        QFETCH(QSize, size);
        QFETCH(int, openedAt);
        test::LibraryTestEnv env;
        const Video video = test::storeLessonClip(
            env,
            "1\n00:00:00,500 --> 00:00:02,500\nExcuse me, could you tell me where the nearest train station is from "
            "here, "
            "please?\n\n2\n00:00:03,000 --> 00:00:04,500\nThank you very much!\n\n");
        test::LessonPlayerApp app;
        PlayerPage* player = openPlayer(app, env, video, QSize(openedAt, size.height()));
        QVERIFY(player);
        if (openedAt != size.width()) {
            app.app()->resize(size);
            QVERIFY(test::waitForRest());
        }
        CurrentSentencePanel* panel = player->sentencePanel();
        QTRY_COMPARE(panel->window()->size(), size);
        QVERIFY(test::waitForRest());
        const QString problem = test::sentenceNotShownWhole(panel, {u"Excuse"_s, u"station"_s, u"please"_s});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(tokenLabel(panel, u"Excuse"_s)->mapTo(panel, QPoint(0, 0)).y()
                < tokenLabel(panel, u"please"_s)->mapTo(panel, QPoint(0, 0)).y());
    }

    void sentenceWordAndStarThroughARestart()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        env.server->onChatCompletion(kProxyPath, [](const auto&) { return kAnswer; });

        // A clip with its subtitles in the library, and a signed-in learner.
        const Video video = test::storeLessonClip(env);
        // Goes before the world it runs in, also when a check fails.
        test::LessonPlayerApp app;
        env.signIn("tok-1");

        // Portrait: the panel under the video shows the sentence.
        PlayerPage* player = openPlayer(app, env, video, QSize(480, 900));
        QVERIFY(player);
        CurrentSentencePanel* panel = player->sentencePanel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->sentenceText(), u"Where is the train station?"_s);
        QVERIFY(panel->geometry().top() >= 0);
        QVERIFY(player->sentencePanelSlot()->geometry().top() >= player->component()->geometry().bottom());
        QWidget* sentence = panel->findChild<QWidget*>(u"sentence"_s);
        QTRY_VERIFY(coloursShown(*app.app(), sentence) > 4);
        QVERIFY(app.saveShot(u"sentence_panel_portrait.png"_s));

        // Landscape: beside the list, under the video, titled.
        app.app()->resize(1280, 720);
        QTRY_COMPARE(player->layoutMode(), PlayerLayoutMode::landscape);
        QTRY_VERIFY(panel->inputs().showTitle);
        QVERIFY(test::waitForRest());
        QTRY_VERIFY(coloursShown(*app.app(), sentence) > 4);
        QVERIFY(app.saveShot(u"sentence_panel_landscape.png"_s));

        // A tapped word: the popup with the server's answer.
        QLabel* word = nullptr;
        QTRY_VERIFY((word = tokenLabel(panel, u"station"_s)) && word->isVisible());
        QTest::mousePress(word, Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseRelease(word, Qt::LeftButton, {}, QPoint(4, 4));
        QPointer<WordLookupPopup> popup;
        QTRY_VERIFY_WITH_TIMEOUT((popup = player->sentenceStudy()->wordPopup()) && popup->isVisible(), 5000);
        QCOMPARE(popup->word(), u"station"_s);
        QTRY_VERIFY_WITH_TIMEOUT(popup->answerText().value()
                                     && popup->answerText().value()->startsWith(u"a place where trains stop"_s),
                                 5000);
        QVERIFY(test::waitForRest());
        QVERIFY(app.saveShot(u"word_popup.png"_s));

        // Its star keeps the word.
        auto* star = popup->findChild<QToolButton*>(u"favoriteStar"_s);
        QVERIFY(star);
        QTRY_COMPARE(star->toolTip(), u"收藏该单词"_s);
        QTest::mouseClick(star, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(star->toolTip(), u"取消收藏该单词"_s, 5000);
        popup->close();
        app.close();

        // After a restart the same word of the same sentence is starred.
        env.restart();
        env.signIn("tok-2");
        env.server->onChatCompletion(kProxyPath, [](const auto&) { return kAnswer; });
        player = openPlayer(app, env, video, QSize(1280, 720));
        QVERIFY(player);
        panel = player->sentencePanel();
        QTRY_VERIFY((word = tokenLabel(panel, u"station"_s)) && word->isVisible());
        QTest::mousePress(word, Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseRelease(word, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY_WITH_TIMEOUT((popup = player->sentenceStudy()->wordPopup()) && popup->isVisible(), 5000);
        star = popup->findChild<QToolButton*>(u"favoriteStar"_s);
        QVERIFY(star);
        QTRY_COMPARE_WITH_TIMEOUT(star->toolTip(), u"取消收藏该单词"_s, 5000);
        QVERIFY(test::waitForRest());
        QVERIFY(app.saveShot(u"word_popup_starred_after_restart.png"_s));
        popup->close();
        app.close();
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstSentencePanelGl)

#include "tst_sentence_panel_gl.moc"
