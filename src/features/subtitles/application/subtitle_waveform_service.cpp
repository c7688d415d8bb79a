/*
 * Produces cached waveform pictures for a cue. generateForCue computes the time window, and
 * generate makes the cache folders private, names the file by hashing the media key with the
 * window, and returns a cached PNG when it passes the checks. Otherwise it runs ffmpeg into a
 * temporary file in the same folder, validates the result and renames it onto the cache name. The
 * ffmpeg runner and the image check are fixed at construction and copied before the await. Any
 * throw inside generate ends in generateForCue as a logged empty result.
 */
#include "features/subtitles/application/subtitle_waveform_service.h"

#include "core/logging/log_categories.h"
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "core/utils/duration.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace parlowen {

using std::chrono::microseconds;

namespace {

QString systemErrorText(int error)
{
    // strerror gives locale-dependent text, hence the local 8-bit decoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

microseconds floorAtZero(microseconds t)
{
    // Keeps margins from going below the media start: a cue at 0.5 s minus the 1.2 s margin gives
    // 0, not -0.7 s.
    return std::max(t, microseconds{0});
}

// PNG chunk checksums: CRC-32 (ISO 3309) over the chunk type and data.
quint32 crc32(const char* data, qsizetype size, quint32 crc = 0)
{
    // Built once, on the first call; entry n is byte n run through eight shift-and-xor steps.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting on entry and exit gives the standard start and final values for crc = 0, and lets
    // an earlier result be passed in to continue over more bytes.
    crc = ~crc;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

quint32 readBigEndian32(const char* p)
{
    // Each char is cast to quint8 first, so bytes of 0x80 and above are not sign-extended into the
    // upper bits.
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8)
        | quint32(quint8(p[3]));
}

} // namespace

// A null runner falls back to FFmpegService::create(), and an empty check falls back to
// isUsablePng at the default 900x96 size.
SubtitleWaveformService::SubtitleWaveformService(std::shared_ptr<FFmpegService> ffmpeg, ImageCheck imageCheck)
    : m_ffmpeg(ffmpeg ? std::move(ffmpeg) : std::shared_ptr<FFmpegService>(FFmpegService::create()))
    , m_imageCheck(imageCheck ? std::move(imageCheck)
                              : ImageCheck([](const QString& path) { return isUsablePng(path); }))
{}

SubtitleWaveformWindow SubtitleWaveformService::windowFor(bool allowNextLinkage, bool allowPreviousLinkage,
                                                          const SubtitleCue& cue,
                                                          const std::optional<SubtitleCue>& nextCue,
                                                          const std::optional<SubtitleCue>& previousCue,
                                                          microseconds videoDuration)
{
    SubtitleWaveformWindow window;
    // Example: a cue at 10.0–12.0 s with a previous cue at 8.0–9.5 s starts at min(8.8, 8.3) = 8.3
    // s unlinked, or 6.8 s linked. A next cue at 13.0–15.0 s ends it at max(13.2, 14.2) = 14.2 s
    // unlinked, or 16.2 s linked.
    window.start = floorAtZero(cue.startTime - kWindowMargin);
    if (previousCue) {
        const microseconds bound = allowPreviousLinkage ? previousCue->startTime : previousCue->endTime;
        window.start = std::min(window.start, floorAtZero(bound - kWindowMargin));
    }
    window.end = cue.endTime + kWindowMargin;
    if (nextCue) {
        const microseconds bound = allowNextLinkage ? nextCue->endTime : nextCue->startTime;
        window.end = std::max(window.end, bound + kWindowMargin);
    }
    // A duration of 0 or less counts as unknown and cuts nothing; the cut can make the window
    // empty, which generateForCue turns into no result.
    if (videoDuration > microseconds{0} && videoDuration < window.end)
        window.end = videoDuration;
    return window;
}

QString SubtitleWaveformService::resolveMediaKey(const Video& video)
{
    return video.storageKey();
}

QString SubtitleWaveformService::resolveFfmpegInput(const Video& video)
{
    // The input ffmpeg opens, which is chosen separately from the cache key.
    return video.filePath.isEmpty() ? video.contentUri : video.filePath;
}

QString SubtitleWaveformService::cacheFileName(const QString& mediaKey, const SubtitleWaveformWindow& window)
{
    // Whole milliseconds and the picture size go into the hash, so a change to any of them gives a
    // new file, while windows differing by under 1 ms share one. The hex digest keeps the key's
    // characters out of the file name.
    const QString source = QStringLiteral("%1|%2|%3|%4|%5")
                               .arg(mediaKey)
                               .arg(toWholeMilliseconds(window.start))
                               .arg(toWholeMilliseconds(window.end))
                               .arg(kImageWidth)
                               .arg(kImageHeight);
    return QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".png");
}

QString SubtitleWaveformService::formatFfmpegSeconds(microseconds duration)
{
    const qint64 ms = toWholeMilliseconds(duration);
    // The sign is handled apart because % keeps the dividend's sign: -1500 ms gives "-1.500"
    // instead of "-1.-500".
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    const qint64 magnitude = ms < 0 ? -ms : ms;
    return sign + QStringLiteral("%1.%2").arg(magnitude / 1000).arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

QStringList SubtitleWaveformService::ffmpegArguments(const SubtitleWaveformWindow& window, const QString& input,
                                                     const QString& outputPath)
{
    // -y is needed because the output already exists (QTemporaryFile creates it). -ss before -i
    // seeks in the input, -t is the window length, and -frames:v 1 writes a single picture.
    return {QStringLiteral("-y"),
            QStringLiteral("-ss"),
            formatFfmpegSeconds(window.start),
            QStringLiteral("-t"),
            formatFfmpegSeconds(window.end - window.start),
            QStringLiteral("-i"),
            input,
            QStringLiteral("-filter_complex"),
            kFilter,
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            outputPath};
}

QString SubtitleWaveformService::cacheDirectory()
{
    return QDir(AppPathService::privateTemporaryDirectory()).filePath(kCacheFolderName);
}

void SubtitleWaveformService::ensurePrivateDirectory(const QString& path)
{
#ifdef _WIN32
    // Windows only creates the path; no ownership or mode checks are made there.
    if (!QDir().mkpath(path))
        throw AppError(QStringLiteral("cannot create the folder ") + path);
#else
    const QByteArray native = QFile::encodeName(path);
    // mkdir creates a single level, so the parent must already exist. EEXIST is accepted because
    // the existing entry is checked below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw AppError(QStringLiteral("cannot create the folder %1: %2").arg(path, systemErrorText(errno)));

    // Opened without following links, so the checks and the mode change
    // apply to the folder itself and not to whatever a link points at.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // O_NOFOLLOW fails with ELOOP on a link and O_DIRECTORY with ENOTDIR on a non-folder;
        // lstat only picks the message.
        if (error == ELOOP || error == ENOTDIR) {
            struct stat link {};
            const bool isLink = ::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode);
            throw AppError(
                QStringLiteral("refusing the folder %1: %2")
                    .arg(path,
                         isLink ? QStringLiteral("it is a symbolic link") : QStringLiteral("it is not a folder")));
        }
        throw AppError(QStringLiteral("cannot open the folder %1: %2").arg(path, systemErrorText(error)));
    }
    // The checks go through the open descriptor, so they apply to the same object that was opened.
    // 07777 also counts setuid, setgid and sticky bits, and chmod runs only when the mode differs.
    // The descriptor is closed before any throw.
    struct stat info {};
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("cannot check the folder %1: %2").arg(path, systemErrorText(errno));
    else if (info.st_uid != ::geteuid())
        problem = QStringLiteral("refusing the folder %1: it belongs to another user").arg(path);
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        problem = QStringLiteral("cannot make the folder %1 private: %2").arg(path, systemErrorText(errno));
    ::close(fd);
    if (!problem.isEmpty())
        throw AppError(problem);
#endif
}

bool SubtitleWaveformService::isUsablePng(const QString& path, int width, int height)
{
    // The length is given explicitly so that all eight signature bytes are kept.
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // A 900x96 waveform is a few kilobytes; anything far larger is not ours.
    constexpr qint64 maxSize = 16 * 1024 * 1024;

    QFile file(path);
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSize)
        return false;
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(signature))
        return false;

    const char* p = bytes.constData();
    qsizetype pos = signature.size();
    bool first = true;
    bool hasData = false;
    // A chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC, so 12 bytes beyond the
    // data must remain.
    while (pos + 12 <= bytes.size()) {
        const quint32 length = readBigEndian32(p + pos);
        // Compared against what remains after the 12 fixed bytes; pos + 12 <= size keeps the
        // subtraction non-negative.
        if (length > quint32(bytes.size() - pos - 12))
            return false; // cut short
        const QByteArray type(p + pos + 4, 4);
        const char* data = p + pos + 8;
        // The CRC covers the type and the data, not the length.
        if (crc32(p + pos + 4, qsizetype(length) + 4) != readBigEndian32(data + length))
            return false;
        if (first) {
            // The first chunk must be a 13-byte IHDR whose width and height match the requested
            // size exactly.
            if (type != "IHDR" || length != 13 || readBigEndian32(data) != quint32(width)
                || readBigEndian32(data + 4) != quint32(height))
                return false;
            first = false;
        } else if (type == "IDAT") {
            // At least one IDAT must carry data; an IEND before any data fails, and bytes after
            // IEND are never read.
            hasData = hasData || length > 0;
        } else if (type == "IEND") {
            return hasData;
        }
        pos += qsizetype(length) + 12;
    }
    // Input ended without reaching IEND.
    return false; // no end chunk
}

bool SubtitleWaveformService::isUsableCacheFile(const QString& path) const
{
    const QFileInfo info(path);
    // isFile follows links, so links are refused first; an empty file fails without being parsed.
    if (info.isSymLink() || !info.isFile() || info.size() <= 0)
        return false;
#ifndef _WIN32
    struct stat status {};
    // lstat reports the entry itself, so a file owned by another user is refused even inside the
    // private folder.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != ::geteuid())
        return false;
#endif
    return m_imageCheck(path);
}

QCoro::Task<std::optional<SubtitleWaveformData>> SubtitleWaveformService::generateForCue(
    bool allowNextLinkage, bool allowPreviousLinkage, SubtitleCue cue, std::optional<SubtitleCue> nextCue,
    std::optional<SubtitleCue> previousCue, Video video)
{
    const QString mediaKey = resolveMediaKey(video);
    // Without a key there is nothing to name the cache file by.
    if (mediaKey.isEmpty())
        co_return std::nullopt;
    const SubtitleWaveformWindow window = windowFor(allowNextLinkage, allowPreviousLinkage, cue, nextCue, previousCue,
                                                    video.duration);
    if (window.isEmpty())
        co_return std::nullopt;

    // Every exception ends here as a debug log and an empty result, so the task never throws.
    try {
        co_return co_await generate(window, mediaKey, std::move(video));
    } catch (const std::exception& error) {
        qCDebug(lcSubtitles).noquote() << kExceptionLog + formatErrorText(error);
    } catch (...) {
        qCDebug(lcSubtitles).noquote() << kExceptionLog + QStringLiteral("unknown exception");
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<SubtitleWaveformData>> SubtitleWaveformService::generate(SubtitleWaveformWindow window,
                                                                                   QString mediaKey, Video video)
{
    const QString directory = cacheDirectory();
    // The temporary folder, the parent and then the cache folder are made in this order because
    // ensurePrivateDirectory creates only one level.
    if (!QDir().mkpath(QDir::tempPath()))
        throw AppError(QStringLiteral("cannot create the temporary folder ") + QDir::tempPath());
    ensurePrivateDirectory(QFileInfo(directory).path());
    ensurePrivateDirectory(directory);

    const QString fileName = cacheFileName(mediaKey, window);
    const QString cachePath = QDir(directory).filePath(fileName);
    const SubtitleWaveformData data{cachePath, window.start, window.end};

    // exists() follows links and is false for a dangling one, so a link is tested on its own and
    // goes through the same check and removal.
    if (QFileInfo::exists(cachePath) || QFileInfo(cachePath).isSymLink()) {
        if (isUsableCacheFile(cachePath))
            co_return data;
        qCDebug(lcSubtitles).noquote() << QStringLiteral(
                                              "[SubtitleWaveformService] discarding an unreadable cached waveform: ")
                + cachePath;
        QFile::remove(cachePath);
    }

    const QString input = resolveFfmpegInput(video);
    // Checked after the cache, so a cached picture is returned even when the video has no input.
    if (input.isEmpty())
        co_return std::nullopt;

    // ffmpeg writes a name of its own; only a complete, readable picture
    // takes the cache name, and the temporary file goes in every other case.
    QTemporaryFile output(
        QDir(directory).filePath(QFileInfo(fileName).completeBaseName() + QStringLiteral(".XXXXXX.png")));
    // The XXXXXX becomes a unique part. The file sits in the cache folder, so the final rename
    // stays in one folder.
    if (!output.open())
        throw AppError(QStringLiteral("cannot create a file in %1: %2").arg(directory, output.errorString()));
    // Closed so ffmpeg can write it; the object still deletes the file when it goes out of scope
    // unless auto-removal is turned off.
    output.close();
    const QString outputPath = output.fileName();

    // Copies: the service may be gone when the tool ends.
    const std::shared_ptr<FFmpegService> ffmpeg = m_ffmpeg;
    const ImageCheck imageCheck = m_imageCheck;
    const FFmpegResult result = co_await ffmpeg->execute(ffmpegArguments(window, input, outputPath));

    // On a failed run or an empty output only the log is kept; the temporary file is deleted with
    // the object.
    if (result.exitCode != 0 || QFileInfo(outputPath).size() <= 0) {
        qCDebug(lcSubtitles).noquote() << kFailureLog + result.logs();
        co_return std::nullopt;
    }
    if (!imageCheck(outputPath)) {
        qCDebug(lcSubtitles).noquote() << kFailureLog + QStringLiteral("unreadable image. ") + result.logs();
        co_return std::nullopt;
    }
    std::error_code error;
    // Replaces a file that a concurrent run for the same window stored first.
    std::filesystem::rename(std::filesystem::path(outputPath.toStdU16String()),
                            std::filesystem::path(cachePath.toStdU16String()), error);
    if (error)
        throw AppError(QStringLiteral("cannot store %1: %2").arg(cachePath, QString::fromStdString(error.message())));
    output.setAutoRemove(false); // the name is gone; nothing left to remove
    co_return data;
}

} // namespace parlowen
