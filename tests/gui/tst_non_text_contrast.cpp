// Controls that are not text must stand out by 3:1 from what is painted
// behind them: the player's progress bar over the brightest and the darkest
// video frame, scroll-bar handles in a list, a sheet and the cue edit page,
// and the empty library's picture, in both themes. Measured on the painted
// pixels.
#include "features/library/presentation/video_library_page.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "features/player/presentation/video_player_controls.h"
#include "features/subtitles/presentation/subtitle_edit_dialog.h"
#include "shared/widgets/bottom_sheet.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/offline_cue_edit_page.h"
#include "support/painted_contrast.h"
#include "support/sentence_panel_probe.h"
#include "support/subtitle_store.h"
#include "support/visual_audit.h"
#include "support/visual_audit_controls.h"
#include "support/theme_rows.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A video frame of one colour with the progress bar over it, where the
// player puts it.
class Frame : public QWidget {
public:
    // Keeps the one colour to fill with, so every pixel the bar leaves uncovered is that colour,
    // the background the contrast is measured against.
    explicit Frame(QColor colour)
        : m_colour(colour)
    {}

protected:
    // Fills the whole widget and draws nothing else; the slider, as its child, paints over this
    // fill.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// The strongest contrast to `frame` down the column at `x` of `shot`.
double strongestInColumn(const QImage& shot, int x, QRgb frame)
{
    // Starting at 1.0 and keeping the maximum, a column where nothing differs from the frame
    // yields 1.0, below the 3.0 every check asks for.
    double best = 1.0;
    // Every row of the column is tried, so whichever rows the track, the played part or the thumb
    // occupy, their strongest pixel counts.
    for (int y = 0; y < shot.height(); ++y)
        best = std::max(best, test::contrastRatio(frame, shot.pixel(x, y)));
    return best;
}

// The three places scrollBarHandle looks in; each selects one case of show().
enum class Place { list, sheet, editPage };

} // namespace

// Lets QTest::addColumn<Place> and QFETCH carry a Place through the data rows.
Q_DECLARE_METATYPE(Place)

class TstNonTextContrast : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    // Filled by the list place and by emptyLibraryPicture; each of these owners is reset in
    // cleanup.
    std::unique_ptr<test::ShownLibrary> m_library;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<SubtitleEditDialog> m_editPage;

    // The vertical scroll bar of the shown place that has a handle.
    QScrollBar* show(Place place)
    {
        // Each case builds one place; if a wait times out it returns nullptr, which
        // scrollBarHandle reports as no scroll bar.
        switch (place) {
        case Place::list: {
            // The search below needs a bar whose maximum is above its minimum, so the list needs
            // more rows than fit in 480 by 800.
            for (int i = 0; i < 20; ++i)
                m_env->insert(test::makeLibraryVideo(u"v%1"_s.arg(i), u"第 %1 课：在咖啡馆点咖啡"_s.arg(i + 1)));
            m_library = test::showLibrary(*m_env, {480, 800});
            // Waits up to 10 seconds for the page to show its list rather than another body state.
            if (!QTest::qWaitFor([&] { return m_library->page->bodyState() == u"list"_s; }, 10000))
                return nullptr;
            break;
        }
        case Place::sheet: {
            // The player's subtitle sheet: the list of sentences on a raised sheet.
            m_window = std::make_unique<QWidget>();
            // The window paints its palette background, so the sheet's bar is measured against the
            // theme's colours, not unpainted pixels.
            m_window->setAutoFillBackground(true);
            m_window->resize(480, 800);
            m_window->show();
            if (!QTest::qWaitForWindowExposed(m_window.get()))
                return nullptr;
            auto* sheet = new BottomSheet(m_window.get());
            sheet->setDragHandleVisible(false);
            // Zero durations put the sheet in place at once, with no animation frame caught in the
            // measurement.
            sheet->setAnimationDurations(0, 0);
            auto* box = new QWidget;
            box->setMinimumHeight(400);
            auto* column = new QVBoxLayout(box);
            SubtitleListSettings settings;
            settings.video = test::makeLibraryVideo(u"v1"_s, u"Lesson"_s);
            for (int i = 0; i < 30; ++i)
                settings.cues << test::makeLessonCue(i);
            // Row 4 is marked current with no-op callbacks; the update callback is a coroutine
            // that returns immediately.
            settings.currentIndex = 4;
            settings.hasCurrentCue = true;
            settings.onItemTap = [](int) {};
            settings.onSubtitlesUpdated = [](QList<SubtitleCue>) -> QCoro::Task<void> { co_return; };
            SubtitleListDependencies dependencies;
            dependencies.subtitleStore = &test::subtitleStore();
            column->addWidget(new SubtitleListComponent(std::move(settings), std::move(dependencies), box));
            sheet->setContentWidget(box);
            sheet->show();
            break;
        }
        case Place::editPage: {
            // An edit page for three lesson cues, offline, with its waveform loaded before
            // measuring.
            m_editPage = std::make_unique<SubtitleEditDialog>(
                test::offlineCueEditArgs(test::makeLessonCue(0), test::makeLessonCue(1), test::makeLessonCue(2)));
            m_editPage->resize(480, 420);
            m_editPage->show();
            if (!QTest::qWaitFor([&] { return !m_editPage->isLoadingWaveform(); }, 20000))
                return nullptr;
            break;
        }
        }
        // Lets layout and painting settle for up to five seconds before the bar is searched for
        // and measured.
        test::waitUntilSettled(nullptr, 5s);
        // Across all visible top-level windows, the first vertical, visible scroll bar with a
        // range is returned, in the order topLevelWidgets gives.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (QScrollBar* bar : top->findChildren<QScrollBar*>()) {
                if (bar->orientation() == Qt::Vertical && bar->isVisible() && bar->maximum() > bar->minimum())
                    return bar;
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void init() { m_env = std::make_unique<test::LibraryTestEnv>(); }

    // Widgets are destroyed and shown windows closed before the router's providers are cleared and
    // the environment they were built on goes.
    void cleanup()
    {
        m_editPage.reset();
        m_window.reset();
        m_library.reset();
        test::closeShownWindows();
        AppRouter::setProviders(nullptr);
        m_env.reset();
    }

    void progressBarOverAFrame_data()
    {
        QTest::addColumn<QColor>("frame");
        QTest::newRow("white frame") << QColor(Qt::white);
        QTest::newRow("black frame") << QColor(Qt::black);
        QTest::newRow("mid-grey frame") << QColor(0x80, 0x80, 0x80);
    }

    // The track, the played part and the thumb each stand out from the
    // frame, and the played part from the rest of the track.
    void progressBarOverAFrame()
    {
        QFETCH(QColor, frame);
        test::applyAppTheme(false);
        m_window = std::make_unique<Frame>(frame);
        m_window->resize(480, 120);
        auto* bar = new PlayerProgressSlider(m_window.get());
        // 16 pixels in from each side: 16 + 448 + 16 fills the 480-pixel frame.
        bar->setGeometry(16, 40, 448, PlayerProgressSlider::kHeight);
        // With range 100 and value 50 the thumb sits at the middle: positions 20 and 80 fall in
        // the played part and in the rest.
        bar->setRangeAndValue(100, 50);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        const QImage shot = test::paintedArea(bar);
        const QRgb background = frame.rgb();
        // positionOf maps a value to an x within the bar, so 20 and 80 pick columns clear of the
        // thumb at 50.
        const int played = qRound(bar->positionOf(20));
        const int rest = qRound(bar->positionOf(80));
        const int thumb = qRound(bar->positionOf(50));
        // The middle row is where both the played part and the rest of the track are painted, so
        // their colours are compared there.
        const int middle = bar->height() / 2;
        const double track = strongestInColumn(shot, rest, background);
        const double playedPart = strongestInColumn(shot, played, background);
        const double thumbPart = strongestInColumn(shot, thumb, background);
        const double progress = test::contrastRatio(shot.pixel(played, middle), shot.pixel(rest, middle));
        const QString measured = u"track %1, played part %2, thumb %3, played against the rest %4"_s.arg(track)
                                     .arg(playedPart)
                                     .arg(thumbPart)
                                     .arg(progress);
        // All four ratios must reach 3.0; the message lists each measured value when one does not.
        QVERIFY2(track >= 3.0 && playedPart >= 3.0 && thumbPart >= 3.0 && progress >= 3.0, qPrintable(measured));
    }

    void scrollBarHandle_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<bool>("dark");
        // Six rows: each of the three places in the light theme and in the dark one.
        for (const bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("library list, %s", theme) << Place::list << dark;
            QTest::addRow("subtitle sheet, %s", theme) << Place::sheet << dark;
            QTest::addRow("cue edit page, %s", theme) << Place::editPage << dark;
        }
    }

    void scrollBarHandle()
    {
        QFETCH(Place, place);
        QFETCH(bool, dark);
        // The theme is applied before show builds the place, so its widgets are created in it.
        test::applyAppTheme(dark);
        QScrollBar* bar = show(place);
        QVERIFY2(bar, "no scroll bar with a handle shows");
        // Gives the handle colour, the colour behind it and their ratio, or nothing when no handle
        // could be measured.
        const std::optional<test::HandleContrast> found = test::scrollBarHandleContrast(bar);
        QVERIFY(found);
        QVERIFY2(found->ratio >= 3.0,
                 qPrintable(u"handle %1 on %2: %3"_s.arg(QColor(found->handle).name(), QColor(found->behind).name())
                                .arg(found->ratio)));
    }

    void emptyLibraryPicture_data() { test::addThemeRows(); }

    void emptyLibraryPicture()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        // The environment from init holds no videos, so the library shows its empty state with the
        // picture.
        m_library = test::showLibrary(*m_env, {480, 800});
        QLabel* picture = nullptr;
        // Polls until a shown label named emptyIcon exists, keeping it for measuring.
        QTRY_VERIFY((picture = test::findShown<QLabel>(u"emptyIcon"_s)));
        test::waitUntilSettled(nullptr, 5s);
        // The picture's strokes against the page around it.
        const double found = test::strongestContrastIn(picture);
        QVERIFY2(found >= 3.0, qPrintable(u"picture contrast %1"_s.arg(found)));
    }
};

QTEST_MAIN(TstNonTextContrast)
#include "tst_non_text_contrast.moc"
