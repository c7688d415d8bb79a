// From the library to the player as a user goes: the root view on the real
// providers (real SQLite in a fresh home, the server a FakeServer on
// loopback), the import button, the entry sheet and the import dialog with a
// scripted file picker, the new row in the list, the black cover and the
// player page with its OpenGL picture, a tapped subtitle row played once and
// held, and back to the library with the progress stored.
//
// QOpenGLWidget does not work on the offscreen platform, so this test starts
// an Xvfb of its own and uses the xcb platform on it (never a real display).
// With PARLOWEN_SCREENSHOT_DIR set it leaves library_after_import.png and
// player_opened.png there.

#include "app/app_router.h"
#include "shared/navigation/navigator.h"
#include "app/parlowen_app.h"
#include "app/root_dependencies.h"
#include "platform/platform_providers.h"
#include "features/library/presentation/video_import_dialog.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_item.h"
#include "features/player/presentation/mpv_video_widget.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "platform/file_dialogs.h"
#include "support/animations.h"
#include "support/closed_port.h"
#include "support/event_loop.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/xvfb_display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::MediaFixtures;

namespace {

// Answers the import dialog's two pickers: the media files, then the
// subtitle files.
class PickerForImport final : public FileDialogs {
public:
    QStringList pickFiles(const FilePickRequest& request) override
    {
        requests.append(request.title);
        return request.extensions.isEmpty() ? subtitles : media;
    }
    QString saveFile(const FileSaveRequest&) override { return {}; }
    QStringList media;
    QStringList subtitles;
    QStringList requests;
};

struct Cue {
    milliseconds start;
    milliseconds end;
    const char* text;
};

// Three cues well inside the 5 s clip.
const Cue kCues[] = {
    {500ms, 1500ms, "First line"},
    {2000ms, 3000ms, "Second line"},
    {3500ms, 4500ms, "Third line"},
};

QByteArray srtTime(milliseconds t)
{
    const qint64 ms = t.count();
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000)
        .toLatin1();
}

QByteArray srtText()
{
    QByteArray out;
    int number = 1;
    for (const Cue& cue : kCues)
        out += QByteArray::number(number++) + "\n" + srtTime(cue.start) + " --> " + srtTime(cue.end) + "\n" + cue.text
            + "\n\n";
    return out;
}

void saveShot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
}

// The frame ffmpeg decodes at `at`, as the reference for the picture.
QImage referenceFrame(const QString& clip, milliseconds at, const QString& folder)
{
    const QString target = folder + u"/reference.png"_s;
    QProcess ffmpeg;
    ffmpeg.start(MediaFixtures::ffmpegPath(),
                 {u"-loglevel"_s, u"error"_s, u"-y"_s, u"-ss"_s, QString::number(at.count() / 1000.0, 'f', 3), u"-i"_s,
                  clip, u"-frames:v"_s, u"1"_s, target});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    return QImage(target).convertToFormat(QImage::Format_RGB32);
}

// The mean colour of a 9 x 9 patch around `center`.
QColor patchColour(const QImage& image, QPoint center)
{
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (int y = center.y() - 4; y <= center.y() + 4; ++y) {
        for (int x = center.x() - 4; x <= center.x() + 4; ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

bool closeColours(const QColor& a, const QColor& b)
{
    constexpr int tolerance = 40; // H.264 and the scaling blur edges a little
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TstLibraryToPlayerGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void importOpenPlayAndGoBack()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);

        // The user's files: a clip and its subtitles side by side.
        const QString folder = env.home.root() + u"/clips"_s;
        QVERIFY(QDir().mkpath(folder));
        const QString clip = folder + u"/lesson.mp4"_s;
        QVERIFY(QFile::copy(MediaFixtures::videoWithAudioMp4(), clip));
        const QString srt = test::LibraryTestEnv::writeFile(folder + u"/lesson.srt"_s, srtText());

        auto picker = std::make_shared<PickerForImport>();
        picker->media = {clip};
        picker->subtitles = {srt};
        env.providers->overrideWithValue(fileDialogsProvider, std::shared_ptr<FileDialogs>(picker));
        env.providers->overrideWithValue(urlLauncherProvider,
                                         std::shared_ptr<UrlLauncher>(std::make_shared<test::RecordingUrlLauncher>()));
        test::useSilentPlayer(*env.providers);

        // As the start-up does: the features register with the scope before the root view asks for its first page.
        AppRouter::setProviders(env.providers.get());
        auto app = std::make_unique<ParlowenApp>(rootViewDependencies(*env.providers));
        app->resize(1280, 720);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        Navigator* navigator = app->navigator();
        auto* library = qobject_cast<VideoLibraryPage*>(navigator->currentPage());
        QVERIFY(library);
        QTRY_VERIFY_WITH_TIMEOUT(library->isFirstLoadDone(), 5000);
        QCOMPARE(library->bodyState(), u"empty"_s);

        // The import button, the local entry of the sheet, the dialog.
        QTest::mouseClick(library->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QWidget* sheet = nullptr;
        QTRY_VERIFY((sheet = test::findShown<QWidget>(u"importEntrySheet"_s)));
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"importLocalEntry"_s), Qt::LeftButton);
        VideoImportDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<VideoImportDialog>()), 5000);

        QTest::mouseClick(dialog->pickMediaButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->selectedMediaFiles(), QStringList{clip});
        // The buttons wait for the clip's track probe.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy() && dialog->pickSubtitleButton()->isEnabled(), 15000);
        QVERIFY(dialog->hasTrackInfo(clip));
        QTest::mouseClick(dialog->pickSubtitleButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->selectedSubtitleFiles().size(), 1);
        QCOMPARE(picker->requests, QStringList({u"选择视频/音频"_s, u"选择字幕/歌词"_s}));
        QTRY_VERIFY(!dialog->isBusy() && dialog->importButton()->isEnabled());
        QCOMPARE(dialog->importButton()->text(), u"导入"_s);
        QPointer<VideoImportDialog> open(dialog);
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!open || !open->isVisible(), 15000);

        // The new row in the list.
        QTRY_COMPARE_WITH_TIMEOUT(test::rowCount(library), 1, 5000);
        QCOMPARE(library->bodyState(), u"list"_s);
        const Video imported = test::shownVideos(library).first();
        QCOMPARE(imported.title, u"lesson"_s);
        QCOMPARE(imported.filePath, clip);
        QCOMPARE(imported.subtitleTracks.size(), 1);
        QVERIFY(imported.duration > 4s && imported.duration < 6s);
        QVERIFY(awaitStored(env, imported.id));
        QVERIFY(test::waitForRest(app.get())); // the list's layout settles
        saveShot(*app, u"library_after_import.png"_s);

        // Opening: the black cover over the library, then the player page.
        QWidget* cover = library->findChild<QWidget*>(u"openingCover"_s);
        QVERIFY(cover && !cover->isVisible());
        test::clickRow(library->videoList(), 0);
        QTRY_VERIFY(cover->isVisible());
        PlayerPage* player = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((player = qobject_cast<PlayerPage*>(navigator->currentPage())), 5000);
        QCOMPARE(navigator->routeNames(), QStringList({routes::videoLibrary, routes::player}));
        QCOMPARE(player->video().id, imported.id);

        VideoPlayerComponent* view = player->component();
        QTRY_VERIFY_WITH_TIMEOUT(view->engine() && view->engine()->isInitialized(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(player->subtitleCues().size(), 3, 5000);
        auto* picture = view->findChild<MpvVideoWidget*>(u"picture"_s);
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > 0, 5000);

        // A tap on the first row: the cue plays once and holds at its end.
        SubtitleListComponent* list = player->columnSubtitleList();
        QVERIFY(list && list->isVisible());
        QListView* rows = list->listView();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(0, 0)).center());
        SegmentPlaybackEngine* engine = view->engine();
        QTRY_VERIFY_WITH_TIMEOUT(engine->holding(), 5000);
        // The hold seeks to 1 ms before the end; mpv shows the first frame at
        // or after that (frames are 40 ms apart), so the position may land
        // one frame past the end. It stays there.
        const milliseconds cueEnd = kCues[0].end;
        const auto heldAt = settledPosition(*engine);
        QVERIFY2(heldAt >= cueEnd - 120ms && heldAt <= cueEnd + 40ms,
                 qPrintable(u"held at %1 us"_s.arg(heldAt.count())));
        // Held it stays while real time passes: a drift past the end would
        // come within it.
        QTest::qWait(500);
        QVERIFY(engine->holding());
        QVERIFY(!engine->isPlaying());
        QVERIFY(!player->isPlaying());
        QVERIFY2(
            engine->currentPosition() == heldAt,
            qPrintable(u"held at %1 us, then at %2 us"_s.arg(heldAt.count()).arg(engine->currentPosition().count())));
        QCOMPARE(player->currentSubtitle()->startTime, milliseconds(kCues[0].start));

        // The picture shows the clip's colour bars as ffmpeg decodes them there.
        const QImage reference = referenceFrame(clip, std::chrono::duration_cast<milliseconds>(heldAt),
                                                env.home.temp());
        QVERIFY(!reference.isNull());
        const QImage frame = picture->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const double scale = qMin(double(frame.width()) / reference.width(),
                                  double(frame.height()) / reference.height());
        const QPointF origin((frame.width() - reference.width() * scale) / 2,
                             (frame.height() - reference.height() * scale) / 2);
        // The middle of each of the six bars, above the moving parts.
        for (int bar = 0; bar < 6; ++bar) {
            const QPoint at(int((bar + 0.5) * reference.width() / 6), int(reference.height() * 0.35));
            const QColor expected = patchColour(reference, at);
            const QColor seen = patchColour(frame, (origin + QPointF(at) * scale).toPoint());
            QVERIFY2(closeColours(expected, seen),
                     qPrintable(u"bar %1: expected %2, seen %3"_s.arg(bar).arg(expected.name(), seen.name())));
        }
        QVERIFY(test::waitForRest(app.get()));
        saveShot(*app, u"player_opened.png"_s);

        // Back: the overlay's back button (shown again by a tap when hidden).
        if (!view->controlsVisible()) {
            QWidget* gestures = view->findChild<QWidget*>(u"gestureArea"_s);
            QTest::mouseClick(gestures, Qt::LeftButton, {}, gestures->rect().center());
            QTRY_VERIFY_WITH_TIMEOUT(view->controlsVisible(), 2000);
        }
        QTest::mouseClick(view->findChild<QAbstractButton*>(u"backButton"_s), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(navigator->currentPage(), static_cast<QWidget*>(library), 5000);
        QCOMPARE(navigator->routeNames(), QStringList{routes::videoLibrary});
        QTRY_VERIFY(!cover->isVisible());
        QVERIFY(library->isVisible());
        QCOMPARE(test::rowCount(library), 1);

        // The start of the played cue is the video's last played position.
        std::optional<Video> stored;
        QTRY_VERIFY_WITH_TIMEOUT((stored = test::awaitTask(env.repository().getVideoById(imported.id)))
                                     && stored->lastPlayedPosition == milliseconds(kCues[0].start),
                                 5000);

        app.reset();
        AppRouter::setProviders(nullptr);
        // The player closes with its page; what it still owes its waiters
        // comes from the event loop, before the world goes.
        QVERIFY(test::drainEventLoop());
    }

private:
    // The engine's position once it has not moved for 300 ms (at most 5 s).
    static std::chrono::microseconds settledPosition(const SegmentPlaybackEngine& engine)
    {
        auto last = engine.currentPosition();
        for (int i = 0; i < 16; ++i) {
            QTest::qWait(300); // "not moved" is measured over real time
            const auto now = engine.currentPosition();
            if (now == last)
                break;
            last = now;
        }
        return last;
    }

    static bool awaitStored(test::LibraryTestEnv& env, const QString& id)
    {
        return test::awaitTask(env.repository().getVideoById(id)).has_value();
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstLibraryToPlayerGl)

#include "tst_library_to_player_gl.moc"
