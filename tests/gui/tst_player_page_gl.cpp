// The player page with its OpenGL picture, in landscape and portrait: the
// picture, the list with the current row highlighted and the controls. The
// picture keeps its render context when the layout changes.
//
// QOpenGLWidget does not work on the offscreen platform, so this test starts
// an Xvfb of its own and uses the xcb platform on it (never a real display).
// With PARLOWEN_SCREENSHOT_DIR set it leaves player_landscape.png,
// player_portrait.png and player_settings_sheet.png there.

#include "core/preferences/preferences_store.h"
#include "features/player/presentation/mpv_video_widget.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/subtitle_cue_list_item.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "support/media_fixtures.h"
#include "support/player_page_rig.h"
#include "support/service_sandbox.h"
#include "support/xvfb_display.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::MediaFixtures;

namespace {

bool isDark(QRgb pixel)
{
    return qRed(pixel) < 24 && qGreen(pixel) < 24 && qBlue(pixel) < 24;
}

void saveShot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
}

} // namespace

class TstPlayerPageGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
        QVERIFY(!MediaFixtures::englishSrt().isEmpty());
    }

    void landscapeAndPortraitShowPictureListAndControls()
    {
        test::ServiceSandbox sandbox;
        PreferencesStore preferences(sandbox.home().root() + u"/prefs.json"_s);
        Video video;
        video.id = u"v1"_s;
        video.title = u"Clip"_s;
        video.filePath = MediaFixtures::videoWithAudioMp4();
        video.subtitleTracks = {
            SubtitleTrack{.id = u"en"_s, .language = u"en"_s, .filePath = MediaFixtures::englishSrt()}};

        PlayerPageDependencies d;
        d.preferences = &preferences;
        d.trackAction = [](const QString&, const AnalyticsParameters&) {};
        // The controls stay for the pictures.
        d.createComponent = test::silentComponentFactory(&preferences, false, 1000ms, 60000ms);
        PlayerPage page(video, std::nullopt, d);
        page.resize(1280, 720);
        QSignalSpy initialized(page.component(), &VideoPlayerComponent::initialized);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(initialized.wait(10000));
        QTRY_COMPARE(page.subtitleCues().size(), 3);
        auto* picture = page.component()->findChild<MpvVideoWidget*>(u"picture"_s);
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > 0, 5000);

        // Tap the second row: it plays once and rests on its last frame.
        SubtitleListComponent* list = page.columnSubtitleList();
        QListView* view = list->listView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(1, 0)).center());
        QTRY_VERIFY_WITH_TIMEOUT(page.component()->engine()->holding(), 5000);
        QVERIFY(view->model()->index(1, 0).data(SubtitleCueListItem::IsCurrentRole).toBool());
        QVERIFY(page.component()->controlsVisible());
        QTest::qWait(300);

        QImage shot = page.grab().toImage();
        const QRect videoBox = page.component()->geometry();
        QCOMPARE(videoBox.size(), QSize(853, 480));
        QVERIFY(!isDark(shot.pixel(videoBox.center())));
        saveShot(page, u"player_landscape.png"_s);

        // Portrait: the same picture moves under the new layout.
        const quint64 framesBefore = picture->framesDrawn();
        page.resize(480, 800);
        QCOMPARE(page.layoutMode(), PlayerLayoutMode::portrait);
        QCOMPARE(page.component()->findChild<MpvVideoWidget*>(u"picture"_s), picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesDrawn() > framesBefore, 5000);
        QCOMPARE(picture->renderContextsCreated(), 1);
        SubtitleListComponent* inlineList = page.inlineSubtitleList();
        QVERIFY(inlineList && inlineList->isVisible());
        QTest::qWait(300);
        shot = page.grab().toImage();
        QCOMPARE(page.component()->geometry(), QRect(0, 0, 480, 270));
        QVERIFY(!isDark(shot.pixel(page.component()->geometry().center())));
        saveShot(page, u"player_portrait.png"_s);

        // The settings sheet over the portrait layout.
        page.showSettingsDialog();
        QVERIFY(page.settingsSheet());
        QTRY_COMPARE(page.settingsSheet()->panel()->geometry().bottom(), page.height() - 1);
        QCOMPARE(page.settingsSheet()->rows().size(), 4);
        saveShot(page, u"player_settings_sheet.png"_s);
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstPlayerPageGl)

#include "tst_player_page_gl.moc"
