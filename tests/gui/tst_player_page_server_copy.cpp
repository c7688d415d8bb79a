// The player page with the server copy of edited subtitles, signed in, over
// the real store and the server on loopback: the opening shows the server's
// copy, an edit reaches the server after the delay, an edit that the server
// refused is sent by the next page and the server's older copy never
// replaces it on screen, and leaving sends the waiting edit at once.
#include "core/preferences/preferences_store.h"
#include "features/player/presentation/player_page.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "support/event_loop.h"
#include "support/edited_subtitle_server.h"
#include "support/player_page_rig.h"
#include "support/subtitle_store.h"

#include <QSignalSpy>
#include <QTest>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TstPlayerPageServerCopy : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    std::unique_ptr<PreferencesStore> m_preferences;
    Video m_video;

    std::unique_ptr<PlayerPage> openPage()
    {
        PlayerPageDependencies d;
        d.preferences = m_preferences.get();
        d.subtitleStore = &test::subtitleStore();
        d.trackAction = [](const QString&, const AnalyticsParameters&) {};
        d.createComponent = silentComponentFactory(m_preferences.get(), true, 300ms);
        d.serverCopy = serverCopyDependencies(*m_env);
        return std::make_unique<PlayerPage>(m_video, std::nullopt, d);
    }

    QString sentText(int index) { return test::sentText(m_env->server->requests(u"PUT"_s, kUpsertPath).at(index)); }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        m_preferences = std::make_unique<PreferencesStore>(m_env->home.root() + u"/prefs.json"_s);
        m_env->signIn("tok-1");
        m_video = serverCopyVideo();
        m_env->server->on(u"GET"_s, kLatestPath, Response::json({{"content_text", kServerSrt.toStdString()}}));
        m_env->server->clear();
    }
    void cleanup()
    {
        QVERIFY(test::drainEventLoop());
        m_preferences.reset();
        m_env.reset();
    }

    void theOpeningShowsTheServerCopyAndEditsGoUp()
    {
        m_env->server->on(u"PUT"_s, kUpsertPath, Response::json({{"ok", true}}));
        auto page = openPage();
        QTRY_COMPARE(texts(page->subtitleCues()), QStringList{u"From the server"_s});

        page->onSubtitlesUpdated({cue(u"First edit"_s, 1)});
        page->onSubtitlesUpdated({cue(u"Second edit"_s, 1)});
        QVERIFY(m_env->server->requests(u"PUT"_s, kUpsertPath).isEmpty()); // waits for the delay
        QTRY_COMPARE_WITH_TIMEOUT(m_env->server->requests(u"PUT"_s, kUpsertPath).size(), 1, 5000);
        QVERIFY(sentText(0).contains(u"Second edit"_s));

        // Leaving half a second after an edit sends it at once.
        page->onSubtitlesUpdated({cue(u"Last edit"_s, 1)});
        QTest::qWait(500); // real time: half a second of the upload's delay passes
        page.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_env->server->requests(u"PUT"_s, kUpsertPath).size(), 2, 2000);
        QVERIFY(sentText(1).contains(u"Last edit"_s));
    }

    // The server refuses the edit; the next page sends it and keeps it on
    // screen instead of the server's older copy.
    void aRefusedEditWinsAtTheNextOpening()
    {
        m_env->server->on(u"PUT"_s, kUpsertPath, Response{.status = 500});
        {
            auto page = openPage();
            QTRY_COMPARE(texts(page->subtitleCues()), QStringList{u"From the server"_s});
            page->onSubtitlesUpdated({cue(u"Kept edit"_s, 1)});
            QTRY_COMPARE_WITH_TIMEOUT(m_env->server->requests(u"PUT"_s, kUpsertPath).size(), 1, 5000);
            QVERIFY(m_env->server->waitForAnswers()); // the refusal is on its way
            QVERIFY(test::drainEventLoop());
        }
        m_env->server->on(u"PUT"_s, kUpsertPath, Response::json({{"ok", true}}));
        m_env->server->clear();
        auto page = openPage();
        QTRY_COMPARE(m_env->server->requests(u"PUT"_s, kUpsertPath).size(), 1);
        QVERIFY(sentText(0).contains(u"Kept edit"_s));
        QVERIFY(m_env->server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QVERIFY(m_env->server->requests(u"GET"_s, kLatestPath).isEmpty());
        QVERIFY(!texts(page->subtitleCues()).contains(u"From the server"_s));
        QCOMPARE(texts(*awaitTask(test::subtitleStore().loadCustomSubtitle(m_video.storageKey()))),
                 QStringList{u"Kept edit"_s});
    }
};

QTEST_MAIN(TstPlayerPageServerCopy)
#include "tst_player_page_server_copy.moc"
