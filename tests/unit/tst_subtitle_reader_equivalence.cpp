// The subtitle readers give exactly what the previous readers gave (kept in
// tests/support/previous_subtitle_parsers*), on the fuzz seeds and on
// generated files full of what real files get wrong: odd line ends, byte-
// order marks, missing blank lines, bad and three-digit-hour times, tags,
// entities, override blocks and huge lines.

#include "core/errors/app_error.h"
#include "features/subtitles/application/subtitle_service.h"
#include "features/subtitles/data/subtitle_parsers.h"
#include "support/log_capture.h"
#include "support/previous_subtitle_parsers.h"
#include "support/subtitle_reader_comparison.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace parlowen;
namespace current = parlowen::subtitle_parsers;
namespace previous = parlowen::previous_subtitle_parsers;

namespace {

// Random documents from pieces, shaped like each format but often wrong.
class Generator {
public:
    // Seeding makes the same seed always yield the same sequence of documents, which keeps
    // failures repeatable.
    explicit Generator(quint32 seed)
        : m_random(seed)
    {}

    // Builds 1 to 11 blocks, each an index, a timing line, text lines and a separator, sometimes
    // after a byte-order mark. Index and timing choices mix valid forms with signs, padding, huge
    // numbers, three-digit hours, dot separators, extra arrows and trailing text. A choice listed
    // twice is picked twice as often.
    QString srt()
    {
        QString out = bom();
        const int blocks = int(m_random.bounded(1, 12));
        for (int b = 0; b < blocks; ++b) {
            out += pick({u"1", u"12", u"007", u"+3", u"-1", u" 5 ", u"x", u"99999999999", u"", u"2147483648"});
            out += lineEnd();
            out += pick({u"00:00:01,000 --> 00:00:02,500", u"00:00:01,000 --> 00:00:02,500",
                         u"100:00:01,000 --> 100:00:02,000", u"00:00:01.000 --> 00:00:02.000",
                         u"x 00:00:01,000 --> 00:00:02,000 X1:40", u"00:00:01,000 -->00:00:02,000",
                         u"00:00:01,000 --> 00:00:02,000 --> 00:00:03,000", u"1:2:3,4 --> 5:6:7,8",
                         u" 00:00:01,000 --> 00:00:02,000 ",
                         u"900:00:01,000 --> 00:00:02,000 00:00:03,000 --> "
                         u"00:00:04,000"});
            out += textLines();
            out += separator();
        }
        return out;
    }

    // Adds a header three times in four. One block in eight is a note, style or stray-text block
    // with no timing, and is skipped by continue. One in eight gets an identifier line before its
    // timing. The rest start straight at the timing line.
    QString vtt()
    {
        QString out = bom();
        if (m_random.bounded(4) != 0)
            out += pick({u"WEBVTT", u"WEBVTT - title", u"WEBVTT\nKind: captions"}) + separator();
        const int blocks = int(m_random.bounded(1, 12));
        for (int b = 0; b < blocks; ++b) {
            switch (m_random.bounded(8)) {
            case 0:
                out += pick({u"NOTE a comment", u"STYLE\n::cue { color: red }", u"just text\nmore"}) + separator();
                continue;
            case 1:
                out += pick({u"intro", u" id 2 ", u"00:05.000"}) + lineEnd();
                break;
            default:
                break;
            }
            out += pick({u"00:01.000 --> 00:02.500", u"01:00:00.5 --> 01:00:01.12345",
                         u"00:01.000 --> 00:02.000 align:start", u"00:01,000 --> 00:02.000",
                         u"100:00:00.000 --> 100:00:01.000", u"-5:-5.-5 --> 2562047788:00:00.000",
                         u"99999999999999999999:00.000 --> 00:01.000", u"00:01.000 -- 00:02.000",
                         u"00:01.000 --> 00:02.000 --> 00:03.000", u"00:02 --> 00:03", u"1:2:3:4.5 --> 00:01.000",
                         u"00:01.000-->00:02.000", u"00:01.000 --> 00:02.000"});
            out += textLines();
            out += separator();
        }
        return out;
    }

    // Adds script info and styles one time in three. Then comes an events header in one of several
    // spellings and a format line that may lack the text field or rename columns. Each of the 1 to
    // 11 event lines gets a prefix, a start, an end, the fields between end and text, and 0 to 5
    // text pieces.
    QString ass()
    {
        QString out = bom();
        if (m_random.bounded(3) == 0)
            out += QStringLiteral("[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname\n"
                                  "Style: Default,Arial\n\n");
        out += pick({u"[Events]", u"[EVENTS]", u" [events] ", u"[Event]"}) + lineEnd();
        out += pick({u"Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
                     u"Format: Start, End, Text", u"FORMAT: Start,End", u"Format: Layer, Begin, End, Text",
                     u"Format: Start, End, Words", u"Format:Start , End,Text , Extra"});
        out += lineEnd();
        const int lines = int(m_random.bounded(1, 12));
        for (int l = 0; l < lines; ++l) {
            out += pick({u"Dialogue: 0,", u"dialogue: ", u"DIALOGUE:", u"Comment: 0,", u"Dialogue: 0,"});
            out += pick({u"0:00:01.50", u"0:00:01.234", u"1:02:03", u"00:01.00", u"100:00:01.00", u" 0:00:01.00",
                         u"9999999999999:99:99.99", u"-1:-1:-1.-1", u"0:00:01.50"});
            out += u',';
            out += pick({u"0:00:03.00", u"0:00:01.5", u"12:00:00.00", u"x", u"0:00:03.00"});
            out += pick({u",Default,,0,0,0,,", u",", u", ", u",Default", u",Default,,0,0,0,,"});
            const int pieces = int(m_random.bounded(0, 6));
            for (int p = 0; p < pieces; ++p)
                out += textPiece();
            out += lineEnd();
        }
        return out;
    }

    // Bytes that are mostly the document, sometimes broken UTF-8 or UTF-16.
    QByteArray bytes(const QString& text)
    {
        // One time in six, the UTF-8 gets a fixed byte run inserted at a random offset. One time
        // in six, the text is written as UTF-16 little-endian after its byte-order mark, low byte
        // first for each code unit. Otherwise it is plain UTF-8.
        switch (m_random.bounded(6)) {
        case 0: {
            QByteArray out = text.toUtf8();
            // Skipped for empty text, since bounded needs a positive upper limit.
            if (!out.isEmpty())
                out.insert(qsizetype(m_random.bounded(int(out.size()))), "\xC3\x28\xFF");
            return out;
        }
        case 1: {
            QByteArray out("\xFF\xFE");
            for (const QChar c : text) {
                out.append(char(c.unicode() & 0xFF));
                out.append(char(c.unicode() >> 8));
            }
            return out;
        }
        default:
            return text.toUtf8();
        }
    }

private:
    // Picks uniformly over the listed entries. toString copies the chosen view before the
    // initializer list goes away.
    QString pick(std::initializer_list<QStringView> choices)
    {
        return (choices.begin() + m_random.bounded(int(choices.size())))->toString();
    }
    QString bom() { return m_random.bounded(4) == 0 ? QStringLiteral("\uFEFF") : QString(); }
    // Plain LF two times in three; otherwise one of CRLF, a lone CR, LF, or a line end preceded by
    // blanks.
    QString lineEnd()
    {
        if (m_random.bounded(3) != 0)
            return QStringLiteral("\n");
        return pick({u"\r\n", u"\r", u"\n", u" \n", u"\t\r\n"});
    }
    // A blank line two times in three. Otherwise a variant that may be a single line end, nothing
    // at all, or a line holding only whitespace such as an ideographic space, a no-break space or
    // a byte-order mark.
    QString separator()
    {
        if (m_random.bounded(3) != 0)
            return QStringLiteral("\n\n");
        return pick({u"\r\n\r\n", u"\r\r", u"\n", u"", u"\n \t\n", u"\n\n\n\n", u"\n\u3000\n", u"\n\u00A0\n",
                     u"\r\n \r\n", u"\n\uFEFF\n"});
    }
    QString textPiece()
    {
        // One piece in 40 is a run of 2000 to 19999 copies of one of five characters, which
        // produces the huge lines. The index stays within those five characters and never reaches
        // the literal's terminator.
        if (m_random.bounded(40) == 0)
            return QString(int(m_random.bounded(2000, 20000)), QChar(u"x<{&\n"[m_random.bounded(5)]));
        // The remaining pieces are tags, broken tags, entities with and without semicolons,
        // override blocks, escape sequences, blanks, commas, line ends and an arrow, each likely
        // to be mistaken for structure.
        return pick({u"Hello",    u"<i>Hi</i>", u"<br>",      u"<BR/>", u"<br / >", u"<br",   u"a<>b", u"1<2 and 3>2",
                     u"&amp;lt;", u"&nbsp;",    u"&quot;",    u"&#39;", u"&gt;",    u"&amp;", u"&",    u"<",
                     u">",        u"{\\i1}",    u"{}",        u"\\N",   u"\\n",     u"\\h",   u"  ",   u"\t",
                     u"\u3000",   u"\u00A0",    u"\uFEFF",    u"私は",  u"{",       u"}",     u",",    u"\n",
                     u"\n\n\n",   u"<b>x</b>",  u"&amp;amp;", u"&nbsp", u"\\",      u"-->"});
    }
    // Zero to three lines, each starting with a line end so the text follows its timing line on
    // new lines. A line may hold no pieces at all.
    QString textLines()
    {
        QString out;
        const int lines = int(m_random.bounded(0, 4));
        for (int l = 0; l < lines; ++l) {
            out += lineEnd();
            const int pieces = int(m_random.bounded(0, 5));
            for (int p = 0; p < pieces; ++p)
                out += textPiece();
        }
        return out;
    }

    QRandomGenerator m_random;
};

// Returns empty on an open failure or a short write; the caller checks for that before using the
// path.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Every text-level reader, current against previous, on one text.
QString readersDiffer(const QString& text)
{
    // The previous line-end normalization is computed once and fed to both the VTT and ASS readers
    // in the normalized checks, so each current/previous pair reads identical input.
    const QString normalized = previous::normalizeLineEnds(text);
    if (current::normalizeLineEnds(text) != normalized)
        return QStringLiteral("normalizeLineEnds");
    if (current::cleanUpCueText(text) != previous::cleanUpCueText(text))
        return QStringLiteral("cleanUpCueText");
    // Every reader runs on every text whatever its format. The first non-empty difference is
    // reported with that reader's label, and an empty string means all readers agree.
    const std::pair<const char*, QString> checks[] = {
        {"srt", test::firstCueDifference(current::parseSrt(text), previous::parseSrt(text))},
        {"store srt", test::firstCueDifference(current::parseStoreSrt(text), previous::parseStoreSrt(text))},
        {"vtt", test::firstCueDifference(current::parseVtt(text), previous::parseVtt(text))},
        {"vtt normalized", test::firstCueDifference(current::parseVtt(normalized), previous::parseVtt(normalized))},
        {"ass", test::firstCueDifference(current::parseAssSsa(text), previous::parseAssSsa(text))},
        {"ass normalized",
         test::firstCueDifference(current::parseAssSsa(normalized), previous::parseAssSsa(normalized))},
        {"lrc", test::firstCueDifference(current::parseLrc(text), previous::parseLrc(text))},
    };
    for (const auto& [reader, difference] : checks) {
        if (!difference.isEmpty())
            return QString::fromLatin1(reader) + QStringLiteral(": ") + difference;
    }
    return QString();
}

} // namespace

class TestSubtitleReaderEquivalence : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    // The fuzz seeds, read as each format (a file of one format read as
    // another is odd input too).
    void seedCorpus_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // QFINDTESTDATA gives an empty string when the folder is not found, which makes the data
        // function fail.
        const QString seeds = QFINDTESTDATA("../../fuzz/seeds");
        QVERIFY2(!seeds.isEmpty(), "fuzz/seeds not found");
        for (const QString& format : {QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass")}) {
            const QDir dir(seeds + u'/' + format);
            const QStringList names = dir.entryList(QDir::Files, QDir::Name);
            QVERIFY2(!names.isEmpty(), qPrintable(dir.path()));
            // One row per seed file, named format/file so a failure points at the exact file.
            for (const QString& name : names) {
                QFile file(dir.filePath(name));
                QVERIFY(file.open(QIODevice::ReadOnly));
                QTest::newRow(qPrintable(format + u'/' + name)) << file.readAll();
            }
        }
    }
    void seedCorpus()
    {
        QFETCH(QByteArray, bytes);
        // Captures the log output from readers fed broken input; nothing in this test checks it.
        test::LogCapture quiet;
        QCOMPARE(current::decodeAssSsaBytes(bytes), previous::decodeAssSsaBytes(bytes));
        const auto decoded = previous::decodeUtf8Strict(bytes);
        QCOMPARE(current::decodeUtf8Strict(bytes), decoded);
        // When strict UTF-8 decoding fails, the bytes are decoded leniently so the text readers
        // still run on every seed.
        QCOMPARE(readersDiffer(decoded.value_or(QString::fromUtf8(bytes))), QString());
        // The text from the ASS byte decoding also goes through every reader.
        QCOMPARE(readersDiffer(previous::decodeAssSsaBytes(bytes)), QString());
    }

    // Generated documents of each format, each read by every reader.
    void generated_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("srt") << 0;
        QTest::newRow("vtt") << 1;
        QTest::newRow("ass") << 2;
    }
    void generated()
    {
        QFETCH(int, format);
        test::LogCapture quiet;
        // Each format gets a different fixed seed, so documents are repeatable. Each round checks
        // the text readers and then the ASS byte decoding of a possibly broken encoding of the
        // same text.
        Generator generate(20261216u + quint32(format));
        for (int round = 0; round < 1500; ++round) {
            const QString text = format == 0 ? generate.srt() : format == 1 ? generate.vtt() : generate.ass();
            const QString difference = readersDiffer(text);
            // Only the first 2000 characters of the input are shown, so the huge generated lines
            // do not flood the message.
            QVERIFY2(difference.isEmpty(), qPrintable(difference + QStringLiteral("\nin: ") + text.left(2000)));
            const QByteArray bytes = generate.bytes(text);
            QCOMPARE(current::decodeAssSsaBytes(bytes), previous::decodeAssSsaBytes(bytes));
        }
    }

    // The file readers on generated files: the same cues as the previous
    // readers after the previous decoding, and a failure where they failed.
    void fileReaders()
    {
        test::LogCapture quiet;
        Generator generate(7);
        for (int round = 0; round < 150; ++round) {
            // Formats cycle srt, vtt, ass by round, and each file's extension matches the format
            // it was generated as.
            const int format = round % 3;
            const QString text = format == 0 ? generate.srt() : format == 1 ? generate.vtt() : generate.ass();
            const QByteArray bytes = generate.bytes(text);
            const QString path = writeFile(
                m_home->root() + QStringLiteral("/f%1.%2").arg(round).arg(QStringList{"srt", "vtt", "ass"}[format]),
                bytes);
            QVERIFY(!path.isEmpty());
            QList<SubtitleCue> expected;
            bool fails = false;
            // The expected cues come from the previous readers. ASS always decodes through its
            // byte decoder. SRT and VTT need strict UTF-8, and a failure there means the current
            // file reader must throw.
            if (format == 2) {
                const QString decoded = previous::normalizeLineEnds(previous::decodeAssSsaBytes(bytes));
                expected = previous::parseAssSsa(decoded);
            } else if (const auto decoded = previous::decodeUtf8Strict(bytes)) {
                const QString normalized = previous::normalizeLineEnds(*decoded);
                expected = format == 0 ? previous::parseSrt(normalized) : previous::parseVtt(normalized);
            } else {
                fails = true;
            }
            // A throw is accepted only where a failure is expected, and a returned list must match
            // the expected cues exactly.
            try {
                const QList<SubtitleCue> cues = SubtitleService::readSubtitleFile(path);
                QVERIFY2(!fails, qPrintable(path));
                QCOMPARE(test::firstCueDifference(cues, expected), QString());
            } catch (const AppError&) {
                QVERIFY2(fails, qPrintable(path));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSubtitleReaderEquivalence)
#include "tst_subtitle_reader_equivalence.moc"
