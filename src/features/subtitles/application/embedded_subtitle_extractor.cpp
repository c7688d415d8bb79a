/*
 * Extracts one embedded subtitle stream from a media file to SRT by running ffmpeg, trying streams
 * in streamOrder's order until one converts. Each run writes to a uniquely named partial file
 * beside the output. Only a successful, non-empty result replaces the output, and the partial is
 * removed on every exit. A run that finishes after the extractor is gone returns false without
 * writing the output.
 */
#include "features/subtitles/application/embedded_subtitle_extractor.h"

#include "core/logging/log_categories.h"
#include "core/errors/app_error.h"
#include "features/subtitles/data/subtitle_parsers.h"
#include "core/utils/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace parlowen {

namespace {

// Streams 0:s:0 to 0:s:7 are tried after the chosen one.
constexpr int kLastStreamTried = 7;

} // namespace

EmbeddedSubtitleExtractor::EmbeddedSubtitleExtractor(std::shared_ptr<FFmpegService> ffmpeg)
    : m_ffmpeg(ffmpeg ? std::move(ffmpeg) : std::shared_ptr<FFmpegService>(FFmpegService::create()))
{}

QStringList EmbeddedSubtitleExtractor::streamOrder(const QString& trackId)
{
    const auto number = subtitle_parsers::parseWholeNumber(trackId);
    // Track ids count from 1 and ffmpeg's from 0. For example, "3" gives 2, so the order is 0:s:2,
    // 0:s:0, 0:s:1, 0:s:3 … 0:s:7. "0" or "abc" give 0:s:0 to 0:s:7, and "12" puts 0:s:11 before
    // those eight.
    const int first = number && *number > 0 ? *number - 1 : 0;
    QStringList streams{QStringLiteral("0:s:%1").arg(first)};
    for (int i = 0; i <= kLastStreamTried; ++i) {
        if (i != first)
            streams.append(QStringLiteral("0:s:%1").arg(i));
    }
    return streams;
}

QCoro::Task<bool> EmbeddedSubtitleExtractor::extractToSrt(QString mediaPath, QString outputSrtPath, QString trackId)
{
    QDir().mkpath(QFileInfo(outputSrtPath).absolutePath());
    // ffmpeg writes a temporary file beside the output (ending in ".srt", so
    // it picks the SubRip muxer), renamed over the output only when it holds
    // something: the output is often the learner's working copy, and a failed
    // run must not leave it deleted or half written.
    const QFileInfo target(outputSrtPath);
    // For the output /subs/movie.en.srt, the partial is /subs/.movie.en.<12 UUID
    // characters>.partial.srt; the random part keeps runs for the same output apart.
    const QString partial = target.absolutePath() + QStringLiteral("/.") + target.completeBaseName()
        + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".partial.srt");
    // Destroyed with the coroutine frame, so the partial is removed after a rename, a failure, an
    // exception or an abandoned run alike.
    struct RemovePartial {
        QString path;
        ~RemovePartial() { QFile::remove(path); }
    } removePartial{partial};
    try {

        if (mediaPath.startsWith(QStringLiteral("content://"))) {
            // No content provider on this platform answers with a local copy.
            qCDebug(lcSubtitles).noquote() << QStringLiteral(
                "[EmbeddedSubtitleExtractor] copy to cache returned empty for content URI; aborting extraction");
            co_return false;
        }

        // Taken before the first await; a false guard after an ffmpeg run means the extractor is
        // gone and none of its members may be used.
        const auto alive = m_life.watch();
        const QStringList streams = streamOrder(trackId);
        qCDebug(lcSubtitles).noquote() << QStringLiteral(
                                              "[EmbeddedSubtitleExtractor] mapped track.id=%1 -> ffmpeg index=%2")
                                              .arg(trackId, streams.first());

        bool converted = false;
        for (const QString& stream : streams) {
            // -y lets ffmpeg overwrite a partial left by a stream that failed earlier.
            const QStringList arguments{
                QStringLiteral("-y"),   QStringLiteral("-i"),  mediaPath, QStringLiteral("-map"), stream,
                QStringLiteral("-c:s"), QStringLiteral("srt"), partial};
            qCDebug(lcSubtitles).noquote()
                << QStringLiteral("[EmbeddedSubtitleExtractor] running ffmpeg with args: ") + arguments.join(u' ');
            auto running = m_ffmpeg->execute(arguments);
            const FFmpegResult result = co_await std::move(running);
            if (!alive)
                co_return false;
            if (result.exitCode == 0) {
                converted = true;
                break;
            }
            qCDebug(lcSubtitles).noquote()
                << QStringLiteral("[EmbeddedSubtitleExtractor] ffmpeg failed (code=%1):\n").arg(result.exitCode)
                    + result.logs();
            if (result.timedOut) {
                // The input itself does not deliver (a FIFO, a stalled share):
                // every other stream would hang the same way.
                qCDebug(lcSubtitles).noquote()
                    << QStringLiteral("[EmbeddedSubtitleExtractor] ffmpeg made no progress reading ") + mediaPath
                        + QStringLiteral("; not trying the other streams");
                break;
            }
        }
        if (!converted)
            co_return false;

        const QFileInfo output(partial);
        // A zero exit alone is not enough: the partial must exist and hold at least one byte,
        // otherwise the old output stays as it was.
        if (!output.isFile())
            co_return false;
        qCDebug(lcSubtitles).noquote()
            << QStringLiteral("[EmbeddedSubtitleExtractor] output size = %1 bytes").arg(output.size());
        if (output.size() < 1)
            co_return false;
        AtomicFile::replaceWith(partial, outputSrtPath);
        co_return true;
    } catch (const std::exception& error) {
        qCDebug(lcSubtitles).noquote() << QStringLiteral("[EmbeddedSubtitleExtractor] exception during extraction: ")
                + formatErrorText(error);
    }
    co_return false;
}

} // namespace parlowen
