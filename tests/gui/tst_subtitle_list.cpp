// The subtitle list over a real working-copy store in a temporary home:
// rows and taps, edit mode and selection, merge / delete / pad written to
// the store with their snack bars in order, the cue edit page's result,
// the page's newer lists, alignment of the current row and the deferred
// edit mode. Also saves two screenshots into the build folder
// (screenshots/) for a look by eye.
#include "shared/theme/app_theme.h"
#include "core/storage/app_path_service.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/player/presentation/subtitle_cue_list_item.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/menu_probe.h"
#include "support/painted_contrast.h"
#include "support/service_sandbox.h"
#include "support/visual_audit.h"
#include "support/subtitle_store.h"
#include "support/theme_rows.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::awaitTask;

namespace {

// Drives the subtitle list component inside a plain 420 by 640 window over the shared test
// subtitle store, with one Harness per case. Harness::settings wires the list's callbacks into
// recording fields: taps, updated lists and group dialog opens. Harness::create adds a snack bar
// overlay, and both its shown texts and the list's analytics events are recorded in order. Cases
// click rows, buttons and menu actions. They then compare those records, the working copy loaded
// back for kVideoKey, the list's own cues, scroll positions against kAlignTopInset, painted
// contrast and logged lines. Cue lists are compared as text lines from describe.
const QString kVideoKey = u"/videos/lesson.mp4"_s;

// Builds the text of cue i from a 12-word cycle starting at word i. The text is 4 + (i·7) mod 19
// words long, capitalised and numbered from 1. For i = 0 that is 4 words, "1. We walked along
// the."; for i = 1 it is 11 words starting at "walked".
QString sentence(int i)
{
    static const QStringList words{u"we"_s,      u"walked"_s, u"along"_s, u"the"_s,    u"river"_s, u"until"_s,
                                   u"evening"_s, u"and"_s,    u"then"_s,  u"talked"_s, u"about"_s, u"home"_s};
    QStringList out;
    const int length = 4 + (i * 7) % 19; // some rows wrap, some do not
    for (int w = 0; w < length; ++w)
        out << words[(i + w) % words.size()];
    out[0][0] = out[0][0].toUpper();
    return QString::number(i + 1) + u". "_s + out.join(u' ') + u'.';
}

// Cue i from 3i s to 3i + 2 s.
QList<SubtitleCue> makeCues(int count)
{
    QList<SubtitleCue> cues;
    for (int i = 0; i < count; ++i) {
        SubtitleCue cue;
        // Ids and indexes count from 1, so row r of a fresh list holds custom_cue_(r+1). Every cue
        // ends 1 s before the next one starts.
        cue.id = u"custom_cue_"_s + QString::number(i + 1);
        cue.index = i + 1;
        cue.startTime = microseconds(i * 3'000'000LL);
        cue.endTime = cue.startTime + 2s;
        cue.text = sentence(i);
        cues << cue;
    }
    return cues;
}

// Renders each cue as "start-end text" in milliseconds, dividing the microsecond counts by 1000.
// The second cue, for example, reads "3000-5000" followed by its text.
QStringList describe(const QList<SubtitleCue>& cues)
{
    QStringList out;
    for (const SubtitleCue& c : cues)
        out << u"%1-%2 %3"_s.arg(c.startTime.count() / 1000).arg(c.endTime.count() / 1000).arg(c.text);
    return out;
}

// Renders each event as name(key=value,...), with keys in the parameters' own iteration order. A
// merge of two cues reads player_subtitle_merge(selected_count=2).
QStringList describeEvents(const QList<std::pair<QString, AnalyticsParameters>>& events)
{
    QStringList out;
    for (const auto& [name, parameters] : events) {
        QStringList params;
        for (const auto& [key, value] : parameters)
            params << key + u'=' + value.toString();
        out << name + u'(' + params.join(u',') + u')';
    }
    return out;
}

// The four ways edits() changes the list. The type is registered as a metatype below so it can
// serve as a QTest data column.
enum class Operation { MergeSelected, DeleteSelected, DeleteRowButton, PadEndings };

} // namespace

Q_DECLARE_METATYPE(Operation)

class TstSubtitleList : public QObject {
    Q_OBJECT

    // One test case's world: a window with a snack bar overlay, the list, and
    // what the list told the page and the analytics.
    struct Harness {
        // Declared first so it is destroyed last, after the window and everything the window owns.
        std::unique_ptr<test::ServiceSandbox> sandbox = std::make_unique<test::ServiceSandbox>();
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        // Both are owned by window through Qt parenting, and both stay null until create runs.
        SnackBarOverlay* snackBars = nullptr;
        SubtitleListComponent* list = nullptr;
        // Each record is appended in the order things happened, so cases compare whole sequences,
        // not just counts.
        QStringList snackTexts;
        QList<int> taps;
        QList<QList<SubtitleCue>> updates;
        QList<bool> editModeRequests;
        QList<std::pair<QString, AnalyticsParameters>> events;
        int groupDialogOpened = 0;

        // A currentIndex of -1, the default, also clears hasCurrentCue. onSubtitlesUpdated only
        // records the list and completes without suspending.
        SubtitleListSettings settings(const QList<SubtitleCue>& cues, int currentIndex = -1)
        {
            SubtitleListSettings s;
            s.video.id = u"v1"_s;
            s.video.filePath = kVideoKey;
            s.allowEditing = true;
            s.cues = cues;
            s.currentIndex = currentIndex;
            s.hasCurrentCue = currentIndex >= 0;
            s.onItemTap = [this](int index) { taps << index; };
            s.onSubtitlesUpdated = [this](QList<SubtitleCue> updated) -> QCoro::Task<void> {
                updates << updated;
                co_return;
            };
            s.onOpenGroupDialog = [this] { ++groupDialogOpened; };
            return s;
        }

        SubtitleListComponent* create(SubtitleListSettings s, SubtitleListDependencies deps = {}, bool show = true)
        {
            // Lays the list out edge to edge in a 420 x 640 window. Passing show = false leaves it
            // hidden and without geometry, which deferredEditMode relies on.
            window->resize(420, 640);
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            snackBars = new SnackBarOverlay(window.get());
            snackBars->setTimeScale(0);
            QObject::connect(snackBars, &SnackBarOverlay::snackBarShown,
                             [this](const QString& text) { snackTexts << text; });
            // A trackAction supplied by the caller is kept; otherwise events are recorded here.
            // The store is always the shared test store, whatever deps held.
            if (!deps.trackAction)
                deps.trackAction = [this](const QString& name, const AnalyticsParameters& p) {
                    events.append({name, p});
                };
            deps.subtitleStore = &test::subtitleStore();
            list = new SubtitleListComponent(std::move(s), std::move(deps));
            layout->addWidget(list);
            if (show) {
                window->show();
                if (!QTest::qWaitForWindowExposed(window.get()))
                    qWarning("window not exposed");
            }
            return list;
        }

        QListView* view() const { return list->listView(); }
        // Gives a row's rectangle in viewport coordinates. Clicks only land on rows inside the
        // viewport, which is why selectRows scrolls each row into view first.
        QRect rowRect(int row) const { return view()->visualRect(view()->model()->index(row, 0)); }
        void clickRow(int row, QPoint at = {}) const
        {
            const QRect rect = rowRect(row);
            // A null point means the row's centre. Tests pass the centre of the delete or edit
            // button's rectangle to hit that button instead.
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, at.isNull() ? rect.center() : at);
        }
        template <typename T>
        T* child(const QString& name) const
        {
            return list->findChild<T*>(name);
        }
        void selectRows(const QList<int>& rows) const
        {
            for (int row : rows) {
                view()->scrollTo(view()->model()->index(row, 0));
                clickRow(row);
            }
        }
        // Searches the visible top-level windows by object name. It returns null while none is
        // open, which lets QTRY_VERIFY poll for a dialog to appear or close.
        CompactAlertDialog* dialog(const QString& name) const
        {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<CompactAlertDialog*>(w); d && d->objectName() == name && d->isVisible())
                    return d;
            }
            return nullptr;
        }
        // Actions are matched by their data, not their visible text, and every matching action is
        // triggered.
        void triggerMenu(const QString& value) const
        {
            for (QAction* action : child<QMenu>(u"subtitleListMenu"_s)->actions()) {
                if (action->data().toString() == value)
                    action->trigger();
            }
        }
    };

    // Lines come in the order findChildren returns the labels named statisticsLine.
    static QStringList statisticsLines(const QWidget* dialog)
    {
        QStringList lines;
        for (const QLabel* l : dialog->findChildren<QLabel*>(u"statisticsLine"_s))
            lines << l->text();
        return lines;
    }

    // Returns what the store holds for kVideoKey right now, or an empty list when nothing is
    // stored.
    static QList<SubtitleCue> workingCopy()
    {
        return awaitTask(test::subtitleStore().loadCustomSubtitle(kVideoKey)).value_or(QList<SubtitleCue>{});
    }

private Q_SLOTS:
    // Every case starts from the light palette.
    void initTestCase() { QApplication::setPalette(AppTheme::lightTheme().palette()); }

    void timeRange_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<QString>("text");
        // Seconds are truncated, not rounded, so 1999 ms shows as 00:01. Hours appear only from
        // one hour on, decided for each end separately: 3599999 ms is 59:59 but 3600000 ms is
        // 01:00:00, so one range can mix both forms. 3723500 ms is 1 h 2 min 3.5 s.
        QTest::newRow("past an hour") << 3'723'500LL << 3'725'000LL << u"01:02:03 - 01:02:05"_s;
        QTest::newRow("under a minute") << 1'999LL << 59'999LL << u"00:01 - 00:59"_s;
        QTest::newRow("up to the hour") << 3'540'000LL << 3'599'999LL << u"59:00 - 59:59"_s;
        QTest::newRow("from the hour") << 3'599'000LL << 3'600'000LL << u"59:59 - 01:00:00"_s;
    }

    void timeRange()
    {
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(QString, text);
        SubtitleCue cue;
        cue.startTime = std::chrono::milliseconds(startMs);
        cue.endTime = std::chrono::milliseconds(endMs);
        QCOMPARE(SubtitleCueListItem::timeRangeText(cue), text);
    }

    void tapCallsOnItemTap_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 12;
        QTest::newRow("last") << 29;
    }

    void tapCallsOnItemTap()
    {
        QFETCH(int, row);
        Harness h;
        // Cue 3 is current while other rows are tapped. The tap reports its row, and outside edit
        // mode it selects nothing.
        h.create(h.settings(makeCues(30), 3));
        h.view()->scrollTo(h.view()->model()->index(row, 0));
        h.clickRow(row);
        QCOMPARE(h.taps, QList<int>{row});
        QVERIFY(h.list->selectedIds().isEmpty());
    }

    // Which buttons of the edit bar work after tapping rows in edit mode.
    void editModeSelection_data()
    {
        QTest::addColumn<QList<int>>("taps");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("mergeEnabled");
        QTest::addColumn<bool>("deleteEnabled");
        // Ids are 1-based, so row 4 is custom_cue_5. Merge needs two selected rows and delete
        // needs at least one. Ids stay in tap order, and tapping a selected row again removes it.
        QTest::newRow("none") << QList<int>{} << QStringList{} << false << false;
        QTest::newRow("one") << QList<int>{4} << QStringList{u"custom_cue_5"_s} << false << true;
        QTest::newRow("two in tap order")
            << QList<int>{6, 2} << QStringList{u"custom_cue_7"_s, u"custom_cue_3"_s} << true << true;
        QTest::newRow("tap again deselects") << QList<int>{1, 2, 1} << QStringList{u"custom_cue_3"_s} << false << true;
    }

    void editModeSelection()
    {
        QFETCH(QList<int>, taps);
        QFETCH(QStringList, selected);
        QFETCH(bool, mergeEnabled);
        QFETCH(bool, deleteEnabled);
        Harness h;
        h.create(h.settings(makeCues(30), 0));
        QVERIFY(!h.child<QWidget>(u"editBar"_s)->isVisible());
        h.child<QToolButton>(u"editModeButton"_s)->click();
        QVERIFY(h.list->isEditMode());
        QCOMPARE(h.child<QToolButton>(u"editModeButton"_s)->toolTip(), u"退出编辑模式"_s);
        QVERIFY(h.child<QWidget>(u"editBar"_s)->isVisible());

        h.selectRows(taps);
        QCOMPARE(h.list->selectedIds(), selected);
        QVERIFY(h.taps.isEmpty()); // taps select in edit mode
        QCOMPARE(h.child<QLabel>(u"selectionLabel"_s)->text(), u"已选择 %1 句"_s.arg(selected.size()));
        QCOMPARE(h.child<QPushButton>(u"mergeButton"_s)->isEnabled(), mergeEnabled);
        QCOMPARE(h.child<QPushButton>(u"deleteButton"_s)->isEnabled(), deleteEnabled);

        h.child<QPushButton>(u"clearButton"_s)->click();
        QVERIFY(h.list->selectedIds().isEmpty());
        QCOMPARE(h.child<QLabel>(u"selectionLabel"_s)->text(), u"已选择 0 句"_s);

        h.selectRows({3});
        h.child<QToolButton>(u"editModeButton"_s)->click(); // leaving clears the selection
        QVERIFY(!h.list->isEditMode());
        QVERIFY(h.list->selectedIds().isEmpty());
        // Each toggle of edit mode is tracked with the state it switches to.
        QCOMPARE(describeEvents(h.events),
                 (QStringList{u"player_subtitle_edit_mode_toggle(next_state=true)"_s,
                              u"player_subtitle_edit_mode_toggle(next_state=false)"_s}));
    }

    void inlineListAsksThePageForEditMode()
    {
        Harness h;
        SubtitleListSettings s = h.settings(makeCues(10), 2);
        // With editing not allowed on this list, the edit button only asks the page through
        // onRequestEditMode. The list itself stays out of edit mode and keeps its edit bar hidden.
        s.allowEditing = false;
        s.showCloseButton = true;
        int headerTaps = 0;
        s.onHeaderTap = [&] { ++headerTaps; };
        s.onRequestEditMode = [&](bool on) { h.editModeRequests << on; };
        h.create(std::move(s));
        QVERIFY(!h.child<QToolButton>(u"closeButton"_s)->isVisible()); // only where editing is allowed
        h.child<QToolButton>(u"titleButton"_s)->click();
        QCOMPARE(headerTaps, 1);

        h.child<QToolButton>(u"editModeButton"_s)->click();
        QCOMPARE(h.editModeRequests, QList<bool>{true});
        QVERIFY(!h.list->isEditMode());
        QVERIFY(!h.child<QWidget>(u"editBar"_s)->isVisible());
        QCOMPARE(describeEvents(h.events), QStringList{u"player_subtitle_edit_mode_toggle(next_state=true)"_s});
    }

    // Every edit: the page gets the list, the working copy is written, then
    // the save's snack bar and the operation's own, in that order.
    void edits_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QList<int>>("selectRows");
        QTest::addColumn<QString>("confirmText");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("snackBars");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("selectionCleared");

        // five holds the untouched lines of five cues; each row below derives its expected store
        // from it.
        const QStringList five = describe(makeCues(5));
        // Merging two that are not neighbours keeps the cue between them.
        QStringList merged{five[0], u"3000-11000 "_s + sentence(1) + u' ' + sentence(3), five[2], five[4]};
        // Rows 3 and 1 are custom_cue_4 and custom_cue_2. The merged cue runs from 3000 ms, the
        // second cue's start, to 11000 ms, the fourth cue's end (9000 + 2000). Texts are joined in
        // time order although row 3 was tapped first. Merge clears the selection and tracks the
        // selected count.
        QTest::newRow("merge") << Operation::MergeSelected << QList<int>{3, 1} << QString() << merged
                               << QStringList{u"已自动保存字幕"_s, u"字幕已合并"_s}
                               << QStringList{u"player_subtitle_edit_mode_toggle(next_state=true)"_s,
                                              u"player_subtitle_merge(selected_count=2)"_s}
                               << true;

        // Index 3 is removed before index 0 so the first removal does not shift the second.
        QStringList withoutTwo = five;
        withoutTwo.removeAt(3);
        withoutTwo.removeAt(0);
        QTest::newRow("delete selected") << Operation::DeleteSelected << QList<int>{3, 0}
                                         << u"确定要删除 2 句字幕吗？"_s << withoutTwo
                                         << QStringList{u"已自动保存字幕"_s, u"已删除 2 句字幕"_s}
                                         << QStringList{u"player_subtitle_edit_mode_toggle(next_state=true)"_s,
                                                        u"player_subtitle_delete(selected_count=2)"_s}
                                         << true;

        QStringList withoutOne = five;
        withoutOne.removeAt(2);
        // The row's own delete button on row 2 removes custom_cue_3 with no prior selection, and
        // its event names that cue.
        QTest::newRow("row delete button") << Operation::DeleteRowButton << QList<int>{} << u"确定要删除 1 句字幕吗？"_s
                                           << withoutOne << QStringList{u"已自动保存字幕"_s, u"已删除 1 句字幕"_s}
                                           << QStringList{u"player_subtitle_edit_mode_toggle(next_state=true)"_s,
                                                          u"player_subtitle_item_delete(cue_id=custom_cue_3)"_s}
                                           << true;

        // Ends move by 500 ms; the gap to the next cue (1 s) leaves room.
        QStringList padded;
        // Every end moves 500 ms later, so 0-2000 becomes 0-2500. Padding keeps the selected row
        // and tracks no event of its own.
        for (const SubtitleCue& c : makeCues(5))
            padded << u"%1-%2 %3"_s.arg(c.startTime.count() / 1000).arg(c.endTime.count() / 1000 + 500).arg(c.text);
        QTest::newRow("pad cue endings") << Operation::PadEndings << QList<int>{1} << QString() << padded
                                         << QStringList{u"已自动保存字幕"_s, u"已为 5 句字幕补齐句尾停顿"_s}
                                         << QStringList{u"player_subtitle_edit_mode_toggle(next_state=true)"_s}
                                         << false;
    }

    void edits()
    {
        QFETCH(Operation, operation);
        QFETCH(QList<int>, selectRows);
        QFETCH(QString, confirmText);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, snackBars);
        QFETCH(QStringList, events);
        QFETCH(bool, selectionCleared);

        // Nobody is signed in here: the working copy is written all the same.
        Harness h;
        h.create(h.settings(makeCues(5), 0));
        h.child<QToolButton>(u"editModeButton"_s)->click();
        // An empty list selects nothing, as the row delete button case needs.
        h.selectRows(selectRows);

        switch (operation) {
        case Operation::MergeSelected:
            h.child<QPushButton>(u"mergeButton"_s)->click();
            break;
        case Operation::DeleteSelected:
            h.child<QPushButton>(u"deleteButton"_s)->click();
            break;
        case Operation::DeleteRowButton:
            // Clicks the delete button's spot within row 2 rather than the row's centre.
            h.clickRow(2, SubtitleCueListItem::deleteButtonRect(h.rowRect(2)).center());
            break;
        case Operation::PadEndings:
            h.triggerMenu(u"pad_cue_endings"_s);
            break;
        }
        // Only the two deletes ask for confirmation. The dialog's text must carry the count before
        // the delete is confirmed.
        if (!confirmText.isEmpty()) {
            CompactAlertDialog* confirm = nullptr;
            QTRY_VERIFY((confirm = h.dialog(u"deleteConfirmation"_s)));
            QCOMPARE(confirm->title(), u"确认删除"_s);
            const QList<QLabel*> labels = confirm->findChildren<QLabel*>();
            QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == confirmText; }));
            confirm->findChild<QPushButton*>(u"confirmDeleteButton"_s)->click();
        }

        // QTRY waits for both snack bars. Once they are in, the store, the single update sent to
        // the page, the list's own cues and the view's row count must all match the expected
        // lines.
        QTRY_COMPARE(h.snackTexts, snackBars);
        QCOMPARE(describe(workingCopy()), stored);
        QCOMPARE(h.updates.size(), 1);
        QCOMPARE(describe(h.updates.first()), stored);
        QCOMPARE(describe(h.list->effectiveCues()), stored);
        QCOMPARE(h.view()->model()->rowCount(), stored.size());
        QCOMPARE(h.list->selectedIds().isEmpty(), selectionCleared);
        QCOMPARE(describeEvents(h.events), events);
        // mergedFrom lists the source ids in time order, not tap order.
        if (operation == Operation::MergeSelected) {
            const SubtitleCue mergedCue = h.list->effectiveCues()[1];
            QVERIFY(mergedCue.isMerged);
            QCOMPARE(mergedCue.mergedFrom, (QStringList{u"custom_cue_2"_s, u"custom_cue_4"_s}));
        }
    }

    void cancelledDeleteChangesNothing()
    {
        Harness h;
        h.create(h.settings(makeCues(5), 0));
        h.child<QToolButton>(u"editModeButton"_s)->click();
        // Row 1's delete button opens the confirmation without any selection being made.
        h.clickRow(1, SubtitleCueListItem::deleteButtonRect(h.rowRect(1)).center());
        CompactAlertDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = h.dialog(u"deleteConfirmation"_s)));
        confirm->findChild<QPushButton*>(u"cancelButton"_s)->click();
        QTRY_VERIFY(!h.dialog(u"deleteConfirmation"_s));
        // Any queued work runs before asserting that nothing was sent, shown or written. No custom
        // subtitle file exists for the video afterwards.
        QVERIFY(test::drainEventLoop());
        QVERIFY(h.updates.isEmpty());
        QVERIFY(h.snackTexts.isEmpty());
        QCOMPARE(h.list->effectiveCues().size(), 5);
        QVERIFY(!QFile::exists(awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(kVideoKey))));
    }

    // The last cue always has room, so each use pads it by another 500 ms.
    void paddingAgainPadsTheLastCue()
    {
        Harness h;
        QList<SubtitleCue> cues = makeCues(3);
        // The first two ends already sit 10 ms before the next start, so only the last cue gets
        // padded and each run reports one cue.
        cues[0].endTime = cues[1].startTime - 10ms; // already as close as allowed
        cues[1].endTime = cues[2].startTime - 10ms;
        h.create(h.settings(cues, 0));
        h.triggerMenu(u"pad_cue_endings"_s);
        QTRY_COMPARE(h.snackTexts.size(), 2);
        h.triggerMenu(u"pad_cue_endings"_s);
        QTRY_COMPARE(h.snackTexts,
                     (QStringList{u"已自动保存字幕"_s, u"已为 1 句字幕补齐句尾停顿"_s, u"已自动保存字幕"_s,
                                  u"已为 1 句字幕补齐句尾停顿"_s}));
        // Two runs of 500 ms each put the last end 1 s past where it started.
        QCOMPARE(workingCopy().last().endTime, cues.last().endTime + 1s);
    }

    void failedSaveIsShownAndTheListKept()
    {
        Harness h;
        // A file where the store's folder belongs makes every write fail.
        const QString root = AppPathService::instance().getAppDataRoot();
        QDir().mkpath(root);
        QFile blocker(root + u'/' + AppPathService::kSubtitlesFolder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        h.create(h.settings(makeCues(4), 0));
        h.child<QToolButton>(u"editModeButton"_s)->click();
        h.selectRows({0, 1});
        h.child<QPushButton>(u"mergeButton"_s)->click();
        // The failed save still gives two snack bars, the first carrying a non-empty error after
        // its prefix. The merge itself stays in the list, four cues becoming three, and reaches
        // the page once.
        QTRY_COMPARE(h.snackTexts.size(), 2);
        QVERIFY2(h.snackTexts[0].startsWith(u"自动保存失败: "_s), qPrintable(h.snackTexts[0]));
        QVERIFY(h.snackTexts[0].size() > u"自动保存失败: "_s.size());
        QCOMPARE(h.snackTexts[1], u"字幕已合并"_s);
        QCOMPARE(h.list->effectiveCues().size(), 3);
        QCOMPARE(h.updates.size(), 1);
    }

    void cueEditPageResultIsApplied_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("saved") << true;
        QTest::newRow("closed without saving") << false;
    }

    void cueEditPageResultIsApplied()
    {
        QFETCH(bool, saved);
        Harness h;
        QList<SubtitleEditPageArgs> opened;
        QList<std::pair<SubtitleCue, bool>> previews;
        SubtitleListDependencies deps;
        // Stands in for the edit page. It records its arguments and runs one preview through
        // args.onPreviewRange. When saved is true it returns the cue with its end 300 ms later and
        // new text.
        deps.showEditPage = [&](QWidget*,
                                SubtitleEditPageArgs args) -> QCoro::Task<std::optional<SubtitleBoundaryEditResult>> {
            opened << args;
            // The preview callback's task is awaited before the page's result is decided.
            auto preview = args.onPreviewRange(5'100ms, 5'900ms, true);
            co_await preview;
            if (!saved)
                co_return std::nullopt;
            SubtitleBoundaryEditResult result;
            result.editedCueId = args.cue.id;
            result.cues = {args.cue.copyWith({.endTime = args.cue.endTime + 300ms, .text = u"Edited."_s})};
            co_return result;
        };
        SubtitleListSettings s = h.settings(makeCues(4), 0);
        s.onRequestEditMode = [&](bool on) { h.editModeRequests << on; };
        // The list is expected to turn that range preview into one onPreviewCue call. That call
        // carries the edited cue with the given bounds and exactBounds set to true.
        s.onPreviewCue = [&](SubtitleCue cue, bool exactBounds) -> QCoro::Task<void> {
            previews.append({cue, exactBounds});
            co_return;
        };
        h.create(std::move(s), std::move(deps));
        h.child<QToolButton>(u"editModeButton"_s)->click();
        h.selectRows({0});
        // Row 0 is selected first so the end can show that editing row 1 leaves the selection
        // alone. The click hits row 1's edit button.
        h.clickRow(1, SubtitleCueListItem::editButtonRect(h.rowRect(1)).center());

        QTRY_COMPARE(opened.size(), 1);
        const SubtitleEditPageArgs& args = opened.first();
        QCOMPARE(args.cue.id, u"custom_cue_2"_s);
        // The neighbours passed to the page are the cues on either side of row 1.
        QCOMPARE(args.previousCue->id, u"custom_cue_1"_s);
        QCOMPARE(args.nextCue->id, u"custom_cue_3"_s);
        QCOMPARE(args.video.filePath, kVideoKey);
        QVERIFY(!args.readOnlyText && !args.blurTextContent);
        QCOMPARE(previews.size(), 1);
        QCOMPARE(previews[0].first.id, u"custom_cue_2"_s);
        QCOMPARE(previews[0].first.startTime, microseconds(5'100'000));
        QCOMPARE(previews[0].first.endTime, microseconds(5'900'000));
        QVERIFY(previews[0].second);
        QCOMPARE(h.editModeRequests, QList<bool>{true});
        // The cue edit event carries the 0-based row, 1, not the cue's 1-based index.
        QCOMPARE(describeEvents(h.events).last(), u"player_subtitle_cue_edit(cue_index=1)"_s);

        if (!saved) {
            QVERIFY(test::drainEventLoop());
            QVERIFY(h.updates.isEmpty());
            QVERIFY(h.snackTexts.isEmpty());
            return;
        }
        QTRY_COMPARE(h.snackTexts, (QStringList{u"已自动保存字幕"_s, u"字幕已更新并自动保存"_s}));
        QCOMPARE(workingCopy()[1].text, u"Edited."_s);
        // The second cue ended at 5000 ms (3000 + 2000), and the page added 300 ms.
        QCOMPARE(workingCopy()[1].endTime, 5'300ms);
        QCOMPARE(h.list->selectedIds(), QStringList{u"custom_cue_1"_s}); // the selection stays
    }

    // The list's own copy gives way to any other list the page passes.
    void newerPageListReplacesTheLocalCopy()
    {
        Harness h;
        const QList<SubtitleCue> original = makeCues(6);
        h.create(h.settings(original, 0));
        h.child<QToolButton>(u"editModeButton"_s)->click();
        h.selectRows({0, 1});
        h.child<QPushButton>(u"mergeButton"_s)->click();
        QTRY_COMPARE(h.snackTexts.size(), 2);
        // After the merge the list keeps a local copy of 5 cues, while the page's settings still
        // hold 6.
        QVERIFY(h.list->hasLocalCues());
        QCOMPARE(h.list->effectiveCues().size(), 5);

        // The same list again (only the current cue moved): the copy stays.
        SubtitleListSettings same = h.list->settings();
        same.currentIndex = 2;
        h.list->setSettings(same);
        QVERIFY(h.list->hasLocalCues());
        QCOMPARE(h.list->effectiveCues().size(), 5);

        // An edit made elsewhere: the page's list wins.
        QList<SubtitleCue> elsewhere = original;
        elsewhere[4].text = u"Changed in the sentence panel."_s;
        SubtitleListSettings newer = h.list->settings();
        newer.cues = elsewhere;
        h.list->setSettings(newer);
        // The local copy is dropped, and all six rows come from the page's list, including row 4's
        // changed text.
        QVERIFY(!h.list->hasLocalCues());
        QCOMPARE(describe(h.list->effectiveCues()), describe(elsewhere));
        QCOMPARE(h.view()->model()->rowCount(), 6);
        QCOMPARE(h.view()->model()->index(4, 0).data().toString(), u"Changed in the sentence panel."_s);
    }

    // The page takes the list and passes its own version back while the
    // save runs: what the page passed is what the list shows afterwards.
    void pagePassesTheListBackDuringTheSave_data()
    {
        QTest::addColumn<bool>("pageRewritesIds");
        QTest::newRow("the same list") << false;
        QTest::newRow("the page's own form of it") << true;
    }

    void pagePassesTheListBackDuringTheSave()
    {
        QFETCH(bool, pageRewritesIds);
        Harness h;
        SubtitleListSettings s = h.settings(makeCues(6), 0);
        QList<SubtitleCue> passedBack;
        // The callback hands the list back through setSettings before its task returns, so the
        // update arrives while the list's own save is still under way. With pageRewritesIds set,
        // the list first goes through SubtitleEditorService::storedCues.
        s.onSubtitlesUpdated = [&](QList<SubtitleCue> updated) -> QCoro::Task<void> {
            passedBack = pageRewritesIds ? SubtitleEditorService::storedCues(updated) : updated;
            SubtitleListSettings next = h.list->settings();
            next.cues = passedBack;
            h.list->setSettings(next);
            co_return;
        };
        h.create(std::move(s));
        h.child<QToolButton>(u"editModeButton"_s)->click();
        h.selectRows({2, 3});
        h.child<QPushButton>(u"mergeButton"_s)->click();
        QTRY_COMPARE(h.snackTexts, (QStringList{u"已自动保存字幕"_s, u"字幕已合并"_s}));
        // The list ends on exactly what was passed back, with the selection cleared and 5 of 6
        // rows left.
        QCOMPARE(h.list->effectiveCues(), passedBack);
        QVERIFY(h.list->selectedIds().isEmpty());
        QCOMPARE(h.view()->model()->rowCount(), 5);
    }

    void editKeepsTheScrollPosition()
    {
        Harness h;
        // 200 cues with current row 100 aligned to the inset. Merging rows 100 and 101 must leave
        // row 100, now the merged cue, at the same top.
        h.create(h.settings(makeCues(200), 100));
        QTRY_COMPARE(h.rowRect(100).top(), SubtitleListComponent::kAlignTopInset);
        h.child<QToolButton>(u"editModeButton"_s)->click();
        h.selectRows({100, 101});
        h.child<QPushButton>(u"mergeButton"_s)->click();
        QTRY_COMPARE(h.snackTexts.size(), 2);
        QCOMPARE(h.view()->model()->rowCount(), 199);
        QCOMPARE(h.rowRect(100).top(), SubtitleListComponent::kAlignTopInset);
    }

    // The page hands over an edited list: the list scrolls only when the
    // current cue changes; the same cue at another index stays where the
    // learner sees it.
    void editedListFromThePageScrollsOnlyForAnotherCue_data()
    {
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("nextCurrent");
        QTest::addColumn<bool>("scrolls");
        // Removing a cue above shifts the same current cue to index 99, and removing one below
        // leaves it at 100. Either way it is the cue already shown, so nothing should move.
        // Removing cue 100 itself makes index 100 a different cue, like moving to 120, and both of
        // those scroll.
        QTest::newRow("a cue above removed") << 50 << 99 << false;
        QTest::newRow("the cue just above removed") << 99 << 99 << false;
        QTest::newRow("a cue below removed") << 150 << 100 << false;
        QTest::newRow("the cue just below removed") << 101 << 100 << false;
        QTest::newRow("another current cue") << 150 << 120 << true;
        QTest::newRow("the current cue removed") << 100 << 100 << true;
    }

    void editedListFromThePageScrollsOnlyForAnotherCue()
    {
        QFETCH(int, removed);
        QFETCH(int, nextCurrent);
        QFETCH(bool, scrolls);
        Harness h;
        QList<SubtitleCue> cues = makeCues(200);
        h.create(h.settings(cues, 100));
        QTRY_COMPARE(h.rowRect(100).top(), SubtitleListComponent::kAlignTopInset);
        // The learner moves the list a little.
        QScrollBar* bar = h.view()->verticalScrollBar();
        // Lowering the scroll value by 40 moves the content down, so row 100 sits 40 px below the
        // inset.
        bar->setValue(bar->value() - 40);
        const int top = h.rowRect(100).top();
        QCOMPARE(top, SubtitleListComponent::kAlignTopInset + 40);

        const QString currentId = cues[100].id;
        cues.removeAt(removed);
        SubtitleListSettings next = h.list->settings();
        next.cues = cues;
        next.currentIndex = nextCurrent;
        h.list->setSettings(next);
        // Any alignment that would follow has run.
        QVERIFY(test::drainEventLoop());
        QVERIFY(test::waitForAnimations(h.window.get()));
        QVERIFY(test::waitUntilSettled(h.window.get(), std::chrono::seconds(5)));
        // A different current cue is aligned to the inset again. The same cue keeps the learner's
        // offset at its new index.
        if (scrolls) {
            QCOMPARE(h.rowRect(nextCurrent).top(), SubtitleListComponent::kAlignTopInset);
        } else {
            QCOMPARE(cues[nextCurrent].id, currentId);
            QCOMPARE(h.rowRect(nextCurrent).top(), top);
        }
    }

    void emptyState()
    {
        Harness h;
        test::LogCapture log;
        // An empty list with no current cue: the body's stack shows the empty page, the group
        // button calls onOpenGroupDialog, and the warning is logged.
        h.create(h.settings({}, -1));
        auto* body = h.list->findChild<QStackedWidget*>();
        QCOMPARE(body->currentWidget()->objectName(), u"emptyState"_s);
        QCOMPARE(h.child<QLabel>(u"emptyTitle"_s)->text(), u"暂无字幕数据"_s);
        QCOMPARE(h.child<QLabel>(u"emptyHint"_s)->text(), u"加入官方学习群，大家帮你找学习资源"_s);
        h.child<QPushButton>(u"groupButton"_s)->click();
        QCOMPARE(h.groupDialogOpened, 1);
        QVERIFY(log.contains(u"WARNING: Subtitle cues list is empty!"_s));

        // Nothing to pad: no snack bar, nothing written.
        h.triggerMenu(u"pad_cue_endings"_s);
        QVERIFY(test::drainEventLoop());
        QVERIFY(h.snackTexts.isEmpty());

        // The statistics of an empty list are all zero, with both durations shown as 00:00.
        h.triggerMenu(u"info"_s);
        CompactAlertDialog* info = nullptr;
        QTRY_VERIFY((info = h.dialog(u"statisticsDialog"_s)));
        QCOMPARE(info->title(), u"字幕信息"_s);
        QCOMPARE(statisticsLines(info),
                 (QStringList{u"总句数: 0"_s, u"总时长: 00:00"_s, u"平均时长: 00:00"_s, u"合并句数: 0"_s}));
        info->findChild<QPushButton*>(u"closeStatisticsButton"_s)->click();
        QTRY_VERIFY(!h.dialog(u"statisticsDialog"_s));
    }

    // The empty list is logged when it becomes empty, not on every update
    // the page sends while it opens or every tap on the header.
    void anEmptyListIsLoggedOncePerChange()
    {
        Harness h;
        test::LogCapture log;
        const QString line = u"WARNING: Subtitle cues list is empty!"_s;
        h.create(h.settings({}, -1));
        // Changing hideText and showCloseButton, passing the same settings again, toggling
        // auto-scroll and edit mode, and resizing all leave just the one line logged on creation.
        SubtitleListSettings next = h.list->settings();
        next.hideText = true;
        h.list->setSettings(next);
        next.showCloseButton = true;
        h.list->setSettings(next);
        h.list->setSettings(h.list->settings());
        h.child<QToolButton>(u"autoScrollButton"_s)->click();
        h.child<QToolButton>(u"editModeButton"_s)->click();
        h.window->resize(400, 600);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(log.matching(line).size(), 1);

        // Cues come and go: one more line when the list is empty again.
        next = h.list->settings();
        // Cues arriving log nothing. Emptying them logs once more, even though the empty settings
        // are passed twice.
        next.cues = makeCues(3);
        h.list->setSettings(next);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(log.matching(line).size(), 1);
        next.cues.clear();
        h.list->setSettings(next);
        h.list->setSettings(next);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(log.matching(line).size(), 2);
    }

    void statistics()
    {
        Harness h;
        // The last cue ends at 1299 × 3 + 2 = 3899 s, which is the 01:04:59 shown. Each cue lasts
        // 2 s, and marking one cue merged gives a merged count of 1.
        QList<SubtitleCue> cues = makeCues(1300); // 3897 s
        cues[3].isMerged = true;
        h.create(h.settings(cues, 0));
        h.triggerMenu(u"info"_s);
        CompactAlertDialog* info = nullptr;
        QTRY_VERIFY((info = h.dialog(u"statisticsDialog"_s)));
        QCOMPARE(statisticsLines(info),
                 (QStringList{u"总句数: 1300"_s, u"总时长: 01:04:59"_s, u"平均时长: 00:02"_s, u"合并句数: 1"_s}));
        // The dialog stays within the 420 px window width.
        QVERIFY(info->width() <= 420);
        info->reject();
    }

    // The current row of a long list comes to rest 16 px below the top
    // (or as near as the scroll range allows).
    // The ⋮ menu hangs from the right edge of its button, inside the window,
    // also when the list reaches the window's right edge.
    void theMenuOpensInsideTheWindow_data()
    {
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("menu button last") << false;
        QTest::newRow("close button after it") << true;
    }

    void theMenuOpensInsideTheWindow()
    {
        QFETCH(bool, closeButton);
        Harness h;
        SubtitleListSettings s = h.settings(makeCues(5));
        s.showCloseButton = closeButton;
        h.create(std::move(s));
        // Moving the window to (0, 0) lets the menu's box be compared directly with the window's
        // own rectangle and with the button's position in it.
        h.window->move(0, 0);
        auto* button = h.child<QToolButton>(u"menuButton"_s);
        QVERIFY(button && button->isVisible());
        const QRect box = test::openedMenuBox(button);
        QVERIFY2(!box.isEmpty(), "the menu did not open");
        QVERIFY2(QRect(QPoint(0, 0), h.window->size()).contains(box),
                 qPrintable(u"menu at %1,%2 %3x%4 in a %5 px wide window"_s.arg(box.x())
                                .arg(box.y())
                                .arg(box.width())
                                .arg(box.height())
                                .arg(h.window->width())));
        const QRect buttonBox(button->mapTo(h.window.get(), QPoint(0, 0)), button->size());
        // The menu's right edge lines up with the button's right edge, and the menu opens below
        // the button.
        QCOMPARE(box.right(), buttonBox.right());
        QVERIFY(box.top() >= buttonBox.bottom());
    }

    // The ⋮ menu has the rows of the application's other menus (the one-line
    // entries of its sheets, as the library's ⋮ opens them), room above and
    // below them and an edge that stands out, in both themes.
    void theMenuHasTheAppsMenuRows_data() { test::addThemeRows(); }

    void theMenuHasTheAppsMenuRows()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        // The guard restores the light theme even when a QVERIFY returns early.
        const auto lightAgain = qScopeGuard([] { test::applyAppTheme(false); });
        Harness h;
        h.create(h.settings(makeCues(5)));
        auto* button = h.child<QToolButton>(u"menuButton"_s);
        // A sheet entry built with the app's own helper gives the reference row height once
        // polished.
        QPushButton* entry = makeSheetEntry(AppIcon::MoreVert, u"字幕信息"_s, {}, SheetEntryTone::normal,
                                            h.window.get());
        entry->ensurePolished();
        const int entryHeight = entry->sizeHint().height();
        QVERIFY(!test::openedMenuBox(button).isEmpty());
        QMenu* menu = button->menu();
        const QList<QAction*> actions = menu->actions();
        // There must be exactly two actions, each within 2 px of that height. The first row needs
        // at least 6 px above it, and the last row's bottom may reach at most height − 7.
        QCOMPARE(actions.size(), 2);
        for (QAction* action : actions) {
            const QRect row = menu->actionGeometry(action);
            QVERIFY2(
                std::abs(row.height() - entryHeight) <= 2,
                qPrintable(
                    u"%1: %2 px high, the app's entries %3"_s.arg(action->text()).arg(row.height()).arg(entryHeight)));
        }
        QVERIFY2(menu->actionGeometry(actions.first()).top() >= 6, "no room above the first row");
        QVERIFY2(menu->actionGeometry(actions.last()).bottom() <= menu->height() - 7, "no room below the last row");
        // The edge stands out 3:1 from the menu's own surface.
        const QImage shot = menu->grab().toImage();
        // The surface is sampled mid-width 3 px from the top, and the edge at the middle of the
        // left column. Their contrast ratio must reach 3.
        const QColor surface = shot.pixelColor(shot.width() / 2, 3);
        const QColor edge = shot.pixelColor(0, shot.height() / 2);
        QVERIFY2(contrastRatio(edge, surface) >= 3.0, qPrintable(u"edge %1 on %2"_s.arg(edge.name(), surface.name())));
    }

    void alignsTheCurrentRow_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("first (clamped at the top)") << 0;
        QTest::newRow("middle") << 250;
        QTest::newRow("near the end") << 480;
        QTest::newRow("last (clamped at the bottom)") << 499;
    }

    void alignsTheCurrentRow()
    {
        QFETCH(int, index);
        Harness h;
        const QList<SubtitleCue> cues = makeCues(500);
        QElapsedTimer timer;
        timer.start();
        h.create(h.settings(cues, 10));
        QTRY_VERIFY(h.rowRect(10).top() == SubtitleListComponent::kAlignTopInset);
        const qint64 firstShown = timer.elapsed();

        SubtitleListSettings next = h.list->settings();
        next.currentIndex = index;
        timer.restart();
        h.list->setSettings(next);
        QScrollBar* bar = h.view()->verticalScrollBar();
        // Gives where the row would rest after aligning. It takes the row's content position, its
        // viewport top plus the scroll value, and subtracts the scroll value the bar can reach:
        // that position less the inset, clamped to 0..maximum. For row 0 the clamp stops at 0; for
        // row 499 it stops at the maximum.
        const auto expectedTop = [&] {
            const int top = h.rowRect(index).top() + bar->value();
            return top - std::clamp(top - SubtitleListComponent::kAlignTopInset, 0, bar->maximum());
        };
        QTRY_COMPARE(h.rowRect(index).top(), expectedTop());
        // Only rows away from both ends must land exactly on the inset. The last row must leave
        // the bar at its maximum.
        if (index > 0 && index < 480)
            QCOMPARE(h.rowRect(index).top(), SubtitleListComponent::kAlignTopInset);
        if (index == 499)
            QCOMPARE(bar->value(), bar->maximum());
        qInfo("500 cues: shown and aligned in %lld ms; realigned in %lld ms", firstShown, timer.elapsed());
    }

    void autoScrollOffDoesNotFollow()
    {
        Harness h;
        h.create(h.settings(makeCues(200), 5));
        QTRY_COMPARE(h.rowRect(5).top(), SubtitleListComponent::kAlignTopInset);
        auto* button = h.child<QToolButton>(u"autoScrollButton"_s);
        // The tooltip text changes with each click of the auto-scroll button.
        QCOMPARE(button->toolTip(), u"关闭自动滚动"_s);
        button->click();
        QCOMPARE(button->toolTip(), u"开启自动滚动"_s);

        SubtitleListSettings next = h.list->settings();
        next.currentIndex = 120;
        h.list->setSettings(next);
        QVERIFY(test::drainEventLoop());
        QVERIFY(test::waitForAnimations(h.window.get()));
        // With auto-scroll off, moving the current index to 120 leaves row 5 where it was.
        QCOMPARE(h.rowRect(5).top(), SubtitleListComponent::kAlignTopInset);

        // Back on: scrolls at once, to the index it has not aligned yet.
        button->click();
        QTRY_COMPARE(h.rowRect(120).top(), SubtitleListComponent::kAlignTopInset);
        // The learner scrolls away; turning auto-scroll off and on again
        // brings the same row back.
        h.view()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        QVERIFY(h.rowRect(120).top() != SubtitleListComponent::kAlignTopInset);
        button->click();
        button->click();
        QTRY_COMPARE(h.rowRect(120).top(), SubtitleListComponent::kAlignTopInset);
    }

    // The sheet opened in edit mode: first aligned on the current cue, then
    // check boxes. A list without geometry gives up after six estimated
    // jumps and still switches.
    void deferredEditMode_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("currentIndex");
        QTest::newRow("aligns, then edit mode") << true << 300;
        QTest::newRow("no current cue: at once") << true << -1;
        QTest::newRow("hidden list gives up") << false << 300;
    }

    void deferredEditMode()
    {
        QFETCH(bool, shown);
        QFETCH(int, currentIndex);
        Harness h;
        test::LogCapture log;
        SubtitleListSettings s = h.settings(makeCues(500), currentIndex);
        // startInEditMode is set at creation only for the shown rows; the hidden row asks later
        // through setSettings. The window stays hidden until the check that the switch is still
        // deferred.
        s.startInEditMode = shown;
        h.create(s, {}, false);
        QVERIFY(!h.list->isEditMode());
        if (shown) {
            QVERIFY(h.list->isDeferredEditMode());
            h.window->show();
        } else {
            // Asked for edit mode later, while the list has no geometry.
            s.startInEditMode = true;
            h.list->setSettings(s);
            QVERIFY(h.list->isDeferredEditMode());
        }
        QElapsedTimer timer;
        timer.start();
        // The switch gets up to 10 s. Rows aligned first land on the inset, and only the hidden
        // list logs giving up after 6 attempts.
        QTRY_VERIFY_WITH_TIMEOUT(h.list->isEditMode(), 10000);
        QVERIFY(!h.list->isDeferredEditMode());
        if (shown && currentIndex >= 0)
            QCOMPARE(h.rowRect(currentIndex).top(), SubtitleListComponent::kAlignTopInset);
        if (!shown) {
            QVERIFY(log.contains(u"[SubtitleAlign#20251016] give up: item not built index=300 attempts=6"_s));
            // 90 + 120 + ... + 240 ms, and 20 ms more for each jump without a laid-out neighbour.
            QVERIFY2(timer.elapsed() >= 990, qPrintable(QString::number(timer.elapsed())));
        } else {
            QVERIFY(!log.contains(u"give up"_s));
        }
    }

    // The header's icons take the new theme's colours on a live switch
    // (3:1 on the list), the edit and menu buttons' as much as the others.
    void headerIconsFollowALiveThemeSwitch_data()
    {
        QTest::addColumn<bool>("darkFirst");
        QTest::newRow("light to dark") << false;
        QTest::newRow("dark to light") << true;
    }
    void headerIconsFollowALiveThemeSwitch()
    {
        QFETCH(bool, darkFirst);
        // The theme is set before the list is built and switched afterwards, so the icons must
        // follow a live change. processEvents runs pending events before measuring.
        test::applyAppTheme(darkFirst);
        Harness h;
        h.window->setAutoFillBackground(true);
        SubtitleListSettings s = h.settings(makeCues(5), 1);
        s.showCloseButton = true;
        h.create(s);
        test::applyAppTheme(!darkFirst);
        QCoreApplication::processEvents();
        for (const QString& name : {u"autoScrollButton"_s, u"editModeButton"_s, u"menuButton"_s, u"closeButton"_s}) {
            auto* button = h.child<QToolButton>(name);
            QVERIFY2(button && button->isVisible(), qPrintable(name));
            const double contrast = test::strongestContrastIn(button);
            QVERIFY2(contrast >= 3.0, qPrintable(name + u": "_s + QString::number(contrast, 'f', 2)));
        }
        // Restores light and clears any style sheet for later cases.
        test::applyAppTheme(false);
        qApp->setStyleSheet(QString());
    }

    // The current row's time reads at 4.5:1 on the row's own fill: the
    // current row's tint, a selected row's stronger one, in both themes.
    // Measured on the painted pixels of the time alone.
    void rowTimesReadInBothThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("editMode");
        for (const bool dark : {false, true}) {
            QTest::addRow("%s, current row", dark ? "dark" : "light") << dark << false;
            QTest::addRow("%s, current row selected", dark ? "dark" : "light") << dark << true;
        }
    }
    void rowTimesReadInBothThemes()
    {
        QFETCH(bool, dark);
        QFETCH(bool, editMode);
        test::applyAppTheme(dark);
        const auto restore = qScopeGuard([] {
            test::applyAppTheme(false);
            qApp->setStyleSheet(QString());
        });
        Harness h;
        h.window->setAutoFillBackground(true);
        QList<SubtitleCue> cues = makeCues(5);
        // Cue 1 is both the current row and a merged row; in edit mode it is also selected.
        cues[1].isMerged = true;
        h.create(h.settings(cues, 1));
        if (editMode) {
            h.child<QToolButton>(u"editModeButton"_s)->click();
            h.selectRows({1});
            QCOMPARE(h.list->selectedIds(), QStringList{cues[1].id});
        }
        QTRY_VERIFY(h.rowRect(1).isValid() && h.view()->viewport()->rect().contains(h.rowRect(1)));
        const QRect row = h.rowRect(1);
        // The time starts after the play mark (or the check box) and the
        // clock; its first 40 px hold nothing else.
        const QRect box = SubtitleCueListItem::checkBoxRect(row);
        // The grab starts at an offset from the check box's right edge in edit mode, or from its
        // left edge otherwise. It is 40 × 18 px, spanning from 9 px above the box's centre to 8 px
        // below it.
        const int start = editMode ? box.right() + 1 + 8 + 19 : box.left() + 22 + 19;
        const QImage time = h.view()->viewport()->grab(QRect(start, box.center().y() - 9, 40, 18)).toImage();
        // The image is converted to RGB32 before measuring, and the strongest contrast among its
        // pixels must reach 4.5.
        const double contrast = test::strongestContrastIn(time.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(contrast >= 4.5, qPrintable(u"time %1"_s.arg(contrast, 0, 'f', 2)));
    }

    void screenshots()
    {
        test::applyAppTheme(false);
        // The PNGs go to a screenshots folder one level above the test binary folder, created if
        // it is missing.
        const QString dir = QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(u"../screenshots"_s);
        QDir().mkpath(dir);
        for (const QString& name : {u"subtitle_list"_s, u"subtitle_list_edit"_s, u"subtitle_list_hidden"_s}) {
            Harness h;
            QList<SubtitleCue> cues = makeCues(30);
            cues[9].isMerged = true;
            h.window->setAutoFillBackground(true);
            SubtitleListSettings s = h.settings(cues, 7);
            // Three shots of 30 cues, with row 7 current and row 9 merged: the plain list, edit
            // mode with rows 8 and 9 selected, and the list with hideText set.
            s.hideText = name.endsWith(u"hidden"_s);
            h.create(s);
            if (name.endsWith(u"edit"_s)) {
                h.child<QToolButton>(u"editModeButton"_s)->click();
                h.selectRows({8, 9});
            }
            // Each shot waits for row 7 to be aligned, for animations to end and for the window to
            // settle.
            QTRY_COMPARE(h.rowRect(7).top(), SubtitleListComponent::kAlignTopInset);
            QVERIFY(test::waitForAnimations(h.window.get()));
            QVERIFY(test::waitUntilSettled(h.window.get(), std::chrono::seconds(5)));
            QVERIFY(h.window->grab().save(dir + u'/' + name + u".png"_s));
        }
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(TstSubtitleList)
#include "tst_subtitle_list.moc"
