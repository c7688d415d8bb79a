/*
 * Drives the video import dialog through a Qt Test suite, each test on a fresh fixture that init
 * builds: a sandboxed home, a fake API server, a fake analytics collector, a provider graph over a
 * temporary database, and a host window carrying a snack-bar overlay. Files are chosen through a
 * scripted file-dialog fake, track probes are awaited, and the import coroutine is run. Each
 * outcome is then checked three ways: rows read back from the video repository and library
 * notifier, the requests both fake servers recorded, and the texts the overlay emitted. Helpers
 * chain the dialog's coroutines in the order the dialog expects: pick media, optionally pick
 * subtitles, wait until idle, then import. cleanup undoes init in reverse dependency order after
 * draining the event loop.
 */
#include "shared/navigation/navigator.h"
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "features/auth/auth_providers.h"
#include "features/library/library_providers.h"
#include "features/library/library_feature.h"
#include "features/library/presentation/video_import_dialog.h"
#include "core/network/network_info.h"
#include "core/async/pending_writes.h"
#include "core/async/task.h"
#include "core/analytics/analytics_service.h"
#include "core/process/ffmpeg_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "db/db_test_support.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/file_scanner_impl.h"
#include "features/library/data/video_repository_impl.h"
#include "features/library/presentation/video_import_dialog.h"
#include "features/library/domain/study_repository.h"
#include "domain/cloud_video_mirror.h"
#include "infra/db/database_service.h"
#include "platform/file_dialogs.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/combo_popup_probe.h"
#include "support/fake_server.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/silent_media_player.h"
#include "support/service_sandbox.h"
#include "support/subtitle_store.h"
#include "support/theme_rows.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <memory>

using namespace parlowen;
using namespace std::chrono_literals;
using test::FakeServer;
using test::MediaFixtures;
using test::RecordedRequest;
using test::Response;

// Registers test::Response as a Qt metatype so it can travel inside QVariant, the container Qt's
// data-driven test machinery uses.
Q_DECLARE_METATYPE(parlowen::test::Response)

namespace {

// The path the fake collector answers; init points the analytics endpoint variable at the
// collector's base URL plus this path, and analyticsEvents filters recorded POSTs by the same
// path.
const QString kCollectPath = QStringLiteral("/mp/collect");

// Hands out the prepared answers one pick after the other.
class FakeFileDialogs final : public FileDialogs {
public:
    // Consumed front first: each pickFiles call takes one whole list, so a test that picks three
    // times queues three lists.
    QList<QStringList> answers;
    // Every request is recorded before any failure, so tests can inspect the extension filter even
    // of a pick that threw.
    QList<FilePickRequest> requests;
    // When set, each pick throws an AppError whose message the dialog quotes in its failure snack
    // bar.
    bool fail = false;

    QStringList pickFiles(const FilePickRequest& request) override
    {
        requests.append(request);
        if (fail)
            throw AppError(QStringLiteral("no portal"));
        // Once the queued answers run out, a pick returns an empty list, as if the picker had been
        // cancelled.
        return answers.isEmpty() ? QStringList() : answers.takeFirst();
    }
    // Saving is not exercised by these tests, so it answers with an empty path.
    QString saveFile(const FileSaveRequest&) override { return {}; }
};

// Stands in for connectivity so the signed-in paths reach the fake server without depending on the
// host's network.
class FakeNetworkInfo final : public NetworkInfo {
public:
    // Resolves immediately with true on every call.
    QCoro::Task<bool> isConnected() override { co_return true; }
};

// Collects route names in call order so the navigator test can compare what was pushed with what
// was popped.
class RouteRecorder final : public RouteObserver {
public:
    QStringList pushed;
    QStringList popped;
    // The second argument, the neighbouring route, is ignored; only the name of the route itself
    // is kept.
    void didPush(const RouteInfo& route, const RouteInfo*) override { pushed << route.name; }
    void didPop(const RouteInfo& route, const RouteInfo*) override { popped << route.name; }
};

// Copies a fixture to a chosen path and returns that path, or an empty string when the copy fails,
// so callers can QVERIFY on isEmpty.
QString copyTo(const QString& source, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy refuses to overwrite an existing file, so any earlier file at the target is
    // removed first; unextractableStreamStaysAReference relies on this to overwrite a probed file.
    QFile::remove(target);
    return QFile::copy(source, target) ? target : QString();
}

// Writes raw bytes to a path, creating its folders, and returns the path, or an empty string when
// the file cannot be opened.
QString writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate makes a rewrite replace earlier content rather than extend it; the result of write
    // itself is not checked.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text);
    return path;
}

// Lists the combo's item texts in index order; a null box yields an empty list because the loop
// condition tests the pointer before every step.
QStringList itemsOf(const QComboBox* box)
{
    QStringList texts;
    // The null check sits in the loop condition, so the body never dereferences a missing box.
    for (int i = 0; box && i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Reads the name of the first event in a collector request body, so a request carrying several
// events is classified by its first one only.
QString eventName(const RecordedRequest& request)
{
    return QString::fromStdString(request.json()["events"][0]["name"].get<std::string>());
}

} // namespace

// Fixture for the suite: every member is rebuilt in init and dropped in cleanup, so no state
// carries from one test function or data row to the next.
class TstVideoImportDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    // Fake API server for login, video list and creation requests; its base URL reaches the
    // application through an environment variable.
    std::unique_ptr<FakeServer> m_server;
    // Fake analytics endpoint; its recorded POSTs are what analyticsEvents reads.
    std::unique_ptr<FakeServer> m_collector;
    // Owned here; the provider graph receives it only through a non-owning shared_ptr.
    std::unique_ptr<AnalyticsService> m_analytics;
    // Holds the server URL variable for the life of one test; it is released in cleanup.
    std::unique_ptr<test::ScopedEnv> m_serverUrl;
    // Holds the analytics endpoint variable, pointing at the collector, for the life of one test.
    std::unique_ptr<test::ScopedEnv> m_analyticsEndpoint;
    // The dependency graph the dialog and the assertions both read, so both see the same
    // repository and notifier.
    std::unique_ptr<Providers> m_providers;
    // Parent of every dialog and of the overlay; deleting it in cleanup takes its Qt children with
    // it.
    std::unique_ptr<QWidget> m_window;
    // A QPointer because the overlay is a Qt child of the window and is deleted with it; the
    // pointer then reads null instead of dangling.
    QPointer<SnackBarOverlay> m_host;
    // Shared with each dialog's dependencies, so a test can queue answers or set the failure flag
    // after the dialog is built.
    std::shared_ptr<FakeFileDialogs> m_dialogs;

    const test::TempHome& home() const { return m_sandbox->home(); }
    // The repository the dialog writes through, so rows saved by an import can be read back
    // directly.
    VideoRepositoryImpl& repository() { return m_providers->read(videoRepositoryProvider); }
    LibraryNotifier& library() { return m_providers->read(libraryNotifierProvider); }

    // Starts from the graph's own import dependencies, then swaps in the scripted file dialogs and
    // the test overlay; a probe is replaced only when the caller passes one, as the silent-player
    // tests do.
    VideoImportDependencies dependencies(std::optional<MediaTrackProbe> probe = std::nullopt)
    {
        VideoImportDependencies deps = videoImportDependenciesFrom(*m_providers);
        // Replacing the file dialogs is what lets every pick in these tests be scripted.
        deps.fileDialogs = m_dialogs;
        deps.snackBarOverlay = m_host;
        // Without a probe argument the graph's default probe is kept.
        if (probe)
            deps.trackProbe = *probe;
        // The ffmpeg the build links beside the executables.
        deps.subtitleExtractor = std::make_shared<EmbeddedSubtitleExtractor>(
            std::make_shared<FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR)));
        return deps;
    }

    // A copy under a name of the test's choosing.
    QString media(const QString& name, const QString& fixture)
    {
        // Puts the copy under temp/media, so tests can give a fixture a meaningful name such as
        // movie.mkv; an empty string comes back when the copy fails.
        return copyTo(fixture, home().temp() + QStringLiteral("/media/") + name);
    }

    // The folder where picked subtitle files are copied, as the later assertions on copy paths
    // show.
    QString subtitlesFolder() const { return home().documents() + QStringLiteral("/Parlowen/subtitles"); }

    // Turns each snackBarShown emission into its first argument as text, in emission order.
    QStringList snackBars(const QSignalSpy& spy) const
    {
        QStringList texts;
        // Each spy entry holds one emission's arguments; the message is the first.
        for (const QList<QVariant>& call : spy)
            texts << call.first().toString();
        return texts;
    }

    // The parameters of every analytics event of that name, in arrival order.
    QList<Json> analyticsEvents(const QString& name) const
    {
        // Collects the params of matching events across all collector POSTs, so a test can count
        // events or read their fields.
        QList<Json> events;
        for (const RecordedRequest& request : m_collector->requests(QStringLiteral("POST"), kCollectPath)) {
            if (eventName(request) == name)
                events << request.json()["events"][0]["params"];
        }
        return events;
    }

    // Stubs the login endpoint, signs in as a fixed user, checks the session is signed in, then
    // selects the given profile id.
    void signIn(qint64 profileId)
    {
        // The stubbed answer carries a token and a user; the profile id used by imports comes from
        // the later set call, not from this user record.
        m_server->on(QStringLiteral("POST"), SessionRepository::kLoginUsernamePath,
                     Response::json({{"token", "tok-1"}, {"user", {{"id", 7}, {"username", "ann"}}}}));
        SessionNotifier& session = m_providers->read(sessionNotifierProvider);
        test::awaitTask(session.login(QStringLiteral("ann"), QStringLiteral("pw")));
        QVERIFY(session.state().isSignedIn());
        // The profile id chosen here is the one the registration tests expect in the create body
        // and in the profile:5 data space.
        m_providers->read(currentProfileIdProvider).set(profileId);
        // Clears the server after login, before tests install their own handlers, so later
        // requestCount checks see no login traffic.
        m_server->clear();
    }

    // Polls for up to 15 seconds, because probes and extraction run a real media player and
    // ffmpeg.
    static void waitUntilIdle(const VideoImportDialog& dialog) { QTRY_VERIFY_WITH_TIMEOUT(!dialog.isBusy(), 15000); }

    // Picks the files and waits for their probes.
    void pickAndProbe(VideoImportDialog& dialog, const QStringList& mediaFiles, const QStringList& subtitleFiles = {})
    {
        // Replaces any queued answers rather than appending, so leftovers from an earlier pick
        // cannot leak into this one.
        m_dialogs->answers = {mediaFiles};
        test::awaitTask(dialog.pickMediaFiles());
        // A subtitle pick happens only when subtitles were passed; otherwise the dialog sees media
        // alone.
        if (!subtitleFiles.isEmpty()) {
            m_dialogs->answers = {subtitleFiles};
            test::awaitTask(dialog.pickSubtitleFiles());
        }
        waitUntilIdle(dialog);
    }

    // The server lists the videos in `listed` (refusing while `*listFails`)
    // and takes every video's tracks.
    void serveVideoList(std::shared_ptr<const QList<Json>> listed, std::shared_ptr<const bool> listFails)
    {
        // The lambda reads the shared list and flag on every call, so a test can change either
        // after installing the handler.
        m_server->on(QStringLiteral("GET"), StudyRepository::kVideosPath,
                     [listed, listFails](const RecordedRequest&) -> Response {
                         // While the flag is set the list request fails with a 500 and a detail
                         // body.
                         if (*listFails)
                             return Response::json({{"detail", "boom"}}, 500);
                         Json list = Json::array();
                         for (const Json& record : *listed)
                             list.push_back(record);
                         return Response::json(list);
                     });
        // The trailing star covers the sub-paths under the videos path, such as add_audio and
        // add_subtitle, each answered with 201.
        m_server->on(QStringLiteral("POST"), StudyRepository::kVideosPath + QLatin1Char('*'),
                     Response::json({{"ok", true}}, 201));
    }

    // `files` picked and probed in a dialog of their own, and imported.
    void importInADialog(const QStringList& files, const QStringList& subtitleFiles = {})
    {
        // The dialog lives only inside this helper and is destroyed on return; callers wait for
        // the snack bar themselves.
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        pickAndProbe(dialog, files, subtitleFiles);
        test::awaitTask(dialog.importFiles());
    }

    // A row with a non-numeric id and a path that does not exist; tests save it first to show an
    // import adds beside earlier rows, and use its id to tell the new row apart.
    Video existingVideo()
    {
        Video video;
        video.id = QStringLiteral("old-1");
        video.filePath = QStringLiteral("/somewhere/old.mp4");
        video.fileName = QStringLiteral("old.mp4");
        video.title = QStringLiteral("old");
        return video;
    }

private Q_SLOTS:
    // Runs once before any test function.
    void initTestCase()
    {
        // Fixes the C library's numeric locale so decimal numbers are formatted and parsed with a
        // dot regardless of the host settings.
        std::setlocale(LC_NUMERIC, "C");
        // Every fixture must resolve to a path; an empty one means the run has no media to work
        // with.
        QVERIFY(!MediaFixtures::mkvTwoAudioWithSubs().isEmpty());
        QVERIFY(!MediaFixtures::mp4WithMovText().isEmpty());
        QVERIFY(!MediaFixtures::videoOnly().isEmpty());
        QVERIFY(!MediaFixtures::audioOnly().isEmpty());
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    // Builds the whole fixture in dependency order: servers first, then the environment variables
    // that need their URLs, then analytics, then the provider graph, then the window.
    void init()
    {
        // A fresh sandbox for each test supplies the temp, documents and root folders the helpers
        // use.
        m_sandbox = std::make_unique<test::ServiceSandbox>();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
        m_collector = std::make_unique<FakeServer>();
        QVERIFY(m_collector->start());
        // The collector accepts every event with an empty 204 answer.
        m_collector->on(QStringLiteral("POST"), kCollectPath, Response{.status = 204});
        // The API's address comes from the settings, as in the application.
        m_serverUrl = std::make_unique<test::ScopedEnv>("PARLOWEN_SERVER_BASE_URL", m_server->baseUrl().toUtf8());
        // The endpoint is the collector's base URL plus kCollectPath, so its POSTs match the
        // filter in analyticsEvents.
        m_analyticsEndpoint = std::make_unique<test::ScopedEnv>("PARLOWEN_ANALYTICS_ENDPOINT",
                                                                (m_collector->baseUrl() + kCollectPath).toUtf8());
        // Started only after both variables are set, so it reads the collector address.
        m_analytics = std::make_unique<AnalyticsService>();
        m_analytics->start(QStringLiteral("G-TEST12345"), QStringLiteral("secret"));
        // Waits for the first event before clearing, so tests see only the events their own
        // actions cause.
        QVERIFY(m_collector->waitForRequests(1)); // app_launch
        m_collector->clear();

        m_providers = std::make_unique<Providers>();
        // The no-op deleter keeps ownership with the fixture; cleanup resets the providers before
        // the service itself.
        m_providers->overrideWithValue(analyticsServiceProvider,
                                       std::shared_ptr<AnalyticsService>(m_analytics.get(), [](AnalyticsService*) {}));
        // A factory instead of a fixed value, so the graph builds its own fake whenever it
        // resolves the provider.
        m_providers->overrideWith(networkInfoProvider, [](Providers&) -> std::shared_ptr<NetworkInfo> {
            return std::make_shared<FakeNetworkInfo>();
        });
        const QString dbPath = home().root() + QStringLiteral("/library.db");
        // The database file lives under the sandbox root; anEntryThatCannotBeStoredIsNamed opens
        // the same path directly to add and drop a trigger.
        m_providers->overrideWith(databaseServiceProvider,
                                  [dbPath](Providers&) { return std::make_shared<DatabaseService>(dbPath); });
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        // Parented to the window so it is deleted with it; m_host then reads null.
        m_host = new SnackBarOverlay(m_window.get());
        m_host->setTimeScale(0);
        m_window->show();
        // A new fake per test, so no queued answers or recorded requests survive between tests.
        m_dialogs = std::make_shared<FakeFileDialogs>();
    }

    // Tears down in reverse of init so each object goes while everything it depends on is still
    // alive.
    void cleanup()
    {
        // The window goes first, taking any dialog and the overlay while the providers they use
        // still exist.
        m_window.reset();
        // Drains deferred deletions and finishing coroutines before the graph they reach into is
        // destroyed.
        QVERIFY(test::drainEventLoop());
        // The graph goes before the analytics service, because it holds a non-owning pointer to
        // it.
        m_providers.reset();
        m_dialogs.reset();
        // The environment variables and servers are released after every object that was built
        // from their addresses.
        m_analytics.reset();
        m_analyticsEndpoint.reset();
        m_serverUrl.reset();
        m_collector.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // Checks the fixed header texts and button labels of a freshly shown dialog.
    void texts()
    {
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        QCOMPARE(dialog.title(), QStringLiteral("导入学习媒体"));
        QStringList labels;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("选择要导入的视频或音频文件，Parlowen会自动分析字幕和音轨信息。")));
        QVERIFY(labels.contains(QStringLiteral("支持的视频格式: MP4, MKV, AVI, MOV, WMV, FLV, WEBM, M4V")));
        QVERIFY(labels.contains(QStringLiteral("支持的音频格式: MP3, M4A, AAC, FLAC, WAV, OGG")));
        QVERIFY(labels.contains(QStringLiteral("支持的字幕/歌词格式: SRT, VTT, ASS, SSA, LRC")));
        QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("取消"));
        QCOMPARE(dialog.pickMediaButton()->text(), QStringLiteral("选择视频/音频"));
        QCOMPARE(dialog.pickSubtitleButton()->text(), QStringLiteral("选择字幕/歌词"));
        // The import button stays hidden until a media file is selected;
        // removingARowDropsItsTracks shows it hides again when the selection empties.
        QVERIFY(dialog.importButton()->isHidden()); // nothing selected yet
    }

    // Rows for titleFor, which drops only the last extension.
    void titles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        // A leading dot is part of the name: ".hidden.mp4" loses ".mp4" and keeps ".hidden".
        QTest::newRow("hidden") << ".hidden.mp4"
                                << ".hidden";
        // Only the last suffix goes: "a.b.mkv" becomes "a.b".
        QTest::newRow("two dots") << "a.b.mkv"
                                  << "a.b";
        QTest::newRow("no dot") << "plain"
                                << "plain";
    }
    // A pure check of the title rule, with no dialog involved.
    void titles()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QCOMPARE(VideoImportService::titleFor(name), title);
    }

    // Each row names a fixture, the expected audio items, the audio id the dialog starts with, the
    // subtitle items and the subtitle shown after probing.
    void probedTrackChoices_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("audioItems");
        QTest::addColumn<QString>("chosenAudio");
        QTest::addColumn<QStringList>("subtitleItems");
        QTest::addColumn<QString>("shownSubtitle");
        // Two audio tracks, the first selected with id "1"; the embedded subtitles are listed
        // after the "no embedded subtitle" entry, and the English one is preselected.
        QTest::newRow("mkv defaults to English")
            << MediaFixtures::mkvTwoAudioWithSubs()
            << QStringList{QStringLiteral("音轨 · eng · English"), QStringLiteral("音轨 · jpn · Japanese")}
            << QStringLiteral("1")
            << QStringList{QStringLiteral("不使用内置字幕"), QStringLiteral("字幕 · eng · SUBRIP · English subtitles"),
                           QStringLiteral("字幕 · jpn · ASS · Japanese subtitles")}
            << QStringLiteral("字幕 · eng · SUBRIP · English subtitles");
        // The mov_text stream is not offered, leaving only the "no embedded subtitle" entry, which
        // is then shown.
        QTest::newRow("mov_text is dropped")
            << MediaFixtures::mp4WithMovText() << QStringList{QStringLiteral("音轨 · 未知")} << QStringLiteral("1")
            << QStringList{QStringLiteral("不使用内置字幕")} << QStringLiteral("不使用内置字幕");
        // With no audio stream the dialog offers one synthetic track whose id is "auto".
        QTest::newRow("video only gets the synthetic track")
            << MediaFixtures::videoOnly() << QStringList{QStringLiteral("音轨 · und · 默认")} << QStringLiteral("auto")
            << QStringList{QStringLiteral("不使用内置字幕")} << QStringLiteral("不使用内置字幕");
    }
    // Follows one probed file from pick to track choices, including the busy state while the probe
    // runs.
    void probedTrackChoices()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, audioItems);
        QFETCH(QString, chosenAudio);
        QFETCH(QStringList, subtitleItems);
        QFETCH(QString, shownSubtitle);
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        // The fixture is picked in place, without a copy.
        m_dialogs->answers = {{fixture}};
        test::awaitTask(dialog.pickMediaFiles());
        QCOMPARE(dialog.selectedMediaFiles(), QStringList{fixture});
        // 14 extensions: the eight video formats plus the six audio formats named in the dialog's
        // labels.
        QCOMPARE(m_dialogs->requests.first().extensions.size(), 14);
        // While the probe runs: the analysing line, every action disabled.
        QVERIFY(dialog.isBusy());
        // Looked up by object name; the label exists only while a probe is in progress.
        auto* analysing = dialog.findChild<QLabel*>(QStringLiteral("analysingLabel"));
        QVERIFY(analysing);
        QCOMPARE(analysing->text(), QStringLiteral("正在分析音轨/字幕…"));
        QVERIFY(!dialog.importButton()->isEnabled());
        QVERIFY(!dialog.pickMediaButton()->isEnabled());
        // During the probe the button shows no text, with a spinner in its place.
        QVERIFY(dialog.importButton()->text().isEmpty()); // the spinner stands in
        // After this wait every probe has ended and the controls are live again.
        waitUntilIdle(dialog);
        QVERIFY(dialog.importButton()->isEnabled());
        QCOMPARE(dialog.importButton()->text(), QStringLiteral("导入"));
        // findChild returns null here, so the label is deleted rather than merely hidden.
        QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("analysingLabel")));

        // Combos are found by object name; one pair exists per probed file.
        auto* audio = dialog.findChild<QComboBox*>(QStringLiteral("audioTrackCombo"));
        auto* subtitles = dialog.findChild<QComboBox*>(QStringLiteral("subtitleTrackCombo"));
        QVERIFY(audio && subtitles);
        // The first item is also the current one after probing.
        QCOMPARE(itemsOf(audio), audioItems);
        QCOMPARE(audio->currentText(), audioItems.first());
        // The chosen id comes from the dialog's own record, not from the combo text.
        QCOMPARE(dialog.chosenAudioTrackId(fixture), chosenAudio);
        QCOMPARE(itemsOf(subtitles), subtitleItems);
        QCOMPARE(subtitles->currentText(), shownSubtitle);

        // "不使用内置字幕" is a choice of its own.
        subtitles->setCurrentIndex(0);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // the test emits it to act as a user would.
        Q_EMIT subtitles->activated(0);
        // An engaged outer optional holding an empty inner one records an explicit "no embedded
        // subtitle" choice; after a row is removed the outer optional is empty, as
        // removingARowDropsItsTracks checks.
        QCOMPARE(dialog.chosenSubtitleTrackId(fixture),
                 std::optional<std::optional<QString>>(std::optional<QString>()));
    }

    // Two probes at once: the first to end must not release the dialog.
    void busyUntilTheLastProbeEnds()
    {
        // QPointers let the final check see that the dialog destroyed every player it asked for.
        QList<QPointer<test::SilentMediaPlayer>> players;
        // Each probe gets a silent player that never reports by itself, so the test decides when
        // and in what order the probes end; the 5 second timeout is not reached here.
        MediaTrackProbe probe(
            [&players] {
                auto player = std::make_unique<test::SilentMediaPlayer>();
                players.append(player.get());
                return std::unique_ptr<MediaPlayer>(std::move(player));
            },
            5s);
        // Passing the probe replaces the default one through dependencies.
        VideoImportDialog dialog(dependencies(probe), m_window.get());
        // Counts every busy change, so the end can check there was exactly one rise and one fall.
        QSignalSpy busy(&dialog, &VideoImportDialog::busyChanged);
        // Two copies of the same fixture under different names give two independent probes.
        m_dialogs->answers = {{media(QStringLiteral("a.mp4"), MediaFixtures::videoOnly()),
                               media(QStringLiteral("b.mp4"), MediaFixtures::videoOnly())}};
        // The pick returns while both probes are still waiting on their players.
        test::awaitTask(dialog.pickMediaFiles());
        // One player per picked file, created during the pick.
        QCOMPARE(players.size(), 2);
        QVERIFY(dialog.isBusy());
        MediaTrack audio;
        audio.type = MediaTrack::Type::Audio;
        audio.id = QStringLiteral("1");
        // Finishing the first probe by hand with a single audio track.
        Q_EMIT players[0]->trackListChanged({audio});
        // QTRY polls until the first file's tracks are recorded.
        QTRY_VERIFY(dialog.hasTrackInfo(dialog.selectedMediaFiles()[0]));
        QVERIFY(dialog.isBusy());
        QVERIFY(!dialog.importButton()->isEnabled());
        // The first file's drop-down may be open while the second probe ends:
        // only the second file's choices are rebuilt.
        const QPointer<QComboBox> firstChoice = dialog.findChild<QComboBox*>(QStringLiteral("audioTrackCombo"));
        // The first file's combo exists once its probe has ended; the QPointer checked after the
        // second probe proves it was not rebuilt.
        QVERIFY(firstChoice);
        // Ending the second probe is what releases the dialog.
        Q_EMIT players[1]->trackListChanged({audio});
        QTRY_VERIFY(!dialog.isBusy());
        // Lets any deferred rebuild or deletion run before the pointer is tested again.
        QCoreApplication::processEvents();
        QVERIFY(firstChoice);
        // Exactly one audio combo per file, so the second probe added its own and replaced none.
        QCOMPARE(dialog.findChildren<QComboBox*>(QStringLiteral("audioTrackCombo")).size(), 2);
        QCOMPARE(busy.size(), 2);                            // on once, off once
        // Null pointers mean both players were deleted once their probes ended.
        QVERIFY(players[0].isNull() && players[1].isNull()); // released
    }

    // Rows of refused files with the single-file and the several-file message texts.
    void unsupportedMediaIsRefused_data()
    {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QString>("message");
        // One refused file is named in the singular message.
        QTest::newRow("one") << QStringList{QStringLiteral("notes.txt")}
                             << QStringLiteral("暂不支持该文件格式：notes.txt");
        // Several refused files are joined in one message, in the order they were picked.
        QTest::newRow("several") << QStringList{QStringLiteral("notes.txt"), QStringLiteral("cover.png")}
                                 << QStringLiteral("以下文件格式暂不支持：notes.txt、cover.png");
    }
    // Mixes two playable files with the refused ones and checks that only the playable ones are
    // kept, with one message for all refused names.
    void unsupportedMediaIsRefused()
    {
        QFETCH(QStringList, refused);
        QFETCH(QString, message);
        // The dialog is not shown here; picking and probing run without it.
        VideoImportDialog dialog(dependencies(), m_window.get());
        // Attached before the pick so the refusal message is caught.
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString clip = media(QStringLiteral("clip.mp4"), MediaFixtures::videoWithAudioMp4());
        const QString song = media(QStringLiteral("song.m4a"), MediaFixtures::audioOnly());
        // The playable files come first, so the expected selection keeps their pick order.
        QStringList picked{clip, song};
        // The refused files are plain text written under the listed names.
        for (const QString& name : refused)
            picked << writeText(home().temp() + QStringLiteral("/media/") + name, "x");
        m_dialogs->answers = {picked};
        test::awaitTask(dialog.pickMediaFiles());
        // The refused files are not in the selection at all.
        QCOMPARE(dialog.selectedMediaFiles(), (QStringList{clip, song}));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("mediaListHeading"))->text(),
                 QStringLiteral("已选择 2 个媒体文件:"));
        // Each row's kind label follows the file type: the mp4 counts as video, the m4a as audio.
        QStringList kinds;
        for (const QLabel* kind : dialog.findChildren<QLabel*>(QStringLiteral("mediaKind")))
            kinds << kind->text();
        QCOMPARE(kinds, (QStringList{QStringLiteral("视频"), QStringLiteral("音频")}));
        for (const QWidget* remove : dialog.findChildren<QWidget*>(QStringLiteral("removeMediaButton")))
            QCOMPARE(remove->toolTip(), QStringLiteral("移除文件"));
        // One snack bar lists every refused file.
        QTRY_COMPARE(snackBars(shown), QStringList{message});
        // One event for the whole pick.
        QTRY_COMPARE(analyticsEvents(QStringLiteral("library_import_media_selected")).size(), 1);
        const Json params = analyticsEvents(QStringLiteral("library_import_media_selected")).first();
        // The count is of accepted files only, two here, not of everything picked.
        QCOMPARE(params["count"].get<int>(), 2);
        QCOMPARE(params["source"].get<std::string>(), std::string("file_picker"));
        // Waits for the probes so the dialog is not destroyed while they still run.
        waitUntilIdle(dialog);
    }

    // Both pickers catch the thrown AppError and report it with its message; no files are
    // selected.
    void pickerFailureIsReported()
    {
        VideoImportDialog dialog(dependencies(), m_window.get());
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        // Every later pick on this fake throws.
        m_dialogs->fail = true;
        test::awaitTask(dialog.pickMediaFiles());
        test::awaitTask(dialog.pickSubtitleFiles());
        // The media failure comes first, then the subtitle failure, in call order.
        QTRY_COMPARE(snackBars(shown),
                     (QStringList{QStringLiteral("选择媒体文件失败: no portal"),
                                  QStringLiteral("选择字幕/歌词文件失败: no portal")}));
        // A failed pick leaves the selection empty.
        QVERIFY(dialog.selectedMediaFiles().isEmpty());
    }

    // Each pick copies the same file into the subtitles folder; a taken name gets _1, then _2,
    // inserted before the last suffix.
    void subtitleCopiesGetFreeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("copies");
        // The first copy keeps the plain name; the next ones are numbered.
        QTest::newRow("name.ext") << "movie.srt" << QStringList{"movie.srt", "movie_1.srt", "movie_2.srt"};
        // The suffix keeps its original case: Movie.SRT becomes Movie_1.SRT.
        QTest::newRow("extension keeps its case")
            << "Movie.SRT" << QStringList{"Movie.SRT", "Movie_1.SRT", "Movie_2.SRT"};
        // Only the last suffix moves behind the number: show.en.ass becomes show.en_1.ass.
        QTest::newRow("two dots") << "show.en.ass" << QStringList{"show.en.ass", "show.en_1.ass", "show.en_2.ass"};
    }
    // Picks the same subtitle three times and checks the free names, the copied sizes, the snack
    // bar for the one skipped file and one event per pick.
    void subtitleCopiesGetFreeNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, copies);
        VideoImportDialog dialog(dependencies(), m_window.get());
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        // The source sits outside the subtitles folder, so each pick makes a fresh copy there.
        const QString source = copyTo(MediaFixtures::englishSrt(), home().temp() + QStringLiteral("/in/") + name);
        // A text file in the first pick is skipped as unsupported.
        const QString other = writeText(home().temp() + QStringLiteral("/in/readme.txt"), "x");
        // Three queued answers: the source with readme.txt, then the source twice.
        m_dialogs->answers = {{source, other}, {source}, {source}};
        // One awaited subtitle pick per queued answer.
        for (int i = 0; i < 3; ++i)
            test::awaitTask(dialog.pickSubtitleFiles());
        QStringList expected;
        for (const QString& copy : copies)
            expected << subtitlesFolder() + QLatin1Char('/') + copy;
        // The selection lists the copies in the subtitles folder, not the source path.
        QCOMPARE(dialog.selectedSubtitleFiles(), expected);
        // Each copy has the source's size.
        for (const QString& path : expected)
            QCOMPARE(QFile(path).size(), QFile(source).size());
        QVERIFY(m_dialogs->requests.first().extensions.isEmpty()); // any file may be picked
        // Only the first pick skipped a file, so there is exactly one message.
        QTRY_COMPARE(snackBars(shown),
                     QStringList{QStringLiteral("已忽略 1 个不支持的字幕/歌词文件，仅支持: SRT, VTT, ASS, SSA, LRC")});
        // Three picks give three events.
        QTRY_COMPARE(analyticsEvents(QStringLiteral("library_import_subtitle_selected")).size(), 3);
        // One event per pick ("count", "skipped_unsupported"); they may arrive in any order.
        struct Pick {
            int count;
            int skippedUnsupported;
            // A defaulted comparison lets the list be sorted and compared as a whole.
            auto operator<=>(const Pick&) const = default;
        };
        // Built from the event fields, so the sort below makes the check independent of arrival
        // order.
        QList<Pick> reported;
        for (const Json& params : analyticsEvents(QStringLiteral("library_import_subtitle_selected")))
            reported.append({params["count"].get<int>(), params["skipped_unsupported"].get<int>()});
        // Sorting puts the two clean picks before the pick with a skipped file.
        std::sort(reported.begin(), reported.end());
        // Three picks of one accepted file each; only one pick skipped a file.
        const QList<Pick> picks{{.count = 1, .skippedUnsupported = 0},
                                {.count = 1, .skippedUnsupported = 0},
                                {.count = 1, .skippedUnsupported = 1}};
        QCOMPARE(reported, picks);
        // The heading counts the selected copies.
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("subtitleListHeading"))->text(),
                 QStringLiteral("已选择 3 个字幕/歌词文件:"));
        // One remove button per selected subtitle.
        QCOMPARE(dialog.findChildren<QWidget*>(QStringLiteral("removeSubtitleButton")).size(), 3);
        QCOMPARE(dialog.findChildren<QWidget*>(QStringLiteral("removeSubtitleButton"))[1]->toolTip(),
                 QStringLiteral("移除文件"));
        // Drops the middle entry by index.
        dialog.removeSubtitleFile(1);
        QCOMPARE(dialog.selectedSubtitleFiles(), (QStringList{expected[0], expected[2]}));
        // Removing a subtitle from the selection does not delete its copy on disk.
        QVERIFY(QFile::exists(expected[1])); // the copy stays
    }

    // A signed-out import of one mkv with a matching srt, checking the stored row field by field,
    // the working subtitle copy, the library state, the message and the analytics event.
    void anonymousImportWithSubtitles()
    {
        // The earlier row must survive the import, as counted below.
        test::awaitTask(repository().saveVideo(existingVideo()));
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        // The movie.mkv name matches movie.srt, so the subtitle counts as matched.
        const QString mkv = media(QStringLiteral("movie.mkv"), MediaFixtures::mkvTwoAudioWithSubs());
        const QString srt = copyTo(MediaFixtures::englishSrt(), home().temp() + QStringLiteral("/in/movie.srt"));
        // The subtitle is picked from outside the subtitles folder and so is copied there.
        pickAndProbe(dialog, {mkv}, {srt});
        // The Japanese audio track instead of the default.
        auto* audio = dialog.findChild<QComboBox*>(QStringLiteral("audioTrackCombo"));
        // Index 1 is the Japanese track of this fixture.
        audio->setCurrentIndex(1);
        // The dialog takes the choice only through activated, which setCurrentIndex does not emit.
        Q_EMIT audio->activated(1);
        // Started but not awaited, so the state while the run is in progress can be checked.
        auto importing = dialog.importFiles();
        // The run works from the choices made now, so they are locked.
        QVERIFY(dialog.isBusy());
        // Every combo in the dialog is disabled while the run is going.
        for (QComboBox* choice : dialog.findChildren<QComboBox*>())
            QVERIFY(!choice->isEnabled());
        test::awaitTask(std::move(importing));
        // A successful import accepts the dialog, which also hides it.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.isBusy());

        // Signed out, the rows live in the anon space.
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        QCOMPARE(rows.size(), 2); // the earlier entry stays
        // The new row is whichever is not the earlier old-1.
        const Video video = rows.first().id == QStringLiteral("old-1") ? rows.last() : rows.first();
        bool numeric = false;
        // A signed-out row gets a positive numeric local id.
        QVERIFY(video.id.toLongLong(&numeric) > 0 && numeric);
        QCOMPARE(video.dataSpace, DataSpace::anon);
        QCOMPARE(video.title, QStringLiteral("movie"));
        QCOMPARE(video.fileName, QStringLiteral("movie.mkv"));
        QCOMPARE(video.filePath, mkv);
        QCOMPARE(video.fileSize, QFileInfo(mkv).size());
        // The hash stays empty in the stored row.
        QCOMPARE(video.hash, QString());
        // The duration comes from the probe and lies between 4 and 6 seconds for this fixture.
        QVERIFY(video.duration > 4s && video.duration < 6s);
        QCOMPARE(video.audioTracks.size(), 2);
        QCOMPARE(video.audioTracks[0].language, QStringLiteral("eng"));
        // The default flag follows the user's choice: Japanese was chosen, so English is not
        // default.
        QVERIFY(!video.audioTracks[0].isDefault);
        QCOMPARE(video.audioTracks[1].title, QStringLiteral("Japanese"));
        QVERIFY(video.audioTracks[1].isDefault);
        // The matched file first, then the extracted stream.
        QCOMPARE(video.subtitleTracks.size(), 2);
        // The matched copy lies in the subtitles folder under its plain name.
        QCOMPARE(video.subtitleTracks[0].filePath, subtitlesFolder() + QStringLiteral("/movie.srt"));
        QCOMPARE(video.subtitleTracks[1].id, QStringLiteral("1"));
        QCOMPARE(video.subtitleTracks[1].language, QStringLiteral("eng"));
        QCOMPARE(video.subtitleTracks[1].title, QStringLiteral("English subtitles"));
        QVERIFY(!video.subtitleTracks[1].isEmbedded);
        // The extracted stream is stored as the video's custom subtitle, so the track points at
        // that file instead of being marked embedded.
        const QString custom = test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(mkv));
        QCOMPARE(video.subtitleTracks[1].filePath, custom);
        const auto cues = test::awaitTask(test::subtitleStore().loadCustomSubtitle(mkv));
        // The stored custom subtitle has as many cues as the English fixture.
        QVERIFY(cues && cues->size() == MediaFixtures::englishCues().size());

        // The library follows the space the import used.
        QCOMPARE(library().currentDataSpace(), DataSpace::anon);
        QCOMPARE(library().state().videos.size(), 2);
        // A signed-out import sends nothing to the API server.
        QCOMPARE(m_server->requestCount(), 0);
        QTRY_COMPARE(snackBars(shown), QStringList{QStringLiteral("成功导入 1 个媒体文件，匹配了 1 个字幕文件")});
        QTRY_COMPARE(analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).size(), 1);
        const Json params = analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).first();
        // These params are sent as the strings true and false, not as JSON booleans.
        QCOMPARE(params["has_learnable_subtitle"].get<std::string>(), std::string("true"));
        QCOMPARE(params["is_audio_only"].get<std::string>(), std::string("false"));
        QCOMPARE(params["profile_scoped"].get<std::string>(), std::string("false"));
    }

    // The server's copy of an imported video. A creation whose answer was
    // lost (or held no id) is looked for in the profile's list before
    // anything is said: found, the row takes its id and the server gets what
    // its copy lacks; not there, the row stays in the learner's space with
    // its local id and the message says so; no list, the message says the
    // outcome is unknown. Never the signed-out space for a signed-in learner.
    void registration_data()
    {
        // Whether the test signs in before importing.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("create"); // what the server does with the creation
        QTest::addColumn<bool>("listFails");
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("id");   // empty: the local millisecond id
        QTest::addColumn<QString>("note"); // after "成功导入 1 个媒体文件"
        // The space name for profile 5, the id signIn sets.
        const QString profile = QStringLiteral("profile:5");
        // The note appended for a video the server did not take, with the reason as its argument.
        const QString notUploaded = QStringLiteral("；1 个未能上传到云端（%1），再次导入同一文件即可重试");
        // The creation answers with id 987, which the row takes.
        QTest::newRow("signed in, registered")
            << true << QStringLiteral("id 987") << false << profile << QStringLiteral("987") << QString();
        // A text id is taken as well; the handler answers " v-9 " with spaces and the row ends up
        // with "v-9".
        QTest::newRow("signed in, text id")
            << true << QStringLiteral("id v-9") << false << profile << QStringLiteral("v-9") << QString();
        // No id in the answer, but the record is in the list, so the list lookup supplies 987.
        QTest::newRow("signed in, no id, the server made it")
            << true << QStringLiteral("no id") << false << profile << QStringLiteral("987") << QString();
        QTest::newRow("signed in, blank id, the server made it")
            << true << QStringLiteral("blank id") << false << profile << QStringLiteral("987") << QString();
        // A 500 answer leaves the row with its local id, and the note carries the refusal text.
        QTest::newRow("signed in, server fails") << true << QStringLiteral("500") << false << profile << QString()
                                                 << notUploaded.arg(VideoImportService::kRefusedText);
        // The connection is dropped and the record is not in the list: local id, and a note about
        // the broken connection.
        QTest::newRow("signed in, no answer, not made")
            << true << QStringLiteral("dropped") << false << profile << QString()
            << notUploaded.arg(QStringLiteral("与服务器的连接中断，请稍后重试"));
        // The connection is dropped after the record was listed: the lookup finds 987.
        QTest::newRow("signed in, no answer after the server made it")
            << true << QStringLiteral("made, dropped") << false << profile << QStringLiteral("987") << QString();
        // The list is asked before anything is created: without it nothing is sent.
        QTest::newRow("signed in, no list: nothing sent")
            << true << QStringLiteral("made, dropped") << true << profile << QString()
            << notUploaded.arg(QStringLiteral("服务器未返回视频列表"));
        // Signed out, the row is in the anon space with its local id, and the note is empty.
        QTest::newRow("signed out") << false << QStringLiteral("id 987") << false << DataSpace::anon << QString()
                                    << QString();
    }
    // Runs one import per row and checks the row's id and space, the library's space, every
    // request the server got, and the message.
    void registration()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, create);
        QFETCH(bool, listFails);
        QFETCH(QString, space);
        QFETCH(QString, id);
        QFETCH(QString, note);
        // Signed out, no request reaches the server at all.
        if (signedIn)
            signIn(5);
        // The profile's list as the server keeps it: records with only the
        // members it must have ("title" null, no tracks).
        auto listed = std::make_shared<QList<Json>>();
        // Answers the creation as the row's create value says; made() records the creation in the
        // shared list.
        m_server->on(QStringLiteral("POST"), StudyRepository::kVideosPath,
                     [create, listed](const RecordedRequest& request) -> Response {
                         // The request body is read once, so the listed record carries the hash
                         // the client sent.
                         const Json body = request.json();
                         // Adds the record as the list returns it: id 987, the client's hash and a
                         // null title.
                         const auto made = [&] {
                             listed->append(Json{{"id", 987}, {"hash", body["hash"]}, {"title", nullptr}});
                         };
                         // The only case that both lists the record and answers with its id.
                         if (create == QStringLiteral("id 987")) {
                             made();
                             return Response::json({{"id", 987}}, 201);
                         }
                         // Answers with a padded text id and does not list the record.
                         if (create == QStringLiteral("id v-9"))
                             return Response::json({{"id", " v-9 "}}, 201);
                         // Both cases list the record; one answer holds no id member, the other an
                         // id of one space.
                         if (create == QStringLiteral("no id") || create == QStringLiteral("blank id")) {
                             made();
                             return create == QStringLiteral("no id") ? Response::json({{"ok", true}}, 201)
                                                                      : Response::json({{"id", " "}}, 201);
                         }
                         // A plain-text error body with status 500; nothing is listed.
                         if (create == QStringLiteral("500"))
                             return Response::text("busy", 500);
                         // Listed, then the connection is dropped below.
                         if (create == QStringLiteral("made, dropped"))
                             made();
                         // Reached by "dropped" and "made, dropped": the client gets no answer.
                         return Response::dropped();
                     });
        // The list handler reads the same shared list the creation handler fills.
        serveVideoList(listed, std::make_shared<bool>(listFails));
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString mkv = media(QStringLiteral("movie.mkv"), MediaFixtures::mkvTwoAudioWithSubs());
        pickAndProbe(dialog, {mkv});
        // The import is awaited to its end before anything is read back.
        test::awaitTask(dialog.importFiles());

        // Exactly one row, in the expected space.
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(space));
        QCOMPARE(rows.size(), 1);
        const Video& video = rows.first();
        // An empty id column means the local numeric id, whose exact value the test cannot know.
        if (id.isEmpty()) {
            bool numeric = false;
            QVERIFY(video.id.toLongLong(&numeric) > 0 && numeric);
        } else {
            QCOMPARE(video.id, id);
        }
        QCOMPARE(video.dataSpace, space);
        // The row's hash stays empty even when the server was sent one.
        QCOMPARE(video.hash, QString());
        QCOMPARE(library().currentDataSpace(), space);
        // A signed-in import leaves nothing in the signed-out space.
        if (space != DataSpace::anon)
            QVERIFY(test::awaitTask(repository().getAllVideos(DataSpace::anon)).isEmpty());

        // The creation requests, matched on the exact videos path.
        const QList<RecordedRequest> creates = m_server->requests(QStringLiteral("POST"), StudyRepository::kVideosPath);
        // None when signed out or when the list failed; otherwise the creation was sent.
        QCOMPARE(creates.isEmpty(), !signedIn || listFails);
        if (!creates.isEmpty()) {
            const Json create = creates.first().json();
            // The create body carries the profile id chosen in signIn.
            QCOMPARE(create["profile"].get<qint64>(), 5);
            QCOMPARE(create["file_name"].get<std::string>(), std::string("movie.mkv"));
            QCOMPARE(create["file_size"].get<qint64>(), QFileInfo(mkv).size());
            QCOMPARE(create["title"].get<std::string>(), std::string("movie"));
            // The duration is sent in whole milliseconds, equal to the stored duration truncated
            // to milliseconds.
            const qint64 durationMs = create["duration_ms"].get<qint64>();
            QCOMPARE(durationMs, qint64(std::chrono::duration_cast<std::chrono::milliseconds>(video.duration).count()));
            // The hash is rebuilt from the file name, size and the sent milliseconds, so all three
            // must match what was sent.
            QCOMPARE(
                QString::fromStdString(create["hash"].get<std::string>()),
                StudyRepository::computePseudoHash(QStringLiteral("movie.mkv"), QFileInfo(mkv).size(), durationMs));
        }
        // The audio and subtitle uploads go to sub-paths built from the server id.
        const QList<RecordedRequest> audio = m_server->requests(
            QStringLiteral("POST"), StudyRepository::kVideosPath + id + QStringLiteral("/add_audio/"));
        const QList<RecordedRequest> subtitle = m_server->requests(
            QStringLiteral("POST"), StudyRepository::kVideosPath + id + QStringLiteral("/add_subtitle/"));
        // Only a video the server took gets its audio track and working copy there.
        QCOMPARE(audio.size(), id.isEmpty() ? 0 : 1);
        // Neither upload happens for a row left with its local id.
        QCOMPARE(subtitle.size(), id.isEmpty() ? 0 : 1);
        // The list is asked before the creation, and again when its answer
        // did not say.
        const QList<RecordedRequest> lists = m_server->requests(QStringLiteral("GET"), StudyRepository::kVideosPath);
        // True when the creation's answer settled the outcome: "id 987", "id v-9" or "500"; "no
        // id", "blank id" and both dropped cases leave it open.
        const bool answered = create.startsWith(QStringLiteral("id ")) || create == QStringLiteral("500");
        // Signed out: 0; list failing or answer settled: 1; otherwise a second list to look for
        // the record: 2. For example "no id" gives 2 and "500" gives 1.
        QCOMPARE(lists.size(), !signedIn ? 0 : listFails || answered ? 1 : 2);
        // No other request reaches the server beyond these four groups.
        QCOMPARE(m_server->requestCount(), int(creates.size() + audio.size() + subtitle.size() + lists.size()));
        // Only rows that got a server id had their tracks uploaded.
        if (!id.isEmpty()) {
            QCOMPARE(audio[0].json()["language"].get<std::string>(), std::string("eng"));
            QCOMPARE(audio[0].json()["title"].get<std::string>(), std::string("English"));
            // The subtitle sent is the working copy, titled Custom with an und language and srt
            // format.
            QCOMPARE(subtitle[0].json()["title"].get<std::string>(), std::string("Custom"));
            QCOMPARE(subtitle[0].json()["language"].get<std::string>(), std::string("und"));
            QCOMPARE(subtitle[0].json()["format"].get<std::string>(), std::string("srt"));
            const QString custom = test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(mkv));
            QFile file(custom);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The uploaded text equals the working copy's content byte for byte.
            QCOMPARE(QString::fromStdString(subtitle[0].json()["content_text"].get<std::string>()),
                     QString::fromUtf8(file.readAll()));
        }
        // The message is the success line followed by the row's note, empty when the server took
        // the video.
        QTRY_COMPARE(snackBars(shown), QStringList{QStringLiteral("成功导入 1 个媒体文件") + note});
        QTRY_COMPARE(analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).size(), 1);
        const Json params = analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).first();
        // profile_scoped tracks sign-in, not whether the upload succeeded.
        QCOMPARE(params["profile_scoped"].get<std::string>(), std::string(signedIn ? "true" : "false"));
    }

    // Importing the same file again after its server copy was not made or
    // not known: the row of the first import is the one that gets the
    // server's id (no second row), and the server gets one copy.
    void importingAgainFinishesTheServerCopyOnce_data()
    {
        QTest::addColumn<bool>("madeFirst");      // the first creation reached the server
        QTest::addColumn<bool>("listFirstFails"); // the first import could not see the list
        // How many creation requests the two imports send together.
        QTest::addColumn<int>("creates");
        // The first creation is dropped before listing and the list works, so the first import
        // reports failure; the second creates it, giving 2 creations.
        QTest::newRow("not made: the second import creates it") << false << false << 2;
        // The first creation is listed but its answer dropped, and the list fails, so the first
        // import cannot look; the second finds the record, giving 1 creation.
        QTest::newRow("made, no list: the second import finds it") << true << true << 1;
    }
    // Imports the same file twice and checks that the row made by the first import receives the
    // server id and keeps its creation time.
    void importingAgainFinishesTheServerCopyOnce()
    {
        QFETCH(bool, madeFirst);
        QFETCH(bool, listFirstFails);
        QFETCH(int, creates);
        // Both imports run as profile 5.
        signIn(5);
        auto listed = std::make_shared<QList<Json>>();
        // Shared with the list handler, so the test can let the list work before the second
        // import.
        auto listFails = std::make_shared<bool>(listFirstFails);
        // Counts creation calls across both imports.
        auto createCalls = std::make_shared<int>(0);
        m_server->on(QStringLiteral("POST"), StudyRepository::kVideosPath,
                     [=](const RecordedRequest& request) -> Response {
                         // Increments before use, so the first call is 1.
                         const int call = ++*createCalls;
                         // The first call, when not made, is dropped without listing anything.
                         if (call == 1 && !madeFirst)
                             return Response::dropped();
                         // Ids are 900 plus the call number: a made first call lists 901, a second
                         // call lists 902.
                         const Json record{{"id", 900 + call}, {"hash", request.json()["hash"]}};
                         listed->append(record);
                         // The first call's answer is always dropped, even when its record was
                         // listed.
                         return call == 1 ? Response::dropped() : Response::json(record, 201);
                     });
        // The list serves the records as the creation handler appends them.
        serveVideoList(listed, listFails);
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString mkv = media(QStringLiteral("movie.mkv"), MediaFixtures::mkvTwoAudioWithSubs());
        // The first import, whose server copy is not made or not known.
        importInADialog({mkv});
        QTRY_COMPARE(shown.size(), 1);
        // The snack bar must carry the retry hint; QVERIFY2 prints the actual text on failure.
        QVERIFY2(snackBars(shown).first().contains(QStringLiteral("再次导入同一文件即可重试")),
                 qPrintable(snackBars(shown).first()));
        // The first import leaves one row in the profile's space.
        const QList<Video> first = test::awaitTask(repository().getAllVideos(QStringLiteral("profile:5")));
        QCOMPARE(first.size(), 1);
        // That row still has a local timestamp id.
        QVERIFY(CloudVideoMirror::isLocalTimestampId(first.first().id));

        *listFails = false;
        // The second import, with the list working.
        importInADialog({mkv});
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(snackBars(shown).last(), QStringLiteral("成功导入 1 个媒体文件"));
        // Still one row after the second import.
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(QStringLiteral("profile:5")));
        QCOMPARE(rows.size(), 1);
        // Exactly one server record: 902 in the first case, 901 in the second.
        QCOMPARE(listed->size(), 1);
        // The server's only record gives the id the row must now have.
        const QString serverId = QString::number(listed->first()["id"].get<int>());
        // The row took the server id.
        QCOMPARE(rows.first().id, serverId);
        QCOMPARE(rows.first().filePath, mkv);
        // The unchanged creation time shows the first row was updated, not replaced.
        QCOMPARE(rows.first().createdAt, first.first().createdAt);
        QVERIFY(test::awaitTask(repository().getAllVideos(DataSpace::anon)).isEmpty());
        // 2 or 1 creations, per the data row.
        QCOMPARE(m_server->requests(QStringLiteral("POST"), StudyRepository::kVideosPath).size(), creates);
        // One audio upload to the server id.
        QCOMPARE(m_server
                     ->requests(QStringLiteral("POST"),
                                StudyRepository::kVideosPath + serverId + QStringLiteral("/add_audio/"))
                     .size(),
                 1);
        QCOMPARE(m_server
                     ->requests(QStringLiteral("POST"),
                                StudyRepository::kVideosPath + serverId + QStringLiteral("/add_subtitle/"))
                     .size(),
                 1);
        // The library shows that one row under the server id.
        QCOMPARE(library().state().videos.size(), 1);
        QCOMPARE(library().state().videos.first().id, serverId);
    }

    // A file the library already holds, imported again: one row, and the
    // dialog says so instead of counting it.
    void importingAFileAgainKeepsOneRow()
    {
        // Attached before the first import, so both messages are caught.
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString clip = media(QStringLiteral("clip.mp4"), MediaFixtures::videoWithAudioMp4());
        const QString srt = copyTo(MediaFixtures::englishSrt(), home().temp() + QStringLiteral("/in/clip.srt"));
        // The first import copies clip.srt into the subtitles folder under its plain name.
        importInADialog({clip}, {srt});
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(snackBars(shown).first(), QStringLiteral("成功导入 1 个媒体文件，匹配了 1 个字幕文件"));
        // The second pick copies the same srt again under a free name before the import finds the
        // video is already held.
        importInADialog({clip}, {srt});
        QTRY_COMPARE(shown.size(), 2);
        // The message for a held video instead of a success count.
        QCOMPARE(snackBars(shown).last(), QStringLiteral("该视频已存在于当前视频库，无需重复导入。"));
        // Still one row.
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(library().state().videos.size(), 1);
        // The second pick's copy of the subtitle is used by no row: it goes,
        // and the row's own copy stays.
        QStringList used;
        // Collects the names of the row's subtitle files kept in the subtitles folder.
        for (const SubtitleTrack& track : rows.first().subtitleTracks) {
            if (track.filePath.startsWith(subtitlesFolder()))
                used << QFileInfo(track.filePath).fileName();
        }
        // The row uses only the plain-named copy.
        QCOMPARE(used, QStringList{QStringLiteral("clip.srt")});
        // No other clip*.srt remains in the folder.
        QCOMPARE(QDir(subtitlesFolder()).entryList({QStringLiteral("clip*.srt")}, QDir::Files), used);
    }

    // The file of a held video picked at another place: moved (gone from
    // where the row points), the row is pointed at it and the dialog says
    // so; copied (the old file is still there), the dialog says the video is
    // held. One row either way.
    void aHeldVideoAtAnotherPlaceKeepsOneRow_data()
    {
        // Whether the file is moved or copied to the new place.
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("said");
        // After a move the old path no longer exists, and the message says the file was relinked.
        QTest::newRow("moved") << true << QStringLiteral("该视频已在当前视频库中，已关联到新的文件位置。");
        // After a copy the old file is still there, and the message says the video is already
        // held.
        QTest::newRow("copied") << false << QStringLiteral("该视频已存在于当前视频库，无需重复导入。");
    }
    // Imports a clip, then picks its file from another folder and checks the row count, id, path
    // and message.
    void aHeldVideoAtAnotherPlaceKeepsOneRow()
    {
        QFETCH(bool, moved);
        QFETCH(QString, said);
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString clip = media(QStringLiteral("clip.mp4"), MediaFixtures::videoWithAudioMp4());
        // The first import makes the row whose id must survive.
        importInADialog({clip});
        QTRY_COMPARE(shown.size(), 1);
        // The row of the first import, read before the file changes place.
        const Video first = test::awaitTask(repository().getAllVideos(DataSpace::anon)).first();
        // A new folder, so the path differs but the name and content match.
        const QString elsewhere = home().temp() + QStringLiteral("/moved/clip.mp4");
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        // Rename leaves the old path empty; copy leaves both files.
        QVERIFY(moved ? QFile::rename(clip, elsewhere) : QFile::copy(clip, elsewhere));
        // The second import picks only the new path.
        importInADialog({elsewhere});
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(snackBars(shown).last(), said);
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        QCOMPARE(rows.size(), 1);
        // Same row id both times.
        QCOMPARE(rows.first().id, first.id);
        // The row's path moves to the new file only when the old one is gone.
        QCOMPARE(rows.first().filePath, moved ? elsewhere : clip);
        QCOMPARE(library().state().videos.size(), 1);
        // The library shows the same path as the stored row.
        QCOMPARE(library().state().videos.first().filePath, rows.first().filePath);
    }

    // An entry the library cannot store (the database refuses the write, as
    // on a full disk): the file is named with what failed, nothing is
    // counted as imported or reported as a success, and the working copy
    // and the subtitle copy the import made go again.
    void anEntryThatCannotBeStoredIsNamed()
    {
        // Reading first creates the schema, so the trigger has a videos table to attach to.
        test::awaitTask(repository().getAllVideos(DataSpace::anon)); // the schema exists
        {
            // The direct connection is closed at the end of the block, before the dialog opens the
            // database.
            test::RawDb db(home().root() + QStringLiteral("/library.db"));
            // The trigger aborts every insert into videos with its message.
            QVERIFY(db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON videos "
                                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
        }
        // The import dialog's writes now all fail at the insert.
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString mkv = media(QStringLiteral("movie.mkv"), MediaFixtures::mkvTwoAudioWithSubs());
        // A small srt written in place gives the subtitle pick a file to copy.
        const QString srt = writeText(home().temp() + QStringLiteral("/subs/movie.srt"),
                                      "1\n00:00:00,500 --> 00:00:01,500\nHello there\n");
        // Both files are picked, so the import makes a working copy and a subtitle copy.
        pickAndProbe(dialog, {mkv}, {srt});
        test::awaitTask(dialog.importFiles());

        QTRY_COMPARE(shown.size(), 1);
        const QString text = snackBars(shown).first();
        // The message names the file and starts with the add-video failure text.
        QVERIFY2(text.startsWith(QStringLiteral("未能导入：movie.mkv（添加视频失败：")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("成功导入")), qPrintable(text));
        // The dialog stays open when nothing was imported.
        QVERIFY(dialog.isVisible());
        // No row was kept.
        QVERIFY(test::awaitTask(repository().getAllVideos(DataSpace::anon)).isEmpty());
        // The working copy's path is asked from the subtitle store, then checked to be gone.
        const QString working = test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(mkv));
        // The working copy was removed after the failed insert.
        QVERIFY(!QFileInfo::exists(working));
        // A later event has arrived: no success went before it.
        m_analytics->trackAction(QStringLiteral("test_mark"));
        // Waits until the marker event has been recorded.
        QTRY_COMPARE(analyticsEvents(QStringLiteral("test_mark")).size(), 1);
        // No success event of either kind was sent.
        QVERIFY(analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).isEmpty());
        QVERIFY(analyticsEvents(QStringLiteral("library_import_success_without_subtitles")).isEmpty());
        // The copy of the picked subtitle file goes too, so the next import's
        // copy takes its plain name.
        QVERIFY(dialog.selectedSubtitleFiles().isEmpty());
        {
            // Reopened directly to drop the trigger, so a second import can store its row.
            test::RawDb db(home().root() + QStringLiteral("/library.db"));
            // Inserts succeed from here on.
            QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refuse")));
        }
        // A second dialog, picking the same files again.
        VideoImportDialog again(dependencies(), m_window.get());
        again.show();
        // Its subtitle copy takes the plain name only if the first copy was removed.
        pickAndProbe(again, {mkv}, {srt});
        test::awaitTask(again.importFiles());
        QTRY_COMPARE(shown.size(), 2);
        // One row after the second import.
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        QCOMPARE(rows.size(), 1);
        QString copy;
        // Finds the subtitle copy: a file track with an srt suffix that is not the working copy.
        for (const SubtitleTrack& track : rows.first().subtitleTracks) {
            if (!track.isEmbedded && QFileInfo(track.filePath).suffix() == QStringLiteral("srt")
                && track.filePath != working)
                copy = track.filePath;
        }
        // The copy has the plain name, so no numbered name was needed.
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("movie.srt"));
        // It is the only movie*.srt in its folder.
        QCOMPARE(QDir(QFileInfo(copy).absolutePath()).entryList({QStringLiteral("movie*.srt")}, QDir::Files),
                 QStringList{QStringLiteral("movie.srt")});
    }

    // A broken file picked after a good one: its row also says it cannot be
    // read once its probe has failed.
    void brokenFileAfterAGoodOneSaysSo()
    {
        // A good file, then a broken one, each picked and probed separately.
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        const QString clip = media(QStringLiteral("clip.mp4"), MediaFixtures::videoWithAudioMp4());
        // The first probe succeeds.
        pickAndProbe(dialog, {clip});
        QVERIFY(dialog.hasTrackInfo(clip));
        // Text under an mp4 name passes the extension filter but cannot be probed.
        const QString broken = writeText(home().temp() + QStringLiteral("/media/broken.mp4"), "not a video");
        // The broken file is added beside the good one.
        pickAndProbe(dialog, {broken});
        // The broken row leaves the analysing state once its probe ends.
        QTRY_VERIFY(!dialog.findChild<QLabel*>(QStringLiteral("analysingLabel")));
        // Its failure label is in place of the analysing line.
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("probeFailedLabel")));
    }

    // A file that is no media cannot be probed, so it has no audio choice:
    // it is named as not imported instead of being asked for a track; the
    // other files are imported, each under its own id, and a file picked
    // twice is stored once and named as already held.
    void fileWithoutAudioChoiceIsSkipped()
    {
        // The earlier row must remain, for a total of two rows.
        test::awaitTask(repository().saveVideo(existingVideo()));
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        // Text under an mp4 name passes the extension filter and fails its probe.
        const QString broken = writeText(home().temp() + QStringLiteral("/media/broken.mp4"), "not a video");
        // The same song is picked twice below.
        const QString song = media(QStringLiteral("song.m4a"), MediaFixtures::audioOnly());
        // This name matches no media file, so the import matches 0 subtitles.
        const QString srt = copyTo(MediaFixtures::englishSrt(), home().temp() + QStringLiteral("/in/unrelated.srt"));
        // The broken file, the song, and the song again, with the unrelated srt.
        pickAndProbe(dialog, {broken, song, song}, {srt});
        // The failed probe leaves the broken file without track info.
        QVERIFY(!dialog.hasTrackInfo(broken));
        // Its row says the file could not be read instead of analysing on.
        QTRY_VERIFY(!dialog.findChild<QLabel*>(QStringLiteral("analysingLabel")));
        // The failed row shows a visible failure label.
        auto* failed = dialog.findChild<QLabel*>(QStringLiteral("probeFailedLabel"));
        QVERIFY(failed);
        QVERIFY(failed->isVisible());
        // The wording that tells the user the file may not be a video or is damaged.
        QCOMPARE(failed->text(), QStringLiteral("无法读取这个文件的音轨：它可能不是视频，或已损坏。"));
        test::awaitTask(dialog.importFiles());
        // One message in three lines: the success count, the duplicate name, and the refused file
        // with the unreadable text.
        QTRY_COMPARE(snackBars(shown),
                     QStringList{QStringLiteral("成功导入 1 个媒体文件，匹配了 0 个字幕文件\n"
                                                "以下视频已存在于当前视频库，无需重复导入：song.m4a\n"
                                                "未能导入：broken.mp4（")
                                 + VideoImportService::kUnreadableText + QStringLiteral("）")});
        // The earlier row plus one song row.
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        QCOMPARE(rows.size(), 2);
        QStringList ids;
        // Gathers ids and checks the fields of the new row.
        for (const Video& row : rows) {
            ids << row.id;
            // The song row has no audio or subtitle tracks stored.
            if (row.id != QStringLiteral("old-1")) {
                QCOMPARE(row.fileName, QStringLiteral("song.m4a"));
                QVERIFY(row.audioTracks.isEmpty());
                QVERIFY(row.subtitleTracks.isEmpty());
            }
        }
        // After removing duplicates the two ids must remain distinct.
        ids.removeDuplicates();
        // The song picked twice gave one row.
        QCOMPARE(ids.size(), 2); // the same file twice: one entry
        QTRY_COMPARE(analyticsEvents(QStringLiteral("library_import_success_without_subtitles")).size(), 1);
        const Json params = analyticsEvents(QStringLiteral("library_import_success_without_subtitles")).first();
        // An m4a import counts as audio only.
        QCOMPARE(params["is_audio_only"].get<std::string>(), std::string("true"));
        QCOMPARE(params["has_learnable_subtitle"].get<std::string>(), std::string("false"));
    }

    // A file cut off after its header (its streams and length are all
    // there, its media data is not) plays nothing: it is refused as an
    // unreadable file is, beside a sound file cut off the same way.
    void fileCutOffAfterItsHeaderIsRefused()
    {
        // The ffmpeg the build links beside the executables.
        FileScannerImpl scanner(FileScannerImpl::kProbeTimeout,
                                std::make_shared<FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR)));
        // Starts from the normal dependencies and replaces only the scanner.
        VideoImportDependencies deps = dependencies();
        // A raw pointer to a stack object; the scanner is declared before the dialog, so it
        // outlives it.
        deps.fileScanner = &scanner;
        // Dependencies are moved into the dialog.
        VideoImportDialog dialog(std::move(deps), m_window.get());
        dialog.show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        // Opened to read its leading bytes into the cut file.
        QFile whole(MediaFixtures::mkvTwoAudioWithSubs());
        QVERIFY(whole.open(QIODevice::ReadOnly));
        // The first 3000 bytes of the mkv, enough for the header but not the media data.
        const QString cut = writeText(home().temp() + QStringLiteral("/media/movie_cut.mkv"), whole.read(3000));
        // A complete file imported beside the cut one.
        const QString clip = media(QStringLiteral("clip.mp4"), MediaFixtures::videoWithAudioMp4());
        // Each file comes with its subtitle: only the one of the file that
        // is stored counts as matched.
        const QString cutSrt = copyTo(MediaFixtures::englishSrt(), home().temp() + QStringLiteral("/in/movie_cut.srt"));
        // Each file has a subtitle with a matching name.
        const QString clipSrt = copyTo(MediaFixtures::englishSrt(), home().temp() + QStringLiteral("/in/clip.srt"));
        // Both media files and both subtitles in one dialog.
        pickAndProbe(dialog, {cut, clip}, {cutSrt, clipSrt});
        // The header alone names its two sound tracks.
        QVERIFY(dialog.hasTrackInfo(cut));
        // The import refuses the cut file and stores the clip.
        test::awaitTask(dialog.importFiles());
        // One success with one matched subtitle, the clip's, then the refusal naming the cut file.
        QTRY_COMPARE(snackBars(shown),
                     QStringList{QStringLiteral("成功导入 1 个媒体文件，匹配了 1 个字幕文件\n未能导入：movie_cut.mkv（")
                                 + VideoImportService::kUnreadableText + QStringLiteral("）")});
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        // Only the clip was stored.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().fileName, QStringLiteral("clip.mp4"));
    }

    // The file changed after its probe: no stream can be extracted any more,
    // so the video keeps a reference to the embedded stream.
    void unextractableStreamStaysAReference()
    {
        // Probes an mkv, then overwrites it with an mp4 before importing.
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString mkv = media(QStringLiteral("movie.mkv"), MediaFixtures::mkvTwoAudioWithSubs());
        pickAndProbe(dialog, {mkv});
        // The probe preselects embedded subtitle "1".
        QCOMPARE(dialog.chosenSubtitleTrackId(mkv), std::optional<std::optional<QString>>(QStringLiteral("1")));
        // The mkv path now holds the mp4, so the chosen stream no longer exists when the import
        // extracts it.
        QVERIFY(!copyTo(MediaFixtures::videoWithAudioMp4(), mkv).isEmpty());
        // The import still stores the video.
        test::awaitTask(dialog.importFiles());
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        QCOMPARE(rows.size(), 1);
        // One subtitle track, the embedded reference.
        QCOMPARE(rows.first().subtitleTracks.size(), 1);
        const SubtitleTrack reference = rows.first().subtitleTracks.first();
        QCOMPARE(reference.id, QStringLiteral("1"));
        QCOMPARE(reference.language, QStringLiteral("eng"));
        QCOMPARE(reference.title, QStringLiteral("English subtitles"));
        // Marked embedded because it could not be turned into a file.
        QVERIFY(reference.isEmbedded);
        // No file path for a track kept as a reference.
        QVERIFY(reference.filePath.isEmpty());
        const QString custom = test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(mkv));
        // No working copy was written.
        QVERIFY(!QFile::exists(custom));
        // No subtitle count in the message, only the success line.
        QTRY_COMPARE(snackBars(shown), QStringList{QStringLiteral("成功导入 1 个媒体文件")});
        QTRY_COMPARE(analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).size(), 1);
        const Json params = analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).first();
        // A reference alone gives nothing learnable.
        QCOMPARE(params["has_learnable_subtitle"].get<std::string>(), std::string("false"));
    }

    // Subtitle contents with no cue worth learning.
    void subtitleWithoutLearnableCue_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Two cues that hold only a bracketed and a parenthesised sound note.
        QTest::newRow("sounds only") << QByteArray("1\n00:00:00,500 --> 00:00:01,500\n[Music]\n\n"
                                                   "2\n00:00:02,000 --> 00:00:03,000\n(laughs)\n");
        // Text with no cue at all.
        QTest::newRow("no cue at all") << QByteArray("this is not a subtitle file\n");
        // An empty file.
        QTest::newRow("empty file") << QByteArray();
    }
    // Each content still counts as a matched subtitle in the message, while the event reports
    // nothing learnable.
    void subtitleWithoutLearnableCue()
    {
        QFETCH(QByteArray, content);
        // The earlier row, for a total of two.
        test::awaitTask(repository().saveVideo(existingVideo()));
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString song = media(QStringLiteral("song.m4a"), MediaFixtures::audioOnly());
        // The song.srt name matches song.m4a.
        const QString srt = writeText(home().temp() + QStringLiteral("/in/song.srt"), content);
        pickAndProbe(dialog, {song}, {srt});
        test::awaitTask(dialog.importFiles());
        // The subtitle is matched regardless of its content.
        QTRY_COMPARE(snackBars(shown), QStringList{QStringLiteral("成功导入 1 个媒体文件，匹配了 1 个字幕文件")});
        const QList<Video> rows = test::awaitTask(repository().getAllVideos(DataSpace::anon));
        // The earlier row plus the song.
        QCOMPARE(rows.size(), 2);
        QTRY_COMPARE(analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).size(), 1);
        const Json params = analyticsEvents(QStringLiteral("library_import_success_with_subtitles")).first();
        // No learnable cue was found.
        QCOMPARE(params["has_learnable_subtitle"].get<std::string>(), std::string("false"));
        QCOMPARE(params["is_audio_only"].get<std::string>(), std::string("true"));
    }

    // Removes the only picked file and checks that its track choices go with it.
    void removingARowDropsItsTracks()
    {
        VideoImportDialog dialog(dependencies(), m_window.get());
        // The fixture is picked in place.
        const QString video = MediaFixtures::videoOnly();
        pickAndProbe(dialog, {video});
        QVERIFY(dialog.hasTrackInfo(video));
        // The row's own remove button, pressed as a user would.
        dialog.findChild<QAbstractButton*>(QStringLiteral("removeMediaButton"))->click();
        QVERIFY(dialog.selectedMediaFiles().isEmpty());
        QVERIFY(!dialog.hasTrackInfo(video));
        // No audio choice remains for the file.
        QVERIFY(dialog.chosenAudioTrackId(video).isEmpty());
        // Outer optional empty: no subtitle choice recorded at all.
        QCOMPARE(dialog.chosenSubtitleTrackId(video), std::nullopt);
        // With nothing selected the import button hides again.
        QVERIFY(dialog.importButton()->isHidden());
    }

    // The dialog closes (or is deleted) while the import runs: the library
    // still gets the video, and no message or state change follows. The
    // run stays among the pending writes the shutdown awaits until it ends.
    void importOutlivesTheDialog_data()
    {
        // Whether the dialog is deleted outright or just rejected.
        QTest::addColumn<bool>("deleted");
        QTest::newRow("closed") << false;
        QTest::newRow("deleted") << true;
    }
    // Starts an import, closes or deletes the dialog at once, and checks that the run still
    // finishes under the pending-writes counter.
    void importOutlivesTheDialog()
    {
        QFETCH(bool, deleted);
        // A heap dialog in a QPointer, so deleting it is visible and safe to test.
        QPointer<VideoImportDialog> dialog = new VideoImportDialog(dependencies(), m_window.get());
        dialog->show();
        QSignalSpy shown(m_host, &SnackBarOverlay::snackBarShown);
        const QString mkv = media(QStringLiteral("movie.mkv"), MediaFixtures::mkvTwoAudioWithSubs());
        const QString broken = writeText(home().temp() + QStringLiteral("/media/broken.mp4"), "not a video");
        // Only the mkv can be stored; the broken file gives the run a failure to name as well, and
        // the spy must still stay empty.
        pickAndProbe(*dialog, {mkv, broken});
        // The counter of runs that shutdown waits for.
        PendingWrites& pending = m_providers->read(pendingWritesProvider);
        // Nothing is pending before the import starts.
        QCOMPARE(pending.count(), 0);
        // Clicking starts the run without awaiting it.
        dialog->importButton()->click();
        QVERIFY(dialog->isBusy());
        // Either way, the dialog goes while the run is busy.
        if (deleted)
            delete dialog;
        else
            dialog->reject();
        // The run is registered as pending right after the dialog goes.
        QCOMPARE(pending.count(), 1);
        // Up to 15 seconds for the run to store the video.
        QTRY_COMPARE_WITH_TIMEOUT(library().state().videos.size(), 1, 15000);
        // The pending count drops back once the run ends.
        QTRY_COMPARE(pending.count(), 0);
        QCOMPARE(test::awaitTask(repository().getAllVideos(DataSpace::anon)).size(), 1);
        // Lets any queued message or state change happen before the spy is checked.
        QVERIFY(test::drainEventLoop());
        // No snack bar followed the closed or deleted dialog.
        QVERIFY(shown.isEmpty());
        if (!deleted) {
            // The rejected dialog still clears its busy state once the run ends.
            QTRY_VERIFY(!dialog->isBusy());
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            // The rejected dialog is deleted by hand here.
            delete dialog;
        }
    }

    // With a navigator as parent, or the plain host window.
    void showOpensAModalRouteAndCompletesOnClose_data()
    {
        QTest::addColumn<bool>("withNavigator");
        QTest::newRow("navigator") << true;
        QTest::newRow("plain window") << false;
    }
    // Opens the dialog through showVideoImportDialog, cancels it from a timer, and checks it was
    // modal, deleted and, with a navigator, pushed and popped as a route.
    void showOpensAModalRouteAndCompletesOnClose()
    {
        QFETCH(bool, withNavigator);
        // Records routes only when added to the navigator below.
        RouteRecorder routes;
        // Builds a plain QWidget for any route it is asked for.
        Navigator navigator([](const RouteSettings& settings) {
            return std::optional<Route>(Route{settings, [] { return new QWidget; }});
        });
        // The host window unless the navigator row replaces it.
        QWidget* parent = m_window.get();
        if (withNavigator) {
            navigator.addObserver(&routes);
            navigator.resize(600, 400);
            navigator.show();
            parent = &navigator;
        }
        // Filled in by the timer callback.
        QPointer<VideoImportDialog> dialog;
        // Set inside the callback while the dialog is still open.
        bool wasShownModal = false;
        // Looks at the open dialog and cancels it, from inside the wait.
        QTimer::singleShot(50, parent, [&] {
            // Looks for the dialog under the parent's top window while the show call waits.
            dialog = parent->window()->findChild<VideoImportDialog*>();
            if (!dialog)
                return;
            // Visible with any modality other than none.
            wasShownModal = dialog->isVisible() && dialog->windowModality() != Qt::NonModal;
            // Closing through the cancel button ends the awaited show.
            dialog->cancelButton()->click();
        });
        // Returns a task that ends when the dialog closes.
        auto showing = showVideoImportDialog(parent, dependencies());
        // The timer fires during this wait.
        test::awaitTask(std::move(showing));
        // The callback ran and saw a modal dialog.
        QVERIFY(wasShownModal);
        // The dialog is deleted after it closes.
        QTRY_VERIFY(dialog.isNull()); // deleted once closed
        if (withNavigator) {
            // The dialog was pushed and popped once as its own route.
            QCOMPARE(routes.pushed, QStringList{QStringLiteral("/video-import-dialog")});
            QCOMPARE(routes.popped, QStringList{QStringLiteral("/video-import-dialog")});
        }
    }

    // Not a check: with PARLOWEN_SCREENSHOT_DIR set (run under Xvfb with the
    // xcb platform), saves a picture of the dialog with probed files.
    void screenshot()
    {
        // Skipped unless the folder is given, so normal runs write nothing.
        const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("PARLOWEN_SCREENSHOT_DIR not set");
        // A larger window and a light background for the picture.
        m_window->resize(1100, 760);
        m_window->setWindowTitle(QStringLiteral("禾风听"));
        m_window->setStyleSheet(QStringLiteral("background: #f4f6f8;"));
        // The dialog pictured with probed files.
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        // A long episode-style name, to show how a long row is laid out.
        const QString mkv = media(QStringLiteral("The.Expanse.S01E01.Dulcinea.1080p.mkv"),
                                  MediaFixtures::mkvTwoAudioWithSubs());
        const QString song = media(QStringLiteral("晴天 - 周杰伦.m4a"), MediaFixtures::audioOnly());
        const QString srt = copyTo(MediaFixtures::englishSrt(),
                                   home().temp() + QStringLiteral("/in/The.Expanse.S01E01.en.srt"));
        // The output folder is created when missing.
        QVERIFY(QDir().mkpath(folder));
        // Two media files, then one subtitle.
        m_dialogs->answers = {{mkv, song}, {srt}};
        test::awaitTask(dialog.pickMediaFiles());
        test::awaitTask(dialog.pickSubtitleFiles());
        // Lets layout and pending events settle before the wait.
        QVERIFY(test::drainEventLoop());
        // Every probe has ended before the picture is taken.
        waitUntilIdle(dialog);
        {
            // A probe that does not answer keeps the row analysing.
            MediaTrackProbe silent([] { return std::make_unique<test::SilentMediaPlayer>(); }, 2s);
            // A second dialog, with the silent probe, pictured mid-analysis.
            VideoImportDialog probing(dependencies(silent), m_window.get());
            probing.show();
            // One file, whose probe never answers.
            m_dialogs->answers = {{mkv}};
            test::awaitTask(probing.pickMediaFiles());
            // Waits until the dialog is drawn and still.
            QVERIFY(test::waitForRest(&probing));
            QVERIFY(probing.grab().save(folder + QStringLiteral("/import_dialog_probing.png")));
            // Closes the second dialog before its probe runs out.
            probing.reject();
            // Waits for the probe to end, up to its 2 second limit, before the dialog is
            // destroyed.
            waitUntilIdle(probing);
        }
        // The first dialog and window come to rest before the screen is grabbed.
        QVERIFY(test::waitForRest());
        // Grabs the window's frame area from its screen, including decorations.
        QScreen* screen = m_window->screen();
        const QRect area = m_window->frameGeometry();
        // Captures a region of the screen at the window's frame position.
        QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        // The offscreen platform has no screen to grab, so the dialog's own rendering is used.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            shot = dialog.grab();
        // The whole-window picture, or the dialog alone on offscreen.
        QVERIFY(shot.save(folder + QStringLiteral("/import_dialog.png")));
        QVERIFY(dialog.grab().save(folder + QStringLiteral("/import_dialog_only.png")));
    }

    // In the application's look (last, as the look stays): the audio and
    // subtitle track lists, open, read at 4.5:1 in both themes.
    void trackListsAreReadable_data() { test::addThemeRows(); }
    // Opens each track list in the given theme and audits its contrast at 4.5:1.
    void trackListsAreReadable()
    {
        // The theme row, dark or light.
        QFETCH(bool, dark);
        // Applies the application's look, which stays for later tests.
        test::applyAppTheme(dark);
        VideoImportDialog dialog(dependencies(), m_window.get());
        dialog.show();
        m_dialogs->answers = {{MediaFixtures::mkvTwoAudioWithSubs()}};
        // The mkv gives both lists several items.
        test::awaitTask(dialog.pickMediaFiles());
        waitUntilIdle(dialog);
        // The audio list, then the subtitle list.
        for (const QString& name : {QStringLiteral("audioTrackCombo"), QStringLiteral("subtitleTrackCombo")}) {
            auto* combo = dialog.findChild<QComboBox*>(name);
            // A list with only one item would not test the popup.
            QVERIFY2(combo && combo->count() > 1, qPrintable(name));
            // Opens the popup and measures text against background.
            const test::VisualAuditReport report = test::auditComboPopup(combo, {.minimumContrast = 4.5});
            // Saves a picture only when the audit fails.
            report.saveIfFailed(QStringLiteral("import_track_list_"), name);
            // The failure message names the list and describes what failed.
            QVERIFY2(report.passed(), qPrintable(name + QStringLiteral(": ") + report.describe()));
        }
        // Closes the dialog, then waits for any probe.
        dialog.reject();
        waitUntilIdle(dialog);
    }
};

// Creates the application and runs every private slot as a test; the moc include is needed because
// the Q_OBJECT class is defined in this file.
QTEST_MAIN(TstVideoImportDialog)
#include "tst_video_import_dialog.moc"
