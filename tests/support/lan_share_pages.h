#pragma once

// The LAN pages in a screen test: the library both page tests start from
// (signed in, with a current profile and a server that registers videos),
// notifiers that find each other on loopback, and a navigator that shows a
// home page for the sender or receiver page to be pushed over.

#include "app/placeholder_page.h"
#include "core/analytics/analytics_service.h"
#include "core/navigation/route_names.h"
#include "features/lan_share/presentation/lan_scan_receiver_page.h"
#include "features/lan_share/presentation/lan_share_sender_page.h"
#include "shared/navigation/navigator.h"

#include "support/lan_share_world.h"

#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>

namespace parlowen::test {

inline const QString kLanHomeRoute = QStringLiteral("/home");

// A library signed in with the current profile kProfile, whose server
// registers a new video as "srv-1" (its list as `listed` holds it).
inline std::unique_ptr<LibraryTestEnv> makeLanPagesEnv(ServerVideoList listed = makeServerVideoList())
{
    auto env = std::make_unique<LibraryTestEnv>();
    env->signIn("tok");
    env->current().set(kProfile);
    answerVideoRegistration(*env->server, 201, R"({"id":"srv-1"})", std::move(listed));
    return env;
}

// How the pages make their notifiers and whom they see signed in.
struct LanPageFactories {
    std::function<std::unique_ptr<SenderNotifier>(const Video&)> makeSender;
    std::function<std::unique_ptr<ReceiverNotifier>()> makeReceiver;
    std::function<bool()> isSignedIn = [] { return true; };
    AnalyticsService* analytics = nullptr;
};

// A shown navigator (560 x 820) on a home page; the LAN routes open their
// pages through `factories`, every other route a placeholder page.
inline std::unique_ptr<Navigator> showLanNavigator(LanPageFactories factories)
{
    auto navigator = std::make_unique<Navigator>([factories](const RouteSettings& settings) -> std::optional<Route> {
        if (settings.name == routes::lanShareSender) {
            return Route{settings, [factories, video = settings.arguments.value<Video>()]() -> QWidget* {
                             LanShareSenderPageDependencies deps;
                             deps.makeNotifier = factories.makeSender;
                             deps.isSignedIn = factories.isSignedIn;
                             deps.analytics = factories.analytics;
                             return new LanShareSenderPage(video, std::move(deps));
                         }};
        }
        if (settings.name == routes::lanShareReceiver) {
            return Route{settings, [factories]() -> QWidget* {
                             LanScanReceiverPageDependencies deps;
                             deps.makeNotifier = factories.makeReceiver;
                             deps.isSignedIn = factories.isSignedIn;
                             deps.analytics = factories.analytics;
                             return new LanScanReceiverPage(std::move(deps));
                         }};
        }
        return Route{settings, [name = settings.name] { return new PlaceholderPage(name); }};
    });
    navigator->setInitialRoute(kLanHomeRoute);
    navigator->resize(560, 820);
    navigator->show();
    [&] { QVERIFY(QTest::qWaitForWindowExposed(navigator.get())); }();
    return navigator;
}

// The text of the label `name` in a page's view, or a marker when it has none.
inline QString viewLabelText(QWidget* view, const char* name)
{
    auto* label = view->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

} // namespace parlowen::test
