/*
 * Packs a video's media file and a subtitle file into one Matroska file with ffmpeg, copying
 * streams without re-encoding. exportMkv checks the inputs with validateInputs, derives the target
 * with exportPath and refuses it when isSameFile matches the source. It then holds the
 * application's pending writes, records a temporary name from temporaryPathFor, and runs ffmpeg
 * with ffmpegArguments into that temporary file while ProgressReader turns standard output into
 * progress reports. After a clean run, placeOnWorker moves the file over the target; any failure
 * after the run removes the temporary file and rethrows. removeLeftovers, filtered by
 * isTemporaryName, clears what killed runs left.
 */
#include "features/library/application/mkv_export_service.h"

#include "core/async/pending_writes.h"
#include "core/logging/log_categories.h"
#include "core/process/ffmpeg_service.h"
#include "core/process/process_runner.h"
#include "core/storage/app_path_service.h"
#include "core/storage/leftover_files.h"
#include "core/utils/atomic_file.h"
#include "core/utils/filename_sanitizer.h"
#include "features/subtitles/application/subtitle_service.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace parlowen {

namespace {

// Prefix of every log line this file writes.
const QString kTag = QStringLiteral("[MkvExport] ");

QString absoluteCleanPath(const QString& path)
{
    // Relative paths resolve against the current working directory, and cleanPath folds ".", ".."
    // and doubled separators; e.g. "out/../a.mkv" run from "/home/u" gives "/home/u/a.mkv".
    // isSameFile compares this form and fileUrl passes it to ffmpeg.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// ffmpeg takes an argument after "-i" or at the output's place as a URL:
// "pipe:0", "concat:a|b" or, for the output, "-x" would not be the file
// meant. An absolute path behind the file protocol can only be that file.
QString fileUrl(const QString& path)
{
    // E.g. a file named "-x.mkv" in the current folder becomes "file:" plus its absolute path,
    // which cannot be read as an option; on Windows the separators become backslashes.
    return QStringLiteral("file:") + QDir::toNativeSeparators(absoluteCleanPath(path));
}

bool isNonEmptyFile(const QString& path)
{
    // A zero-byte file fails this check just like a missing one, whether it is the subtitle input
    // or ffmpeg's output.
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// ffmpeg's error lines name the part that failed ("[mov,mp4,... @ 0x55d0...] ")
// and the files by the addresses it was given ("file:/..."); the learner is
// shown the reason with the plain path.
QString readableFailure(const QString& output)
{
    static const QRegularExpression context(QStringLiteral("\\[[^\\]\\n]* @ 0x[0-9a-fA-F]+\\] "));
    // Matches "file:" only at a line start or after whitespace, and "\\1" puts that character
    // back, so "Invalid data: file:/v/a.mp4" becomes "Invalid data: /v/a.mp4".
    static const QRegularExpression address(QStringLiteral("(^|\\s)file:"), QRegularExpression::MultilineOption);
    QString text = output;
    text.remove(context);
    text.replace(address, QStringLiteral("\\1"));
    // An output that is only whitespace and removed prefixes gives an empty string, for which
    // exportMkv uses kRunFailed.
    return text.trimmed();
}

// Turns ffmpeg's "-progress" lines (key=value, one report ending with
// "progress=continue" or "progress=end") into progress reports.
class ProgressReader {
public:
    // `total` is the video's duration, or 0 when it is unknown, in which case fraction() gives
    // none.
    ProgressReader(std::chrono::microseconds total, std::function<void(const MkvExportProgress&)> listener)
        : m_listener(std::move(listener))
    {
        m_progress.total = total;
    }

    void feed(const QByteArray& piece)
    {
        // Pieces can split anywhere; only complete lines are parsed, and the text after the last
        // newline waits in m_pending. E.g. feed("out_time_us=12") then feed("00\nprogress=end\n")
        // parses "out_time_us=1200" and then the end line. trimmed also drops a "\r".
        m_pending += piece;
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            take(line);
        }
    }

private:
    void take(const QByteArray& line)
    {
        // A line without '=', or one that starts with it, has no key and is ignored.
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            return;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        // `done` only rises, because std::max keeps an earlier larger value. A negative or
        // unparsable value leaves it unchanged.
        if (key == "out_time_us") {
            bool ok = false;
            const qint64 micros = value.toLongLong(&ok);
            if (ok && micros >= 0)
                m_progress.done = std::max(m_progress.done, std::chrono::microseconds(micros));
        } else if (key == "progress") {
            // Each "progress" line closes one report, so the listener gets one call per report
            // carrying the latest `done`. `finished` is true only in the "end" report.
            m_progress.finished = value == "end";
            if (m_listener)
                m_listener(m_progress);
        }
    }

    std::function<void(const MkvExportProgress&)> m_listener;
    MkvExportProgress m_progress;
    QByteArray m_pending;
};

// Puts the finished file in place (synced, then renamed over the target) on
// a worker thread: syncing a large file would stall the window for as long.
QCoro::Task<void> placeOnWorker(QString from, QString to)
{
    // The lambda holds copies of both paths and returns a failure as text instead of throwing
    // across threads. Both AppError and any std::exception become a message.
    QFuture<std::optional<QString>> future = QtConcurrent::run([from, to]() -> std::optional<QString> {
        try {
            AtomicFile::replaceWith(from, to);
            return std::nullopt;
        } catch (const AppError& error) {
            return error.message();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    });
    // Resumes once the worker is done; the text is rethrown as AppError, so callers see a single
    // error type whatever failed in the move.
    const std::optional<QString> failure = co_await future;
    if (failure)
        throw AppError(*failure);
}

} // namespace

QString toString(MkvExportFailureKind kind)
{
    switch (kind) {
    case MkvExportFailureKind::failed:
        return QStringLiteral("MkvExportFailureKind.failed");
    case MkvExportFailureKind::unavailableTool:
        return QStringLiteral("MkvExportFailureKind.unavailableTool");
    case MkvExportFailureKind::unavailableSubtitle:
        return QStringLiteral("MkvExportFailureKind.unavailableSubtitle");
    case MkvExportFailureKind::inaccessibleVideo:
        return QStringLiteral("MkvExportFailureKind.inaccessibleVideo");
    case MkvExportFailureKind::cancelled:
        return QStringLiteral("MkvExportFailureKind.cancelled");
    }
    // Reached only for a value outside the enum, since each case returns.
    return {};
}

std::optional<double> MkvExportProgress::fraction() const
{
    // `finished` wins even when the total is unknown.
    if (finished)
        return 1.0;
    if (total.count() <= 0)
        return std::nullopt;
    // E.g. done 30 s of total 120 s gives 0.25; a done beyond the total, such as 130 s, is clamped
    // to 1.0.
    return std::clamp(double(done.count()) / double(total.count()), 0.0, 1.0);
}

MkvExportService::MkvExportService(std::shared_ptr<FFmpegService> ffmpeg, std::chrono::milliseconds progressInterval,
                                   std::shared_ptr<TemporaryFileRecords> records, PendingWrites* pendingWrites)
    : m_ffmpeg(std::move(ffmpeg))
    , m_progressInterval(progressInterval)
    , m_records(std::move(records))
    , m_pendingWrites(pendingWrites)
{}

QString MkvExportService::suggestedFileName(const Video& video)
{
    // A blank title falls back to fileName, or to filePath when fileName is empty.
    // completeBaseName strips only the last extension, so "clip.part1.mp4" gives "clip.part1".
    QString name = video.title.trimmed();
    if (name.isEmpty())
        name = QFileInfo(video.fileName.isEmpty() ? video.filePath : video.fileName).completeBaseName();
    return FilenameSanitizer::sanitizeForExport(name) + kSuffix;
}

QString MkvExportService::exportPath(const QString& outputPath)
{
    const QFileInfo info(absoluteCleanPath(outputPath));
    QString name = info.fileName();
    // The suffix check ignores case, so "/out/Film.MKV" becomes "Film" plus ".mkv": never a
    // doubled suffix, always lower case. Only the file name is sanitized, not the folder.
    if (name.endsWith(kSuffix, Qt::CaseInsensitive))
        name.chop(kSuffix.size());
    return QDir(info.absolutePath()).filePath(FilenameSanitizer::sanitizeForExport(name) + kSuffix);
}

bool MkvExportService::isSameFile(const QString& a, const QString& b)
{
    const QString left = absoluteCleanPath(a);
    const QString right = absoluteCleanPath(b);
#ifdef _WIN32
    constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    // This test catches identical paths even when neither file exists yet, which the filesystem
    // check below cannot.
    if (QString::compare(left, right, kCase) == 0)
        return true;
    // Links, and folders that ignore case whatever the system: the same file
    // under another name. Fails (false) when either does not exist.
    std::error_code error;
    // The error_code overload does not throw. toStdU16String carries non-ASCII names over intact.
    const bool same = std::filesystem::equivalent(std::filesystem::path(left.toStdU16String()),
                                                  std::filesystem::path(right.toStdU16String()), error);
    return !error && same;
}

QString MkvExportService::temporaryPathFor(const QString& path)
{
    const QFileInfo info(path);
    const QDir folder(info.absolutePath());
    // The leading dot and the target's folder keep the part file beside the target, and the
    // microsecond stamp makes a clash unlikely.
    const QString stem = QStringLiteral(".") + info.completeBaseName() + QStringLiteral(".parlowen-")
        + QString::number(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    const QString end = QStringLiteral(".tmp.mkv");
    QString candidate = folder.filePath(stem + end);
    // On a clash, tries -1, -2 and so on, taking the first name not present when checked.
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = folder.filePath(stem + QStringLiteral("-%1").arg(n) + end);
    return candidate;
}

bool MkvExportService::isTemporaryName(const QString& path)
{
    // Accepts exactly the shapes temporaryPathFor builds, tested on the file name alone: a leading
    // dot, ".parlowen-" with digits, an optional "-n", and ".tmp.mkv".
    static const QRegularExpression kName(QStringLiteral("^\\..*\\.parlowen-[0-9]+(-[0-9]+)?\\.tmp\\.mkv$"));
    return kName.match(QFileInfo(path).fileName()).hasMatch();
}

QString MkvExportService::defaultRecordsFolder(AppPathService& paths)
{
    return paths.getSubdirectory(QStringLiteral("exports_in_progress"));
}

int MkvExportService::removeLeftovers(const QString& recordsFolder)
{
    // Returns what TemporaryFileRecords::removeLeftovers returns, passing isTemporaryName as its
    // name check.
    return TemporaryFileRecords(recordsFolder).removeLeftovers(&MkvExportService::isTemporaryName);
}

// "-stats_period" is in seconds with three decimals, so 250 ms gives "0.250". The "?" in "0:v?"
// and "0:a?" makes those maps optional, so a file without audio still exports. "1:0" is the
// subtitle file's first stream. "-map_metadata 0" takes the media file's metadata, "-c copy"
// avoids re-encoding, and "-f matroska" fixes the container regardless of the name.
QStringList MkvExportService::ffmpegArguments(const QString& videoPath, const QString& subtitlePath,
                                              const QString& temporaryPath, std::chrono::milliseconds progressInterval)
{
    // Only errors on standard error, so a failure's message is the reason
    // alone; progress goes to standard output, which keeps the runner's
    // inactivity limit from taking a long copy for a hung one.
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-nostdin"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-nostats"),
            QStringLiteral("-progress"),
            QStringLiteral("pipe:1"),
            QStringLiteral("-stats_period"),
            QString::number(double(progressInterval.count()) / 1000.0, 'f', 3),
            QStringLiteral("-y"),
            QStringLiteral("-i"),
            fileUrl(videoPath),
            QStringLiteral("-i"),
            fileUrl(subtitlePath),
            QStringLiteral("-map"),
            QStringLiteral("0:v?"),
            QStringLiteral("-map"),
            QStringLiteral("0:a?"),
            QStringLiteral("-map"),
            QStringLiteral("1:0"),
            QStringLiteral("-map_metadata"),
            QStringLiteral("0"),
            QStringLiteral("-c"),
            QStringLiteral("copy"),
            QStringLiteral("-metadata:s:s:0"),
            QStringLiteral("title=") + kSubtitleStreamTitle,
            QStringLiteral("-f"),
            QStringLiteral("matroska"),
            fileUrl(temporaryPath)};
}

QCoro::Task<void> MkvExportService::validateInputs(QString subtitlePath, Video video)
{
    const QFileInfo media(video.filePath);
    // The video is checked first, so when both inputs are bad the failure is inaccessibleVideo; a
    // whitespace-only path is refused before any disk access.
    if (video.filePath.trimmed().isEmpty() || !media.isFile() || !media.isReadable())
        throw MkvExportException(MkvExportFailureKind::inaccessibleVideo, kInaccessibleVideo);
    if (!isNonEmptyFile(subtitlePath))
        throw MkvExportException(MkvExportFailureKind::unavailableSubtitle, kUnavailableSubtitle);
    bool usable = false;
    try {
        // The subtitle must parse into at least one entry. A parse exception is only logged and
        // ends as unavailableSubtitle instead of propagating.
        auto parsing = SubtitleService::parseSubtitleFile(subtitlePath);
        usable = !(co_await std::move(parsing)).isEmpty();
    } catch (const std::exception& error) {
        qCInfo(lcLibrary).noquote() << kTag + QStringLiteral("subtitle unreadable: ") + formatErrorText(error);
    }
    if (!usable)
        throw MkvExportException(MkvExportFailureKind::unavailableSubtitle, kUnavailableSubtitle);
}

QCoro::Task<QString> MkvExportService::exportMkv(QString outputPath, QString subtitlePath, Video video,
                                                 MkvExportControl control)
{
    // The close stops the run through it when the caller gave none.
    const std::shared_ptr<ProcessCancellation> cancellation = control.cancellation
        ? control.cancellation
        : std::make_shared<ProcessCancellation>();
    // Copies: the export finishes (and cleans up) even when the service goes
    // while it runs.
    const std::shared_ptr<FFmpegService> ffmpeg = m_ffmpeg;
    const std::chrono::milliseconds progressInterval = m_progressInterval;
    const std::shared_ptr<TemporaryFileRecords> records = m_records;
    const QPointer<PendingWrites> pendingWrites = m_pendingWrites;
    // Called between steps: after taking the hold, after ffmpeg returns, and just before placing
    // the file.
    const auto stopIfCancelled = [&cancellation] {
        if (cancellation && cancellation->isCancelled())
            throw MkvExportException(MkvExportFailureKind::cancelled, kCancelled);
    };

    auto validating = validateInputs(subtitlePath, video);
    co_await std::move(validating);
    // Input validation runs first, so a bad input is reported before a missing output path.
    if (outputPath.trimmed().isEmpty())
        throw MkvExportException(MkvExportFailureKind::failed, kNoOutputPath);
    const QString target = exportPath(outputPath);
    // Compares the sanitized target, so choosing the source "movie.mkv" itself as output is
    // refused before anything is written.
    if (isSameFile(target, video.filePath))
        throw MkvExportException(MkvExportFailureKind::failed, kSameAsSource);
    // The application's close stops ffmpeg and waits until the part file and
    // its record are gone; a close already under way stops the run here.
    const std::unique_ptr<PendingWrites::Hold> held = pendingWrites
        ? pendingWrites->hold([cancellation] { cancellation->cancel(); })
        : nullptr;
    // Catches a close that began before the hold was taken.
    stopIfCancelled();

    // `recorded` is declared after `held`, so on every exit the record is destroyed first and the
    // hold ends last. The close therefore finds the record gone once it is released.
    const QString temporary = temporaryPathFor(target);
    // Recorded before ffmpeg writes it; the record goes when this run ends.
    const std::unique_ptr<TemporaryFileRecords::Entry> recorded = records ? records->record(temporary) : nullptr;
    // A zero or negative duration becomes 0, an unknown total.
    ProgressReader progress(video.duration.count() > 0 ? video.duration : std::chrono::microseconds(0),
                            control.onProgress);
    FFmpegRunOptions options;
    options.cancellation = cancellation;
    // Captures `progress` by reference; it lives in this coroutine's frame across the co_await
    // below.
    options.onStandardOutput = [&progress](const QByteArray& piece) { progress.feed(piece); };
    qCInfo(lcLibrary).noquote() << kTag + QStringLiteral("exporting ") + video.filePath + QStringLiteral(" to ")
            + target;
    auto running = ffmpeg->executeWith(ffmpegArguments(video.filePath, subtitlePath, temporary, progressInterval),
                                       std::move(options));
    const FFmpegResult result = co_await std::move(running);

    try {
        // Both ffmpeg reporting a cancel and a cancel arriving after it exited end as `cancelled`.
        // Being inside the try, both remove the temporary file.
        if (result.cancelled)
            throw MkvExportException(MkvExportFailureKind::cancelled, kCancelled);
        stopIfCancelled();
        if (result.exitCode != 0) {
            // Standard output holds only progress reports here.
            const QString message = readableFailure(result.stderrText);
            // Only exit code -1 together with that text counts as a missing ffmpeg; every other
            // nonzero exit is `failed`.
            const bool missingTool = result.exitCode == -1
                && message.toLower().contains(QStringLiteral("ffmpeg executable not found"));
            throw MkvExportException(missingTool ? MkvExportFailureKind::unavailableTool : MkvExportFailureKind::failed,
                                     message.isEmpty() ? kRunFailed : message);
        }
        // Exit code 0 with a missing or empty output still fails.
        if (!isNonEmptyFile(temporary))
            throw MkvExportException(MkvExportFailureKind::failed, kNothingWritten);
        // The last cancel check; once placing begins, a cancel no longer stops the export.
        stopIfCancelled();
        auto placing = placeOnWorker(temporary, target);
        co_await std::move(placing);
    } catch (const std::exception& error) {
        // Whatever ffmpeg left (a part, or a whole file not taken) goes.
        QFile::remove(temporary);
        qCInfo(lcLibrary).noquote() << kTag + QStringLiteral("failed: ") + formatErrorText(error);
        throw;
    }
    qCInfo(lcLibrary).noquote() << kTag + QStringLiteral("done: ") + target;
    // The sanitized target, which can differ from the `outputPath` given.
    co_return target;
}

} // namespace parlowen
