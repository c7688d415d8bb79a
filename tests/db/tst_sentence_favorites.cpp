// The favorites the current-sentence panel keeps, without widgets: keys, the
// per-video key maps, and what a press of each star writes to a real SQLite
// file and shows.
#include "features/study/application/sentence_favorite_keys.h"
#include "features/study/application/sentence_favorites.h"
#include "features/study/domain/sentence_favorite.h"
#include "support/await_task.h"
#include "support/sentence_favorites_env.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;

namespace {

// A word favorite on v1 with only the fields a key uses, for building key maps directly.
Favorite favoriteAt(const QString& id, std::chrono::microseconds start, const QString& content)
{
    Favorite favorite;
    favorite.id = id;
    favorite.videoId = u"v1"_s;
    favorite.startTime = start;
    favorite.type = FavoriteType::word;
    favorite.content = content;
    return favorite;
}

} // namespace

class TstSentenceFavorites : public QObject {
    Q_OBJECT

    test::SentenceFavoritesEnv m_env;
    // Rebuilt by makeFavorites; reset before each environment restart and in cleanup.
    std::unique_ptr<SentenceFavorites> m_favorites;
    QStringList m_messages;
    // A star of the video v1 watching its map.
    SentenceFavoriteKeys::Watch m_watch;
    // The gate, panel and message callbacks read these fields, so a test changes behaviour by
    // setting them without rebuilding m_favorites.
    bool m_signedIn = true;
    bool m_panelShown = true;
    // Counts every call of ensureLoggedIn, so a test can prove a press never reached the login
    // gate.
    int m_gateRuns = 0;

    void makeFavorites(bool withVideos = true)
    {
        SentenceFavoritesDependencies deps;
        deps.favorites = m_env.favorites.get();
        // Passing false leaves the video repository null.
        deps.videos = withVideos ? m_env.videos.get() : nullptr;
        deps.keys = m_env.keys.get();
        deps.ensureLoggedIn = [this] {
            ++m_gateRuns;
            return m_signedIn;
        };
        deps.showMessage = [this](const QString& message) { m_messages << message; };
        deps.isPanelShown = [this] { return m_panelShown; };
        m_favorites = std::make_unique<SentenceFavorites>(std::move(deps));
    }

    // The map a star of the video watches, once it has loaded.
    FavoriteKeyMap watchedMap(const QString& videoId) { return awaitTask(m_env.keys->current(videoId)); }

    // Holding a watch keeps v1's map loaded and reloaded when it changes; the wait lets the first
    // load finish before any test presses.
    void watchV1()
    {
        m_watch = m_env.keys->watch(u"v1"_s);
        QTRY_VERIFY(!m_env.keys->isLoading(u"v1"_s));
    }

    FavoriteSpot spotAt(std::chrono::microseconds start, std::optional<QString> sentence = u"I run fast."_s)
    {
        return {u"v1"_s, start, std::move(sentence)};
    }

    // Reads v1's current map first, since the press adds or removes depending on whether the map
    // it gets already holds the key; the lookup result has no lists.
    void pressWordAt(std::chrono::microseconds start, const QString& word = u"run"_s)
    {
        FavoriteKeyMap watched = watchedMap(u"v1"_s);
        awaitTask(m_favorites->pressWord(spotAt(start), word, test::runLookupResult(false), watched));
    }

private slots:
    void init()
    {
        // Each test starts a fresh environment and resets the flags and counters the callbacks
        // use.
        QVERIFY(m_env.start());
        m_messages.clear();
        m_signedIn = true;
        m_panelShown = true;
        m_gateRuns = 0;
        makeFavorites();
        watchV1();
    }

    void cleanup()
    {
        // The watch is released before the services and the environment it belongs to are
        // destroyed.
        m_watch.release();
        m_favorites.reset();
        m_env.stop();
    }

    void keys_data()
    {
        QTest::addColumn<QString>("videoId");
        QTest::addColumn<qint64>("startUs");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("content");
        // A key joins video, start in whole milliseconds, type and content with bars.
        QTest::addColumn<QString>("key");
        // Microseconds are cut to whole milliseconds: 83,500,250 µs gives 83500.
        QTest::newRow("truncated to whole ms")
            << u"42"_s << qint64(83'500'250) << u"word"_s << u"run"_s << u"42|83500|word|run"_s;
        // 999 µs truncates to 0 ms, not rounded up to 1.
        QTest::newRow("just under a ms") << u"v"_s << qint64(999) << u"grammar"_s << u"I ran."_s
                                         << u"v|0|grammar|I ran."_s;
        // A bar inside the content is not escaped, so the key simply holds a further bar.
        QTest::newRow("content with a bar")
            << u"v"_s << qint64(1'000) << u"sentence"_s << u"a|b"_s << u"v|1|sentence|a|b"_s;
    }

    void keys()
    {
        QFETCH(QString, videoId);
        QFETCH(qint64, startUs);
        QFETCH(QString, type);
        QFETCH(QString, content);
        QFETCH(QString, key);
        QCOMPARE(favoriteKey(videoId, std::chrono::microseconds(startUs), type, content), key);
        // A favorite made there carries the same key.
        const Favorite made = newPanelFavorite(videoId, std::chrono::microseconds(startUs), type, content, {});
        QCOMPARE(favoriteKey(made), key);
    }

    void laterFavoriteOfAKeyWins()
    {
        // a (1,000 µs) and b (1,400 µs) both truncate to 1 ms, giving the same key; b comes later
        // in the list and replaces a, while c at 2 ms gets its own key, leaving 2 entries.
        const FavoriteKeyMap map = favoriteKeyMap({favoriteAt(u"a"_s, 1'000us, u"run"_s),
                                                   favoriteAt(u"b"_s, 1'400us, u"run"_s),
                                                   favoriteAt(u"c"_s, 2'000us, u"run"_s)});
        QCOMPARE(map.size(), 2);
        QCOMPARE(map.value(u"v1|1|word|run"_s).id, u"b"_s);
        QCOMPARE(map.value(u"v1|2|word|run"_s).id, u"c"_s);
    }

    // Each kind of favorite as stored: content, start and the exact extra.
    void pressWritesTheRecord_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("videoKnown");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("withCue");
        // For grammar and sentence rows this is the text handed to the press; for word rows
        // "lists" asks for a lookup result with lists.
        QTest::addColumn<QString>("payload"); // analysis or translation; word: "lists" for the full result
        QTest::addColumn<QString>("content");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<QVariant>("extra");
        QTest::addColumn<QString>("message");

        // The source fields appear in extra only when the video is known; the title is included
        // only when the video has one.
        const QString source = uR"("source_video_file_name":"课 1.mp4","source_video_title":"第一课")"_s;
        QTest::newRow("word, lists")
            << u"word"_s << true << u"第一课"_s << true << u"lists"_s << u"run"_s << qint64(83'500)
            << QVariant(
                   u"{\"meaning\":\"跑\",\"examples\":[\"I run.\",\"Run \\\"fast\\\"!\"],\"synonyms\":[\"sprint\"],"
                   uR"("antonyms":["walk"],"source_sentence":"I run fast.",)"_s
                   + source + u"}"_s)
            << u"已收藏单词: run"_s;
        // No title and no cue: only the file name is added, source_sentence is null, and the start
        // is 0 ms.
        QTest::newRow("word, no lists, no cue, untitled video")
            << u"word"_s << true << QString() << false << QString() << u"run"_s << qint64(0)
            << QVariant(uR"({"meaning":"跑","examples":null,"synonyms":null,"antonyms":null,)"
                        uR"("source_sentence":null,"source_video_file_name":"课 1.mp4"})"_s)
            << u"已收藏单词: run"_s;
        // When the video is unknown, extra carries no source fields at all.
        QTest::newRow("word, video missing")
            << u"word"_s << false << QString() << true << QString() << u"run"_s << qint64(83'500)
            << QVariant(uR"({"meaning":"跑","examples":null,"synonyms":null,"antonyms":null,)"
                        uR"("source_sentence":"I run fast."})"_s)
            << u"已收藏单词: run"_s;
        // The grammar analysis is stored exactly as given, including leading spaces and the final
        // newline.
        QTest::newRow("grammar, untrimmed")
            << u"grammar"_s << true << u"第一课"_s << true << u"  **主语** I\n"_s << u"I run fast."_s << qint64(83'500)
            << QVariant(u"{\"analysis\":\"  **主语** I\\n\","_s + source + u"}"_s) << u"已收藏本句的语法分析"_s;
        // The sentence translation is trimmed before it is stored.
        QTest::newRow("sentence, trimmed translation")
            << u"sentence"_s << true << u"第一课"_s << true << u" 我跑得快。\n"_s << u"I run fast."_s << qint64(83'500)
            << QVariant(uR"({"translation":"我跑得快。",)"_s + source + u"}"_s) << u"已收藏当前句子译文"_s;
        // A translation of only spaces leaves extra empty, yet the row is still written and the
        // message still shown.
        QTest::newRow("sentence, nothing to keep")
            << u"sentence"_s << false << QString() << true << u"  "_s << u"I run fast."_s << qint64(83'500)
            << QVariant() << u"已收藏当前句子译文"_s;
    }

    void pressWritesTheRecord()
    {
        QFETCH(QString, type);
        QFETCH(bool, videoKnown);
        QFETCH(QString, title);
        QFETCH(bool, withCue);
        QFETCH(QString, payload);
        QFETCH(QString, content);
        QFETCH(qint64, startMs);
        QFETCH(QVariant, extra);
        QFETCH(QString, message);
        if (videoKnown)
            m_env.addVideo(u"v1"_s, u"课 1.mp4"_s, title);
        // With a cue the start is 83,500,250 µs, stored as 83500 ms; without one it is 0 and the
        // sentence is absent.
        const FavoriteSpot spot = withCue ? spotAt(83'500'250us) : FavoriteSpot{u"v1"_s, 0us, std::nullopt};
        const FavoriteKeyMap watched = watchedMap(u"v1"_s);
        // Connected before the press, so the reload that the write causes is recorded.
        QSignalSpy reloads(m_env.keys.get(), &SentenceFavoriteKeys::changed);
        if (type == u"word"_s)
            awaitTask(m_favorites->pressWord(spot, u"run"_s, test::runLookupResult(payload == u"lists"_s), watched));
        else if (type == u"grammar"_s)
            awaitTask(m_favorites->pressGrammar(spot, u"I run fast."_s, payload, watched, [] { return true; }));
        else
            awaitTask(m_favorites->pressSentence(spot, u"I run fast."_s, payload, watched));

        QCOMPARE(m_messages, QStringList{message});
        const QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 1);
        const QVariantList& row = rows.first();
        // The local id is taken from the clock, so only its sign is checked.
        QVERIFY(row.at(0).toLongLong() > 0); // an id from the clock
        // Columns 1 to 4 are video, start in milliseconds, type and content.
        QCOMPARE(row.mid(1, 4), (QVariantList{u"v1"_s, startMs, type, content}));
        QVERIFY(!row.at(5).isValid()); // no note
        QCOMPARE(row.at(6).isValid(), extra.isValid());
        if (extra.isValid())
            QCOMPARE(row.at(6).toString(), extra.toString());
        // The last column is written as 0 for every new record.
        QCOMPARE(row.at(7), QVariant(qint64(0)));
        // The video's map reloads and holds it under the star's key.
        QVERIFY(!reloads.isEmpty());
        // Each star type has its own key helper; the reloaded map must hold the key for that type.
        const QString key = type == u"word"_s ? SentenceFavorites::wordKey(spot, u"run"_s)
            : type == u"grammar"_s            ? SentenceFavorites::grammarKey(spot, u"I run fast."_s)
                                              : SentenceFavorites::sentenceKey(spot, u"I run fast."_s);
        QVERIFY(watchedMap(u"v1"_s).contains(key));
    }

    void sameWordInTwoCuesAndTwiceInOne()
    {
        // Two different cues give two keys and two rows.
        pressWordAt(83'500'250us);
        pressWordAt(90'000'000us);
        QCOMPARE(m_env.rows().size(), 2);
        // The same cue again: the key is there, so the press removes it.
        pressWordAt(83'500'900us);
        const QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 1);
        // Only the row from the second cue, at 90000 ms, remains.
        QCOMPARE(rows.first().at(2), QVariant(qint64(90'000)));
        QCOMPARE(m_messages, (QStringList{u"已收藏单词: run"_s, u"已收藏单词: run"_s, u"已取消收藏单词: run"_s}));
        QVERIFY(!watchedMap(u"v1"_s).contains(u"v1|83500|word|run"_s));
    }

    // Presses that must write nothing and what they show.
    void pressesThatWriteNothing_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("word before its result") << u"word without result"_s << QStringList();
        QTest::newRow("word, signed out") << u"word signed out"_s << QStringList();
        QTest::newRow("grammar failure text") << u"grammar without answer"_s << QStringList();
        QTest::newRow("grammar blank answer") << u"grammar blank"_s << QStringList();
        QTest::newRow("sentence without cue") << u"sentence without cue"_s << QStringList{u"暂无可收藏的句子"_s};
        QTest::newRow("sentence, empty cue") << u"sentence empty cue"_s << QStringList{u"暂无可收藏的句子"_s};
        QTest::newRow("sentence, signed out") << u"sentence signed out"_s << QStringList();
    }

    void pressesThatWriteNothing()
    {
        QFETCH(QString, which);
        QFETCH(QStringList, messages);
        m_env.addVideo(u"v1"_s, u"a.mp4"_s, u"A"_s);
        const FavoriteKeyMap watched = watchedMap(u"v1"_s);
        const FavoriteSpot spot = spotAt(1s);
        // Rows whose name ends in "signed out" make the login gate fail.
        m_signedIn = !which.endsWith(u"signed out"_s);
        if (which == u"word without result"_s) {
            // Without a lookup result there is nothing to store, and nothing is shown.
            awaitTask(m_favorites->pressWord(spot, u"run"_s, std::nullopt, watched));
        } else if (which == u"word signed out"_s) {
            awaitTask(m_favorites->pressWord(spot, u"run"_s, test::runLookupResult(true), watched));
        } else if (which.startsWith(u"grammar"_s)) {
            // A missing analysis and one of only whitespace are both refused without a message.
            const std::optional<QString> answer = which.endsWith(u"blank"_s) ? std::optional(u" \n"_s) : std::nullopt;
            awaitTask(m_favorites->pressGrammar(spot, u"I run fast."_s, answer, watched, [] { return true; }));
        } else if (which == u"sentence without cue"_s) {
            // With no cue, or an empty one, the shown message is returned and nothing is written.
            awaitTask(m_favorites->pressSentence({u"v1"_s, 0us, std::nullopt}, u"I run."_s, u"我跑。"_s, watched));
        } else if (which == u"sentence empty cue"_s) {
            awaitTask(m_favorites->pressSentence(spotAt(1s, u""_s), u"I run."_s, u"我跑。"_s, watched));
        } else if (which == u"sentence signed out"_s) {
            awaitTask(m_favorites->pressSentence(spot, u"I run."_s, u"我跑。"_s, watched));
        }
        // Rows with an empty list show no message; the signed-out rows show none of their own.
        QCOMPARE(m_messages, messages);
        QVERIFY(m_env.rows().isEmpty());
    }

    // The learner pressed the star: the favorite is kept even when the panel
    // goes while it is stored; only the message is not shown.
    void panelGoneStillStoresSilently()
    {
        m_env.addVideo(u"v1"_s, u"a.mp4"_s, u"A"_s);
        const FavoriteKeyMap watched = watchedMap(u"v1"_s);
        // The panel counts as gone while the press runs: the row is written, only the message is
        // suppressed.
        m_panelShown = false;
        awaitTask(m_favorites->pressWord(spotAt(1s), u"run"_s, test::runLookupResult(true), watched));
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_env.rows().size(), 1);
    }

    // Already there though the star's map did not show it yet: reported, not
    // written twice.
    void alreadyThereIsReported_data()
    {
        QTest::addColumn<bool>("grammar");
        QTest::addColumn<bool>("dialogOpen");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("grammar") << true << true << QStringList{u"该语法分析已收藏"_s};
        QTest::newRow("grammar, dialog closed") << true << false << QStringList();
        QTest::newRow("sentence") << false << true << QStringList{u"该句子已收藏"_s};
    }

    void alreadyThereIsReported()
    {
        QFETCH(bool, grammar);
        QFETCH(bool, dialogOpen);
        QFETCH(QStringList, messages);
        const FavoriteSpot spot = spotAt(2s, u"I ran."_s);
        // The map is read once, before either press, so the second press still gets a map without
        // the key.
        const FavoriteKeyMap stale = watchedMap(u"v1"_s);
        if (grammar) {
            awaitTask(m_favorites->pressGrammar(spot, u"I ran."_s, u"分析"_s, stale, [] { return true; }));
            m_messages.clear();
            // The stored row is found and reported instead of being written a second time; with
            // the dialog closed the report is silent.
            awaitTask(m_favorites->pressGrammar(spot, u"I ran."_s, u"分析"_s, stale, [=] { return dialogOpen; }));
        } else {
            awaitTask(m_favorites->pressSentence(spot, u"I ran."_s, u"我跑了。"_s, stale));
            m_messages.clear();
            awaitTask(m_favorites->pressSentence(spot, u"I ran."_s, u"我跑了。"_s, stale));
        }
        QCOMPARE(m_messages, messages);
        // In every row the table holds only the first press's record.
        QCOMPARE(m_env.rows().size(), 1);
    }

    void removalFindsTheFavoriteInTheCurrentMap()
    {
        pressWordAt(5s);
        QCOMPARE(m_env.rows().size(), 1);
        // The star's map is older than the favorite: the current one has it.
        const bool removed = awaitTask(
            m_favorites->removeEntry(u"v1"_s, u"v1|5000|word|run"_s, FavoriteKeyMap(), u"已取消"_s));
        QVERIFY(removed);
        QVERIFY(m_env.rows().isEmpty());
        QCOMPARE(m_messages.last(), u"已取消"_s);
        // Nothing under the key: nothing removed, nothing shown, no gate.
        m_messages.clear();
        m_gateRuns = 0;
        // A key that is in no map gives false without a message, and before the login gate is
        // asked, as the gate count of 0 shows.
        QVERIFY(!awaitTask(m_favorites->removeEntry(u"v1"_s, u"v1|5000|word|run"_s, FavoriteKeyMap(), u"x"_s)));
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_gateRuns, 0);
    }

    void signedOutRemovesNothing()
    {
        pressWordAt(5s);
        m_signedIn = false;
        m_messages.clear();
        // The map holds the key, so this press is a removal, which the failing gate stops without
        // writing or showing anything.
        pressWordAt(5s);
        QCOMPARE(m_env.rows().size(), 1);
        QVERIFY(m_messages.isEmpty());
    }

    // A database failure shows its text and leaves the map as it was.
    void repositoryFailures_data()
    {
        QTest::addColumn<bool>("removing");
        QTest::addColumn<QString>("message");
        QTest::newRow("add") << false << u"收藏失败，请稍后再试"_s;
        QTest::newRow("remove") << true << u"取消收藏失败，请稍后再试"_s;
    }

    void repositoryFailures()
    {
        QFETCH(bool, removing);
        QFETCH(QString, message);
        // For the remove row a favorite is stored first, so the later press finds its key and
        // removes.
        if (removing)
            pressWordAt(5s);
        const FavoriteKeyMap before = watchedMap(u"v1"_s);
        QCOMPARE(before.size(), removing ? 1 : 0);
        m_messages.clear();
        // Made after the map was read, so the next write or delete fails in the database.
        m_env.breakFavoritesTable();
        QSignalSpy reloads(m_env.keys.get(), &SentenceFavoriteKeys::changed);
        awaitTask(m_favorites->pressWord(spotAt(5s), u"run"_s, test::runLookupResult(false), before));
        QCOMPARE(m_messages, QStringList{message});
        // A failed write emits no change, and the map keeps the size it had before.
        QVERIFY(reloads.isEmpty());
        QCOMPARE(m_env.keys->value(u"v1"_s).size(), before.size());
    }

    // Signed in: the server's copy is what the map and the table hold, and
    // the removal goes to the server too.
    void signedInKeepsTheServersCopy()
    {
        test::FakeServer& server = m_env.server();
        // Profile 7 and a saved token make the favorites go through the fake server.
        m_env.signedInProfile = 7;
        m_env.api().saveToken(u"tok"_s);
        m_env.addVideo(u"v1"_s, u"a.mp4"_s, u"A"_s, DataSpace::forProfile(7));
        const Json stored = Json::parse(R"({"id":901,"profile":7,"video":"v1","start_time_ms":83500,"type":"word",)"
                                        R"("content":"run","extra":{"meaning":"跑"},"archived":false})");
        bool onServer = false;
        // POST answers with the stored record, whose id is 901, and marks it as being on the
        // server; GET lists it only while it is there.
        server.on(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath, [&](const test::RecordedRequest&) {
            onServer = true;
            return test::Response::json(stored, 201);
        });
        server.on(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath, [&](const test::RecordedRequest&) {
            return test::Response::json(onServer ? Json::array({stored}) : Json::array());
        });
        // DELETE on 901/ takes it off the server again.
        server.on(u"DELETE"_s, FavoritesRepositoryImpl::kFavoritesPath + u"901/"_s, [&](const test::RecordedRequest&) {
            onServer = false;
            return test::Response::text("", 204);
        });
        // Invalidating reloads v1's map on the signed-in path, so it is read from the server.
        m_env.keys->invalidate(u"v1"_s);

        pressWordAt(83'500'250us);
        QCOMPARE(m_messages, QStringList{u"已收藏单词: run"_s});
        const FavoriteKeyMap map = watchedMap(u"v1"_s);
        // The map and the local row both hold the server's id, not one from the clock.
        QCOMPARE(map.value(u"v1|83500|word|run"_s).id, u"901"_s);
        QCOMPARE(m_env.rows().first().first(), QVariant(u"901"_s));
        const Json sent = server.requests(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath).first().json();
        QVERIFY(sent["profile"] == Json(7));
        QVERIFY(sent["video"] == Json("v1"));
        // The start sent is 83500 ms, from 83,500,250 µs.
        QVERIFY(sent["start_time_ms"] == Json(83500));
        QVERIFY(sent["content"] == Json("run"));
        QVERIFY(sent["extra"]["source_sentence"] == Json("I run fast."));

        // The same key is now in the map, so the second press removes: the server's copy and the
        // local row go together.
        pressWordAt(83'500'250us);
        QCOMPARE(m_messages.last(), u"已取消收藏单词: run"_s);
        QVERIFY(!onServer);
        QVERIFY(m_env.rows().isEmpty());
        QVERIFY(watchedMap(u"v1"_s).isEmpty());
    }

    // Signed in, the server took the star but this device cannot keep its
    // copy (a full disk, a broken table): the star is saved, and said so,
    // and nothing is left behind to be sent again.
    void aStarTheServerTookIsSavedWhenTheDeviceCannotKeepIt()
    {
        test::FakeServer& server = m_env.server();
        m_env.signedInProfile = 7;
        m_env.api().saveToken(u"tok"_s);
        m_env.addVideo(u"v1"_s, u"a.mp4"_s, u"A"_s, DataSpace::forProfile(7));
        const Json stored = Json::parse(R"({"id":902,"profile":7,"video":"v1","start_time_ms":83500,"type":"word",)"
                                        R"("content":"run","archived":false})");
        bool onServer = false;
        server.on(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath, [&](const test::RecordedRequest&) {
            onServer = true;
            return test::Response::json(stored, 201);
        });
        server.on(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath, [&](const test::RecordedRequest&) {
            return test::Response::json(onServer ? Json::array({stored}) : Json::array());
        });
        m_env.keys->invalidate(u"v1"_s);
        const FavoriteKeyMap before = watchedMap(u"v1"_s);
        QVERIFY(before.isEmpty());
        m_messages.clear();
        // Only the local table is broken; the POST still succeeds.
        m_env.breakFavoritesTable();

        awaitTask(m_favorites->pressWord(spotAt(83'500'250us), u"run"_s, test::runLookupResult(false), before));
        // The success message is shown, and exactly one POST was sent, so nothing was queued to be
        // sent again.
        QCOMPARE(m_messages, QStringList{u"已收藏单词: run"_s});
        QCOMPARE(server.requests(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath).size(), 1);
    }

    // Signed in, a star saved while the server could not take it stays lit
    // while the server answers with a list without it; taking it back is a
    // change of this device only, since the server never had it.
    void aStarTheServerMissedStaysLit()
    {
        test::FakeServer& server = m_env.server();
        m_env.signedInProfile = 7;
        m_env.api().saveToken(u"tok"_s);
        m_env.addVideo(u"v1"_s, u"a.mp4"_s, u"A"_s, DataSpace::forProfile(7));
        // The server refuses the POST and lists no favorites.
        server.on(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath, test::Response::text("busy", 500));
        server.on(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath, test::Response::json(Json::array()));
        m_env.keys->invalidate(u"v1"_s);

        pressWordAt(83'500'250us);
        QCOMPARE(m_messages, QStringList{u"已收藏单词: run"_s});
        QCOMPARE(m_env.rows().size(), 1);
        const QString localId = m_env.rows().first().first().toString();
        // A clock id of 13 to 19 digits shows the row was kept with a local id.
        QVERIFY2(QRegularExpression(u"^[0-9]{13,19}$"_s).match(localId).hasMatch(), qPrintable(localId));
        // Read again while the server lists nothing: still there.
        m_env.keys->invalidate(u"v1"_s);
        QCOMPARE(watchedMap(u"v1"_s).value(u"v1|83500|word|run"_s).id, localId);

        pressWordAt(83'500'250us);
        QCOMPARE(m_messages.last(), u"已取消收藏单词: run"_s);
        QVERIFY(m_env.rows().isEmpty());
        // No DELETE is sent for the local id, and the POST count stays at 1, so the removal
        // touched only this device.
        QVERIFY(server.requests(u"DELETE"_s, FavoritesRepositoryImpl::kFavoritesPath + localId + u'/').isEmpty());
        QCOMPARE(server.requests(u"POST"_s, FavoritesRepositoryImpl::kFavoritesPath).size(), 1);
    }

    void mapsLiveWhileWatched()
    {
        // Drops the watch taken in init, so this test starts with no watchers for v1.
        m_watch.release();
        SentenceFavoriteKeys& keys = *m_env.keys;
        QSignalSpy changes(&keys, &SentenceFavoriteKeys::changed);
        {
            SentenceFavoriteKeys::Watch watch = keys.watch(u"v1"_s);
            QVERIFY(keys.isLoading(u"v1"_s));
            QVERIFY(keys.value(u"v1"_s).isEmpty());
            QTRY_VERIFY(!keys.isLoading(u"v1"_s));
            // Two changes were recorded: the start of the load and its end.
            QCOMPARE(changes.size(), 2);
            pressWordAt(7s); // invalidates: loading (empty), then loaded
            QTRY_COMPARE(keys.value(u"v1"_s).size(), 1);
            SentenceFavoriteKeys::Watch second = keys.watch(u"v1"_s);
            // A second watch on the same video adds to the count; leaving the block releases both.
            QCOMPARE(keys.watcherCount(u"v1"_s), 2);
        }
        // Nobody watches: dropped, and not reloaded by an invalidation.
        QCOMPARE(keys.watcherCount(u"v1"_s), 0);
        // With no watcher the map is dropped, and invalidating it emits nothing and starts no
        // load.
        QVERIFY(keys.value(u"v1"_s).isEmpty());
        changes.clear();
        keys.invalidate(u"v1"_s);
        QVERIFY(changes.isEmpty());
        // Another video's map is its own.
        QVERIFY(awaitTask(keys.current(u"v2"_s)).isEmpty());
        // current loads on demand from the table: v2 has nothing, while v1 still has the stored
        // favorite.
        QCOMPARE(awaitTask(keys.current(u"v1"_s)).size(), 1);
    }

    void failedLoadIsEmptyAndCurrentThrows()
    {
        m_env.breakFavoritesTable();
        // Invalidating starts a reload on the broken table; the map stays loading until that load
        // fails.
        m_env.keys->invalidate(u"v1"_s);
        QVERIFY(m_env.keys->isLoading(u"v1"_s));
        QTRY_VERIFY(!m_env.keys->isLoading(u"v1"_s));
        QVERIFY(m_env.keys->value(u"v1"_s).isEmpty());
        // value gives an empty map after the failure, while current raises the error as an
        // AppError.
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(m_env.keys->current(u"v1"_s)));
    }

    void favoritesSurviveARestart()
    {
        m_env.addVideo(u"v1"_s, u"a.mp4"_s, u"A"_s);
        pressWordAt(3s);
        // The favorites service is destroyed before the environment restarts; the two steps after
        // the restart rebuild it and watch v1 again.
        m_favorites.reset();
        m_env.restart();
        makeFavorites();
        watchV1();
        const FavoriteKeyMap map = watchedMap(u"v1"_s);
        // The favorite was read back from the SQLite file after the restart.
        QVERIFY(map.contains(u"v1|3000|word|run"_s));
        // Pressing the same spot again removes it, and after one more restart the map stays empty,
        // so the removal was stored as well.
        pressWordAt(3s);
        QVERIFY(m_env.rows().isEmpty());
        m_favorites.reset();
        m_env.restart();
        QVERIFY(awaitTask(m_env.keys->current(u"v1"_s)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstSentenceFavorites)
#include "tst_sentence_favorites.moc"
