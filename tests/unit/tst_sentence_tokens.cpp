// The sentence panel's text rules: single line, tokens, word test, time
// range, speed label and the AI failure text.
#include "core/errors/app_error.h"
#include "features/player/domain/ai_failure_text.h"
#include "features/player/domain/sentence_tokens.h"
#include "features/study/domain/ai_failures.h"
#include "support/temp_home.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Builds a cue with a fixed id and text, so only its start and end vary between the time-range
// rows.
SubtitleCue cueAt(std::chrono::milliseconds start, std::chrono::milliseconds end)
{
    SubtitleCue cue;
    cue.id = u"c1"_s;
    cue.startTime = start;
    cue.endTime = end;
    cue.text = u"Hi"_s;
    return cue;
}

} // namespace

class TstSentenceTokens : public QObject {
    Q_OBJECT

private slots:
    // Each test function gets a fresh TempHome, and cleanup destroys it before the next one
    // starts.
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    // Line feeds, carriage returns and tabs count as blanks, every blank run becomes one space and
    // both ends are trimmed, so text of only breaks and blanks comes out empty.
    void singleLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"Hello, world!"_s << u"Hello, world!"_s;
        QTest::newRow("line feed") << u"Hello,\nworld!"_s << u"Hello, world!"_s;
        QTest::newRow("carriage return and line feed") << u"one\r\ntwo"_s << u"one two"_s;
        QTest::newRow("double blanks") << u"one  two   three"_s << u"one two three"_s;
        QTest::newRow("break and blanks") << u"  one \n  two\t three  "_s << u"one two three"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only breaks") << u"\n\r\n "_s << QString();
    }
    void singleLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(toSingleLine(text), expected);
    }

    // Punctuation next to punctuation forms one token, such as the opening bracket with its quote
    // or the comma with its closing quote, and a run of blanks yields a single space token.
    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Hello, world!") << u"Hello, world!"_s
                                       << QStringList{u"Hello"_s, u","_s, u" "_s, u"world"_s, u"!"_s};
        QTest::newRow("opening and closing runs") << u"(“word,”"_s << QStringList{u"(“"_s, u"word"_s, u",”"_s};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("one word") << u"word"_s << QStringList{u"word"_s};
        // Apostrophes and hyphens inside a word, and a leading single curly quote, stay part of
        // the word token instead of splitting it.
        QTest::newRow("apostrophe and hyphen stay")
            << u"don't well-known"_s << QStringList{u"don't"_s, u" "_s, u"well-known"_s};
        QTest::newRow("only marks") << u"... \"hi\""_s << QStringList{u"..."_s, u" "_s, u"\""_s, u"hi"_s, u"\""_s};
        QTest::newRow("single curly quotes stay") << u"‘tis"_s << QStringList{u"‘tis"_s};
        QTest::newRow("brackets") << u"[a] {b}"_s
                                  << QStringList{u"["_s, u"a"_s, u"]"_s, u" "_s, u"{"_s, u"b"_s, u"}"_s};
        // The row passes text that has already been made single-line, so tokenize sees one blank
        // between the comma and the next word.
        QTest::newRow("made single-line first")
            << toSingleLine(u"Hello,\n  world!"_s) << QStringList{u"Hello"_s, u","_s, u" "_s, u"world"_s, u"!"_s};
        QTest::newRow("double blank skipped") << u"a  b"_s << QStringList{u"a"_s, u" "_s, u"b"_s};
        // With no Latin letters the whole CJK run stays one token, its ideographic full stop
        // included.
        QTest::newRow("no Latin") << u"今天天气很好。"_s << QStringList{u"今天天气很好。"_s};
    }
    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(tokenize(text), expected);
    }

    // By these rows a token is a word when it holds at least one ASCII letter: digits, dashes,
    // accented letters alone and CJK are not words, while 3D, OK了 and '-x are.
    void words_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("word");
        QTest::newRow("word") << u"Hello"_s << true;
        QTest::newRow("comma") << u","_s << false;
        QTest::newRow("blank") << u" "_s << false;
        QTest::newRow("digits") << u"2024"_s << false;
        QTest::newRow("dash") << u"-"_s << false;
        QTest::newRow("em dash") << u"—"_s << false;
        QTest::newRow("ideographic full stop") << u"。"_s << false;
        QTest::newRow("CJK") << u"今天天气很好"_s << false;
        QTest::newRow("accented only") << u"éé"_s << false;
        QTest::newRow("digits and letters") << u"3D"_s << true;
        QTest::newRow("mixed scripts") << u"OK了"_s << true;
        QTest::newRow("apostrophe") << u"don't"_s << true;
        QTest::newRow("letter after marks") << u"'-x"_s << true;
    }
    void words()
    {
        QFETCH(QString, token);
        QFETCH(bool, word);
        QCOMPARE(isWord(token), word);
    }

    // Without a cue the optional stays empty and the placeholder comes back. Each end is formatted
    // on its own, with hours only from one hour up: 3,725,000 ms is 3725 s, which is 1 h 2 min 5 s
    // and gives 01:02:05, and 3,727,500 ms drops its half second to give 01:02:07.
    void timeRange_data()
    {
        QTest::addColumn<bool>("hasCue");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no cue") << false << qint64(0) << qint64(0) << u"--:--:-- - --:--:--"_s;
        QTest::newRow("over an hour") << true << qint64(3'725'000) << qint64(3'727'500) << u"01:02:05 - 01:02:07"_s;
        QTest::newRow("fraction dropped") << true << qint64(0) << qint64(59'999) << u"00:00 - 00:59"_s;
        // 3,599,000 ms stays under the hour as 59:59, while 3,600,000 ms reaches it as 01:00:00,
        // so one range can mix both forms.
        QTest::newRow("across the hour") << true << qint64(3'599'000) << qint64(3'600'000) << u"59:59 - 01:00:00"_s;
    }
    void timeRange()
    {
        QFETCH(bool, hasCue);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(QString, expected);
        std::optional<SubtitleCue> cue;
        if (hasCue)
            cue = cueAt(std::chrono::milliseconds(startMs), std::chrono::milliseconds(endMs));
        QCOMPARE(cueTimeRangeText(cue), expected);
    }

    // Whole speeds keep one decimal, so 2 gives 2.0x, and other speeds show as many decimals as
    // they need, as 0.75 and 1.25 do.
    void speedLabel_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << 1.0 << u"1.0x"_s;
        QTest::newRow("0.75") << 0.75 << u"0.75x"_s;
        QTest::newRow("2") << 2.0 << u"2.0x"_s;
        QTest::newRow("1.5") << 1.5 << u"1.5x"_s;
        QTest::newRow("1.25") << 1.25 << u"1.25x"_s;
        QTest::newRow("0.5") << 0.5 << u"0.5x"_s;
    }
    void speedLabel()
    {
        QFETCH(double, speed);
        QFETCH(QString, expected);
        QCOMPARE(playbackSpeedLabel(speed), expected);
    }

    // kind picks the failure that failureText builds: 0 is an HTTP status, 1 a timeout with trace
    // id t-42, 2 no failure, 3 an AppError and 4 a standard exception. The last two both give the
    // client-unknown code, and no message text reaches the output.
    void failureText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("request failure") << 0 << u"翻译失败（AI_HTTP_500）"_s;
        QTest::newRow("request failure with trace id") << 1 << u"翻译失败（AI_CLIENT_TIMEOUT/t-42）"_s;
        QTest::newRow("no failure") << 2 << u"翻译失败（AI_UNKNOWN）"_s;
        QTest::newRow("other app error") << 3 << u"翻译失败（AI_CLIENT_UNKNOWN）"_s;
        QTest::newRow("standard exception") << 4 << u"翻译失败（AI_CLIENT_UNKNOWN）"_s;
    }
    void failureText()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        const QString prefix = u"翻译失败"_s;
        std::exception_ptr failure;
        // Kind 2 has no case and leaves failure empty, which sends it down the nullptr branch
        // below.
        switch (kind) {
        case 0:
            failure = std::make_exception_ptr(AiRequestFailure::httpStatus(500));
            break;
        case 1:
            failure = std::make_exception_ptr(
                AiRequestFailure(AiRequestFailure::kTimeout, u"slow"_s, std::nullopt, u"t-42"_s));
            break;
        case 3:
            failure = std::make_exception_ptr(AppError(u"boom"_s));
            break;
        case 4:
            failure = std::make_exception_ptr(std::runtime_error("boom"));
            break;
        default:
            break;
        }
        if (!failure) {
            QCOMPARE(formatAiFailureMessage(prefix, nullptr), expected);
            return;
        }
        // Rethrowing and catching by reference hands formatAiFailureMessage the thrown object with
        // its dynamic type intact, and the expected codes differ by that type.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            QCOMPARE(formatAiFailureMessage(prefix, &e), expected);
        }
    }

private:
    // Owns the temporary home of the running test function and is null between tests.
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_GUILESS_MAIN(TstSentenceTokens)
#include "tst_sentence_tokens.moc"
