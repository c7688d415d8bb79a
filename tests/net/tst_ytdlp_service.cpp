// The yt-dlp runner with the real yt-dlp (and deno, ffmpeg) the build puts
// beside the executables, against a loopback HTTP server: a page with an
// HTML5 video and its WebVTT track (yt-dlp's generic extractor), the probe,
// the subtitle download, the video download with its progress, the time
// limit and a cancel, both of which leave no yt-dlp running. A stub yt-dlp
// (a shell script that only prints its arguments) shows the exact command
// lines, the search for deno and the refusal of links that are not http(s).
//
// Every proxy variable points at a closed loopback port, so that anything
// yt-dlp tried to fetch from outside the loopback server would fail here.

#include "core/process/process_runner.h"
#include "features/library/data/ytdlp_service.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/tool_stub.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using parlowen::test::processCount;
using test::FakeServer;
using test::Response;
using test::writeExecutable;

namespace {

const QString kToolDir = QStringLiteral(PARLOWEN_TEST_BIN_DIR);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstYtdlpService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<test::ScopedEnv> m_proxies[4];
    std::unique_ptr<test::ScopedEnv> m_noProxy;

    void servePage()
    {
        const QByteArray page = "<html><head><title>Loopback clip</title></head><body>"
                                "<video controls><source src=\"/clip.mp4\" type=\"video/mp4\" res=\"240\">"
                                "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"/clip.en.vtt\">"
                                "</video></body></html>";
        m_server->on(u"GET"_s, u"/page.html"_s, Response::text(page, 200, "text/html"));
        m_server->on(u"GET"_s, u"/clip.mp4"_s,
                     Response::text(readAll(test::MediaFixtures::videoWithAudioMp4()), 200, "video/mp4"));
        m_server->on(u"GET"_s, u"/clip.en.vtt"_s,
                     Response::text("WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello there\n", 200, "text/vtt"));
    }

    QString url(const QString& path) const { return m_server->baseUrl() + path; }

private slots:
    void initTestCase()
    {
        if (!QFileInfo(kToolDir + u"/yt-dlp"_s).isExecutable() || !QFileInfo(kToolDir + u"/deno"_s).exists())
            QFAIL("yt-dlp and deno are missing beside the executables: run scripts/fetch-online-tools, then build");
    }

    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
        const QByteArray closed = "http://127.0.0.1:9";
        const char* names[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"};
        for (int i = 0; i < 4; ++i)
            m_proxies[i] = std::make_unique<test::ScopedEnv>(names[i], closed);
        m_noProxy = std::make_unique<test::ScopedEnv>("no_proxy", "127.0.0.1,localhost");
    }

    void cleanup()
    {
        m_noProxy.reset();
        for (auto& proxy : m_proxies)
            proxy.reset();
        m_server.reset();
        m_home.reset();
    }

    void probeAndDownloads()
    {
        servePage();
        const YtdlpService ytdlp(kToolDir);
        QCOMPARE(ytdlp.availabilityIssueMessage(true), std::nullopt);

        const std::optional<YtdlpProbeResult> probe = test::awaitTask(ytdlp.probe(url(u"/page.html"_s)));
        QVERIFY(probe);
        QVERIFY2(probe->title.startsWith(u"Loopback clip"_s), qPrintable(probe->title));
        QVERIFY(!probe->id.isEmpty());
        QCOMPARE(probe->subtitleLanguages, QStringList{u"en"_s});
        QVERIFY(probe->automaticCaptionLanguages.isEmpty());

        const QString folder = m_home->temp();
        const YtdlpResult subtitle = test::awaitTask(
            ytdlp.downloadSubtitle(u"en"_s, folder + u"/sub.%(ext)s"_s, url(u"/page.html"_s), false));
        QVERIFY2(subtitle.succeeded(), qPrintable(subtitle.standardError));
        QVERIFY(readAll(folder + u"/sub.en.vtt"_s).contains("Hello there"));

        // The output is a plain path: a "%" in it is not a template field.
        QList<double> progress;
        const QString video = folder + u"/video 100%(id)s%%.mp4"_s;
        const YtdlpResult download = test::awaitTask(
            ytdlp.downloadVideo(url(u"/page.html"_s), video, [&progress](double share) { progress << share; }));
        QVERIFY2(download.succeeded(), qPrintable(download.standardError));
        QCOMPARE(QDir(folder).entryList({u"video*"_s}, QDir::Files), QStringList{QFileInfo(video).fileName()});
        QCOMPARE(readAll(video), readAll(test::MediaFixtures::videoWithAudioMp4()));
        QVERIFY(!progress.isEmpty());
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.last(), 1.0);
    }

    // A server that does not answer: the run ends at its limit, and neither
    // a time-out nor a cancel leaves yt-dlp (or what it started) running.
    void timeOutAndCancel()
    {
        // A page name of this run's own: its yt-dlp processes are the only
        // ones whose arguments hold it.
        const QString page = u"/slow-page-%1.html"_s.arg(QUuid::createUuid().toString(QUuid::Id128));
        const QByteArray marker = page.toUtf8();
        m_server->on(u"GET"_s, page, Response::text("<html></html>", 200, "text/html").withDelay(30000));
        YtdlpTimeLimits limits;
        limits.probe = std::chrono::milliseconds(1500);
        limits.subtitle = std::chrono::milliseconds(1500);
        const YtdlpService ytdlp(kToolDir, limits);
        // Generous: a killed process is gone at once, but a loaded machine
        // may be slow to let the test look.
        constexpr int kGoneWithin = 30000;

        QVERIFY(!test::awaitTask(ytdlp.probe(url(page + u"?probe"_s))));
        const YtdlpResult timedOut = test::awaitTask(
            ytdlp.downloadSubtitle(u"en"_s, m_home->temp() + u"/s.%(ext)s"_s, url(page + u"?sub"_s), true));
        QCOMPARE(timedOut.exitCode, -1);
        QCOMPARE(timedOut.standardError, u"yt-dlp operation timed out."_s);
        QTRY_COMPARE_WITH_TIMEOUT(processCount(marker), 0, kGoneWithin);

        // Cancelled once its yt-dlp is running, however long that takes to start.
        auto cancellation = std::make_shared<ProcessCancellation>();
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&watch, cancellation, marker] {
            if (processCount(marker) == 0)
                return;
            watch.stop();
            cancellation->cancel();
        });
        watch.start(50);
        const QString video = m_home->temp() + u"/cancelled.mp4"_s;
        const YtdlpResult cancelled = test::awaitTask(
            ytdlp.downloadVideo(url(page + u"?video"_s), video, {}, cancellation));
        QVERIFY(cancellation->isCancelled());
        QCOMPARE(cancelled.exitCode, -1);
        QCOMPARE(cancelled.standardError, u"yt-dlp operation cancelled."_s);
        QTRY_COMPARE_WITH_TIMEOUT(processCount(marker), 0, kGoneWithin);
        QVERIFY(!QFile::exists(video));
    }

    // The stub prints the arguments it was given, one a line.
    void commandLinesAndToolSearch()
    {
        QTemporaryDir tools(m_home->temp() + u"/tools-XXXXXX"_s);
        QTemporaryDir pathDir(m_home->temp() + u"/path-XXXXXX"_s);
        writeExecutable(tools.filePath(u"yt-dlp"_s),
                        "#!/bin/sh\n# stub: prints its arguments\nfor a; do echo \"$a\"; done\n");
        const YtdlpService ytdlp(tools.path());

        {
            // No deno anywhere: nothing runs.
            const test::ScopedEnv path("PATH", pathDir.path().toUtf8());
            QCOMPARE(ytdlp.availabilityIssueMessage(), u"YouTube 导入缺少必要组件：Deno。请更新或重新安装应用。"_s);
            const YtdlpResult noDeno = test::awaitTask(
                ytdlp.downloadSubtitle(u"en"_s, u"o"_s, u"http://127.0.0.1/v"_s, false));
            QCOMPARE(noDeno.exitCode, -1);
            QCOMPARE(noDeno.standardError, u"YouTube 导入缺少必要组件：Deno。请更新或重新安装应用。"_s);
        }

        // deno on the search path only: its path goes to yt-dlp.
        writeExecutable(pathDir.filePath(u"deno"_s), "#!/bin/sh\nexit 0\n");
        const test::ScopedEnv path("PATH", pathDir.path().toUtf8());
        const QString deno = u"deno:"_s + pathDir.filePath(u"deno"_s);
        const QStringList common{u"--js-runtimes"_s, deno, u"--remote-components"_s, u"ejs:github"_s};

        const YtdlpResult auto_ = test::awaitTask(
            ytdlp.downloadSubtitle(u"en-US"_s, u"/tmp/x.%(ext)s"_s, u" http://127.0.0.1/v "_s, true));
        QVERIFY(auto_.succeeded());
        const QStringList autoExpected = common
            + QStringList{u"--skip-download"_s,
                          u"--sub-format"_s,
                          u"vtt"_s,
                          u"--sub-langs"_s,
                          u"en-US"_s,
                          u"-o"_s,
                          u"/tmp/x.%(ext)s"_s,
                          u"--no-playlist"_s,
                          u"--write-auto-subs"_s,
                          u"--"_s,
                          u"http://127.0.0.1/v"_s};
        QCOMPARE(auto_.standardOutput.split(u'\n', Qt::SkipEmptyParts), autoExpected);

        // No ffmpeg beside the stub: the video download does not start.
        const YtdlpResult noFfmpeg = test::awaitTask(ytdlp.downloadVideo(u"http://127.0.0.1/v"_s, u"/tmp/v.mp4"_s));
        QCOMPARE(noFfmpeg.exitCode, -1);
        QCOMPARE(noFfmpeg.standardError, u"YouTube 导入缺少必要组件：FFmpeg。请更新或重新安装应用。"_s);
        QVERIFY(QFile::link(test::MediaFixtures::ffmpegPath(), tools.filePath(u"ffmpeg"_s)));
        const YtdlpResult video = test::awaitTask(ytdlp.downloadVideo(u"https://127.0.0.1/v"_s, u"/tmp/v.mp4"_s));
        const QStringList videoExpected = common
            + QStringList{u"-f"_s,
                          YtdlpService::kVideoFormat,
                          u"--merge-output-format"_s,
                          u"mp4"_s,
                          u"-o"_s,
                          u"/tmp/v.mp4"_s,
                          u"--no-playlist"_s,
                          u"--ffmpeg-location"_s,
                          tools.filePath(u"ffmpeg"_s),
                          u"--"_s,
                          u"https://127.0.0.1/v"_s};
        QCOMPARE(video.standardOutput.split(u'\n', Qt::SkipEmptyParts), videoExpected);
    }

    // A link that is not http(s) never reaches yt-dlp.
    void refusedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("option") << u"--exec=touch /tmp/pwned"_s;
        QTest::newRow("file") << u"file:///etc/passwd"_s;
        QTest::newRow("no scheme") << u"127.0.0.1/v"_s;
    }
    void refusedLinks()
    {
        QFETCH(QString, link);
        QTemporaryDir tools(m_home->temp() + u"/tools-XXXXXX"_s);
        const QString ran = tools.filePath(u"ran"_s);
        writeExecutable(tools.filePath(u"yt-dlp"_s), "#!/bin/sh\n# stub\ntouch '" + ran.toUtf8() + "'\n");
        writeExecutable(tools.filePath(u"deno"_s), "#!/bin/sh\nexit 0\n");
        QVERIFY(QFile::link(test::MediaFixtures::ffmpegPath(), tools.filePath(u"ffmpeg"_s)));
        const YtdlpService ytdlp(tools.path());
        QVERIFY(!test::awaitTask(ytdlp.probe(link)));
        QCOMPARE(test::awaitTask(ytdlp.downloadSubtitle(u"en"_s, u"o"_s, link, false)).exitCode, -1);
        QCOMPARE(test::awaitTask(ytdlp.downloadVideo(link, tools.filePath(u"v.mp4"_s))).exitCode, -1);
        QVERIFY(!QFile::exists(ran));
    }

    void missingEverything()
    {
        QTemporaryDir empty(m_home->temp() + u"/empty-XXXXXX"_s);
        const test::ScopedEnv path("PATH", empty.path().toUtf8());
        const YtdlpService ytdlp(empty.path());
        QCOMPARE(ytdlp.availabilityIssueMessage(), u"YouTube 导入缺少必要组件：yt-dlp、Deno。请更新或重新安装应用。"_s);
        QCOMPARE(ytdlp.availabilityIssueMessage(true),
                 u"YouTube 导入缺少必要组件：yt-dlp、Deno、FFmpeg。请更新或重新安装应用。"_s);
        const YtdlpResult result = test::awaitTask(
            ytdlp.downloadSubtitle(u"en"_s, u"o"_s, u"http://127.0.0.1/v"_s, false));
        QCOMPARE(result.exitCode, -1);
        QCOMPARE(result.standardError, u"YouTube 导入缺少必要组件：yt-dlp、Deno。请更新或重新安装应用。"_s);
    }
};

QTEST_GUILESS_MAIN(TstYtdlpService)
#include "tst_ytdlp_service.moc"
