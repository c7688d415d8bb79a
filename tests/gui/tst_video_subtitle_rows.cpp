// The home screen's subtitle entries as a person uses them, in the
// application's own look: the import's question through the options sheet
// (and the one-at-a-time rule while it is open), a real MKV export whose row
// shows its progress and is cancelled with the row's "取消", and the rows'
// export and regeneration lines in both themes.

#include "core/process/ffmpeg_service.h"
#include "features/library/application/mkv_export_service.h"
#include "features/library/application/video_subtitle_operations.h"
#include "features/library/presentation/video_subtitle_steps.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "support/animations.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/long_clip.h"
#include "support/media_fixtures.h"
#include "support/visual_audit.h"
#include "support/subtitle_store.h"
#include "support/theme_rows.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using parlowen::test::longClip;
using test::awaitTask;
using test::LibraryTestEnv;
using test::MediaFixtures;

namespace {

// Drives the library page through the test harness as a user would, in three scenarios: importing
// a subtitle behind a confirmation route while another video's subtitle operation is refused, a
// real MKV export that is followed by percentage and cancelled from the row, and the row status
// lines checked and visually audited in both themes. Each slot gets a fresh LibraryTestEnv from
// init, with the MKV export service replaced by one built on the tools in the test binary
// directory. Videos are stored with stored(), given a working subtitle copy with
// writeWorkingCopy(), then shown; the tests act on list rows and sheet entries and read snack
// texts, pushed routes, fake file-dialog requests and row accessible descriptions. kSrt, two cues,
// serves as both working copy and picked import file.
const QByteArray kSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello there\n\n2\n00:00:02,500 --> 00:00:03,000\nBye";

// Polls test::findShown for up to 5000 ms and returns nullptr on timeout, so callers can QVERIFY
// the result. The sheet and dialogs appear asynchronously, so a single lookup right after the
// click could miss them.
template <typename T = QWidget>
T* waitForShown(const QString& name)
{
    T* found = nullptr;
    // The assignment inside the predicate keeps the widget from the successful poll, so no second
    // lookup is needed after the wait.
    if (!QTest::qWaitFor([&] { return (found = test::findShown<T>(name)) != nullptr; }, 5000))
        return nullptr;
    return found;
}

// Opens the row's options sheet and clicks `entry`.
bool chooseEntry(VideoListView* list, int row, const QString& entry)
{
    test::clickMore(list, row);
    QWidget* sheet = waitForShown(u"videoOptionsSheet"_s);
    // `entry` is the button's object name, not its label. A missing sheet or button returns false
    // instead of clicking a null pointer.
    auto* button = sheet ? sheet->findChild<QAbstractButton*>(entry) : nullptr;
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

} // namespace

// Holds one LibraryTestEnv per test function, created in init and destroyed in cleanup, so every
// slot starts with an empty library and its own temporary home.
class TstVideoSubtitleRows : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    // Builds an absolute path under the environment's temporary home; nothing is created on disk
    // here.
    QString path(const QString& relative) const { return m_env->home.root() + u'/' + relative; }

    // Inserts a video titled "Lesson <id>" whose createdAt falls on `day`. Rows are shown newest
    // first: in the import test, "a" with day 2 is row 0 and "b" with day 1 is row 1.
    Video stored(const QString& id, const QString& media, int day)
    {
        Video v = test::makeLibraryVideo(id, u"Lesson "_s + id);
        v.filePath = media;
        v.createdAt = IsoDateTime::utc(2026, 1, day);
        m_env->insert(v);
        return v;
    }

    void writeWorkingCopy(const Video& video, const QByteArray& content)
    {
        // The subtitle store names the custom-subtitle path from the video's storageKey; writing
        // `content` there gives the video a working copy for the subtitle operations to act on.
        const QString copy = awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(video.storageKey()));
        LibraryTestEnv::writeFile(copy, content);
    }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        const QString tools = QStringLiteral(PARLOWEN_TEST_BIN_DIR);
        // Replaced in init, before any test shows the library, so the page built from these
        // providers gets an export service that runs the real tools from PARLOWEN_TEST_BIN_DIR.
        m_env->providers->overrideWith(mkvExportServiceProvider, [tools](Providers&) {
            return std::make_shared<MkvExportService>(std::make_shared<FFmpegServiceImpl>(tools), 20ms);
        });
    }

    void cleanup()
    {
        // AppRouter keeps a global providers pointer; it is cleared before the environment that
        // owns the providers is destroyed.
        AppRouter::setProviders(nullptr);
        m_env.reset();
    }

    // The question comes up as its own route; while it is open, "导出字幕" of
    // another video is refused; "继续" then imports the picked file.
    void importAsksFirstAndHoldsOtherSubtitleOperations()
    {
        const Video first = stored(u"a"_s, path(u"media/a.mp4"_s), 2);
        const Video second = stored(u"b"_s, path(u"media/b.mp4"_s), 1);
        writeWorkingCopy(second, kSrt);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 2);
        VideoListView* list = shown->page->videoList();
        QVERIFY(shown->page->optionEntriesFor(first.id).size() > 0);

        QVERIFY(chooseEntry(list, 0, u"importSubtitleEntry"_s));
        auto* question = waitForShown<CompactAlertDialog>(u"importSubtitleConfirmation"_s);
        QVERIFY(question);
        // The question is pushed as a route whose argument is the id of the video being imported
        // into.
        QCOMPARE(shown->routes->pushed.last().name, kImportSubtitleConfirmationRoute);
        QCOMPARE(shown->routes->pushed.last().arguments.toString(), first.id);

        // Run as the sheet would, with the question still open.
        for (const auto& entry : shown->page->optionEntriesFor(second.id)) {
            if (entry.name == u"exportSubtitleEntry"_s)
                entry.action();
        }
        // The refusal shows the busy snack and never reaches the save dialog, so the fake records
        // no save request.
        QTRY_VERIFY(shown->snackTexts().contains(VideoSubtitleOperations::kBusyText));
        QVERIFY(shown->files.saveRequests.isEmpty());

        // Set before "继续" is clicked: the fake file picker returns this freshly written SRT when
        // the import asks for a file.
        shown->files.answer = {LibraryTestEnv::writeFile(path(u"picked/new.srt"_s), kSrt)};
        QTest::mouseClick(question->findChild<QAbstractButton*>(u"continueButton"_s), Qt::LeftButton);
        QTRY_VERIFY(shown->snackTexts().contains(VideoSubtitleOperations::kImportedText));
        // After the import, row 0's video has exactly one track, and its id carries the
        // "imported-" prefix.
        QTRY_COMPARE(test::shownVideos(shown->page).first().subtitleTracks.size(), 1);
        QVERIFY(test::shownVideos(shown->page).first().subtitleTracks.first().id.startsWith(u"imported-"_s));
    }

    // A real export: the row shows how far it has come, "取消" on the row stops
    // it, and nothing is left where it was to be written.
    void mkvExportShowsProgressAndCancelsFromTheRow()
    {
        QVERIFY(QDir().mkpath(path(u"media"_s)));
        // longClip writes a clip into the directory, which therefore must exist first; an empty
        // result means no clip could be made.
        const QString media = longClip(path(u"media"_s));
        QVERIFY(!media.isEmpty());
        Video video = stored(u"long"_s, media, 1);
        // A known duration, stored through updateVideo, is what lets the row show a percentage;
        // the theme test shows a row without a known length getting no percentage.
        video.duration = 600s;
        awaitTask(m_env->repository().updateVideo(video));
        writeWorkingCopy(video, kSrt);
        QVERIFY(QDir().mkpath(path(u"out"_s)));
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 1);
        VideoListView* list = shown->page->videoList();
        const QModelIndex row = list->model()->index(0, 0);
        // Height of the row before the export, compared against while the progress line is shown
        // and after the cancel.
        const int plainHeight = list->visualRect(row).height();
        // The fake save dialog answers with this path, and the check at the end expects the out
        // directory to stay empty after the cancel.
        shown->files.saveAnswer = path(u"out/long"_s);

        QVERIFY(chooseEntry(list, 0, u"exportMkvEntry"_s));
        // Waits up to 20 s for the real tools to report progress in the row's accessible
        // description, for example "... 37%".
        QTRY_VERIFY_WITH_TIMEOUT(row.data(Qt::AccessibleDescriptionRole)
                                     .toString()
                                     .contains(QRegularExpression(u"正在导出 MKV 文件... \\d+%"_s)),
                                 20000);
        QVERIFY(list->visualRect(row).height() > plainHeight);
        QVERIFY(shown->snackTexts().contains(VideoSubtitleOperations::kMkvExportingText));
        // The sheet's entry is off while the export runs.
        for (const auto& entry : shown->page->optionEntriesFor(video.id)) {
            if (entry.name == u"exportMkvEntry"_s)
                QVERIFY(!entry.enabled);
        }
        // The cancel control is painted within the row, not a widget of its own; its rect is in
        // viewport coordinates and is empty when no export runs.
        const QRect cancel = list->cancelMkvExportRect(0);
        QVERIFY(!cancel.isEmpty());
        // The click goes to the viewport at the rect's centre, the same coordinates the rect is
        // given in.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cancel.center());

        QTRY_VERIFY_WITH_TIMEOUT(shown->snackTexts().contains(VideoSubtitleOperations::kExportCancelledText), 20000);
        QTRY_COMPARE(list->visualRect(row).height(), plainHeight);
        QVERIFY(list->cancelMkvExportRect(0).isEmpty());
        // Hidden files are listed too, so a leftover partial output with a dot name would also
        // fail the check.
        QCOMPARE(QDir(path(u"out"_s)).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Adds the `dark` column with one row per theme.
    void rowStatesAreReadableInBothThemes_data() { test::addThemeRows(); }
    void rowStatesAreReadableInBothThemes()
    {
        QFETCH(bool, dark);
        // Restores the light theme on every exit from the slot, including the early return of a
        // failed QVERIFY.
        const auto restore = qScopeGuard([] { test::applyAppTheme(false); });
        test::applyAppTheme(dark);
        stored(u"a"_s, path(u"media/a.mp4"_s), 3);
        stored(u"b"_s, path(u"media/b.mp4"_s), 2);
        stored(u"c"_s, path(u"media/c.mp4"_s), 1);
        auto shown = test::showLibrary(*m_env, {800, 700});
        QTRY_COMPARE(test::rowCount(shown->page), 3);
        VideoListModel* model = shown->page->videoList()->videoModel();
        // Export state is set on the model directly; no export runs. With fraction 0.42 the line
        // reads "42%".
        model->setMkvExporting(u"a"_s, true);
        model->setMkvExportFraction(u"a"_s, 0.42);
        model->setMkvExporting(u"b"_s, true); // its length not known yet
        // Row "c" gets the regeneration status line instead of an export line.
        shown->page->setRegeneratingStatus(u"c"_s, VideoSubtitleOperations::kUploadingStatus);
        // The status line is the last line of the description, after a newline, which is why the
        // checks use endsWith.
        const auto described = [model](int row) {
            return model->index(row).data(Qt::AccessibleDescriptionRole).toString();
        };
        QVERIFY(described(0).endsWith(u"\n正在导出 MKV 文件... 42%"_s));
        QVERIFY(described(1).endsWith(u"\n正在导出 MKV 文件..."_s));
        QVERIFY(described(2).endsWith(u"\n正在上传自动字幕..."_s));
        // The audit runs only once animations finish, so it judges final frames rather than frames
        // partway through a transition.
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditShownWindows();
        // Keeps the report under a per-theme name.
        report.keep(u"subtitle_rows_"_s + (dark ? u"dark"_s : u"light"_s));
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TstVideoSubtitleRows)
#include "tst_video_subtitle_rows.moc"
