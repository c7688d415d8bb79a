// The library home page over a real database: frame, body states, rows,
// refreshing, opening a video and following the session and the profile.
#include "app/app_router.h"
#include "app/navigation/navigator.h"
#include "app/providers/providers.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/services/network_info.h"
#include "core/services/profile_preferences_service.h"
#include "features/accounts/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/data/video_repository_impl.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_item.h"
#include "infra/db/database_service.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/service_sandbox.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::FakeServer;
using test::Response;

namespace {

class FakeNetworkInfo final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

Video makeVideo(const QString& id, const QString& title, const QString& dataSpace = DataSpace::anon)
{
    Video v;
    v.id = id;
    v.title = title;
    v.fileName = id + u".mp4"_s;
    v.filePath = u"/nonexistent/"_s + v.fileName;
    v.fileSize = 5 * 1024 * 1024;
    v.duration = 95s;
    v.dataSpace = dataSpace;
    v.createdAt = IsoDateTime::utc(2026, 1, 1, 10);
    return v;
}

QByteArray account(const char* token)
{
    return QByteArray("{\"token\":\"") + token + "\",\"user\":{\"id\":7,\"username\":\"ann\"}}";
}

QStringList rowTitles(const QWidget* page)
{
    QStringList out;
    for (const VideoListItem* row : page->findChildren<VideoListItem*>()) {
        if (!row->isHidden()) // replaced rows are hidden until deleted
            out << row->findChild<QLabel*>(u"titleLabel"_s)->property("fullText").toString();
    }
    return out;
}

} // namespace

class TstVideoLibraryPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<Providers> m_providers;

    VideoRepositoryImpl& repository() { return m_providers->read(videoRepositoryProvider); }
    LibraryNotifier& library() { return m_providers->read(libraryNotifierProvider); }
    SessionNotifier& session() { return m_providers->read(sessionNotifierProvider); }
    CurrentProfileId& current() { return m_providers->read(currentProfileIdProvider); }

    void insert(const Video& video) { awaitTask(repository().saveVideo(video)); }

    void signIn(const char* token)
    {
        m_server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                     Response::text(account(token), 200, "application/json"));
        awaitTask(session().login(u"ann"_s, u"pw"_s));
        QVERIFY(session().state().isSignedIn());
    }

    // A shown page whose first load has ended.
    std::unique_ptr<VideoLibraryPage> showPage(QSize size = {800, 600})
    {
        auto page = std::make_unique<VideoLibraryPage>(*m_providers);
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->resize(size);
        page->show();
        if (!page->isFirstLoadDone())
            loaded.wait(5000);
        return page;
    }

    // Settles pending loads (each publishes on the UI thread).
    static void settle(const std::function<bool()>& done)
    {
        QTRY_VERIFY_WITH_TIMEOUT(done(), 5000);
    }

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        test::resetServiceSingletons();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
        m_providers = std::make_unique<Providers>();
        const QString base = m_server->baseUrl();
        m_providers->overrideWith(apiClientProvider, [base](Providers& p) {
            return std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider), base);
        });
        m_providers->overrideWith(networkInfoProvider, [](Providers&) -> std::shared_ptr<NetworkInfo> {
            return std::make_shared<FakeNetworkInfo>();
        });
        const QString dbPath = m_home->root() + u"/library.db"_s;
        m_providers->overrideWith(databaseServiceProvider,
                                  [dbPath](Providers&) { return std::make_shared<DatabaseService>(dbPath); });
    }

    void cleanup()
    {
        AppRouter::setProviders(nullptr);
        QTest::qWait(20);
        m_providers.reset();
        m_server.reset();
        m_home.reset();
    }

    void titleRule_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("landscape");
        QTest::addColumn<QString>("title");
        QTest::newRow("600x800 portrait, wide title") << QSize(600, 800) << false << u"禾风听 | Parlowen"_s;
        QTest::newRow("599x800 narrow title") << QSize(599, 800) << false << u"禾风听"_s;
        QTest::newRow("700x500 landscape") << QSize(700, 500) << true << u"禾风听 | Parlowen"_s;
        QTest::newRow("square is portrait") << QSize(500, 500) << false << u"禾风听"_s;
    }

    void titleRule()
    {
        QFETCH(QSize, size);
        QFETCH(bool, landscape);
        QFETCH(QString, title);
        auto page = showPage(size);
        QCOMPARE(page->isShowingLandscape(), landscape);
        QCOMPARE(page->titleText(), title);
        QCOMPARE(page->findChild<QWidget*>(u"settingsButton"_s)->toolTip(), u"设置"_s);
        QCOMPARE(page->findChild<QWidget*>(u"importFab"_s)->toolTip(), u"导入视频"_s);
    }

    void emptyLibraryShowsTheEmptyViewAndImportRunsTheHandler()
    {
        auto page = showPage();
        int imports = 0;
        page->setImportHandler([&imports] { ++imports; });
        QCOMPARE(page->bodyState(), u"empty"_s);
        auto* empty = page->findChild<EmptyLibraryWidget*>();
        QCOMPARE(empty->demoButton()->text(), u"使用演示视频"_s);
        QTest::mouseClick(empty->importButton(), Qt::LeftButton);
        QTest::mouseClick(page->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QCOMPARE(imports, 2);
    }

    void listShowsOneRowPerVideo()
    {
        insert(makeVideo(u"a"_s, u"Alpha"_s));
        insert(makeVideo(u"b"_s, u"Beta"_s));
        insert(makeVideo(u"p"_s, u"Other space"_s, DataSpace::forProfile(3)));
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"list"_s);
        QStringList titles = rowTitles(page.get());
        titles.sort();
        QCOMPARE(titles, (QStringList{u"Alpha"_s, u"Beta"_s}));
    }

    void failedLoadShowsErrorAndRetryClearsIt()
    {
        // A database in a folder that does not exist cannot be opened.
        const QString badPath = m_home->root() + u"/missing/library.db"_s;
        m_providers->overrideWith(databaseServiceProvider,
                                  [badPath](Providers&) { return std::make_shared<DatabaseService>(badPath); });
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"error"_s);
        const QString message = page->findChild<QLabel*>(u"errorMessage"_s)->text();
        QVERIFY2(message.startsWith(LibraryNotifier::kLoadFailedPrefix), qPrintable(message));
        auto* retry = page->findChild<QPushButton*>(u"retryButton"_s);
        QCOMPARE(retry->text(), u"重试"_s);
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(page->bodyState(), u"empty"_s);
    }

    void f5ReloadsTheShownSpace()
    {
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"empty"_s);
        insert(makeVideo(u"late"_s, u"Added later"_s));
        QCOMPARE(page->bodyState(), u"empty"_s); // the database alone does not change the page
        QTest::keyClick(page.get(), Qt::Key_F5);
        settle([&] { return page->bodyState() == u"list"_s; });
        QCOMPARE(rowTitles(page.get()), QStringList{u"Added later"_s});
    }

    void fileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("1024") << qint64(1024) << u"1.0 KB"_s;
        QTest::newRow("1048575 rounds") << qint64(1048575) << u"1024.0 KB"_s;
        QTest::newRow("1048576") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("1073741824") << qint64(1073741824) << u"1.0 GB"_s;
    }

    void fileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(VideoListItem::formatFileSize(bytes), text);
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"00:00"_s;
        QTest::newRow("59:59") << qint64(59 * 60 + 59) << u"59:59"_s;
        QTest::newRow("one hour") << qint64(3600) << u"01:00:00"_s;
        QTest::newRow("hours") << qint64(10 * 3600 + 5 * 60 + 7) << u"10:05:07"_s;
    }

    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(VideoListItem::formatDuration(std::chrono::seconds(seconds)), text);
    }

    void rowTexts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("rawVtt");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("subtitleSource");
        QTest::addColumn<QString>("line");       // objectName=text of the line under the title
        QTest::addColumn<QString>("pills");      // states of 字幕 视频 处理 上传, or "" for none
        QTest::addColumn<bool>("tappable");

        const QString yt = ImportSource::youtube;
        QTest::newRow("local ready") << ImportSource::none << ImportStatus::idle << u""_s << u"/v.mp4"_s << u""_s
                                     << u"countsLine="_s << u""_s << true;
        QTest::newRow("local failed never shows pills")
            << ImportSource::none << ImportStatus::failed << u""_s << u"/v.mp4"_s << u""_s << u"countsLine="_s
            << u""_s << true;
        QTest::newRow("youtube uploading") << yt << ImportStatus::uploading << u"/r.vtt"_s << u"/v.mp4"_s << u""_s
                                           << u"statusLine=正在上传到服务器..."_s
                                           << u"done done done current"_s << false;
        QTest::newRow("youtube video download") << yt << ImportStatus::downloadingVideo << u""_s << u""_s << u""_s
                                                << u"statusLine=正在下载视频..."_s
                                                << u"done current pending pending"_s << false;
        QTest::newRow("youtube failed with both files")
            << yt << ImportStatus::failed << u"/r.vtt"_s << u"/v.mp4"_s << u""_s << u"errorLine=boom"_s
            << u"done done failed pending"_s << true;
        QTest::newRow("youtube failed, manual subtitles, no file")
            << yt << ImportStatus::failed << u"/r.vtt"_s << u""_s << u"manual"_s << u"errorLine=boom"_s
            << u"done failed pending pending"_s << true;
        QTest::newRow("youtube failed, auto subtitles, no file")
            << yt << ImportStatus::failed << u"/r.vtt"_s << u""_s << u"auto"_s << u"errorLine=boom"_s
            << u"failed pending pending pending"_s << true;
        QTest::newRow("youtube failed, nothing downloaded")
            << yt << ImportStatus::failed << u""_s << u""_s << u""_s << u"errorLine=boom"_s
            << u"failed pending pending pending"_s << true;
        QTest::newRow("youtube ready") << yt << ImportStatus::ready << u""_s << u"/v.mp4"_s << u""_s
                                       << u"countsLine=YouTube"_s << u""_s << true;
    }

    void rowTexts()
    {
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(QString, rawVtt);
        QFETCH(QString, filePath);
        QFETCH(QString, subtitleSource);
        QFETCH(QString, line);
        QFETCH(QString, pills);
        QFETCH(bool, tappable);

        Video v = makeVideo(u"v"_s, QString());
        v.importSource = source;
        v.importStatus = status;
        v.rawVttPath = rawVtt;
        v.filePath = filePath;
        v.youtubeSubtitleSource = subtitleSource;
        v.importError = u"boom"_s;
        VideoListItem row(v);
        row.resize(600, 120);
        row.show();

        // No title: the file name stands in.
        QCOMPARE(row.findChild<QLabel*>(u"titleLabel"_s)->text(), u"v.mp4"_s);
        const QString lineName = line.section(u'=', 0, 0);
        auto* lineLabel = row.findChild<QLabel*>(lineName);
        QVERIFY2(lineLabel, qPrintable(lineName));
        QCOMPARE(lineLabel->text(), line.section(u'=', 1));

        QStringList states;
        for (int i = 0; i < 4; ++i) {
            if (auto* pill = row.findChild<QLabel*>(u"stepPill%1"_s.arg(i)))
                states << pill->property("pillState").toString();
        }
        QCOMPARE(states.join(u' '), pills);

        QSignalSpy opened(&row, &VideoListItem::openRequested);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 20));
        QCOMPARE(opened.size(), tappable ? 1 : 0);
    }

    void readyRowShowsDurationSizeAndCounts()
    {
        Video v = makeVideo(u"v"_s, u"Title"_s);
        v.subtitleTracks = {SubtitleTrack{}, SubtitleTrack{}};
        v.audioTracks = {AudioTrack{}};
        VideoListItem row(v);
        QCOMPARE(row.findChild<QLabel*>(u"metaLine"_s)->text(), u"01:35  ·  5.0 MB"_s);
        QCOMPARE(row.findChild<QLabel*>(u"countsLine"_s)->text(), u"2 条字幕   1 条音轨"_s);
        QCOMPARE(row.findChild<QWidget*>(u"moreButton"_s)->toolTip(), u"更多选项"_s);
    }

    void openingAVideoPushesThePlayer()
    {
        const QString path = m_home->root() + u"/clip.mp4"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        Video v = makeVideo(u"clip"_s, u"Clip"_s);
        v.filePath = path;
        insert(v);
        insert(makeVideo(u"gone"_s, u"Gone"_s)); // its file does not exist

        AppRouter::setProviders(m_providers.get());
        Navigator navigator(&AppRouter::generateRoute);
        navigator.resize(800, 600);
        navigator.setInitialRoute(routes::videoLibrary);
        navigator.show();
        auto* page = qobject_cast<VideoLibraryPage*>(navigator.currentPage());
        QVERIFY(page);
        settle([&] { return page->bodyState() == u"list"_s && page->findChildren<VideoListItem*>().size() == 2; });

        VideoListItem* gone = nullptr;
        VideoListItem* clip = nullptr;
        for (VideoListItem* row : page->findChildren<VideoListItem*>())
            (row->video().id == u"clip"_s ? clip : gone) = row;
        emit gone->openRequested();
        QTest::qWait(20);
        QCOMPARE(navigator.depth(), 1);

        emit clip->openRequested();
        QTRY_COMPARE(navigator.depth(), 2);
        QCOMPARE(navigator.currentRoute()->name, routes::player);
    }

    void routerFallsBackToAPlaceholderWithoutProviders()
    {
        const auto route = AppRouter::generateRoute(RouteSettings{routes::videoLibrary, {}});
        QVERIFY(route);
        std::unique_ptr<QWidget> page(route->builder());
        QVERIFY(!qobject_cast<VideoLibraryPage*>(page.get()));
    }

    void signedInAtStartLoadsTheProfileSpaceAndFetches()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(5)));
        signIn("t1");
        current().set(5);
        auto page = std::make_unique<VideoLibraryPage>(*m_providers);
        QList<std::optional<qint64>> fetched;
        page->setFetchRemoteVideos([&fetched](std::optional<qint64> id) -> QCoro::Task<std::optional<qint64>> {
            fetched << id;
            co_return id;
        });
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(rowTitles(page.get()), QStringList{u"Profile video"_s});
        QCOMPARE(fetched, (QList<std::optional<qint64>>{5}));
        QVERIFY(page->hasFetchedRemote());
        QCOMPARE(page->remoteProfileId(), std::optional<qint64>(5));
    }

    void firstLoadWithASavedProfileMakesItCurrent()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(5)));
        signIn("t1");
        m_providers->read(profilePrefsServiceProvider).saveForUser(5, session().state().userMap());
        QCOMPARE(current().value(), std::nullopt);
        auto page = std::make_unique<VideoLibraryPage>(*m_providers);
        QList<std::optional<qint64>> fetched;
        page->setFetchRemoteVideos([&fetched](std::optional<qint64> id) -> QCoro::Task<std::optional<qint64>> {
            fetched << id;
            co_return id;
        });
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        page->show();
        QVERIFY(handled.wait(5000));
        QCOMPARE(current().value(), std::optional<qint64>(5));
        // Only the profile listener fetched, once.
        QCOMPARE(fetched, (QList<std::optional<qint64>>{5}));
        QCOMPARE(library().currentDataSpace(), DataSpace::forProfile(5));
        settle([&] { return rowTitles(page.get()) == QStringList{u"Profile video"_s}; });
    }

    void firstLoadSignedInWithoutProfileMergesTheDefault()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        signIn("t1");
        auto page = std::make_unique<VideoLibraryPage>(*m_providers);
        QList<std::optional<qint64>> fetched;
        page->setFetchRemoteVideos([&fetched](std::optional<qint64> id) -> QCoro::Task<std::optional<qint64>> {
            fetched << id;
            co_return 11; // the account's default profile
        });
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(fetched, (QList<std::optional<qint64>>{std::nullopt}));
        QCOMPARE(page->remoteProfileId(), std::optional<qint64>(11));
        QCOMPARE(current().value(), std::nullopt);
        QCOMPARE(rowTitles(page.get()), QStringList{u"Anon video"_s});
    }

    void signInWithASavedProfileSwitchesToIt()
    {
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(8)));
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"empty"_s);
        {
            // Saved under the same user in an earlier run.
            SessionState earlier;
            earlier.user = Json::parse("{\"id\":7,\"username\":\"ann\"}");
            m_providers->read(profilePrefsServiceProvider).saveForUser(8, earlier.userMap());
        }
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        signIn("t1");
        QVERIFY(handled.wait(5000));
        QCOMPARE(current().value(), std::optional<qint64>(8));
        settle([&] { return rowTitles(page.get()) == QStringList{u"Profile video"_s}; });
    }

    void signOutAfterAFetchClearsAndShowsAnon()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(5)));
        signIn("t1");
        current().set(5);
        auto page = std::make_unique<VideoLibraryPage>(*m_providers);
        page->setFetchRemoteVideos([](std::optional<qint64> id) -> QCoro::Task<std::optional<qint64>> { co_return id; });
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        QVERIFY(page->hasFetchedRemote());

        QSignalSpy handled(page.get(), &VideoLibraryPage::sessionHandled);
        m_server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::text("{}", 200, "application/json"));
        awaitTask(session().logout());
        QVERIFY(!session().state().isSignedIn());
        QVERIFY(handled.size() > 0 || handled.wait(5000));
        QVERIFY(!page->hasFetchedRemote());
        QCOMPARE(page->remoteProfileId(), std::nullopt);
        settle([&] { return rowTitles(page.get()) == QStringList{u"Anon video"_s}; });
    }

    void sameTokenAfterAFetchReloadsNothing()
    {
        signIn("t1");
        current().set(5);
        auto page = std::make_unique<VideoLibraryPage>(*m_providers);
        int fetches = 0;
        page->setFetchRemoteVideos([&fetches](std::optional<qint64> id) -> QCoro::Task<std::optional<qint64>> {
            ++fetches;
            co_return id;
        });
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(fetches, 1);

        // A refresh of the account that keeps the token.
        m_server->on(u"GET"_s, SessionRepository::kMePath,
                     Response::text("{\"id\":7,\"username\":\"ann2\"}", 200, "application/json"));
        QSignalSpy handled(page.get(), &VideoLibraryPage::sessionHandled);
        awaitTask(session().refreshMe(false));
        QTest::qWait(50);
        QCOMPARE(fetches, 1);
    }

    void profileChangeLoadsItsSpace()
    {
        insert(makeVideo(u"p5"_s, u"Five"_s, DataSpace::forProfile(5)));
        insert(makeVideo(u"p6"_s, u"Six"_s, DataSpace::forProfile(6)));
        signIn("t1");
        current().set(5);
        auto page = showPage();
        QCOMPARE(rowTitles(page.get()), QStringList{u"Five"_s});
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        current().set(6);
        QVERIFY(handled.wait(5000));
        QCOMPARE(library().currentDataSpace(), DataSpace::forProfile(6));
        settle([&] { return rowTitles(page.get()) == QStringList{u"Six"_s}; });
    }

    void profileChangeWhileSignedOutDoesNothing()
    {
        auto page = showPage();
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        current().set(6);
        QTest::qWait(50);
        QCOMPARE(handled.size(), 0);
        QCOMPARE(library().currentDataSpace(), DataSpace::anon);
    }

    void refreshTriggerFetchesOnlyWhenItRises()
    {
        auto& trigger = m_providers->read(libraryRemoteRefreshTriggerProvider);
        for (int i = 0; i < 3; ++i)
            trigger.increment();
        current().set(9);
        auto page = showPage();
        QList<std::optional<qint64>> fetched;
        page->setFetchRemoteVideos([&fetched](std::optional<qint64> id) -> QCoro::Task<std::optional<qint64>> {
            fetched << id;
            co_return id;
        });
        trigger.increment(); // 3 -> 4
        QTest::qWait(20);
        QCOMPARE(fetched, (QList<std::optional<qint64>>{9}));
    }
};

QTEST_MAIN(TstVideoLibraryPage)
#include "tst_video_library_page.moc"
