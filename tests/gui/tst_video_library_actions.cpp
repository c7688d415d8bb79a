// The per-video actions of the library home page on real files and a real
// database: the options sheet, opening (with the black cover), relinking a
// missing file, showing the file's folder and deleting, locally, with the
// LAN receiver's managed files, and on the server.
#include "domain/player_route.h"
#include "core/async/task.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "core/di/core_providers.h"
#include "core/storage/app_path_service.h"
#include "features/library/application/video_import_service.h"
#include "features/library/application/video_relink.h"
#include "features/library/application/youtube_import_service.h"
#include "features/library/data/lan_share_files.h"
#include "features/library/presentation/relink_file_dialog.h"
#include "features/library/presentation/video_list_item.h"
#include "features/library/domain/study_repository.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/subtitle_store.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;

namespace {

// Maps option entries to their names in the same order, so the data-table comparisons below check
// the order of the sheet's entries as well as which ones are present.
QStringList entryNames(const QList<VideoListItem::OptionEntry>& entries)
{
    QStringList out;
    for (const auto& entry : entries)
        out << entry.name;
    return out;
}

// Collects the text of every QPushButton under the dialog in the order findChildren returns them;
// deleting() compares this list to the expected buttons, so both the order and the labels must
// match.
QStringList actionTexts(QDialog* dialog)
{
    QStringList out;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        out << button->text();
    return out;
}

} // namespace

// Each test function, and each data row, gets a fresh LibraryTestEnv from init(). Most tests write
// real files under its home, insert rows into its database, show the library page through
// test::showLibrary and then read back files, rows, pushed routes, snack texts and launcher URLs.
class TstVideoLibraryActions : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    // Writes `content` at a path relative to the test home and returns the path writeFile gives
    // back. The non-empty default makes the file exist and be readable, which the page treats
    // differently from a missing path.
    QString file(const QString& relative, const QByteArray& content = "video")
    {
        return LibraryTestEnv::writeFile(m_env->home.root() + u'/' + relative, content);
    }

    // A stored video at `path`; the page shows it once loaded.
    Video stored(const QString& id, const QString& path, const QString& source = ImportSource::none)
    {
        Video v = test::makeLibraryVideo(id, u"Video "_s + id);
        v.filePath = path;
        v.importSource = source;
        // The row goes into the database before the page is shown, which is why every test calls
        // stored() before test::showLibrary.
        m_env->insert(v);
        return v;
    }

    // Asks the live page rather than the static VideoListItem::optionEntries, so the result
    // reflects the steps and display state the page was given.
    static QStringList entriesOf(VideoLibraryPage* page, const QString& id)
    {
        return entryNames(page->optionEntriesFor(id));
    }

    // Polls for up to 3000 ms for a shown widget of type T with the given object name, and returns
    // nullptr on timeout so callers can QVERIFY the pointer instead of dereferencing null.
    template <typename T = QDialog>
    static T* waitForDialog(const QString& name = {})
    {
        T* found = nullptr;
        // The assignment inside the predicate keeps the widget that ended the wait, so no second
        // lookup is needed after qWaitFor returns true.
        if (!QTest::qWaitFor([&] { return (found = test::findShown<T>(name)) != nullptr; }, 3000))
            return nullptr;
        return found;
    }

private slots:
    // A new environment per row keeps files, database rows and server routes from one data row out
    // of the next.
    void init() { m_env = std::make_unique<LibraryTestEnv>(); }

    void cleanup()
    {
        // The router's providers are cleared before the environment is reset, so the next test
        // starts from a router that has none set.
        AppRouter::setProviders(nullptr);
        m_env.reset();
    }

    // ---- the options sheet ------------------------------------------------------------

    void optionEntries_data()
    {
        // allGiven chooses between test::allRowActions() and an empty Actions. `entries` is the
        // exact, ordered list of entry names expected for that source and status.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("allGiven");
        QTest::addColumn<QStringList>("entries");
        // The four entries present when no optional action is supplied. Two rows below expect
        // exactly this list.
        const QStringList base{u"openEntry"_s, u"detailsEntry"_s, u"openFolderEntry"_s, u"deleteEntry"_s};
        QTest::newRow("ready, only the actions that exist")
            << ImportSource::none << ImportStatus::idle << false << base;
        // With every action supplied, a ready video shows ten entries, in this order.
        QTest::newRow("ready, every action given")
            << ImportSource::none << ImportStatus::idle << true
            << QStringList{u"openEntry"_s,           u"editEntry"_s,       u"detailsEntry"_s,
                           u"lanShareEntry"_s,       u"openFolderEntry"_s, u"importSubtitleEntry"_s,
                           u"exportSubtitleEntry"_s, u"exportMkvEntry"_s,  u"regenerateEntry"_s,
                           u"deleteEntry"_s};
        // While an import runs, the sheet holds a single entry, even with every action given.
        QTest::newRow("import running") << ImportSource::youtube << ImportStatus::uploading << true
                                        << QStringList{u"cancelDeleteEntry"_s};
        // A failed YouTube import keeps only retry and delete, with retry first.
        QTest::newRow("failed YouTube import") << ImportSource::youtube << ImportStatus::failed << true
                                               << QStringList{u"retryImportEntry"_s, u"deleteEntry"_s};
        // A failed status with no import source still gives the plain entries. Only a failed
        // import that has a source changes the sheet.
        QTest::newRow("failed local import is a plain video")
            << ImportSource::none << ImportStatus::failed << false << base;
    }

    // Calls the static optionEntries with a default Display and no page, so only the video's
    // source and status and the supplied actions decide the list.
    void optionEntries()
    {
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(bool, allGiven);
        QFETCH(QStringList, entries);
        Video v = test::makeLibraryVideo(u"v"_s, u"V"_s);
        v.importSource = source;
        v.importStatus = status;
        VideoListItem::Actions actions = allGiven ? test::allRowActions() : VideoListItem::Actions{};
        QCOMPARE(entryNames(VideoListItem::optionEntries(v, actions, {})), entries);
    }

    // Runs once with exporting false and once with true. Only the exportMkvEntry's enabled flag is
    // checked, and it must be the inverse of display.exportingMkv.
    void exportMkvIsDisabledWhileItsExportRuns()
    {
        const Video v = test::makeLibraryVideo(u"v"_s, u"V"_s);
        for (const bool exporting : {false, true}) {
            VideoListItem::Display display;
            display.exportingMkv = exporting;
            for (const auto& entry : VideoListItem::optionEntries(v, test::allRowActions(), display)) {
                if (entry.name == u"exportMkvEntry"_s)
                    QCOMPARE(entry.enabled, !exporting);
            }
        }
    }

    // Host steps given in VideoLibrarySteps turn into option entries. Running an entry calls the
    // step with the row's video, which the recorded "step:id" strings prove.
    void hostStepsBecomeEntriesThatRunWithTheVideo()
    {
        stored(u"plain"_s, file(u"p.mp4"_s));
        Video withVtt = test::makeLibraryVideo(u"vtt"_s, u"VTT"_s);
        withVtt.filePath = file(u"vtt.mp4"_s);
        withVtt.rawVttPath = file(u"vtt.vtt"_s);
        m_env->insert(withVtt);
        QStringList ran;
        // `record` builds one step per name. Each step captures `ran` by reference, and `ran`
        // lives until the end of this test, after the actions have run.
        const auto record = [&ran](const QString& step) {
            return [&ran, step](QWidget*, Video v) -> QCoro::Task<void> {
                ran << step + u':' + v.id;
                co_return;
            };
        };
        VideoLibrarySteps steps;
        steps.exportSubtitle = record(u"export"_s);
        steps.regenerateSubtitles = record(u"regenerate"_s);
        steps.retryYoutubeImport = record(u"retry"_s);
        // The steps supply export, regenerate and retry but no subtitle import, which is why
        // plainEntries must lack importSubtitleEntry.
        auto shown = test::showLibrary(*m_env, {800, 600}, true, steps);
        QTRY_COMPARE(test::rowCount(shown->page), 2);

        const QStringList plainEntries = entriesOf(shown->page, u"plain"_s);
        QVERIFY(plainEntries.contains(u"exportSubtitleEntry"_s));
        QVERIFY(!plainEntries.contains(u"regenerateEntry"_s));     // no raw WebVTT
        QVERIFY(!plainEntries.contains(u"importSubtitleEntry"_s)); // not given
        // Only the vtt row is acted on. The recorded order follows the entry order
        // (exportSubtitleEntry comes before regenerateEntry in the full list), giving export:vtt
        // then regenerate:vtt.
        for (const auto& entry : shown->page->optionEntriesFor(u"vtt"_s)) {
            if (entry.name == u"regenerateEntry"_s || entry.name == u"exportSubtitleEntry"_s)
                entry.action();
        }
        // QTRY because the steps run as coroutine tasks that may finish after action() returns.
        QTRY_COMPARE(ran, (QStringList{u"export:vtt"_s, u"regenerate:vtt"_s}));
    }

    // A status line for running subtitle work is appended to the row's accessible description, and
    // the row grows to fit it. The mkv export flag disables its entry on the live page.
    void rowsShowTheRunningSubtitleSteps()
    {
        stored(u"v"_s, file(u"v.mp4"_s));
        VideoLibrarySteps steps;
        // A no-op exportMkv step, given so the exportMkvEntry exists for the check at the end.
        steps.exportMkv = [](QWidget*, Video) -> QCoro::Task<void> { co_return; };
        auto shown = test::showLibrary(*m_env, {800, 600}, true, steps);
        QTRY_COMPARE(test::rowCount(shown->page), 1);
        VideoListView* list = shown->page->videoList();
        const QModelIndex row = list->model()->index(0, 0);
        // The description starts with the duration and size line of a video built by
        // makeLibraryVideo. Any status line follows after a newline.
        const auto described = [&row] { return row.data(Qt::AccessibleDescriptionRole).toString(); };
        const auto height = [list, &row] { return list->visualRect(row).height(); };
        // The height of the row without a status line, kept to compare against once the line is
        // removed.
        QCOMPARE(described(), u"01:35   5.0 MB"_s);
        const int plainHeight = height();

        // The line comes in under the row, which grows to hold it.
        shown->page->setRegeneratingStatus(u"v"_s, QString());
        // A null QString still means work is running, so the default regenerating text is shown.
        // Only std::nullopt removes the line (see below).
        QCOMPARE(described(), u"01:35   5.0 MB\n正在重新生成字幕..."_s);
        // QTRY because the row's size may be laid out after the status change.
        QTRY_VERIFY(height() > plainHeight);
        // A non-null text replaces the default line instead of adding a second one.
        shown->page->setRegeneratingStatus(u"v"_s, u"正在上传自动字幕..."_s);
        QCOMPARE(described(), u"01:35   5.0 MB\n正在上传自动字幕..."_s);
        shown->page->setRegeneratingStatus(u"v"_s, std::nullopt);
        QCOMPARE(described(), u"01:35   5.0 MB"_s);
        // Once the line is removed, the row goes back to exactly its earlier height, not merely a
        // smaller one.
        QTRY_COMPARE(height(), plainHeight);

        // Exporting state set on the page reaches the entries the page builds, just as
        // Display.exportingMkv does in the static test above.
        shown->page->setMkvExporting(u"v"_s, true);
        for (const auto& entry : shown->page->optionEntriesFor(u"v"_s)) {
            if (entry.name == u"exportMkvEntry"_s)
                QVERIFY(!entry.enabled);
        }
    }

    // "here" is written to disk and "gone" never is, so only the readable file is offered for LAN
    // sharing.
    void lanShareIsOfferedOnlyForReadableFiles()
    {
        stored(u"here"_s, file(u"v/here.mp4"_s));
        stored(u"gone"_s, m_env->home.root() + u"/v/gone.mp4"_s);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 2);
        QVERIFY(entriesOf(shown->page, u"here"_s).contains(u"lanShareEntry"_s));
        QVERIFY(!entriesOf(shown->page, u"gone"_s).contains(u"lanShareEntry"_s));
    }

    // Three ways of opening the sheet: the row's more button, the Menu key and Shift+F10. The same
    // entry must run after the sheet closes in each case.
    void theSheetRunsTheChosenEntryAfterClosing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the more button") << u"click"_s;
        QTest::newRow("the menu key") << u"menu"_s;
        QTest::newRow("Shift+F10") << u"shift-f10"_s;
    }

    void theSheetRunsTheChosenEntryAfterClosing()
    {
        QFETCH(QString, how);
        const QString path = file(u"videos/clip.mp4"_s);
        stored(u"other"_s, file(u"videos/other.mp4"_s));
        Video clip = test::makeLibraryVideo(u"clip"_s, u"Video clip"_s);
        clip.filePath = path;
        clip.createdAt = IsoDateTime::utc(2026, 1, 2); // the newer one: the first row
        m_env->insert(clip);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 2);
        VideoListView* list = shown->page->videoList();
        // Confirms the newer clip is row 0, the row the keyboard cases make current.
        QCOMPARE(list->model()->index(0, 0).data(Qt::DisplayRole).toString(), u"Video clip"_s);
        // The spy shows the sheet opens instead of the player. It must stay empty after the click
        // or key press.
        QSignalSpy opened(list, &VideoListView::openRequested);
        if (how == u"click"_s) {
            test::clickMore(list, 0);
        } else {
            // Tab reaches the list; its first row is current.
            list->setFocus(Qt::TabFocusReason);
            QVERIFY(list->hasFocus());
            // Down then Up leaves row 0 current with two rows, whatever the current index was when
            // focus arrived.
            QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, Qt::Key_Up);
            QCOMPARE(list->currentIndex().row(), 0);
            if (how == u"menu"_s)
                QTest::keyClick(list, Qt::Key_Menu);
            else
                QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        }
        QCOMPARE(opened.size(), 0); // the sheet, not the player
        // Waited for as a QWidget by object name, not as a QDialog.
        QWidget* sheet = waitForDialog<QWidget>(u"videoOptionsSheet"_s);
        QVERIFY(sheet);
        // Opening the sheet pushes a named route whose map arguments carry the video id.
        const RouteInfo route = shown->routes->pushed.last();
        QCOMPARE(route.name, u"/video-library/video-options"_s);
        QCOMPARE(route.arguments.toMap().value(u"videoId"_s).toString(), u"clip"_s);
        // The folder entry of the sheet opens the clip's folder, <home>/videos, through the
        // launcher exactly once.
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"openFolderEntry"_s), Qt::LeftButton);
        QTRY_COMPARE(shown->launcher->urls.size(), 1);
        QCOMPARE(shown->launcher->urls.first(), QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    }

    // ---- opening ------------------------------------------------------------------------------

    void openingCoversThePageUntilThePlayerIsClosed_data()
    {
        // A missing file that has a content address still opens the player, rather than asking to
        // relink as in missingFileAsksToRelink.
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("contentUri");
        QTest::newRow("existing file") << true << QString();
        QTest::newRow("missing file with a content address") << false << u"content://media/1"_s;
    }

    void openingCoversThePageUntilThePlayerIsClosed()
    {
        QFETCH(bool, fileExists);
        QFETCH(QString, contentUri);
        Video v = test::makeLibraryVideo(u"clip"_s, u"Clip"_s);
        v.filePath = fileExists ? file(u"clip.mp4"_s) : m_env->home.root() + u"/none.mp4"_s;
        v.contentUri = contentUri;
        m_env->insert(v);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 1);
        test::clickRow(shown->page->videoList(), 0);
        // The opening flag and the cover are checked right after the click, before the player
        // route has been pushed.
        QVERIFY(shown->page->isOpeningPlayer());
        QVERIFY(shown->page->findChild<QWidget*>(u"openingCover"_s)->isVisible());
        // Depth 2: the player sits on top of the library page.
        QTRY_COMPARE(shown->navigator->depth(), 2);
        QCOMPARE(shown->navigator->currentRoute()->name, routes::player);
        const auto args = parsePlayerArguments(shown->navigator->currentRoute()->arguments);
        QVERIFY(args);
        QCOMPARE(args->video.id, u"clip"_s);
        // The cover stays while the player is on top, not only until the route is pushed.
        QVERIFY(shown->page->isOpeningPlayer());

        // Popping the player clears the opening state and hides the cover.
        shown->navigator->pop();
        QTRY_VERIFY(!shown->page->isOpeningPlayer());
        QVERIFY(!shown->page->findChild<QWidget*>(u"openingCover"_s)->isVisible());
    }

    void openingExplainsWhyNot_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("snack");
        // Unlike the option sheet, where a failed import without a source shows as a plain video,
        // opening refuses any failed import, and the snack carries importError.
        QTest::newRow("failed import of any source")
            << ImportSource::none << ImportStatus::failed << u"导入失败：boom"_s;
        QTest::newRow("failed YouTube import") << ImportSource::youtube << ImportStatus::failed << u"导入失败：boom"_s;
        QTest::newRow("running import") << ImportSource::youtube << ImportStatus::downloadingVideo
                                        << u"该视频仍在导入中，请稍候。"_s;
    }

    void openingExplainsWhyNot()
    {
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(QString, snack);
        auto shown = test::showLibrary(*m_env);
        Video v = test::makeLibraryVideo(u"v"_s, u"V"_s);
        v.filePath = file(u"v.mp4"_s);
        v.importSource = source;
        v.importStatus = status;
        v.importError = u"boom"_s;
        // The video is passed straight to onVideoSelected without being inserted, so no row is
        // involved. The page answers only with a snack and pushes no route.
        awaitTask(shown->page->onVideoSelected(shown->page, v));
        QTRY_COMPARE(shown->snackTexts(), QStringList{snack});
        QCOMPARE(shown->routes->names(), QStringList{routes::videoLibrary});
    }

    // ---- relinking (home screen) ---------------------------------------------------------------

    void missingFileAsksToRelink_data()
    {
        QTest::addColumn<QString>("pick"); // relative to the home, "" for a cancelled pick
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("relinked");
        QTest::newRow("nothing picked") << QString() << u"未选择任何文件"_s << false;
        // The picked file's extension here is not in lower case and is still refused. The
        // upper-case MP4 row below is accepted, so the check goes by the type and ignores case.
        QTest::newRow("unsupported type") << u"docs/notes.txt"_s << u"暂不支持该文件格式：notes.txt"_s << false;
        QTest::newRow("a video, upper-case extension") << u"moved/clip.MP4"_s << u"视频已重新关联"_s << true;
        // Every type the import takes comes back, sound files too.
        QTest::newRow("a moved sound file") << u"moved/song_moved.mp3"_s << u"视频已重新关联"_s << true;
    }

    void missingFileAsksToRelink()
    {
        QFETCH(QString, pick);
        QFETCH(QString, snack);
        QFETCH(bool, relinked);
        // oldPath is never written, so clicking the row leads to the relink question instead of
        // the player.
        const QString oldPath = m_env->home.root() + u"/old/clip.mp4"_s;
        stored(u"clip"_s, oldPath);
        // An edited custom subtitle stored under the path the subtitle store gives for the old
        // file. After a relink it must be found under the new path and be gone from the old one.
        const QByteArray edited = "1\n00:00:01,000 --> 00:00:02,000\nedited";
        const QString oldCustom = LibraryTestEnv::writeFile(
            awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(oldPath)), edited);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 1);
        // A blank pick leaves the answer list empty, which the scripted dialog returns as a
        // cancelled pick.
        if (!pick.isEmpty())
            shown->files.answer = {file(pick)};

        test::clickRow(shown->page->videoList(), 0);
        auto* dialog = waitForDialog<CompactAlertDialog>(u"relinkDialog"_s);
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), u"找不到视频文件"_s);
        QCOMPARE(qobject_cast<QLabel*>(dialog->content())->text(),
                 u"原视频文件已被删除或移动。是否为\"Video clip\"重新关联文件？"_s);
        // The relink route carries the video id as a plain string argument, not as a map as the
        // options route does.
        QCOMPARE(shown->routes->pushed.last().name, VideoLibraryPage::kRelinkRoute);
        QCOMPARE(shown->routes->pushed.last().arguments.toString(), u"clip"_s);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(u"relinkButton"_s), Qt::LeftButton);

        QTRY_COMPARE(shown->snackTexts(), QStringList{snack});
        // Exactly one file request per relink, filtered to the video and audio extensions the
        // import takes.
        QCOMPARE(shown->files.requests.size(), 1);
        QCOMPARE(shown->files.requests.first().extensions,
                 VideoImportService::kVideoExtensions + VideoImportService::kAudioExtensions);
        const std::optional<Video> row = awaitTask(m_env->repository().getVideoById(u"clip"_s));
        // A failed pick leaves the stored path unchanged and pushes no player.
        if (!relinked) {
            QCOMPARE(row->filePath, oldPath);
            QCOMPARE(shown->navigator->depth(), 1);
            return;
        }
        // The stored row takes the new path and its file name, and the player then opens on that
        // new path.
        const QString newPath = m_env->home.root() + u'/' + pick;
        QCOMPARE(row->filePath, newPath);
        QCOMPARE(row->fileName, QFileInfo(pick).fileName());
        QTRY_COMPARE(shown->navigator->depth(), 2);
        QCOMPARE(parsePlayerArguments(shown->navigator->currentRoute()->arguments)->video.filePath, newPath);
        // The edited subtitles follow the file.
        QVERIFY(!QFileInfo::exists(oldCustom));
        QCOMPARE(LibraryTestEnv::readFile(awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(newPath))),
                 edited);
    }

    void aRelinkThatCannotStoreTheRowSaysSo()
    {
        // A database in a folder that does not exist cannot be opened.
        const QString badPath = m_env->home.root() + u"/missing/library.db"_s;
        // Overrides the database provider before the page is shown, so the relink's write fails
        // instead of updating a row.
        m_env->providers->overrideWith(databaseServiceProvider,
                                       [badPath](Providers&) { return std::make_shared<DatabaseService>(badPath); });
        auto shown = test::showLibrary(*m_env);
        shown->files.answer = {file(u"new.mp4"_s)};
        // relinkVideo is awaited directly with a video that is not stored. Only the snack prefix
        // is fixed; the error text after it varies.
        awaitTask(shown->page->relinkVideo(shown->page, test::makeLibraryVideo(u"v"_s, u"V"_s)));
        QTRY_COMPARE(shown->snackTexts().size(), 1);
        QVERIFY2(shown->snackTexts().first().startsWith(u"重新关联失败: "_s), qPrintable(shown->snackTexts().first()));
        // Depth 1: no player is opened after a failed relink.
        QCOMPARE(shown->navigator->depth(), 1);
    }

    // Cancelling the relink question must not go on to ask for a file.
    void cancellingTheRelinkQuestionPicksNothing()
    {
        stored(u"clip"_s, m_env->home.root() + u"/old/clip.mp4"_s);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 1);
        test::clickRow(shown->page->videoList(), 0);
        auto* dialog = waitForDialog<CompactAlertDialog>(u"relinkDialog"_s);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<QDialog>(u"relinkDialog"_s));
        // The event loop is drained so a file request queued after the dialog closed would still
        // be seen by the check below.
        QVERIFY(test::drainEventLoop());
        QVERIFY(shown->files.requests.isEmpty());
    }

    // ---- relinking (shared dialog) -----------------------------------------------------------------

    void relinkDialogForm_data()
    {
        // accept picks the button to click. answered says whether the dialog returns a video.
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("answered");
        QTest::newRow("取消 answers nothing and picks nothing") << false << false;
        QTest::newRow("重新关联 answers the updated video") << true << true;
    }

    void relinkDialogForm()
    {
        QFETCH(bool, accept);
        QFETCH(bool, answered);
        const Video video = stored(u"fav"_s, m_env->home.root() + u"/old/fav.mp4"_s);
        auto shown = test::showLibrary(*m_env);
        shown->files.answer = {file(u"new/fav.mkv"_s)};
        // The outer optional is set when the dialog's coroutine finishes. The inner one is empty
        // on cancel and holds the updated video on relink.
        std::optional<std::optional<Video>> result;
        // The coroutine lambda takes everything as parameters rather than captures: parameters are
        // copied into the coroutine frame, while captures would live in the temporary lambda
        // object that is destroyed once the call returns.
        spawn(u"test"_s,
              [](LibraryTestEnv* env, QWidget* context, Video v, test::ScriptedFileDialogs* dialogs,
                 std::optional<std::optional<Video>>* out) -> QCoro::Task<void> {
                  *out = co_await showRelinkFileDialog(context, env->providers->read(videoRelinkProvider), v, dialogs);
              }(m_env.get(), shown->page, video, &shown->files, &result));
        auto* dialog = waitForDialog<CompactAlertDialog>();
        QVERIFY(dialog);
        QCOMPARE(qobject_cast<QLabel*>(dialog->content())->text(),
                 u"原视频文件已被删除或移动。是否为“Video fav”重新关联文件？"_s);
        // Button 0 is the cancel button and 1 the relink button, in the order findChildren returns
        // them.
        QTest::mouseClick(dialog->findChildren<QPushButton*>().at(accept ? 1 : 0), Qt::LeftButton);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->has_value(), answered);
        // A file is requested only after accepting, so cancelling leaves requests empty.
        QCOMPARE(shown->files.requests.size(), accept ? 1 : 0);
        if (answered) {
            // The returned video points at the picked file, and the page confirms the relink with
            // a snack.
            QCOMPARE((*result)->filePath, shown->files.answer.first());
            QTRY_COMPARE(shown->snackTexts(), QStringList{u"视频已重新关联"_s});
        }
    }

    // ---- showing the file's folder ------------------------------------------------------------------

    void openVideoFileDirectory_data()
    {
        QTest::addColumn<QString>("path"); // "<home>" stands for the test's home folder
        QTest::addColumn<bool>("launcherAccepts");
        QTest::addColumn<QString>("snack"); // "" for none
        QTest::newRow("blank path") << u"   "_s << true << u"当前视频没有可打开的本地文件目录。"_s;
        QTest::newRow("no folder part") << u"clip.mp4"_s << true << u"无法识别视频所在目录。"_s;
        QTest::newRow("folder gone") << u"<home>/gone/clip.mp4"_s << true << u"视频目录不存在，可能文件已被移动。"_s;
        QTest::newRow("shown") << u"<home>/clip.mp4"_s << true << QString();
        QTest::newRow("the desktop refuses") << u"<home>/clip.mp4"_s << false << u"打开视频目录失败。"_s;
    }

    void openVideoFileDirectory()
    {
        QFETCH(QString, path);
        QFETCH(bool, launcherAccepts);
        QFETCH(QString, snack);
        auto shown = test::showLibrary(*m_env);
        shown->launcher->accept = launcherAccepts;
        Video v = test::makeLibraryVideo(u"v"_s, u"V"_s);
        // "<home>" is replaced by the real home root, so rows can name paths inside the test home.
        v.filePath = QString(path).replace(u"<home>"_s, m_env->home.root());
        awaitTask(shown->page->openVideoFileDirectory(v));
        QVERIFY(test::drainEventLoop());
        QCOMPARE(shown->snackTexts(), snack.isEmpty() ? QStringList() : QStringList{snack});
        // Only the rows whose path starts with "<home>/clip" reach the launcher. Even the refused
        // row records one URL, then shows its failure snack.
        const bool launched = path.startsWith(u"<home>/clip"_s);
        QCOMPARE(shown->launcher->urls.size(), launched ? 1 : 0);
        if (launched)
            QCOMPARE(shown->launcher->urls.first(), QUrl::fromLocalFile(m_env->home.root()));
    }

    // ---- deleting --------------------------------------------------------------------------------------

    void deleting_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("fileSurvives");
        // A plain video gets two buttons. A file under the LAN receiver's managed folder gets
        // four, including record-only deletion and opening the folder.
        const QStringList plain{u"取消"_s, u"删除"_s};
        const QStringList managed{u"取消"_s, u"打开所在目录"_s, u"仅删除记录"_s, u"删除记录和源文件"_s};
        QTest::newRow("local video") << u"local"_s << u"deleteButton"_s << plain << true;
        // Deleting both the record and the files removes the managed video and its subtitle.
        QTest::newRow("managed LAN file, record and files") << u"managed"_s << u"deleteButton"_s << managed << false;
        QTest::newRow("managed LAN file, record only")
            << u"managed"_s << u"deleteRecordOnlyButton"_s << managed << true;
        // The last three rows are marked as LAN shares, yet their files are not inside the managed
        // folder: the dialog is plain and the file survives.
        QTest::newRow("LAN file relinked elsewhere") << u"elsewhere"_s << u"deleteButton"_s << plain << true;
        QTest::newRow("path climbing out of the folder") << u"climbing"_s << u"deleteButton"_s << plain << true;
        QTest::newRow("link out of the folder") << u"link"_s << u"deleteButton"_s << plain << true;
    }

    void deleting()
    {
        QFETCH(QString, kind);
        QFETCH(QString, button);
        QFETCH(QStringList, buttons);
        QFETCH(bool, fileSurvives);
        // The managed folder the LAN receiver's files live in. The "managed", "climbing" and
        // "link" rows put paths under it.
        const QString managedRoot = LanShareFiles::rootFolder();
        QString path;
        QString checked; // the real file that must survive or go
        QString subtitle;
        if (kind == u"local"_s) {
            path = checked = file(u"videos/a.mp4"_s);
        } else if (kind == u"managed"_s) {
            // The subtitle is a sibling in the managed folder and is attached as a track below, so
            // its fate is checked along with the video's.
            path = checked = LibraryTestEnv::writeFile(managedRoot + u"/a.mp4"_s, "v");
            subtitle = LibraryTestEnv::writeFile(managedRoot + u"/a.srt"_s, "s");
        } else if (kind == u"elsewhere"_s) {
            path = checked = file(u"elsewhere/a.mp4"_s);
        } else if (kind == u"climbing"_s) {
            // Documents/lan_share_videos/../outside.mp4 is Documents/outside.mp4.
            checked = LibraryTestEnv::writeFile(QFileInfo(managedRoot).path() + u"/outside.mp4"_s, "v");
            QDir().mkpath(managedRoot);
            // A path that is under the folder as text but resolves outside it. `checked` is the
            // real outside file.
            path = managedRoot + u"/../outside.mp4"_s;
        } else {
            checked = file(u"outside/a.mp4"_s);
            QDir().mkpath(managedRoot);
            path = managedRoot + u"/link.mp4"_s;
            // A link inside the managed folder pointing at a file outside it. The test fails at
            // this QVERIFY if the link cannot be made.
            QVERIFY(QFile::link(checked, path));
        }
        Video v = test::makeLibraryVideo(u"d"_s, u"D"_s);
        v.filePath = path;
        // Every kind except "local" is marked as a LAN share, so only the path decides whether it
        // counts as managed.
        v.importSource = kind == u"local"_s ? ImportSource::none : ImportSource::lanShare;
        if (!subtitle.isEmpty()) {
            SubtitleTrack track;
            track.id = u"s"_s;
            track.filePath = subtitle;
            v.subtitleTracks = {track};
        }
        m_env->insert(v);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 1);

        QSignalSpy finished(shown->page, &VideoLibraryPage::videoDeleteFinished);
        // Spawned rather than awaited because the delete waits for a click on its dialog. The end
        // is then seen through videoDeleteFinished.
        spawn(u"test"_s, shown->page->onVideoDelete(shown->page, v));
        auto* dialog = waitForDialog<CompactAlertDialog>(u"deleteConfirmationDialog"_s);
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), u"确认删除"_s);
        // The buttons are compared in order, so the dialog must create them in the listed order.
        QCOMPARE(actionTexts(dialog), buttons);
        QCOMPARE(shown->routes->pushed.last().name, VideoLibraryPage::kDeleteConfirmationRoute);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(button), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QTRY_VERIFY(!test::findShown<QDialog>(u"deleteConfirmationDialog"_s));
        // The page becomes empty in every row, record-only included: the row is always removed.
        QTRY_COMPARE(shown->page->bodyState(), u"empty"_s);
        QCOMPARE(QFileInfo::exists(checked), fileSurvives);
        if (!subtitle.isEmpty())
            QCOMPARE(QFileInfo::exists(subtitle), fileSurvives);
    }

    void deletingOnTheServer_data()
    {
        QTest::addColumn<bool>("withProfile");
        // A status of 0 makes the fake server drop the connection instead of answering.
        QTest::addColumn<int>("status"); // 0: the connection drops
        QTest::addColumn<bool>("gone");
        QTest::newRow("signed in with a profile") << true << 204 << true;
        QTest::newRow("signed in without a profile: local only") << false << 204 << true;
        QTest::newRow("the server fails: the row stays and the page says so") << true << 500 << false;
        QTest::newRow("the answer is lost: the row stays and the page says so") << true << 0 << false;
    }

    void deletingOnTheServer()
    {
        QFETCH(bool, withProfile);
        QFETCH(int, status);
        QFETCH(bool, gone);
        // The fake server answers a DELETE of this video's path with the row's status, or drops it
        // for status 0.
        m_env->signIn("t1");
        m_env->server->on(u"DELETE"_s, StudyRepository::kVideosPath + u"srv-1/"_s,
                          status ? test::Response::text({}, status) : test::Response::dropped());
        // Profile 5 is made current and the video stored in its data space; without a profile the
        // video is anonymous.
        if (withProfile)
            m_env->current().set(5);
        Video v = test::makeLibraryVideo(u"srv-1"_s, u"On the server"_s,
                                         withProfile ? DataSpace::forProfile(5) : DataSpace::anon);
        m_env->insert(v);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 1);
        QSignalSpy finished(shown->page, &VideoLibraryPage::videoDeleteFinished);
        // The record delete is called directly, skipping the dialog, and videoDeleteFinished fires
        // once even when the server fails.
        awaitTask(shown->page->deleteVideoRecord(true, v));
        QCOMPARE(finished.size(), 1);
        const auto requests = m_env->server->requests(u"DELETE"_s, StudyRepository::kVideosPath + u"srv-1/"_s);
        // One DELETE per delete, also when the answer is lost.
        QCOMPARE(requests.size(), withProfile ? 1 : 0);
        // The row is gone after a successful delete and kept after a failed or lost answer.
        QCOMPARE(awaitTask(m_env->repository().getVideoById(u"srv-1"_s)).has_value(), !gone);
        if (gone)
            return;
        // A failure shows its snack and the row stays listed on the page.
        QTRY_VERIFY2(shown->snackTexts().contains(u"删除失败：未能从云端删除该视频，请稍后重试"_s),
                     qPrintable(shown->snackTexts().join(u" | "_s)));
        QCOMPARE(test::rowCount(shown->page), 1);
    }

    void deletingAFailedOnlineImport_data()
    {
        QTest::addColumn<bool>("finishedWhileSignedOut");
        // Its downloads go with its row; another row's files in the import
        // folder stay.
        QTest::newRow("alone") << false;
        // The same online video finished while signed out: both use the one
        // import folder and its names, so deleting the failed one takes only
        // the partial download.
        QTest::newRow("finished while signed out") << true;
    }

    // A failed online import: its placeholder id, which the server never
    // had, is not sent there.
    void deletingAFailedOnlineImport()
    {
        QFETCH(bool, finishedWhileSignedOut);
        m_env->signIn("t1");
        m_env->current().set(5);
        // Any DELETE under the videos path would succeed, so the check that none is sent cannot
        // pass merely because no route exists.
        m_env->server->on(u"DELETE"_s, StudyRepository::kVideosPath + QLatin1Char('*'), test::Response::text({}, 204));
        // The import folder is taken from the app path service, so the files below sit where the
        // online import keeps its downloads.
        const QString folder =
            m_env->providers->read(appPathServiceProvider).getSubdirectory(YoutubeImportService::kFolder);
        // A partial download, the finished media (written only in the second row), the raw WebVTT
        // file, and another video's file that must always stay.
        const QString part = LibraryTestEnv::writeFile(folder + u"/youtube_v1.mp4.part"_s, "partial");
        const QString media = folder + u"/youtube_v1.mp4"_s;
        if (finishedWhileSignedOut)
            LibraryTestEnv::writeFile(media, "finished");
        const QString vtt = LibraryTestEnv::writeFile(folder + u"/youtube_v1.en.vtt"_s, "WEBVTT\n");
        const QString other = LibraryTestEnv::writeFile(folder + u"/youtube_v2.mp4"_s, "another video");
        // Builds rows that share the same media, WebVTT path and import base name, as one online
        // video imported twice would.
        const auto online = [&](const QString& id, const QString& space) {
            Video v = test::makeLibraryVideo(id, u"Talk"_s, space);
            v.filePath = media;
            v.fileName = u"youtube_v1.mp4"_s;
            v.rawVttPath = vtt;
            v.importSource = ImportSource::youtube;
            v.youtubeUrl = u"https://127.0.0.1/watch?v=1"_s;
            v.youtubeVideoId = u"v1"_s;
            v.youtubeSubtitleLang = u"en"_s;
            v.youtubeImportBaseName = u"youtube_v1"_s;
            return v;
        };
        if (finishedWhileSignedOut)
            m_env->insert(online(u"done-anon"_s, DataSpace::anon));
        // A failed row with a placeholder id in profile 5's data space. Its id must never reach
        // the server.
        Video failed = online(u"yt_1700000000000"_s, DataSpace::forProfile(5));
        failed.importStatus = ImportStatus::failed;
        failed.importError = u"下载失败"_s;
        m_env->insert(failed);
        auto shown = test::showLibrary(*m_env);
        // One row is listed: with profile 5 current, the anonymous row of the finished import is
        // not among them.
        QTRY_COMPARE(test::rowCount(shown->page), 1);

        QSignalSpy finished(shown->page, &VideoLibraryPage::videoDeleteFinished);
        spawn(u"test"_s, shown->page->onVideoDelete(shown->page, failed));
        auto* dialog = waitForDialog<CompactAlertDialog>(u"deleteConfirmationDialog"_s);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(u"deleteButton"_s), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QTRY_COMPARE(test::rowCount(shown->page), 0);
        QVERIFY(!awaitTask(m_env->repository().getVideoById(failed.id)));
        // The partial download always goes. The media and WebVTT files stay only while the
        // finished row still uses them, and the other video's file always stays.
        QVERIFY(!QFileInfo::exists(part));
        QCOMPARE(QFileInfo::exists(media), finishedWhileSignedOut);
        QCOMPARE(QFileInfo::exists(vtt), finishedWhileSignedOut);
        QVERIFY(QFileInfo::exists(other));
        if (finishedWhileSignedOut)
            QVERIFY(awaitTask(m_env->repository().getVideoById(u"done-anon"_s)));
        // No DELETE of any path is sent, even though the server would accept it.
        for (const test::RecordedRequest& request : m_env->server->requests())
            QVERIFY2(request.method != u"DELETE"_s, qPrintable(request.path));
        // No snack at all, so the local delete passes without error or warning.
        QVERIFY2(shown->snackTexts().isEmpty(), qPrintable(shown->snackTexts().join(u" | "_s)));
    }

    // The file exists when the page loads, so the share entry is offered, and it is removed before
    // the entry is tapped. The tap then explains with a snack and opens nothing.
    void lanShareOfAFileRemovedMeanwhileExplains()
    {
        m_env->signIn("t1");
        const QString path = file(u"share/a.mp4"_s);
        const Video v = stored(u"s"_s, path);
        auto shown = test::showLibrary(*m_env);
        QTRY_COMPARE(test::rowCount(shown->page), 1);
        QVERIFY(entriesOf(shown->page, u"s"_s).contains(u"lanShareEntry"_s));
        QFile::remove(path);
        awaitTask(shown->page->handleLanShareEntryTap(v));
        QTRY_COMPARE(shown->snackTexts(), QStringList{u"当前设备无法读取这个视频，请重新关联文件后再分享。"_s});
        QCOMPARE(shown->navigator->depth(), 1);
    }
};

// Creates the application and runs every private slot of the class, each data row as a separate
// run; the moc include that follows is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TstVideoLibraryActions)
#include "tst_video_library_actions.moc"
#include "infra/db/database_providers.h"
