// The video edit dialog and the language dialog on the home screen as the
// application builds it: a real SQLite library, the preferences file of a
// fresh home, the study server faked on loopback, offscreen widgets in the
// application's look (both themes).
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "features/library/application/video_edit_service.h"
#include "features/library/presentation/language_selection_dialog.h"
#include "features/library/presentation/video_edit_dialog.h"
#include "infra/db/database.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/menu_probe.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::LibraryTestEnv;

namespace {

// Marker in the data rows for "no code": code() turns it into nullopt and shownCode() turns
// nullopt back into it, so optional codes can be compared as plain strings in QTEST.
const QString kNone = u"-"_s; // a code that is not stored
// The pair label's text when no complete pair is found; initialPair also uses it to decide whether
// "清除" should be visible.
const QString kUnset = u"未设置 (将使用全局设置)"_s;

// Any value other than kNone is kept as it is, including codes outside the table such as "xx", so
// a test can store codes the dialog must reject.
std::optional<QString> code(const QString& value)
{
    return value == kNone ? std::nullopt : std::optional<QString>(value);
}

QString shownCode(const std::optional<QString>& value)
{
    return value.value_or(kNone);
}

// findChild searches all descendants by object name and gives null when none matches.
QPushButton* button(QWidget* dialog, const QString& name)
{
    return dialog->findChild<QPushButton*>(name);
}

// An empty string when no such label exists, so a comparison fails instead of dereferencing null.
QString labelText(QWidget* dialog, const QString& name)
{
    const QLabel* label = dialog->findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

// Selects the way a user does: setCurrentIndex alone emits only currentIndexChanged, so activated
// is emitted as well for code that listens to it. A failed QVERIFY here records the failure but
// returns only from this helper.
void choose(LanguageSelectionDialog* dialog, const QString& box, const QString& languageCode)
{
    auto* combo = dialog->findChild<LanguageComboBox*>(box);
    QVERIFY(combo);
    const int index = combo->findData(languageCode);
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

} // namespace

// init() builds a fresh environment with the stored video "v1" for every test function and data
// row. m_shown is created lazily by openDialog(). cleanup() drops it before the environment it was
// built from.
class TstVideoEditDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // Null until the first openDialog() of a test; later calls reuse the same home screen.
    std::unique_ptr<test::ShownLibrary> m_shown;
    // Its id builds the per-video preference keys and the PATCH path.
    Video m_video;

    LanguagePreferencesService& languages() { return m_env->providers->read(languagePrefsServiceProvider); }

    // For id "v1" this gives "/api/study/videos/v1/" with its trailing slash; the server's on()
    // and requests() are keyed on this exact string.
    QString patchPath() const { return u"/api/study/videos/"_s + m_video.id + u'/'; }

    // The defaults are 5 MiB (5 * 1024 * 1024 = 5242880 bytes) and 95 s. infoLines() stores its
    // own values under the same id after deleting the row.
    void storeVideo(qint64 fileSize = 5 * 1024 * 1024, std::chrono::microseconds duration = std::chrono::seconds(95))
    {
        m_video = test::makeLibraryVideo(u"v1"_s, u"Old title"_s);
        m_video.fileSize = fileSize;
        m_video.duration = duration;
        // A fixed updatedAt lets save() show that saving changed it and refusedOrCancelled() show
        // that nothing did.
        m_video.updatedAt = IsoDateTime::utc(2026, 1, 1, 10);
        m_env->insert(m_video);
    }

    // The home screen, then the row's "编辑" entry: the dialog with its pair read.
    VideoEditDialog* openDialog()
    {
        if (!m_shown)
            m_shown = test::showLibrary(*m_env);
        // Each failure returns null instead of failing here, so the caller's QVERIFY(dialog)
        // reports it.
        if (!m_shown->page)
            return nullptr;
        // An empty std::function means the row offers no edit entry.
        const std::function<void()> edit = m_shown->page->rowActions(m_video).edit;
        if (!edit)
            return nullptr;
        edit();
        VideoEditDialog* dialog = nullptr;
        // The assignment inside the lambda keeps the dialog that was found; after 3 s without one,
        // null is returned.
        if (!QTest::qWaitFor([&] { return (dialog = test::findShown<VideoEditDialog>()) != nullptr; }, 3000))
            return nullptr;
        // Tests read pairText() and the clear button right away, so this waits until the dialog no
        // longer reports it is loading the pair.
        if (!QTest::qWaitFor([&] { return !dialog->isLoadingPair(); }, 3000))
            return nullptr;
        return dialog;
    }

    LanguageSelectionDialog* openLanguageDialog(VideoEditDialog* dialog)
    {
        // A programmatic click does not move the focus. returnInTheTitleSaves clicks with the
        // mouse where the focus matters.
        button(dialog, u"chooseLanguageButton"_s)->click();
        LanguageSelectionDialog* chooser = nullptr;
        (void)QTest::qWaitFor([&] { return (chooser = test::findShown<LanguageSelectionDialog>()) != nullptr; }, 3000);
        // Null if no language dialog was shown within 3 s; the wait's result is ignored because
        // the caller checks the pointer.
        return chooser;
    }

    // Read back through the repository. A missing row gives a default Video, whose title then
    // fails the comparisons.
    Video storedVideo() { return awaitTask(m_env->repository().getVideoById(m_video.id)).value_or(Video{}); }

    bool waitClosed(VideoEditDialog* dialog)
    {
        // A QPointer turns a dialog deleted on close into null, which counts as closed instead of
        // being read after deletion.
        QPointer<VideoEditDialog> guard(dialog);
        return QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 5000);
    }

private slots:
    // Light theme for the run; the theme-row tests switch it, and cleanup() sets it back to light.
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        storeVideo();
    }

    void cleanup()
    {
        // Rejects every visible dialog, the edit and the language dialog alike, so no modal window
        // carries over into the next test.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        }
        // Pending events run while the environment still exists.
        QVERIFY(test::drainEventLoop());
        m_shown.reset();
        // Cleared before the next line destroys the environment that owns these providers.
        AppRouter::setProviders(nullptr);
        m_env.reset();
        test::applyAppTheme(false);
    }

    // ---- the ten languages ---------------------------------------------------------

    void languageList_data()
    {
        // One row per table entry; index is the entry's expected position in the table and in both
        // drop-downs.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("nativeName");
        QTest::newRow("zh") << 0 << u"zh"_s << u"Chinese"_s << u"中文"_s;
        QTest::newRow("en") << 1 << u"en"_s << u"English"_s << u"English"_s;
        QTest::newRow("es") << 2 << u"es"_s << u"Spanish"_s << u"Español"_s;
        QTest::newRow("fr") << 3 << u"fr"_s << u"French"_s << u"Français"_s;
        QTest::newRow("de") << 4 << u"de"_s << u"German"_s << u"Deutsch"_s;
        QTest::newRow("ja") << 5 << u"ja"_s << u"Japanese"_s << u"日本語"_s;
        QTest::newRow("ko") << 6 << u"ko"_s << u"Korean"_s << u"한국어"_s;
        QTest::newRow("it") << 7 << u"it"_s << u"Italian"_s << u"Italiano"_s;
        QTest::newRow("pt") << 8 << u"pt"_s << u"Portuguese"_s << u"Português"_s;
        QTest::newRow("ru") << 9 << u"ru"_s << u"Russian"_s << u"Русский"_s;
    }
    void languageList()
    {
        QFETCH(int, index);
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, nativeName);
        const QList<SupportedLanguage>& table = LanguagePreferencesService::supportedLanguages();
        // Exactly ten entries, checked again in every row.
        QCOMPARE(table.size(), 10);
        QCOMPARE(table.at(index).code, code);
        QCOMPARE(table.at(index).englishName, name);
        QCOMPARE(table.at(index).nativeName, nativeName);
        // The lookup by code must agree with the table order.
        QCOMPARE(LanguagePair::languageFor(code)->nativeName, nativeName);
        // Both drop-downs list the table in its order and start with nothing chosen.
        LanguageSelectionDialog dialog({});
        for (const QString& box : {u"nativeLanguageBox"_s, u"targetLanguageBox"_s}) {
            auto* combo = dialog.findChild<LanguageComboBox*>(box);
            QVERIFY(combo);
            // Both boxes list all ten entries; -1 means nothing is chosen, so the placeholder
            // shows.
            QCOMPARE(combo->count(), 10);
            QCOMPARE(combo->currentIndex(), -1);
            QCOMPARE(combo->itemText(index), name);
            QCOMPARE(combo->itemData(index).toString(), code);
        }
    }

    // ---- the pair the dialog opens with ------------------------------------------------

    void initialPair_data()
    {
        // The video's own codes and the global codes, each possibly kNone. "shown" is the pair
        // text expected after opening.
        QTest::addColumn<QString>("videoNative");
        QTest::addColumn<QString>("videoTarget");
        QTest::addColumn<QString>("globalNative");
        QTest::addColumn<QString>("globalTarget");
        QTest::addColumn<QString>("shown");
        // The video's own pair wins: en/zh is shown and the global ja/de is ignored.
        QTest::newRow("own pair") << u"en"_s << u"zh"_s << u"ja"_s << u"de"_s << u"English → Chinese"_s;
        // One code outside the table makes the whole pair unset; the global zh/en is not used in
        // its place.
        QTest::newRow("own code outside the table") << u"xx"_s << u"en"_s << u"zh"_s << u"en"_s << kUnset;
        // Mixed sources: the native code comes from the video and the target from the global pair,
        // giving Japanese → English.
        QTest::newRow("own native, global target") << u"ja"_s << kNone << u"zh"_s << u"en"_s << u"Japanese → English"_s;
        QTest::newRow("global pair only") << kNone << kNone << u"zh"_s << u"fr"_s << u"Chinese → French"_s;
        QTest::newRow("nothing stored") << kNone << kNone << kNone << kNone << kUnset;
        // A stored pair of the same language is shown as it is, although the language dialog will
        // not confirm such a pair (see languageDialog).
        QTest::newRow("same language twice") << u"en"_s << u"en"_s << kNone << kNone << u"English → English"_s;
    }
    void initialPair()
    {
        QFETCH(QString, videoNative);
        QFETCH(QString, videoTarget);
        QFETCH(QString, globalNative);
        QFETCH(QString, globalTarget);
        QFETCH(QString, shown);
        // Written straight into the store under the service's keys before the dialog opens,
        // because the pair is read when the dialog opens.
        PreferencesStore& store = m_env->providers->read(preferencesStoreProvider);
        if (code(videoNative))
            store.setString(LanguagePreferencesService::videoNativeLanguageKey(m_video.id), videoNative);
        if (code(videoTarget))
            store.setString(LanguagePreferencesService::videoTargetLanguageKey(m_video.id), videoTarget);
        if (code(globalNative))
            store.setString(LanguagePreferencesService::kNativeLanguageKey, globalNative);
        if (code(globalTarget))
            store.setString(LanguagePreferencesService::kTargetLanguageKey, globalTarget);
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), u"编辑视频信息"_s);
        QCOMPARE(dialog->findChild<QLineEdit*>(u"titleField"_s)->text(), u"Old title"_s);
        QCOMPARE(dialog->pairText(), shown);
        QCOMPARE(labelText(dialog, u"languagePairLabel"_s), shown);
        // "清除" only with a pair.
        QCOMPARE(button(dialog, u"clearLanguageButton"_s)->isVisible(), shown != kUnset);
        // Opening the dialog is recorded as a route named kRouteName, with the video id as its
        // only argument.
        QCOMPARE(m_shown->routes->names().last(), VideoEditDialog::kRouteName);
        QCOMPARE(m_shown->routes->pushed.last().arguments.toMap(), (QVariantMap{{u"videoId"_s, m_video.id}}));
    }

    void infoLines_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("duration");
        // Sizes step by 1024: 1048576 = 1024² gives "1.0 MB", 1023 stays in bytes, 1536 / 1024
        // gives "1.5 KB". 3725 s = 1 h 2 min 5 s gives "01:02:05"; under an hour the hours are
        // left out, so 65 s gives "01:05".
        QTest::newRow("1 MiB, over an hour") << qint64(1048576) << 3725 << u"1.0 MB"_s << u"01:02:05"_s;
        QTest::newRow("1023 B, a minute") << qint64(1023) << 65 << u"1023 B"_s << u"01:05"_s;
        QTest::newRow("1.5 KB") << qint64(1536) << 0 << u"1.5 KB"_s << u"00:00"_s;
        QTest::newRow("1 GiB") << qint64(1073741824) << 59 << u"1.0 GB"_s << u"00:59"_s;
    }
    void infoLines()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, seconds);
        // init() already stored v1 with the defaults, so the row is deleted and stored again with
        // this row's size and duration.
        awaitTask(m_env->repository().deleteVideo(m_video.id));
        storeVideo(bytes, std::chrono::seconds(seconds));
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(labelText(dialog, u"fileNameLine"_s), u"文件名: v1.mp4"_s);
        // mid() cuts the label's prefix by its length, so only the value is compared with the
        // column.
        QTEST(labelText(dialog, u"fileSizeLine"_s).mid(QStringLiteral("文件大小: ").size()), "size");
        QTEST(labelText(dialog, u"durationLine"_s).mid(QStringLiteral("时长: ").size()), "duration");
    }

    // ---- saving ---------------------------------------------------------------------

    void save_data()
    {
        QTest::addColumn<bool>("signedIn");
        // Status 0 makes the fake server drop the connection instead of answering.
        QTest::addColumn<int>("serverStatus"); // 0: the connection drops
        QTest::addColumn<QString>("typed");
        // keep: leave the pair as opened; clear: press "清除"; choose: pick ja → ko in the language
        // dialog.
        QTest::addColumn<QString>("pairAction"); // keep, clear, choose
        QTest::addColumn<QString>("storedTitle");
        QTest::addColumn<QString>("native"); // the video's own codes afterwards
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("snack");
        const QString local = u"视频信息已更新"_s;
        const QString synced = u"视频信息已更新并同步到云端"_s;
        // Kept here, noted for the next sync, and not called synced.
        const QString notSynced = u"视频信息已在本机更新，但未能同步到云端，下次同步时会再试"_s;
        // Signed out, the status is never used because no request is sent.
        QTest::newRow("signed out: local only")
            << false << 200 << u"New title"_s << u"keep"_s << u"New title"_s << u"zh"_s << u"en"_s << local;
        QTest::newRow("signed in: the title reaches the server")
            << true << 200 << u"New title"_s << u"keep"_s << u"New title"_s << u"zh"_s << u"en"_s << synced;
        // A failed upload does not undo the local rename; the 500, 403 and dropped rows all expect
        // the "not synced" text.
        QTest::newRow("server error keeps the rename")
            << true << 500 << u"New title"_s << u"keep"_s << u"New title"_s << u"zh"_s << u"en"_s << notSynced;
        QTest::newRow("server refuses") << true << 403 << u"New title"_s << u"keep"_s << u"New title"_s << u"zh"_s
                                        << u"en"_s << notSynced;
        QTest::newRow("server unreachable")
            << true << 0 << u"New title"_s << u"keep"_s << u"New title"_s << u"zh"_s << u"en"_s << notSynced;
        // Surrounding spaces and the tab are trimmed before storing.
        QTest::newRow("surrounding spaces are dropped")
            << false << 200 << u"  Spaced  \t"_s << u"keep"_s << u"Spaced"_s << u"zh"_s << u"en"_s << local;
        // Saving an unchanged title still writes the shown pair, here the global zh/en, as the
        // video's own codes.
        QTest::newRow("unchanged: the global pair becomes the video's own")
            << false << 200 << u"Old title"_s << u"keep"_s << u"Old title"_s << u"zh"_s << u"en"_s << local;
        // Clearing removes the video's own codes, so afterwards both read as kNone.
        QTest::newRow("cleared: the video follows the global pair")
            << false << 200 << u"Old title"_s << u"clear"_s << u"Old title"_s << kNone << kNone << local;
        // Chosen codes are stored per video and the title is still sent, so the snack says synced.
        QTest::newRow("chosen pair") << true << 200 << u"Old title"_s << u"choose"_s << u"Old title"_s << u"ja"_s
                                     << u"ko"_s << synced;
    }
    void save()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, serverStatus);
        QFETCH(QString, typed);
        QFETCH(QString, pairAction);
        // The global pair only, so every row opens with Chinese → English.
        languages().setLanguagePair(u"zh"_s, u"en"_s);
        // The route is registered in every row, whether or not anyone signs in.
        m_env->server->on(u"PATCH"_s, patchPath(),
                          serverStatus == 0 ? test::Response::dropped()
                                            : test::Response::json({{"id", "v1"}, {"title", "x"}}, serverStatus));
        if (signedIn)
            m_env->signIn("tok");
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->pairText(), u"Chinese → English"_s);
        dialog->findChild<QLineEdit*>(u"titleField"_s)->setText(typed);
        if (pairAction == u"clear"_s) {
            button(dialog, u"clearLanguageButton"_s)->click();
            QCOMPARE(dialog->pairText(), kUnset);
            QVERIFY(!button(dialog, u"clearLanguageButton"_s)->isVisible());
        } else if (pairAction == u"choose"_s) {
            LanguageSelectionDialog* chooser = openLanguageDialog(dialog);
            QVERIFY(chooser);
            choose(chooser, u"nativeLanguageBox"_s, u"ja"_s);
            choose(chooser, u"targetLanguageBox"_s, u"ko"_s);
            button(chooser, u"confirmButton"_s)->click();
            QTRY_VERIFY(!test::findShown<LanguageSelectionDialog>());
            QCOMPARE(dialog->pairText(), u"Japanese → Korean"_s);
        }
        // Counted before saving so a signed-out save can be shown to send no request of any kind.
        const int before = m_env->server->requestCount();
        button(dialog, u"saveButton"_s)->click();
        QVERIFY(waitClosed(dialog));

        const Video stored = storedVideo();
        QTEST(stored.title, "storedTitle");
        // Saving must set updatedAt to something other than the fixed value from storeVideo().
        QVERIFY(stored.updatedAt && !(*stored.updatedAt == IsoDateTime::utc(2026, 1, 1, 10)));
        QTEST(shownCode(languages().getVideoNativeLanguageCode(m_video.id)), "native");
        QTEST(shownCode(languages().getVideoTargetLanguageCode(m_video.id)), "target");
        // The global pair is left alone.
        QCOMPARE(languages().getNativeLanguageCode(), std::optional<QString>(u"zh"_s));
        QFETCH(QString, snack);
        // QTRY, because the snack may appear after the dialog has closed. On failure the message
        // lists every snack shown.
        QTRY_VERIFY2(m_shown->snackTexts().contains(snack), qPrintable(m_shown->snackTexts().join(u" | "_s)));
        // Signed in, one PATCH with the stored title, also when its answer is
        // lost; signed out, nothing at all.
        const QList<test::RecordedRequest> patches = m_env->server->requests(u"PATCH"_s, patchPath());
        // Exactly one PATCH, also for 500, 403 and a dropped connection, so saving does not retry.
        QCOMPARE(patches.size(), signedIn ? 1 : 0);
        for (const test::RecordedRequest& patch : patches)
            QCOMPARE(QString::fromUtf8(patch.body), u"{\"title\":\""_s + stored.title + u"\"}"_s);
        if (!signedIn)
            QCOMPARE(m_env->server->requestCount(), before);
        // The home screen shows the stored row again.
        QTRY_COMPARE(test::rowTitles(m_shown->page).value(0), stored.title);
    }

    // Return in the title field presses "保存", once, also after the language
    // dialog was used; it never opens the language dialog.
    void returnInTheTitleSaves_data()
    {
        // Both rows must end with exactly one save.
        QTest::addColumn<bool>("choseAPair");
        QTest::newRow("typed only") << false;
        QTest::newRow("after choosing a pair") << true;
    }
    void returnInTheTitleSaves()
    {
        QFETCH(bool, choseAPair);
        // The answer is delayed by 300 ms so the first save is still running when the second
        // Return arrives; a second save would show up as a second PATCH.
        m_env->server->on(u"PATCH"_s, patchPath(), test::Response::json({{"id", "v1"}, {"title", "x"}}).withDelay(300));
        m_env->signIn("tok");
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        if (choseAPair) {
            // Clicked as the user does: the button takes the focus.
            QTest::mouseClick(button(dialog, u"chooseLanguageButton"_s), Qt::LeftButton);
            LanguageSelectionDialog* chooser = nullptr;
            QTRY_VERIFY((chooser = test::findShown<LanguageSelectionDialog>()) != nullptr);
            choose(chooser, u"nativeLanguageBox"_s, u"ja"_s);
            choose(chooser, u"targetLanguageBox"_s, u"ko"_s);
            QTest::mouseClick(button(chooser, u"confirmButton"_s), Qt::LeftButton);
            QTRY_VERIFY(!test::findShown<LanguageSelectionDialog>());
        }
        auto* title = dialog->findChild<QLineEdit*>(u"titleField"_s);
        // A mouse click moves the focus back from the dialog's buttons into the field, so Return
        // reaches the field.
        QTest::mouseClick(title, Qt::LeftButton);
        QTRY_VERIFY(title->hasFocus());
        // Selecting everything makes the typed text replace "Old title".
        title->selectAll();
        QTest::keyClicks(title, u"Typed title"_s);
        QTest::keyClick(title, Qt::Key_Return);
        // Pressed while the first save is still waiting for the server.
        QTest::keyClick(title, Qt::Key_Return);
        QVERIFY(waitClosed(dialog));
        // Return did not open the language dialog.
        QVERIFY(!test::findShown<LanguageSelectionDialog>());
        QCOMPARE(storedVideo().title, u"Typed title"_s);
        QTRY_VERIFY(m_shown->snackTexts().contains(u"视频信息已更新并同步到云端"_s));
        QCOMPARE(m_env->server->requests(u"PATCH"_s, patchPath()).size(), 1);
    }

    void refusedOrCancelled_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        // An empty snack means no snack is expected.
        QTest::addColumn<QString>("snack"); // empty: none
        QTest::newRow("empty title") << QString() << false << VideoEditService::kEmptyTitleMessage;
        // The tab and U+3000, the ideographic space, also count as white space, so this title is
        // refused like an empty one.
        QTest::newRow("only white space") << u" \t\u3000 "_s << false << VideoEditService::kEmptyTitleMessage;
        QTest::newRow("cancel after changes") << u"Changed"_s << true << QString();
    }
    void refusedOrCancelled()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(QString, snack);
        m_env->signIn("tok");
        languages().setLanguagePair(u"zh"_s, u"en"_s);
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        const int before = m_env->server->requestCount();
        dialog->findChild<QLineEdit*>(u"titleField"_s)->setText(typed);
        // Pressed in every row before saving or cancelling, so a pair change is pending too.
        button(dialog, u"clearLanguageButton"_s)->click();
        if (cancel) {
            button(dialog, u"cancelButton"_s)->click();
            QVERIFY(waitClosed(dialog));
        } else {
            button(dialog, u"saveButton"_s)->click();
            QTRY_VERIFY(m_shown->snackTexts().contains(snack));
            // After a refusal the dialog stays open, is not saving, and "保存" can be pressed again
            // once the title is corrected.
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->isSaving());
            QVERIFY(button(dialog, u"saveButton"_s)->isEnabled());
        }
        // Lets any late work finish before checking that nothing was written.
        QVERIFY(test::drainEventLoop());
        // Nothing was written anywhere.
        const Video stored = storedVideo();
        QCOMPARE(stored.title, u"Old title"_s);
        // The fixed updatedAt is still there, so the row was not written at all.
        QVERIFY(stored.updatedAt && *stored.updatedAt == IsoDateTime::utc(2026, 1, 1, 10));
        QCOMPARE(languages().getVideoNativeLanguageCode(m_video.id), std::nullopt);
        // No request of any kind was sent, although the user is signed in.
        QCOMPARE(m_env->server->requestCount(), before);
        if (cancel)
            QVERIFY(m_shown->snackTexts().isEmpty());
    }

    void localFailureKeepsTheDialogOpen()
    {
        m_env->signIn("tok");
        // The row can be read but not written.
        std::shared_ptr<Database> db = awaitTask(m_env->providers->read(databaseServiceProvider).database());
        // The trigger aborts every UPDATE on videos while SELECT still works, so the dialog opens
        // but its local write fails.
        awaitTask(
            db->execute(u"CREATE TRIGGER refuse BEFORE UPDATE ON videos BEGIN SELECT RAISE(ABORT, 'refused'); END"_s));
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>(u"titleField"_s)->setText(u"New title"_s);
        // saveFinished carries whether the save succeeded; false is expected here.
        QSignalSpy finished(dialog, &VideoEditDialog::saveFinished);
        button(dialog, u"saveButton"_s)->click();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().toBool(), false);
        // The dialog stays open with "取消" enabled, so the user can retry or leave.
        QVERIFY(dialog->isVisible());
        QVERIFY(button(dialog, u"cancelButton"_s)->isEnabled());
        const QStringList snacks = m_shown->snackTexts();
        // SQLite's own wording stays in the log.
        QVERIFY2(!snacks.isEmpty() && snacks.last() == u"保存失败: 本地数据库出错，请重试"_s,
                 qPrintable(snacks.join(u" | "_s)));
        // Neither the preferences nor the server were reached, and the list was not reloaded.
        QCOMPARE(languages().getVideoNativeLanguageCode(m_video.id), std::nullopt);
        // No PATCH was sent, because the server is only reached after a local write succeeds.
        QCOMPARE(m_env->server->requests(u"PATCH"_s, patchPath()).size(), 0);
        QCOMPARE(storedVideo().title, u"Old title"_s);
    }

    // ---- the language dialog ---------------------------------------------------------

    void languageDialog_data()
    {
        // Both codes may be kNone. "summary" is whether the summary box is visible, and
        // "canConfirm" whether the confirm button is enabled.
        QTest::addColumn<QString>("native");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<bool>("canConfirm");
        QTest::newRow("nothing chosen") << kNone << kNone << false << false;
        QTest::newRow("only the native language") << u"zh"_s << kNone << false << false;
        // The same language twice shows the summary but cannot be confirmed.
        QTest::newRow("the same language twice") << u"en"_s << u"en"_s << true << false;
        QTest::newRow("two languages") << u"zh"_s << u"en"_s << true << true;
    }
    void languageDialog()
    {
        QFETCH(QString, native);
        QFETCH(QString, target);
        QFETCH(bool, summary);
        QFETCH(bool, canConfirm);
        // The video's own pair, so the edit dialog opens with German → French.
        languages().setVideoLanguagePair(m_video.id, u"de"_s, u"fr"_s);
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->pairText(), u"German → French"_s);
        LanguageSelectionDialog* chooser = openLanguageDialog(dialog);
        QVERIFY(chooser);
        // It starts empty whatever the edit dialog holds.
        QCOMPARE(chooser->titleLabel()->text(), u"选择学习语言"_s);
        // Neither drop-down is filled in from the German → French the edit dialog holds.
        QVERIFY(!chooser->nativeLanguage() && !chooser->targetLanguage());
        QCOMPARE(chooser->findChild<QComboBox*>(u"nativeLanguageBox"_s)->placeholderText(), u"选择你的母语"_s);
        QCOMPARE(chooser->findChild<QComboBox*>(u"targetLanguageBox"_s)->placeholderText(), u"选择要学习的语言"_s);
        if (code(native))
            choose(chooser, u"nativeLanguageBox"_s, native);
        if (code(target))
            choose(chooser, u"targetLanguageBox"_s, target);
        // The summary box is visible only once both languages are chosen.
        QWidget* box = chooser->findChild<QWidget*>(u"languageSummary"_s);
        QCOMPARE(box->isVisible(), summary);
        if (summary) {
            // Built from English names; for example, zh and en give "学习配置: Chinese → English".
            const QString expected = u"学习配置: "_s + LanguagePair::languageFor(native)->englishName + u" → "_s
                + LanguagePair::languageFor(target)->englishName;
            QCOMPARE(labelText(chooser, u"languageSummaryText"_s), expected);
        }
        QPushButton* confirm = button(chooser, u"confirmButton"_s);
        QCOMPARE(confirm->isEnabled(), canConfirm);
        // canProceed() agrees with the confirm button's state.
        QCOMPARE(chooser->canProceed(), canConfirm);
        if (canConfirm) {
            confirm->click();
            QTRY_VERIFY(!test::findShown<LanguageSelectionDialog>());
            // Confirming replaces the edit dialog's pair with the chosen one; nothing is stored
            // until "保存".
            QCOMPARE(dialog->pairText(), LanguagePair::fromCodes(native, target)->text());
        } else {
            button(chooser, u"cancelButton"_s)->click();
            QTRY_VERIFY(!test::findShown<LanguageSelectionDialog>());
            // Cancelling leaves the edit dialog's pair as it was.
            QCOMPARE(dialog->pairText(), u"German → French"_s);
        }
        // The edit dialog stays open either way.
        QVERIFY(dialog->isVisible());
    }

    // The language dialog is a child of the edit dialog and a window of its
    // own (the window manager's frame, its own title), modal to it: its frame
    // centred over it wherever the learner dragged it, and always on the
    // screen.
    void languageDialogSitsOverTheEditDialog_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("where it opened") << u"unmoved"_s;
        QTest::newRow("dragged to the top left") << u"top left"_s;
        QTest::newRow("dragged half below the screen") << u"below"_s;
    }
    void languageDialogSitsOverTheEditDialog()
    {
        QFETCH(QString, place);
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        // The screen's available geometry, without the areas the system reserves.
        const QRect room = dialog->screen()->availableGeometry();
        if (place == u"top left"_s)
            dialog->move(room.topLeft() + QPoint(8, 8));
        else if (place == u"below"_s)
            dialog->move(dialog->x(), room.bottom() - dialog->height() / 2);
        LanguageSelectionDialog* chooser = openLanguageDialog(dialog);
        QVERIFY(chooser);
        QCOMPARE(chooser->parentWidget(), dialog);
        QVERIFY(chooser->isWindow());
        QCOMPARE(chooser->parentWidget()->window(), dialog->window());
        QVERIFY(!chooser->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(chooser->windowFlags().testFlag(Qt::WindowTitleHint));
        QCOMPARE(chooser->windowTitle(), u"选择学习语言"_s);
        QCOMPARE(chooser->windowModality(), Qt::WindowModal);
        QVERIFY(chooser->isModal());
        // Waits until the chooser has settled before its frame geometry is read.
        QVERIFY(test::waitForRest(chooser));
        const QRect box = chooser->frameGeometry();
        QVERIFY2(
            room.contains(box),
            qPrintable(
                u"%1,%2 %3x%4 is not on the screen"_s.arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
        // Frame centres are compared with a tolerance of 2 px in each direction.
        const QPoint offset = box.center() - dialog->frameGeometry().center();
        QVERIFY2(std::abs(offset.x()) <= 2, qPrintable(u"%1 px off the edit dialog's centre"_s.arg(offset.x())));
        // The vertical centre is not checked in the "below" row, where keeping the chooser on the
        // screen may require moving it up.
        if (place != u"below"_s)
            QVERIFY2(std::abs(offset.y()) <= 2, qPrintable(u"%1 px off the edit dialog's centre"_s.arg(offset.y())));
        button(chooser, u"cancelButton"_s)->click();
        QTRY_VERIFY(!test::findShown<LanguageSelectionDialog>());
        QVERIFY(dialog->isVisible());
    }

    // ---- the look --------------------------------------------------------------------

    // The title field's right-click menu has the application's menu rows,
    // its disabled entries ("撤销" before any edit) readable too.
    void titleFieldMenu_data() { test::addThemeRows(); }
    void titleFieldMenu()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        // Restores the light theme even when a QVERIFY returns early.
        const auto lightAgain = qScopeGuard([] { test::applyAppTheme(false); });
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        auto* title = dialog->findChild<QLineEdit*>(u"titleField"_s);
        QVERIFY(title);
        title->setFocus();
        // The first three characters are selected, so entries that act on a selection are enabled.
        title->setSelection(0, 3);
        QMenu* menu = test::openContextMenu(title, title->rect().center());
        QVERIFY2(menu, "no menu opened");
        // The menu is closed however the test ends.
        const auto close = qScopeGuard([menu] { menu->close(); });
        QVERIFY(menu->actions().size() >= 6);
        // The first entry, "撤销", must be disabled because the field has not been edited yet.
        QVERIFY(!menu->actions().first()->isEnabled());
        // An empty list of problems means the menu matches the application's rows in this theme.
        const QStringList problems = test::appMenuProblems(menu);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"; "_s)));
    }

    void looks_data() { test::addThemeRows(); }
    void looks()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        awaitTask(m_env->repository().deleteVideo(m_video.id));
        // A long title and a long file name test the layout with text that may need to wrap or be
        // elided.
        m_video = test::makeLibraryVideo(u"v1"_s, u"TED: The power of vulnerability"_s);
        m_video.fileName = u"ted_the_power_of_vulnerability_brene_brown_2010_with_a_long_name.mp4"_s;
        m_env->insert(m_video);
        languages().setLanguagePair(u"zh"_s, u"en"_s);
        VideoEditDialog* dialog = openDialog();
        QVERIFY(dialog);
        // Waits for running animations to end so the audit sees the final state.
        QVERIFY(test::waitForAnimations());
        test::VisualAuditReport report = test::auditWindow(dialog);
        // The audit's images are saved under this prefix only when it fails.
        report.saveIfFailed(u"video_edit_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        LanguageSelectionDialog* chooser = openLanguageDialog(dialog);
        QVERIFY(chooser);
        // Two languages are chosen so the summary box is part of the audit.
        choose(chooser, u"nativeLanguageBox"_s, u"ja"_s);
        choose(chooser, u"targetLanguageBox"_s, u"pt"_s);
        QVERIFY(test::waitForAnimations());
        report = test::auditWindow(chooser);
        report.saveIfFailed(u"language_selection_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        // Without a pair the row is grey text with only "选择语言".
        button(chooser, u"cancelButton"_s)->click();
        QTRY_VERIFY(!test::findShown<LanguageSelectionDialog>());
        // The third audit covers the edit dialog without a pair.
        button(dialog, u"clearLanguageButton"_s)->click();
        QVERIFY(test::waitForAnimations());
        report = test::auditWindow(dialog);
        report.saveIfFailed(u"video_edit_unset_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }
};

QTEST_MAIN(TstVideoEditDialog)
#include "tst_video_edit_dialog.moc"
