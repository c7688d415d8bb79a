// The player's server copy of edited subtitles over the real store and the
// server on loopback: an edit the server did not take stays marked beside the
// working copy, reaches the server at the next opening and is never
// overwritten by the server's older copy; the opening's download otherwise;
// one key for every working-copy operation, and none without one.
#include "features/subtitles/application/subtitle_editor_service.h"
#include "support/event_loop.h"
#include "support/edited_subtitle_server.h"
#include "support/subtitle_store.h"

#include <QSignalSpy>
#include <QTest>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// init signs in as tok-1 and then clears the server, so each test starts signed in with a server
// cleared after sign-in.
class TstEditedSubtitleServerCopy : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // Its storageKey names the working copy and marker that the store helpers below use.
    Video m_video;

    // Each call is one page opening. Tests destroy the object and open again to simulate leaving
    // and coming back.
    std::unique_ptr<EditedSubtitleServerCopy> open(const Video& video)
    {
        return std::make_unique<EditedSubtitleServerCopy>(video, serverCopyDependencies(*m_env));
    }

    QString workingCopyPath()
    {
        return awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(m_video.storageKey()));
    }
    // The pending-upload mark is a separate file next to the working copy, named with
    // kPendingUploadSuffix.
    bool isMarked() { return QFileInfo::exists(workingCopyPath() + SubtitleEditorService::kPendingUploadSuffix); }

    void serveServerCopy(const QByteArray& srt)
    {
        // The server's copy is JSON with the SRT text in content_text, language und and format
        // srt, returned for GET on kLatestPath.
        nlohmann::ordered_json copy{{"content_text", srt.toStdString()}, {"language", "und"}, {"format", "srt"}};
        m_env->server->on(u"GET"_s, kLatestPath, Response::json(copy));
    }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        m_env->signIn("tok-1");
        m_video = serverCopyVideo();
        m_env->server->clear();
    }
    void cleanup() { m_env.reset(); }

    // The upload fails; the edit stays marked, the next opening sends it and
    // the server's older copy does not replace it.
    void aFailedUploadIsSentAtTheNextOpening_data()
    {
        QTest::addColumn<bool>("dropped");
        // The upload fails either through an HTTP 500 answer or through a dropped connection.
        QTest::newRow("server error") << false;
        QTest::newRow("dropped connection") << true;
    }

    void aFailedUploadIsSentAtTheNextOpening()
    {
        QFETCH(bool, dropped);
        m_env->server->on(u"PUT"_s, kUpsertPath, dropped ? Response::dropped() : Response{.status = 500});
        serveServerCopy(kServerSrt);
        {
            auto page = open(m_video);
            QSignalSpy finished(page.get(), &EditedSubtitleServerCopy::uploadFinished);
            page->scheduleUpload({cue(u"My edit"_s, 1), cue(u"Second"_s, 3)});
            QVERIFY(finished.wait(5000));
            // The page is destroyed at the end of this scope, as when leaving, with the failure
            // reported through uploadFinished(false).
            QCOMPARE(finished.first().first().toBool(), false);
        }
        QVERIFY(isMarked());
        // The number of PUT requests is recorded instead of fixed, since it is only known to be at
        // least one.
        const qsizetype failedPuts = m_env->server->requests(u"PUT"_s, kUpsertPath).size();
        QVERIFY(failedPuts >= 1);

        // The next opening, with the server answering again.
        m_env->server->on(u"PUT"_s, kUpsertPath, Response::json({{"ok", true}}));
        auto page = open(m_video);
        QSignalSpy finished(page.get(), &EditedSubtitleServerCopy::uploadFinished);
        // nullopt: syncOnOpen replaced nothing with server cues because a marked edit was waiting,
        // and it sent that edit instead.
        QCOMPARE(awaitTask(page->syncOnOpen()), std::nullopt);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        const QList<RecordedRequest> puts = m_env->server->requests(u"PUT"_s, kUpsertPath);
        // Exactly one PUT more than the failed ones, carrying the marked edit with the title
        // Custom.
        QCOMPARE(puts.size(), failedPuts + 1);
        const QString sent = sentText(puts.last());
        QVERIFY2(sent.contains(u"My edit"_s), qPrintable(sent));
        QCOMPARE(QString::fromStdString(puts.last().json()["title"].get<std::string>()), u"Custom"_s);
        QVERIFY(m_env->server->requests(u"GET"_s, kLatestPath).isEmpty()); // the server's copy was not taken
        QVERIFY(!isMarked());
        QCOMPARE(texts(*awaitTask(test::subtitleStore().loadCustomSubtitle(m_video.storageKey()))),
                 (QStringList{u"My edit"_s, u"Second"_s}));

        // Nothing waits now: the opening after that takes the server's copy.
        auto later = open(m_video);
        // The mark is gone now, so this opening downloads the server's copy and returns its cues.
        const auto cues = awaitTask(later->syncOnOpen());
        QVERIFY(cues);
        QCOMPARE(texts(*cues), QStringList{u"From the server"_s});
    }

    void theOpeningTakesAServerCopyWorthTaking_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QStringList>("shown"); // empty: nothing replaced
        // Only a non-blank SRT copy replaces the local one. Blank or non-SRT answers leave it
        // alone.
        QTest::newRow("a real copy") << kServerSrt << QStringList{u"From the server"_s};
        QTest::newRow("blanks only") << QByteArray(" \n\t\n") << QStringList{};
        QTest::newRow("not SRT") << QByteArray("<html>oops</html>") << QStringList{};
    }

    void theOpeningTakesAServerCopyWorthTaking()
    {
        QFETCH(QByteArray, server);
        QFETCH(QStringList, shown);
        awaitTask(test::subtitleStore().saveCustomSubtitle(m_video.storageKey(), {cue(u"Local"_s, 1)}));
        serveServerCopy(server);
        auto page = open(m_video);
        const auto cues = awaitTask(page->syncOnOpen());
        const QStringList stored = texts(*awaitTask(test::subtitleStore().loadCustomSubtitle(m_video.storageKey())));
        // An empty shown list means syncOnOpen returns no cues and the stored copy is still
        // "Local".
        if (shown.isEmpty()) {
            QVERIFY(!cues);
            QCOMPARE(stored, QStringList{u"Local"_s});
        } else {
            QCOMPARE(texts(*cues), shown);
            QCOMPARE(stored, shown);
        }
    }

    // An edit while the server's copy is on its way wins over it.
    void anEditDuringTheDownloadWins()
    {
        // The GET answer is delayed 300 ms, leaving time to edit while it is in flight. PUT fails,
        // so the mark stays.
        m_env->server->on(u"GET"_s, kLatestPath,
                          Response::json({{"content_text", kServerSrt.toStdString()}}).withDelay(300));
        m_env->server->on(u"PUT"_s, kUpsertPath, Response{.status = 500});
        auto page = open(m_video);
        QCoro::Task<std::optional<QList<SubtitleCue>>> syncing = page->syncOnOpen();
        // The edit is made only after the download request has reached the server.
        QVERIFY(m_env->server->waitForRequests(1));
        page->scheduleUpload({cue(u"Edited now"_s, 2)});
        // The download finishes without replacing anything, and the edit stays marked.
        QCOMPARE(awaitTask(std::move(syncing)), std::nullopt);
        QVERIFY(isMarked());
        QSignalSpy finished(page.get(), &EditedSubtitleServerCopy::uploadFinished);
        QVERIFY(finished.wait(5000));
        // After the scheduled upload reports back, the stored copy still holds the edit, not the
        // server's text.
        QCOMPARE(texts(*awaitTask(test::subtitleStore().loadCustomSubtitle(m_video.storageKey()))),
                 QStringList{u"Edited now"_s});
    }

    void aBurstOfEditsIsOneUpload()
    {
        m_env->server->on(u"PUT"_s, kUpsertPath, Response::json({{"ok", true}}));
        auto page = open(m_video);
        QSignalSpy finished(page.get(), &EditedSubtitleServerCopy::uploadFinished);
        // Three edits are scheduled before any upload runs.
        for (const QString& text : {u"one"_s, u"two"_s, u"three"_s})
            page->scheduleUpload({cue(text, 1)});
        QVERIFY(finished.wait(5000));
        // Waiting for server answers and draining the event loop lets a late second PUT show up
        // before counting.
        QVERIFY(m_env->server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        const QList<RecordedRequest> puts = m_env->server->requests(u"PUT"_s, kUpsertPath);
        QCOMPARE(puts.size(), 1);
        // The single PUT carries the last edit.
        QVERIFY(sentText(puts.first()).contains(u"three"_s));
        QVERIFY(!isMarked());
    }

    void leavingUploadsAtOnce()
    {
        m_env->server->on(u"PUT"_s, kUpsertPath, Response::json({{"ok", true}}));
        auto page = open(m_video);
        page->scheduleUpload({cue(u"Just edited"_s, 1)});
        // flushOnLeave sends at once, and the page is destroyed right after, yet the PUT still
        // reaches the server within a second and the mark is cleared.
        page->flushOnLeave();
        page.reset();
        QVERIFY(m_env->server->waitForRequests(1, 1000));
        QTRY_VERIFY(!isMarked());
    }

    void signedOutNothingHappens()
    {
        m_env->server->on(u"POST"_s, u"/api/accounts/logout/"_s, Response::json({{"ok", true}}));
        awaitTask(m_env->session().logout());
        QVERIFY(!m_env->session().state().isSignedIn());
        // Cleared after logout, so the logout POST is not counted among requests.
        m_env->server->clear();
        auto page = open(m_video);
        QVERIFY(!awaitTask(page->syncOnOpen()));
        page->scheduleUpload({cue(u"Edit"_s, 1)});
        page->flushOnLeave();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_env->server->requestCount(), 0);
        // Signed out, the page neither calls the server nor writes a working copy or mark.
        QVERIFY(!QFileInfo::exists(workingCopyPath()));
        QVERIFY(!isMarked());
    }

    // A video without a file or content address has no key: refused, and
    // nothing is written under the empty one.
    void anEmptyKeyIsRefused()
    {
        // Without a file path or content URI the storage key is empty.
        Video keyless = m_video;
        keyless.filePath = u""_s;
        keyless.contentUri = QString();
        QVERIFY(keyless.storageKey().isEmpty());
        auto page = open(keyless);
        QVERIFY(!awaitTask(page->syncOnOpen()));
        page->scheduleUpload({cue(u"Edit"_s, 1)});
        page->flushOnLeave();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_env->server->requestCount(), 0);
        // Each of the three store operations throws an AppError with kEmptyKeyText for an empty
        // key.
        for (auto&& attempt :
             {std::function<void()>([] { awaitTask(test::subtitleStore().saveCustomSubtitle(QString(), {})); }),
              std::function<void()>([] { awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(u""_s)); }),
              std::function<void()>([] { awaitTask(test::subtitleStore().markPendingUpload(u""_s)); })}) {
            try {
                attempt();
                QFAIL("an empty key was taken");
            } catch (const AppError& error) {
                QCOMPARE(error.message(), SubtitleEditorService::kEmptyKeyText);
            }
        }
        // Loading with an empty key returns nothing instead of throwing.
        QVERIFY(!awaitTask(test::subtitleStore().loadCustomSubtitle(u""_s)));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstEditedSubtitleServerCopy)
#include "tst_edited_subtitle_server_copy.moc"
