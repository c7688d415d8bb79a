// An owner that goes while the tool it started runs: the tool ends later,
// the waiting coroutine resumes and must not reach the owner. A stub ffmpeg
// waits for the test's word, then writes its output and exits 0.

#include "core/process/ffmpeg_service.h"
#include "core/storage/app_path_service.h"
#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "support/await_task.h"
#include "support/temp_home.h"
#include "support/tool_stub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QCoro::Task<QString> extractionOf(QCoro::Task<bool> call)
{
    const bool written = co_await std::move(call);
    co_return written ? u"written"_s : u"not written"_s;
}

QCoro::Task<QString> waveformOf(QCoro::Task<std::optional<SubtitleWaveformData>> call)
{
    const std::optional<SubtitleWaveformData> data = co_await std::move(call);
    co_return data&& QFileInfo(data->imagePath).isFile() ? u"picture stored"_s : u"no picture"_s;
}

} // namespace

class TstOwnerGoneProcess : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    QString m_tools;
    QString m_go;     // the stub goes on once this file exists
    QString m_ended;  // and leaves this behind when it has written its output
    QString m_output; // the extraction's target
    std::unique_ptr<EmbeddedSubtitleExtractor> m_extractor;
    std::unique_ptr<SubtitleWaveformService> m_waveforms;

    struct Scenario {
        QCoro::Task<QString> call;
        std::function<void()> dropOwner;
    };

    Scenario scenario(const QString& owner)
    {
        const auto ffmpeg = std::make_shared<FFmpegServiceImpl>(m_tools);
        if (owner == u"subtitle extractor"_s) {
            m_extractor = std::make_unique<EmbeddedSubtitleExtractor>(ffmpeg);
            return {extractionOf(m_extractor->extractToSrt(m_home->root() + u"/clip.mkv"_s, m_output, u"1"_s)),
                    [this] { m_extractor.reset(); }};
        }
        // The waveform service hands its copies to the run, which finishes
        // for its caller.
        m_waveforms = std::make_unique<SubtitleWaveformService>(ffmpeg, [](const QString&) { return true; });
        SubtitleCue cue;
        cue.startTime = 2s;
        cue.endTime = 4s;
        Video video;
        video.filePath = m_home->root() + u"/clip.mkv"_s;
        video.duration = 60s;
        return {waveformOf(m_waveforms->generateForCue(false, false, cue, std::nullopt, std::nullopt, video)),
                [this] { m_waveforms.reset(); }};
    }

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        AppPathService::resetForTests();
        m_tools = m_home->root() + u"/tools"_s;
        QVERIFY(QDir().mkpath(m_tools));
        m_go = m_home->root() + u"/go"_s;
        m_ended = m_home->root() + u"/ended"_s;
        m_output = m_home->root() + u"/out/clip.srt"_s;
        QByteArray script = "#!/bin/sh\n"
                            "for out; do :; done\n" // ffmpeg's last argument: the output
                            "while [ ! -e 'GO' ]; do sleep 0.02; done\n"
                            "printf '1\\n00:00:01,000 --> 00:00:02,000\\nhi\\n' > \"$out\"\n"
                            ": > 'ENDED'\n";
        script.replace("GO", QFile::encodeName(m_go)).replace("ENDED", QFile::encodeName(m_ended));
        test::writeExecutable(m_tools + u"/ffmpeg"_s, script);
    }

    void cleanup()
    {
        m_extractor.reset();
        m_waveforms.reset();
        m_home.reset();
        AppPathService::resetForTests();
    }

    void ownerGoesWhileTheToolRuns_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("outputWritten");

        QTest::newRow("subtitle extraction") << u"subtitle extractor"_s << u"not written"_s << false;
        QTest::newRow("waveform picture") << u"waveform service"_s << u"picture stored"_s << false;
    }
    void ownerGoesWhileTheToolRuns()
    {
        QFETCH(QString, owner);
        Scenario running = scenario(owner);
        test::Outcome<QString> outcome;
        // The tool is started before the first wait, so it runs now.
        auto collecting = test::collect(std::move(running.call), &outcome);
        QVERIFY(!outcome.done);
        running.dropOwner();

        QFile go(m_go);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 60000);
        QVERIFY2(QFileInfo::exists(m_ended), "the tool ran to its end");
        QCOMPARE(outcome.error, QString());
        QTEST(outcome.value.value_or(QString()), "outcome");
        QTEST(QFileInfo::exists(m_output), "outputWritten");
    }
};

QTEST_GUILESS_MAIN(TstOwnerGoneProcess)
#include "tst_owner_gone_process.moc"
