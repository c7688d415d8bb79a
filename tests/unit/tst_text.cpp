/*
 * Checks the text helpers: which UTF-16 code units count as white space, trimming at one or both
 * ends, collapsing runs of white space into a single space, and cutting text by UTF-16 length. The
 * white-space test scans all 65536 code units, so the set is pinned exactly rather than by
 * samples.
 */
#include "core/utils/text.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstText : public QObject {
    Q_OBJECT

private slots:
    void whiteSpaceSetIsExact()
    {
        // There are twenty-six code units: tab through carriage return, space, next line, no-break
        // space, the Unicode space separators, the line and paragraph separators, and the
        // byte-order mark.
        const QList<char16_t> expected = {
            0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
            0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF,
        };
        QList<char16_t> found;
        // The counter is an int rather than a char16_t because a char16_t would wrap after 0xFFFF
        // and the loop would never end.
        for (int c = 0; c <= 0xFFFF; ++c) {
            if (text::isWhiteSpace(char16_t(c)))
                found.append(char16_t(c));
        }
        QCOMPARE(found, expected);
    }

    void trimming_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("both");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");

        QTest::newRow("empty") << u""_s << u""_s << u""_s << u""_s;
        QTest::newRow("only white space") << u" \t\n\u3000\uFEFF"_s << u""_s << u""_s << u""_s;
        QTest::newRow("byte-order mark") << u"\uFEFFabc\uFEFF"_s << u"abc"_s << u"abc\uFEFF"_s << u"\uFEFFabc"_s;
        // Only the ends are cut, so white space between words, including the inner line separator,
        // is kept.
        QTest::newRow("inner kept") << u"\u00A0 a \u2028 b\u0085"_s << u"a \u2028 b"_s << u"a \u2028 b\u0085"_s
                                    << u"\u00A0 a \u2028 b"_s;
        // U+200B (zero width space) and U+180E are not white space.
        QTest::newRow("zero width space stays")
            << u"\u200Bx\u180E"_s << u"\u200Bx\u180E"_s << u"\u200Bx\u180E"_s << u"\u200Bx\u180E"_s;
    }

    void trimming()
    {
        QFETCH(QString, input);
        QFETCH(QString, both);
        QFETCH(QString, left);
        QFETCH(QString, right);
        QCOMPARE(text::trim(input), both);
        QCOMPARE(text::trimLeft(input), left);
        QCOMPARE(text::trimRight(input), right);
        QCOMPARE(text::trimmedView(input).toString(), both);
        // isBlank must agree with trim giving empty text.
        QCOMPARE(text::isBlank(input), both.isEmpty());
    }

    void collapse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("unchanged") << u"a b c"_s << u"a b c"_s;
        // A mixed run of space, tab, newline, byte-order mark and ideographic space shrinks to one
        // plain space.
        QTest::newRow("runs") << u"a  \t\nb\uFEFF\u3000c"_s << u"a b c"_s;
        QTest::newRow("single odd space") << u"a\u00A0b"_s << u"a b"_s;
        // Leading and trailing runs are shrunk, not removed, so collapsing does not trim.
        QTest::newRow("ends kept as one space") << u"\n\n a \r\n"_s << u" a "_s;
        QTest::newRow("empty") << u""_s << u""_s;
    }

    void collapse()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(text::collapseWhiteSpace(input), expected);
    }

    void utf16Cuts()
    {
        // "a😀b": the emoji is a surrogate pair, so the text is 4 units long.
        const QString s = u"a\U0001F600b"_s;
        QCOMPARE(text::utf16Length(s), 4);
        // Cuts count code units, not characters, so a cut of 2 keeps only the high surrogate of
        // the pair.
        QCOMPARE(text::leftUtf16(s, 2), u"a"_s + QChar(0xD83D)); // cut inside the pair
        QCOMPARE(text::leftUtf16(s, 3), u"a\U0001F600"_s);
        // In the same way, the last 2 units are the low surrogate followed by b.
        QCOMPARE(text::rightUtf16(s, 2), QString(QChar(0xDE00)) + u"b"_s);
        QCOMPARE(text::leftUtf16(s, 0), QString());
        // Zero and negative counts give empty text, and counts past the length give the whole
        // text.
        QCOMPARE(text::leftUtf16(s, -3), QString());
        QCOMPARE(text::leftUtf16(s, 99), s);
        QCOMPARE(text::rightUtf16(s, 99), s);
    }
};

QTEST_GUILESS_MAIN(TstText)
#include "tst_text.moc"
