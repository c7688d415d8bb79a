// "跳转到视频" on the favorites page, end to end: a real SQLite library with
// a generated five-second clip and its subtitles, a favorite saved on its
// second cue, the page reached through the application's "/favorites" route,
// and the player page opened by the favorite on the real libmpv player
// (vo=null, no sound) landing on that cue.
#include "app/app_router.h"
#include "core/async/task.h"
#include "features/player/presentation/player_page.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/presentation/favorites_page.h"
#include "features/study/presentation/favorite_row.h"
#include "features/study/presentation/favorites_row_list.h"
#include "features/study/study_providers.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "support/lesson_player_app.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"

#include <QPushButton>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::LibraryTestEnv;

class TstFavoritesOpenPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void openingAFavoriteLandsThePlayerOnItsCue()
    {
        LibraryTestEnv env;
        test::useSilentPlayer(*env.providers);
        const Video clip = test::storeLessonClip(env);
        Favorite favorite;
        favorite.id = u"1700000000000"_s;
        favorite.videoId = clip.id;
        favorite.startTime = 2s; // the second cue, 2.0 s to 3.0 s
        favorite.type = FavoriteType::sentence;
        favorite.content = u"Turn left at the bank."_s;
        favorite.createdAt = IsoDateTime::utc(2026, 1, 2, 9);
        awaitTask(env.providers->read(favoritesRepositoryProvider).addFavorite(favorite));
        env.signIn("media-token");

        AppRouter::setProviders(env.providers.get());
        auto navigator = std::make_unique<Navigator>(&AppRouter::generateRoute);
        navigator->resize(900, 640);
        navigator->show();
        pushRouteFrom(navigator.get(), routes::favorites);
        FavoritesPage* page = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (page = qobject_cast<FavoritesPage*>(navigator->currentPage())); }, 3000));
        QTRY_VERIFY_WITH_TIMEOUT(page->listingsDone() > 0, 10000);
        QCOMPARE(page->rowList()->visibleIds(), QStringList{favorite.id});

        page->chooseMenuValue(u"toggle_view"_s);
        FavoriteRow* card = page->rowList()->rowFor(favorite.id);
        QVERIFY(card && card->isDetailed());
        auto* open = card->findChild<QPushButton*>(u"openVideoButton"_s);
        QVERIFY(open);
        QCOMPARE(open->text(), u"跳转到视频"_s);
        open->click();

        PlayerPage* player = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (player = qobject_cast<PlayerPage*>(navigator->currentPage())); }, 5000));
        QCOMPARE(player->video().id, clip.id);
        QCOMPARE(player->initialPosition(), std::optional<std::chrono::microseconds>(2s));
        QTRY_VERIFY_WITH_TIMEOUT(player->subtitleCues().size() == 3, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(player->currentSubtitle() && player->currentSubtitle()->text == favorite.content,
                                 15000);
        QVERIFY(player->currentPosition() >= 1900ms);
        QVERIFY(player->currentPosition() < 3500ms);

        // Back on the favorites page when the player closes.
        QVERIFY(navigator->pop());
        QTRY_COMPARE(navigator->currentPage(), static_cast<QWidget*>(page));
        test::closeNavigatorAndWindows(navigator);
        AppRouter::setProviders(nullptr);
    }
};

QTEST_MAIN(TstFavoritesOpenPlayer)
#include "tst_favorites_open_player.moc"
