// The video view draws the player's frames through the libmpv render API and
// keeps playing when it moves to another window.
//
// QOpenGLWidget does not work on the offscreen platform, so this test starts
// an Xvfb of its own and uses the xcb platform on it (never a real display).

#include "features/player/presentation/mpv_video_widget.h"
#include "media/mpv_player.h"
#include "support/event_loop.h"
#include "support/await_task.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <clocale>
#include <memory>

using namespace std::chrono_literals;
using parlowen::MpvPlayer;
using parlowen::MpvPlayerConfig;
using parlowen::MpvVideoWidget;
using parlowen::test::MediaFixtures;
using parlowen::test::TempHome;
using std::chrono::microseconds;

namespace {

void await(QCoro::Task<void>&& task)
{
    parlowen::test::awaitTask(std::move(task));
}

bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

QRgb centre(const QImage& image)
{
    return image.pixel(image.width() / 2, image.height() / 2);
}

} // namespace

class TstMpvVideoWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!parlowen::test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        QVERIFY(!MediaFixtures::solidColorVideo("red").isEmpty());
    }

    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void drawsTheFrames()
    {
        MpvPlayer player(MpvPlayerConfig{.audioOutput = false});
        QWidget window;
        window.resize(320, 240);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new MpvVideoWidget(&player);
        layout->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(view->renderContextsCreated(), 1);
        QVERIFY(player.isVideoOutputEnabled());

        await(player.open(MediaFixtures::solidColorVideo("red")));
        QTRY_VERIFY_WITH_TIMEOUT(view->framesDrawn() > 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(isReddish(centre(view->grabFramebuffer())), 5000);
    }

    void keepsPlayingWhenMovedToAnotherWindow()
    {
        // The clip starts again at its end: it plays however long a busy
        // machine takes to make the windows, and frames keep coming.
        MpvPlayer player(MpvPlayerConfig{.audioOutput = false, .extraOptions = {{"loop-file", "inf"}}});
        QWidget first;
        first.resize(320, 240);
        auto* firstLayout = new QVBoxLayout(&first);
        auto* view = new MpvVideoWidget(&player);
        firstLayout->addWidget(view);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        QTRY_COMPARE(view->renderContextsCreated(), 1);

        await(player.open(MediaFixtures::solidColorVideo("red")));
        await(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(isReddish(centre(view->grabFramebuffer())), 5000);
        QTRY_VERIFY(player.isPlaying());
        QSignalSpy playingChanges(&player, &MpvPlayer::playingChanged);

        // Into another window: Qt gives the view a new GL context.
        QWidget second;
        second.resize(400, 300);
        auto* secondLayout = new QVBoxLayout(&second);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        const microseconds before = player.position();
        secondLayout->addWidget(view);
        view->show();
        // After the move libmpv takes down the old output and builds the new
        // one (decoder, output, shaders): on a starved machine that takes
        // longer than the first picture did, so these waits are longer.
        constexpr int kAfterMove = 20000;
        QTRY_COMPARE_WITH_TIMEOUT(view->renderContextsCreated(), 2, kAfterMove);

        const quint64 drawnBefore = view->framesDrawn();
        QTRY_VERIFY_WITH_TIMEOUT(view->framesDrawn() > drawnBefore, kAfterMove);
        QTRY_VERIFY_WITH_TIMEOUT(isReddish(centre(view->grabFramebuffer())), kAfterMove);
        // The player never stopped, and plays on (a looping clip: moving on
        // is a position other than the one before).
        QVERIFY(player.isPlaying());
        QCOMPARE(playingChanges.size(), 0);
        QTRY_VERIFY(player.position() != before);
    }

    void thePlayerMayGoFirst()
    {
        auto player = std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false});
        QWidget window;
        window.resize(320, 240);
        auto* layout = new QVBoxLayout(&window);
        auto* view = new MpvVideoWidget(player.get());
        layout->addWidget(view);
        QSignalSpy ready(view, &MpvVideoWidget::videoOutputReady);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(ready.size(), 1);
        await(player->open(MediaFixtures::solidColorVideo("red")));
        QTRY_VERIFY_WITH_TIMEOUT(view->framesDrawn() > 0, 5000);

        // The view frees its render context while the player is still alive.
        player.reset();
        view->update();
        QVERIFY(parlowen::test::drainEventLoop()); // the paint asked for has run
        QVERIFY(!view->player());
    }

private:
    std::unique_ptr<TempHome> m_home;
};

PARLOWEN_XVFB_TEST_MAIN(TstMpvVideoWidget)

#include "tst_mpv_video_widget.moc"
