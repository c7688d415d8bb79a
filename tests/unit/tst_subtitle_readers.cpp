/*
 * Exercises the subtitle readers for SRT, WebVTT, ASS/SSA and LRC, and the cue lookup by playback
 * position, through data-driven Qt tests. Most format tests parse the same text twice: once from a
 * string and once from a file written into a temporary home. Both results are turned into compact
 * strings by describe(), so one expected list covers both paths. The coroutine file readers are
 * driven to completion with test::awaitTask, and failureOf turns an AppError into its message. The
 * remaining tests cover encoding detection, size limits, reader choice by extension, error
 * messages, lookup boundaries, and input built to provoke slow or crashing parses.
 */
#include "core/errors/app_error.h"
#include "features/subtitles/data/subtitle_parsers.h"
#include "features/subtitles/application/subtitle_service.h"
#include "features/subtitles/domain/subtitle_import_limits.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;

namespace {

// "id|startMs|endMs|text" per cue: compact and readable in a failure.
QStringList describe(const QList<SubtitleCue>& cues)
{
    // Each cue becomes one string, so QCOMPARE on the lists shows every differing cue at once, in
    // order.
    QStringList out;
    for (const SubtitleCue& cue : cues) {
        // The time fields are divided by 1000 to turn microsecond counts into whole milliseconds,
        // dropping any remainder. For example, a start of 1'500'000 µs prints as 1500.
        out.append(QStringLiteral("%1|%2|%3|%4")
                       .arg(cue.id)
                       .arg(cue.startTime.count() / 1000)
                       .arg(cue.endTime.count() / 1000)
                       .arg(cue.text));
    }
    // An empty cue list gives an empty QStringList, which is what the "empty text" and "no
    // timestamps" rows expect.
    return out;
}

// Writes the bytes to path, replacing any earlier content. It returns the path, or an empty string
// if the file cannot be opened for writing.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    // The QFile closes when this function returns, so the bytes are on disk before a reader opens
    // the returned path.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

// Encodes text as raw UTF-16 code units with no BOM, in the chosen byte order. For example, 'A'
// (0x0041) becomes 41 00 in little-endian and 00 41 in big-endian. Rows that want a BOM prepend it
// themselves.
QByteArray utf16Bytes(const QString& text, bool littleEndian)
{
    QByteArray out;
    for (QChar c : text) {
        // QString iterates UTF-16 code units, so a character outside the BMP arrives here as two
        // surrogates and is written as four bytes.
        const char16_t u = c.unicode();
        const char lo = char(u & 0xFF);
        const char hi = char(u >> 8);
        out.append(littleEndian ? lo : hi);
        out.append(littleEndian ? hi : lo);
    }
    return out;
}

// The message the task fails with.
QString failureOf(QCoro::Task<QList<SubtitleCue>>&& task)
{
    // Only AppError is caught; any other exception leaves the test function and fails it.
    try {
        test::awaitTask(std::move(task));
    } catch (const AppError& error) {
        return error.message();
    }
    // This sentinel is compared directly by oversizedFilesAreRefusedUnread when a file at the
    // limit must parse without error.
    return QStringLiteral("<no failure>");
}

// One LRC line of `count` rising timestamps, each followed by `between`.
QByteArray lrcStamps(int count, const char* between)
{
    // i counts hundredths of a second: minutes are i / 6000, seconds i / 100 % 60, hundredths i %
    // 100. For example, i = 6123 gives [01:01.23].
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("[%1:%2.%3]")
                   .arg(i / 6000, 2, 10, QLatin1Char('0'))
                   .arg(i / 100 % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 100, 2, 10, QLatin1Char('0'))
                   .toLatin1()
            + between;
    return out;
}

// "[mm:ss.xx]" for the n-th hundredth of a second.
QByteArray lrcStamp(int n)
{
    // Uses the same arithmetic as lrcStamps, for a single stamp. For example, n = 100 gives
    // [00:01.00].
    return QStringLiteral("[%1:%2.%3]")
        .arg(n / 6000, 2, 10, QLatin1Char('0'))
        .arg(n / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(n % 100, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

// A song: verse lines of one timestamp each every 4 s, then a chorus line
// sung `chorus` times, written once with all its timestamps.
QByteArray lrcSong(int verses, int chorus)
{
    // The [ti:] and [ar:] metadata lines produce no cues, so the cue count comes from the
    // timestamps alone.
    QByteArray out = "[ti:Song]\n[ar:Someone]\n";
    for (int i = 0; i < verses; ++i)
        out += lrcStamp(i * 400 + 100) + "A verse line of a song, as long as lines in songs usually are\n";
    for (int i = 0; i < chorus; ++i)
        out += lrcStamp(verses * 400 + 100 + i * 3000);
    return out + "We sing the chorus again and again, all of us together tonight\n";
}

// A film of `hours` with a two-line cue every 2.5 s.
QByteArray filmSrt(int hours)
{
    QByteArray out;
    // One cue every 2.5 s is 2 cues per 5 s, so an hour gives 3600 * 2 / 5 = 1440 cues. Three
    // hours give 4320, the count importLimits expects.
    const int cues = hours * 3600 * 2 / 5;
    for (int i = 0; i < cues; ++i) {
        const auto time = [](qint64 ms) {
            // Formats milliseconds as SRT's HH:MM:SS,mmm. For example, 3'602'500 ms becomes
            // 01:00:02,500.
            return QStringLiteral("%1:%2:%3,%4")
                .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                .toLatin1();
        };
        // Cue i starts at i * 2500 ms and lasts 2000 ms. Its number is i + 1, so numbering starts
        // at 1.
        out += QByteArray::number(i + 1) + '\n' + time(i * 2500) + " --> " + time(i * 2500 + 2000)
            + "\nSomeone says something on the first line,\nand finishes it on the second one.\n\n";
    }
    return out;
}

// The Format line makes Text the tenth column. The Dialogue lines appended in the ASS rows
// therefore carry ten comma-separated fields with the text last.
const QString kAssHeader = QStringLiteral(
    "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");

} // namespace

// QtTest calls init before, and cleanup after, every test function and every data row. Each row
// therefore writes into its own fresh temporary home, and rows can reuse names such as "a.srt"
// without seeing each other's files.
class TestSubtitleReaders : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

    // Writes the file under the current temporary home and returns its full path. The path is
    // empty if writing failed.
    QString file(const QString& name, const QByteArray& bytes)
    {
        return writeFile(m_home->root() + u'/' + name, bytes);
    }

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    // --- SRT ------------------------------------------------------------------------
    void srt_data()
    {
        // Each expected entry has the form "id|startMs|endMs|text", matching describe().
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two cues") << QStringLiteral("1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> "
                                                    "00:00:04,000\nTwo\nlines")
                                  << QStringList{"cue_1|1000|2500|Hello", "cue_2|3000|4000|Two\nlines"};
        QTest::newRow("italic and break tags") << QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n<i>Hi</i><br>there")
                                               << QStringList{"cue_1|1000|2000|Hi\nthere"};
        // The expected text shows <BR/> and "<br  >" both becoming line breaks. "<br / >" is only
        // stripped as a tag, so c and d join without a break.
        QTest::newRow("break tag forms") << QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\na<BR/>b<br  >c<br / >d")
                                         << QStringList{"cue_1|1000|2000|a\nb\ncd"};
        // Four consecutive breaks come out as one empty line between a and b. Runs of breaks are
        // expected to collapse to at most two newlines.
        QTest::newRow("three breaks become two")
            << QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\na<br><br><br><br>b")
            << QStringList{"cue_1|1000|2000|a\n\nb"};
        // Everything from "<2" through the next ">" counts as one tag and is removed, leaving
        // "12". The final "<" has no ">" after it, so it stays.
        QTest::newRow("tag spans comparison") << QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n1<2 and 3>2 a < b")
                                              << QStringList{"cue_1|1000|2000|12 a < b"};
        // The expected '<' at the end shows that "&amp;lt;" is turned into "&lt;" and then into
        // "<". The other entities map one to one.
        QTest::newRow("entities in order")
            << QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\na&nbsp;b &quot;c&quot; &#39;d&#39; &gt; &amp;lt;")
            << QStringList{"cue_1|1000|2000|a b \"c\" 'd' > <"};
        // A dot instead of a comma before the milliseconds makes the whole first block
        // unparseable. Only the second cue survives.
        QTest::newRow("dot before milliseconds skips")
            << QStringLiteral("1\n00:00:01.000 --> 00:00:02.000\nDot\n\n2\n00:00:03,000 --> 00:00:04,000\nOk")
            << QStringList{"cue_2|3000|4000|Ok"};
        // A line holding only spaces and tabs still ends an SRT block. The VTT row "blank line
        // holding blanks does not separate" expects the opposite.
        QTest::newRow("blank line with blanks separates")
            << QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nA\n \t \n2\n00:00:03,000 --> 00:00:04,000\nB")
            << QStringList{"cue_1|1000|2000|A", "cue_2|3000|4000|B"};
        // The BOM is dropped and lone CR counts as a line end. The "\r\r" makes an empty line, so
        // "B" stands as its own block with no time line and is discarded, leaving cue 1's text as
        // just "A".
        QTest::newRow("CR LF, lone CR and BOM") << QStringLiteral(
            "\uFEFF1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\rB\r\n\r\n2\r00:00:03,000 --> 00:00:04,000\rC")
                                                << QStringList{"cue_1|1000|2000|A", "cue_2|3000|4000|C"};
        // The number line is read as a signed integer with leading zeros ignored. The id is "cue_"
        // plus that value: +3 gives cue_3, 007 gives cue_7, and -1 gives cue_-1.
        QTest::newRow("signed and padded numbers")
            << QStringLiteral("+3\n00:00:01,000 --> 00:00:02,000\nA\n\n007\n00:00:03,000 --> 00:00:04,000\nB\n\n-1\n"
                              "00:00:05,000 --> 00:00:06,000\nC")
            << QStringList{"cue_3|1000|2000|A", "cue_7|3000|4000|B", "cue_-1|5000|6000|C"};
        // Duplicate numbers are not renumbered or removed, so two cues can share an id.
        QTest::newRow("repeated numbers keep repeated ids")
            << QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nA\n\n1\n00:00:03,000 --> 00:00:04,000\nB")
            << QStringList{"cue_1|1000|2000|A", "cue_1|3000|4000|B"};
        // Five blocks are dropped: one has a non-numeric number line, one has no text, one has
        // text that is empty after tag removal, and one has a time line without an arrow. Only
        // block 4 is kept.
        QTest::newRow("bad blocks skipped")
            << QStringLiteral("x\n00:00:01,000 --> 00:00:02,000\nNot a number\n\n2\n00:00:01,000 --> 00:00:02,000\n\n"
                              "3\n00:00:03,000 --> 00:00:04,000\n<i></i>\n\n4\n00:00:05,000 --> 00:00:06,000\nKept\n\n"
                              "5\n00:00:07,000\nNo arrow")
            << QStringList{"cue_4|5000|6000|Kept"};
        // Times are found inside the line. The leading "x" and the trailing position settings are
        // ignored.
        QTest::newRow("time line with settings and stray text")
            << QStringLiteral("1\nx 00:00:01,000 --> 00:00:02,000 X1:40 Y1:20\nA") << QStringList{"cue_1|1000|2000|A"};
        // Fields are summed without range checks: 75 min + 99 s + 999 ms = 4'500'000 + 99'000 +
        // 999 = 4'599'999 ms. 99 h = 356'400'000 ms.
        QTest::newRow("fields not range-checked")
            << QStringLiteral("1\n00:75:99,999 --> 99:00:00,000\nA") << QStringList{"cue_1|4599999|356400000|A"};
        // An end before its start, and overlap between cues, are kept as written, in file order.
        QTest::newRow("unordered and overlapping kept as they are")
            << QStringLiteral("1\n00:00:05,000 --> 00:00:04,000\nA\n\n2\n00:00:01,000 --> 00:00:09,000\nB")
            << QStringList{"cue_1|5000|4000|A", "cue_2|1000|9000|B"};
        QTest::newRow("empty text") << QString() << QStringList{};
    }
    void srt()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, expected);
        // The string parser gets the QString directly. The file variant then reads the same
        // content as UTF-8 bytes.
        QCOMPARE(describe(SubtitleService::parseSrtContent(content)), expected);
        // The file reader gives the same.
        const QString path = file(QStringLiteral("a.srt"), content.toUtf8());
        QCOMPARE(describe(test::awaitTask(SubtitleService::parseSrtFile(path))), expected);
    }

    void srtCueFields()
    {
        // The number line (12) is expected in index as well as in the id.
        const auto cues = SubtitleService::parseSrtContent(u"12\n00:00:01,000 --> 00:00:02,000\nA");
        QCOMPARE(cues.size(), 1);
        QCOMPARE(cues[0].index, 12);
        QVERIFY(!cues[0].isMerged);
        QVERIFY(cues[0].mergedFrom.isEmpty());
        // A freshly parsed cue is expected to carry a creation time but no update time.
        QVERIFY(cues[0].createdAt.has_value());
        QVERIFY(!cues[0].updatedAt.has_value());
    }

    // --- WebVTT ---------------------------------------------------------------------
    void vtt_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("expected");
        // A line before the time line becomes the cue id. "align:start" after the end time is
        // ignored.
        QTest::newRow("identifier and settings")
            << QStringLiteral("WEBVTT\n\nintro\n00:01.000 --> 00:02.500 align:start\nHello")
            << QStringList{"intro|1000|2500|Hello"};
        // The cue with a comma in its start time is rejected. Numbering counts only accepted cues,
        // so the third cue gets vtt_2.
        QTest::newRow("running count over accepted cues")
            << QStringLiteral("WEBVTT\n\n00:01.000 --> 00:02.500\nHello\n\n00:03,000 --> 00:04.000\nComma\n\n"
                              "00:05.000 --> 00:06.000\nThird")
            << QStringList{"vtt_1|1000|2500|Hello", "vtt_2|5000|6000|Third"};
        // Without a blank line after "WEBVTT", the first cue is read as part of the header block
        // and is lost.
        QTest::newRow("header without blank line takes the first cue")
            << QStringLiteral("WEBVTT\n00:01.000 --> 00:02.000\nLost\n\n00:03.000 --> 00:04.000\nKept")
            << QStringList{"vtt_1|3000|4000|Kept"};
        // NOTE and STYLE blocks produce no cues.
        QTest::newRow("note and style blocks")
            << QStringLiteral("WEBVTT\n\nNOTE a comment\n\nSTYLE\n::cue { color: red }\n\n00:01.000 --> 00:02.000\nA")
            << QStringList{"vtt_1|1000|2000|A"};
        // A one-digit fraction is scaled (.5 becomes 500 ms) and a longer one is cut to
        // milliseconds (.12345 becomes 123). A fraction can be missing, so 00:02 is 2000 ms. No
        // WEBVTT header is required.
        QTest::newRow("hours, short fraction, long fraction")
            << QStringLiteral("01:00:00.5 --> 01:00:01.12345\nA\n\n00:02 --> 00:03\nB")
            << QStringList{"vtt_1|3600500|3601123|A", "vtt_2|2000|3000|B"};
        // In VTT only an empty line ends a block. The line holding a space stays in the text
        // verbatim.
        QTest::newRow("blank line holding blanks does not separate")
            << QStringLiteral("00:01.000 --> 00:02.000\nA\n \nB") << QStringList{"vtt_1|1000|2000|A\n \nB"};
        // The first three blocks are rejected: two arrows, "--" without ">", and no text. The last
        // one has its <b> tags stripped and &amp; decoded.
        QTest::newRow("two arrows, one part, no text")
            << QStringLiteral("00:01.000 --> 00:02.000 --> 00:03.000\nA\n\n00:01.000 -- 00:02.000\nB\n\n"
                              "00:04.000 --> 00:05.000\n\n00:06.000 --> 00:07.000\n<b>C</b> &amp; D")
            << QStringList{"vtt_1|6000|7000|C & D"};
        // The first block has no time line, so it is skipped without producing a cue.
        QTest::newRow("identifier needs a time line after it")
            << QStringLiteral("just text\nmore text\n\nid\n00:01.000 --> 00:02.000\nA")
            << QStringList{"id|1000|2000|A"};
        QTest::newRow("extra blank lines")
            << QStringLiteral("00:01.000 --> 00:02.000\nA\n\n\n\n00:03.000 --> 00:04.000\nB")
            << QStringList{"vtt_1|1000|2000|A", "vtt_2|3000|4000|B"};
    }
    void vtt()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, expected);
        // LogCapture is created before parsing, so the "VTT Summary: " line that every parse logs
        // can be found afterwards.
        test::LogCapture log;
        QCOMPARE(describe(SubtitleService::parseVttContent(content)), expected);
        QVERIFY(log.contains(QStringLiteral("VTT Summary: ")));
        const QString path = file(QStringLiteral("a.vtt"), content.toUtf8());
        QCOMPARE(describe(test::awaitTask(SubtitleService::parseVttFile(path))), expected);
    }

    // --- ASS/SSA --------------------------------------------------------------------
    void ass_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("expected");
        // The {\i1} override block is removed and \N becomes a newline. The comma inside the text
        // stays, because the Text column takes the rest of the line.
        QTest::newRow("override block and line break") << kAssHeader
                + QStringLiteral("Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hello, world\\Nagain")
                                                       << QStringList{"ass_1|1500|3000|Hello, world\nagain"};
        // Fractions count in hundredths: .234 becomes 1230 ms by cutting, and .5 becomes 1500 ms
        // by padding. "1:02:03" with no fraction is 3'600'000 + 120'000 + 3'000 = 3'723'000 ms,
        // and .05 adds 50 ms.
        QTest::newRow("fractions cut or padded to hundredths")
            << kAssHeader
                + QStringLiteral("Dialogue: 0,0:00:01.234,0:00:01.5,Default,,0,0,0,,A\n"
                                 "Dialogue: 0,1:02:03,1:02:04.05,Default,,0,0,0,,B")
            << QStringList{"ass_1|1230|1500|A", "ass_2|3723000|3724050|B"};
        // The rows are dropped in turn: a Comment event; a Dialogue with too few fields; a
        // two-part time; and text that is empty after override removal. The last line is kept,
        // which shows that "dialogue:" matches regardless of case and that \h is left as it is.
        QTest::newRow("comments, short events and bad times skipped") << kAssHeader
                + QStringLiteral("Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,C\n"
                                 "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n"
                                 "Dialogue: 0,00:01.00,0:00:02.00,Default,,0,0,0,,Two parts\n"
                                 "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\pos(1,2)}\n"
                                 "dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,lower \\h case")
                                                                      << QStringList{"ass_1|5000|6000|lower \\h case"};
        // The section name, Format and Dialogue are matched regardless of case. Columns are found
        // by name, lowercase \n also becomes a newline, and the space after each comma is trimmed.
        QTest::newRow("letter case of section and format")
            << QStringLiteral("[EVENTS]\nFORMAT: Start, End, Text\nDIALOGUE: 0:00:01.00, 0:00:02.00, Hi\\nthere")
            << QStringList{"ass_1|1000|2000|Hi\nthere"};
        // With no column named Text, the last column takes the rest of the line, commas included.
        QTest::newRow("text column missing: the last one")
            << QStringLiteral("[Events]\nFormat: Start, End, Words\nDialogue: 0:00:01.00,0:00:02.00,x, y")
            << QStringList{"ass_1|1000|2000|x, y"};
        QTest::newRow("no events section")
            << QStringLiteral("[Script Info]\nDialogue: 0,0:00:01.00,0:00:02.00,A") << QStringList{};
        // "Begin" is not recognised as the start column, so nothing is parsed.
        QTest::newRow("no start column") << QStringLiteral(
            "[Events]\nFormat: Layer, Begin, End, Text\nDialogue: 0,0:00:01.00,0:00:02.00,A")
                                         << QStringList{};
        // HTML tags are stripped before entities are decoded, so "&lt;b&gt;" survives as the
        // literal text "<b>".
        QTest::newRow("BOM, CR LF, tags and entities")
            << QStringLiteral("\uFEFF[Events]\r\nFormat: Start, End, Text\r\nDialogue: 0:00:01.00,0:00:02.00,"
                              "<b>a</b> &lt;b&gt;\r\n")
            << QStringList{"ass_1|1000|2000|a <b>"};
    }
    void ass()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, expected);
        // The content parser is given text already passed through normalizeLineEnds, since the CR
        // LF row depends on it. The file reader handles the raw bytes itself.
        QCOMPARE(describe(SubtitleService::parseAssSsaContent(subtitle_parsers::normalizeLineEnds(content))), expected);
        const QString path = file(QStringLiteral("a.ass"), content.toUtf8());
        QCOMPARE(describe(test::awaitTask(SubtitleService::parseAssSsaFile(path))), expected);
    }

    void assMissingSectionIsLogged()
    {
        test::LogCapture log;
        // The two failure modes are expected to log different messages: no [Events]/Format at all,
        // and a Format line without Start/End columns.
        QVERIFY(SubtitleService::parseAssSsaContent(u"[Script Info]").isEmpty());
        QVERIFY(log.contains(QStringLiteral("No [Events]/Format found in ASS/SSA")));
        QVERIFY(SubtitleService::parseAssSsaContent(u"[Events]\nFormat: Layer, Text").isEmpty());
        QVERIFY(log.contains(QStringLiteral("Start/End columns not found in ASS/SSA format")));
    }

    void assEncodings_data()
    {
        // logLine is the message expected in the log. An empty value means the log is not checked
        // for that row.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logLine");
        const QString text = QStringLiteral(
            "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,日本語");
        // Each BOM row prepends the BOM bytes by hand. The decoded text must not contain the BOM.
        QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << text
                                   << QStringLiteral("Detected UTF-8 BOM");
        QTest::newRow("UTF-16 LE BOM") << QByteArray("\xFF\xFE") + utf16Bytes(text, true) << text
                                       << QStringLiteral("Detected UTF-16 LE BOM");
        QTest::newRow("UTF-16 BE BOM") << QByteArray("\xFE\xFF") + utf16Bytes(text, false) << text
                                       << QStringLiteral("Detected UTF-16 BE BOM");
        // Without a BOM, the byte order has to be inferred from where the zero bytes fall. The row
        // gives no expected log line.
        QTest::newRow("UTF-16 LE by zero bytes") << utf16Bytes(text, true) << text << QString();
        QTest::newRow("UTF-16 BE by zero bytes") << utf16Bytes(text, false) << text << QString();
        // After the BOM, "ab" takes four bytes and a fifth stray byte follows. The expected result
        // is "ab" with the stray byte dropped.
        QTest::newRow("odd trailing byte ignored") << QByteArray("\xFF\xFE") + utf16Bytes(QStringLiteral("ab"), true)
                + 'x' << QStringLiteral("ab") << QString();
        // These bytes are not valid UTF-8. The rule is only that they turn into replacement
        // characters while the ASCII tail stays intact.
        QTest::newRow("GBK decodes with replacement characters")
            << QByteArray("\xc4\xe3\xba\xc3 ok") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD ok") << QString();
        QTest::newRow("empty") << QByteArray() << QString() << QString();
    }
    void assEncodings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, logLine);
        test::LogCapture log;
        const QString decoded = SubtitleService::decodeAssSsaBytes(bytes);
        // Qt may emit one replacement character per bad byte or per sequence;
        // both are fine, the count is not part of the rule.
        if (text.contains(QChar(0xFFFD))) {
            // Only the ends are checked, because the number of replacement characters is not fixed
            // (see the comment above).
            QVERIFY(decoded.startsWith(QChar(0xFFFD)));
            QVERIFY(decoded.endsWith(QStringLiteral(" ok")));
        } else {
            QCOMPARE(decoded, text);
        }
        if (!logLine.isEmpty())
            QVERIFY(log.contains(logLine));
    }

    // The .ssa extension must route to the ASS/SSA reader. The file is UTF-16LE with no BOM and CR
    // LF line ends, so detection relies on zero bytes.
    void utf16AssFileReadsItsCues()
    {
        const QString text = QStringLiteral(
            "[Events]\r\nFormat: Start, End, Text\r\nDialogue: 0:00:01.00,0:00:02.00,Hi");
        const QString path = file(QStringLiteral("wide.ssa"), utf16Bytes(text, true));
        QCOMPARE(describe(test::awaitTask(SubtitleService::parseSubtitleFile(path))),
                 QStringList{"ass_1|1000|2000|Hi"});
    }

    // --- LRC ------------------------------------------------------------------------
    void lrc_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("expected");
        // A timestamp with no text closes the pending cue at its time (3500). The last cue has no
        // later stamp, so it ends 2 s after its start: 5000 becomes 7000.
        QTest::newRow("empty timestamp ends a cue") << QStringLiteral("[00:01.00]A\n[00:03.50]\n[00:05.00]B")
                                                    << QStringList{"lrc_1|1000|3500|A", "lrc_2|5000|7000|B"};
        // Each timestamp on the line makes its own cue with the same text. Each cue ends at the
        // next start, and the final one gets the 2 s default.
        QTest::newRow("several timestamps on one line")
            << QStringLiteral("[00:01.00][00:04.00]Chorus")
            << QStringList{"lrc_1|1000|4000|Chorus", "lrc_2|4000|6000|Chorus"};
        QTest::newRow("several timestamps then a later line")
            << QStringLiteral("[00:01.00][00:04.00]Chorus\n[00:09.00]Next")
            << QStringList{"lrc_1|1000|4000|Chorus", "lrc_2|4000|9000|Chorus", "lrc_3|9000|11000|Next"};
        // The ti, AR and offset tags give no cues, and the offset is not applied (the start stays
        // 1000). The <00:01.00> word time, the <b> tags and the {x} block are removed, and &amp;
        // is decoded.
        QTest::newRow("metadata and tags") << QStringLiteral(
            "[ti:Song]\n[AR:Someone]\n[offset:+500]\n[00:01.00]<00:01.00>Word <b>bold</b> &amp; {x}more")
                                           << QStringList{"lrc_1|1000|3000|Word bold & more"};
        // Three fraction digits are read as milliseconds: 01:02.345 is 62'345 ms. "[1:03.5]" has a
        // one-digit minute, so it is not a stamp; it is joined to the pending cue as text, after a
        // space.
        QTest::newRow("three fraction digits are milliseconds")
            << QStringLiteral("[01:02.345]A\n[1:03.5]not a stamp\n[01:04.00]B")
            << QStringList{"lrc_1|62345|64000|A [1:03.5]not a stamp", "lrc_2|64000|66000|B"};
        // "before" comes ahead of any cue and "orphan" follows an empty stamp, so neither has a
        // pending cue to join and both are dropped.
        QTest::newRow("untimed lines join the pending cue")
            << QStringLiteral("before\n[00:01.00]A\nsecond line\n[00:02.00]\norphan\n[00:03.00]B")
            << QStringList{"lrc_1|1000|2000|A second line", "lrc_2|3000|5000|B"};
        // A stamp earlier than the pending cue's start replaces that cue, so A is lost. B then
        // ends where C starts.
        QTest::newRow("earlier timestamp replaces the pending cue")
            << QStringLiteral("[00:05.00]A\n[00:02.00]B\n[00:06.00]C")
            << QStringList{"lrc_1|2000|6000|B", "lrc_2|6000|8000|C"};
        // Each of the three cues is expected to end with text "x". The escaped entities are
        // decoded and the resulting <b> tag removed for every cue, not only the first.
        QTest::newRow("every cue of a line cleans its text twice")
            << QStringLiteral("[00:01.00][00:02.00][00:03.00]&amp;lt;b&amp;gt;x\n[00:04.00]y")
            << QStringList{"lrc_1|1000|2000|x", "lrc_2|2000|3000|x", "lrc_3|3000|4000|x", "lrc_4|4000|6000|y"};
        // The untimed line is appended only to the last cue of the multi-stamp line (lrc_2), not
        // to lrc_1.
        QTest::newRow("an untimed line after a line of several timestamps")
            << QStringLiteral("[00:01.00][00:02.00]A\nmore\n[00:05.00]B")
            << QStringList{"lrc_1|1000|2000|A", "lrc_2|2000|5000|A more", "lrc_3|5000|7000|B"};
        QTest::newRow("no timestamps") << QStringLiteral("just words\n") << QStringList{};
    }
    void lrc()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(SubtitleService::parseLrcContent(content)), expected);
        const QString path = file(QStringLiteral("a.lrc"), content.toUtf8());
        QCOMPARE(describe(test::awaitTask(SubtitleService::parseLrcFile(path))), expected);
    }

    // --- what one file may give ------------------------------------------------------
    void importLimits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // Two lines: a cue count for files that parse, and -1 for files that must fail with
        // SubtitleTooLargeError::kMessage.
        QTest::addColumn<int>("cues"); // -1: refused as too large
        QTest::newRow("LRC song with a chorus of eight timestamps") << u"song.lrc"_s << lrcSong(60, 8) << 68;
        QTest::newRow("SRT of a 3-hour film") << u"film.srt"_s << filmSrt(3) << 4320;
        // One line of 1000 timestamps: its text times 1000 is the limit.
        const qsizetype atLimit = SubtitleImportLimits::kTextFloor / 1000;
        QByteArray stamps;
        for (int i = 0; i < 1000; ++i)
            stamps += lrcStamp(i);
        QTest::newRow("LRC text at the limit") << u"at.lrc"_s << stamps + QByteArray(atLimit, 'x') << 1000;
        QTest::newRow("LRC text just past the limit") << u"past.lrc"_s << stamps + QByteArray(atLimit + 1, 'x') << -1;
        // The shape that made a 98 MB working copy of a 65 KB file.
        QByteArray many;
        // 3000 stamps share one 33'000-character text ("la " times 11000), so the cues together
        // would carry 99'000'000 characters of text.
        for (int i = 0; i < 3000; ++i)
            many += lrcStamp(i);
        QTest::newRow("LRC many timestamps on a long line")
            << u"many.lrc"_s << many + QByteArray("la ").repeated(11000) << -1;
    }
    void importLimits()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, cues);
        // The LogCapture only keeps the readers' log output out of the test output. Nothing is
        // checked in it.
        test::LogCapture quiet;
        const QString path = file(name, bytes);
        if (cues < 0) {
            QCOMPARE(failureOf(SubtitleService::parseSubtitleFile(path)), SubtitleTooLargeError::kMessage);
            return;
        }
        QCOMPARE(test::awaitTask(SubtitleService::parseSubtitleFile(path)).size(), cues);
    }

    // A file past the size a reader opens is refused before it is read (a
    // 100 MB SRT took 1.45 GB), whatever its format; one at the size is read.
    // The files are sparse: they take no disk.
    void oversizedFilesAreRefusedUnread_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("refused");
        // The file limit is refused strictly above the limit. The row at exactly kMaxFileBytes
        // must parse.
        const qint64 limit = SubtitleImportLimits::kMaxFileBytes;
        QTest::newRow("SRT past the limit") << u"big.srt"_s << limit + 1 << true;
        QTest::newRow("WebVTT past the limit") << u"big.vtt"_s << limit + 1 << true;
        QTest::newRow("ASS past the limit") << u"big.ass"_s << limit + 1 << true;
        QTest::newRow("LRC past the limit") << u"big.lrc"_s << 4 * limit << true;
        QTest::newRow("SRT at the limit") << u"edge.srt"_s << limit << false;
    }
    void oversizedFilesAreRefusedUnread()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        test::LogCapture quiet;
        const QString path = file(name, QByteArray());
        // QFile::resize grows the empty file to the wanted size. The content is zero bytes, and
        // the too-large check must reject it by size alone.
        QVERIFY(QFile::resize(path, size));
        const QString failure = failureOf(SubtitleService::parseSubtitleFile(path));
        if (refused)
            QCOMPARE(failure, SubtitleTooLargeError::kFileTooLargeMessage);
        else
            QCOMPARE(failure, u"<no failure>"_s);
    }

    // --- choosing a reader and failures -----------------------------------------------
    void extension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        // The extension is returned in lowercase and without the dot.
        QTest::newRow("plain") << QStringLiteral("/a/b.SRT") << QStringLiteral("srt");
        // Only a dot after the last '/' counts, so a dot in a folder name gives no extension.
        QTest::newRow("dot in folder only") << QStringLiteral("/a.b/c") << QString();
        QTest::newRow("trailing dot") << QStringLiteral("/a/b.") << QString();
        // Only '/' separates path parts, so everything after the last dot is returned, backslash
        // included.
        QTest::newRow("backslashes are not separators")
            << QStringLiteral("C:\\sub.dir\\movie") << QStringLiteral("dir\\movie");
        QTest::newRow("last dot counts") << QStringLiteral("x.en.vtt") << QStringLiteral("vtt");
    }
    void extension()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(SubtitleService::subtitleExtension(path), extension);
    }

    void parseSubtitleFileChoosesByExtension()
    {
        // The uppercase .SRT extension still selects the SRT reader, as the "cue_" id prefix
        // shows. The lrc file's "lrc_" prefix and 2 s default end show the LRC reader was chosen.
        const QString srt = file(QStringLiteral("UPPER.SRT"), "1\n00:00:01,000 --> 00:00:02,000\nA");
        QCOMPARE(describe(test::awaitTask(SubtitleService::parseSubtitleFile(srt))), QStringList{"cue_1|1000|2000|A"});
        const QString lrc = file(QStringLiteral("song.lrc"), "[00:01.00]A");
        QCOMPARE(describe(test::awaitTask(SubtitleService::parseSubtitleFile(lrc))), QStringList{"lrc_1|1000|3000|A"});
    }

    void failures()
    {
        const QString missing = m_home->root() + QStringLiteral("/missing.srt");
        // Each expected message is the reader's own prefix, then ": ", then the inner error. The
        // dispatcher, VTT, ASS/SSA and LRC entry points each use a different prefix.
        QCOMPARE(failureOf(SubtitleService::parseSubtitleFile(missing)),
                 QStringLiteral("解析字幕文件失败: 字幕文件不存在: ") + missing);
        const QString notes = file(QStringLiteral("notes.txt"), "x");
        QCOMPARE(failureOf(SubtitleService::parseSubtitleFile(notes)),
                 QStringLiteral("解析字幕文件失败: 不支持的字幕格式: .txt"));
        QCOMPARE(failureOf(SubtitleService::parseVttFile(missing)),
                 QStringLiteral("解析VTT字幕失败: 字幕文件不存在: ") + missing);
        QCOMPARE(failureOf(SubtitleService::parseAssSsaFile(missing)),
                 QStringLiteral("解析ASS/SSA字幕失败: 字幕文件不存在: ") + missing);
        QCOMPARE(failureOf(SubtitleService::parseLrcFile(missing)),
                 QStringLiteral("解析LRC字幕失败: 字幕文件不存在: ") + missing);
        // A folder is not a subtitle file.
        QCOMPARE(failureOf(SubtitleService::parseSubtitleFile(m_home->root())),
                 QStringLiteral("解析字幕文件失败: 字幕文件不存在: ") + m_home->root());
    }

    void legacyEncodingFailsStrictReadersOnly()
    {
        // "你好" in GBK: not UTF-8.
        const QByteArray gbk("1\n00:00:01,000 --> 00:00:02,000\n\xc4\xe3\xba\xc3\n");
        const QString srt = file(QStringLiteral("gbk.srt"), gbk);
        const QString srtFailure = failureOf(SubtitleService::parseSubtitleFile(srt));
        // SRT, VTT and LRC read files as strict UTF-8 and fail on these bytes. Only the SRT
        // message is checked for the "Invalid UTF-8" text after its prefix.
        QVERIFY2(srtFailure.startsWith(QStringLiteral("解析字幕文件失败: Invalid UTF-8")), qPrintable(srtFailure));
        QVERIFY(failureOf(SubtitleService::parseVttFile(file(QStringLiteral("gbk.vtt"), gbk)))
                    .startsWith(QStringLiteral("解析VTT字幕失败: ")));
        QVERIFY(failureOf(SubtitleService::parseLrcFile(file(QStringLiteral("gbk.lrc"), "[00:01.00]\xc4\xe3")))
                    .startsWith(QStringLiteral("解析LRC字幕失败: ")));
        // The same bytes as ASS decode with replacement characters.
        const QByteArray assGbk = kAssHeader.toUtf8()
            + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,\xc4\xe3\xba\xc3";
        // The ASS reader goes through decodeAssSsaBytes, which replaces bad bytes instead of
        // failing, so the cue is still produced.
        const auto cues = test::awaitTask(SubtitleService::parseSubtitleFile(file(QStringLiteral("gbk.ass"), assGbk)));
        QCOMPARE(cues.size(), 1);
        QVERIFY(cues[0].text.contains(QChar(0xFFFD)));
    }

    // --- cue lookup -------------------------------------------------------------------
    void lookup_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        // a: 1-2 s, b: 2-3 s (back to back), c: 5-6 s.
        QTest::newRow("before all") << qint64(500) << QString() << QString() << QStringLiteral("a");
        // A cue is current from its start up to, but not including, its end. At exactly 1000 ms, a
        // is current, nothing has started before, and b is next.
        QTest::newRow("first start") << qint64(1000) << QStringLiteral("a") << QString() << QStringLiteral("b");
        // "Previous" is the last cue that started strictly before the position. Inside a, that is
        // a itself.
        QTest::newRow("inside a") << qint64(1500) << QStringLiteral("a") << QStringLiteral("a") << QStringLiteral("b");
        // At 2000 ms, a has ended and b has started, so back-to-back cues never both count as
        // current.
        QTest::newRow("a end is b") << qint64(2000) << QStringLiteral("b") << QStringLiteral("a")
                                    << QStringLiteral("c");
        // At b's end no cue is current. "Next" is the first cue starting strictly after the
        // position, here c.
        QTest::newRow("b end, gap") << qint64(3000) << QString() << QStringLiteral("b") << QStringLiteral("c");
        QTest::newRow("in the gap") << qint64(4000) << QString() << QStringLiteral("b") << QStringLiteral("c");
        QTest::newRow("after all") << qint64(7000) << QString() << QStringLiteral("c") << QString();
    }
    void lookup()
    {
        QFETCH(qint64, positionMs);
        QFETCH(QString, current);
        QFETCH(QString, previous);
        QFETCH(QString, next);
        const auto cue = [](const char* id, int startMs, int endMs) {
            SubtitleCue c;
            c.id = QString::fromLatin1(id);
            c.startTime = std::chrono::milliseconds(startMs);
            c.endTime = std::chrono::milliseconds(endMs);
            return c;
        };
        const QList<SubtitleCue> cues{cue("a", 1000, 2000), cue("b", 2000, 3000), cue("c", 5000, 6000)};
        // The millisecond row value converts implicitly to microseconds, the unit the lookup
        // functions take.
        const microseconds position = std::chrono::milliseconds(positionMs);
        const auto id = [](const std::optional<SubtitleCue>& c) { return c ? c->id : QString(); };
        QCOMPARE(id(SubtitleService::getCurrentCue(cues, position)), current);
        QCOMPARE(id(SubtitleService::getPreviousCue(cues, position)), previous);
        QCOMPARE(id(SubtitleService::getNextCue(cues, position)), next);
        // An empty list gives no cue for all three lookups.
        QVERIFY(!SubtitleService::getCurrentCue({}, position));
        QVERIFY(!SubtitleService::getPreviousCue({}, position));
        QVERIFY(!SubtitleService::getNextCue({}, position));
    }

    void lookupWithMicrosecondPrecision()
    {
        SubtitleCue c;
        c.id = QStringLiteral("a");
        c.startTime = microseconds(1'000'001);
        c.endTime = microseconds(2'000'000);
        // The start is 1 µs after the position, so the cue must not be current. Comparisons keep
        // microsecond precision rather than rounding to milliseconds.
        QVERIFY(!SubtitleService::getCurrentCue({c}, microseconds(1'000'000)));
        QVERIFY(SubtitleService::getCurrentCue({c}, microseconds(1'999'999)));
    }

    // --- hostile input ---------------------------------------------------------------
    void hostileInputIsLinearAndSafe_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("bytes");
        // Generous: linear work on these inputs takes a small fraction of it.
        QTest::addColumn<int>("limitMs");
        // 4 << 20 is 4'194'304 bytes. Most rows are sized from it, so a reader with quadratic work
        // would blow far past the limit.
        const qsizetype big = 4 << 20;
        QTest::newRow("srt: opening angles, no closing")
            << QStringLiteral("srt") << "1\n00:00:01,000 --> 00:00:02,000\n" + QByteArray(big, '<') << 5000;
        // big / 5 spaces, each replaced by the five-byte " --> ", give about big bytes of arrows
        // with no times around them.
        QTest::newRow("srt: arrows without times")
            << QStringLiteral("srt") << "1\n" + QByteArray(big / 5, ' ').replace(' ', " --> ") << 5000;
        // The pattern is 16 bytes, so big / 16 repeats fill about big bytes. Each two-digit
        // fraction is one digit short of a valid SRT time.
        QTest::newRow("srt: digits and arrows")
            << QStringLiteral("srt") << "1\n" + QByteArray("00:00:00,00 --> ").repeated(big / 16) + "\nx" << 5000;
        QTest::newRow("srt: break tag prefixes")
            << QStringLiteral("srt") << "1\n00:00:01,000 --> 00:00:02,000\n" + QByteArray("<br ").repeated(big / 4)
            << 5000;
        QTest::newRow("srt: only line breaks") << QStringLiteral("srt") << QByteArray(big, '\n') << 5000;
        QTest::newRow("srt: blanks between line breaks")
            << QStringLiteral("srt") << QByteArray("\n \t").repeated(big / 3) << 5000;
        // The fields are too large for 64-bit integers or are negative. The blocks are repeated
        // 2000 times so each cost is paid many times.
        QTest::newRow("vtt: absurd numbers")
            << QStringLiteral("vtt")
            << QByteArray("99999999999999999999:00.000 --> 9223372036854:00:00.000\nA\n\n"
                          "-5:-5.-5 --> 2562047788:00:00.000\nB\n\n")
                   .repeated(2000)
            << 5000;
        QTest::newRow("vtt: one huge line")
            << QStringLiteral("vtt") << "00:01.000 --> 00:02.000\n" + QByteArray(big, 'x') << 5000;
        // The Format line has 100'002 columns, and the Dialogue line has 200'000 commas but no
        // usable fields.
        QTest::newRow("ass: many columns") << QStringLiteral("ass")
                                           << "[Events]\nFormat: Start, End" + QByteArray(", X").repeated(100000)
                + "\nDialogue: " + QByteArray(",").repeated(200000)
                                           << 5000;
        QTest::newRow("ass: open braces")
            << QStringLiteral("ass")
            << "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00," + QByteArray(big, '{') << 5000;
        QTest::newRow("ass: absurd times") << QStringLiteral("ass")
                                           << QByteArray("[Events]\nFormat: Start, End, Text\nDialogue: "
                                                         "9999999999999:99:99.99,-1:-1:-1.-1,A\n")
                                           << 5000;
        QTest::newRow("lrc: brackets") << QStringLiteral("lrc") << QByteArray("[[[[00:0[00:01.0[:]").repeated(big / 20)
                                       << 5000;
        QTest::newRow("lrc: braces and angles")
            << QStringLiteral("lrc") << "[00:01.00]" + QByteArray("{<").repeated(big / 2) << 5000;
        // Every timestamp of the line starts a cue with the whole line's text.
        // Small inputs with a tight limit: a reader that copies the line's
        // text for every cue needs seconds and most of a GB here.
        QTest::newRow("lrc: one line of many timestamps") << QStringLiteral("lrc") << lrcStamps(12000, "ab ") << 1000;
        QTest::newRow("lrc: many timestamps then long text")
            << QStringLiteral("lrc") << lrcStamps(12000, "") + QByteArray("text &amp;lt;b&amp;gt; ").repeated(300)
            << 1000;
    }
    void hostileInputIsLinearAndSafe()
    {
        QFETCH(QString, extension);
        QFETCH(QByteArray, bytes);
        QFETCH(int, limitMs);
        test::LogCapture quiet;
        const QString path = file(QStringLiteral("hostile.") + extension, bytes);
        QElapsedTimer clock;
        clock.start();
        // Only the elapsed time is checked. An AppError such as a too-large refusal counts as
        // finishing.
        failureOf(SubtitleService::parseSubtitleFile(path));
        QVERIFY2(clock.elapsed() < limitMs, qPrintable(QString::number(clock.elapsed())));
    }

    void randomBytesNeverCrash()
    {
        test::LogCapture quiet;
        // A fixed seed makes every run use the same inputs, so a crash can be reproduced.
        QRandomGenerator random(20240611);
        // The alphabet mixes the punctuation of all four formats with the letters of WEBVTT and
        // Dialogue, so random text often comes close to real headers and time lines.
        const QByteArray alphabet("0123456789:,.-> \n\r[]{}<>&;#/\\NnWEBVTDialogue");
        for (int round = 0; round < 300; ++round) {
            // bounded(1, 4000) excludes 4000, so lengths run from 1 to 3999 bytes.
            QByteArray bytes(int(random.bounded(1, 4000)), Qt::Uninitialized);
            // Every third round uses arbitrary bytes, and the rest draw from the alphabet.
            const bool binary = round % 3 == 0;
            for (char& b : bytes)
                b = binary ? char(random.bounded(256)) : alphabet[random.bounded(alphabet.size())];
            const QString text = QString::fromUtf8(bytes);
            // Return values are ignored; the test passes as long as no parser crashes or throws.
            // The ASS parser gets the raw bytes through its own decoder, and parseStoreSrt is
            // exercised alongside the service parsers.
            SubtitleService::parseSrtContent(text);
            SubtitleService::parseVttContent(text);
            SubtitleService::parseAssSsaContent(SubtitleService::decodeAssSsaBytes(bytes));
            SubtitleService::parseLrcContent(text);
            subtitle_parsers::parseStoreSrt(text);
        }
    }
};

// Runs the suite with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSubtitleReaders)
#include "tst_subtitle_readers.moc"
