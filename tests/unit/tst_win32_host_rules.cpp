// The Windows host's portable decisions: the first window's size for the
// monitor's DPI, the title bar from the "AppsUseLightTheme" value, when a
// console of its own is opened, the strict UTF-16 to UTF-8 conversion of the
// arguments, and the project the application library is started with. The
// Win32 code around them runs under wine (tests/win32).
#include "host/win32/host_rules.h"

#include <QTest>

#include <optional>
#include <string>
#include <vector>

using namespace parlowen::win32;

Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// -1 in a table: the value could not be read.
std::optional<std::uint32_t> settingFromTable(qint64 value)
{
    // Negative table entries become nullopt. Anything else is narrowed to 32 bits, so 0xFFFFFFFF
    // arrives unchanged as the all-ones value.
    if (value < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::u16string u16(const QString& text)
{
    // A QString holds UTF-16 code units, so its buffer is viewed as char16_t and size() units are
    // copied, giving the converter exactly the string's code units.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

} // namespace

class TstWin32HostRules : public QObject {
    Q_OBJECT

private slots:
    void windowForMonitorDpi_data()
    {
        QTest::addColumn<uint>("dpi");
        QTest::addColumn<QRect>("expected");
        // Each rect is the 96-dpi rect (10, 10, 1280, 720) scaled by dpi/96 and truncated toward
        // zero. At 168 dpi the factor is 1.75, so 10 becomes 17.5 and then 17, while 720 becomes
        // 1260. At 72 dpi the factor is 0.75, so 10 becomes 7.
        QTest::newRow("96 dpi, the reference") << 96u << QRect(10, 10, 1280, 720);
        QTest::newRow("120 dpi") << 120u << QRect(12, 12, 1600, 900);
        QTest::newRow("144 dpi") << 144u << QRect(15, 15, 1920, 1080);
        QTest::newRow("168 dpi truncates toward zero") << 168u << QRect(17, 17, 2240, 1260);
        QTest::newRow("192 dpi") << 192u << QRect(20, 20, 2560, 1440);
        QTest::newRow("72 dpi truncates toward zero") << 72u << QRect(7, 7, 960, 540);
    }

    void windowForMonitorDpi()
    {
        QFETCH(uint, dpi);
        QFETCH(QRect, expected);
        // dpiScale turns the dpi into a factor and scaledWindowRect applies it to all four fields.
        // The PixelRect is turned into a QRect only for the comparison.
        const PixelRect rect = scaledWindowRect(10, 10, 1280, 720, dpiScale(dpi));
        QCOMPARE(QRect(rect.x, rect.y, rect.width, rect.height), expected);
    }

    void negativeOriginTruncatesTowardZero()
    {
        // A monitor left of the primary one has negative coordinates.
        const PixelRect rect = scaledWindowRect(-7, -1, 3, 1, dpiScale(120));
        // At 120 dpi the factor is 1.25: −7 × 1.25 = −8.75 truncates to −8, not −9. Likewise −1.25
        // gives −1, 3.75 gives 3 and 1.25 gives 1.
        QCOMPARE(rect, (PixelRect{-8, -1, 3, 1}));
        QCOMPARE(dpiScale(144), 1.5);
    }

    void titleBarFromSetting_data()
    {
        QTest::addColumn<qint64>("appsUseLightTheme");
        QTest::addColumn<std::optional<bool>>("dark");
        QTest::newRow("unreadable: left as the system draws it") << qint64(-1) << std::optional<bool>();
        // Only zero means a dark title bar. Every nonzero value, up to all 32 bits set, means
        // light.
        QTest::newRow("0: dark") << qint64(0) << std::optional<bool>(true);
        QTest::newRow("1: light") << qint64(1) << std::optional<bool>(false);
        QTest::newRow("2: light") << qint64(2) << std::optional<bool>(false);
        QTest::newRow("all bits: light") << qint64(0xFFFFFFFF) << std::optional<bool>(false);
    }

    void titleBarFromSetting()
    {
        QFETCH(qint64, appsUseLightTheme);
        QFETCH(std::optional<bool>, dark);
        QCOMPARE(darkTitleBarFor(settingFromTable(appsUseLightTheme)), dark);
    }

    void debugConsole_data()
    {
        QTest::addColumn<bool>("attachedToParent");
        QTest::addColumn<bool>("debugger");
        QTest::addColumn<bool>("ownConsole");
        // Taken together, the rows mean the host opens its own console only when it has no parent
        // console and runs under a debugger.
        QTest::newRow("started from a console") << true << false << false;
        QTest::newRow("started from a console, under a debugger") << true << true << false;
        QTest::newRow("no console, no debugger") << false << false << false;
        QTest::newRow("no console, under a debugger") << false << true << true;
    }

    void debugConsole()
    {
        QFETCH(bool, attachedToParent);
        QFETCH(bool, debugger);
        QFETCH(bool, ownConsole);
        QCOMPARE(wantsOwnDebugConsole(attachedToParent, debugger), ownConsole);
    }

    void utf16ToUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("utf8");
        // Valid text converts to standard UTF-8, from one to four bytes per code point. U+1F600
        // takes two UTF-16 units but becomes one four-byte sequence.
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ascii") << QStringLiteral("--verbose") << QByteArray("--verbose");
        QTest::newRow("two-byte") << QStringLiteral("caf\u00e9") << QByteArray("caf\xc3\xa9");
        QTest::newRow("chinese") << QStringLiteral("禾风听") << QByteArray("\xe7\xa6\xbe\xe9\xa3\x8e\xe5\x90\xac");
        QTest::newRow("surrogate pair") << QString::fromUtf16(u"a\U0001F600") << QByteArray("a\xf0\x9f\x98\x80");
        QTest::newRow("path") << QStringLiteral("C:\\Users\\ann\\视频\\a b.mp4")
                              << QStringLiteral("C:\\Users\\ann\\视频\\a b.mp4").toUtf8();
        // Each of these four rows holds one bad surrogate (unpaired, cut off at the end, or in
        // reversed order) and expects an empty array. No partial result or replacement character
        // is returned.
        QTest::newRow("unpaired high surrogate") << QString::fromUtf16(u"a\xD800z") << QByteArray();
        QTest::newRow("high surrogate at the end") << QString::fromUtf16(u"ab\xDBFF") << QByteArray();
        QTest::newRow("unpaired low surrogate") << QString::fromUtf16(u"\xDC00z") << QByteArray();
        QTest::newRow("reversed pair") << QString::fromUtf16(u"\xDE00\xD83D") << QByteArray();
    }

    void utf16ToUtf8()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, utf8);
        QCOMPARE(QByteArray::fromStdString(parlowen::win32::utf16ToUtf8(u16(text))), utf8);
    }

    void argumentsAfterTheProgramName()
    {
        // No arguments and a lone program name both give an empty list.
        QCOMPARE(argumentsAfterProgramName({}), std::vector<std::string>{});
        QCOMPARE(argumentsAfterProgramName({u"C:\\parlowen\\parlowen.exe"}), std::vector<std::string>{});
        // The first word is dropped as the program name. An empty argument is kept, and an
        // argument that fails strict conversion becomes an empty string in its place, so positions
        // stay aligned.
        const std::vector<std::u16string> words{u"parlowen.exe", u"first", u"", u"\u7b2c\u4e8c", u"bad\xD800", u"last"};
        const std::vector<std::string> expected{"first", "", "\xe7\xac\xac\xe4\xba\x8c", "", "last"};
        QCOMPARE(argumentsAfterProgramName(words), expected);
    }

    void projectFromTheDataFolder()
    {
        // The folder is joined with a backslash even when this test runs outside Windows. The
        // entrypoint fields stay empty and both engine options stay 0.
        const EngineProject project = engineProjectFromFolder("data");
        QCOMPARE(project.assetsPath, std::string("data\\app_assets"));
        QCOMPARE(project.icuDataPath, std::string("data\\icudtl.dat"));
        QCOMPARE(project.applicationLibraryPath, std::string("data\\app.dll"));
        QVERIFY(project.entrypointName.empty());
        QVERIFY(project.entrypointArguments.empty());
        QCOMPARE(project.engineOption1, 0);
        QCOMPARE(project.engineOption2, 0);
    }
};

QTEST_GUILESS_MAIN(TstWin32HostRules)
#include "tst_win32_host_rules.moc"
