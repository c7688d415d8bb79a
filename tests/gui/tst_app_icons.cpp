// The application's own icon set: every icon renders as a single-colour
// shape inside its 24 px grid on both palettes, and the home screen's
// sheets show these icons (one colour each, red for the destructive entry)
// rather than the style's stock pictures.
//
// With PARLOWEN_SCREENSHOT_DIR set, the screenshot case also saves the home
// list, its options sheet and its import sheet there.
#include "shared/theme/app_theme.h"
#include "core/async/task.h"
#include "features/library/presentation/video_list_item.h"
#include "shared/widgets/app_icons.h"
#include "support/animations.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/visual_audit.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::LibraryTestEnv;

// Registers AppIcon with Qt's meta-type system so the data columns of rendersOnBothPalettes can
// hold it and QFETCH can read it back.
Q_DECLARE_METATYPE(parlowen::AppIcon)

namespace {

// Ink statistics of one rendered image, filled by coverageOf. "Solid" means within 4 alpha steps
// of the highest alpha, so antialiased edge pixels never enter the colour check.
struct Coverage {
    int fullest = 0;         // the highest alpha
    int painted = 0;         // pixels with any ink
    int solid = 0;           // pixels at the fullest ink
    QSet<QRgb> solidColours; // their colours, 3 low bits dropped
};

// Works in two passes because the solid threshold depends on the highest alpha, which is only
// known after the first pass. For example, if strokes reach 255, the second pass counts pixels of
// alpha 251 to 255 as solid. A fully transparent pixmap leaves every count at zero and the colour
// set empty.
Coverage coverageOf(const QPixmap& pixmap)
{
    // Converting first gives qAlpha and the colour mask one known pixel layout, whatever format
    // the pixmap's image had.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    Coverage out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            out.fullest = std::max(out.fullest, qAlpha(image.pixel(x, y)));
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            ++out.painted;
            if (qAlpha(pixel) >= out.fullest - 4) {
                ++out.solid;
                // The mask keeps the top five bits of each colour channel and zeroes the alpha
                // byte, so shades that differ only by blending round-off fall into one entry. For
                // example, 0xff1d1b20 becomes 0x181820.
                out.solidColours.insert(pixel & 0xf8f8f8);
            }
        }
    }
    return out;
}

// Applies the same reduction as coverageOf, so an expected theme colour can be compared directly
// with the collected solid colours.
QRgb reduced(const QColor& color)
{
    return color.rgb() & 0xf8f8f8;
}

// The sheet's window together with the page under it, as one picture.
QImage grabWithDialogs(QWidget* window)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    // Sheets are separate top-level windows, so window->grab() alone misses them. Each other
    // visible top-level is painted over the page at its screen position minus the window's own
    // screen origin.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != window && top->isVisible() && top->isWindow())
            painter.drawPixmap(top->geometry().topLeft() - origin, top->grab());
    }
    return image;
}

} // namespace

// init gives each test a fresh LibraryTestEnv in the light theme. cleanup closes any sheet still
// shown before it releases the environment.
class TstAppIcons : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;

    // Every entry icon of `sheet`: drawn, in one colour; the destructive
    // entry's in the error colour.
    static void checkSheetIcons(QWidget* sheet, int expectedEntries)
    {
        // Entries are found by the object name of their icon label. The parent widget's object
        // name identifies the entry in failure messages and picks out deleteEntry.
        const QList<QLabel*> icons = sheet->findChildren<QLabel*>(u"entryIcon"_s);
        QCOMPARE(icons.size(), expectedEntries);
        for (QLabel* icon : icons) {
            const QString entry = icon->parentWidget()->objectName();
            const Coverage ink = coverageOf(icon->pixmap());
            // More than 20 inked pixels shows that something was drawn, not an empty label.
            QVERIFY2(ink.painted > 20, qPrintable(entry));
            // Exactly one solid colour: the icon is tinted as a single colour, not a multicoloured
            // stock picture.
            QVERIFY2(ink.solidColours.size() == 1, qPrintable(entry));
            // The light theme's error colour is expected because init applies the light theme.
            if (entry == u"deleteEntry"_s)
                QCOMPARE(*ink.solidColours.begin(), reduced(AppTheme::lightTheme().colors.error));
        }
    }

private slots:
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        // The application's own style: entry colours come from its palette.
        test::applyAppTheme(false);
    }

    void cleanup()
    {
        // Rejecting every visible dialog keeps a sheet left open by one test out of the next
        // test's findShown.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                dialog->reject();
        }
        // The router's providers are cleared before m_env, which holds the providers, is released.
        AppRouter::setProviders(nullptr);
        m_env.reset();
    }

    void rendersOnBothPalettes_data()
    {
        QTest::addColumn<AppIcon>("icon");
        QTest::addColumn<QColor>("color");
        // Two rows per icon, one for each palette's onSurface colour, named by the enum's integer,
        // e.g. "icon 3, dark".
        for (AppIcon icon : allAppIcons()) {
            const int index = static_cast<int>(icon);
            QTest::addRow("icon %d, light", index) << icon << AppTheme::lightTheme().colors.onSurface;
            QTest::addRow("icon %d, dark", index) << icon << AppTheme::darkTheme().colors.onSurface;
        }
    }

    void rendersOnBothPalettes()
    {
        QFETCH(AppIcon, icon);
        QFETCH(QColor, color);
        // The whole shape lies on the grid, so nothing is cut off.
        const QRectF bounds = appIconPath(icon).boundingRect();
        // The path's bounding box must lie inside the 24 by 24 grid, so nothing is clipped when it
        // is painted at 24 px.
        QVERIFY(QRectF(0, 0, 24, 24).contains(bounds));
        QVERIFY(std::max(bounds.width(), bounds.height()) >= 12); // fills its grid

        const Coverage ink = coverageOf(appIconPixmap(icon, color, 24));
        QVERIFY(ink.painted > 30);
        // 24 * 24 * 3 / 4 = 432, so fewer than three quarters of the 576 pixels may be inked.
        QVERIFY(ink.painted < 24 * 24 * 3 / 4); // a shape, not a filled square
        QCOMPARE(ink.fullest, 255);             // strokes are wide enough to reach full ink
        // The only solid colour must be the requested colour after reduction, so the icon is
        // tinted with exactly the colour it was given.
        QCOMPARE(ink.solidColours, QSet<QRgb>{reduced(color)});

        // The QIcon holds a sharp copy for double-density screens.
        const QPixmap sharp = appIcon(icon, color).pixmap(QSize(24, 24), 2.0);
        // At device pixel ratio 2 the pixmap holds 48 by 48 physical pixels but reports 24 by 24.
        // More inked pixels than the 24 px render shows the extra resolution is really used.
        QCOMPARE(sharp.deviceIndependentSize(), QSizeF(24, 24));
        QVERIFY(coverageOf(sharp).painted > ink.painted);
    }

    void optionsSheetUsesTheIconSet()
    {
        Video v = test::makeLibraryVideo(u"v"_s, u"V"_s);
        QWidget holder;
        holder.resize(600, 100);
        holder.show();
        // spawn runs the showOptionsMenu coroutine without waiting for it, so the sheet is then
        // polled for.
        spawn(u"test"_s, VideoListItem::showOptionsMenu(&holder, v, test::allRowActions(), {}));
        QWidget* sheet = nullptr;
        QTRY_VERIFY((sheet = test::findShown<QWidget>(u"videoOptionsSheet"_s)));
        // The expected count comes from optionEntries with the same video and actions, so the
        // check follows whatever entries the menu builds.
        checkSheetIcons(sheet, VideoListItem::optionEntries(v, test::allRowActions(), {}).size());
    }

    void importSheetUsesTheIconSet()
    {
        VideoLibrarySteps steps;
        // The YouTube URL step is a coroutine that finishes at once, so no real URL dialog can
        // open during the test.
        steps.showYoutubeUrlDialog = [](QWidget*) -> QCoro::Task<void> { co_return; };
        auto shown = test::showLibrary(*m_env, {800, 600}, true, steps);
        QTest::mouseClick(shown->page->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QWidget* sheet = nullptr;
        QTRY_VERIFY((sheet = test::findShown<QWidget>(u"importEntrySheet"_s)));
        // The import sheet is expected to show exactly three entries.
        checkSheetIcons(sheet, 3);
    }

    void homeScreenshots()
    {
        const QString dir = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("PARLOWEN_SCREENSHOT_DIR is not set");
        QDir().mkpath(dir);

        // The whole set at 24 and 48 px on both palettes' surfaces.
        const QList<AppIcon>& icons = allAppIcons();
        // Each icon gets a 56 px column plus an 8 px margin at the end, and each palette gets an
        // 88 px band, light above dark.
        QImage set(icons.size() * 56 + 8, 2 * 88, QImage::Format_ARGB32);
        QPainter painter(&set);
        for (int dark = 0; dark < 2; ++dark) {
            const AppColorScheme& colors = (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).colors;
            painter.fillRect(QRect(0, dark * 88, set.width(), 88), colors.surface);
            for (int i = 0; i < icons.size(); ++i) {
                // In column i, 16 + 24/2 = 28 and 4 + 48/2 = 28, so the 24 px and 48 px copies
                // share the column's centre line.
                paintAppIcon(painter, QRectF(16 + i * 56, dark * 88 + 8, 24, 24), icons[i], colors.onSurface);
                paintAppIcon(painter, QRectF(4 + i * 56, dark * 88 + 36, 48, 48), icons[i], colors.onSurface);
            }
        }
        // Painting is ended before the image is saved.
        painter.end();
        QVERIFY(set.save(dir + u"/app_icons_set.png"_s));

        // Builds a subtitle track with the given id, language "en" and the remaining fields fixed,
        // so rows show tracks.
        const auto track = [](const QString& id) { return SubtitleTrack{id, u"en"_s, {}, true, 0, {}}; };
        Video ted = test::makeLibraryVideo(u"ted"_s, u"TED: The power of vulnerability"_s);
        ted.subtitleTracks = {track(u"1"_s), track(u"2"_s)};
        ted.audioTracks = {AudioTrack{u"1"_s, u"en"_s, 0, {}, true}};
        Video bbc = test::makeLibraryVideo(u"bbc"_s, u"BBC Learning English — 6 Minute English"_s);
        bbc.importSource = ImportSource::youtube;
        bbc.importStatus = ImportStatus::downloadingVideo;
        Video failed = test::makeLibraryVideo(u"friends"_s, u"Friends S01E01"_s);
        failed.importSource = ImportSource::youtube;
        failed.importStatus = ImportStatus::failed;
        failed.importError = u"下载视频失败：网络连接中断"_s;
        Video shadowing = test::makeLibraryVideo(u"shadow"_s, u"Shadowing practice"_s);
        shadowing.importSource = ImportSource::youtube;
        shadowing.importStatus = ImportStatus::ready;
        shadowing.subtitleTracks = {track(u"1"_s)};
        int minute = 0;
        // Creation times run 10:01 to 10:04 in the order shadowing, failed, bbc, ted, so every
        // video has a distinct time.
        for (Video* video : {&shadowing, &failed, &bbc, &ted}) {
            // Each video points at a real one-byte file under the test home, named after its
            // fileName.
            video->filePath = LibraryTestEnv::writeFile(m_env->home.root() + u"/videos/"_s + video->fileName, "v");
            video->createdAt = IsoDateTime::utc(2026, 1, 1, 10, ++minute);
            m_env->insert(*video);
        }

        VideoLibrarySteps steps;
        steps.showYoutubeUrlDialog = [](QWidget*) -> QCoro::Task<void> { co_return; };
        auto shown = test::showLibrary(*m_env, QSize(1280, 800), true, steps);
        // All four rows must be present before the list is grabbed.
        QTRY_COMPARE(test::rowCount(shown->page), 4);
        QVERIFY(test::waitForRest());
        QVERIFY(grabWithDialogs(shown->navigator.get()).save(dir + u"/home_list_icons.png"_s));

        // Opens the options sheet of the first row through its "more" button.
        test::clickMore(shown->page->videoList(), 0);
        QDialog* options = nullptr;
        QTRY_VERIFY((options = test::findShown<QDialog>(u"videoOptionsSheet"_s)));
        QVERIFY(test::waitForRest()); // the sheet slides in
        QVERIFY(grabWithDialogs(shown->navigator.get()).save(dir + u"/home_options_icons.png"_s));
        // The sheet is closed and its disappearance awaited, so the next findShown and grab see
        // only the import sheet.
        options->reject();
        QTRY_VERIFY(!test::findShown<QDialog>(u"videoOptionsSheet"_s));

        QTest::mouseClick(shown->page->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QDialog* import = nullptr;
        QTRY_VERIFY((import = test::findShown<QDialog>(u"importEntrySheet"_s)));
        QVERIFY(test::waitForRest());
        QVERIFY(grabWithDialogs(shown->navigator.get()).save(dir + u"/home_import_sheet_icons.png"_s));
        import->reject();
        QTRY_VERIFY(!test::findShown<QDialog>(u"importEntrySheet"_s));
        // Hiding the home window keeps it out of the last picture: grabWithDialogs paints every
        // visible top-level over holder.
        shown->navigator->hide();

        // A row offering every action, for the whole options list.
        QWidget holder;
        holder.resize(720, 900);
        holder.show();
        // ted carries subtitle and audio tracks, so its sheet is built with every row action
        // offered.
        spawn(u"test"_s, VideoListItem::showOptionsMenu(&holder, ted, test::allRowActions(), {}));
        QDialog* all = nullptr;
        QTRY_VERIFY((all = test::findShown<QDialog>(u"videoOptionsSheet"_s)));
        QVERIFY(test::waitForRest());
        QVERIFY(grabWithDialogs(&holder).save(dir + u"/home_options_all_icons.png"_s));
        all->reject();
    }
};

QTEST_MAIN(TstAppIcons)
#include "tst_app_icons.moc"
