// The favorites page's rules without its widgets: the four orders of its
// rows (byVideo grouping, the seeded random order), the time shown, the
// details decoded from a favorite's extra text, the app-bar actions that fit
// a window width, the selection, and the relink overrides over a real
// preferences file per data space.
#include "core/preferences/preferences_store.h"
#include "core/utils/duration.h"
#include "features/study/application/favorites_relink_overrides.h"
#include "features/study/domain/favorite_details.h"
#include "features/study/domain/favorites_sorting.h"
#include "support/temp_home.h"

#include <QSet>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registering the sort mode as a metatype lets the data-driven tests carry it in a QTest column
// and read it back with QFETCH.
Q_DECLARE_METATYPE(parlowen::FavoritesSortMode)

namespace {

// A createdDay of zero or less leaves createdAt unset, and updatedAt is set only when a day is
// given. Set days fall in one fixed month at noon UTC, so days compare like plain integers.
Favorite favorite(const QString& id, const QString& videoId, int createdDay, std::optional<int> updatedDay = {})
{
    Favorite f;
    f.id = id;
    f.videoId = videoId;
    f.type = FavoriteType::sentence;
    f.content = u"Sentence "_s + id;
    if (createdDay > 0)
        f.createdAt = IsoDateTime::utc(2026, 3, createdDay, 12);
    if (updatedDay)
        f.updatedAt = IsoDateTime::utc(2026, 3, *updatedDay, 12);
    return f;
}

// a: v2 day 3; b: v1 day 5 (updated day 9); c: v1 day 7; d: v2 day 1; e: no dates (the epoch).
QList<Favorite> sample()
{
    // byVideo puts e first because its video id v0 sorts before v1 and v2. Inside v1, b ranks by
    // its update on day 9, ahead of c's creation on day 7.
    return {favorite(u"a"_s, u"v2"_s, 3), favorite(u"b"_s, u"v1"_s, 5, 9), favorite(u"c"_s, u"v1"_s, 7),
            favorite(u"d"_s, u"v2"_s, 1), favorite(u"e"_s, u"v0"_s, 0)};
}

// Reducing rows to their ids makes a failed QCOMPARE print a readable order instead of whole
// favorites.
QStringList ids(const QList<Favorite>& favorites)
{
    QStringList out;
    for (const Favorite& f : favorites)
        out << f.id;
    return out;
}

// With i % 7 videos and 1 + i % 28 days, many rows share both a video and a day, which exercises
// the id tie-break. For example, i = 0 and i = 28 both give video v0 on day 1. Ids are decimal
// text, so they compare as strings ("10" < "9").
QList<Favorite> many(int count)
{
    QList<Favorite> out;
    for (int i = 0; i < count; ++i)
        out << favorite(QString::number(i), u"v"_s + QString::number(i % 7), 1 + i % 28);
    return out;
}

} // namespace

// Each test gets a fresh temporary home and a fresh preferences singleton, so stored overrides
// never leak between tests.
class TstFavoritesPageRules : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        // The singleton is dropped after the new home exists, so the next instance() call builds a
        // new store rather than reusing the previous test's one.
        PreferencesStore::resetInstance();
    }

    void cleanup()
    {
        // The store is released before the temporary home is destroyed, reversing the order of
        // init.
        PreferencesStore::resetInstance();
        m_home.reset();
    }

    // ---- order ----------------------------------------------------------------------------

    void sorting_data()
    {
        QTest::addColumn<FavoritesSortMode>("mode");
        QTest::addColumn<QStringList>("order");
        // Trace: b (updated day 9), c (7), a (3), d (1), then e, which has no date and sorts as
        // the oldest possible.
        QTest::newRow("newest first (updatedAt before createdAt, no date last)")
            << FavoritesSortMode::newestFirst << QStringList{u"b"_s, u"c"_s, u"a"_s, u"d"_s, u"e"_s};
        QTest::newRow("oldest first") << FavoritesSortMode::oldestFirst
                                      << QStringList{u"e"_s, u"d"_s, u"a"_s, u"c"_s, u"b"_s};
        // Groups are ordered by ascending video id (v0, v1, v2), and each group is newest first: b
        // before c in v1, a before d in v2.
        QTest::newRow("by video, newest first inside")
            << FavoritesSortMode::byVideo << QStringList{u"e"_s, u"b"_s, u"c"_s, u"a"_s, u"d"_s};
    }

    void sorting()
    {
        QFETCH(FavoritesSortMode, mode);
        QFETCH(QStringList, order);
        QCOMPARE(ids(applyFavoritesSorting(sample(), mode)), order);
    }

    void byVideoKeepsEachVideoTogetherNewestFirst()
    {
        const QList<Favorite> sorted = applyFavoritesSorting(many(200), FavoritesSortMode::byVideo);
        QCOMPARE(sorted.size(), 200);
        // Holds every video id whose run of rows has ended. Seeing one of them again would mean
        // its group was split.
        QSet<QString> closed;
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            if (i > 0 && sorted[i].videoId != sorted[i - 1].videoId) {
                closed.insert(sorted[i - 1].videoId);
                QVERIFY2(!closed.contains(sorted[i].videoId), qPrintable(sorted[i].videoId));
                // Consecutive groups must also ascend by video id, not just stay contiguous.
                QVERIFY(sorted[i - 1].videoId < sorted[i].videoId);
            } else if (i > 0) {
                // Inside a group, the earlier row must compare greater, meaning newer. On equal
                // dates, the smaller id must come first.
                const auto order = favoriteSortDate(sorted[i - 1]) <=> favoriteSortDate(sorted[i]);
                QVERIFY(order > 0 || (order == 0 && sorted[i - 1].id < sorted[i].id));
            }
        }
    }

    void byVideoBreaksTiesById()
    {
        // The input is in reverse id order and all three share a video and a day, so only the id
        // tie-break can produce a, m, z.
        const QList<Favorite> same{favorite(u"z"_s, u"v"_s, 2), favorite(u"m"_s, u"v"_s, 2),
                                   favorite(u"a"_s, u"v"_s, 2)};
        QCOMPARE(ids(applyFavoritesSorting(same, FavoritesSortMode::byVideo)), (QStringList{u"a"_s, u"m"_s, u"z"_s}));
    }

    void randomOrder_data()
    {
        QTest::addColumn<qint64>("seed");
        QTest::newRow("0") << qint64(0);
        QTest::newRow("42") << qint64(42);
        // This is the largest value the seed function can return (see the range check below).
        QTest::newRow("largest 31-bit") << qint64(0x7FFFFFFF);
    }

    void randomOrder()
    {
        QFETCH(qint64, seed);
        const QList<Favorite> input = many(200);
        const QStringList first = ids(applyFavoritesSorting(input, FavoritesSortMode::random, seed));
        // The same seed, the same order, every time (rebuilds and refreshes).
        QCOMPARE(ids(applyFavoritesSorting(input, FavoritesSortMode::random, seed)), first);
        // A shuffle of the same favorites, not the input order.
        QStringList sortedFirst = first;
        // Sorting both id lists compares them as multisets, so the shuffle must keep every
        // favorite exactly once.
        QStringList sortedInput = ids(input);
        sortedFirst.sort();
        sortedInput.sort();
        QCOMPARE(sortedFirst, sortedInput);
        // With 200 rows, a shuffle that leaves the input order untouched is treated as a failure.
        QVERIFY(first != ids(input));
        // Another seed, as a rule, another order.
        QVERIFY(ids(applyFavoritesSorting(input, FavoritesSortMode::random, seed ^ 1)) != first);
    }

    void randomSeedIsTheClockInMicrosecondsMasked()
    {
        const std::chrono::system_clock::time_point at{std::chrono::microseconds(0x123456789ABCLL)};
        // The seed is the microsecond count since the epoch ANDed with 0x7FFFFFFF, keeping only
        // the low 31 bits, so it is never negative.
        QCOMPARE(favoritesRandomSeed(at), qint64(0x123456789ABCLL & 0x7FFFFFFF));
        const qint64 now = favoritesRandomSeed(std::chrono::system_clock::now());
        // The live clock can only be checked for range, not for an exact value.
        QVERIFY(now >= 0 && now <= 0x7FFFFFFF);
    }

    void sortMenuValues()
    {
        QStringList values;
        for (const FavoritesSortEntry& entry : favoritesSortEntries())
            values << entry.value;
        // These are the menu's values in display order. Other menu values such as toggle_view map
        // to no sort mode instead of a default.
        QCOMPARE(values, (QStringList{u"sort_time_desc"_s, u"sort_time_asc"_s, u"sort_video"_s, u"sort_random"_s}));
        QCOMPARE(favoritesSortModeFor(u"sort_video"_s), std::optional(FavoritesSortMode::byVideo));
        QCOMPARE(favoritesSortModeFor(u"toggle_view"_s), std::nullopt);
    }

    // ---- the time shown ---------------------------------------------------------------------

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("shown");
        // 3725 s is 1 h, 2 min and 5 s. An hour field appears only from one hour up; minutes and
        // seconds are always two digits.
        QTest::newRow("3725 s") << qint64(3725'000'000) << u"01:02:05"_s;
        QTest::newRow("65 s") << qint64(65'000'000) << u"01:05"_s;
        // Fractions of a second are dropped, not rounded: 3599.9 s shows 59:59, not 01:00:00.
        QTest::newRow("59 min 59.9 s") << qint64(3599'900'000) << u"59:59"_s;
        QTest::newRow("1 h 2 min 3 s") << qint64(3723'000'000) << u"01:02:03"_s;
        QTest::newRow("zero") << qint64(0) << u"00:00"_s;
        QTest::newRow("one hour") << qint64(3600'000'000) << u"01:00:00"_s;
    }

    void formatDuration()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, shown);
        QCOMPARE(parlowen::formatDuration(std::chrono::microseconds(micros)), shown);
    }

    // ---- details ------------------------------------------------------------------------------

    void details_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("meaning");   // "<none>" for none
        QTest::addColumn<QString>("markdown");  // analysis or translation
        QTest::addColumn<QStringList>("lists"); // source, examples, synonyms, antonyms joined with "|"
        const QString none = u"<none>"_s;
        // When the extra text is not JSON, a word takes the whole text as its meaning.
        QTest::newRow("word, plain-text extra is the meaning")
            << u"word"_s << u"跑；奔跑"_s << u"跑；奔跑"_s << QString() << QStringList{QString(), {}, {}, {}};
        // Inside arrays, only string elements are kept: the 3 in examples and the null in antonyms
        // disappear. source_sentence fills sourceSentence.
        QTest::newRow("word, JSON with lists (text elements only)")
            << u"word"_s
            << uR"({"meaning":"**跑**","examples":["I run.",3,"Run!"],"synonyms":["sprint"],"antonyms":["walk",null],)"
               uR"("source_sentence":"They run home."})"_s
            << u"**跑**"_s << QString() << QStringList{u"They run home."_s, u"I run.|Run!"_s, u"sprint"_s, u"walk"_s};
        // A meaning of the wrong JSON type gives no meaning at all, not its text form.
        QTest::newRow("word, meaning not text")
            << u"word"_s << uR"({"meaning":5})"_s << none << QString() << QStringList{QString(), {}, {}, {}};
        QTest::newRow("grammar, JSON analysis trimmed") << u"grammar"_s << uR"({"analysis":"  主谓宾  "})"_s << none
                                                        << u"主谓宾"_s << QStringList{QString(), {}, {}, {}};
        // Grammar accepts trimmed plain text as its analysis, while a sentence's plain text is not
        // taken as a translation.
        QTest::newRow("grammar, plain text")
            << u"grammar"_s << u" 倒装句 "_s << none << u"倒装句"_s << QStringList{QString(), {}, {}, {}};
        QTest::newRow("sentence, translation") << u"sentence"_s << uR"({"translation":" 他们跑回家。 "})"_s << none
                                               << u"他们跑回家。"_s << QStringList{QString(), {}, {}, {}};
        QTest::newRow("sentence, plain text is no translation")
            << u"sentence"_s << u"他们跑回家。"_s << none << QString() << QStringList{QString(), {}, {}, {}};
        // An unknown type decodes as a sentence and reads its translation field.
        QTest::newRow("unknown type reads as a sentence")
            << u"phrase"_s << uR"({"translation":"短语"})"_s << none << u"短语"_s << QStringList{QString(), {}, {}, {}};
    }

    void details()
    {
        QFETCH(QString, type);
        QFETCH(QString, extra);
        QFETCH(QString, meaning);
        QFETCH(QString, markdown);
        QFETCH(QStringList, lists);
        Favorite f = favorite(u"x"_s, u"v"_s, 1);
        f.type = type;
        f.extra = extra;
        // The list columns are compared after joining with '|', so an empty list matches the empty
        // entry in the data row.
        const FavoriteDetails d = decodeFavoriteDetails(f);
        QCOMPARE(d.meaning.value_or(u"<none>"_s), meaning);
        // Grammar maps to analysis, word maps to the word kind, and every other type string maps
        // to the sentence kind with its translation.
        if (type == FavoriteType::grammar) {
            QCOMPARE(d.kind, FavoriteDetails::Kind::grammar);
            QCOMPARE(d.analysis, markdown);
        } else if (type != FavoriteType::word) {
            QCOMPARE(d.kind, FavoriteDetails::Kind::sentence);
            QCOMPARE(d.translation, markdown);
        } else {
            QCOMPARE(d.kind, FavoriteDetails::Kind::word);
        }
        QCOMPARE(d.sourceSentence.value_or(QString()), lists[0]);
        QCOMPARE(d.examples.join(u'|'), lists[1]);
        QCOMPARE(d.synonyms.join(u'|'), lists[2]);
        QCOMPARE(d.antonyms.join(u'|'), lists[3]);
    }

    void typeLabels()
    {
        QCOMPARE(favoriteTypeLabel(u"word"_s), u"单词"_s);
        QCOMPARE(favoriteTypeLabel(u"grammar"_s), u"语法"_s);
        QCOMPARE(favoriteTypeLabel(u"sentence"_s), u"句子"_s);
        // Unknown types get the sentence label, matching how decoding treats them.
        QCOMPARE(favoriteTypeLabel(u"other"_s), u"句子"_s);
    }

    // ---- the app bar ----------------------------------------------------------------------

    void actionSplit_data()
    {
        QTest::addColumn<bool>("archivePage");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("inBar");
        QTest::addColumn<QStringList>("inOverflow");
        // Actions fill the bar in this priority order. Each row checks the widths just below and
        // at each threshold.
        const QString t = u"test"_s, e = u"edit"_s, a = u"archive"_s, r = u"refresh"_s;
        // Under 320 only test fits; 320, 360 and 400 each admit one more action. Everything else
        // goes to the overflow in the same order.
        QTest::newRow("favorites 319") << false << 319 << QStringList{t} << QStringList{e, a, r};
        QTest::newRow("favorites 320") << false << 320 << QStringList{t, e} << QStringList{a, r};
        QTest::newRow("favorites 359") << false << 359 << QStringList{t, e} << QStringList{a, r};
        QTest::newRow("favorites 360") << false << 360 << QStringList{t, e, a} << QStringList{r};
        QTest::newRow("favorites 399") << false << 399 << QStringList{t, e, a} << QStringList{r};
        QTest::newRow("favorites 400") << false << 400 << QStringList{t, e, a, r} << QStringList{};
        // The archive page has no archive action, so refresh moves up, and the bar stops at three
        // actions even at 400.
        QTest::newRow("archives 319") << true << 319 << QStringList{t} << QStringList{e, r};
        QTest::newRow("archives 320") << true << 320 << QStringList{t, e} << QStringList{r};
        QTest::newRow("archives 360") << true << 360 << QStringList{t, e, r} << QStringList{};
        QTest::newRow("archives 400 (never more than there are)")
            << true << 400 << QStringList{t, e, r} << QStringList{};
    }

    void actionSplit()
    {
        QFETCH(bool, archivePage);
        QFETCH(int, width);
        QFETCH(QStringList, inBar);
        QFETCH(QStringList, inOverflow);
        const FavoritesActionSplit split = splitFavoritesActions(archivePage, width);
        QCOMPARE(split.inBar, inBar);
        QCOMPARE(split.inOverflow, inOverflow);
    }

    // ---- the selection --------------------------------------------------------------------

    void selectAll()
    {
        const QStringList visible{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s};
        QVERIFY(!allFavoritesSelected(visible, {}));
        // Toggling while not every visible row is selected selects all visible rows; here the
        // single selected "2" becomes all five.
        QSet<QString> selection = toggledFavoritesSelection(visible, {u"2"_s});
        QCOMPARE(selection, QSet<QString>(visible.begin(), visible.end()));
        QVERIFY(allFavoritesSelected(visible, selection));
        // Toggling when all are selected clears the selection.
        selection = toggledFavoritesSelection(visible, selection);
        QVERIFY(selection.isEmpty());
        // An empty visible list never counts as all selected.
        QVERIFY(!allFavoritesSelected({}, {}));
        // Nothing visible leaves the selection as it is.
        QCOMPARE(toggledFavoritesSelection({}, {u"9"_s}), QSet<QString>{u"9"_s});
    }

    // ---- relink overrides -----------------------------------------------------------------

    void overridesKeyPerDataSpace_data()
    {
        QTest::addColumn<QString>("dataSpace");
        QTest::addColumn<QString>("key");
        // The key is a fixed prefix followed by the data space verbatim, colons included.
        QTest::newRow("signed out") << u"anon"_s << u"favorites_relink_overrides:anon"_s;
        QTest::newRow("profile 12") << u"profile:12"_s << u"favorites_relink_overrides:profile:12"_s;
    }

    void overridesKeyPerDataSpace()
    {
        QFETCH(QString, dataSpace);
        QFETCH(QString, key);
        QCOMPARE(favorites_relink_overrides::prefsKey(dataSpace), key);
        PreferencesStore& store = PreferencesStore::instance();
        QVERIFY(favorites_relink_overrides::save(store, dataSpace, {{u"old"_s, u"new-"_s + dataSpace}}));
        // The stored text must be exactly this compact JSON object, with no spaces.
        QCOMPARE(store.getString(key), std::optional(u"{\"old\":\"new-"_s + dataSpace + u"\"}"_s));
        // Read back from the file, as on the next start; the other data space has none.
        PreferencesStore::resetInstance();
        PreferencesStore& again = PreferencesStore::instance();
        QCOMPARE(favorites_relink_overrides::load(again, dataSpace),
                 std::optional(RelinkOverrideMap{{u"old"_s, u"new-"_s + dataSpace}}));
        // Picks the other data space from the two rows, to show that keys do not overlap.
        const QString other = dataSpace == u"anon"_s ? u"profile:12"_s : u"anon"_s;
        QCOMPARE(favorites_relink_overrides::load(again, other), std::nullopt);
    }

    void overridesLoad_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("valueOfOld");
        QTest::newRow("text values") << uR"({"old":"new"})"_s << true << u"new"_s;
        QTest::newRow("a number becomes its text") << uR"({"old":42})"_s << true << u"42"_s;
        // Empty, malformed and non-object text all load as no map at all, rather than an empty
        // one.
        QTest::newRow("empty") << QString() << false << QString();
        QTest::newRow("not JSON") << u"{old"_s << false << QString();
        QTest::newRow("not an object") << uR"(["old","new"])"_s << false << QString();
    }

    void overridesLoad()
    {
        QFETCH(QString, stored);
        QFETCH(bool, present);
        QFETCH(QString, valueOfOld);
        PreferencesStore& store = PreferencesStore::instance();
        // Raw text is written straight under the key, skipping save, so load meets exactly the
        // stored string.
        store.setString(favorites_relink_overrides::prefsKey(u"anon"_s), stored);
        const auto loaded = favorites_relink_overrides::load(store, u"anon"_s);
        QCOMPARE(loaded.has_value(), present);
        if (present)
            QCOMPARE(loaded->value(u"old"_s), valueOfOld);
    }

    void overridesPruneAndApply()
    {
        RelinkOverrideMap overrides{{u"gone"_s, u"v9"_s}, {u"stale"_s, u"v8"_s}};
        QList<Favorite> listed{favorite(u"1"_s, u"gone"_s, 1), favorite(u"2"_s, u"v1"_s, 2)};
        // prune keeps only keys that match a listed favorite's video id. "stale" matches none and
        // is dropped; the result is true because something changed.
        QVERIFY(favorites_relink_overrides::prune(overrides, listed));
        QCOMPARE(overrides, (RelinkOverrideMap{{u"gone"_s, u"v9"_s}}));
        QVERIFY(!favorites_relink_overrides::prune(overrides, listed)); // nothing more to drop
        // apply swaps in the mapped video id for matching rows and keeps their ids. Rows without a
        // mapping, like "2" on v1, keep their video.
        const QList<Favorite> applied = favorites_relink_overrides::apply(overrides, listed);
        QCOMPARE(applied[0].videoId, u"v9"_s);
        QCOMPARE(applied[0].id, u"1"_s);
        QCOMPARE(applied[1].videoId, u"v1"_s);
        RelinkOverrideMap empty;
        // An empty map has nothing to drop, so prune reports no change.
        QVERIFY(!favorites_relink_overrides::prune(empty, listed));
    }
};

// Runs the tests under a core application without a GUI.
QTEST_GUILESS_MAIN(TstFavoritesPageRules)
#include "tst_favorites_page_rules.moc"
