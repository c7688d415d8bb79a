// "加群获取学习资源" in the player page's empty subtitle list, through the
// application's own "/player" route: the discussion group's dialog opens over
// the page, reported to the navigator's observers as "/player/subtitle-group"
// with the video's id.
#include "app/app_router.h"
#include "core/navigation/route_names.h"
#include "domain/player_route.h"
#include "features/player/presentation/player_page.h"
#include "features/library/presentation/community_group_dialog.h"
#include "shared/navigation/navigator.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::LibraryTestEnv;

namespace {

class RouteLog final : public RouteObserver {
public:
    void didPush(const RouteInfo& route, const RouteInfo*) override { pushed.append(route); }
    QList<RouteInfo> pushed;
};

// The shown push button of `page` reading `text`, or null.
QPushButton* shownButton(QWidget* page, const QString& text)
{
    const QList<QPushButton*> buttons = page->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->isVisible() && button->text() == text)
            return button;
    }
    return nullptr;
}

// The shown community-group dialog anywhere in the application, or null.
CommunityGroupDialog* shownGroupDialog()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<CommunityGroupDialog*>(top);
        if (!dialog)
            dialog = top->findChild<CommunityGroupDialog*>();
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class TstPlayerCommunityGroup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void emptyListButtonOpensTheGroupDialog()
    {
        LibraryTestEnv env;
        test::useSilentPlayer(*env.providers);
        // No subtitle track: the list shows its empty state.
        const Video video = test::makeLibraryVideo(u"v1"_s, u"no subtitles"_s);
        env.insert(video);

        AppRouter::setProviders(env.providers.get());
        auto navigator = std::make_unique<Navigator>(&AppRouter::generateRoute);
        RouteLog routes;
        navigator->addObserver(&routes);
        navigator->resize(900, 640);
        navigator->show();
        QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
        auto push = navigator->pushNamed(routes::player, playerArguments(video));
        Q_UNUSED(push);
        PlayerPage* page = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (page = qobject_cast<PlayerPage*>(navigator->currentPage())); }, 5000));

        QPushButton* join = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((join = shownButton(page, u"加群获取学习资源"_s)), 10000);
        QVERIFY(page->subtitleCues().isEmpty());
        QTest::mouseClick(join, Qt::LeftButton);

        CommunityGroupDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownGroupDialog()), 5000);
        QVERIFY(!dialog->group().id.isEmpty());
        QCOMPARE(routes.pushed.last().name, u"/player/subtitle-group"_s);
        QCOMPARE(routes.pushed.last().kind, RouteInfo::Kind::Dialog);
        QCOMPARE(routes.pushed.last().arguments.toString(), video.id);
        // Over the page, which stays the top page below it.
        QCOMPARE(navigator->currentPage(), static_cast<QWidget*>(page));

        dialog->reject();
        QTRY_VERIFY(!shownGroupDialog());
        navigator->removeObserver(&routes);
        test::closeNavigatorAndWindows(navigator);
        AppRouter::setProviders(nullptr);
    }
};

QTEST_MAIN(TstPlayerCommunityGroup)
#include "tst_player_community_group.moc"
