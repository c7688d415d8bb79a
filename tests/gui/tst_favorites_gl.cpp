// The favorites as a learner reaches them in the real application window: the
// root view over the real providers (a fresh home, the server a FakeServer on
// loopback, players without sound), a generated clip with five saved
// favorites, and a signed-in learner. Through the drawer to the favorites
// page, which lists them and plays one from its video; back through the
// drawer to the favorites test, where a round of five cards is graded.
//
// It runs on a private Xvfb (xcb platform, never a real display); each
// screen is grabbed and must show content. With PARLOWEN_SCREENSHOT_DIR set
// the grabs are left there as favorites_list.png, favorites_test_card.png
// and favorites_test_graded.png.

#include "features/library/presentation/video_library_page.h"
#include "playback/audio_snippet_player.h"
#include "playback/playback_providers.h"
#include "features/study/application/favorites_test_session.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/presentation/favorites_page.h"
#include "features/study/presentation/favorite_row.h"
#include "features/study/presentation/favorites_row_list.h"
#include "features/study/presentation/favorites_test_page.h"
#include "features/study/study_providers.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/drawer.h"
#include "support/animations.h"
#include "support/lesson_player_app.h"
#include "support/library_home_app.h"
#include "support/library_test_env.h"
#include "support/screen_shot.h"
#include "support/xvfb_display.h"

#include <QAbstractButton>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::screenShot;
using namespace std::chrono_literals;
using test::awaitTask;

namespace {

// Many colours inside `widget`: text and icons, not an empty area.
int coloursShown(const QImage& image, QWidget* widget)
{
    return int(test::colourCounts(image, test::onScreen(widget)).size());
}

// The three cues of the lesson clip and two words of it.
QList<Favorite> lessonFavorites(const QString& videoId)
{
    struct Saved {
        std::chrono::milliseconds start;
        QString type;
        QString content;
        QString extra;
    };
    const Saved saved[] = {
        {500ms, FavoriteType::sentence, u"Where is the train station?"_s, uR"({"translation":"火车站在哪里？"})"_s},
        {2000ms, FavoriteType::sentence, u"Turn left at the bank."_s, uR"({"translation":"在银行左转。"})"_s},
        {3500ms, FavoriteType::sentence, u"Thank you very much!"_s, uR"({"translation":"非常感谢！"})"_s},
        {500ms, FavoriteType::word, u"station"_s, uR"({"meaning":"**车站**","examples":["The station is near."]})"_s},
        {2000ms, FavoriteType::word, u"bank"_s, uR"({"meaning":"银行"})"_s},
    };
    QList<Favorite> favorites;
    qint64 id = 1'700'000'000'000LL;
    for (const Saved& s : saved) {
        Favorite f;
        f.id = QString::number(id++);
        f.videoId = videoId;
        f.startTime = s.start;
        f.type = s.type;
        f.content = s.content;
        f.extra = s.extra;
        favorites.append(f);
    }
    return favorites;
}

} // namespace

class TstFavoritesGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("no private X server (Xvfb) here");
        QVERIFY(!test::MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void fromTheDrawerToTheFavoritesAndARoundOfTheTest()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        test::useSilentPlayer(*env.providers);
        const Video clip = test::storeLessonClip(env);
        for (const Favorite& favorite : lessonFavorites(clip.id))
            awaitTask(env.providers->read(favoritesRepositoryProvider).addFavorite(favorite));
        env.signIn("favorites-token");

        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, QSize(600, 820));
        QVERIFY(library);
        ParlowenApp* app = home.app();
        Navigator* navigator = home.navigator();
        const auto openDrawerEntry = [&](int index) {
            Drawer* drawer = home.openDrawer();
            QVERIFY(drawer);
            QAbstractButton* entry = test::LibraryHomeApp::drawerEntry(drawer, index);
            QVERIFY(entry);
            QTest::mouseClick(entry, Qt::LeftButton);
        };

        // 收藏: the five favorites, listed.
        openDrawerEntry(VideoLibraryPage::favoritesEntry);
        FavoritesPage* favorites = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((favorites = qobject_cast<FavoritesPage*>(navigator->currentPage())), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(favorites->listingsDone() > 0, 10000);
        QCOMPARE(favorites->rowList()->visibleIds().size(), 5);
        QVERIFY(test::waitForRest());
        QImage shot = screenShot(app, u"favorites_list.png"_s);
        QVERIFY(coloursShown(shot, favorites) > 8);

        // Its speaker plays the sentence from the clip: the snippet of its cue.
        const QString turnLeft = lessonFavorites(clip.id).at(1).id;
        FavoriteRow* row = favorites->rowList()->rowFor(turnLeft);
        QVERIFY(row);
        auto* speaker = row->findChild<QToolButton*>(u"playOriginalButton"_s);
        QVERIFY(speaker && speaker->isVisible());
        QTest::mouseClick(speaker, Qt::LeftButton);
        AudioSnippetPlayer& snippets = env.providers->read(audioSnippetPlayerProvider);
        QTRY_VERIFY_WITH_TIMEOUT(snippets.segmentStart().has_value(), 10000);
        QCOMPARE(*snippets.segmentStart(), std::chrono::microseconds(2s));
        QVERIFY2(snippets.lastError().isEmpty(), qPrintable(snippets.lastError()));

        // Back to the library by the app bar's arrow: the snippet stops with the page.
        auto* back = favorites->findChild<QToolButton*>(u"backButton"_s);
        QVERIFY(back);
        QTRY_VERIFY(back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_COMPARE(navigator->currentPage(), static_cast<QWidget*>(library));

        // 测试: five cards, each graded and followed by the next.
        openDrawerEntry(VideoLibraryPage::favoritesTestEntry);
        FavoritesTestPage* test = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((test = qobject_cast<FavoritesTestPage*>(navigator->currentPage())), 5000);
        FavoritesTestSession* session = test->session();
        QTRY_VERIFY_WITH_TIMEOUT(session->current().has_value(), 10000);
        QCOMPARE(session->pool().size(), 5); // the clip is playable: every favorite takes part
        QVERIFY(test::waitForRest());
        shot = screenShot(app, u"favorites_test_card.png"_s);
        QVERIFY(coloursShown(shot, test) > 8);
        const char* grades[] = {"confidentButton", "hesitantButton", "incorrectButton", "confidentButton",
                                "hesitantButton"};
        QSet<QString> graded;
        for (const char* grade : grades) {
            // The next card is up once it waits for its grade.
            QTRY_VERIFY(session->current().has_value() && !session->answered());
            graded.insert(session->current()->id);
            auto* button = test->findChild<QPushButton*>(QString::fromLatin1(grade));
            QVERIFY(button);
            QTRY_VERIFY(button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
            auto* next = test->findChild<QPushButton*>(u"nextButton"_s);
            QVERIFY(next);
            QTRY_VERIFY(next->isVisible());
            if (graded.size() == 5) {
                QVERIFY(test::waitForRest());
                shot = screenShot(app, u"favorites_test_graded.png"_s);
                QVERIFY(coloursShown(shot, test) > 8);
            }
            QTest::mouseClick(next, Qt::LeftButton);
        }
        // Never-graded cards come first: the round saw each favorite once.
        QCOMPARE(graded.size(), 5);
        QCOMPARE(session->statistics().size(), 5);
        QTRY_VERIFY(session->current().has_value());

        navigator->pop();
        QTRY_COMPARE(navigator->currentPage(), static_cast<QWidget*>(library));
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstFavoritesGl)

#include "tst_favorites_gl.moc"
