// The player page's layouts and dialogs on the offscreen platform: the
// geometry of portrait, landscape and full screen, the subtitle list in its
// three spots, the subtitle sheet, the settings sheet and the subtitle-track
// dialog. The video view runs headless on the real libmpv player without
// sound; where a test needs no media it opens a path that does not exist.
#include "core/preferences/preferences_store.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/player/application/player_media_loader.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/floating_action_button.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/event_loop.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/player_page_rig.h"
#include "support/service_sandbox.h"
#include "support/subtitle_store.h"

#include <QFile>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::MediaFixtures;

// Registers the layout enum with the meta-type system so that QTest::addColumn and QFETCH can
// carry it in the geometry rows.
Q_DECLARE_METATYPE(parlowen::PlayerLayoutMode)

namespace {

// Builds a cue from an id, a start, an end and a text. The other fields keep their defaults, so
// two cues built with the same arguments compare equal.
SubtitleCue cue(const QString& id, microseconds start, microseconds end, const QString& text)
{
    SubtitleCue c;
    c.id = id;
    c.startTime = start;
    c.endTime = end;
    c.text = text;
    return c;
}

// Three one-second cues with a one-second gap after each: 0–1 s, 2–3 s and 4–5 s. Each call
// returns an equal list, so tests compare page state against a fresh call. Index 1 is "two" and
// index 2 is "three".
QList<SubtitleCue> threeCues()
{
    return {cue(u"a"_s, 0s, 1s, u"one"_s), cue(u"b"_s, 2s, 3s, u"two"_s), cue(u"c"_s, 4s, 5s, u"three"_s)};
}

// Compares x, y, width and height each within 0.01. Expected values such as 853.3333 (two thirds
// of 1280) then match the exact computed 853.333… without spelling out every digit.
bool near(const QRectF& actual, const QRectF& expected)
{
    auto same = [](double a, double b) { return std::abs(a - b) < 0.01; };
    return same(actual.x(), expected.x()) && same(actual.y(), expected.y()) && same(actual.width(), expected.width())
        && same(actual.height(), expected.height());
}

// Formats a rectangle as "(x, y, w x h)" so a failed QVERIFY2 shows the actual geometry.
QString describe(const QRectF& r)
{
    return u"(%1, %2, %3 x %4)"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// Each test function gets a fresh sandbox and preferences store from init(). cleanup() tears them
// down after the page, because the page's dependencies hold a raw pointer to the preferences
// store.
class TstPlayerPageLayouts : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    // Handed to each page as a plain pointer, so it must outlive m_page. cleanup() resets them in
    // that order.
    std::unique_ptr<PreferencesStore> m_preferences;
    // The page that showPage made for the current test. Only one page exists at a time.
    std::unique_ptr<PlayerPage> m_page;
    // Action names the page reports through trackAction, in the order they came.
    QStringList m_events;
    // Counts calls of the page's openAppSettings callback, which the "应用设置" settings row should
    // trigger exactly once.
    int m_appSettingsOpened = 0;
    // Texts of every snack bar the page's overlay showed during the test.
    QStringList m_snackBars;

    // Builds a page whose callbacks record into this object's members. The video component comes
    // from the shared silent factory, so the page plays through libmpv without sound.
    std::unique_ptr<PlayerPage> makePage(Video video)
    {
        PlayerPageDependencies d;
        d.preferences = m_preferences.get();
        d.subtitleStore = &test::subtitleStore();
        d.trackAction = [this](const QString& name, const AnalyticsParameters&) { m_events << name; };
        d.openAppSettings = [this](QWidget*) { ++m_appSettingsOpened; };
        // Passes the same preferences store to the component and to the page, so a track choice
        // stored through one is seen by the other.
        d.createComponent = test::silentComponentFactory(m_preferences.get(), true, 300ms);
        auto page = std::make_unique<PlayerPage>(std::move(video), std::nullopt, d);
        // Keeps the window off screen while show() still makes the page and its children visible
        // and laid out.
        page->setAttribute(Qt::WA_DontShowOnScreen);
        // The overlay is a child of the page and goes away with it. Its snackBarShown signal is
        // the tests' only view of snack bars.
        auto* snacks = new SnackBarOverlay(page.get());
        snacks->setTimeScale(0.01);
        connect(snacks, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) { m_snackBars << text; });
        return page;
    }

    // A video whose path does not exist, so the player's start-up fails at once. Its id "v1" is
    // the id that the settings checks and the remembered-track preference key use.
    static Video missingVideo()
    {
        Video v;
        v.id = u"v1"_s;
        v.filePath = u"/nonexistent/lesson.mp4"_s;
        return v;
    }

    // A shown page on a video whose start-up fails (no media): the layout
    // and dialogs need no playback.
    PlayerPage& showPage(QSize size, Video video = missingVideo())
    {
        // Assigning here destroys any earlier page after the new one exists.
        m_page = makePage(std::move(video));
        m_page->resize(size);
        m_page->show();
        return *m_page;
    }

    // Finds the first push button whose text matches exactly, in findChildren order, or returns
    // nullptr. Callers QVERIFY the result.
    static QPushButton* dialogButton(QDialog* dialog, const QString& text)
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // libmpv refuses to initialise unless LC_NUMERIC is "C". The test sets it before any
        // player is made.
        std::setlocale(LC_NUMERIC, "C");
        // An empty fixture path means the media is not there. Failing here gives a clear message
        // instead of a start-up timeout later.
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::englishSrt().isEmpty());
    }

    // Runs before every test function and every data row. Each one starts with a new sandbox home,
    // an empty preferences file and cleared records.
    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>();
        m_preferences = std::make_unique<PreferencesStore>(m_sandbox->home().root() + u"/prefs.json"_s);
        m_events.clear();
        m_snackBars.clear();
        m_appSettingsOpened = 0;
    }

    // The page goes first. Draining the event loop then lets its deferred deletions and queued
    // calls run while the preferences and sandbox still exist. Only after that are the preferences
    // and sandbox released.
    void cleanup()
    {
        m_page.reset();
        QVERIFY(test::drainEventLoop());
        m_preferences.reset();
        m_sandbox.reset();
    }

    // ---- geometry ---------------------------------------------------------------

    void geometry_data()
    {
        // Each row gives a page size and the full-screen flag, then the expected mode, rectangles
        // and inline-list state. compute() is called with a 160 px panel.
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<PlayerLayoutMode>("mode");
        QTest::addColumn<QRectF>("video");
        QTest::addColumn<QRectF>("panel");
        QTest::addColumn<QRectF>("list");
        QTest::addColumn<bool>("inlineHidden");
        // The panel is 160 px high in portrait.
        QTest::newRow("portrait 400x800: the width decides (225 < 320)")
            << QSizeF(400, 800) << false << PlayerLayoutMode::portrait << QRectF(0, 0, 400, 225)
            << QRectF(16, 241, 368, 160) << QRectF(0, 417, 400, 383) << false;
        // 16:9 of 1000 wide would be 562.5 high, but 0.4 × 1100 = 440 caps it. The panel then sits
        // at 440 + 16 = 456, and the list starts at 456 + 160 + 16 = 632 with 1100 − 632 = 468
        // left.
        QTest::newRow("portrait 1000x1100: 0.4 of the height (440 < 562.5)")
            << QSizeF(1000, 1100) << false << PlayerLayoutMode::portrait << QRectF(0, 0, 1000, 440)
            << QRectF(16, 456, 968, 160) << QRectF(0, 632, 1000, 468) << false;
        // 16:9 gives 281.25, but 0.4 × 500 = 200. The panel sits at 216 and the list at 392,
        // leaving 108 px, which is still enough for the list.
        QTest::newRow("square is portrait; 100 px left: the list shows")
            << QSizeF(500, 500) << false << PlayerLayoutMode::portrait << QRectF(0, 0, 500, 200)
            << QRectF(16, 216, 468, 160) << QRectF(0, 392, 500, 108) << false;
        // The video is 0.4 × 480 = 192 high and the panel spans 208–368. That leaves 96 px, so the
        // list is hidden and its rectangle is empty.
        QTest::newRow("portrait too low: no inline list")
            << QSizeF(480, 480) << false << PlayerLayoutMode::portrait << QRectF(0, 0, 480, 192)
            << QRectF(16, 208, 448, 160) << QRectF() << true;
        // The video column is 2/3 × 1280 = 853.33 wide, so 16:9 gives 480 high. The panel is inset
        // 12 px at each side and starts 8 px below the video (488), filling the remaining 232 px.
        // The list column takes the remaining 426.67 px at full height.
        QTest::newRow("landscape 1280x720: 2/3 column, video 480, panel 240")
            << QSizeF(1280, 720) << false << PlayerLayoutMode::landscape << QRectF(0, 0, 853.3333, 480)
            << QRectF(12, 488, 829.3333, 232) << QRectF(853.3333, 0, 426.6667, 720) << false;
        // 16:9 of 1066.67 would fill all 600 px. The panel's floor (180 high plus the 8 px gap)
        // cuts the video to 600 − 188 = 412.
        QTest::newRow("landscape, the panel's minimum limits the video")
            << QSizeF(1600, 600) << false << PlayerLayoutMode::landscape << QRectF(0, 0, 1066.6667, 412)
            << QRectF(12, 420, 1042.6667, 180) << QRectF(1066.6667, 0, 533.3333, 600) << false;
        // Too low for the panel's floor: the video takes 0.55 × 150 = 82.5, and the panel gets
        // what is left below the 8 px gap.
        QTest::newRow("landscape 150 high: no room, 0.55 of the height")
            << QSizeF(1280, 150) << false << PlayerLayoutMode::landscape << QRectF(0, 0, 853.3333, 82.5)
            << QRectF(12, 90.5, 829.3333, 59.5) << QRectF(853.3333, 0, 426.6667, 150) << false;
        // 600 × 480 lays out like 480 × 480: the video is 0.4 × 480 = 192 high and 96 px remain,
        // so no inline list.
        QTest::newRow("wider than high but narrow: portrait")
            << QSizeF(600, 480) << false << PlayerLayoutMode::portrait << QRectF(0, 0, 600, 192)
            << QRectF(16, 208, 568, 160) << QRectF() << true;
        // In full screen the video fills the page whatever its shape, and the panel and list
        // rectangles are empty.
        QTest::newRow("full screen: the video alone") << QSizeF(1280, 720) << true << PlayerLayoutMode::fullscreen
                                                      << QRectF(0, 0, 1280, 720) << QRectF() << QRectF() << false;
        QTest::newRow("full screen in a portrait window") << QSizeF(480, 900) << true << PlayerLayoutMode::fullscreen
                                                          << QRectF(0, 0, 480, 900) << QRectF() << QRectF() << false;
    }

    // Checks the pure layout computation without a page, so each case needs no widgets or
    // playback.
    void geometry()
    {
        QFETCH(QSizeF, page);
        QFETCH(bool, fullscreen);
        QFETCH(PlayerLayoutMode, mode);
        QFETCH(QRectF, video);
        QFETCH(QRectF, panel);
        QFETCH(QRectF, list);
        QFETCH(bool, inlineHidden);
        // The 160 is the portrait panel height that the data rows assume.
        const PlayerPageGeometry g = PlayerPageLayout::compute(page, fullscreen, 160);
        QCOMPARE(g.mode, mode);
        QVERIFY2(near(g.video, video), qPrintable(describe(g.video)));
        QVERIFY2(near(g.panel, panel), qPrintable(describe(g.panel)));
        QVERIFY2(near(g.list, list), qPrintable(describe(g.list)));
        QCOMPARE(g.inlineListHidden, inlineHidden);
    }

    // A page opened on a video without subtitles says so once, however
    // many lists it has made on the way to its size.
    void anEmptyListIsLoggedOncePerOpening_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("upright") << QSize(480, 900);
        QTest::newRow("wide") << QSize(1280, 720);
    }

    // LogCapture is made before the page so that warnings during construction are caught. Draining
    // lets every deferred list rebuild run before the count.
    void anEmptyListIsLoggedOncePerOpening()
    {
        QFETCH(QSize, size);
        test::LogCapture log;
        PlayerPage& page = showPage(size);
        QTRY_VERIFY(page.isVisible());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(log.matching(u"WARNING: Subtitle cues list is empty!"_s).size(), 1);
    }

    // One page goes through landscape, portrait, full screen and back. At each step the same video
    // component and engine must stay in place, parented to the page and sized to the computed
    // video rectangle.
    void pagePlacesItsPartsAndKeepsTheOneVideoView()
    {
        PlayerPage& page = showPage(QSize(1280, 720));
        VideoPlayerComponent* component = page.component();
        SegmentPlaybackEngine* engine = component->engine();
        // The cues and the current cue (index 1) are set before any resize. Every list built later
        // must inherit them.
        m_page->onSubtitlesLoaded(threeCues());
        m_page->onSubtitleChanged(threeCues()[1]);

        struct Step {
            QSize size;
            bool fullscreen;
            PlayerLayoutMode mode;
        };
        const QList<Step> steps{{QSize(1280, 720), false, PlayerLayoutMode::landscape},
                                {QSize(480, 900), false, PlayerLayoutMode::portrait},
                                {QSize(480, 900), true, PlayerLayoutMode::fullscreen},
                                {QSize(480, 900), false, PlayerLayoutMode::portrait},
                                {QSize(1280, 720), false, PlayerLayoutMode::landscape}};
        // toggleVideoFullscreen flips the state, so it is called only when the step needs the
        // other state.
        for (const Step& step : steps) {
            if (page.isVideoFullscreen() != step.fullscreen)
                page.toggleVideoFullscreen();
            page.resize(step.size);
            QCOMPARE(page.layoutMode(), step.mode);
            const PlayerPageGeometry& g = page.layoutGeometry();
            QCOMPARE(page.component(), component);
            QCOMPARE(component->parentWidget(), &page);
            QCOMPARE(component->engine(), engine);
            QCOMPARE(component->geometry(), g.video.toRect());
            QCOMPARE(page.sentencePanelSlot()->isVisible(), step.mode != PlayerLayoutMode::fullscreen);
            const bool portrait = step.mode == PlayerLayoutMode::portrait;
            const bool landscape = step.mode == PlayerLayoutMode::landscape;
            // In full screen the panel slot is hidden, so its geometry is not compared.
            if (!step.fullscreen)
                QCOMPARE(page.sentencePanelSlot()->geometry(), g.panel.toRect());
            // Outside full screen exactly one list is visible: inline in portrait, the column in
            // landscape. In full screen neither is.
            QCOMPARE(page.inlineSubtitleList() && page.inlineSubtitleList()->isVisible(), portrait);
            QCOMPARE(page.columnSubtitleList() && page.columnSubtitleList()->isVisible(), landscape);
            // In full screen this picks the column list. If an earlier step built it, its hidden
            // state must still hold the cues and index 1.
            SubtitleListComponent* shown = portrait ? page.inlineSubtitleList() : page.columnSubtitleList();
            if (shown) {
                QCOMPARE(shown->settings().currentIndex, 1);
                QVERIFY(shown->settings().hasCurrentCue);
                QCOMPARE(shown->settings().cues, threeCues());
            }
        }
        // Back in landscape, the column list ends at the page's last pixel column (1280 − 1) and
        // spans the full 720 height.
        QCOMPARE(page.columnSubtitleList()->geometry().right(), 1279);
        QCOMPARE(page.columnSubtitleList()->geometry().height(), 720);
    }

    // Where the window is another shape than the 16:9 picture, black bars
    // fill the rest; every overlay control lies wholly on the picture, never
    // across a bar's edge.
    void overlayControlsLieOnThePicture_data()
    {
        // Window shapes on both sides of 16:9, plus the exact ratio. The last row is not full
        // screen: its video area is capped at 0.4 of the height.
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("fullscreen");
        QTest::newRow("full screen, wide: bars at the sides") << QSize(1600, 720) << true;
        QTest::newRow("full screen, a little wide: thin side bars") << QSize(1340, 720) << true;
        QTest::newRow("full screen, tall: bars above and below") << QSize(720, 1000) << true;
        QTest::newRow("full screen, a little tall: thin bars") << QSize(1280, 760) << true;
        QTest::newRow("full screen, exactly 16:9") << QSize(1280, 720) << true;
        QTest::newRow("portrait video area held to 0.4 of the height") << QSize(1000, 1100) << false;
    }

    // Needs real media so the view knows a picture. It waits for initialized before toggling full
    // screen.
    void overlayControlsLieOnThePicture()
    {
        QFETCH(QSize, window);
        QFETCH(bool, fullscreen);
        Video video;
        video.id = u"v1"_s;
        video.filePath = MediaFixtures::wideVideo();
        QVERIFY(!video.filePath.isEmpty());
        PlayerPage& page = showPage(window, video);
        QSignalSpy initialized(page.component(), &VideoPlayerComponent::initialized);
        QVERIFY(initialized.wait(10000));
        if (fullscreen)
            page.toggleVideoFullscreen();
        QCOMPARE(page.isVideoFullscreen(), fullscreen);
        VideoPlayerComponent* view = page.component();
        QVERIFY(view->controlsVisible());

        // The picture: the largest 16:9 rectangle centred in the video view.
        const QRectF area(view->mapTo(&page, QPoint(0, 0)), QSizeF(view->size()));
        // Fits 16:9 inside the area. For 1600 × 720, width = min(1600, 720 × 16/9 = 1280) = 1280
        // and height 720, leaving 160 px bars at each side. For 720 × 1000, width stays 720 and
        // height is 405.
        const double width = std::min(area.width(), area.height() * 16.0 / 9.0);
        const double height = width * 9.0 / 16.0;
        const QRectF picture(area.center() - QPointF(width / 2, height / 2), QSizeF(width, height));
        for (const char* name :
             {"backButton", "settingsButton", "playPauseButton", "fullscreenButton", "progressSlider"}) {
            auto* control = view->findChild<QWidget*>(QLatin1String(name));
            QVERIFY(control && control->isVisible());
            // The control's rectangle in page coordinates, compared against the picture widened by
            // one pixel on each side.
            const QRectF shown(control->mapTo(&page, QPoint(0, 0)), QSizeF(control->size()));
            // A pixel of rounding at the picture's edge.
            QVERIFY2(
                picture.adjusted(-1, -1, 1, 1).contains(shown),
                qPrintable(u"%1 %2 on the picture %3"_s.arg(QLatin1String(name), describe(shown), describe(picture))));
        }
    }

    // At 480 × 900 the video is 480 × 9/16 = 270 high, since 0.4 × 900 = 360 is larger. The
    // panel's height is then taken from whatever the slot holds.
    void aPanelInTheSlotTakesItsHeight()
    {
        PlayerPage& page = showPage(QSize(480, 900));
        // A stand-in of a known height in place of the page's own panel.
        page.sentencePanel()->hide();
        auto* panel = new QWidget;
        panel->setFixedHeight(300);
        page.sentencePanelSlot()->layout()->addWidget(panel);
        // Polled, because the slot picks up the new child's height only after a layout pass.
        QTRY_COMPARE(page.sentencePanelSlot()->height(), 300);
        // 900 - 270 - 300 - 32 = 298 for the list.
        QCOMPARE(page.inlineSubtitleList()->geometry(), QRect(0, 602, 480, 298));
        // 900 − 270 − 560 − 32 = 38 px is too little, so the inline list is hidden and the
        // floating button takes its place.
        panel->setFixedHeight(560); // 38 px left: the list gives way
        QTRY_VERIFY(page.isInlineListHidden());
        QVERIFY(page.floatingSubtitleButton()->isVisible());
    }

    void listSpotsHaveTheirSettings_data()
    {
        // Each row names one list spot and its expected settings. The last column says whether the
        // spot reports a current cue before any cue change.
        QTest::addColumn<QString>("spot");
        QTest::addColumn<bool>("allowEditing");
        QTest::addColumn<bool>("showCloseButton");
        QTest::addColumn<bool>("headerAction");
        QTest::addColumn<bool>("editRequest");
        QTest::addColumn<bool>("hasCurrentCueWithoutCue");
        QTest::newRow("inline, portrait") << u"inline"_s << false << true << true << true << false;
        // Only the sheet starts with a current cue: it picks the cue nearest the position, as
        // sheetListFollowsThePage shows with index 0.
        QTest::newRow("sheet, portrait") << u"sheet"_s << true << true << true << false << true;
        QTest::newRow("column, landscape") << u"column"_s << true << false << false << false << false;
    }

    void listSpotsHaveTheirSettings()
    {
        QFETCH(QString, spot);
        QFETCH(bool, allowEditing);
        QFETCH(bool, showCloseButton);
        QFETCH(bool, headerAction);
        QFETCH(bool, editRequest);
        QFETCH(bool, hasCurrentCueWithoutCue);
        // The column list exists only in landscape, while the inline list and the sheet are
        // checked in portrait.
        PlayerPage& page = showPage(spot == u"column"_s ? QSize(1280, 720) : QSize(480, 900));
        page.onSubtitlesLoaded(threeCues());
        // The sheet's list is made only when the sheet opens.
        if (spot == u"sheet"_s)
            page.openSubtitleSheet();
        SubtitleListComponent* list = spot == u"inline"_s ? page.inlineSubtitleList()
            : spot == u"sheet"_s                          ? page.sheetSubtitleList()
                                                          : page.columnSubtitleList();
        QVERIFY(list);
        const SubtitleListSettings& s = list->settings();
        QCOMPARE(s.allowEditing, allowEditing);
        QCOMPARE(s.showCloseButton, showCloseButton);
        // Converting the callbacks to bool tests only whether the page set them.
        QCOMPARE(bool(s.onHeaderTap), headerAction);
        QCOMPARE(bool(s.onRequestEditMode), editRequest);
        QVERIFY(!s.startInEditMode);
        QCOMPARE(s.hasCurrentCue, hasCurrentCueWithoutCue);
        QCOMPARE(s.cues, threeCues());
        QCOMPARE(s.video.id, u"v1"_s);
        // The callbacks named here must be set in every spot.
        QVERIFY(s.onItemTap && s.onSubtitlesUpdated && s.onPreviewCue && s.onStopPreview && s.onOpenGroupDialog);
        // A current cue from the engine is highlighted in every spot.
        page.onSubtitleChanged(threeCues()[2]);
        QVERIFY(list->settings().hasCurrentCue);
        QCOMPARE(list->settings().currentIndex, 2);
        // Hiding text on the page reaches the list's settings too.
        page.setTextHidden(true);
        QVERIFY(list->settings().hideText);
    }

    // ---- the subtitle sheet ---------------------------------------------------------

    void lowPortraitShowsTheFloatingButtonWhichTogglesOneSheet()
    {
        // At 360 × 400 the video is 0.4 × 400 = 160 high and the panel spans 176–336. That leaves
        // 64 px, so the inline list is hidden and the floating button appears.
        PlayerPage& page = showPage(QSize(360, 400));
        page.onSubtitlesLoaded(threeCues());
        QVERIFY(page.isInlineListHidden());
        QVERIFY(!page.inlineSubtitleList() || !page.inlineSubtitleList()->isVisible());
        QAbstractButton* button = page.floatingSubtitleButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->toolTip(), u"字幕列表"_s);
        // The round shape sits 12 px inside the video's bottom right corner.
        const auto* fab = qobject_cast<FloatingActionButton*>(button);
        // shapeRect is in the button's own coordinates. Shifting it by the button's position puts
        // it in its parent's coordinates, where the corner should be 360 − 12 = 348 across and 160
        // − 12 = 148 down.
        const QRectF shape = fab->shapeRect().translated(fab->pos());
        QVERIFY2(std::abs(shape.right() - (360 - 12)) <= 1 && std::abs(shape.bottom() - (160 - 12)) <= 1,
                 qPrintable(describe(shape)));

        // The button toggles: the first click opens the sheet.
        button->click();
        QVERIFY(page.isSubtitleSheetOpen());
        button->click();          // again while open: closes it
        page.openSubtitleSheet(); // ignored while the closing sheet is there
        // The closing sheet still exists at this point, but the ignored open call made no second
        // one.
        QCOMPARE(page.findChildren<BottomSheet*>(u"subtitleSheet"_s).size(), 1);
        QTRY_VERIFY(!page.isSubtitleSheetOpen());

        // Open twice at once: one sheet, one list; 80 % of the window high.
        page.openSubtitleSheet();
        // Ignored because a sheet is already open. The sheet therefore keeps the first call's
        // settings, which is why startInEditMode stays false.
        page.openSubtitleSheet(true);
        QVERIFY(page.isSubtitleSheetOpen());
        QTRY_COMPARE(page.findChildren<BottomSheet*>(u"subtitleSheet"_s).size(), 1);
        QCOMPARE(page.findChildren<SubtitleListComponent*>(u"sheetSubtitleList"_s).size(), 1);
        QVERIFY(!page.sheetSubtitleList()->settings().startInEditMode);
        // 80 % of the 400 px window is 320, and the panel's bottom is the page's last row, 399.
        QTRY_COMPARE(page.subtitleSheet()->panel()->height(), 320);
        QTRY_COMPARE(page.subtitleSheet()->panel()->geometry().bottom(), 399);

        // The header closes it; the sheet goes away with its list.
        QPointer<BottomSheet> sheet = page.subtitleSheet();
        // The sheet list's header callback is the close path under test here.
        page.sheetSubtitleList()->settings().onHeaderTap();
        QTRY_VERIFY(!page.isSubtitleSheetOpen());
        // The QPointer turns null once the sheet has deleted itself. After that the page no longer
        // reports a sheet list.
        QTRY_VERIFY(!sheet);
        QVERIFY(!page.sheetSubtitleList());
        QVERIFY(button->isVisible());
    }

    // The inline list does not allow editing, so asking it to edit must open the sheet in edit
    // mode instead.
    void inlineEditRequestOpensTheSheetInEditMode()
    {
        PlayerPage& page = showPage(QSize(480, 900));
        page.onSubtitlesLoaded(threeCues());
        SubtitleListComponent* inlineList = page.inlineSubtitleList();
        QVERIFY(inlineList && inlineList->isVisible());
        QVERIFY(!page.floatingSubtitleButton()->isVisible());
        inlineList->toggleEditMode(); // not allowed inline: asks for the sheet
        QVERIFY(page.isSubtitleSheetOpen());
        QVERIFY(page.sheetSubtitleList()->settings().startInEditMode);
        // Polled: the sheet's list enters edit mode after it is shown, not when it is made.
        QTRY_VERIFY(page.sheetSubtitleList()->isEditMode());
        QVERIFY(!inlineList->isEditMode());
        // The inline header toggles: closes the open sheet.
        inlineList->settings().onHeaderTap();
        QTRY_VERIFY(!page.isSubtitleSheetOpen());
        // A second tap reopens the sheet, this time without edit mode.
        inlineList->settings().onHeaderTap();
        QVERIFY(page.isSubtitleSheetOpen());
        QVERIFY(!page.sheetSubtitleList()->settings().startInEditMode);
    }

    // The sheet's list must follow the page's current cue, and edits made in the sheet must come
    // back to the page.
    void sheetListFollowsThePage()
    {
        PlayerPage& page = showPage(QSize(480, 900));
        page.onSubtitlesLoaded(threeCues());
        page.openSubtitleSheet();
        SubtitleListComponent* list = page.sheetSubtitleList();
        QCOMPARE(list->settings().currentIndex, 0); // nearest cue to position zero
        page.onSubtitleChanged(threeCues()[1]);
        QCOMPARE(list->settings().currentIndex, 1);
        // An edit in the sheet reaches the page.
        const QList<SubtitleCue> edited{threeCues()[0], threeCues()[2]};
        // onSubtitlesUpdated returns a task. Once it is done, the page and the inline list both
        // hold the two-cue list without "two".
        test::awaitTask(list->settings().onSubtitlesUpdated(edited));
        QCOMPARE(page.subtitleCues(), edited);
        QCOMPARE(page.inlineSubtitleList()->settings().cues, edited);
    }

    // ---- settings sheet -------------------------------------------------------------

    void speedEntryText_data()
    {
        // The format keeps at least one decimal and drops zeros beyond it: 1.0 gives "1.0x" and
        // 0.75 gives "0.75x".
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.0") << 1.0 << u"1.0x"_s;
        QTest::newRow("0.75") << 0.75 << u"0.75x"_s;
        QTest::newRow("2.0") << 2.0 << u"2.0x"_s;
        QTest::newRow("1.25") << 1.25 << u"1.25x"_s;
        QTest::newRow("0.5") << 0.5 << u"0.5x"_s;
    }

    void speedEntryText()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        QCOMPARE(formatPlaybackSpeedEntry(speed), text);
    }

    void settingsSheetEntries_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("effect");
        // Each row tag is a sheet title. The entry number is its index in the sheet's rows, and
        // the effect says what clicking it must cause.
        QTest::newRow("播放速度") << 0 << u"speed"_s;
        QTest::newRow("字幕设置") << 1 << u"trackDialog"_s;
        QTest::newRow("应用设置") << 2 << u"appSettings"_s;
        QTest::newRow("音频诊断") << 3 << u"diagnosis"_s;
    }

    void settingsSheetEntries()
    {
        QFETCH(int, entry);
        QFETCH(QString, effect);
        PlayerPage& page = showPage(QSize(1280, 720));
        test::LogCapture log;
        // The overlay's settings button opens the sheet in every layout.
        page.component()->findChild<QAbstractButton*>(u"settingsButton"_s)->click();
        QVERIFY(page.settingsSheet());
        PlayerSettingsSheet* sheet = page.settingsSheet();
        // A second click while it is up opens no second sheet.
        QTRY_VERIFY(sheet->isVisible());
        page.component()->findChild<QAbstractButton*>(u"settingsButton"_s)->click();
        QCOMPARE(page.settingsSheet(), sheet);
        QCOMPARE(page.findChildren<PlayerSettingsSheet*>().size(), 1);
        // Collects each row's title and second line. The speed row's second line shows the current
        // speed, 1.0x at start.
        QStringList titles, seconds;
        for (PlayerChoiceRow* row : sheet->rows()) {
            titles << row->title();
            seconds << row->subtitle();
        }
        QCOMPARE(titles, (QStringList{u"播放速度"_s, u"字幕设置"_s, u"应用设置"_s, u"音频诊断"_s}));
        QCOMPARE(seconds, (QStringList{u"1.0x"_s, u"选择字幕语言"_s, u"外观、AI配置等"_s, u"检查音频状态"_s}));
        QTRY_VERIFY(sheet->isVisible());
        // Clears the events recorded so far, so that only the clicked row's action is checked.
        m_events.clear();

        // The sheet deletes itself after closing, so a QPointer is used to watch it go.
        QPointer<PlayerSettingsSheet> guard(sheet);
        sheet->rows()[entry]->click();
        QTRY_VERIFY(!guard); // closed first, then gone
        if (effect == u"speed"_s) {
            // The speed row reports exactly one action, the speed cycle.
            QCOMPARE(m_events, QStringList{u"player_playback_speed_cycle"_s});
        } else if (effect == u"trackDialog"_s) {
            QVERIFY(page.subtitleTrackDialog());
            QCOMPARE(page.subtitleTrackDialog()->title(), u"选择字幕轨道"_s);
        } else if (effect == u"appSettings"_s) {
            QCOMPARE(m_appSettingsOpened, 1);
        } else {
            // Only the diagnosis row writes the "Audio Diagnosis: " log and shows a snack bar.
            QVERIFY(log.contains(u"Audio Diagnosis: "_s));
            QTRY_COMPARE(m_snackBars, QStringList{u"音频诊断已执行，请查看控制台日志"_s});
        }
        // No other row may show a snack bar.
        if (effect != u"diagnosis"_s)
            QVERIFY(m_snackBars.isEmpty());
    }

    // ---- subtitle-track dialog -----------------------------------------------------------

    void trackDialogListsTheTracks()
    {
        // Two tracks: the first has no title, and the second has its own title.
        Video video = missingVideo();
        video.subtitleTracks = {
            SubtitleTrack{.id = u"t1"_s, .language = u"en"_s, .filePath = u"/x/a.srt"_s},
            SubtitleTrack{.id = u"t2"_s, .language = u"ja"_s, .filePath = u"/x/b.srt"_s, .title = u"日本語"_s}};
        PlayerPage& page = showPage(QSize(1280, 720), video);
        page.showSubtitleTrackDialog();
        SubtitleTrackDialog* dialog = page.subtitleTrackDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->rows().size(), 2);
        QCOMPARE(dialog->rows()[0]->title(), u"en"_s); // no title: the language
        QCOMPARE(dialog->rows()[0]->subtitle(), u"语言: en"_s);
        QCOMPARE(dialog->rows()[1]->title(), u"日本語"_s);
        QCOMPARE(dialog->rows()[1]->subtitle(), u"语言: ja"_s);
        // Nothing remembered: the first track is marked.
        QVERIFY(dialog->rows()[0]->isChecked());
        QVERIFY(!dialog->rows()[1]->isChecked());
        // The list is held to the dialog's maximum width and at most 360 px high.
        QVERIFY(dialog->content()->width() <= SubtitleTrackDialog::kMaxListWidth);
        QVERIFY(dialog->content()->height() <= 360);
        // "关闭" changes nothing.
        QPointer<SubtitleTrackDialog> guard(dialog);
        // The close button is found by its text.
        QPushButton* close = dialogButton(dialog, u"关闭"_s);
        QVERIFY(close);
        close->click();
        // Closing deletes the dialog. Then no track is stored as selected and no snack bar was
        // shown.
        QTRY_VERIFY(!guard);
        QVERIFY(!page.component()->getSelectedSubtitleTrackId());
        QVERIFY(m_snackBars.isEmpty());

        // A remembered track is marked.
        m_preferences->setString(PlayerMediaLoader::kSubtitleTrackKeyPrefix + u"v1"_s, u"t2"_s);
        page.showSubtitleTrackDialog();
        QVERIFY(page.subtitleTrackDialog()->rows()[1]->isChecked());
        QVERIFY(!page.subtitleTrackDialog()->rows()[0]->isChecked());
    }

    // The rows, and so the focused row's highlight, span the dialog's
    // surface from edge to edge, whether their titles are short or long.
    void trackDialogRowsSpanTheDialog_data()
    {
        // An empty title falls back to the language, while a long title must not widen the rows
        // past the content area.
        QTest::addColumn<QString>("title");
        QTest::newRow("short titles") << u""_s;
        QTest::newRow("long titles") << u"English (SDH) — full subtitles with sound descriptions"_s;
    }
    void trackDialogRowsSpanTheDialog()
    {
        QFETCH(QString, title);
        Video video = missingVideo();
        video.subtitleTracks = {
            SubtitleTrack{.id = u"t1"_s, .language = u"en"_s, .filePath = u"/x/a.srt"_s, .title = title},
            SubtitleTrack{.id = u"t2"_s, .language = u"ja"_s, .filePath = u"/x/b.srt"_s}};
        PlayerPage& page = showPage(QSize(1280, 720), video);
        page.showSubtitleTrackDialog();
        SubtitleTrackDialog* dialog = page.subtitleTrackDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QWidget* area = dialog->contentArea();
        // Each row must start at the content area's left edge and be exactly as wide, so a row's
        // highlight fills the surface.
        const int left = area->mapTo(dialog, QPoint(0, 0)).x();
        for (PlayerChoiceRow* row : dialog->rows()) {
            QCOMPARE(row->mapTo(dialog, QPoint(0, 0)).x(), left);
            QCOMPARE(row->width(), area->width());
        }
        QVERIFY(dialog->content()->width() <= SubtitleTrackDialog::kMaxListWidth);
        // Rejecting closes the dialog before the next data row.
        dialog->reject();
    }

    // A video with no tracks: no rows, an empty selection, and the single "关闭" button.
    void trackDialogWithoutTracksOffersOnlyClose()
    {
        PlayerPage& page = showPage(QSize(1280, 720));
        page.showSubtitleTrackDialog();
        SubtitleTrackDialog* dialog = page.subtitleTrackDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->rows().isEmpty());
        QVERIFY(dialog->selectedId().isEmpty());
        const auto buttons = dialog->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), u"关闭"_s);
    }

    void choosingATrackStoresItAndReloads_data()
    {
        QTest::addColumn<bool>("keepWorkingCopy");
        // With the working copy removed, the reload uses the chosen track's file. When the working
        // copy is kept, its cues stay.
        QTest::newRow("the new track's cues") << false;
        QTest::newRow("a working copy stays in force") << true;
    }

    void choosingATrackStoresItAndReloads()
    {
        QFETCH(bool, keepWorkingCopy);
        // A second subtitle file with other texts at the same times.
        const QString otherSrt = m_sandbox->home().root() + u"/other.srt"_s;
        {
            // Writes a two-cue SRT (0.5–1.5 s and 2–3 s) into the sandbox, so the track switch can
            // be told apart by count and text.
            QFile file(otherSrt);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("1\n00:00:00,500 --> 00:00:01,500\nAndere eins\n\n2\n00:00:02,000 --> 00:00:03,000\n"
                       "Andere zwei\n");
        }
        Video video;
        video.id = u"v1"_s;
        video.filePath = MediaFixtures::videoWithAudioMp4();
        video.subtitleTracks = {
            SubtitleTrack{.id = u"en"_s, .language = u"en"_s, .filePath = MediaFixtures::englishSrt()},
            SubtitleTrack{.id = u"de"_s, .language = u"de"_s, .filePath = otherSrt, .title = u"Deutsch"_s}};
        PlayerPage& page = showPage(QSize(1280, 720), video);
        // The cues load only after start-up, so the test waits for initialized and then for three
        // cues.
        QSignalSpy initialized(page.component(), &VideoPlayerComponent::initialized);
        QVERIFY(initialized.wait(10000));
        QTRY_COMPARE(page.subtitleCues().size(), 3);
        QCOMPARE(page.columnSubtitleList()->settings().cues.size(), 3);

        // The first load made the working copy from the English track.
        const QString workingCopy = test::awaitTask(
            test::subtitleStore().getCustomSubtitlePathForVideo(video.storageKey()));
        // Loading the first track also made a working copy in the subtitle store, keyed by the
        // video's storage key.
        QVERIFY(QFile::exists(workingCopy));
        // Removing the working copy makes the reload after the switch read the newly chosen track.
        if (!keepWorkingCopy)
            QVERIFY(QFile::remove(workingCopy));
        const QList<SubtitleCue> before = page.subtitleCues();

        page.showSubtitleTrackDialog();
        QPointer<SubtitleTrackDialog> dialog = page.subtitleTrackDialog();
        QVERIFY(dialog);
        // The first load used the English track, so the dialog opens with it selected.
        QCOMPARE(dialog->selectedId(), u"en"_s);
        // Clicking the German row stores it, closes the dialog and triggers the reload announced
        // by the snack bar.
        dialog->rows()[1]->click();
        QTRY_VERIFY(!dialog);
        QTRY_COMPARE(m_snackBars, QStringList{u"字幕轨道已切换"_s});
        QCOMPARE(page.component()->getSelectedSubtitleTrackId(), std::optional<QString>(u"de"_s));
        // The working copy takes precedence over the chosen track: the same count, texts and start
        // times as before.
        if (keepWorkingCopy) {
            QCOMPARE(page.subtitleCues().size(), before.size());
            for (qsizetype i = 0; i < before.size(); ++i) {
                QCOMPARE(page.subtitleCues()[i].text, before[i].text);
                QCOMPARE(page.subtitleCues()[i].startTime, before[i].startTime);
            }
        } else {
            // Without a working copy, the two German cues replace the three English ones.
            QCOMPARE(page.subtitleCues().size(), 2);
            QCOMPARE(page.subtitleCues()[1].text, u"Andere zwei"_s);
        }
        // The column list shows exactly the page's current cues in both cases.
        QCOMPARE(page.columnSubtitleList()->settings().cues, page.subtitleCues());
    }

    // ---- edits from the panel and the listening-restore page ------------------------------

    void editsHandedToThePageAreSavedWhileSignedOut()
    {
        PlayerPage& page = showPage(QSize(1280, 720));
        page.onSubtitlesLoaded(threeCues());
        QList<SubtitleCue> edited = threeCues();
        edited[1].text = u"two, corrected"_s;
        // The call returns a task. The page and the engine take the edited cues at once, before
        // the write completes.
        auto editing = page.onSubtitlesEdited(edited);
        // Handed on at once, before the write.
        QCOMPARE(page.subtitleCues(), edited);
        QCOMPARE(page.component()->engine()->cues(), edited);
        test::awaitTask(std::move(editing));
        // The custom subtitle loaded back from the store, keyed by the video's storage key. It
        // holds the edited text after the task completes.
        const auto stored = test::awaitTask(test::subtitleStore().loadCustomSubtitle(page.video().storageKey()));
        QVERIFY(stored);
        QStringList texts;
        for (const SubtitleCue& c : *stored)
            texts << c.text;
        QCOMPARE(texts, (QStringList{u"one"_s, u"two, corrected"_s, u"three"_s}));
    }
};

// Runs every private slot as a test, calling init before and cleanup after each one and each data
// row.
QTEST_MAIN(TstPlayerPageLayouts)
#include "tst_player_page_layouts.moc"
