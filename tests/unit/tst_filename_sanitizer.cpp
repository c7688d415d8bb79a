/*
 * Table-driven tests for FilenameSanitizer: `sanitize` with a length limit per row, the two
 * YouTube name builders, and `sanitizeForExport` with its fixed limit. Each test creates a
 * `TempHome` before it calls the sanitizer, so the call runs while that object is in scope.
 * `sanitize` keeps the end of a long name when it cuts. `sanitizeForExport` keeps the start and
 * also drops characters that `sanitize` keeps.
 */
#include "core/utils/filename_sanitizer.h"
#include "support/temp_home.h"

#include <QtTest>

using parlowen::FilenameSanitizer;
using namespace Qt::StringLiterals;

class TstFilenameSanitizer : public QObject {
    Q_OBJECT

private slots:
    // Each row gives an input, a limit and the exact expected name. Unusable or empty input
    // becomes "unnamed". A name longer than the limit keeps its last characters: 20 'a' plus 80
    // 'b' with limit 80 gives the 80 'b'.
    void sanitize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("expected");

        // The colon and question mark disappear, each run of blanks becomes one underscore, and no
        // underscore is left at the end, so the result is "My_Video_Part_1".
        QTest::newRow("question mark at the end") << u"My Video: Part 1?"_s << 80 << u"My_Video_Part_1"_s;
        QTest::newRow("three points") << u"..."_s << 80 << u"unnamed"_s;
        QTest::newRow("three blanks") << u"   "_s << 80 << u"unnamed"_s;
        QTest::newRow("empty") << QString() << 80 << u"unnamed"_s;
        // Reserved device names get a leading underscore, whatever their case and even with an
        // extension. Longer names such as COM10 and CONSOLE are not reserved.
        QTest::newRow("con") << u"con"_s << 80 << u"_con"_s;
        QTest::newRow("aux with extension") << u"aux.srt"_s << 80 << u"_aux.srt"_s;
        QTest::newRow("Com1.txt") << u"Com1.txt"_s << 80 << u"_Com1.txt"_s;
        QTest::newRow("LPT9.anything") << u"LPT9.anything"_s << 80 << u"_LPT9.anything"_s;
        QTest::newRow("COM10 is not reserved") << u"COM10"_s << 80 << u"COM10"_s;
        QTest::newRow("CONSOLE is not reserved") << u"CONSOLE"_s << 80 << u"CONSOLE"_s;
        QTest::newRow("unsafe and blanks collapse") << u"a <b> | c"_s << 80 << u"a_b_c"_s;
        QTest::newRow("control characters") << u"a\u0001b\tc"_s << 80 << u"a_b_c"_s;
        // Dots and underscores are trimmed from both ends, not only from the start.
        QTest::newRow("leading points and underscores") << u"._.hidden_name._"_s << 80 << u"hidden_name"_s;
        QTest::newRow("other characters kept") << u"Café — 日本 😀"_s << 80 << u"Café_—_日本_😀"_s;
        QTest::newRow("ideographic space is white space") << u"a\u3000b"_s << 80 << u"a_b"_s;
        QTest::newRow("100 characters keep the last 80")
            << (QString(20, u'a') + QString(80, u'b')) << 80 << QString(80, u'b');
        // The input is 100 characters, and the last 80 of it are all 'x', so the underscore added
        // for "con" is cut away along with the rest of the front.
        QTest::newRow("reserved prefix counts toward the limit")
            << (u"con."_s + QString(96, u'x')) << 80 << QString(80, u'x');
        QTest::newRow("custom limit keeps the end") << u"abcdef"_s << 3 << u"def"_s;
        // "a😀bc" is five UTF-16 units. The last three are the emoji's low surrogate, 'b' and 'c'.
        // The orphaned low surrogate is dropped, which leaves "bc".
        QTest::newRow("cut through a surrogate pair drops the half") << (u"a"_s + u"😀"_s + u"bc"_s) << 3 << u"bc"_s;
    }

    void sanitize()
    {
        QFETCH(QString, input);
        QFETCH(int, maxLength);
        QFETCH(QString, expected);
        parlowen::test::TempHome home;
        QCOMPARE(FilenameSanitizer::sanitize(input, maxLength), expected);
    }

    // Both builders add "youtube_". The video body is capped at 60 characters, and the subtitle
    // body at 50 before "_" plus the language.
    void youtubeNames()
    {
        parlowen::test::TempHome home;
        QCOMPARE(FilenameSanitizer::youtubeVttFilename(u"Intro"_s, u"en"_s), u"youtube_Intro_en"_s);
        QCOMPARE(FilenameSanitizer::youtubeVideoFilename(u"My Video: Part 1?"_s), u"youtube_My_Video_Part_1"_s);
        QCOMPARE(FilenameSanitizer::youtubeVideoFilename(QString(100, u'z')), u"youtube_"_s + QString(60, u'z'));
        QCOMPARE(FilenameSanitizer::youtubeVttFilename(QString(100, u'z'), u"zh-Hans"_s),
                 u"youtube_"_s + QString(50, u'z') + u"_zh-Hans"_s);
    }

    // Export naming keeps CJK, kana, hangul and ASCII marks such as & ( ) [ ] + , '. It turns
    // accented and fullwidth letters, dashes and emoji into blanks, or drops them, and its limit
    // is 120.
    void sanitizeForExport_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        // In "Café—Live", the run "é—" ends up as a single underscore, which gives "Caf_Live".
        QTest::newRow("accented letter and dash") << u"Café—Live"_s << u"Caf_Live"_s;
        QTest::newRow("chinese, kana and hangul") << u"日本語のタイトル 한국어"_s << u"日本語のタイトル_한국어"_s;
        QTest::newRow("emoji only") << u"😀🎉"_s << u"unnamed"_s;
        QTest::newRow("emoji and blanks") << u" 😀 🎉 "_s << u"unnamed"_s;
        QTest::newRow("130 ASCII letters") << QString(130, u'a') << QString(120, u'a');
        QTest::newRow("marks kept") << u"Tom & Jerry (1940) [HD] +1, it's"_s << u"Tom_&_Jerry_(1940)_[HD]_+1,_it's"_s;
        QTest::newRow("unsafe become blanks") << u"a/b\\c:d*e?f\"g<h>i|j"_s << u"a_b_c_d_e_f_g_h_i_j"_s;
        QTest::newRow("ends trimmed of marks") << u"  --Hello, World!--  "_s << u"Hello,_World"_s;
        QTest::newRow("only marks") << u"._-_."_s << u"unnamed"_s;
        QTest::newRow("tab and line break") << u"x\ty\nz"_s << u"x_y_z"_s;
        QTest::newRow("fullwidth letters are not allowed") << u"ＡＢＣ"_s << u"unnamed"_s;
        // U+20000 is one surrogate pair, and it becomes one blank, so the result is "a_b".
        QTest::newRow("extension B ideograph is one blank") << u"a\U00020000b"_s << u"a_b"_s;
        QTest::newRow("reserved") << u"nul.mkv"_s << u"_nul.mkv"_s;
        QTest::newRow("reserved alone") << u"Con"_s << u"_Con"_s;
        // The input is 123 characters. Cutting to 120 keeps the start, which is 119 'a' and "-".
        // The trailing dash is then trimmed, leaving 119 'a'.
        QTest::newRow("cut loses trailing marks") << (QString(119, u'a') + u"-bcd"_s) << QString(119, u'a');
        QTest::newRow("exactly 120 kept") << QString(120, u'b') << QString(120, u'b');
    }

    void sanitizeForExport()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        parlowen::test::TempHome home;
        const QString result = FilenameSanitizer::sanitizeForExport(input);
        QCOMPARE(result, expected);
        // Every row also checks that the result fits kExportMaxLength.
        QVERIFY(result.size() <= FilenameSanitizer::kExportMaxLength);
    }
};

QTEST_GUILESS_MAIN(TstFilenameSanitizer)
#include "tst_filename_sanitizer.moc"
