/*
 * Tests for ListeningRestoreService, which builds a question from one cue of a list and grades a
 * learner's ordering of tiles. A question is the cue's answer tokens plus a word bank of those
 * tokens and distractors from nearby cues. Row tables fix the tokenizing, normalizing, edit
 * distance and similarity rules that feed distractor choice, and the statuses, missing count and
 * message of grading. Randomness is injected as a RandomSource called with a bound. keepOrder lets
 * the bank's exact order be compared, while one test uses a seeded generator and checks only
 * contents and draw count.
 */
#include "features/player/domain/listening_restore_service.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace parlowen;
using Service = ListeningRestoreService;

namespace {

// Every draw takes the last place, which leaves a list as it was: the pool
// keeps its text order and the bank is the answer followed by the distractors.
const Service::RandomSource keepOrder = [](qsizetype bound) { return bound - 1; };

// Cue i gets id cue_i and spans second i to i + 1, so the cues are back to back in list order;
// only the texts matter to these tests.
QList<SubtitleCue> cuesWithTexts(const QStringList& texts)
{
    QList<SubtitleCue> cues;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SubtitleCue cue;
        cue.id = QStringLiteral("cue_%1").arg(i);
        cue.text = texts[i];
        cue.startTime = std::chrono::seconds(i);
        cue.endTime = std::chrono::seconds(i + 1);
        cues.append(cue);
    }
    return cues;
}

// Turns statuses into their toString names, such as TokenStatus.correct, so QTEST can compare them
// with the string list column of validate_data.
QStringList statusTexts(const QList<TokenStatus>& statuses)
{
    QStringList texts;
    for (TokenStatus status : statuses)
        texts.append(toString(status));
    return texts;
}

// Takes the list by value and sorts the copy, for comparing a shuffled bank with its expected
// contents regardless of order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestListeningRestore : public QObject {
    Q_OBJECT

private slots:
    // Text splits on runs of white space, including no-break, ideographic and thin spaces and
    // U+FEFF but not U+0085. Punctuation stays on its word, and pieces with no letter or digit are
    // dropped, as with -, ... and -- here. Text without spaces stays one token. A letter outside
    // the BMP counts, while an emoji alone does not.
    void tokenize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");

        QTest::newRow("punctuation and case kept")
            << QStringLiteral("Hello, World!") << QStringList{"Hello,", "World!"};
        QTest::newRow("runs of blanks") << QStringLiteral("  a  \t b\n") << QStringList{"a", "b"};
        QTest::newRow("pieces without letters dropped") << QStringLiteral("- ... hi -- 1") << QStringList{"hi", "1"};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("no-break, ideographic and BOM separate")
            << QStringLiteral("a\u00A0b\u3000c\uFEFFd\u2009e") << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("U+0085 does not separate")
            << QStringLiteral("a\u0085b") << QStringList{QStringLiteral("a\u0085b")};
        QTest::newRow("text without spaces is one token")
            << QStringLiteral("我喜欢学习英语。") << QStringList{QStringLiteral("我喜欢学习英语。")};
        QTest::newRow("letters beyond the BMP count")
            << QStringLiteral("\U0001D400 \U0001F600") << QStringList{QStringLiteral("\U0001D400")};
        QTest::newRow("line breaks inside a cue") << QStringLiteral("two\nlines") << QStringList{"two", "lines"};
    }

    void tokenize()
    {
        QFETCH(QString, text);
        QTEST(Service::tokenize(text), "tokens");
    }

    // The token is lowercased and non-letters and non-digits are stripped from both ends only, so
    // inner apostrophes and dashes stay. A token of only punctuation becomes empty, and emoji at
    // the ends are stripped like punctuation.
    void normalizeToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("normalized");

        QTest::newRow("trailing comma") << QStringLiteral("Hello,") << QStringLiteral("hello");
        QTest::newRow("inner apostrophe stays") << QStringLiteral("\"(It's)\"") << QStringLiteral("it's");
        QTest::newRow("exclamation") << QStringLiteral("Shells!") << QStringLiteral("shells");
        QTest::newRow("only punctuation") << QStringLiteral("...") << QString();
        QTest::newRow("inner dashes stay") << QStringLiteral("--a--b--") << QStringLiteral("a--b");
        QTest::newRow("accented capitals") << QStringLiteral("¿QUÉ?") << QStringLiteral("qué");
        QTest::newRow("digits are kept") << QStringLiteral("(2024)") << QStringLiteral("2024");
        QTest::newRow("emoji around a word") << QStringLiteral("\U0001F600Hi\U0001F600") << QStringLiteral("hi");
    }

    void normalizeToken()
    {
        QFETCH(QString, token);
        QTEST(Service::normalizeToken(token), "normalized");
    }

    // Counts insertions, deletions and substitutions on UTF-16 code units, case sensitively.
    // Swapping two neighbours costs two, as quite and quiet show, so a transposition is not one
    // edit. Each row is checked in both argument orders.
    void levenshtein_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("distance");

        QTest::newRow("equal") << QStringLiteral("same") << QStringLiteral("same") << 0;
        QTest::newRow("empty first") << QString() << QStringLiteral("abc") << 3;
        QTest::newRow("empty second") << QStringLiteral("abcd") << QString() << 4;
        QTest::newRow("kitten sitting") << QStringLiteral("kitten") << QStringLiteral("sitting") << 3;
        QTest::newRow("case-sensitive") << QStringLiteral("Walk") << QStringLiteral("walk") << 1;
        QTest::newRow("swapped letters") << QStringLiteral("quite") << QStringLiteral("quiet") << 2;
        QTest::newRow("walked walk") << QStringLiteral("walked") << QStringLiteral("walk") << 2;
        // U+1F600 and U+1F603 share their high surrogate.
        QTest::newRow("UTF-16 units") << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F603") << 1;
    }

    void levenshtein()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(Service::levenshtein(a, b), "distance");
        QTEST(Service::levenshtein(b, a), "distance");
    }

    // Similarity is one minus the distance of the normalized tokens over the longer one's length.
    // Walked and walk differ by 2 over 6, giving about 0.667; quite and quiet differ by 2 over 5,
    // giving 0.6. Tokens equal after normalizing score 1, and abc against xyz scores 1 - 3/3 = 0.
    void tokenSimilarity_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<double>("similarity");

        QTest::newRow("walked walk") << QStringLiteral("walked") << QStringLiteral("walk") << 1.0 - 2.0 / 6.0;
        QTest::newRow("quite quiet") << QStringLiteral("quite") << QStringLiteral("quiet") << 0.6;
        QTest::newRow("same word, other case and punctuation")
            << QStringLiteral("Shells!") << QStringLiteral("shells") << 1.0;
        QTest::newRow("one side empty after normalising") << QStringLiteral("...") << QStringLiteral("a") << 0.0;
        QTest::newRow("unrelated") << QStringLiteral("abc") << QStringLiteral("xyz") << 0.0;
    }

    // QTEST compares doubles fuzzily, so 1 - 2/6 matches without relying on an exact binary value.
    void tokenSimilarity()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(Service::tokenSimilarity(a, b), "similarity");
    }

    // The shuffle walks from the last place to the second, draws an index below bound = place + 1
    // and swaps. With every draw 0, [a,b,c] swaps place 2 with 0 to give [c,b,a], then place 1
    // with 0 to give [b,c,a]. The bounds are 3 and 2, and the first place takes no draw.
    void shuffleDrawsFromTheEnd()
    {
        QStringList list{"a", "b", "c"};
        QList<qsizetype> bounds;
        Service::shuffle(list, [&](qsizetype bound) {
            bounds.append(bound);
            return qsizetype(0);
        });
        QCOMPARE(list, (QStringList{"b", "c", "a"}));
        QCOMPARE(bounds, (QList<qsizetype>{3, 2}));
    }

    // The answer is cue 0 and the neighbours follow it. A neighbour token qualifies when its
    // normalized form has at least five letters, digits not counted, and it is neither an answer
    // word after normalizing nor too close to one: walked against walk (2/3) is refused, quite
    // against quiet (0.6) kept. A word appears once, in its first text form, and the first four
    // qualifying words are taken in pool order.
    void distractors_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("neighbours"); // texts of the cues after the tested one
        QTest::addColumn<QStringList>("distractors");

        const QString quietNow = QStringLiteral("It is quiet now");
        QTest::newRow("walked beside walk is rejected")
            << QStringLiteral("I walk home") << QStringList{"walked"} << QStringList{};
        QTest::newRow("quite beside quiet is accepted") << quietNow << QStringList{"quite"} << QStringList{"quite"};
        QTest::newRow("five letters and a comma qualify, text form kept")
            << quietNow << QStringList{"Hello, there"} << QStringList{"Hello,", "there"};
        QTest::newRow("it's has three letters") << quietNow << QStringList{"it's"} << QStringList{};
        QTest::newRow("digits never qualify") << quietNow << QStringList{"123456 2024x"} << QStringList{};
        QTest::newRow("same word in two neighbours offered once")
            << quietNow << QStringList{"river flows", "The River."} << QStringList{"river", "flows"};
        QTest::newRow("answer word with other case or punctuation")
            << QStringLiteral("she sells sea shells") << QStringList{"Shells!"} << QStringList{};
        QTest::newRow("more than four: the first four")
            << quietNow << QStringList{"alpha bravo charlie", "delta echoes foxtrot"}
            << QStringList{"alpha", "bravo", "charlie", "delta"};
        QTest::newRow("fewer than four") << quietNow << QStringList{"alpha go"} << QStringList{"alpha"};
        QTest::newRow("Chinese text is one token of enough letters")
            << quietNow << QStringList{QStringLiteral("我喜欢学习英语")}
            << QStringList{QStringLiteral("我喜欢学习英语")};
    }

    // With keepOrder the bank is the answer tokens, unnormalized as tokenize returns them,
    // followed by the distractors in pool order.
    void distractors()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, neighbours);
        QFETCH(QStringList, distractors);

        const auto question = Service::generateQuestion(cuesWithTexts(QStringList{answer} + neighbours), 0, keepOrder);
        QCOMPARE(question.answerTokens, Service::tokenize(answer));
        QCOMPARE(question.wordBank, question.answerTokens + distractors);
    }

    // Each cue's text is one word of five or more letters, so every neighbour qualifies. The rows
    // show the pool takes up to three cues before and three after the tested one, earlier ones
    // first, then is cut to four. For index 4 of 9 the pool is cues 1 to 3 and 5 to 7, and bravo,
    // charlie, delta and foxtrot are kept.
    void candidatePool_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("distractors");

        // Cue i says "answer" plus its own word; the tested cue's word is in
        // the answer, so it never comes back as a distractor.
        QTest::newRow("first cue: the next three") << 6 << 0 << QStringList{"bravo", "charlie", "delta"};
        QTest::newRow("last cue: the previous three") << 6 << 5 << QStringList{"charlie", "delta", "echoes"};
        QTest::newRow("middle: three on each side, first four")
            << 9 << 4 << QStringList{"bravo", "charlie", "delta", "foxtrot"};
        QTest::newRow("one cue: no distractors") << 1 << 0 << QStringList{};
    }

    void candidatePool()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(QStringList, distractors);

        static const QStringList words{"alpha",   "bravo",  "charlie", "delta", "echoes",
                                       "foxtrot", "golfer", "hotels",  "indigo"};
        QStringList texts;
        for (int i = 0; i < count; ++i)
            texts.append(words[i]);
        const auto question = Service::generateQuestion(cuesWithTexts(texts), index, keepOrder);
        QCOMPARE(question.answerTokens, QStringList{words[index]});
        QCOMPARE(question.wordBank, question.answerTokens + distractors);
    }

    // Index 4 has go, too short to qualify, at distances one to three, and seven-letter words at
    // distance four on both sides; since the bank holds only it and is, those outer words were not
    // added.
    void candidatePoolRange()
    {
        // Cues four places away never feed the pool.
        const auto question = Service::generateQuestion(
            cuesWithTexts({"faraway", "go", "go", "go", "it is", "go", "go", "go", "distant"}), 4, keepOrder);
        QCOMPARE(question.wordBank, (QStringList{"it", "is"}));
    }

    // Cue 1 is the answer, with she twice; cues 0 and 2 give four five-letter pool words, all of
    // which are kept. The seeded generator makes a failure repeatable, while only the sorted
    // contents and the number of draws are checked.
    void bankIsShuffledWithTheGivenSource()
    {
        const auto cues = cuesWithTexts({"alpha bravo", "she sells sea shells she", "charlie delta"});
        int draws = 0;
        QRandomGenerator generator(42);
        const auto question = Service::generateQuestion(cues, 1, [&](qsizetype bound) {
            ++draws;
            // bounded(int) returns a value from 0 up to but not including bound, the range the
            // source is asked for.
            return qsizetype(generator.bounded(int(bound)));
        });
        QCOMPARE(question.answerTokens, (QStringList{"she", "sells", "sea", "shells", "she"}));
        // Both answer copies of "she" are tiles; every pool word qualifies.
        QCOMPARE(sorted(question.wordBank),
                 sorted(question.answerTokens + QStringList{"alpha", "bravo", "charlie", "delta"}));
        // One draw per place but the first: four pool words, nine tiles.
        QCOMPARE(draws, 3 + 8);
    }

    // An index past the end or a negative one gives a default QuestionData.
    void indexOutsideTheList()
    {
        const auto cues = cuesWithTexts({"one two three"});
        QCOMPARE(Service::generateQuestion(cues, 1, keepOrder), QuestionData{});
        QCOMPARE(Service::generateQuestion(cues, -1, keepOrder), QuestionData{});
    }

    // Statuses are per learner token and compare exact text. A token in its answer place is
    // correct, and an answer token in another place is an order error. The first token the answer
    // cannot supply, whether unknown, differently cased or one copy too many, is a wrong word;
    // tokens after it are uncertain, those before keep their status. Words repeated in the answer
    // are not graded for order.
    void validate_data()
    {
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QStringList>("learner");
        QTest::addColumn<bool>("isCorrect");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<int>("missingCount");
        QTest::addColumn<QString>("message");

        const QStringList shells{"she", "sells", "sea", "shells"};
        const QString correct = QStringLiteral("TokenStatus.correct");
        const QString wrong = QStringLiteral("TokenStatus.wrongWord");
        const QString order = QStringLiteral("TokenStatus.orderError");
        const QString uncertain = QStringLiteral("TokenStatus.uncertain");

        // The message depends on which faults occur: order errors, wrong words and missing tokens
        // each have their own text, there are combined texts for order plus missing and for wrong
        // word plus missing, and a wrong word outranks an order error.
        QTest::newRow("right") << shells << shells << true << QStringList(4, correct) << 0 << QStringLiteral("正确！");
        QTest::newRow("order and missing")
            << shells << QStringList{"she", "sea", "sells"} << false << QStringList{correct, order, order} << 1
            << QStringLiteral("顺序有点不对，而且还缺少一些词");
        QTest::newRow("missing") << shells << QStringList{"she", "sells"} << false << QStringList{correct, correct} << 2
                                 << QStringLiteral("句子还没完成，再添加一些词");
        QTest::newRow("distractor in second place")
            << shells << QStringList{"she", "ocean", "sells", "sea", "shells"} << false
            << QStringList{correct, wrong, uncertain, uncertain, uncertain} << 0
            << QStringLiteral("有单词不太对，再听一遍");
        // missingCount is the number of answer tokens no learner token used: she and ocean use
        // only she, leaving 3 of 4, and an extra copy, as in the next row, leaves 0 rather than a
        // negative count.
        QTest::newRow("wrong word and missing")
            << shells << QStringList{"she", "ocean"} << false << QStringList{correct, wrong} << 3
            << QStringLiteral("有错误单词，还缺少一些词");
        QTest::newRow("one copy too many") << shells << QStringList{"she", "she", "sells", "sea", "shells"} << false
                                           << QStringList{correct, wrong, uncertain, uncertain, uncertain} << 0
                                           << QStringLiteral("有单词不太对，再听一遍");
        QTest::newRow("order error before a wrong word stays")
            << shells << QStringList{"sells", "ocean", "she"} << false << QStringList{order, wrong, uncertain} << 2
            << QStringLiteral("有错误单词，还缺少一些词");
        QTest::newRow("exact text: case differs")
            << shells << QStringList{"She", "sells", "sea", "shells"} << false
            << QStringList{wrong, uncertain, uncertain, uncertain} << 1 << QStringLiteral("有错误单词，还缺少一些词");
        QTest::newRow("repeated word not graded for order")
            << QStringList{"I", "think", "I", "can"} << QStringList{"think", "I", "I", "can"} << false
            << QStringList{order, correct, correct, correct} << 0 << QStringLiteral("顺序有点不对，试试调整一下位置");
        // Every token is correct because both words repeat, yet the order differs from the answer,
        // so isCorrect is false and a general message is given.
        QTest::newRow("repeated words in another order")
            << QStringList{"no", "way", "no", "way"} << QStringList{"way", "no", "way", "no"} << false
            << QStringList(4, correct) << 0 << QStringLiteral("还有些地方需要调整");
        // An empty sequence leaves all four answer tokens missing and gets the same message as the
        // missing row.
        QTest::newRow("empty sequence") << shells << QStringList{} << false << QStringList{} << 4
                                        << QStringLiteral("句子还没完成，再添加一些词");
    }

    void validate()
    {
        QFETCH(QStringList, answer);
        QFETCH(QStringList, learner);

        const ValidationResult result = Service::validate(answer, learner);
        QTEST(result.isCorrect, "isCorrect");
        QTEST(statusTexts(result.statuses), "statuses");
        QTEST(result.missingCount, "missingCount");
        QTEST(result.message, "message");
    }

    // A cue is testable when tokenize gives 3 to 25 tokens: two words fails, three small words
    // passes, 25 tokens pass and 26 fail. The Chinese cue has no spaces and is one token, the
    // dash-led cue drops its punctuation pieces down to 2, and Yes - it is keeps 3, giving indices
    // 1, 2 and 6.
    void testableIndices()
    {
        QStringList twentySix;
        for (int i = 0; i < 26; ++i)
            twentySix.append(QStringLiteral("w%1").arg(i));
        const QStringList twentyFive = twentySix.mid(0, 25);

        const auto cues = cuesWithTexts({
            QStringLiteral("two words"),
            QStringLiteral("three small words"),
            twentyFive.join(u' '),
            twentySix.join(u' '),
            QStringLiteral("我喜欢学习英语，每天都听。"),
            QStringLiteral("- -- ... two words"),
            QStringLiteral("Yes - it is"),
        });
        QCOMPARE(Service::getTestableIndices(cues), (QList<qsizetype>{1, 2, 6}));
        QCOMPARE(Service::getTestableIndices({}), QList<qsizetype>{});
    }
};

// Qt Test main with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestListeningRestore)
#include "tst_listening_restore.moc"
