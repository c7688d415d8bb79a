// Merging the signed-out videos into an account while the device reports no
// network (no default route), the server still answering on its own
// network: signing in from the home screen, the account page's merge offer,
// then Escape back home. The cloud list is not asked for offline, so the
// home screen must show the merged videos from the profile's space in the
// database, without a restart. Online, the merge and the home screen share
// their reads of the profile's list.

#include "core/di/core_providers.h"
#include "core/navigation/route_names.h"
#include "core/network/api_client.h"
#include "core/network/network_info.h"
#include "features/library/application/library_notifier.h"
#include "features/library/presentation/anonymous_merge_dialog.h"
#include "features/library/presentation/video_library_page.h"
#include "infra/db/database_service.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/account_road.h"
#include "support/anonymous_merge_world.h"
#include "support/event_loop.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kProfile = 21;

class NeverConnected final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return false; }
};

QStringList sortedRows(const VideoLibraryPage* library)
{
    QStringList titles = test::rowTitles(library);
    titles.sort();
    return titles;
}

// The signed-out videos in the database, and the server's model with the
// account's one profile, answering the sign-in; `accountNamesDefault`: its
// answers name that profile as the account's default.
std::unique_ptr<test::StudyServerModel> serveMergeWorld(test::LibraryTestEnv& env, bool accountNamesDefault)
{
    const QString media = env.home.root() + u"/media"_s;
    DatabaseService& database = env.providers->read(databaseServiceProvider);
    test::seedMergeFixture(env.repository(), database, media);
    auto model = std::make_unique<test::StudyServerModel>(*env.server);
    model->addProfile(kProfile, u"Main"_s, true);
    test::AccountRoad::serveSession(*env.server);
    if (accountNamesDefault) {
        const QByteArray body = "{\"token\":\"road-token\",\"user\":{\"id\":7,\"username\":\"ann\"},"
                                "\"default_profile_id\":"
            + QByteArray::number(kProfile) + "}";
        env.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                       test::Response::text(body, 200, "application/json"));
        env.server->on(u"GET"_s, SessionRepository::kMePath, test::Response::text(body, 200, "application/json"));
    }
    return model;
}

// Escape as the keyboard sends it: to the window's focused widget, else the window.
void pressEscape(QWidget* window)
{
    QWidget* target = window->focusWidget();
    QTest::keyClick(target ? target : window, Qt::Key_Escape);
}

} // namespace

class TstOfflineMerge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mergedVideosShowOnTheHomeScreen_data()
    {
        // Whether the sign-in already makes the profile current (the merge
        // then sets the same one) or the merge is what makes it current.
        QTest::addColumn<bool>("accountNamesDefault");
        QTest::newRow("the account names its default profile") << true;
        QTest::newRow("the account names no default profile") << false;
    }

    void mergedVideosShowOnTheHomeScreen()
    {
        QFETCH(bool, accountNamesDefault);
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        env.providers->overrideWith(networkInfoProvider, [](Providers&) -> std::shared_ptr<NetworkInfo> {
            return std::make_shared<NeverConnected>();
        });
        const std::unique_ptr<test::StudyServerModel> model = serveMergeWorld(env, accountNamesDefault);

        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780});
        QVERIFY(library);
        Navigator* navigator = home.navigator();
        const QStringList signedOut{u"Title a1"_s, u"Title a2"_s, u"Title a3"_s};
        QTRY_COMPARE(sortedRows(library), signedOut);

        test::AccountRoad road(*navigator, *library, env.session());
        road.signIn();
        if (QTest::currentTestFailed())
            return;
        if (accountNamesDefault) {
            // The profile's space, empty here, is what home shows before the
            // merge: offline, its list could not be had, which is not an
            // empty library.
            QTRY_COMPARE(env.current().value(), std::optional<qint64>(kProfile));
            QTRY_COMPARE(library->bodyState(), u"error"_s);
            QCOMPARE(library->findChild<QLabel*>(u"errorMessage"_s)->text(),
                     LibraryNotifier::kLoadFailedPrefix + ApiTransportError::kCannotConnectText);
        } else {
            QCOMPARE(env.current().value(), std::nullopt);
        }

        road.openUserInfo();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(navigator->currentRoute() && navigator->currentRoute()->name == routes::userInfo);
        AnonymousMergeDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<AnonymousMergeDialog>()) && !dialog->isLoading(), 5000);
        QCOMPARE(dialog->targetProfileId(), std::optional<qint64>(kProfile));
        QCOMPARE(dialog->selectedIds().size(), 3);
        auto* start = dialog->findChild<QPushButton*>(u"startButton"_s);
        QVERIFY(start && start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<AnonymousMergeDialog>());
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(navigator->currentPage());
        QTRY_COMPARE_WITH_TIMEOUT(snacks->currentText(), u"已上传 3 个视频和 3 条收藏到云端"_s, 10000);
        QCOMPARE(env.current().value(), std::optional<qint64>(kProfile));

        // Back home: the profile's library holds the three videos.
        pressEscape(home.app());
        QTRY_VERIFY(road.onHome());
        QTRY_COMPARE_WITH_TIMEOUT(sortedRows(library), signedOut, 5000);
        QCOMPARE(library->bodyState(), u"list"_s);
        QCOMPARE(env.library().currentDataSpace(), DataSpace::forProfile(kProfile));
        for (const Video& video : test::shownVideos(library))
            QCOMPARE(video.dataSpace, DataSpace::forProfile(kProfile));
        // Offline, no cloud list was merged.
        QVERIFY(!library->hasFetchedRemote());
        const int anonLeft = int(test::awaitTask(env.repository().getAllVideos(DataSpace::anon)).size());
        QCOMPARE(anonLeft, 0);
    }

    // Online, with the home screen live: starting the merge makes the
    // profile current unless the sign-in did, so the home screen wants its
    // list while the merge reads it before sending anything; the server is
    // asked once, and once more when the merge has changed it.
    void theMergeAndTheHomeScreenReadTheListOnce_data() { mergedVideosShowOnTheHomeScreen_data(); }

    void theMergeAndTheHomeScreenReadTheListOnce()
    {
        QFETCH(bool, accountNamesDefault);
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        const std::unique_ptr<test::StudyServerModel> model = serveMergeWorld(env, accountNamesDefault);

        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780});
        QVERIFY(library);
        Navigator* navigator = home.navigator();
        QTRY_COMPARE(sortedRows(library), (QStringList{u"Title a1"_s, u"Title a2"_s, u"Title a3"_s}));
        test::AccountRoad road(*navigator, *library, env.session());
        road.signIn();
        if (QTest::currentTestFailed())
            return;
        road.openUserInfo();
        if (QTest::currentTestFailed())
            return;
        AnonymousMergeDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<AnonymousMergeDialog>()) && !dialog->isLoading(), 5000);
        auto* start = dialog->findChild<QPushButton*>(u"startButton"_s);
        QVERIFY(start && start->isEnabled());
        // Whatever the sign-in asked has been answered.
        QVERIFY(env.server->waitForAnswers());
        QTRY_VERIFY_WITH_TIMEOUT(!library->isSyncingRemote(), 10000);

        // From here on: the lists asked, and the writes (in a row, as one).
        QStringList heard;
        connect(env.server.get(), &test::FakeServer::requestReceived, this,
                [&heard](const test::RecordedRequest& request) {
                    if (!request.path.startsWith(StudyRepository::kVideosPath))
                        return;
                    if (request.method == u"GET"_s && request.path == StudyRepository::kVideosPath)
                        heard << u"list of "_s + request.queryItem(u"profile"_s);
                    else if (request.method != u"GET"_s && (heard.isEmpty() || heard.last() != u"writes"_s))
                        heard << u"writes"_s;
                });
        QTest::mouseClick(start, Qt::LeftButton);
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(navigator->currentPage());
        QTRY_COMPARE_WITH_TIMEOUT(snacks->currentText(), u"已上传 3 个视频和 3 条收藏到云端"_s, 10000);
        const QString list = u"list of "_s + QString::number(kProfile);
        QTRY_COMPARE_WITH_TIMEOUT(heard, (QStringList{list, u"writes"_s, list}), 10000);
        QVERIFY(env.server->waitForAnswers());
        QTRY_VERIFY_WITH_TIMEOUT(!library->isSyncingRemote(), 10000);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(heard, (QStringList{list, u"writes"_s, list}));
        QCOMPARE(env.current().value(), std::optional<qint64>(kProfile));
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote(), 10000);
    }
};

QTEST_MAIN(TstOfflineMerge)
#include "tst_offline_merge.moc"
