/*
 * Tests the subtitle waveform timeline widget and the geometry helper that maps between time and
 * pixels. Table-driven cases check the helper with no widget: time to x with clamping, cue ranges,
 * x back to whole milliseconds, drag deltas and the text shown for an unusable width. Widget cases
 * build a 900 px timeline over a PNG written into a temporary home, send it synthetic mouse
 * events, and record each drag callback as a handle and microsecond pair in m_reports. Qt Test
 * runs init before and cleanup after every test function, so each case starts with a fresh home
 * and an empty report list. Pixel cases grab the rendered widget and compare colours within a
 * tolerance.
 */
#include "features/subtitles/domain/subtitle_waveform_geometry.h"
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace parlowen;
using std::chrono::microseconds;
using Handle = SubtitleWaveformTimeline::Handle;
using Kind = SubtitleWaveformGeometry::Range::Kind;

namespace {

// Cue times and windows are std::chrono::microseconds counts, so table values are written in
// milliseconds and scaled up, e.g. ms(3200) is 3,200,000.
constexpr qint64 ms(qint64 milliseconds)
{
    return milliseconds * 1000;
}

// start and end are already microsecond counts, usually built with ms().
SubtitleCue makeCue(const QString& id, qint64 start, qint64 end)
{
    SubtitleCue cue;
    cue.id = id;
    cue.startTime = microseconds(start);
    cue.endTime = microseconds(end);
    return cue;
}

// The point sits at half the widget height so it lands inside the drawn band. A move reports
// NoButton as the changed button but still passes the held buttons mask. sendEvent delivers
// synchronously, so m_reports can be checked right after the call.
void sendMouse(QWidget* widget, QEvent::Type type, double x, Qt::MouseButtons buttons)
{
    const QPointF local(x, widget->height() / 2.0);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses at `from` and moves by each step in turn, without releasing.
void drag(QWidget* widget, double from, const QList<double>& steps)
{
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    double x = from;
    // Steps are relative and add up: from 562.5 with {30, 30} the moves go to 592.5 and then
    // 622.5.
    for (double step : steps) {
        x += step;
        sendMouse(widget, QEvent::MouseMove, x, Qt::LeftButton);
    }
}

// Source-over blend onto an opaque colour, giving the expected pixel for a translucent fill. For
// example, blue at alpha 61 over black comes out near (0, 0, 61).
QColor blend(const QColor& over, const QColor& under)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)),
                            float(over.greenF() * a + under.greenF() * (1 - a)),
                            float(over.blueF() * a + under.blueF() * (1 - a)));
}

// Compares red, green and blue only, ignoring alpha, so antialiasing and rounding in the painter
// do not fail a check.
bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestWaveformTimeline : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    // Destroyed in cleanup before m_home, because the widget reads its picture from a file under
    // that home.
    std::unique_ptr<SubtitleWaveformTimeline> m_timeline;
    // Callbacks append in the order they fire, so one drag with two moves leaves two entries.
    QList<std::pair<Handle, qint64>> m_reports;

    // Returns an empty string if saving fails, so setData would then get no usable path and the
    // hasImage checks would fail.
    QString writePng(const QString& name, const QColor& color)
    {
        QImage image(900, 96, QImage::Format_ARGB32);
        image.fill(color);
        const QString path = QDir(m_home->root()).filePath(name);
        return image.save(path) ? path : QString();
    }

    // A 900 px strip over 0..3.2 s with the cue from 0.5 s to 2 s.
    SubtitleWaveformTimeline* makeTimeline()
    {
        m_timeline = std::make_unique<SubtitleWaveformTimeline>();
        // Widget tests expect kHeight to be 108 px.
        m_timeline->resize(900, SubtitleWaveformTimeline::kHeight);
        m_timeline->setData({writePng(QStringLiteral("wave.png"), Qt::white), microseconds(0), microseconds(ms(3200))});
        // No previous or next cue here; layersAreDrawn supplies them.
        m_timeline->setCues(makeCue(QStringLiteral("cue"), ms(500), ms(2000)), std::nullopt, std::nullopt);
        m_timeline->setOnStartDragged([this](microseconds t) { m_reports.append({Handle::Start, t.count()}); });
        m_timeline->setOnEndDragged([this](microseconds t) { m_reports.append({Handle::End, t.count()}); });
        return m_timeline.get();
    }

private slots:
    void init()
    {
        // A new temporary home for every test function, so image files never leak between cases.
        m_home = std::make_unique<test::TempHome>();
        m_reports.clear();
    }

    void cleanup()
    {
        // Reset in this order so the timeline goes before the directory holding its image.
        m_timeline.reset();
        m_home.reset();
    }

    void position_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<double>("x");

        // Window 1.000 s to 4.200 s on 900 px.
        QTest::newRow("window start") << ms(1000) << 0.0;
        // 1500 ms is 500 ms into the 3200 ms window: 900 × 500 / 3200 = 140.625 px.
        QTest::newRow("inside") << ms(1500) << 900.0 * 500 / 3200;
        QTest::newRow("window end") << ms(4200) << 900.0;
        QTest::newRow("before: clamped") << ms(200) << 0.0;
        QTest::newRow("after: clamped") << ms(9000) << 900.0;
        // 999 µs past 1500 ms still gives 140.625, so positions are computed from whole
        // milliseconds.
        QTest::newRow("sub-millisecond part dropped") << ms(1500) + 999 << 900.0 * 500 / 3200;
    }

    void position()
    {
        QFETCH(qint64, time);
        const SubtitleWaveformGeometry geometry(microseconds(ms(1000)), microseconds(ms(4200)), 900);
        // Both mappings must agree for every row, including the clamped ones.
        QTEST(geometry.positionFor(microseconds(time)), "x");
        QTEST(geometry.handlePosition(microseconds(time)), "x");
    }

    void range_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");

        // Window 0 to 3.2 s on 900 px.
        QTest::newRow("inside") << ms(500) << ms(2000) << int(Kind::Box) << 140.625 << 562.5;
        // The left side clamps to 0 and 800 ms gives 225 px. In the next row 3000 ms gives 843.75
        // px and the right side clamps to 900.
        QTest::newRow("cut at the left") << ms(-500) << ms(800) << int(Kind::Box) << 0.0 << 225.0;
        QTest::newRow("cut at the right") << ms(3000) << ms(5000) << int(Kind::Box) << 843.75 << 900.0;
        // A range ending at or before the window start becomes a zero-width LeftEdge at 0. One
        // starting at or after the window end becomes a RightEdge at 900. Reversed or empty ranges
        // give None.
        QTest::newRow("wholly before") << ms(-900) << ms(-100) << int(Kind::LeftEdge) << 0.0 << 0.0;
        QTest::newRow("ends at the window start") << ms(-900) << qint64(0) << int(Kind::LeftEdge) << 0.0 << 0.0;
        QTest::newRow("starts at the window end") << ms(3200) << ms(4000) << int(Kind::RightEdge) << 900.0 << 900.0;
        QTest::newRow("reversed: nothing") << ms(2000) << ms(1000) << int(Kind::None) << 0.0 << 0.0;
        QTest::newRow("empty: nothing") << ms(1000) << ms(1000) << int(Kind::None) << 0.0 << 0.0;
    }

    void range()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        const SubtitleWaveformGeometry geometry(microseconds(0), microseconds(ms(3200)), 900);
        const auto range = geometry.cueRange(microseconds(start), microseconds(end));
        QTEST(int(range.kind), "kind");
        QTEST(range.left, "left");
        QTEST(range.right, "right");
    }

    void timeAtPosition_data()
    {
        QTest::addColumn<qint64>("windowStart");
        QTest::addColumn<qint64>("windowEnd");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("x");
        QTest::addColumn<qint64>("time");

        QTest::newRow("left edge") << ms(1000) << ms(4200) << 900.0 << 0.0 << ms(1000);
        QTest::newRow("right edge") << ms(1000) << ms(4200) << 900.0 << 900.0 << ms(4200);
        // On 400 px over 1000 ms each pixel is 2.5 ms, so x = 1 gives 2.5 ms, rounded to 3. In the
        // next row x = 0.2 gives 0.5 ms, rounded to 1.
        QTest::newRow("rounds down below a half") << qint64(0) << ms(1000) << 400.0 << 1.0 << ms(3);   // 2.5 -> 3
        QTest::newRow("half rounds away from zero") << qint64(0) << ms(1000) << 400.0 << 0.2 << ms(1); // 0.5 -> 1
        // At 300 px, x = 0.1 gives 0.333 ms, which rounds to 0.
        QTest::newRow("below a half") << qint64(0) << ms(1000) << 300.0 << 0.1 << qint64(0);           // 0.33 -> 0
        QTest::newRow("beyond the right edge") << qint64(0) << ms(1000) << 400.0 << 999.0 << ms(1000);
        QTest::newRow("before the left edge") << ms(500) << ms(1500) << 400.0 << -20.0 << ms(500);
        // A window starting at 500.750 ms maps x = 0 to 500 ms, so the start is cut to whole
        // milliseconds.
        QTest::newRow("window start in whole milliseconds")
            << ms(500) + 750 << ms(1500) + 750 << 400.0 << 0.0 << ms(500);
        // A zero or NaN width gives the window start for any x.
        QTest::newRow("no width") << ms(500) << ms(1500) << 0.0 << 10.0 << ms(500);
        QTest::newRow("width not a number")
            << ms(500) << ms(1500) << std::numeric_limits<double>::quiet_NaN() << 10.0 << ms(500);
        // A 500 to 500 ms window is treated as 1 ms long, so x = 100 on 100 px gives 501 ms.
        QTest::newRow("empty window counts as 1 ms") << ms(500) << ms(500) << 100.0 << 100.0 << ms(501);
    }

    void timeAtPosition()
    {
        QFETCH(qint64, windowStart);
        QFETCH(qint64, windowEnd);
        QFETCH(double, width);
        QFETCH(double, x);
        const SubtitleWaveformGeometry geometry(microseconds(windowStart), microseconds(windowEnd), width);
        QTEST(qint64(geometry.durationForPosition(x).count()), "time");
    }

    void dragThirtyPixels()
    {
        // The end at 2 s on a 900 px strip over 3.2 s, dragged 30 px right.
        const SubtitleWaveformGeometry geometry(microseconds(0), microseconds(ms(3200)), 900);
        // 2000 ms sits at 562.5 px.
        const double x = geometry.handlePosition(microseconds(ms(2000)));
        // 30 px at 3200 / 900 ms per pixel is about 106.67 ms, so 2106.67 ms rounds to 2107. The
        // two large deltas clamp to the window bounds of 0 and 3200 ms.
        QCOMPARE(geometry.dragTo(x, 30), microseconds(ms(2107)));
        QCOMPARE(geometry.dragTo(x, -5000), microseconds(0));
        QCOMPARE(geometry.dragTo(x, 5000), microseconds(ms(3200)));
    }

    void unusableWidthText_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("text");

        // For finite widths the message embeds the width with one decimal; otherwise it uses
        // Infinity or NaN.
        QTest::newRow("zero") << 0.0 << QStringLiteral("波形时间轴宽度不可用 (width=0.0)");
        QTest::newRow("negative") << -3.0 << QStringLiteral("波形时间轴宽度不可用 (width=-3.0)");
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                                  << QStringLiteral("波形时间轴宽度不可用 (width=Infinity)");
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN()
                                      << QStringLiteral("波形时间轴宽度不可用 (width=NaN)");
    }

    void unusableWidthText()
    {
        QFETCH(double, width);
        // Each of these widths must be rejected before its text is checked.
        QVERIFY(!SubtitleWaveformGeometry::isUsableWidth(width));
        QTEST(SubtitleWaveformGeometry::unavailableWidthText(width), "text");
    }

    void dragReportsTimes()
    {
        auto* timeline = makeTimeline();
        QCOMPARE(timeline->height(), 108);
        QCOMPARE(timeline->handlePosition(Handle::Start), 140.625);
        QCOMPARE(timeline->handlePosition(Handle::End), 562.5);

        // Each step starts from the handle as drawn: the page has not moved
        // the cue, so the second step gives the same time.
        drag(timeline, 562.5, {30, 30});
        QCOMPARE(m_reports, (QList<std::pair<Handle, qint64>>{{Handle::End, ms(2107)}, {Handle::End, ms(2107)}}));

        // Once the page takes the time, the next step goes on from there.
        m_reports.clear();
        // The page is simulated accepting 2107 ms. The end is then drawn at 900 × 2107 / 3200 ≈
        // 592.59 px. The move from 622.5 to 652.5 adds 30 px, giving 622.59 px, about 2213.67 ms,
        // reported as 2214.
        timeline->setCues(makeCue(QStringLiteral("cue"), ms(500), ms(2107)), std::nullopt, std::nullopt);
        sendMouse(timeline, QEvent::MouseMove, 652.5, Qt::LeftButton);
        QCOMPARE(m_reports, (QList<std::pair<Handle, qint64>>{{Handle::End, ms(2214)}}));
        sendMouse(timeline, QEvent::MouseButtonRelease, 652.5, Qt::NoButton);

        // The start handle dragged past the left edge stops at the window start.
        m_reports.clear();
        // 150 is 9.4 px from the start handle at 140.625, so it grabs it. Moving to −250 clamps to
        // the window start.
        drag(timeline, 150, {-400});
        QCOMPARE(m_reports, (QList<std::pair<Handle, qint64>>{{Handle::Start, 0}}));
        sendMouse(timeline, QEvent::MouseButtonRelease, 0, Qt::NoButton);

        // Away from the handles nothing is dragged.
        m_reports.clear();
        // 350 px is more than 16 px from both handles, at 140.625 and 562.5.
        drag(timeline, 350, {40});
        sendMouse(timeline, QEvent::MouseButtonRelease, 390, Qt::NoButton);
        QVERIFY(m_reports.isEmpty());
    }

    void grabAreas_data()
    {
        QTest::addColumn<qint64>("cueEnd");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("handle"); // -1: none

        // Start at 140.625 px; grab areas are 32 px wide.
        QTest::newRow("on the start handle") << ms(2000) << 140.0 << int(Handle::Start);
        // 156.6 is 15.975 px from 140.625, inside the 16 px half-width. In the next row 157.7 is
        // 17.075 px away, outside it.
        QTest::newRow("16 px away still grabs") << ms(2000) << 156.6 << int(Handle::Start);
        QTest::newRow("17 px away does not") << ms(2000) << 157.7 << -1;
        QTest::newRow("on the end handle") << ms(2000) << 570.0 << int(Handle::End);
        // With the end at 600 ms (168.75 px), x = 155 is 14.375 px from the start and 13.75 px
        // from the end, so both areas cover it and End must win.
        QTest::newRow("overlapping: the end is on top") << ms(600) << 155.0 << int(Handle::End);
    }

    void grabAreas()
    {
        QFETCH(qint64, cueEnd);
        QFETCH(double, x);
        QFETCH(int, handle);
        auto* timeline = makeTimeline();
        timeline->setCues(makeCue(QStringLiteral("cue"), ms(500), cueEnd), std::nullopt, std::nullopt);
        // y = 50 is within the 108 px height; only x decides the handle here.
        const auto found = timeline->handleAt(QPointF(x, 50));
        QCOMPARE(found ? int(*found) : -1, handle);
    }

    void middleHandleNeedsSplitPointAndCallback()
    {
        auto* timeline = makeTimeline();
        QVERIFY(!timeline->showsMiddleHandle());
        // A split point alone is not enough; the middle handle appears only once a middle callback
        // is also set.
        timeline->setSplitPoint(microseconds(ms(1250)));
        QVERIFY(!timeline->showsMiddleHandle());
        QVERIFY(!timeline->handleAt(QPointF(351.5, 50)));

        timeline->setOnMiddleDragged([this](microseconds t) { m_reports.append({Handle::Middle, t.count()}); });
        QVERIFY(timeline->showsMiddleHandle());
        // 1250 ms maps to 900 × 1250 / 3200 = 351.5625 px.
        QCOMPARE(timeline->handlePosition(Handle::Middle), 351.5625);
        drag(timeline, 351.5, {-9});
        // Pressing at 351.5 grabs the middle handle. Moving −9 px from 351.5625 gives 342.5625 px,
        // exactly 1218 ms.
        QCOMPARE(m_reports, (QList<std::pair<Handle, qint64>>{{Handle::Middle, ms(1218)}}));
    }

    void imageFollowsItsPath()
    {
        auto* timeline = makeTimeline();
        QVERIFY(timeline->hasImage());
        const QString broken = QDir(m_home->root()).filePath(QStringLiteral("broken.png"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file exists but cannot be decoded, so the timeline must drop the previous picture
        // rather than keep it.
        file.write("not a picture");
        file.close();
        timeline->setData({broken, microseconds(0), microseconds(ms(3200))});
        QVERIFY(!timeline->hasImage());
        timeline->setData({writePng(QStringLiteral("other.png"), Qt::red), microseconds(0), microseconds(ms(3200))});
        QVERIFY(timeline->hasImage());
    }

    void layersAreDrawn()
    {
        auto* timeline = makeTimeline();
        // Blue is the primary colour (handles and cue fill), green the secondary, purple the
        // tertiary, and white the background, as the checks below use them.
        const SubtitleWaveformTimeline::Colors colors{QColor(0, 0, 255), QColor(0, 160, 0), QColor(200, 0, 200),
                                                      QColor(255, 255, 255), QColor(255, 0, 0)};
        timeline->setColors(colors);
        // A black picture, a previous cue before the window and a next cue after it.
        timeline->setData({writePng(QStringLiteral("black.png"), Qt::black), microseconds(0), microseconds(ms(3200))});
        timeline->setCues(makeCue(QStringLiteral("cue"), ms(500), ms(2000)),
                          makeCue(QStringLiteral("previous"), -ms(2000), -ms(1000)),
                          makeCue(QStringLiteral("next"), ms(4000), ms(5000)));
        const QImage image = timeline->grab().toImage();
        // The grab matches the widget size of 900 × 108.
        QCOMPARE(image.size(), QSize(900, 108));

        // Outside the picture's band (68 px centred): the background.
        QVERIFY(near(image.pixelColor(450, 10), colors.background, 25));
        // In the band, outside every range: the black picture under the shading.
        QVERIFY(near(image.pixelColor(700, 54), Qt::black, 25));
        // Inside the cue's range: its fill over the picture.
        QVERIFY(near(image.pixelColor(350, 54), blend(QColor(0, 0, 255, 61), Qt::black), 25));
        // Edge bars: previous (tertiary) at the left, next (secondary) at the right.
        QVERIFY(near(image.pixelColor(1, 54), blend(QColor(200, 0, 200, 140), Qt::black), 25));
        QVERIFY(near(image.pixelColor(898, 54), blend(QColor(0, 160, 0, 140), Qt::black), 25));
        // At x = 7 only the picture shows, so the left edge bar is narrower than 7 px.
        QVERIFY(near(image.pixelColor(7, 54), Qt::black, 25));
        // The handles: solid primary in the middle of the bar.
        QVERIFY(near(image.pixelColor(141, 54), colors.primary, 25));
        QVERIFY(near(image.pixelColor(562, 54), colors.primary, 25));
    }

    void splitDrawsTwoParts()
    {
        auto* timeline = makeTimeline();
        const SubtitleWaveformTimeline::Colors colors{QColor(0, 0, 255), QColor(0, 160, 0), QColor(200, 0, 200),
                                                      QColor(255, 255, 255), QColor(255, 0, 0)};
        timeline->setColors(colors);
        timeline->setData({writePng(QStringLiteral("black.png"), Qt::black), microseconds(0), microseconds(ms(3200))});
        // Splitting the 500 to 2000 ms cue at 1250 ms (351.56 px) gives two parts: 140.6 to 351.6
        // px and 351.6 to 562.5 px.
        timeline->setSplitPoint(microseconds(ms(1250)));
        const QImage image = timeline->grab().toImage();
        // x = 250 lies in the first part, filled with primary at alpha 71. x = 450 lies in the
        // second part, filled with secondary at alpha 61.
        QVERIFY(near(image.pixelColor(250, 54), blend(QColor(0, 0, 255, 71), Qt::black), 25));
        QVERIFY(near(image.pixelColor(450, 54), blend(QColor(0, 160, 0, 61), Qt::black), 25));
    }
};

// Creates the QApplication that the widget tests, event delivery and grab() need.
QTEST_MAIN(TestWaveformTimeline)
#include "tst_waveform_timeline.moc"
