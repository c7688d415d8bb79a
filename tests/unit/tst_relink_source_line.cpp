// Where relinked favorites came from: the source named by the favorites'
// `extra`, the line the picker shows, and the extension rules behind it.
#include "core/logging/log_categories.h"
#include "features/study/domain/relink_source_line.h"
#include "support/log_capture.h"

#include <QLoggingCategory>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;
// Registers std::optional<QString> with Qt's meta-type system so that QTest::addColumn and QFETCH
// can carry it. Without it, the typed data columns below would not compile.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Every favorite made here has the same videoId and content, so rows passed to relinkSourceOf
// differ only in their extra. The caller passes the favorite's 1-based position as its id.
Favorite favoriteWithExtra(const QString& id, OptionalText extra)
{
    Favorite favorite;
    favorite.id = id;
    favorite.videoId = u"gone"_s;
    favorite.content = u"Hello there."_s;
    favorite.extra = std::move(extra);
    return favorite;
}

} // namespace

class TstRelinkSourceLine : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the expected picker line. Both inputs are trimmed, and a blank input counts
    // as absent. A title that equals the file name, ignoring case, with or without its extension,
    // adds nothing, so "Lesson 1" with "lesson 1.mp4" gives "lesson 1.mp4". An unrelated title is
    // joined in front, so "Intro" with "clip.mkv" gives "Intro · clip.mkv".
    void sourceLine_data()
    {
        QTest::addColumn<OptionalText>("fileName");
        QTest::addColumn<OptionalText>("title");
        QTest::addColumn<OptionalText>("line");
        // A default-constructed optional holds no value; it stands for an absent file name, title
        // or line.
        const OptionalText none;
        QTest::newRow("title is the file name without extension")
            << OptionalText(u"lesson 1.mp4"_s) << OptionalText(u"Lesson 1"_s) << OptionalText(u"lesson 1.mp4"_s);
        QTest::newRow("title is the whole file name")
            << OptionalText(u"Clip.MKV"_s) << OptionalText(u"clip.mkv"_s) << OptionalText(u"Clip.MKV"_s);
        QTest::newRow("title and file name")
            << OptionalText(u"clip.mkv"_s) << OptionalText(u"Intro"_s) << OptionalText(u"Intro · clip.mkv"_s);
        QTest::newRow("both trimmed") << OptionalText(u"  clip.mkv "_s) << OptionalText(u"\tIntro "_s)
                                      << OptionalText(u"Intro · clip.mkv"_s);
        QTest::newRow("only a file name") << OptionalText(u"talk.mp4"_s) << none << OptionalText(u"talk.mp4"_s);
        QTest::newRow("blank title") << OptionalText(u"talk.mp4"_s) << OptionalText(u"  "_s)
                                     << OptionalText(u"talk.mp4"_s);
        QTest::newRow("only a title") << none << OptionalText(u"Intro"_s) << OptionalText(u"Intro"_s);
        QTest::newRow("neither") << none << none << none;
        // A whitespace-only file name together with an empty title gives no line at all, not an
        // empty text.
        QTest::newRow("both blank") << OptionalText(u" "_s) << OptionalText(u""_s) << none;
    }
    void sourceLine()
    {
        QFETCH(OptionalText, fileName);
        QFETCH(OptionalText, title);
        QFETCH(OptionalText, line);
        // Comparing optionals checks presence as well as value, so an empty text would not match
        // an absent line.
        QCOMPARE(buildRelinkSourceLine(fileName, title), line);
    }

    // Checks the debug lines logged for the two inputs. An absent title is logged as "null", and
    // the file name is logged as given, before trimming, with its leading space.
    void diagnosticLines()
    {
        // Debug output of the parlowen.study category is switched on so that the capture receives
        // the diagnostic lines.
        QLoggingCategory::setFilterRules(u"parlowen.study.debug=true"_s);
        test::LogCapture capture;
        buildRelinkSourceLine(u" clip.mkv"_s, std::nullopt);
        QCOMPARE(capture.matching(u"fromTitle: "_s), QStringList{u"fromTitle: null"_s});
        QCOMPARE(capture.matching(u"fromFileName: "_s), QStringList{u"fromFileName:  clip.mkv"_s});
        // Drops the rule set above, so the other test functions in this process run with the
        // default filtering.
        QLoggingCategory::setFilterRules(QString());
    }

    // Only the text after the last dot goes, as in "a.b.mp4" giving "a.b". A dot that is the first
    // or the last character leaves the name unchanged, and an empty name stays empty.
    void stripExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("extension") << u"clip.mkv"_s << u"clip"_s;
        QTest::newRow("last dot only") << u"a.b.mp4"_s << u"a.b"_s;
        QTest::newRow("starts with its only dot") << u".hidden"_s << u".hidden"_s;
        QTest::newRow("ends with its dot") << u"name."_s << u"name."_s;
        QTest::newRow("no dot") << u"README"_s << u"README"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void stripExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, stripped);
        QCOMPARE(parlowen::stripExtension(name), stripped);
    }

    // True when a matches b ignoring case, either as b stands or with b's last extension stripped.
    // "a" against "a.b.mp4" fails because stripping yields "a.b". An empty text against ".hidden"
    // fails because stripExtension keeps ".hidden" whole.
    void onlyExtensionDifference_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("holds");
        QTest::newRow("without extension") << u"Lesson 1"_s << u"lesson 1.mp4"_s << true;
        QTest::newRow("same name") << u"CLIP.MKV"_s << u"clip.mkv"_s << true;
        QTest::newRow("other name") << u"Intro"_s << u"clip.mkv"_s << false;
        QTest::newRow("only the last extension goes") << u"a"_s << u"a.b.mp4"_s << false;
        QTest::newRow("hidden file") << u""_s << u".hidden"_s << false;
    }
    void onlyExtensionDifference()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, holds);
        QCOMPARE(parlowen::onlyExtensionDifference(a, b), holds);
    }

    // The two fields come from a JSON object in extra, and a null counts as absent. A file name
    // that is not a text ends the reading, so the title is lost too. A title that is not a text
    // loses only itself. Unparsable, non-object, blank or absent extras give neither field.
    void readSource_data()
    {
        QTest::addColumn<OptionalText>("extra");
        QTest::addColumn<OptionalText>("fileName");
        QTest::addColumn<OptionalText>("title");
        const OptionalText none;
        QTest::newRow("both") << OptionalText(
            uR"({"source_video_title":"Lesson 1","source_video_file_name":"lesson 1.mp4","word":"run"})"_s)
                              << OptionalText(u"lesson 1.mp4"_s) << OptionalText(u"Lesson 1"_s);
        QTest::newRow("nulls") << OptionalText(uR"({"source_video_file_name":null,"source_video_title":"T"})"_s) << none
                               << OptionalText(u"T"_s);
        QTest::newRow("file name not a text stops before the title")
            << OptionalText(uR"({"source_video_file_name":42,"source_video_title":"T"})"_s) << none << none;
        QTest::newRow("title not a text keeps the file name")
            << OptionalText(uR"({"source_video_file_name":"a.mp4","source_video_title":["T"]})"_s)
            << OptionalText(u"a.mp4"_s) << none;
        QTest::newRow("not JSON") << OptionalText(u"{source_video_title:"_s) << none << none;
        QTest::newRow("not an object") << OptionalText(uR"(["a.mp4"])"_s) << none << none;
        QTest::newRow("blank") << OptionalText(u"  "_s) << none << none;
        QTest::newRow("none") << none << none << none;
    }
    void readSource()
    {
        QFETCH(OptionalText, extra);
        QFETCH(OptionalText, fileName);
        QFETCH(OptionalText, title);
        const RelinkSource source = readRelinkSource(extra);
        QCOMPARE(source.fileName, fileName);
        QCOMPARE(source.title, title);
    }

    // relinkSourceOf reads only the first favorite whose extra is not absent or blank. The given
    // extra is read only when that favorite yields neither a file name nor a title. In the second
    // row the first extra holds only "word", the given extra is absent, and the later intro extra
    // is never looked at.
    void sourceOfFavorites_data()
    {
        QTest::addColumn<QList<OptionalText>>("extras");
        QTest::addColumn<OptionalText>("given");
        QTest::addColumn<OptionalText>("line");
        const OptionalText none;
        const OptionalText intro(uR"({"source_video_title":"Intro","source_video_file_name":"clip.mkv"})"_s);
        const OptionalText given(uR"({"source_video_file_name":"given.mp4"})"_s);
        QTest::newRow("first non-blank extra")
            << QList<OptionalText>{none, OptionalText(u" "_s), intro, OptionalText(u"{\"source_video_title\":\"X\"}"_s)}
            << given << OptionalText(u"Intro · clip.mkv"_s);
        QTest::newRow("only the first non-blank extra is read")
            << QList<OptionalText>{OptionalText(u"{\"word\":\"run\"}"_s), intro} << none << none;
        QTest::newRow("given extra when both unknown")
            << QList<OptionalText>{OptionalText(u"not json"_s), intro} << given << OptionalText(u"given.mp4"_s);
        QTest::newRow("given extra when nothing is listed")
            << QList<OptionalText>{} << given << OptionalText(u"given.mp4"_s);
        QTest::newRow("given extra when a non-text file name stopped the reading")
            << QList<OptionalText>{OptionalText(u"{\"source_video_file_name\":7,\"source_video_title\":\"T\"}"_s)}
            << given << OptionalText(u"given.mp4"_s);
        QTest::newRow("given extra not read when the file name is known")
            << QList<OptionalText>{OptionalText(u"{\"source_video_file_name\":\"a.mp4\",\"source_video_title\":7}"_s)}
            << given << OptionalText(u"a.mp4"_s);
        QTest::newRow("given extra not read when the title is known")
            << QList<OptionalText>{OptionalText(u"{\"source_video_title\":\"Only\"}"_s)} << given
            << OptionalText(u"Only"_s);
        // A blank given extra, with no favorites to read, yields no line.
        QTest::newRow("blank given extra") << QList<OptionalText>{} << OptionalText(u" "_s) << none;
    }
    void sourceOfFavorites()
    {
        QFETCH(QList<OptionalText>, extras);
        QFETCH(OptionalText, given);
        QFETCH(OptionalText, line);
        QList<Favorite> favorites;
        for (const OptionalText& extra : extras)
            favorites << favoriteWithExtra(QString::number(favorites.size() + 1), extra);
        const RelinkSource source = relinkSourceOf(favorites, given);
        // The source is passed through buildRelinkSourceLine so that each row can state the line
        // the picker would show.
        QCOMPARE(buildRelinkSourceLine(source.fileName, source.title), line);
    }
};

// Creates a QCoreApplication without a GUI and runs the private slots in order, with each _data
// slot feeding its test.
QTEST_GUILESS_MAIN(TstRelinkSourceLine)
#include "tst_relink_source_line.moc"
