#pragma once

// One test case's library world: a fresh home, a FakeServer on loopback as
// the server, a real SQLite database and a root scope over them, with
// helpers to store videos and to sign in.

#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "media/media_providers.h"
#include "features/auth/auth_providers.h"
#include "features/library/library_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/subtitles_providers.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/network/network_info.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/video_repository_impl.h"
#include "infra/db/database_service.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/event_loop.h"
#include "support/fake_server.h"
#include "support/recording_url_launcher.h"
#include "support/scoped_env.h"
#include "support/service_sandbox.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace parlowen::test {

class AlwaysConnected final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

// A video of `dataSpace` whose file does not exist.
inline Video makeLibraryVideo(const QString& id, const QString& title, const QString& dataSpace = DataSpace::anon)
{
    Video v;
    v.id = id;
    v.title = title;
    v.fileName = id + QStringLiteral(".mp4");
    v.filePath = QStringLiteral("/nonexistent/") + v.fileName;
    v.fileSize = 5 * 1024 * 1024;
    v.duration = std::chrono::seconds(95);
    v.dataSpace = dataSpace;
    v.createdAt = IsoDateTime::utc(2026, 1, 1, 10);
    return v;
}

// While it lives, every address the application reads from its settings
// stays on loopback: the server is `server`, analytics goes to a closed port.
struct LoopbackSettings {
    explicit LoopbackSettings(const FakeServer& server)
        : serverUrl("PARLOWEN_SERVER_BASE_URL", server.baseUrl().toUtf8())
        , analyticsSecret("PARLOWEN_ANALYTICS_API_SECRET", {})
        , analyticsEndpoint("PARLOWEN_ANALYTICS_ENDPOINT",
                            "http://127.0.0.1:" + QByteArray::number(closedPort()) + "/mp/collect")
    {}
    ScopedEnv serverUrl;
    ScopedEnv analyticsSecret;
    ScopedEnv analyticsEndpoint;
};

// The scope's players play without sound output.
inline void useSilentPlayer(Providers& providers)
{
    providers.overrideWithValue(
        mediaPlayerFactoryProvider,
        std::make_shared<MediaPlayerFactory>(MediaPlayerFactory{[](const MpvPlayerConfig& config) {
            MpvPlayerConfig silent = config;
            silent.audioOutput = false;
            return std::make_unique<MpvPlayer>(silent);
        }}));
}

// A root scope whose server is `baseUrl`, always online, with its library
// database in `homeRoot`.
inline std::unique_ptr<Providers> makeLibraryTestProviders(const QString& homeRoot, const QString& baseUrl)
{
    auto providers = std::make_unique<Providers>();
    providers->overrideWith(apiClientProvider, [baseUrl](Providers& p) {
        return std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider), baseUrl);
    });
    providers->overrideWith(networkInfoProvider, [](Providers&) -> std::shared_ptr<NetworkInfo> {
        return std::make_shared<AlwaysConnected>();
    });
    const QString dbPath = homeRoot + QStringLiteral("/library.db");
    providers->overrideWith(databaseServiceProvider,
                            [dbPath](Providers&) { return std::make_shared<DatabaseService>(dbPath); });
    return providers;
}

class LibraryTestEnv {
public:
    LibraryTestEnv()
    {
        resetServiceSingletons();
        server = std::make_unique<FakeServer>();
        QVERIFY(server->start());
        makeProviders();
    }

    ~LibraryTestEnv()
    {
        (void)drainEventLoop(); // queued work of the case ends before its world goes
        providers.reset();
        server.reset();
        resetServiceSingletons();
    }

    // As after quitting and starting again: a new scope over the same home,
    // database and server; the process-wide services read their files anew.
    void restart()
    {
        (void)drainEventLoop();
        providers.reset();
        resetServiceSingletons();
        makeProviders();
    }

    VideoRepositoryImpl& repository() { return providers->read(videoRepositoryProvider); }
    LibraryNotifier& library() { return providers->read(libraryNotifierProvider); }
    const SubtitleEditorService& subtitleStore() { return providers->read(subtitleEditorServiceProvider); }
    SessionNotifier& session() { return providers->read(sessionNotifierProvider); }
    CurrentProfileId& current() { return providers->read(currentProfileIdProvider); }

    void insert(const Video& video) { awaitTask(repository().saveVideo(video)); }

    // A request of the test's own through the app's client, answered and
    // read: what the app had started to send before it has reached the
    // server by then, since the client sends in turn. A check that nothing
    // was sent looks after it. It leaves no trace in the server's log.
    void roundTrip()
    {
        const QString method = QStringLiteral("GET");
        const QString path = QStringLiteral("/test/round-trip/");
        server->on(method, path, Response::json({{"ok", true}}));
        (void)awaitTask(providers->read(apiClientProvider).getJson(path));
        server->forget(method, path);
    }

    void signIn(const char* token)
    {
        const QByteArray body = QByteArray("{\"token\":\"") + token + "\",\"user\":{\"id\":7,\"username\":\"ann\"}}";
        server->on(QStringLiteral("POST"), SessionRepository::kLoginUsernamePath,
                   Response::text(body, 200, "application/json"));
        awaitTask(session().login(QStringLiteral("ann"), QStringLiteral("pw")));
        QVERIFY(session().state().isSignedIn());
    }

    // A file with `content` at `path` (folders made); answers the path.
    static QString writeFile(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempHome home;
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<Providers> providers;

private:
    void makeProviders() { providers = makeLibraryTestProviders(home.root(), server->baseUrl()); }
};

} // namespace parlowen::test
