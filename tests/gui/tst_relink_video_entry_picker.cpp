// The relink picker of the favorites pages over real parts: the services the
// study feature's registration hands the pages, a real SQLite library and
// favorites, the session against a loopback server, offscreen widgets in the
// application's look.
#include "db/db_test_support.h"
#include "features/study/data/favorites_repository_impl.h"
#include "features/study/presentation/favorites_screen_dependencies.h"
#include "features/study/presentation/relink_video_entry_picker.h"
#include "features/study/study_feature.h"
#include "features/study/study_providers.h"
#include "support/event_loop.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/library_test_env.h"
#include "support/visual_audit.h"
#include "support/page_on_navigator.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::LibraryTestEnv;

namespace {

// The id of the video whose favorites are relinked in every test. In the signed-in row of
// listsTheLearnersDataSpace it also has an entry of its own, which the picker marks and disables.
const QString kMissing = u"gone"_s;

using PickOutcome = test::Outcome<std::optional<Video>>;

// Scans the top-level widgets for a visible picker. It returns null once the dialog is hidden, and
// the tests use that to check the picker went away after a choice or a cancel.
RelinkVideoEntryPickerDialog* shownPicker()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<RelinkVideoEntryPickerDialog*>(top); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The entries' texts as shown, top to bottom, "当前" after the missing one.
QStringList entryTexts(const RelinkVideoEntryPickerDialog* dialog)
{
    QStringList out;
    // Rows are matched by the object name relinkEntry, in findChildren order. Each row must hold
    // an entryTitle label, and a currentMark label, when present, is appended after " | ". That is
    // how the data row spells "Lesson 1 | 当前".
    for (const QPushButton* row : dialog->findChildren<QPushButton*>(u"relinkEntry"_s)) {
        QString text = row->findChild<QLabel*>(u"entryTitle"_s)->text();
        if (const QLabel* mark = row->findChild<QLabel*>(u"currentMark"_s))
            text += u" | "_s + mark->text();
        out << text;
    }
    return out;
}

// Every push button is included, entry rows too. Callers therefore filter for 取消, or expect
// exactly {取消} when the list has no rows.
QStringList buttonTexts(const QWidget* dialog)
{
    QStringList out;
    for (const QPushButton* button : dialog->findChildren<QPushButton*>())
        out << button->text();
    return out;
}

// Gives an empty string when there is no sourceLine label. The empty-library test checks
// separately that the label does not exist at all.
QString sourceLineOf(const QWidget* dialog)
{
    const QLabel* label = dialog->findChild<QLabel*>(u"sourceLine"_s);
    return label ? label->text() : QString();
}

} // namespace

// Each test gets a fresh LibraryTestEnv in init, fills its library, opens the picker through the
// favorites-screen dependencies on a navigator page and then reads m_outcome. cleanup closes the
// windows before it drops the environment.
class TstRelinkVideoEntryPicker : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // m_shown is the navigator showing /favorites. m_host guards the plain page widget that
    // becomes the picker's parent, and it goes null when that page is destroyed.
    std::unique_ptr<test::PageOnNavigator> m_shown;
    QPointer<QWidget> m_host;
    PickOutcome m_outcome;

    // Stores a library video in the environment's database and returns it. The day is a January
    // date at 10:00 UTC and sets the list order. In the signed-in row, t-new (day 9), gone (day 2)
    // and t-old (day 1) show as Twelve newest, Lesson 1 and Twelve oldest, newest first.
    Video video(const QString& id, const QString& title, const QString& dataSpace, int day)
    {
        Video v = test::makeLibraryVideo(id, title, dataSpace);
        v.createdAt = IsoDateTime::utc(2026, 1, day, 10);
        m_env->insert(v);
        return v;
    }

    // Signed in with profile 12, whose server favorites of the missing
    // video say where they came from.
    void signInWithProfile12()
    {
        // Making profile 12 current is what limits the picker to entries whose data space is
        // "profile:12".
        m_env->signIn("tok-12");
        m_env->current().set(12);
        // Favorite 42 belongs to profile 13 and carries a different title. The signed-in row
        // expects "Intro · clip.mkv", which comes from profile 12's favorite only, and not from
        // the local favorite's "Lesson 1".
        const Json favorites = Json::parse(R"([
            {"id": 41, "profile": 12, "video": "gone", "type": "sentence", "content": "Hi.", "start_time_ms": 900,
             "extra": {"source_video_title": "Intro", "source_video_file_name": "clip.mkv"}},
            {"id": 42, "profile": 13, "video": "gone", "type": "sentence", "content": "Other profile.",
             "extra": {"source_video_title": "Not this"}}])");
        // The loopback server answers every GET on the favorites path with this list for the rest
        // of the test.
        m_env->server->on(u"GET"_s, FavoritesRepositoryImpl::kFavoritesPath, test::Response::json(favorites));
    }

    // A favorite of the missing video stored while signed out.
    void addLocalFavorite(const QString& extra)
    {
        // No profile is set and no sign-in happens first. extra is raw JSON text, from which the
        // picker's source line takes source_video_title and source_video_file_name.
        Favorite favorite;
        favorite.id = Favorite::newId();
        favorite.videoId = kMissing;
        favorite.content = u"Good morning."_s;
        favorite.type = FavoriteType::sentence;
        favorite.extra = extra;
        // Waits for the repository write so the favorite is stored before the picker reads
        // favorites.
        test::awaitTask(m_env->providers->read(favoritesRepositoryProvider).addFavorite(favorite));
    }

    void showHost()
    {
        // The picker needs a shown parent, so this is a 640x760 navigator whose /favorites route
        // builds an empty page and keeps it in m_host.
        m_shown = std::make_unique<test::PageOnNavigator>(QSize(640, 760));
        m_shown->route(u"/favorites"_s, [this](const RouteSettings&) {
            m_host = new QWidget;
            return m_host.data();
        });
        m_shown->show(u"/favorites"_s);
        QVERIFY(m_shown->exposed());
    }

    // Opens the picker as the favorites pages do; the dialog once shown.
    RelinkVideoEntryPickerDialog* openPicker(std::optional<QString> extra = std::nullopt)
    {
        showHost();
        // Built from the providers the same way the favorites pages get them, so pickVideo goes
        // through the real services.
        const FavoritesScreenDependencies deps = favoritesScreenDependenciesFrom(*m_env->providers);
        // pickVideo runs asynchronously, and collect records its result into m_outcome whenever it
        // finishes.
        test::collect(deps.pickVideo(m_host, kMissing, std::move(extra)), &m_outcome);
        RelinkVideoEntryPickerDialog* dialog = nullptr;
        (void)QTest::qWaitFor([&] { return (dialog = shownPicker()) != nullptr || m_outcome.done; }, 5000);
        return dialog;
    }

private slots:
    // Every test starts in the light theme, and cleanup restores it after looks() switches to
    // dark.
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        // A fresh environment per test keeps libraries, favorites and server handlers from one
        // test out of the next.
        m_env = std::make_unique<LibraryTestEnv>();
        m_outcome = {};
    }

    void cleanup()
    {
        // Closes the page and windows before the environment goes, so no shown widget outlives the
        // services it was built from.
        test::closePageAndWindows(m_shown);
        m_env.reset();
        test::applyAppTheme(false);
    }

    // Both rows have the same library. Only the learner's data space decides which entries show,
    // and the sign-in state decides which source line shows.
    void listsTheLearnersDataSpace_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("source");
        // Signed out, only the two anon videos are listed, and a-old, which has an empty title,
        // shows as "a-old.mp4". The source line comes from the local favorite's extra.
        QTest::newRow("signed out: anon")
            << false << QStringList{u"Anon newest"_s, u"a-old.mp4"_s} << u"原收藏来自: lesson 1.mp4"_s;
        QTest::newRow("signed in with profile 12")
            << true << QStringList{u"Twelve newest"_s, u"Lesson 1 | 当前"_s, u"Twelve oldest"_s}
            << u"原收藏来自: Intro · clip.mkv"_s;
    }
    void listsTheLearnersDataSpace()
    {
        QFETCH(bool, signedIn);
        QFETCH(QStringList, entries);
        QFETCH(QString, source);
        // The empty title is what makes this row appear as its file name in the signed-out list.
        video(u"a-old"_s, QString(), DataSpace::anon, 1);
        const Video anonNewest = video(u"a-new"_s, u"Anon newest"_s, DataSpace::anon, 5);
        video(u"t-old"_s, u"Twelve oldest"_s, u"profile:12"_s, 1);
        // Signed out the video is gone for good (its favorites belong to no
        // space's entry); signed in, its entry came back from the server.
        if (signedIn)
            video(kMissing, u"Lesson 1"_s, u"profile:12"_s, 2);
        const Video twelveNewest = video(u"t-new"_s, u"Twelve newest"_s, u"profile:12"_s, 9);
        // This video is in profile 13's space, so neither row lists it.
        video(u"s-13"_s, u"Thirteen"_s, u"profile:13"_s, 7);
        // Stored while signed out, this favorite of the missing video supplies the signed-out
        // source line "lesson 1.mp4".
        addLocalFavorite(uR"({"source_video_title":"Lesson 1","source_video_file_name":"lesson 1.mp4"})"_s);
        if (signedIn)
            signInWithProfile12();

        RelinkVideoEntryPickerDialog* dialog = openPicker();
        QVERIFY(dialog);
        // The content widget's height equals the dialog's fixed contentHeight however many entries
        // there are.
        QCOMPARE(dialog->title(), u"重新关联到视频条目"_s);
        QCOMPARE(dialog->findChild<QWidget*>(u"relinkPickerContent"_s)->height(),
                 RelinkVideoEntryPickerDialog::contentHeight);
        QCOMPARE(entryTexts(dialog), entries);
        QCOMPARE(sourceLineOf(dialog), source);
        // Exactly one cancel button among all buttons, entry rows included.
        QCOMPARE(buttonTexts(dialog).filter(u"取消"_s).size(), 1);
        if (signedIn) {
            // The missing video's own entry cannot be chosen.
            QPushButton* current = dialog->entryButton(kMissing);
            QVERIFY(!current->isEnabled());
            QTest::mouseClick(current, Qt::LeftButton);
            // Lets queued events run, so a click that had finished the picker would already show
            // in m_outcome.
            QVERIFY(test::drainEventLoop());
            QVERIFY(!m_outcome.done);
        }

        // The newest entry of the learner's space is chosen: t-new (day 9) signed in, a-new (day
        // 5) signed out.
        const Video expected = signedIn ? twelveNewest : anonNewest;
        QTest::mouseClick(dialog->entryButton(expected.id), Qt::LeftButton);
        // The result arrives asynchronously, hence the QTRY wait. It must carry the chosen video's
        // id, title and data space, and the dialog must be gone.
        QTRY_VERIFY(m_outcome.done);
        QVERIFY(m_outcome.error.isEmpty());
        QVERIFY(m_outcome.value && m_outcome.value->has_value());
        QCOMPARE((*m_outcome.value)->id, expected.id);
        QCOMPARE((*m_outcome.value)->title, expected.title);
        QCOMPARE((*m_outcome.value)->dataSpace, expected.dataSpace);
        QVERIFY(!shownPicker());
    }

    // The stored favorite's extra names no source video, so the extra handed to pickVideo supplies
    // the source line instead.
    void givenExtraWhenTheFavoritesNameNoSource()
    {
        video(u"a"_s, u"Entry"_s, DataSpace::anon, 1);
        addLocalFavorite(u"{\"word\":\"run\"}"_s);
        RelinkVideoEntryPickerDialog* dialog = openPicker(u"{\"source_video_file_name\":\"talk.mp4\"}"_s);
        QVERIFY(dialog);
        QCOMPARE(sourceLineOf(dialog), u"原收藏来自: talk.mp4"_s);
    }

    void emptyLibraryOffersOnlyCancel()
    {
        // The only video lives in profile 3's space, while the learner is signed out, so the list
        // is empty.
        video(u"elsewhere"_s, u"Other space"_s, u"profile:3"_s, 1);
        RelinkVideoEntryPickerDialog* dialog = openPicker();
        QVERIFY(dialog);
        const QLabel* empty = dialog->findChild<QLabel*>(u"emptyLibrary"_s);
        QVERIFY(empty && empty->isVisible());
        QCOMPARE(empty->text(), u"学习库为空"_s);
        QVERIFY(empty->alignment() & Qt::AlignHCenter);
        // With no entries and no favorites stored there is no sourceLine label at all, and cancel
        // is the only button.
        QVERIFY(!dialog->findChild<QLabel*>(u"sourceLine"_s));
        QCOMPARE(buttonTexts(dialog), QStringList{u"取消"_s});
        // Clicking the text chooses nothing.
        QTest::mouseClick(const_cast<QLabel*>(empty), Qt::LeftButton);
        QVERIFY(test::drainEventLoop());
        QVERIFY(!m_outcome.done);
        // Cancelling ends the pick with no error and an empty optional, which is the same result
        // as Escape in closingWithoutAChoiceGivesNothing.
        dialog->findChild<QPushButton*>(u"cancelButton"_s)->click();
        QTRY_VERIFY(m_outcome.done);
        QVERIFY(m_outcome.value && !m_outcome.value->has_value());
    }

    void closingWithoutAChoiceGivesNothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("取消") << false;
        // Escape dismisses the dialog without touching the cancel button, and it must give the
        // same empty result.
        QTest::newRow("dismissed") << true;
    }
    void closingWithoutAChoiceGivesNothing()
    {
        QFETCH(bool, escape);
        video(u"a"_s, u"Entry"_s, DataSpace::anon, 1);
        RelinkVideoEntryPickerDialog* dialog = openPicker();
        QVERIFY(dialog);
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton*>(u"cancelButton"_s)->click();
        QTRY_VERIFY(m_outcome.done);
        QVERIFY(m_outcome.error.isEmpty());
        QVERIFY(m_outcome.value && !m_outcome.value->has_value());
        // QTRY, because the dialog may still be visible just after the outcome is delivered.
        QTRY_VERIFY(!shownPicker());
    }

    void readFailureReachesTheCaller()
    {
        video(u"a"_s, u"Entry"_s, DataSpace::anon, 1);
        // Opening the database first creates the schema, so the favorites table exists to be
        // dropped.
        test::awaitTask(m_env->providers->read(databaseServiceProvider).database()); // the schema exists
        {
            // Scoped so the raw connection is closed before the picker reads the database.
            test::RawDb db(m_env->home.root() + u"/library.db"_s);
            QVERIFY(db.exec(u"DROP TABLE favorites"_s));
        }
        // The favorites read fails, so no dialog ever shows. The outcome finishes with an error
        // and holds no value at all, not even an empty optional.
        QVERIFY(!openPicker());
        QVERIFY(m_outcome.done);
        QVERIFY(!m_outcome.error.isEmpty());
        QVERIFY(!m_outcome.value);
    }

    // Four rows: light and dark themes, each with a full list and with an empty library.
    void looks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("empty");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("light, empty library") << false << true;
        QTest::newRow("dark, empty library") << true << true;
    }
    void looks()
    {
        QFETCH(bool, dark);
        QFETCH(bool, empty);
        test::applyAppTheme(dark);
        if (!empty) {
            // The missing video plus days 2 to 12 gives 12 entries, with titles long enough that
            // they must be cut to fit a row.
            video(kMissing, u"Lesson 1"_s, DataSpace::anon, 1);
            for (int day = 2; day <= 12; ++day)
                video(u"v%1"_s.arg(day),
                      u"Unit %1: a longer title that has to be cut to fit the row of the list"_s.arg(day),
                      DataSpace::anon, day);
        }
        addLocalFavorite(uR"({"source_video_title":"Intro","source_video_file_name":"clip.mkv"})"_s);
        RelinkVideoEntryPickerDialog* dialog = openPicker();
        QVERIFY(dialog);
        // Waits for the dialog's animations to settle so the audit sees its final look.
        QVERIFY(test::waitForAnimations());
        // The dialog is a window of its own over the (empty) stand-in page.
        const test::VisualAuditReport report = test::auditWindow(dialog);
        // When PARLOWEN_AUDIT_IMAGES is set, the report's images are saved there under the row's
        // data tag.
        if (qEnvironmentVariableIsSet("PARLOWEN_AUDIT_IMAGES"))
            report.save(qEnvironmentVariable("PARLOWEN_AUDIT_IMAGES"), QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TstRelinkVideoEntryPicker)
#include "tst_relink_video_entry_picker.moc"
#include "infra/db/database_providers.h"
