// The listening-restore exercise as a learner meets it: the root view on the
// real providers (real SQLite in a fresh home, the server a FakeServer on
// loopback), a clip with its subtitles in the library, the player page, the
// panel's "测试模式" with its choices, then a whole session on the restore
// page, the answers placed with the mouse and handed in with the keyboard,
// sentences heard through the real snippet player, the summary and back to
// the player.
//
// The player's picture needs OpenGL, so this test starts an Xvfb of its own
// and uses the xcb platform on it (never a real display). With
// PARLOWEN_SCREENSHOT_DIR set it leaves test_mode_dialog.png,
// restore_question.png and restore_summary.png there.

#include "app/app_router.h"
#include "app/parlowen_app.h"
#include "app/root_dependencies.h"
#include "playback/audio_snippet_player.h"
#include "playback/playback_providers.h"
#include "domain/player_route.h"
#include "features/player/presentation/listening_restore_page.h"
#include "features/player/presentation/listening_restore_words.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/test_mode_dialog.h"
#include "shared/navigation/navigator.h"
#include "support/animations.h"
#include "support/lesson_player_app.h"
#include "support/media_fixtures.h"
#include "support/xvfb_display.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::MediaFixtures;

namespace {

// The free bank tile showing `word`, or none.
RestoreWordChip* freeTile(ListeningRestorePage* page, const QString& word)
{
    const ListeningRestoreQuiz& quiz = page->quiz();
    for (RestoreWordChip* tile : page->findChildren<RestoreWordChip*>(u"bankTile"_s)) {
        if (tile->text() == word && tile->isVisible() && !quiz.isBankTileUsed(tile->index()))
            return tile;
    }
    return nullptr;
}

} // namespace

class TstListeningRestoreGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void aWholeSessionFromThePlayer()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        const Video video = test::storeLessonClip(env);

        // The second sentence is the current one.
        test::LessonPlayerApp session;
        PlayerPage* player = session.open(env, video, QSize(1280, 720), 1);
        QVERIFY(player);
        ParlowenApp* app = session.app();
        Navigator* navigator = app->navigator();
        QVERIFY(player->currentSubtitle()->text.startsWith(u"Turn"_s));

        // "测试模式": the dialog offers the three choices of three sentences.
        auto* testMode = player->sentencePanel()->findChild<QPushButton*>(u"testModeButton"_s);
        QVERIFY(testMode);
        QTest::mouseClick(testMode, Qt::LeftButton);
        TestModeDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = app->findChild<TestModeDialog*>()) && dialog->isVisible(), 5000);
        QStringList titles;
        QPushButton* fromCurrent = nullptr;
        for (QPushButton* option : dialog->findChildren<QPushButton*>(u"testModeOption"_s)) {
            titles << option->accessibleName();
            if (option->accessibleName() == u"逐句测试（当前句子开始）"_s)
                fromCurrent = option;
        }
        QCOMPARE(titles, (QStringList{u"逐句测试（当前句子开始）"_s, u"逐句测试（从头开始）"_s, u"随机测试"_s}));
        QVERIFY(test::waitForRest());
        QVERIFY(session.saveShot(u"test_mode_dialog.png"_s));
        QTest::mouseClick(fromCurrent, Qt::LeftButton);

        // The restore page over the player, from the current sentence on.
        ListeningRestorePage* page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = qobject_cast<ListeningRestorePage*>(navigator->currentPage())), 5000);
        QCOMPARE(page->titleText(), u"1 / 2"_s);
        QCOMPARE(page->quiz().question().answerTokens,
                 (QStringList{u"Turn"_s, u"left"_s, u"at"_s, u"the"_s, u"bank."_s}));
        page->activateWindow();
        page->setFocus();

        // Each question: listen (Space), place the words with the mouse in
        // order, hand in with Enter and go on with Enter.
        for (int question = 0; question < 2; ++question) {
            QTRY_COMPARE(page->quiz().currentIndex(), question);
            AudioSnippetPlayer& snippets = env.providers->read(audioSnippetPlayerProvider);
            const qint64 before = snippets.latestRequest();
            QTest::keyClick(page, Qt::Key_Space);
            // Heard through the real snippet player (no sound output here).
            QTRY_VERIFY(snippets.latestRequest() > before);
            QVERIFY(snippets.lastError().isEmpty());
            const QStringList answer = page->quiz().question().answerTokens;
            for (const QString& word : answer) {
                RestoreWordChip* tile = nullptr;
                QTRY_VERIFY2((tile = freeTile(page, word)), qPrintable(word));
                QTest::mouseClick(tile, Qt::LeftButton);
            }
            QTRY_COMPARE(page->quiz().answer().size(), answer.size());
            if (question == 0) {
                QVERIFY(test::waitForRest());
                QVERIFY(session.saveShot(u"restore_question.png"_s));
            }
            QTest::keyClick(page, Qt::Key_Return);
            QTRY_VERIFY(page->quiz().isSolved());
            QTest::keyClick(page, Qt::Key_Return);
        }

        QTRY_VERIFY(page->quiz().isShowingSummary());
        auto* headline = page->findChild<QLabel*>(u"summaryHeadline"_s);
        QVERIFY(headline && headline->isVisible());
        QCOMPARE(headline->text(), u"练习完成！"_s);
        QCOMPARE(page->quiz().summary().firstTry, 2);
        QVERIFY(test::waitForRest());
        QVERIFY(session.saveShot(u"restore_summary.png"_s));

        // Back to the player.
        QTest::mouseClick(page->findChild<QPushButton*>(u"doneButton"_s), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(navigator->currentPage(), static_cast<QWidget*>(player), 5000);
        QVERIFY(player->sentencePanel()->isVisible());

        session.close();
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstListeningRestoreGl)

#include "tst_listening_restore_gl.moc"
