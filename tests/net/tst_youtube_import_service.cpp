// The online import through every stage, against a real library database,
// the loopback server (the study videos and the subtitle task endpoints)
// and a STUB yt-dlp: a small script placed where the runner looks that
// answers the probe with a recorded JSON answer, "downloads" a WebVTT file
// and a clip made by ffmpeg, and fails on request. The real yt-dlp is run
// by the runner's own test and the Xvfb import test; the stub keeps the
// site-specific answers (several caption tracks, automatic captions) fixed.
//
// Covered: the choice of the subtitle track, the automatic caption through
// the server's task and the manual one converted here, the server
// registration (the local row replaced only after the server's row is
// saved), a failure at each stage keeping what was reached, and a retry
// completing the import without a second download or a second server video.

#include "core/di/core_providers.h"
#include "core/storage/app_path_service.h"
#include "features/library/application/youtube_import_service.h"
#include "features/library/data/vtt_processing_service.h"
#include "features/library/data/ytdlp_service.h"
#include "features/library/library_providers.h"
#include "features/library/domain/study_repository.h"
#include "features/study/study_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "support/library_test_env.h"
#include "support/media_fixtures.h"
#include "support/study_server_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoroTimer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::Response;
using Json = nlohmann::ordered_json;

namespace {

// One profile id, used both for the server model's profile and for the local data space the rows
// are read from.
constexpr qint64 kProfile = 4;
// The v=abc123 value matches the probe's id, so the imported files are named youtube_abc123.*.
const QString kLink = u"https://www.youtube.com/watch?v=abc123"_s;

// The stub: its answers and failures come from files beside it.
const QByteArray kStub = R"PY(#!/usr/bin/python3
# STUB of yt-dlp for tests: answers from files beside it, never the network.
import json, os, re, shutil, sys
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
def value(flag):
    return args[args.index(flag) + 1] if flag in args else None
def output():
    # As yt-dlp reads its output template: "%%" is "%", "%(field)s" the field.
    fields = json.load(open(os.path.join(here, "probe.json")))
    return re.sub(r"%%|%\((\w+)\)s",
                  lambda m: "%" if m.group(0) == "%%" else str(fields.get(m.group(1), "NA")), value("-o"))
def fail_if(kind):
    path = os.path.join(here, "fail_" + kind)
    if os.path.exists(path):
        sys.stderr.write(open(path).read())
        sys.exit(1)
kind = "probe" if "-J" in args else ("subtitle" if "--skip-download" in args else "video")
with open(os.path.join(here, "calls.log"), "a") as log:
    log.write(kind + "\n")
with open(os.path.join(here, "links.log"), "a") as log:
    log.write(args[-1] + "\n")
fail_if(kind)
if kind == "probe":
    sys.stdout.write(open(os.path.join(here, "probe.json")).read())
elif kind == "subtitle":
    lang = value("--sub-langs")
    shutil.copy(os.path.join(here, "captions.vtt"), output() + "." + lang + ".vtt")
else:
    out = output()
    base = out[:-4] if out.endswith(".mp4") else out
    open(base + ".f137.mp4", "w").write("part")
    shutil.copy(os.path.join(here, "clip.mp4"), out)
)PY";

// Three cues, the middle one a "[music]" cue. Local conversion of a manual track must drop that
// cue.
const QByteArray kVtt = "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello there\n\n"
                        "00:00:02.000 --> 00:00:03.000\n[music]\n\n00:00:03.000 --> 00:00:04.000\nGood bye\n";
// The SRT the task endpoint hands back. Its "Hello there." ends in a period, which separates the
// server's text from the locally converted "Hello there".
const QByteArray kServerSrt =
    "1\n00:00:00,500 --> 00:00:01,500\nHello there.\n\n2\n00:00:03,000 --> 00:00:04,000\nGood bye.\n";

// Manual tracks are en and fr. With automatic captions there are also automatic en and de, plus an
// "all,en" key with no formats. The later tests expect only three of these to be offered.
Json probeAnswer(bool withAutomatic)
{
    // A duration of 5.4 s is expected back as a video duration of 5 s.
    Json answer{{"id", "abc123"}, {"title", "A talk"}, {"duration", 5.4}};
    answer["subtitles"] = Json{{"en", Json::array({Json{{"name", "English"}}})},
                               {"fr", Json::array({Json{{"name", "French"}}})}};
    if (withAutomatic) {
        answer["automatic_captions"] = Json{{"en", Json::array({Json{{"name", "English (auto)"}}})},
                                            {"de", Json::array({Json{{"name", "German"}}})},
                                            {"all,en", Json::array()}};
    }
    return answer;
}

} // namespace

class TstYoutubeImportService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    // The server-side state: study videos, audios, edited subtitles, call counts and a failure to
    // inject.
    std::unique_ptr<test::StudyServerModel> m_model;
    // Holds the yt-dlp script, deno, an ffmpeg link, and the files the script reads (probe.json,
    // captions.vtt, clip.mp4, fail_*) and writes (calls.log, links.log).
    std::unique_ptr<QTemporaryDir> m_tools;
    std::unique_ptr<YtdlpService> m_ytdlp;
    std::unique_ptr<YoutubeImportService> m_service;
    // m_reports records every progress report. m_offered records each option list handed to the
    // picker.
    QList<YoutubeImportProgress> m_reports;
    QList<QList<YoutubeSubtitleOption>> m_offered;
    // Counters for task submissions and polls, and switches that turn the task endpoints into
    // failures. init resets all of them.
    int m_submitted = 0;
    int m_polls = 0;
    bool m_failTask = false;
    bool m_refuseSubmit = false;

    QString tool(const QString& name) const { return m_tools->filePath(name); }
    void writeTool(const QString& name, const QByteArray& content)
    {
        test::LibraryTestEnv::writeFile(tool(name), content);
    }
    // One entry per script run, "probe", "subtitle" or "video". The script logs before checking
    // its fail_ file, so failed runs count too. The list is empty when the script never ran.
    QStringList calls() const
    {
        QFile log(tool(u"calls.log"_s));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                             : QStringList();
    }

    // Serves the subtitle-task endpoints: submission returns 202 with ids "t/1", "t/2" and so on,
    // and each poll answers from the flags and the poll count.
    void serveTasks()
    {
        m_env->server->on(u"POST"_s, VttProcessingService::kSubmitPath, [this](const test::RecordedRequest&) {
            // While refusing, submission fails with a 500 carrying detail "busy" and an
            // error_code, and m_submitted does not grow.
            if (m_refuseSubmit)
                return Response::json({{"detail", "busy"}, {"error_code", "VTT_PROCESSING_FAILED"}}, 500);
            ++m_submitted;
            return Response::json({{"task_id", QStringLiteral("t/%1").arg(m_submitted).toStdString()}}, 202);
        });
        m_env->server->on(u"GET"_s, VttProcessingService::kTasksPath + u'*', [this](const test::RecordedRequest&) {
            ++m_polls;
            // A failed task answers with detail "bad". The failure test expects the text "bad
            // [2002]".
            if (m_failTask)
                return Response::json({{"status", "failed"}, {"error_code", "VTT_PARSE_FAILED"}, {"detail", "bad"}});
            // m_polls counts across all tasks. Poll 1 answers processing and poll 2 completed with
            // kServerSrt, so the first task needs two polls.
            if (m_polls % 2 == 1)
                return Response::json({{"status", "processing"}});
            return Response::json({{"status", "completed"}, {"srt_text", kServerSrt.toStdString()}});
        });
    }

    YoutubeImportService::ProgressCallback recorder()
    {
        return [this](const YoutubeImportProgress& progress) { m_reports << progress; };
    }

    // Records the offered options. With no choice the picker gives nullopt, that is, the learner
    // cancels. Otherwise it gives options.value(choice), a default option when the index is out of
    // range.
    YoutubeImportService::SubtitlePicker picker(std::optional<int> choice)
    {
        return
            [this, choice](QList<YoutubeSubtitleOption> options) -> QCoro::Task<std::optional<YoutubeSubtitleOption>> {
                m_offered << options;
                if (!choice)
                    co_return std::nullopt;
                co_return options.value(*choice);
            };
    }

    QStringList statuses() const
    {
        QStringList out;
        for (const YoutubeImportProgress& report : m_reports) {
            // Collapses consecutive equal statuses, so repeated progress reports of one stage
            // appear once.
            if (out.isEmpty() || out.last() != report.video.importStatus)
                out << report.video.importStatus;
        }
        return out;
    }

    // The rows of the local library for kProfile.
    QList<Video> rows() { return awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile))); }

    // The video's working custom subtitle file, keyed here by the video's file path. Gives an
    // empty string when the file cannot be opened.
    QString workingCopy(const QString& key)
    {
        QFile file(awaitTask(m_env->subtitleStore().getCustomSubtitlePathForVideo(key)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Gives the finished video, or a default Video after an exception. The message goes to *error
    // when a pointer is given, or to a warning otherwise.
    Video runImport(std::optional<int> choice, QString* error = nullptr, const QString& link = kLink)
    {
        try {
            return awaitTask(m_service->importFromYouTube(recorder(), picker(choice), kProfile, link));
        } catch (const std::exception& e) {
            if (error)
                *error = QString::fromUtf8(e.what());
            else
                qWarning("import failed: %s", e.what());
        }
        return {};
    }

private slots:
    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        // The import talks to the loopback server as a signed-in user.
        m_env->signIn("tok");
        m_model = std::make_unique<test::StudyServerModel>(*m_env->server);
        m_model->addProfile(kProfile, u"Main"_s, true);
        serveTasks();
        m_tools = std::make_unique<QTemporaryDir>(m_env->home.temp() + u"/tools-XXXXXX"_s);
        writeTool(u"yt-dlp"_s, kStub);
        // The script is run through its shebang, so it needs the owner's execute bit.
        QFile::setPermissions(tool(u"yt-dlp"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeTool(u"deno"_s, "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(tool(u"deno"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // ffmpeg is linked from the fixtures, and clip.mp4 is what a "video" run copies to the
        // output path.
        QVERIFY(QFile::link(test::MediaFixtures::ffmpegPath(), tool(u"ffmpeg"_s)));
        QVERIFY(QFile::copy(test::MediaFixtures::videoWithAudioMp4(), tool(u"clip.mp4"_s)));
        writeTool(u"captions.vtt"_s, kVtt);
        writeTool(u"probe.json"_s, QByteArray::fromStdString(probeAnswer(true).dump()));
        // The service looks for its tools in this directory.
        m_ytdlp = std::make_unique<YtdlpService>(m_tools->path());
        m_service = std::make_unique<YoutubeImportService>(
            m_env->providers->read(apiClientProvider), m_env->providers->read(languagePrefsServiceProvider),
            m_env->providers->read(studyRepositoryProvider), m_env->repository(), *m_ytdlp,
            m_env->providers->read(appPathServiceProvider), m_env->subtitleStore());
        // 20 ms between polls lets the two-poll task finish quickly. The 10 s limit leaves room on
        // a busy machine.
        VttPollTiming fast;
        fast.firstInterval = fast.middleInterval = fast.lateInterval = std::chrono::milliseconds(20);
        fast.limit = std::chrono::seconds(10);
        m_service->setPollTiming(fast);
        // The slots share one test object, so the records and flags from the previous test are
        // cleared.
        m_reports.clear();
        m_offered.clear();
        m_submitted = m_polls = 0;
        m_failTask = m_refuseSubmit = false;
    }

    // Torn down in reverse order of construction. The service was built from m_ytdlp and from the
    // environment's parts, so it goes first.
    void cleanup()
    {
        m_service.reset();
        m_ytdlp.reset();
        m_tools.reset();
        m_model.reset();
        m_env.reset();
    }

    // Automatic "en" and "de", manual "en" and "fr", target "en": the picker
    // offers automatic en, manual en, manual fr (a code that could not name
    // a file is not offered); the automatic caption goes through the
    // server's task.
    void automaticCaptionThroughTheServer()
    {
        // Choice 0 takes the first option offered, the automatic en track.
        const Video done = runImport(0);
        QCOMPARE(m_offered.size(), 1);
        // Each option is language, automatic flag, and a label made of the track name followed by
        // the code in parentheses.
        QList<YoutubeSubtitleOption> expected{{u"en"_s, true, u"English (auto) (en)"_s},
                                              {u"en"_s, false, u"English (en)"_s},
                                              {u"fr"_s, false, u"French (fr)"_s}};
        QCOMPARE(m_offered.first(), expected);

        QCOMPARE(done.importStatus, ImportStatus::ready);
        // The temporary "yt_" id of the local row has been replaced by the server's id.
        QVERIFY(!done.id.startsWith(u"yt_"_s));
        QCOMPARE(done.title, u"A talk"_s);
        QCOMPARE(done.duration, std::chrono::microseconds(std::chrono::seconds(5)));
        QCOMPARE(done.youtubeSubtitleSource, u"auto"_s);
        // The task id is cleared once the automatic caption has arrived.
        QVERIFY(done.youtubeSubtitleTaskId.isEmpty());
        QVERIFY(done.filePath.endsWith(u"/youtube_imports/youtube_abc123.mp4"_s));
        QVERIFY(QFile::exists(done.rawVttPath));
        // The format part yt-dlp left behind is gone; the video and its captions stay.
        QVERIFY(!QFile::exists(QDir(QFileInfo(done.filePath).path()).filePath(u"youtube_abc123.f137.mp4"_s)));
        QCOMPARE(statuses(),
                 (QStringList{u"downloading_subtitle"_s, u"downloading_video"_s, u"processing_subtitle"_s,
                              u"uploading"_s, u"ready"_s}));
        // Exactly one report names the temporary "yt_" row as replaced.
        int replaced = 0;
        for (const YoutubeImportProgress& report : m_reports)
            replaced += report.replacedId.has_value() && report.replacedId->startsWith(u"yt_"_s);
        QCOMPARE(replaced, 1);

        const QList<Video> stored = rows();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, done.id);
        QCOMPARE(m_submitted, 1);
        // The period in "Hello there." shows that the working copy came from the server's task,
        // not from local conversion.
        QVERIFY(workingCopy(done.filePath).contains(u"Hello there."_s));
        // The server got one edited subtitle in en, one audio, and exactly one video with this
        // hash.
        const auto edited = m_model->editedSubtitles.value(done.id);
        QCOMPARE(edited.size(), 1);
        QCOMPARE(QString::fromStdString(edited.first().value("language", std::string())), u"en"_s);
        QCOMPARE(m_model->audios.value(done.id), 1);
        QCOMPARE(m_model->videoIdsWithHash(kProfile, done.hash).size(), 1);
        // Each stage ran the script once.
        QCOMPARE(calls(), (QStringList{u"probe"_s, u"subtitle"_s, u"video"_s}));
    }

    // One manual subtitle and no automatic captions: no picker; the WebVTT
    // file becomes the working subtitles here, without the sound cue.
    void singleManualSubtitleWithoutPicker()
    {
        Json answer = probeAnswer(false);
        // Only manual en is left, so there is nothing to choose.
        answer["subtitles"].erase("fr");
        writeTool(u"probe.json"_s, QByteArray::fromStdString(answer.dump()));
        // A nullopt picker would cancel if it were asked, so a ready result also shows the picker
        // was not called.
        const Video done = runImport(std::nullopt);
        QVERIFY(m_offered.isEmpty());
        QCOMPARE(done.importStatus, ImportStatus::ready);
        QCOMPARE(done.youtubeSubtitleSource, u"manual"_s);
        QCOMPARE(m_submitted, 0);
        const QString copy = workingCopy(done.filePath);
        QVERIFY(copy.contains(u"Hello there"_s));
        // The "[music]" cue is dropped by the local conversion.
        QVERIFY(!copy.contains(u"[music]"_s));
    }

    void refusalsAndCancels()
    {
        QString error;
        // The picker cancels. The import fails with the cancel text, and the row stays with status
        // failed and that text as its error.
        runImport(std::nullopt, &error);
        QCOMPARE(error, u"已取消字幕选择。"_s);
        QCOMPARE(rows().first().importStatus, ImportStatus::failed);
        QCOMPARE(rows().first().importError, u"已取消字幕选择。"_s);

        // A probe answer with no subtitle keys at all fails with the "no subtitles" text.
        writeTool(u"probe.json"_s, R"({"id": "x", "title": "No subs"})");
        runImport(0, &error);
        QCOMPARE(error, u"该视频没有可用字幕。"_s);

        // A row already marked ready cannot be retried.
        Video ready = rows().first();
        ready.importStatus = ImportStatus::ready;
        QVERIFY_THROWS_EXCEPTION(YoutubeImportException,
                                 awaitTask(m_service->retryYouTubeImport(recorder(), kProfile, ready)));
        // Without a stored link, a resume is refused with its own text.
        Video noLink = rows().first();
        noLink.youtubeUrl.clear();
        try {
            awaitTask(m_service->resumeYouTubeImport(recorder(), kProfile, noLink));
            QFAIL("resumed without a link");
        } catch (const YoutubeImportException& e) {
            QCOMPARE(QString::fromUtf8(e.what()), u"无法继续：缺少 YouTube 链接。"_s);
        }
    }

    // A failure at each stage: the row is marked failed with the message and
    // keeps what was reached; a retry completes the import without a second
    // video download or a second server video.
    void failureAtEachStageThenRetry_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("message");
        // Only the "video" stage runs the video download twice: its failed run is logged, and the
        // retry downloads again. Earlier stages stop before the download, and later ones keep the
        // file.
        QTest::addColumn<int>("videoDownloads"); // over both runs
        QTest::newRow("probe") << u"probe"_s << u"获取视频元数据失败。请检查链接或更新应用。"_s << 1;
        QTest::newRow("subtitle download") << u"subtitle"_s << u"字幕下载失败：ERROR: boom"_s << 1;
        QTest::newRow("task refused") << u"submit"_s << u"busy [2000]"_s << 1;
        QTest::newRow("video download") << u"video"_s << u"视频下载失败：ERROR: boom"_s << 2;
        QTest::newRow("task failed") << u"task"_s << u"bad [2002]"_s << 1;
        QTest::newRow("registration") << u"create"_s << u"在服务器创建视频失败。"_s << 1;
    }
    void failureAtEachStageThenRetry()
    {
        QFETCH(QString, stage);
        QFETCH(QString, message);
        QFETCH(int, videoDownloads);
        // These stages fail through the script: it prints "ERROR: boom" and exits with 1.
        if (stage == u"probe" || stage == u"subtitle" || stage == u"video")
            writeTool(u"fail_"_s + stage, "ERROR: boom");
        m_refuseSubmit = stage == u"submit";
        m_failTask = stage == u"task";
        // The model fails the first create call.
        if (stage == u"create")
            m_model->failure = {.kind = test::StudyServerModel::kCreate, .atCall = 1};

        QString error;
        runImport(0, &error);
        // Only the first space-separated word is compared; for the subtitle stage that is
        // "字幕下载失败：ERROR:".
        QVERIFY2(error.startsWith(message.section(u' ', 0, 0)), qPrintable(error));
        QList<Video> stored = rows();
        QCOMPARE(stored.size(), 1);
        const Video failed = stored.first();
        QCOMPARE(failed.importStatus, ImportStatus::failed);
        QCOMPARE(failed.importError, error);
        // The row keeps its temporary "yt_" id, because registration on the server was not
        // completed.
        QVERIFY(failed.id.startsWith(u"yt_"_s));
        // From the video stage on, the raw WebVTT file is kept, and from the task stage on the
        // video file is kept too, for the retry to reuse.
        if (stage == u"video" || stage == u"task" || stage == u"create")
            QVERIFY(QFile::exists(failed.rawVttPath)); // kept for the retry
        if (stage == u"task" || stage == u"create")
            QVERIFY(QFile::exists(failed.filePath));

        // Every injected failure is cleared before the retry.
        QFile::remove(tool(u"fail_"_s + stage));
        m_refuseSubmit = m_failTask = false;
        m_model->failure = {};
        const Video done = awaitTask(m_service->retryYouTubeImport(recorder(), kProfile, failed));
        QCOMPARE(done.importStatus, ImportStatus::ready);
        stored = rows();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, done.id);
        QCOMPARE(int(calls().count(u"video"_s)), videoDownloads);
        // The retry must reuse the server video rather than create a second one with the same
        // hash.
        QCOMPARE(m_model->videoIdsWithHash(kProfile, done.hash).size(), 1);
        QVERIFY(workingCopy(done.filePath).contains(u"Hello there"_s));
    }

    // A site's video id holding "%": the files keep it as it is, not read as
    // a field of yt-dlp's output template.
    void aPercentInTheVideoId()
    {
        Json answer = probeAnswer(false);
        // The script expands "%(field)s" and "%%" in its -o template. The file name only keeps the
        // id literally if the service escapes the "%" signs it passes.
        answer["id"] = "50%(title)s%%d";
        writeTool(u"probe.json"_s, QByteArray::fromStdString(answer.dump()));
        // With no automatic captions the options are manual en and fr, so choice 1 is fr, and the
        // raw file ends in "_fr.fr.vtt".
        const Video done = runImport(1);
        QCOMPARE(done.importStatus, ImportStatus::ready);
        QVERIFY2(done.filePath.endsWith(u"/youtube_50%(title)s%%d.mp4"_s), qPrintable(done.filePath));
        QVERIFY(QFile::exists(done.filePath));
        QVERIFY2(done.rawVttPath.endsWith(u"/youtube_50%(title)s%%d_fr.fr.vtt"_s), qPrintable(done.rawVttPath));
        QVERIFY(workingCopy(done.filePath).contains(u"Hello there"_s));
    }

    // A bare "%" in a link (not followed by two hex digits), as browsers
    // take it: the import runs, and yt-dlp gets the "%" written as "%25".
    void aBarePercentInTheLink_data()
    {
        // A bare "%" is written as "%25", surrounding spaces are trimmed, and an existing "%25" is
        // left as it is.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("sent");
        QTest::newRow("bare") << u"https://127.0.0.1/watch?v=a%b"_s << u"https://127.0.0.1/watch?v=a%25b"_s;
        QTest::newRow("at the end") << u" https://127.0.0.1/watch?v=ab% "_s << u"https://127.0.0.1/watch?v=ab%25"_s;
        QTest::newRow("already encoded") << u"https://127.0.0.1/watch?v=a%25b"_s
                                         << u"https://127.0.0.1/watch?v=a%25b"_s;
    }

    void aBarePercentInTheLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, sent);
        QString error;
        const Video done = runImport(1, &error, link);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(done.importStatus, ImportStatus::ready);
        QCOMPARE(calls(), (QStringList{u"probe"_s, u"subtitle"_s, u"video"_s}));
        QFile log(tool(u"links.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The script logs its last argument, so all three runs must have received the same encoded
        // link.
        QCOMPARE(QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts), QStringList(3, sent));
    }

    // The same file already on the server: its id is taken, nothing created.
    void anExistingServerVideoIsReused()
    {
        // The existing server video has the same file name, but its hash differs from the computed
        // one; it is still taken.
        m_model->videos.push_back(
            {{"id", "srv-old"}, {"profile", kProfile}, {"file_name", "youtube_abc123.mp4"}, {"hash", "other"}});
        const Video done = runImport(1);
        QCOMPARE(done.id, u"srv-old"_s);
        QCOMPARE(m_model->calls.value(test::StudyServerModel::kCreate), 0);
    }

    // The learner cancels while the server answers one of the run's
    // requests: the run stops at its next step and sends nothing more but
    // the removal of a server video it had created; it writes no failure and
    // leaves no row and no file of the video.
    void aCancelStopsTheRunWhereItIs_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("during");
        QTest::addColumn<QStringList>("toolRuns");
        const QStringList all{u"probe"_s, u"subtitle"_s, u"video"_s};
        QTest::newRow("subtitle task") << u"POST"_s << VttProcessingService::kSubmitPath
                                       << QStringList{u"probe"_s, u"subtitle"_s};
        QTest::newRow("task polled") << u"GET"_s << VttProcessingService::kTasksPath << all;
        QTest::newRow("server video") << u"POST"_s << u"/api/study/videos/"_s << all;
        QTest::newRow("its audio") << u"POST"_s << u"/add_audio/"_s << all;
    }
    void aCancelStopsTheRunWhereItIs()
    {
        QFETCH(QString, method);
        QFETCH(QString, during);
        QFETCH(QStringList, toolRuns);
        // On the first request matching method and path fragment, once a progress report has given
        // the row id, cancelImport is started from the server's requestReceived signal. The
        // methods of later requests are collected in afterCancel.
        std::optional<QCoro::Task<std::optional<Video>>> cancelling;
        QStringList afterCancel;
        const QMetaObject::Connection hook = connect(
            m_env->server.get(), &test::FakeServer::requestReceived, this, [&](const test::RecordedRequest& request) {
                if (cancelling)
                    afterCancel << request.method;
                else if (request.method == method && request.path.contains(during) && !m_reports.isEmpty())
                    cancelling.emplace(m_service->cancelImport(m_reports.last().video.id));
            });
        QString error;
        runImport(0, &error);
        disconnect(hook);
        QCOMPARE(error, YoutubeImportCancelled::kMessage);
        QVERIFY(cancelling);
        // The cancel task itself resolves to nullopt.
        QCOMPARE(awaitTask(std::move(*cancelling)), std::nullopt);
        // After the cancel, at most a single DELETE may reach the server.
        QVERIFY2(afterCancel.isEmpty() || afterCancel == QStringList{u"DELETE"_s}, qPrintable(afterCancel.join(u' ')));
        QVERIFY(rows().isEmpty());
        QVERIFY(m_model->videos.empty());
        // Cancelling during the task submission stops the run before the video download.
        QCOMPARE(calls(), toolRuns);
        const QString folder =
            m_env->providers->read(appPathServiceProvider).getSubdirectory(YoutubeImportService::kFolder);
        // No file of the video is left in the import folder.
        QCOMPARE(QDir(folder).entryList({u"youtube_abc123*"_s}, QDir::Files), QStringList());
        for (const YoutubeImportProgress& report : std::as_const(m_reports)) {
            QVERIFY(report.video.importStatus != ImportStatus::ready);
            QVERIFY(report.video.importStatus != ImportStatus::failed);
        }
    }

    // A resume while the same video's import runs is refused untouched.
    void oneRunPerVideo()
    {
        // The first import waits in the picker.
        std::optional<QCoro::Task<Video>> first;
        // The picker sets picking and then waits 400 ms, which keeps the first run active while
        // the resume is tried.
        bool picking = false;
        auto slowPicker =
            [&picking](QList<YoutubeSubtitleOption> options) -> QCoro::Task<std::optional<YoutubeSubtitleOption>> {
            picking = true;
            co_await QCoro::sleepFor(std::chrono::milliseconds(400));
            co_return options.first();
        };
        // The first import is started but not awaited; QTRY_VERIFY runs the event loop until it
        // reaches the picker.
        first.emplace(m_service->importFromYouTube(recorder(), slowPicker, kProfile, kLink));
        QTRY_VERIFY(picking);
        // The local row exists already while the picker is waiting.
        const Video running = rows().first();
        QVERIFY(m_service->isActive(running));
        try {
            awaitTask(m_service->resumeYouTubeImport(recorder(), kProfile, running));
            QFAIL("a second run started");
        } catch (const YoutubeImportException& e) {
            QCOMPARE(QString::fromUtf8(e.what()), u"该导入任务已在运行。"_s);
        }
        // Once awaited, the first run finishes and is no longer active.
        const Video done = awaitTask(std::move(*first));
        QCOMPARE(done.importStatus, ImportStatus::ready);
        QVERIFY(!m_service->isActive(done));
    }
};

// No GUI is needed; the core event loop drives the coroutines, timers and the loopback server.
QTEST_GUILESS_MAIN(TstYoutubeImportService)
#include "tst_youtube_import_service.moc"
