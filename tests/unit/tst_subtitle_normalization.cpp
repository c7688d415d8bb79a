/*
 * Checks the non-speech cue filter and the store's normalization of a video's original subtitle.
 * The pure helpers in non_speech and SubtitleEditorService::applyNonSpeechFilter are tested
 * directly on strings and cue lists. Normalization runs through the shared test subtitle store,
 * awaiting each task. It writes source files under a per-test temporary home and reads back the
 * working copy the store reports. Failure cases check three things: the result is empty, an
 * expected log line was captured, and an existing working copy keeps its bytes.
 */
#include "core/storage/app_path_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/domain/subtitle_normalization.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/subtitle_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace parlowen;

// Both declarations let QTest data columns hold the mode and the optional mode, so QFETCH can copy
// them out.
Q_DECLARE_METATYPE(parlowen::NonSpeechFilterMode)
Q_DECLARE_METATYPE(std::optional<parlowen::NonSpeechFilterMode>)

namespace {

// Creates the parent directories first, then creates or truncates the file. It returns the path on
// success and an empty string if the file cannot be opened, so callers can pass the result
// straight on as a source path.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

// A file that cannot be opened reads as the marker bytes, so a missing output never equals the
// expected content, not even empty content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// An SRT file with one cue per text, one second each.
QByteArray srtOf(const QStringList& texts)
{
    // Cue i is numbered i + 1, starts at 2*i seconds and ends half a second later. For i = 1 the
    // block is "2", then "00:00:02,000 --> 00:00:02,500", then the text and a blank line. Seconds
    // are zero-padded to two digits.
    QString out;
    for (int i = 0; i < texts.size(); ++i)
        out += QStringLiteral("%1\n00:00:%2,000 --> 00:00:%3,500\n%4\n\n")
                   .arg(i + 1)
                   .arg(i * 2, 2, 10, QLatin1Char('0'))
                   .arg(i * 2, 2, 10, QLatin1Char('0'))
                   .arg(texts[i]);
    return out.toUtf8();
}

// Without a mode it calls the overload that takes none, so an empty optional exercises the store's
// own default rather than an explicit mode. The awaited result is returned unchanged, empty when
// the store gives no result.
std::optional<SubtitleNormalizationResult> normalize(const QString& key, const QString& path,
                                                     std::optional<NonSpeechFilterMode> mode = std::nullopt)
{
    if (mode)
        return test::awaitTask(test::subtitleStore().normalizeOriginalSubtitleForVideo(key, path, *mode));
    return test::awaitTask(test::subtitleStore().normalizeOriginalSubtitleForVideo(key, path));
}

} // namespace

class TestSubtitleNormalization : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;

private slots:
    // Each test gets a fresh temporary home. AppPathService is reset here and again in cleanup, so
    // no test starts or ends with path state left from another.
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        AppPathService::resetForTests();
    }
    void cleanup()
    {
        m_home.reset();
        AppPathService::resetForTests();
    }

    // Each row gives the expected answer for squareAndRound and for squareOnly. A cue counts as
    // non-speech only when it is made entirely of brackets, punctuation, symbols or blanks. Any
    // remaining letter or digit keeps the cue, and so does an unclosed bracket. Round brackets
    // count only in squareAndRound, and full-width round brackets are not treated as brackets at
    // all.
    void nonSpeech_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dropSquareAndRound");
        QTest::addColumn<bool>("dropSquareOnly");
        QTest::newRow("[Music]") << QStringLiteral("[Music]") << true << true;
        QTest::newRow("(laughs)") << QStringLiteral("(laughs)") << true << false;
        QTest::newRow("notes") << QStringLiteral("♪ ♪") << true << true;
        QTest::newRow("ellipsis") << QStringLiteral("...") << true << true;
        QTest::newRow("dashes") << QStringLiteral("— —") << true << true;
        QTest::newRow("both kinds") << QStringLiteral("[Applause] (cheering)") << true << false;
        QTest::newRow("round then speech") << QStringLiteral("(laughs) I know.") << false << false;
        QTest::newRow("speaker tag") << QStringLiteral("[Tom] Hello") << false << false;
        QTest::newRow("chinese in square") << QStringLiteral("[音乐]") << true << true;
        QTest::newRow("full-width round") << QStringLiteral("（笑）") << false << false;
        QTest::newRow("(...)") << QStringLiteral("(...)") << true << false;
        QTest::newRow("¡Hola!") << QStringLiteral("¡Hola!") << false << false;
        QTest::newRow("¿?") << QStringLiteral("¿?") << true << true;
        // Empty text counts as non-speech in both filtering modes, the same as text made only of
        // blanks and a byte-order mark.
        QTest::newRow("empty") << QString() << true << true;
        QTest::newRow("blank lines") << QStringLiteral(" \n\uFEFF ") << true << true;
        QTest::newRow("empty brackets") << QStringLiteral("[]") << true << true;
        QTest::newRow("square holds round") << QStringLiteral("[(x)]") << true << true;
        QTest::newRow("unclosed square") << QStringLiteral("[Music") << false << false;
        QTest::newRow("square around punctuation only") << QStringLiteral("[x] ?!") << true << true;
        QTest::newRow("digits count") << QStringLiteral("[x] 42") << false << false;
        QTest::newRow("emoji only") << QStringLiteral("😀") << true << true;
        QTest::newRow("hangul") << QStringLiteral("[음악] 안녕") << false << false;
        QTest::newRow("line break between") << QStringLiteral("[Music]\n(laughs)") << true << false;
        QTest::newRow("full-width letters") << QStringLiteral("ＡＢＣ") << false << false;
        QTest::newRow("full-width punctuation only") << QStringLiteral("「」『』【】、。，！？…～") << true << true;
    }
    // The none mode must keep every row, including empty text.
    void nonSpeech()
    {
        QFETCH(QString, text);
        QFETCH(bool, dropSquareAndRound);
        QFETCH(bool, dropSquareOnly);
        QCOMPARE(non_speech::isNonSpeechOnly(text, NonSpeechFilterMode::squareAndRound), dropSquareAndRound);
        QCOMPARE(non_speech::isNonSpeechOnly(text, NonSpeechFilterMode::squareOnly), dropSquareOnly);
        QCOMPARE(non_speech::isNonSpeechOnly(text, NonSpeechFilterMode::none), false);
    }

    // Each pair is a code unit on one side of a range boundary together with whether isMeaningful
    // must accept it. This covers both the last unit inside a range and the first unit outside it.
    // Rows are named by the code unit in hex.
    void meaningfulRangeEdges_data()
    {
        QTest::addColumn<int>("codeUnit");
        QTest::addColumn<bool>("meaningful");
        const QList<std::pair<int, bool>> edges{
            {0x2F, false},   {0x30, true},    {0x39, true},    {0x3A, false},   {0x40, false},   {0x41, true},
            {0x5A, true},    {0x5B, false},   {0x60, false},   {0x61, true},    {0x7A, true},    {0x7B, false},
            {0xBF, false},   {0xC0, true},    {0x2AF, true},   {0x2B0, false},  {0x36F, false},  {0x370, true},
            {0x52F, true},   {0x530, true},   {0x6FF, true},   {0x700, false},  {0x74F, false},  {0x750, true},
            {0x77F, true},   {0x780, false},  {0x89F, false},  {0x8A0, true},   {0x8FF, true},   {0x900, true},
            {0xD7F, true},   {0xD80, false},  {0xDFF, false},  {0xE00, true},   {0xE7F, true},   {0xE80, false},
            {0xF00, true},   {0x109F, true},  {0x10FF, true},  {0x1100, false}, {0x1200, true},  {0x137F, true},
            {0x1380, false}, {0x13A0, true},  {0x169F, true},  {0x16A0, false}, {0x1780, true},  {0x18AF, true},
            {0x18B0, false}, {0x1E00, true},  {0x1EFF, true},  {0x1F00, false}, {0x2C00, true},  {0x2C5F, true},
            {0x2C60, false}, {0x2D00, true},  {0x2D2F, true},  {0x2D30, false}, {0x2E80, true},  {0x2EFF, true},
            {0x2F00, false}, {0x303F, false}, {0x3040, true},  {0x30FF, true},  {0x3100, true},  {0x318F, true},
            {0x3190, false}, {0x31A0, true},  {0x31BF, true},  {0x31C0, false}, {0x4DFF, false}, {0x4E00, true},
            {0x9FFF, true},  {0xA000, false}, {0xABFF, false}, {0xAC00, true},  {0xD7AF, true},  {0xD7B0, false},
            {0xD83D, false}, {0xFF0F, false}, {0xFF10, true},  {0xFF19, true},  {0xFF1A, false}, {0xFF20, false},
            {0xFF21, true},  {0xFF3A, true},  {0xFF3B, false}, {0xFF40, false}, {0xFF41, true},  {0xFF5A, true},
            {0xFF5B, false}};
        for (const auto& [unit, meaningful] : edges)
            QTest::addRow("U+%04X", unit) << unit << meaningful;
    }
    void meaningfulRangeEdges()
    {
        QFETCH(int, codeUnit);
        QFETCH(bool, meaningful);
        // The int column is narrowed to a single UTF-16 code unit; no value in the table is above
        // 0xFFFF.
        QCOMPARE(non_speech::isMeaningful(char16_t(codeUnit)), meaningful);
    }

    // Every printable ASCII unit from 0x21 to 0x7E that is not a digit or a Latin letter must
    // count as punctuation or symbol. The two lists below then fix which other characters are in
    // the set and which stay outside it, such as the space and the music note.
    void punctuationSet()
    {
        QString ascii;
        for (char16_t c = 0x21; c < 0x7F; ++c) {
            const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
            QCOMPARE(non_speech::isPunctuationOrSymbol(c), !alnum);
        }
        for (QChar c : QStringLiteral("–—•·¡¿«»‹›（）〔〕【】「」『』、。，！？…～"))
            QVERIFY2(non_speech::isPunctuationOrSymbol(c.unicode()), qPrintable(QString(c)));
        for (QChar c : QStringLiteral(" ♪‘’“”〜"))
            QVERIFY2(!non_speech::isPunctuationOrSymbol(c.unicode()), qPrintable(QString(c)));
    }

    // Each cue's id equals its text, so comparing id lists shows which cues survive and in what
    // order. squareAndRound drops both bracketed cues, squareOnly keeps the round one, and none
    // returns a list equal to the input.
    void applyFilterKeepsOrder()
    {
        QList<SubtitleCue> cues;
        for (const QString& text :
             {QStringLiteral("[Music]"), QStringLiteral("Hello"), QStringLiteral("(sigh)"), QStringLiteral("World")}) {
            SubtitleCue c;
            c.id = text;
            c.text = text;
            cues.append(c);
        }
        const auto ids = [](const QList<SubtitleCue>& list) {
            QStringList out;
            for (const SubtitleCue& c : list)
                out.append(c.id);
            return out;
        };
        QCOMPARE(ids(SubtitleEditorService::applyNonSpeechFilter(cues, NonSpeechFilterMode::squareAndRound)),
                 (QStringList{"Hello", "World"}));
        QCOMPARE(ids(SubtitleEditorService::applyNonSpeechFilter(cues, NonSpeechFilterMode::squareOnly)),
                 (QStringList{"Hello", "(sigh)", "World"}));
        QCOMPARE(SubtitleEditorService::applyNonSpeechFilter(cues, NonSpeechFilterMode::none), cues);
    }

    // Each row holds the mode passed to normalize and the exact bytes expected in the working
    // copy. Kept cues are renumbered from 1 and keep their source times, and the file ends without
    // a trailing blank line. An empty optional must give the same bytes as squareAndRound.
    void normalizeWritesTheKeptCues_data()
    {
        QTest::addColumn<std::optional<NonSpeechFilterMode>>("mode");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray kept = "1\n00:00:02,000 --> 00:00:02,500\n(laughs) I know.\n\n"
                                "2\n00:00:04,000 --> 00:00:04,500\n[Tom] Hello";
        QTest::newRow("default is squareAndRound") << std::optional<NonSpeechFilterMode>() << kept;
        QTest::newRow("squareAndRound") << std::optional(NonSpeechFilterMode::squareAndRound) << kept;
        QTest::newRow("squareOnly") << std::optional(NonSpeechFilterMode::squareOnly)
                                    << QByteArray("1\n00:00:02,000 --> 00:00:02,500\n(laughs) I know.\n\n"
                                                  "2\n00:00:04,000 --> 00:00:04,500\n[Tom] Hello\n\n"
                                                  "3\n00:00:06,000 --> 00:00:06,500\n(sighs)");
        QTest::newRow("none") << std::optional(NonSpeechFilterMode::none)
                              << QByteArray("1\n00:00:00,000 --> 00:00:00,500\n[Music]\n\n"
                                            "2\n00:00:02,000 --> 00:00:02,500\n(laughs) I know.\n\n"
                                            "3\n00:00:04,000 --> 00:00:04,500\n[Tom] Hello\n\n"
                                            "4\n00:00:06,000 --> 00:00:06,500\n(sighs)");
    }
    void normalizeWritesTheKeptCues()
    {
        QFETCH(std::optional<NonSpeechFilterMode>, mode);
        QFETCH(QByteArray, expected);
        const QString source = writeFile(m_home->root() + QStringLiteral("/in/movie.srt"),
                                         srtOf({QStringLiteral("[Music]"), QStringLiteral("(laughs) I know."),
                                                QStringLiteral("[Tom] Hello"), QStringLiteral("(sighs)")}));
        // Only the subtitle source is written; the video key is just a path used to look up the
        // store entry.
        const QString key = m_home->root() + QStringLiteral("/in/movie.mp4");
        const auto result = normalize(key, source, mode);
        QVERIFY(result);
        QVERIFY(result->hasLearnableSubtitle);
        // The returned path must be the one the store reports for this key, so later lookups find
        // the normalized file.
        QCOMPARE(result->customSubtitlePath, test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(key)));
        QCOMPARE(readAll(result->customSubtitlePath), expected);
    }

    void onlyNonSpeechGivesAnEmptyFile()
    {
        const QString key = QStringLiteral("/v/music.mp4");
        // A working copy with older text is saved first, so the test shows that normalization
        // overwrites it with zero bytes instead of leaving it in place.
        const QString previous = test::awaitTask(test::subtitleStore().saveCustomSubtitle(key, {}));
        writeFile(previous, "1\n00:00:01,000 --> 00:00:02,000\nold working copy");
        const QString source = writeFile(m_home->root() + QStringLiteral("/music.vtt"),
                                         "WEBVTT\n\n00:01.000 --> 00:02.000\n[Music]\n\n00:03.000 --> 00:04.000\n♪ ♪");
        test::LogCapture log;
        const auto result = normalize(key, source);
        QVERIFY(result);
        // Every cue of the VTT source is non-speech under the default mode. The result still
        // exists but reports no learnable subtitle.
        QVERIFY(!result->hasLearnableSubtitle);
        QCOMPARE(readAll(result->customSubtitlePath), QByteArray());
        QVERIFY(log.contains(QStringLiteral("All cues removed by filter; creating empty subtitle file.")));
    }

    // Each row names a source file, its bytes and the expected log line. An empty name means a
    // path that is never created. All four rows must make normalize return no result.
    void nothingToNormalizeLeavesTheStoreAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("missing file") << QString() << QByteArray()
                                      << QStringLiteral("ERROR: Failed to normalize subtitle for video: ");
        QTest::newRow("unsupported extension") << QStringLiteral("notes.txt") << QByteArray("text")
                                               << QStringLiteral("ERROR: Failed to normalize subtitle for video: ");
        // Bytes that are not valid UTF-8 in an .srt file fail with the same error line as a
        // missing file.
        QTest::newRow("invalid UTF-8") << QStringLiteral("gbk.srt")
                                       << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n\xc4\xe3")
                                       << QStringLiteral("ERROR: Failed to normalize subtitle for video: ");
        // Text with no parsable cue takes a separate path with its own log line, but it still
        // returns no result.
        QTest::newRow("no cues") << QStringLiteral("empty.srt") << QByteArray("no cues here")
                                 << QStringLiteral("No cues parsed; skip normalization");
    }
    void nothingToNormalizeLeavesTheStoreAlone()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logLine);
        const QString key = QStringLiteral("/v/keep.mp4");
        // The working copy is written before normalizing and compared byte for byte afterwards, so
        // any write to the store on these failures shows up.
        const QString working = test::awaitTask(test::subtitleStore().saveCustomSubtitle(key, {}));
        writeFile(working, "1\n00:00:01,000 --> 00:00:02,000\nkeep me");
        // An empty name points at absent.srt without ever creating it.
        const QString source = name.isEmpty() ? m_home->root() + QStringLiteral("/absent.srt")
                                              : writeFile(m_home->root() + u'/' + name, bytes);
        test::LogCapture log;
        QVERIFY(!normalize(key, source).has_value());
        QVERIFY(log.contains(logLine));
        QCOMPARE(readAll(working), QByteArray("1\n00:00:01,000 --> 00:00:02,000\nkeep me"));
    }

    void writeFailureGivesNull()
    {
        const QString key = QStringLiteral("/v/blocked.mp4");
        // A directory placed at the working copy's path makes writing the normalized file fail
        // while the source still parses. The failure therefore comes from the write step.
        QDir().mkpath(test::awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(key)));
        const QString source = writeFile(m_home->root() + QStringLiteral("/ok.srt"), srtOf({QStringLiteral("Hi")}));
        test::LogCapture log;
        QVERIFY(!normalize(key, source).has_value());
        QVERIFY(log.contains(QStringLiteral("ERROR: Failed to normalize subtitle for video: ")));
    }
};

QTEST_GUILESS_MAIN(TestSubtitleNormalization)
#include "tst_subtitle_normalization.moc"
