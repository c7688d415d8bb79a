// One merge of every signed-out video into a profile, against the server
// and the database a test names; the test kills it at random points and
// runs it again. Only loopback servers are accepted.
//
//   anonymous_merge_driver <server base url> <database file> <profile id> <strategy 0|1> <app name> <organisation>
//
// Exit 0: merged completely (nothing left in "anon"); 1: not complete;
// 2: bad arguments.
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/network/network_info.h"
#include "features/accounts/accounts_providers.h"
#include "features/study/study_providers.h"
#include "features/study/application/anonymous_merge_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "infra/db/database_service.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QUrl>

#include <cstdio>

using namespace parlowen;

namespace {

class Connected final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7)
        return 2;
    const QString base = args[1];
    const QUrl url(base);
    if (!QHostAddress(url.host()).isLoopback())
        return 2;
    QCoreApplication::setApplicationName(args[5]);
    QCoreApplication::setOrganizationName(args[6]);
    const QString dbPath = args[2];
    const qint64 profile = args[3].toLongLong();
    const MergeStrategy strategy = args[4] == QStringLiteral("1") ? MergeStrategy::overwriteCloud
                                                                  : MergeStrategy::overwriteLocal;

    Providers providers;
    providers.overrideWith(apiClientProvider, [base](Providers& p) {
        return std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider), base);
    });
    providers.overrideWith(networkInfoProvider,
                           [](Providers&) -> std::shared_ptr<NetworkInfo> { return std::make_shared<Connected>(); });
    providers.overrideWith(databaseServiceProvider,
                           [dbPath](Providers&) { return std::make_shared<DatabaseService>(dbPath); });
    try {
        SessionNotifier& session = providers.read(sessionNotifierProvider);
        test::awaitTask(session.login(QStringLiteral("ann"), QStringLiteral("pw")));
        if (!session.state().isSignedIn())
            return 1;
        AnonymousMergeService& merge = providers.read(anonymousMergeServiceProvider);
        QStringList ids;
        for (const Video& video : test::awaitTask(merge.anonymousVideos()))
            ids << video.id;
        const AnonymousMergeOutcome outcome = test::awaitTask(merge.merge({ids, profile, strategy}));
        const bool done = outcome.favoritesSynced && test::awaitTask(merge.anonymousVideos()).isEmpty();
        return done ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "merge failed: %s\n", error.what());
        return 1;
    }
}
