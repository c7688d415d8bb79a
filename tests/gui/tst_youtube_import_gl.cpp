// The online import in the real application window, signed in with a
// profile: the import button, "导入 YouTube 视频", a loopback link typed into
// the link dialog, the subtitle picker, the row growing through its states
// to a ready video, then the player playing it sentence by sentence.
//
// The loopback server serves a page with the clip and its WebVTT track, and
// stands in for the account server. yt-dlp runs for real for the downloads;
// only its metadata answer (the probe) comes from a STUB wrapper placed
// where the runner looks, with a recorded answer of a video site (two
// human-made subtitle tracks), since the generic page has no site metadata.
//
// It runs on a private Xvfb with OpenGL (the player draws through it);
// with PARLOWEN_SCREENSHOT_DIR set, the screens are left there.

#include "app/parlowen_app.h"
#include "core/navigation/route_names.h"
#include "features/library/data/ytdlp_service.h"
#include "features/library/library_providers.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/youtube_import_dialogs.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "features/player/presentation/video_player_component.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/tool_stub.h"
#include "support/study_server_model.h"
#include "support/xvfb_display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::writeExecutable;
using namespace std::chrono;
using test::MediaFixtures;
using test::Response;

namespace {

constexpr qint64 kProfile = 3;

const QByteArray kVtt = "WEBVTT\n\n00:00:00.400 --> 00:00:01.400\nFirst sentence\n\n"
                        "00:00:01.800 --> 00:00:02.800\nSecond sentence\n\n"
                        "00:00:03.200 --> 00:00:04.200\nThird sentence\n";

void saveShot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
}

} // namespace

class TstYoutubeImportGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (!test::openGlDisplayAvailable())
            QSKIP("no X server with OpenGL (Xvfb) here");
        if (!QFileInfo(QStringLiteral(PARLOWEN_TEST_BIN_DIR "/yt-dlp")).isExecutable())
            QFAIL("yt-dlp is missing beside the executables: run scripts/fetch-online-tools, then build");
    }

    void pasteALinkImportAndPlay()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        // Anything yt-dlp might fetch beyond the loopback server fails here.
        const test::ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:9");
        const test::ScopedEnv httpsProxy("https_proxy", "http://127.0.0.1:9");
        const test::ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
        env.signIn("tok");
        test::StudyServerModel model(*env.server);
        model.addProfile(kProfile, u"Main"_s, true);
        env.current().set(kProfile);
        test::useSilentPlayer(*env.providers);

        const QByteArray page = "<html><head><title>Lesson page</title></head><body>"
                                "<video controls><source src=\"/lesson.mp4\" type=\"video/mp4\" res=\"240\">"
                                "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"/lesson.en.vtt\">"
                                "</video></body></html>";
        QFile clip(MediaFixtures::videoWithAudioMp4());
        QVERIFY(clip.open(QIODevice::ReadOnly));
        env.server->on(u"GET"_s, u"/watch.html"_s, Response::text(page, 200, "text/html"));
        env.server->on(u"GET"_s, u"/lesson.mp4"_s, Response::text(clip.readAll(), 200, "video/mp4"));
        env.server->on(u"GET"_s, u"/lesson.en.vtt"_s, Response::text(kVtt, 200, "text/vtt"));

        // The tools: the real yt-dlp behind a stub for its probe answer.
        QTemporaryDir tools(env.home.temp() + u"/tools-XXXXXX"_s);
        const QString bin = QStringLiteral(PARLOWEN_TEST_BIN_DIR);
        const QByteArray probe = R"({"id": "loop1", "title": "Loopback lesson", "duration": 5,
            "subtitles": {"en": [{"name": "English"}], "fr": [{"name": "French"}]}, "automatic_captions": {}})";
        test::LibraryTestEnv::writeFile(tools.filePath(u"probe.json"_s), probe);
        writeExecutable(tools.filePath(u"yt-dlp"_s),
                        "#!/bin/sh\n# STUB for the metadata answer; the real yt-dlp for everything else.\n"
                        "for a; do [ \"$a\" = \"-J\" ] && exec cat '"
                            + tools.filePath(u"probe.json"_s).toUtf8() + "'; done\nexec '" + bin.toUtf8()
                            + "/yt-dlp' \"$@\"\n");
        QVERIFY(QFile::link(bin + u"/deno"_s, tools.filePath(u"deno"_s)));
        QVERIFY(QFile::link(MediaFixtures::ffmpegPath(), tools.filePath(u"ffmpeg"_s)));
        env.providers->overrideWithValue(ytdlpServiceProvider, std::make_shared<YtdlpService>(tools.path()));

        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {1280, 720});
        QVERIFY(library);
        ParlowenApp* app = home.app();
        Navigator* navigator = home.navigator();

        // The import button, the online entry, the link typed and Enter.
        QTest::mouseClick(library->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QWidget* sheet = nullptr;
        QTRY_VERIFY((sheet = test::findShown<QWidget>(u"importEntrySheet"_s)));
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"youtubeEntry"_s), Qt::LeftButton);
        YoutubeUrlDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<YoutubeUrlDialog>()), 5000);
        QTRY_VERIFY(dialog->linkField()->hasFocus());
        QTest::keyClicks(dialog->linkField(), env.server->baseUrl() + u"/watch.html"_s);
        QVERIFY(test::waitForRest());
        saveShot(*app, u"youtube_link_dialog.png"_s);
        QTest::keyClick(dialog->linkField(), Qt::Key_Return);

        // Two human-made tracks: the picker, and its first entry.
        YoutubeSubtitlePicker* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = test::findShown<YoutubeSubtitlePicker>()), 15000);
        QCOMPARE(picker->entries().size(), 2);
        QVERIFY(test::waitForRest());
        saveShot(*app, u"youtube_subtitle_picker.png"_s);
        QTest::mouseClick(picker->entries().first(), Qt::LeftButton);

        // The row goes through its states to a ready server video.
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(library);
        QTRY_COMPARE_WITH_TIMEOUT(snacks->currentText(), u"YouTube 视频导入成功！"_s, 60000);
        QCOMPARE(test::rowCount(library), 1);
        const Video imported = test::shownVideos(library).first();
        QCOMPARE(imported.importStatus, ImportStatus::ready);
        QCOMPARE(imported.title, u"Loopback lesson"_s);
        QVERIFY(imported.id.startsWith(u"srv-"_s));
        QVERIFY(QFile::exists(imported.filePath));
        QCOMPARE(model.editedSubtitles.value(imported.id).size(), 1);
        QVERIFY(test::waitForRest());
        saveShot(*app, u"youtube_imported_row.png"_s);

        // Played sentence by sentence: a tap on a row plays that cue and holds.
        test::clickRow(library->videoList(), 0);
        PlayerPage* player = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((player = qobject_cast<PlayerPage*>(navigator->currentPage())), 5000);
        VideoPlayerComponent* view = player->component();
        QTRY_VERIFY_WITH_TIMEOUT(view->engine() && view->engine()->isInitialized(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(player->subtitleCues().size(), 3, 5000);
        QCOMPARE(player->subtitleCues().at(1).text, u"Second sentence"_s);
        SubtitleListComponent* list = player->columnSubtitleList();
        QVERIFY(list && list->isVisible());
        QListView* rows = list->listView();
        SegmentPlaybackEngine* engine = view->engine();
        for (int cue : {0, 1}) {
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                              rows->visualRect(rows->model()->index(cue, 0)).center());
            QTRY_VERIFY_WITH_TIMEOUT(player->currentSubtitle()
                                         && player->currentSubtitle()->text == player->subtitleCues().at(cue).text,
                                     5000);
            // Under load a report from before the pause can arrive after the
            // hold began; the hold seek then brings the position back.
            const microseconds end = player->subtitleCues().at(cue).endTime;
            QTRY_VERIFY2_WITH_TIMEOUT(
                engine->holding() && engine->currentPosition() >= end - 150ms
                    && engine->currentPosition() <= end + 60ms,
                qPrintable(u"cue %1 held at %2 us"_s.arg(cue).arg(engine->currentPosition().count())), 5000);
        }
        saveShot(*app, u"youtube_player.png"_s);
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstYoutubeImportGl)

#include "tst_youtube_import_gl.moc"
