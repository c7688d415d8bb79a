/*
 * Tests for the custom-subtitle store and its static SRT helpers: how a video key becomes a file
 * name, how cues are written as SRT and read back, what happens to unreadable or older-layout
 * files, and the pure list edits (merge, delete, extend, stats). Asynchronous store calls return
 * tasks that test::awaitTask runs to completion, so each check sees finished work. init() gives
 * every test a fresh temporary home and resets AppPathService, so the shared store's folder always
 * lies under that test's home documents and no files carry over between tests.
 */
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/subtitle_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Builds a cue from milliseconds; the cue holds its times as microseconds, so 1s is later printed
// as 1000000. Index defaults to 0 because most tests leave numbering to the store.
SubtitleCue cue(const QString& id, milliseconds start, milliseconds end, const QString& text, int index = 0)
{
    SubtitleCue c;
    c.id = id;
    c.startTime = start;
    c.endTime = end;
    c.text = text;
    c.index = index;
    return c;
}

// Flattens each cue to "id|start|end|text" with raw microsecond counts, so a failed QCOMPARE
// prints a readable list. Index, merge flags and timestamps are left out and are checked
// separately where they matter.
QStringList describe(const QList<SubtitleCue>& cues)
{
    QStringList out;
    for (const SubtitleCue& c : cues)
        out.append(QStringLiteral("%1|%2|%3|%4").arg(c.id).arg(c.startTime.count()).arg(c.endTime.count()).arg(c.text));
    return out;
}

// Returns the marker "<missing>" for a file that cannot be opened, so an absent file never
// compares equal to an expected empty QByteArray.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Creates the parent folders first, so tests can plant files in the store folder or beside a media
// path before the store has made that folder.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// First 12 hex digits of the SHA-256 of the key's UTF-8 bytes. The tests recompute the part of the
// file name that keeps apart keys whose sanitised tails collide.
QString digest(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

// Asking for the path also creates the store folder, but not the file; fileNames checks both.
QString pathFor(const QString& key)
{
    return test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(key));
}

// Returns the path the save wrote to.
QString save(const QString& key, const QList<SubtitleCue>& cues)
{
    return test::awaitTask(test::subtitleStore().saveCustomSubtitle(key, cues));
}

// An empty optional means there was no file to read. An empty list means there was a file with no
// cues.
std::optional<QList<SubtitleCue>> load(const QString& key)
{
    return test::awaitTask(test::subtitleStore().loadCustomSubtitle(key));
}

// The failure text of a save ("" when it succeeded).
QString saveFailure(const QString& key, const QList<SubtitleCue>& cues)
{
    // Only AppError is caught, so any other exception still fails the calling test.
    try {
        test::awaitTask(test::subtitleStore().saveCustomSubtitle(key, cues));
    } catch (const AppError& error) {
        return error.message();
    }
    // An empty string tells the caller that the save succeeded.
    return QString();
}

} // namespace

// Qt Test runs each private slot as one test, with init() before it and cleanup() after it. Slots
// ending in _data supply the rows for the slot of the same name.
class TestSubtitleStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

    // The folder where the shared store is expected to keep its files for this test's home; tests
    // build expected paths from it.
    QString storeFolder() const { return m_home->documents() + QStringLiteral("/Parlowen/subtitles"); }

private slots:
    void init()
    {
        // A new temporary home for every test keeps files written by one test out of the next.
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(m_home->isValid());
        // Reset after the new home exists, so that paths are worked out from this test's home and
        // not from an earlier one.
        AppPathService::resetForTests();
    }
    void cleanup()
    {
        // The home is dropped first and the service reset after it, so the next test does not
        // start with paths into a removed folder.
        m_home.reset();
        AppPathService::resetForTests();
    }

    // --- names ----------------------------------------------------------------------
    void fileNames_data()
    {
        // Rows show the sanitising rule: letters, digits, '.', '_' and '-' stay and every other
        // UTF-16 unit becomes '_'. "/视频/第一课.mp4" gives seven underscores and ".mp4"; an emoji is
        // two units and so two underscores; a 110-character key keeps only its last 80.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("tail");
        QTest::newRow("windows path") << QStringLiteral("C:\\Users\\me\\Videos\\lesson 1.mp4")
                                      << QStringLiteral("C__Users_me_Videos_lesson_1.mp4");
        QTest::newRow("keeps . _ -") << QStringLiteral("/v/a-b_c.d.mkv") << QStringLiteral("_v_a-b_c.d.mkv");
        QTest::newRow("chinese") << QStringLiteral("/视频/第一课.mp4") << QStringLiteral("_______.mp4");
        QTest::newRow("outside the BMP is two units") << QStringLiteral("a\U0001F600b") << QStringLiteral("a__b");
        QTest::newRow("last 80 characters") << QString(30, u'x') + QString(80, u'y') << QString(80, u'y');
        QTest::newRow("content address") << QStringLiteral("content://media/external/video/42")
                                         << QStringLiteral("content___media_external_video_42");
    }
    void fileNames()
    {
        QFETCH(QString, key);
        QFETCH(QString, tail);
        QCOMPARE(SubtitleEditorService::sanitizedKeyTail(key), tail);
        // Expected name: tail, '_', 12-digit digest, then "_custom.srt".
        const QString name = tail + u'_' + digest(key) + QStringLiteral("_custom.srt");
        QCOMPARE(SubtitleEditorService::customSubtitleFileName(key), name);
        QCOMPARE(pathFor(key), storeFolder() + u'/' + name);
        // Getting the path made the folder on the way, but no file exists until a save.
        QVERIFY(QFileInfo(storeFolder()).isDir());                // made on the way
        QVERIFY(!QFileInfo::exists(storeFolder() + u'/' + name)); // the file is not
    }

    void keysThatSanitiseAlikeGetTheirOwnFiles()
    {
        // Every Chinese name sanitises to underscores, and so would a blank
        // and a "#" at the same place: the digest keeps them apart.
        const QStringList keys{QStringLiteral("/视频/第一课.mp4"),    QStringLiteral("/视频/第二课.mp4"),
                               QStringLiteral("/v/a b.mp4"),          QStringLiteral("/v/a#b.mp4"),
                               QString(10, u'p') + QString(80, u'z'), QString(10, u'q') + QString(80, u'z')};
        QSet<QString> paths;
        for (const QString& key : keys)
            paths.insert(pathFor(key));
        // All six keys give distinct paths. That includes the two long keys whose last 80
        // characters are all 'z' and which differ only before the cut.
        QCOMPARE(paths.size(), keys.size());

        // Distinct paths are not enough: the two Chinese keys must also keep separate contents
        // through a save and a load.
        save(keys[0], {cue(u"a"_s, 1s, 2s, QStringLiteral("第一课"))});
        save(keys[1], {cue(u"a"_s, 1s, 2s, QStringLiteral("第二课"))});
        QCOMPARE(load(keys[0]).value().first().text, QStringLiteral("第一课"));
        QCOMPARE(load(keys[1]).value().first().text, QStringLiteral("第二课"));
    }

    // --- the store's folder ---------------------------------------------------------
    void aStoreKeepsToTheFolderItWasGiven()
    {
        // A service built with its own folder writes there rather than under the data root, and
        // creates the folder if it is missing.
        const QString folder = m_home->root() + u"/own/store"_s;
        const SubtitleEditorService own(folder);
        const QString key = u"/v/own.mp4"_s;
        const QString path = test::awaitTask(own.saveCustomSubtitle(key, {cue(u"a"_s, 1s, 2s, u"mine"_s)}));
        QCOMPARE(path, folder + u'/' + SubtitleEditorService::customSubtitleFileName(key)); // folder made on the way
        QCOMPARE(test::awaitTask(own.loadCustomSubtitle(key)).value().first().text, u"mine"_s);
        // The data root's store does not see it, nor the other way round.
        QVERIFY(!load(key));
        save(u"/v/root.mp4"_s, {cue(u"a"_s, 1s, 2s, u"root"_s)});
        QVERIFY(!test::awaitTask(own.loadCustomSubtitle(u"/v/root.mp4"_s)));
        // Exactly one file in the own folder: the root store's save did not land here, and no
        // temporary file was left.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    }

    // The save task is started, its service is destroyed, and only then is the task awaited. The
    // write must still finish, and a new service on the same folder must read it back.
    void aSaveFinishesAfterItsStoreHasGone()
    {
        const QString folder = m_home->root() + u"/gone"_s;
        auto own = std::make_unique<SubtitleEditorService>(folder);
        auto saving = own->saveCustomSubtitle(u"/v/a.mp4"_s, {cue(u"a"_s, 1s, 2s, u"kept"_s)});
        own.reset();
        const QString path = test::awaitTask(std::move(saving));
        QCOMPARE(test::awaitTask(SubtitleEditorService(folder).loadCustomSubtitle(u"/v/a.mp4"_s)).value().first().text,
                 u"kept"_s);
        QVERIFY(QFileInfo::exists(path));
    }

    // --- file format ----------------------------------------------------------------
    void fileFormat()
    {
        // 3723004 ms is 1 h 2 min 3 s 4 ms, written as 01:02:03,004. Blocks are numbered from 1
        // and separated by a blank line, and the last block has no trailing newline.
        const QString path = save(QStringLiteral("/v/a.mp4"),
                                  {cue(u"x"_s, 1000ms, 2500ms, QStringLiteral("Hello\nworld")),
                                   cue(u"y"_s, milliseconds(3723004), milliseconds(3724000), QStringLiteral("二"))});
        // The text is written as UTF-8; the final three bytes are the encoding of the second cue's
        // text.
        QCOMPARE(readAll(path),
                 QByteArray("1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n"
                            "2\n01:02:03,004 --> 01:02:04,000\n\xe4\xba\x8c"));
    }

    void formatSrtTime_data()
    {
        // Input is in microseconds. 1999 µs is truncated to ",001" rather than rounded. Hours are
        // not capped at two digits, so 100 h prints as "100:00:00,000". A negative time clamps to
        // zero.
        QTest::addColumn<qint64>("us");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00,000");
        QTest::newRow("sub-millisecond truncated") << qint64(1999) << QStringLiteral("00:00:00,001");
        QTest::newRow("1 h 2 min 3.004 s") << qint64(3723004000) << QStringLiteral("01:02:03,004");
        QTest::newRow("99 h") << qint64(99) * 3600000000 << QStringLiteral("99:00:00,000");
        QTest::newRow("100 h") << qint64(100) * 3600000000 << QStringLiteral("100:00:00,000");
        QTest::newRow("negative clamps to zero") << qint64(-5000) << QStringLiteral("00:00:00,000");
    }
    void formatSrtTime()
    {
        QFETCH(qint64, us);
        QFETCH(QString, text);
        QCOMPARE(SubtitleEditorService::formatSrtTime(microseconds(us)), text);
    }

    // Ids are not kept. A load numbers cues custom_cue_1, custom_cue_2 in file order, so
    // "merged_1" comes back as custom_cue_2 with index 2 and no merged flag. Markup and entities
    // stay as literal text. A loaded cue has createdAt set but no updatedAt.
    void roundTrip()
    {
        const QString key = QStringLiteral("/v/round.mp4");
        const QList<SubtitleCue> cues{cue(u"cue_9"_s, 1s, 2s, QStringLiteral("<i>kept as it is</i> &amp;")),
                                      cue(u"merged_1"_s, 3s, 4s, QStringLiteral("two\nlines"))};
        save(key, cues);
        const auto loaded = load(key);
        QVERIFY(loaded);
        QCOMPARE(describe(*loaded),
                 (QStringList{"custom_cue_1|1000000|2000000|<i>kept as it is</i> &amp;",
                              "custom_cue_2|3000000|4000000|two\nlines"}));
        QCOMPARE((*loaded)[1].index, 2);
        QVERIFY(!(*loaded)[1].isMerged);
        QVERIFY((*loaded)[1].createdAt.has_value());
        QVERIFY(!(*loaded)[1].updatedAt.has_value());
    }

    // The empty-text cue and the 100-hour cue do not come back. The survivor is custom_cue_2, its
    // place in the saved list, not 1.
    void cuesTheStoreCannotReadBack()
    {
        const QString key = QStringLiteral("/v/limits.mp4");
        save(key,
             {cue(u"a"_s, 1s, 2s, QString()), cue(u"b"_s, 3s, 4s, QStringLiteral("B")),
              cue(u"c"_s, std::chrono::hours(100), std::chrono::hours(101), QStringLiteral("Late"))});
        QCOMPARE(describe(load(key).value()), QStringList{"custom_cue_2|3000000|4000000|B"});
    }

    // The store writes 100 h and later with three hour digits; such a cue
    // must not come back at another time (100:22:15,999 as 00:22:15,999).
    void timesFromHundredHoursOnAreLeftOut_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        // late is 100 h 22 min 15.999 s, which is 361335999 ms. 1336000 ms and 1335999 ms are the
        // times 00:22:16,000 and 00:22:15,999, which such a cue would read as if the hundreds
        // digit were lost.
        const qint64 late = (100 * 3600 + 22 * 60 + 15) * 1000 + 999;
        QTest::newRow("start and end past 100 h") << late << late + 1000;
        QTest::newRow("start past 100 h, end before") << late << qint64(1336000);
        QTest::newRow("start before, end past 100 h") << qint64(1335999) << late;
        // Exactly 360000000 ms, that is 100 h, is already left out, even when the end is earlier.
        QTest::newRow("just 100 h") << qint64(360000000) << qint64(1000);
    }
    void timesFromHundredHoursOnAreLeftOut()
    {
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        const QString key = QStringLiteral("/v/late.mp4");
        const QList<SubtitleCue> source{cue(u"a"_s, 3s, 4s, QStringLiteral("B")),
                                        cue(u"b"_s, milliseconds(startMs), milliseconds(endMs), QStringLiteral("Late")),
                                        cue(u"c"_s, 5s, 6s, QStringLiteral("C"))};
        save(key, source);
        // Cue "c" keeps number 3 although the late cue before it is gone.
        const QStringList expected{"custom_cue_1|3000000|4000000|B", "custom_cue_3|5000000|6000000|C"};
        QCOMPARE(describe(load(key).value()), expected);
        // storedCues must predict exactly what a load returns, so callers can update their list
        // without reading the file again.
        QCOMPARE(describe(SubtitleEditorService::storedCues(source)), expected);
    }

    // An empty list writes a zero-byte file, and loading it gives an empty list rather than an
    // empty optional.
    void emptyListGivesEmptyFileNotNull()
    {
        const QString key = QStringLiteral("/v/empty.mp4");
        const QString path = save(key, {});
        QCOMPARE(readAll(path), QByteArray());
        const auto loaded = load(key);
        QVERIFY(loaded.has_value());
        QVERIFY(loaded->isEmpty());
    }

    // A missing file gives an empty optional and logs a line, not an error.
    void noFileGivesNull()
    {
        test::LogCapture log;
        QVERIFY(!load(QStringLiteral("/v/none.mp4")).has_value());
        QVERIFY(log.contains(QStringLiteral("No custom subtitle file found")));
    }

    // --- mends: blank lines, unique ids, atomic serial writes, unreadable files -------
    void blankLinesInsideACueAreCollapsed_data()
    {
        // A blank line would end an SRT block, so lines that are empty or hold only blanks and
        // tabs are removed. CR LF and lone CR become LF, a leading break is dropped, and the
        // indent of the next real line is kept.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty line") << QStringLiteral("A\n\nB") << QStringLiteral("A\nB");
        QTest::newRow("line of blanks") << QStringLiteral("A\n  \t\nB") << QStringLiteral("A\nB");
        QTest::newRow("several, CR LF") << QStringLiteral("A\r\n\r\n\r\nB\r\rC") << QStringLiteral("A\nB\nC");
        QTest::newRow("leading line break") << QStringLiteral("\nA") << QStringLiteral("A");
        QTest::newRow("indent after the break kept") << QStringLiteral("A\n\n  B") << QStringLiteral("A\n  B");
    }
    void blankLinesInsideACueAreCollapsed()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        const QString key = QStringLiteral("/v/blank.mp4");
        save(key, {cue(u"a"_s, 1s, 2s, text), cue(u"b"_s, 3s, 4s, QStringLiteral("next"))});
        QCOMPARE(describe(load(key).value()),
                 (QStringList{"custom_cue_1|1000000|2000000|" + stored, "custom_cue_2|3000000|4000000|next"}));
    }

    // The empty-text cue at position 3 is dropped, so C comes back as custom_cue_4 with index 4.
    // Every returned id is built from the position, whatever the source id was.
    void idsAfterASaveAreUnique()
    {
        // A source that repeats cue numbers gives repeated ids ...
        const QList<SubtitleCue> source{cue(u"cue_1"_s, 1s, 2s, QStringLiteral("A")),
                                        cue(u"cue_1"_s, 3s, 4s, QStringLiteral("B")), cue(u"x"_s, 5s, 6s, QString()),
                                        cue(u"cue_1"_s, 7s, 8s, QStringLiteral("C"))};
        const QString key = QStringLiteral("/v/ids.mp4");
        save(key, source);
        // ... the store's copy does not, and storedCues() says what it holds.
        const QList<SubtitleCue> loaded = load(key).value();
        QCOMPARE(describe(loaded),
                 (QStringList{"custom_cue_1|1000000|2000000|A", "custom_cue_2|3000000|4000000|B",
                              "custom_cue_4|7000000|8000000|C"}));
        // The same stored list comes back from storedCues and from an actual load.
        QCOMPARE(describe(SubtitleEditorService::storedCues(source)), describe(loaded));
        QList<int> indexes;
        for (const SubtitleCue& c : SubtitleEditorService::storedCues(source))
            indexes.append(c.index);
        QCOMPARE(indexes, (QList<int>{1, 2, 4}));
    }

    // Parsing takes ids from block numbers. A repeated number gets a suffix counting its use, so
    // the second and third "1" become custom_cue_1_2 and custom_cue_1_3. The index stays the block
    // number, 1.
    void repeatedNumbersInAFileGetDistinctIds()
    {
        const auto cues = SubtitleEditorService::parseSrtString(QStringLiteral(
            "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n1\n00:00:05,000 --> "
            "00:00:06,000\nC\n\n1\n00:00:07,000 --> 00:00:08,000\nD\n\n3\n00:00:09,000 --> 00:00:10,000\nE"));
        QVERIFY(cues);
        QStringList ids;
        for (const SubtitleCue& c : *cues)
            ids.append(c.id);
        QCOMPARE(ids,
                 (QStringList{"custom_cue_1", "custom_cue_2", "custom_cue_1_2", "custom_cue_1_3", "custom_cue_3"}));
        QCOMPARE(cues->at(2).index, 1);
    }

    // Forty saves of one key are started before any is awaited. Each list is longer than the one
    // before (200 + 37·round cues), so the writes take different times. The file must end up
    // holding exactly the last list's formatSrt text in UTF-8.
    void savesOfOneKeyDoNotInterleaveAndTheLastWins()
    {
        const QString key = QStringLiteral("/v/race.mp4");
        std::vector<QCoro::Task<QString>> saves;
        QList<QByteArray> contents;
        // Every cue in these lists shares the id "c"; the file content does not depend on ids.
        for (int round = 0; round < 40; ++round) {
            QList<SubtitleCue> cues;
            for (int i = 0; i < 200 + round * 37; ++i)
                cues.append(cue(u"c"_s, milliseconds(i * 1000), milliseconds(i * 1000 + 500),
                                QStringLiteral("round %1 cue %2").arg(round).arg(i)));
            contents.append(SubtitleEditorService::formatSrt(cues).toUtf8());
            saves.push_back(test::subtitleStore().saveCustomSubtitle(key, cues));
        }
        QString path;
        // Each task is awaited in order; every one returns the same path.
        for (auto& task : saves)
            path = test::awaitTask(task);
        QCOMPARE(readAll(path), contents.last());
        // Only the file itself is left (no temporary files).
        QCOMPARE(QDir(storeFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    }

    // A load started after two saves of the same key must see the second one: operations on one
    // key run in the order they were started.
    void loadQueuedAfterASaveSeesIt()
    {
        const QString key = QStringLiteral("/v/order.mp4");
        auto first = test::subtitleStore().saveCustomSubtitle(key, {cue(u"a"_s, 1s, 2s, QStringLiteral("old"))});
        auto second = test::subtitleStore().saveCustomSubtitle(key, {cue(u"a"_s, 1s, 2s, QStringLiteral("new"))});
        auto loaded = test::subtitleStore().loadCustomSubtitle(key);
        QCOMPARE(test::awaitTask(loaded).value().first().text, QStringLiteral("new"));
        // The saves are awaited afterwards, so no task is left unfinished when the test ends.
        test::awaitTask(first);
        test::awaitTask(second);
    }

    void unreadableFileIsMovedAsideNotReplaced_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Rows hold bytes the store cannot use and the reason text it logs: bytes that are not
        // UTF-8, or valid text in which no block parses.
        QTest::newRow("invalid UTF-8") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n\xc4\xe3\xba\xc3")
                                       << QStringLiteral("invalid UTF-8 at byte offset");
        // Valid text, but not one block the store can read: a fresh
        // extraction would overwrite it just the same.
        QTest::newRow("times with dots") << QByteArray(
            "1\n00:00:01.000 --> 00:00:02.000\n\xe4\xbd\xa0\xe5\xa5\xbd\n\n2\n00:00:03.000 --> "
            "00:00:04.000\nB") << QStringLiteral("no readable cue in ");
        QTest::newRow("text only") << QByteArray("my notes\n") << QStringLiteral("no readable cue in ");
    }

    // An unreadable file gives no cues. The store logs an error and a move-aside line, and renames
    // the file to "<name>.unreadable-<suffix>" with its bytes unchanged, reporting that path in
    // setAsidePath. A later save then writes a new file without touching the kept one.
    void unreadableFileIsMovedAsideNotReplaced()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString key = QStringLiteral("/v/broken.mp4");
        const QString path = pathFor(key);
        writeAll(path, bytes);
        test::LogCapture log;
        const auto read = test::awaitTask(test::subtitleStore().readCustomSubtitle(key));
        QVERIFY(!read.cues.has_value());
        QVERIFY(log.contains(QStringLiteral("ERROR: Failed to load custom subtitle: ") + reason));
        QVERIFY(log.contains(QStringLiteral("Moved unreadable custom subtitle aside: ")));
        QVERIFY(!QFileInfo::exists(path));
        // Exactly one set-aside file must match the name pattern.
        const QStringList aside = QDir(storeFolder()).entryList({QFileInfo(path).fileName() + ".unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read.setAsidePath, storeFolder() + u'/' + aside.first());
        QCOMPARE(readAll(read.setAsidePath), bytes);

        // A fresh working copy can now be written without touching the kept one.
        save(key, {cue(u"a"_s, 1s, 2s, QStringLiteral("fresh"))});
        QCOMPARE(load(key).value().first().text, QStringLiteral("fresh"));
        QCOMPARE(readAll(read.setAsidePath), bytes);
        // Once a readable file is back in place, a read reports no set-aside path.
        QVERIFY(test::awaitTask(test::subtitleStore().readCustomSubtitle(key)).setAsidePath.isEmpty());
    }

    // A file of only line breaks, blanks and a byte-order mark counts as an empty list, not as
    // unreadable, and it stays where it is.
    void blankFileIsAnEmptyListNotUnreadable()
    {
        const QString key = QStringLiteral("/v/blank-file.mp4");
        writeAll(pathFor(key), "\n \r\n\xef\xbb\xbf");
        const auto read = test::awaitTask(test::subtitleStore().readCustomSubtitle(key));
        QVERIFY(read.cues.has_value() && read.cues->isEmpty());
        QVERIFY(read.setAsidePath.isEmpty());
        QVERIFY(QFileInfo::exists(pathFor(key)));
    }

    void writeFailureReachesTheCaller()
    {
        const QString key = QStringLiteral("/v/blocked.mp4");
        // A folder created at the file's own path makes the write fail, and the AppError message
        // must start with "Cannot write ".
        QVERIFY(QDir().mkpath(pathFor(key))); // a folder where the file should go
        const QString failure = saveFailure(key, {cue(u"a"_s, 1s, 2s, QStringLiteral("A"))});
        QVERIFY2(failure.startsWith(QStringLiteral("Cannot write ")), qPrintable(failure));
    }

    // --- older layouts ----------------------------------------------------------------
    void legacyFileBesideTheMediaIsMovedIn()
    {
        // The older layout kept "<media base name>_custom.srt" beside the media file. A load of
        // the media key reads it, moves it into the store under the new name, and leaves nothing
        // at the old place.
        const QString media = m_home->root() + QStringLiteral("/Videos/lesson.mp4");
        const QString legacy = m_home->root() + QStringLiteral("/Videos/lesson_custom.srt");
        QCOMPARE(SubtitleEditorService::legacyCustomSubtitlePath(media), legacy);
        writeAll(legacy, "1\n00:00:01,000 --> 00:00:02,000\nOld layout");
        QCOMPARE(describe(load(media).value()), QStringList{"custom_cue_1|1000000|2000000|Old layout"});
        QVERIFY(!QFileInfo::exists(legacy));
        QVERIFY(QFileInfo::exists(pathFor(media)));
    }

    void contentAddressesHaveNoLegacyFile() { QVERIFY(!load(QStringLiteral("content://x/lesson.mp4")).has_value()); }

    // One key alone cannot tell whether a file of the earlier naming is its
    // own: a load never takes it.
    void fileOfTheEarlierNamingIsNotTakenByALoad()
    {
        const QString key = QStringLiteral("/v/earlier.mp4");
        // The earlier store name is the sanitised key plus "_custom.srt", with no digest, so
        // several keys can share it.
        const QString shared = storeFolder() + u'/' + SubtitleEditorService::sharedCustomSubtitleFileName(key);
        QCOMPARE(QFileInfo(shared).fileName(), QStringLiteral("_v_earlier.mp4_custom.srt"));
        writeAll(shared, "1\n00:00:01,000 --> 00:00:02,000\nEarlier");
        // The load neither reads the shared file nor copies it to the key's own path.
        QVERIFY(!load(key).has_value());
        QVERIFY(!QFileInfo::exists(pathFor(key)));
        QVERIFY(QFileInfo::exists(shared));
    }

    void earlierCopiesGoToTheOneVideoTheyWereMadeFrom_data()
    {
        // Rows for adoption from a list of library keys: the shared file moves only when exactly
        // one distinct listed key gives its name. A key listed twice counts once. "/v/earlier.mp4"
        // and "/v_earlier.mp4" both give "_v_earlier.mp4", and the two Chinese names both give
        // "_v____.mp4", so the file stays.
        QTest::addColumn<QString>("madeFor"); // the key the earlier file was named after
        QTest::addColumn<QStringList>("libraryKeys");
        QTest::addColumn<QString>("owner"); // "": the file stays where it is
        QTest::newRow("the only key with that name")
            << "/v/earlier.mp4" << QStringList{"/v/earlier.mp4", "/v/other.mp4"} << "/v/earlier.mp4";
        QTest::newRow("one key listed in two data spaces")
            << "/v/earlier.mp4" << QStringList{"/v/earlier.mp4", "/v/earlier.mp4"} << "/v/earlier.mp4";
        QTest::newRow("two keys give the name")
            << "/v/earlier.mp4" << QStringList{"/v/earlier.mp4", "/v_earlier.mp4"} << "";
        QTest::newRow("same-length Chinese names")
            << "/v/第一课.mp4" << QStringList{"/v/第一课.mp4", "/v/第二课.mp4"} << "";
        // Here the only listed key gives the same name, yet the file still stays.
        QTest::newRow("a Chinese name alone") << "/v/第一课.mp4" << QStringList{"/v/第二课.mp4"} << "";
        QTest::newRow("no key gives the name") << "/v/gone.mp4" << QStringList{"/v/other.mp4"} << "";
    }

    void earlierCopiesGoToTheOneVideoTheyWereMadeFrom()
    {
        QFETCH(QString, madeFor);
        QFETCH(QStringList, libraryKeys);
        QFETCH(QString, owner);
        const QString shared = storeFolder() + u'/' + SubtitleEditorService::sharedCustomSubtitleFileName(madeFor);
        writeAll(shared, "1\n00:00:01,000 --> 00:00:02,000\nEarlier");
        test::LogCapture log;
        // The returned count is the number of files moved, 0 or 1 here.
        const int moved = test::awaitTask(test::subtitleStore().adoptLegacyCopies(libraryKeys));
        QCOMPARE(moved, owner.isEmpty() ? 0 : 1);
        // After a move the shared file is gone, so the file is never copied to more than one
        // owner.
        QCOMPARE(QFileInfo::exists(shared), owner.isEmpty()); // moved, never copied
        for (const QString& key : std::as_const(libraryKeys)) {
            const auto cues = load(key);
            if (key == owner)
                QCOMPARE(cues.value_or(QList<SubtitleCue>{}).value(0).text, QStringLiteral("Earlier"));
            else
                QVERIFY2(!cues.has_value(), qPrintable(key));
        }
        // The left-in-place log line is expected only when some key gave the file's name; when no
        // key did, no log line is checked.
        if (owner.isEmpty() && madeFor != "/v/gone.mp4")
            QVERIFY(log.contains(QStringLiteral("Left custom subtitle of the earlier naming in place")));
    }

    // When the key already has its own stored file, adoption moves nothing and returns 0, the own
    // copy keeps its text, and the shared file stays.
    void earlierCopyNeverReplacesTheVideosOwn()
    {
        const QString key = QStringLiteral("/v/earlier.mp4");
        save(key, {cue(u"a"_s, 1s, 2s, QStringLiteral("Own"))});
        const QString shared = storeFolder() + u'/' + SubtitleEditorService::sharedCustomSubtitleFileName(key);
        writeAll(shared, "1\n00:00:01,000 --> 00:00:02,000\nEarlier");
        QCOMPARE(test::awaitTask(test::subtitleStore().adoptLegacyCopies({key})), 0);
        QCOMPARE(load(key).value().first().text, QStringLiteral("Own"));
        QVERIFY(QFileInfo::exists(shared));
    }

    // --- SRT text parsing ---------------------------------------------------------------
    void parseSrtTimeLine_data()
    {
        // Rows: the range "HH:MM:SS,mmm --> HH:MM:SS,mmm" may sit anywhere in the line, with
        // exactly one blank on each side of the arrow and two-digit hours. -1 means no range is
        // expected.
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::newRow("plain") << QStringLiteral("00:00:01,000 --> 00:00:02,500") << qint64(1000) << qint64(2500);
        QTest::newRow("text around") << QStringLiteral("ab00:01:00,001 --> 00:01:00,002xyz") << qint64(60001)
                                     << qint64(60002);
        // "0:00:00,000" has one hour digit, so the match is the later, complete range.
        QTest::newRow("second occurrence")
            << QStringLiteral("0:00:00,000 --> 1 00:00:03,000 --> 00:00:04,000") << qint64(3000) << qint64(4000);
        // Fields are not range-checked: 99 min 99.999 s gives 99·60000 + 99999 = 6039999 ms.
        QTest::newRow("no range check") << QStringLiteral("00:99:99,999 --> 00:00:00,000") << qint64(6039999)
                                        << qint64(0);
        QTest::newRow("dot") << QStringLiteral("00:00:01.000 --> 00:00:02.000") << qint64(-1) << qint64(-1);
        QTest::newRow("two blanks") << QStringLiteral("00:00:01,000  --> 00:00:02,000") << qint64(-1) << qint64(-1);
        QTest::newRow("three hour digits")
            << QStringLiteral("100:00:01,000 --> 100:00:02,000") << qint64(-1) << qint64(-1);
        QTest::newRow("three hour digits, end under 100 h")
            << QStringLiteral("100:22:15,999 --> 00:22:16,000") << qint64(-1) << qint64(-1);
        // A third hour digit is refused even after other text, so "100:" is never read as "00:".
        QTest::newRow("three hour digits after text")
            << QStringLiteral("a100:22:15,999 --> 00:22:16,000") << qint64(-1) << qint64(-1);
        QTest::newRow("short") << QStringLiteral("00:00:01,000 --> 00:00:02,00") << qint64(-1) << qint64(-1);
        QTest::newRow("empty") << QString() << qint64(-1) << qint64(-1);
    }
    void parseSrtTimeLine()
    {
        QFETCH(QString, line);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        const auto range = SubtitleEditorService::parseSrtTimeLine(line);
        // A negative expected start marks a row where no range may be found.
        if (startMs < 0) {
            QVERIFY(!range);
            return;
        }
        QVERIFY(range);
        QCOMPARE(range->first, microseconds(milliseconds(startMs)));
        QCOMPARE(range->second, microseconds(milliseconds(endMs)));
    }

    void parseSrtString()
    {
        // Empty input and input without any block give an empty optional rather than an empty
        // list.
        QVERIFY(!SubtitleEditorService::parseSrtString(QString()));
        QVERIFY(!SubtitleEditorService::parseSrtString(QStringLiteral("nothing here")));
        test::LogCapture log;
        // The leading byte-order mark is skipped. The first block's number "one" is not numeric,
        // so that block is dropped and logged as block 0, a zero-based count. The second block is
        // kept with its markup, and its id comes from its number 2.
        const auto cues = SubtitleEditorService::parseSrtString(QStringLiteral(
            "\uFEFFone\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\n<b>B</b>"));
        QVERIFY(cues);
        QCOMPARE(describe(*cues), QStringList{"custom_cue_2|3000000|4000000|<b>B</b>"});
        QVERIFY(log.contains(QStringLiteral("Error parsing SRT block 0: ")));
    }

    // --- list edits -----------------------------------------------------------------------
    void mergeCues_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("ids in order") << QStringList{"A", "B"};
        QTest::newRow("ids reversed") << QStringList{"B", "A"};
    }
    // Merging A and B, named in either order, replaces them with one cue at A's place. It takes
    // the earliest start and the end of the cue that starts last (3 s, although A ends at 6 s).
    // The texts are joined with one blank, giving "first " + " " + "second", and A's index is
    // used. mergedFrom follows list order, not the order of ids.
    void mergeCues()
    {
        QFETCH(QStringList, ids);
        const QList<SubtitleCue> cues{
            cue(u"Z"_s, 0s, 1s, QStringLiteral("zero"), 1), cue(u"A"_s, 1s, 6s, QStringLiteral("first "), 2),
            cue(u"B"_s, 2s, 3s, QStringLiteral("second"), 3), cue(u"C"_s, 7s, 8s, QStringLiteral("last"), 4)};
        const QList<SubtitleCue> merged = SubtitleEditorService::mergeCues(cues, ids);
        QCOMPARE(merged.size(), 3);
        QCOMPARE(merged[0].id, QStringLiteral("Z"));
        QCOMPARE(merged[2].id, QStringLiteral("C"));
        const SubtitleCue& m = merged[1];
        QVERIFY(m.id.startsWith(QStringLiteral("merged_")));
        QCOMPARE(m.startTime, microseconds(1s));
        QCOMPARE(m.endTime, microseconds(3s)); // the end of the cue that starts last
        QCOMPARE(m.text, QStringLiteral("first  second"));
        QCOMPARE(m.index, 2);
        QVERIFY(m.isMerged);
        QCOMPARE(m.mergedFrom, (QStringList{"A", "B"}));
        QVERIFY(m.createdAt && m.updatedAt);
        // Two merges never share an id.
        QVERIFY(SubtitleEditorService::mergeCues(cues, ids)[1].id != m.id);
    }

    // Each row is refused, and the list comes back unchanged with an error logged. A repeated id
    // still counts as too few cues, and "D" matches two cues, so ids A and D name three cues
    // rather than two.
    void mergeRefusals_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("one id") << QStringList{"A"} << QStringLiteral("ERROR: Need at least 2 cues to merge");
        QTest::newRow("unknown id") << QStringList{"A", "Q"}
                                    << QStringLiteral("ERROR: Some cues not found in the list");
        QTest::newRow("same id twice") << QStringList{"A", "A"}
                                       << QStringLiteral("ERROR: Some cues not found in the list");
        QTest::newRow("id shared by two cues")
            << QStringList{"A", "D"} << QStringLiteral("ERROR: Some cues not found in the list");
    }
    void mergeRefusals()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, logLine);
        const QList<SubtitleCue> cues{cue(u"A"_s, 1s, 2s, QStringLiteral("a")),
                                      cue(u"D"_s, 3s, 4s, QStringLiteral("d")),
                                      cue(u"D"_s, 5s, 6s, QStringLiteral("d2"))};
        test::LogCapture log;
        QCOMPARE(SubtitleEditorService::mergeCues(cues, ids), cues);
        QVERIFY(log.contains(logLine));
    }

    // Every cue carrying the id is removed, not just the first. An unknown id leaves the list
    // unchanged.
    void deleteCue()
    {
        const QList<SubtitleCue> cues{cue(u"A"_s, 1s, 2s, QStringLiteral("a")),
                                      cue(u"B"_s, 3s, 4s, QStringLiteral("b")),
                                      cue(u"A"_s, 5s, 6s, QStringLiteral("a2"))};
        QCOMPARE(describe(SubtitleEditorService::deleteCue(cues, QStringLiteral("A"))),
                 QStringList{"B|3000000|4000000|b"});
        QCOMPARE(SubtitleEditorService::deleteCue(cues, QStringLiteral("none")), cues);
    }

    // Rows: an end is moved up to 500 ms later but stays at least 10 ms before the next start, and
    // is never made earlier. Next at 2300 gives min(2500, 2290) = 2290. Next at 2005 would allow
    // only 1995, so the end stays 2000, as it does for an overlap.
    void extendCueEndings_data()
    {
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<qint64>("nextStartMs"); // -1: last cue
        QTest::addColumn<qint64>("expectedEndMs");
        QTest::newRow("next close") << qint64(2000) << qint64(2300) << qint64(2290);
        QTest::newRow("next far") << qint64(2000) << qint64(5000) << qint64(2500);
        QTest::newRow("next almost touching") << qint64(2000) << qint64(2005) << qint64(2000);
        QTest::newRow("next overlapping") << qint64(2000) << qint64(1500) << qint64(2000);
        QTest::newRow("last cue") << qint64(2000) << qint64(-1) << qint64(2500);
    }
    void extendCueEndings()
    {
        QFETCH(qint64, endMs);
        QFETCH(qint64, nextStartMs);
        QFETCH(qint64, expectedEndMs);
        QList<SubtitleCue> cues{cue(u"a"_s, 1000ms, milliseconds(endMs), QStringLiteral("a"))};
        if (nextStartMs >= 0)
            cues.append(cue(u"b"_s, milliseconds(nextStartMs), milliseconds(nextStartMs + 10000), QStringLiteral("b")));
        const QList<SubtitleCue> out = SubtitleEditorService::extendCueEndings(cues);
        QCOMPARE(out.size(), cues.size());
        QCOMPARE(out[0].endTime, microseconds(milliseconds(expectedEndMs)));
        // updatedAt is set only on a cue whose end actually moved.
        QCOMPARE(out[0].updatedAt.has_value(), expectedEndMs != endMs);
        QCOMPARE(cues[0].endTime, microseconds(milliseconds(endMs))); // the input is untouched
        QVERIFY(SubtitleEditorService::extendCueEndings({}).isEmpty());
    }

    void subtitleStats()
    {
        // An empty list gives default stats rather than dividing by zero.
        QCOMPARE(SubtitleEditorService::getSubtitleStats({}), SubtitleEditorService::SubtitleStats{});
        QList<SubtitleCue> cues{cue(u"a"_s, 1s, 2s, QStringLiteral("a")), cue(u"b"_s, 3s, 4s, QStringLiteral("b")),
                                cue(u"c"_s, 2s, 11s, QStringLiteral("c"))};
        cues[1].isMerged = true;
        const auto stats = SubtitleEditorService::getSubtitleStats(cues);
        QCOMPARE(stats.totalCues, 3);
        // The 10 s is the last end, 11 s, minus the first start, 1 s, not the 11 s sum of cue
        // lengths. The average is 10 s over 3 cues, cut to whole microseconds: 3333333.
        QCOMPARE(stats.totalDuration, microseconds(10s));
        QCOMPARE(stats.averageDuration, microseconds(3333333));
        QCOMPARE(stats.mergedCues, 1);
    }
};

// Runs the tests with a plain core application and no GUI. The moc output is included because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSubtitleStore)
#include "tst_subtitle_store.moc"
