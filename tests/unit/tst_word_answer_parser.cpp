/*
 * Tests parseWordLookupAnswer, which splits a free-text answer about a word into a meaning,
 * examples, synonyms and antonyms, and also tests converting that result to and from its JSON
 * cache text. The answer table covers a numbered five-line form, Markdown and bold headings,
 * Chinese labels, mixed line breaks and empty input. The cache table covers examples stored as
 * objects, values of the wrong type, and text that must not count as a hit. Each test runs with a
 * fresh TempHome created in init and destroyed in cleanup. An absent list is written as an empty
 * list in the tables and checked through compareList.
 */
#include "features/study/domain/word_answer_parser.h"
#include "support/temp_home.h"

#include <QTest>

#include <memory>

using namespace parlowen;

namespace {

// Decodes a UTF-8 literal explicitly, so the Chinese text and dashes in the tables arrive intact.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The list form of u, decoding each literal in order.
QStringList us(std::initializer_list<const char*> utf8)
{
    QStringList list;
    for (const char* item : utf8)
        list << QString::fromUtf8(item);
    return list;
}

// An absent list is written as an empty one in the tables (a present list is never empty).
void compareList(const std::optional<QStringList>& actual, const QStringList& expected)
{
    // An empty expected list means the optional must be absent. On failure the message joins
    // whatever list was produced with '|'.
    if (expected.isEmpty()) {
        QVERIFY2(!actual.has_value(), qPrintable(actual.value_or(QStringList()).join(QLatin1Char('|'))));
    } else {
        QVERIFY(actual.has_value());
        QCOMPARE(*actual, expected);
    }
}

// The numbered form: one meaning line, two example lines, a Synonyms line and an Antonyms line.
// cacheTextRoundTrips reuses it.
const char* const kFiveLines = "1) 快的；迅速的\n"
                               "2) He runs fast. — 他跑得很快。\n"
                               "3) Time goes fast. — 时间过得很快。\n"
                               "4) Synonyms: quick, rapid, swift\n"
                               "5) Antonyms: slow";

} // namespace

class TestWordAnswerParser : public QObject {
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void parsesAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<QStringList>("examples");
        QTest::addColumn<QStringList>("synonyms");
        QTest::addColumn<QStringList>("antonyms");

        const QStringList fastExamples = us({"He runs fast. — 他跑得很快。", "Time goes fast. — 时间过得很快。"});

        QTest::newRow("the prompt's five-line form")
            << u(kFiveLines) << u("快的；迅速的") << fastExamples << us({"quick", "rapid", "swift"}) << us({"slow"});
        // Full-width colons and commas separate labels and terms just as ASCII ones do.
        QTest::newRow("five lines with full-width colon and commas")
            << u("1. 快的\n"
                 "2. She is fast. — 她很快。\n"
                 "3. A fast car. — 一辆快车。\n"
                 "4. Synonyms：quick，rapid\n"
                 "5. Antonyms：slow，sluggish")
            << u("快的") << us({"She is fast. — 她很快。", "A fast car. — 一辆快车。"}) << us({"quick", "rapid"})
            << us({"slow", "sluggish"});
        // Chinese labels for the synonym and antonym lines are read like the English ones.
        QTest::newRow("five lines with Chinese labels")
            << u("1) 跑\n2) I run. — 我跑。\n3) They run. — 他们跑。\n4) 同义词：sprint，dash\n5) 反义词：walk")
            << u("跑") << us({"I run. — 我跑。", "They run. — 他们跑。"}) << us({"sprint", "dash"}) << us({"walk"});
        // An "Example N:" prefix is removed from each example line.
        QTest::newRow("five lines with numbered example labels")
            << u("1) 快的\n"
                 "2) Example 1: He runs fast. — 他跑得很快。\n"
                 "3) Example 2: Time goes fast. — 时间过得很快。\n"
                 "4) Synonyms: quick\n"
                 "5) Antonyms: slow")
            << u("快的") << fastExamples << us({"quick"}) << us({"slow"});
        // The word "example" inside a sentence does not open a section. Position in the numbered
        // form decides, so both sentences stay examples and the meaning keeps "an example".
        QTest::newRow("five lines whose sentences hold a section word")
            << u("1) an example; a sample\n"
                 "2) For example, I run. — 例如，我跑。\n"
                 "3) A good example. — 一个好例子。\n"
                 "4) Synonyms: instance, sample\n"
                 "5) Antonyms: none")
            << u("an example; a sample") << us({"For example, I run. — 例如，我跑。", "A good example. — 一个好例子。"})
            << us({"instance", "sample"}) << us({"none"});
        // "none" is kept as a literal term, not read as an empty list.
        QTest::newRow("Antonyms: none is one term")
            << u("1) 快的\n2) He runs fast. — 他跑得很快。\n3) Time goes fast. — 时间过得很快。\n"
                 "4) Synonyms: quick\n5) Antonyms: none")
            << u("快的") << fastExamples << us({"quick"}) << us({"none"});
        // CRLF, a lone CR and a trailing CRLF all split lines the same way LF does.
        QTest::newRow("CRLF and lone CR line breaks")
            << u("1) 快的；迅速的\r\n2) He runs fast. — 他跑得很快。\r3) Time goes fast. — 时间过得很快。\r\n"
                 "4) Synonyms: quick, rapid, swift\r\n5) Antonyms: slow\r\n")
            << u("快的；迅速的") << fastExamples << us({"quick", "rapid", "swift"}) << us({"slow"});
        // Unlabelled lines after the meaning are taken as examples, at most two. The labelled
        // Synonyms line still counts, and antonyms stay absent.
        QTest::newRow("more than two example lines: the rest is ignored")
            << u("fast\nOne.\nTwo.\nThree.\nSynonyms: quick") << u("fast") << us({"One.", "Two."}) << us({"quick"})
            << QStringList();
        // Headings open sections. With no text before the first heading the meaning is empty, and
        // list markers such as "1." and "-" are removed.
        QTest::newRow("markdown headings") << u("## Examples\n1. a\n## Synonyms\n- quick, rapid\n## Antonyms\nnone")
                                           << QString() << us({"a"}) << us({"quick", "rapid"}) << us({"none"});
        // A Meaning heading does not open a section, so it stays in the meaning together with the
        // line under it. The meaning runs up to the first recognised heading and is trimmed, which
        // drops the blank line.
        QTest::newRow("a Meaning heading is no section")
            << u("## Meaning\n快的\n\n## Examples\n- He runs fast. — 他跑得很快。\n- Time goes fast. — 时间过得很快。\n"
                 "## Synonyms\nquick, rapid\n## Antonyms\nslow")
            << u("## Meaning\n快的") << fastExamples << us({"quick", "rapid"}) << us({"slow"});
        // A bold label with terms after it fills that list from the same line. A bold label
        // standing alone, here Examples, opens a section for the lines below. Bold Meaning is not
        // a label, so it stays in the meaning text.
        QTest::newRow("bold labels with a bare heading")
            << u("**Meaning:** 快的\n**Examples:**\n- He runs fast. — 他跑得很快。\n"
                 "**Synonyms:** quick, rapid\n**Antonyms:** slow")
            << u("**Meaning:** 快的") << us({"He runs fast. — 他跑得很快。"}) << us({"quick", "rapid"}) << us({"slow"});
        // "**Antonyms**:" with the colon outside the bold marks is read the same as
        // "**Antonyms:**".
        QTest::newRow("bold labels on their own")
            << u("快的\n**Synonyms:** quick, rapid\n**Antonyms**: slow") << u("快的") << QStringList()
            << us({"quick", "rapid"}) << us({"slow"});
        // Plain labels behave like bold ones: a bare "Examples:" opens a section, and "Meaning:"
        // stays in the meaning.
        QTest::newRow("a bare label heading and a label line")
            << u("Meaning: fast\nExamples:\n- a\nSynonyms: quick, rapid") << u("Meaning: fast") << us({"a"})
            << us({"quick", "rapid"}) << QStringList();
        // Level-three Chinese headings work like English ones, and the meaning heading again stays
        // in the meaning text.
        QTest::newRow("Chinese headings") << u(
            "### 释义\n快的\n### 例句\n1. He runs fast. — 他跑得很快。\n### 同义词\nquick，rapid\n### 反义词\nslow")
                                          << u("### 释义\n快的") << us({"He runs fast. — 他跑得很快。"})
                                          << us({"quick", "rapid"}) << us({"slow"});
        // Without any section label, the first line is the meaning and the following lines are
        // examples, with their dashes removed.
        QTest::newRow("three unnumbered lines")
            << u("fast; quick\n- He runs fast.\n- She drives fast.") << u("fast; quick")
            << us({"He runs fast.", "She drives fast."}) << QStringList() << QStringList();
        QTest::newRow("meaning only") << u("  快的；迅速的  ") << u("快的；迅速的") << QStringList() << QStringList()
                                      << QStringList();
        // Empty or whitespace-only input gives an empty meaning and no lists at all.
        QTest::newRow("empty") << QString() << QString() << QStringList() << QStringList() << QStringList();
        QTest::newRow("white space only")
            << u(" \r\n\t\n ") << QString() << QStringList() << QStringList() << QStringList();
    }

    void parsesAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QString, meaning);
        QFETCH(QStringList, examples);
        QFETCH(QStringList, synonyms);
        QFETCH(QStringList, antonyms);

        // The word passed in is copied into the result. A freshly parsed answer is never marked as
        // coming from the cache.
        const WordLookupResult result = parseWordLookupAnswer(answer, u("fast"));
        QCOMPARE(result.word, u("fast"));
        QCOMPARE(result.meaning, meaning);
        compareList(result.examples, examples);
        compareList(result.synonyms, synonyms);
        compareList(result.antonyms, antonyms);
        QVERIFY(!result.fromCache);
    }

    void cacheTextRoundTrips()
    {
        WordLookupResult result = parseWordLookupAnswer(u(kFiveLines), u("fast"));
        // The meaning is changed to hold a newline and quotes so the cache text must escape them.
        // Antonyms are cleared to check that an absent list is written as null.
        result.meaning = u("快的\n\"迅速的\"");
        result.antonyms.reset();
        const QString stored = wordLookupResultToCacheText(result);
        // The keys appear in a fixed order (word, meaning, examples, synonyms, antonyms), and
        // non-ASCII text is written unescaped.
        QCOMPARE(
            stored,
            u("{\"word\":\"fast\",\"meaning\":\"快的\\n\\\"迅速的\\\"\",\"examples\":[\"He runs fast. — 他跑得很快。\","
              "\"Time goes fast. — 时间过得很快。\"],\"synonyms\":[\"quick\",\"rapid\",\"swift\"],\"antonyms\":null}"));

        const std::optional<WordLookupResult> read = wordLookupResultFromCacheText(stored);
        QVERIFY(read.has_value());
        QCOMPARE(read->word, result.word);
        QCOMPARE(read->meaning, result.meaning);
        QCOMPARE(read->examples, result.examples);
        QCOMPARE(read->synonyms, result.synonyms);
        QVERIFY(!read->antonyms.has_value());
        // Only a result read back from cache text has fromCache set.
        QVERIFY(read->fromCache);
    }

    void readsCachedShapes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("hit");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<QStringList>("examples");
        QTest::addColumn<QStringList>("synonyms");
        QTest::addColumn<QStringList>("antonyms");

        // Objects become "text — translation" using the en/zh, source/translation or text/cn keys.
        // An object with other keys joins its two string values, here "a — b". Plain strings pass
        // through, while numbers, null and objects without text are dropped. Synonyms are trimmed,
        // and empty or non-string ones are dropped.
        QTest::newRow("example objects and other elements")
            << u("{\"word\":\"run\",\"meaning\":\"跑\",\"examples\":[{\"en\":\"I run.\",\"zh\":\"我跑。\"},"
                 "{\"source\":\"We ran.\",\"translation\":\"我们跑了。\"},{\"text\":\"Go.\",\"cn\":\"走。\"},\"Plain "
                 "line.\",42,"
                 "{\"foo\":\"a\",\"n\":1,\"bar\":\"b\"},{\"n\":1},null],\"synonyms\":[\" sprint "
                 "\",\"\",5,\"dash\"],\"antonyms\":[\"walk\"]}")
            << true << u("跑") << us({"I run. — 我跑。", "We ran. — 我们跑了。", "Go. — 走。", "Plain line.", "a — b"})
            << us({"sprint", "dash"}) << us({"walk"});
        // A source key holding a number or null is skipped for the next key that holds text. An
        // empty meaning still counts as a hit.
        QTest::newRow("first present source is no text")
            << u("{\"word\":\"run\",\"meaning\":\"\",\"examples\":[{\"en\":1,\"source\":\"x\",\"zh\":\"y\"},{\"en\":"
                 "null,\"source\":\"s\",\"zh\":\"t\"}]}")
            << true << QString() << us({"x — y", "s — t"}) << QStringList() << QStringList();
        // Examples, synonyms or antonyms of the wrong JSON type read as absent instead of failing
        // the read.
        QTest::newRow("values that are no lists")
            << u("{\"word\":\"run\",\"meaning\":\"跑\",\"examples\":\"x\",\"synonyms\":{\"a\":\"b\"},\"antonyms\":7}")
            << true << u("跑") << QStringList() << QStringList() << QStringList();
        // An empty list, a list of blanks only, and a missing key all read as absent.
        QTest::newRow("empty and missing lists")
            << u("{\"word\":\"run\",\"meaning\":\"跑\",\"examples\":[],\"synonyms\":[\" \",\"\"]}") << true << u("跑")
            << QStringList() << QStringList() << QStringList();
        // A hit needs word to be a string and meaning to be present. Otherwise, and for a JSON
        // list, invalid or truncated JSON, or empty text, the read returns nullopt.
        QTest::newRow("word not a text") << u("{\"word\":5,\"meaning\":\"跑\"}") << false << QString() << QStringList()
                                         << QStringList() << QStringList();
        QTest::newRow("word null") << u("{\"word\":null,\"meaning\":\"跑\"}") << false << QString() << QStringList()
                                   << QStringList() << QStringList();
        QTest::newRow("meaning missing") << u("{\"word\":\"run\"}") << false << QString() << QStringList()
                                         << QStringList() << QStringList();
        QTest::newRow("a JSON list") << u("[\"run\",\"跑\"]") << false << QString() << QStringList() << QStringList()
                                     << QStringList();
        QTest::newRow("not JSON") << u("run: 跑") << false << QString() << QStringList() << QStringList()
                                  << QStringList();
        QTest::newRow("cut-off JSON") << u("{\"word\":\"run\",\"meaning\":\"跑\"") << false << QString()
                                      << QStringList() << QStringList() << QStringList();
        QTest::newRow("nothing stored") << QString() << false << QString() << QStringList() << QStringList()
                                        << QStringList();
    }

    void readsCachedShapes()
    {
        QFETCH(QString, stored);
        QFETCH(bool, hit);
        QFETCH(QString, meaning);
        QFETCH(QStringList, examples);
        QFETCH(QStringList, synonyms);
        QFETCH(QStringList, antonyms);

        const std::optional<WordLookupResult> read = wordLookupResultFromCacheText(stored);
        QCOMPARE(read.has_value(), hit);
        // A miss has no fields to check.
        if (!hit)
            return;
        QCOMPARE(read->word, u("run"));
        QCOMPARE(read->meaning, meaning);
        compareList(read->examples, examples);
        compareList(read->synonyms, synonyms);
        compareList(read->antonyms, antonyms);
        QVERIFY(read->fromCache);
    }

private:
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_GUILESS_MAIN(TestWordAnswerParser)
#include "tst_word_answer_parser.moc"
