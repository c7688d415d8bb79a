// The favorites test's session over a real SQLite file: which favorites take
// part in each mode, how a card is covered and played, the relinks, and
// archiving, with the draws and the clock fixed.
#include "features/study/application/favorites_test_session.h"
#include "support/existing_file.h"
#include "support/sentence_favorites_env.h"

#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(parlowen::FavoritesTestMode)

namespace {

// One recorded call of the session's play callback: the favorite shown, the video it was played
// from and the playback rate.
struct Play {
    QString favoriteId;
    QString videoId;
    double rate;
};

} // namespace

class TstFavoritesTestSession : public QObject {
    Q_OBJECT

    test::SentenceFavoritesEnv m_env;
    // Rebuilt by every init so each test gets a session wired to the recording callbacks below;
    // cleanup drops it before the environment stops.
    std::unique_ptr<FavoritesTestSession> m_session;
    QList<Play> m_plays;
    int m_stops = 0;
    QStringList m_messages;
    // Queue of draws handed out front first by the session's random callback; once it is empty
    // every draw is 0.0.
    QList<double> m_randoms;
    // What the pick dialog answers; left empty it acts as a cancelled dialog, so the session gets
    // no video.
    std::optional<Video> m_pickAnswer;
    std::optional<Video> m_relinkAnswer;
    // Each dialog the session opened, in order, as "pick:<missing video id>" or "relink:<video
    // id>", so tests can check which one was asked and for what.
    QStringList m_asked;

    QString writeClip(const QString& name) const
    {
        // Writes a clip under the sandbox home and returns its path, so the stored video points at
        // a file that really exists.
        return test::writeExistingClip(m_env.ai.api.sandbox->home().root(), name);
    }

    // Stores a minimal video row and returns the same value, so a test can later pass it back as a
    // dialog answer. The file name comes from the id, so "file" becomes "file.mp4".
    Video saveVideo(const QString& id, const QString& filePath, const QString& contentUri = {},
                    const QString& dataSpace = DataSpace::anon)
    {
        Video video;
        video.id = id;
        video.fileName = id + u".mp4"_s;
        video.filePath = filePath;
        video.contentUri = contentUri;
        video.fileSize = 1;
        video.dataSpace = dataSpace;
        test::awaitTask(m_env.videos->saveVideo(video));
        return video;
    }

    void addFavorite(const QString& id, const QString& videoId)
    {
        // Every favorite gets the same creation time, so the listing order among them does not
        // follow creation; the content is just the id.
        Favorite favorite;
        favorite.id = id;
        favorite.videoId = videoId;
        favorite.type = FavoriteType::sentence;
        favorite.content = id;
        favorite.createdAt = IsoDateTime::local(2026, 1, 1, 9);
        test::awaitTask(m_env.favorites->addFavorite(favorite));
    }

    // The library of the filter cases: one video of each kind, and favorites
    // named after what their video is.
    void fillLibrary()
    {
        saveVideo(u"file"_s, writeClip(u"file.mp4"_s));
        // A path that does not exist on disk: a file video whose file is gone.
        saveVideo(u"gone"_s, u"/nonexistent/gone.mp4"_s);
        // The file path is missing too, but a content URI is set.
        saveVideo(u"uri"_s, u"/nonexistent/uri.mp4"_s, u"content://media/7"_s);
        // No path and no URI at all.
        saveVideo(u"nopath"_s, QString());
        // A real file, but stored in profile 9's data space rather than the anonymous one the
        // favorites repository lists.
        saveVideo(u"other-space"_s, writeClip(u"other.mp4"_s), {}, DataSpace::forProfile(9));
        addFavorite(u"a-file"_s, u"file"_s);
        addFavorite(u"b-gone"_s, u"gone"_s);
        addFavorite(u"c-uri"_s, u"uri"_s);
        addFavorite(u"d-nopath"_s, u"nopath"_s);
        // The video id names no stored video.
        addFavorite(u"f-not-in-library"_s, u"absent"_s);
        // A blank video id, which matches no video once trimmed.
        addFavorite(u"g-blank-id"_s, u"  "_s);
        // Matches the "file" video only after its spaces are trimmed.
        addFavorite(u"h-file-padded"_s, u" file "_s);
    }

    void makeSession()
    {
        FavoritesTestSessionDependencies deps;
        deps.favorites = m_env.favorites.get();
        deps.videos = m_env.videos.get();
        // The queue is empty in most tests, so their draws are all 0.0.
        deps.random = [this] { return m_randoms.isEmpty() ? 0.0 : m_randoms.takeFirst(); };
        // A fixed clock, so the lastAnswered time a grade writes can be compared exactly.
        deps.now = [] { return IsoDateTime::local(2026, 2, 1, 9); };
        // The second argument is ignored; the stub records the missing video id and answers with
        // whatever m_pickAnswer holds when it is called.
        deps.pickVideo = [this](QString missing, std::optional<QString>) -> QCoro::Task<std::optional<Video>> {
            m_asked << u"pick:"_s + missing;
            co_return m_pickAnswer;
        };
        deps.relinkFile = [this](Video video) -> QCoro::Task<std::optional<Video>> {
            m_asked << u"relink:"_s + video.id;
            co_return m_relinkAnswer;
        };
        // Plays nothing: it only records the call, which is how the tests see whether a card was
        // played and at what rate.
        deps.play = [this](const Favorite& favorite, const Video& video, double rate) {
            m_plays.append({favorite.id, video.id, rate});
        };
        // Counts calls, so a test can tell whether a mode change stopped playback and how many
        // times.
        deps.stopPlayback = [this] { ++m_stops; };
        m_session = std::make_unique<FavoritesTestSession>(std::move(deps));
        // Every message the session emits is kept in arrival order for the failure and relink
        // checks.
        connect(m_session.get(), &FavoritesTestSession::message, this,
                [this](const QString& text) { m_messages << text; });
    }

    // Sorted, so comparisons do not depend on the order the session keeps.
    static QStringList ids(const QList<Favorite>& favorites)
    {
        QStringList result;
        for (const Favorite& favorite : favorites)
            result << favorite.id;
        result.sort();
        return result;
    }

private slots:
    void init()
    {
        // Each test starts on a freshly started environment, and every recorder is cleared before
        // the new session is built.
        QVERIFY(m_env.start());
        m_plays.clear();
        m_stops = 0;
        m_messages.clear();
        m_randoms.clear();
        m_pickAnswer.reset();
        m_relinkAnswer.reset();
        m_asked.clear();
        makeSession();
    }

    void cleanup()
    {
        // The session holds raw pointers to the environment's repositories, so it has to go before
        // the environment stops.
        m_session.reset();
        m_env.stop();
    }

    void filterPerMode_data()
    {
        QTest::addColumn<FavoritesTestMode>("mode");
        QTest::addColumn<QStringList>("takingPart");
        // All eight cases, including "e-other-space", which the test appends by hand because the
        // repository does not list it.
        const QStringList all{u"a-file"_s,        u"b-gone"_s,           u"c-uri"_s,      u"d-nopath"_s,
                              u"e-other-space"_s, u"f-not-in-library"_s, u"g-blank-id"_s, u"h-file-padded"_s};
        // A content URI plays without a file; the lookup ignores data spaces;
        // ids are compared trimmed.
        QTest::newRow("linkedOnly") << FavoritesTestMode::linkedOnly
                                    << QStringList{u"a-file"_s, u"c-uri"_s, u"e-other-space"_s, u"h-file-padded"_s};
        // Silent and adaptive keep every favorite, playable or not.
        QTest::newRow("silent") << FavoritesTestMode::silent << all;
        QTest::newRow("adaptive") << FavoritesTestMode::adaptive << all;
    }
    void filterPerMode()
    {
        QFETCH(FavoritesTestMode, mode);
        QFETCH(QStringList, takingPart);
        fillLibrary();
        // The repository lists the favorites of the current data space only;
        // one of another space's video is handed in as it is.
        QList<Favorite> loaded = test::awaitTask(m_env.favorites->listFavorites(false));
        Favorite other;
        other.id = u"e-other-space"_s;
        other.videoId = u"other-space"_s;
        loaded << other;
        // Seven favorites from fillLibrary, all in the anonymous space, plus the one appended
        // above, makes 8.
        QCOMPARE(loaded.size(), 8);
        const QList<Favorite> kept = test::awaitTask(m_session->filterFavorites(loaded, mode));
        QCOMPARE(ids(kept), takingPart);
    }

    void startCoversAndPlaysInLinkedOnly()
    {
        fillLibrary();
        // One draw of 0.0 for the first pick.
        m_randoms = {0.0};
        test::awaitTask(m_session->load());
        QCOMPARE(m_session->phase(), FavoritesTestSession::Phase::running);
        // Loaded holds only the seven favorites of the current space, since the other-space one is
        // not appended here. Of those, linkedOnly keeps a-file, c-uri and h-file-padded, hence a
        // pool of 3.
        QCOMPARE(m_session->loaded().size(), 7);
        QCOMPARE(m_session->pool().size(), 3);
        QVERIFY(m_session->current());
        QVERIFY(m_session->covered());
        QCOMPARE(m_plays.size(), 1);
        QCOMPARE(m_plays[0].favoriteId, m_session->current()->id);
        // A card played on its own uses the normal rate of 1.0.
        QCOMPARE(m_plays[0].rate, 1.0);

        // Silent: the whole list, nothing covered or played, playback stopped.
        test::awaitTask(m_session->chooseMode(FavoritesTestMode::silent));
        // Leaving linkedOnly stops the playback started by the first card, once.
        QCOMPARE(m_stops, 1);
        // In silent the pool is all seven loaded favorites.
        QCOMPARE(m_session->pool().size(), 7);
        QVERIFY(m_session->current());
        QVERIFY(!m_session->blurred());
        QVERIFY(m_session->revealed());
        // Still the single play from the first card.
        QCOMPARE(m_plays.size(), 1);
        // The same mode again: nothing happens.
        test::awaitTask(m_session->chooseMode(FavoritesTestMode::silent));
        QCOMPARE(m_stops, 1);
    }

    void adaptivePlaysOnlyPlayableCards_data()
    {
        QTest::addColumn<QString>("favorite");
        QTest::addColumn<bool>("plays");
        QTest::newRow("file") << u"a-file"_s << true;
        QTest::newRow("uri") << u"c-uri"_s << true;
        QTest::newRow("gone") << u"b-gone"_s << false;
        QTest::newRow("not in library") << u"f-not-in-library"_s << false;
    }
    void adaptivePlaysOnlyPlayableCards()
    {
        QFETCH(QString, favorite);
        QFETCH(bool, plays);
        fillLibrary();
        // The mode is chosen before load, so the load itself runs in adaptive.
        test::awaitTask(m_session->chooseMode(FavoritesTestMode::adaptive));
        // Favorites are listed newest first, all made at one time: find the
        // slot of the wanted one among the eight never-graded.
        const QList<Favorite> loaded = test::awaitTask(m_env.favorites->listFavorites(false));
        qsizetype slot = -1;
        for (qsizetype i = 0; i < loaded.size(); ++i) {
            if (loaded[i].id == favorite)
                slot = i;
        }
        QVERIFY(slot >= 0);
        // The draw sits in the middle of the slot's share of [0, 1). For slot 2 of 7 it is 2.5/7,
        // about 0.357, clear of both edges 2/7 and 3/7. The test relies on the pick following the
        // listing order.
        m_randoms = {(double(slot) + 0.5) / double(loaded.size())};
        test::awaitTask(m_session->load());
        QCOMPARE(m_session->current()->id, favorite);
        // Only a card with an existing file or a content URI is covered and played on load.
        QCOMPARE(m_session->covered(), plays);
        QCOMPARE(m_plays.size(), plays ? 1 : 0);
    }

    void gradingCountsAndUncovers()
    {
        saveVideo(u"file"_s, writeClip(u"file.mp4"_s));
        addFavorite(u"one"_s, u"file"_s);
        // With one favorite and no draws queued, that favorite is the card.
        test::awaitTask(m_session->load());
        QVERIFY(m_session->covered());
        m_session->grade(AnswerGrade::hesitant);
        // Grading twice counts both answers, so hesitant and answers both reach 2 below.
        m_session->grade(AnswerGrade::hesitant);
        QVERIFY(!m_session->covered());
        QVERIFY(m_session->answered());
        const QuizStats stats = m_session->statistics().value(u"one"_s);
        QCOMPARE(stats.hesitant, 2);
        QCOMPARE(stats.answers, 2);
        // The answer time comes from the fixed clock given to the session.
        QCOMPARE(stats.lastAnswered, std::optional<IsoDateTime>(IsoDateTime::local(2026, 2, 1, 9)));
        // With only one favorite, next picks it again as a fresh, unanswered, covered card.
        test::awaitTask(m_session->next());
        QCOMPARE(m_session->current()->id, u"one"_s);
        QVERIFY(!m_session->answered());
        QVERIFY(m_session->covered());
    }

    void missingVideoIsRelinkedForEveryFavorite()
    {
        // Only "new" is stored; "old" and "else" name no video, so every favorite starts out
        // unplayable.
        const Video target = saveVideo(u"new"_s, writeClip(u"new.mp4"_s));
        addFavorite(u"x1"_s, u"old"_s);
        addFavorite(u"x2"_s, u"old"_s);
        addFavorite(u"y"_s, u"else"_s);
        test::awaitTask(m_session->load());
        QVERIFY(!m_session->current()); // linkedOnly: nothing playable
        // Adaptive takes unplayable favorites too, so a card is current again.
        test::awaitTask(m_session->chooseMode(FavoritesTestMode::adaptive));
        // Grades and redraws until a favorite on "old" is current, skipping "y", whose video is
        // missing as well.
        while (m_session->current()->id == u"y"_s) {
            m_session->grade(AnswerGrade::confident);
            m_randoms = {0.0};
            test::awaitTask(m_session->next());
        }
        // Cancelled: nothing changes.
        QVERIFY(!test::awaitTask(m_session->playCurrent(0.5)));
        QCOMPARE(m_asked, QStringList{u"pick:"_s + m_session->current()->videoId});
        QVERIFY(m_plays.isEmpty());

        // Now the pick answers with the stored "new" video.
        m_pickAnswer = target;
        QVERIFY(test::awaitTask(m_session->playCurrent(0.5)));
        // One pick relinks both favorites on "old", x1 and x2, and the message carries that count
        // of 2.
        QCOMPARE(m_messages, QStringList{u"已重新关联2条收藏"_s});
        QCOMPARE(m_plays.size(), 1);
        QCOMPARE(m_plays[0].videoId, u"new"_s);
        // The rate given to playCurrent is passed on to the play callback as it is.
        QCOMPARE(m_plays[0].rate, 0.5);
        QCOMPARE(m_session->current()->videoId, u"new"_s);
        // The session remembers the old id to new id mapping.
        QCOMPARE(m_session->relinkMap().value(u"old"_s), u"new"_s);
        QStringList videoIds;
        for (const Favorite& favorite : m_session->loaded())
            videoIds << favorite.id + u"="_s + favorite.videoId;
        videoIds.sort();
        // Only the favorites on "old" change; "y" keeps its unknown video.
        QCOMPARE(videoIds, (QStringList{u"x1=new"_s, u"x2=new"_s, u"y=else"_s}));
        // linkedOnly now holds the relinked favorites.
        test::awaitTask(m_session->chooseMode(FavoritesTestMode::linkedOnly));
        QCOMPARE(ids(m_session->pool()), (QStringList{u"x1"_s, u"x2"_s}));
    }

    void unplayableFileGoesToTheFileRelink()
    {
        saveVideo(u"gone"_s, u"/nonexistent/gone.mp4"_s);
        addFavorite(u"one"_s, u"gone"_s);
        // Adaptive, so the favorite whose file is gone still becomes the card.
        test::awaitTask(m_session->chooseMode(FavoritesTestMode::adaptive));
        test::awaitTask(m_session->load());
        // A stored video whose file is missing goes to the file relink dialog, not the pick
        // dialog. Cancelled, it yields no video.
        QVERIFY(!test::awaitTask(m_session->videoForJump()));
        QCOMPARE(m_asked, QStringList{u"relink:gone"_s});
        // Saving the same id again with a real file stands in for the learner's moved file, which
        // the relink dialog then answers with.
        Video moved = saveVideo(u"gone"_s, writeClip(u"moved.mp4"_s));
        m_relinkAnswer = moved;
        const std::optional<Video> video = test::awaitTask(m_session->videoForJump());
        QVERIFY(video);
        QCOMPARE(video->filePath, moved.filePath);
        // The card is blurred once a video is found for the jump.
        QVERIFY(m_session->blurred());
        QVERIFY(m_session->relinkMap().isEmpty()); // same id: nothing to remember
    }

    void archiveAndDelete()
    {
        saveVideo(u"file"_s, writeClip(u"file.mp4"_s));
        addFavorite(u"one"_s, u"file"_s);
        addFavorite(u"two"_s, u"file"_s);
        test::awaitTask(m_session->load());
        // Two favorites on one video; whichever is drawn first is archived.
        const QString first = m_session->current()->id;
        // Archiving removes the card from the loaded list and moves on to the other one.
        QVERIFY(test::awaitTask(m_session->archiveCurrent()));
        QCOMPARE(m_session->loaded().size(), 1);
        QVERIFY(m_session->current()->id != first);
        // Deleting the last card leaves no card, and the session reports it has no favorites left.
        QVERIFY(test::awaitTask(m_session->deleteCurrent()));
        QVERIFY(!m_session->current());
        QCOMPARE(m_session->finished(), FavoritesTestSession::Finished::noFavorites);
        // Delete removes the row while archive keeps it, so the archived first card is the only
        // row left.
        const QList<QVariantList> rows = m_env.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0].toString(), first);
        QCOMPARE(rows[0][7].toInt(), 1);
        // Without a card there is nothing to archive.
        QVERIFY(!test::awaitTask(m_session->archiveCurrent()));
    }

    void failingArchiveChangesNothing()
    {
        saveVideo(u"file"_s, writeClip(u"file.mp4"_s));
        addFavorite(u"one"_s, u"file"_s);
        test::awaitTask(m_session->load());
        // The table is broken after the load, so there is a card to act on when the write fails.
        m_env.breakFavoritesTable();
        QVERIFY(!test::awaitTask(m_session->archiveCurrent()));
        QCOMPARE(m_session->current()->id, u"one"_s);
        QCOMPARE(m_session->loaded().size(), 1);
        // The learner is told, as when the server refuses.
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(u"归档失败："_s), qPrintable(m_messages.first()));
        // Delete fails the same way and adds its own message.
        QVERIFY(!test::awaitTask(m_session->deleteCurrent()));
        QCOMPARE(m_messages.size(), 2);
        QVERIFY2(m_messages.last().startsWith(u"删除失败："_s), qPrintable(m_messages.last()));
    }

    // A read that fails is not "no favorites": the learner may read again.
    void failedLoadIsAFailureNotEmpty()
    {
        // The table is broken before the first load, so the read itself fails.
        m_env.breakFavoritesTable();
        test::awaitTask(m_session->load());
        QCOMPARE(m_session->phase(), FavoritesTestSession::Phase::loadFailed);
        QVERIFY(m_session->loaded().isEmpty());
        // A retry while the table is still broken fails again instead of settling on an empty
        // list.
        test::awaitTask(m_session->retry());
        QCOMPARE(m_session->phase(), FavoritesTestSession::Phase::loadFailed);
    }

    void aLateLookupDoesNotBringBackAnOldCard()
    {
        // One playable favorite, so load covers and plays it once.
        saveVideo(u"file"_s, writeClip(u"file.mp4"_s));
        addFavorite(u"one"_s, u"file"_s);
        test::awaitTask(m_session->load());
        // A pick still waiting for its video when the mode changes.
        auto stale = m_session->next();
        test::awaitTask(m_session->chooseMode(FavoritesTestMode::silent));
        test::awaitTask(std::move(stale));
        QCOMPARE(m_session->mode(), FavoritesTestMode::silent);
        QVERIFY(!m_session->covered());
        QCOMPARE(m_plays.size(), 1); // only the first card's
    }
};

// Runs every private slot without a GUI application, with init before each test and cleanup after
// it.
QTEST_GUILESS_MAIN(TstFavoritesTestSession)
#include "tst_favorites_test_session.moc"
