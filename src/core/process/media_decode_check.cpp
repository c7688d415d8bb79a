#include "core/process/media_decode_check.h"

#include "core/logging/log_categories.h"
#include "core/process/ffmpeg_service.h"

#include <QFileInfo>
#include <QMap>
#include <QTimer>

namespace parlowen {

QStringList mediaDecodeCheckArguments(const QString& path)
{
    // framecrc names each stream's kind in its header and writes a line per
    // decoded frame; one picture is enough, and the input is read for two
    // seconds at most, so a long file costs no more than a short one.
    return {QStringLiteral("-nostdin"),  QStringLiteral("-hide_banner"),
            QStringLiteral("-v"),        QStringLiteral("error"),
            QStringLiteral("-t"),        QStringLiteral("2"),
            QStringLiteral("-i"),        path,
            QStringLiteral("-map"),      QStringLiteral("0:v:0?"),
            QStringLiteral("-map"),      QStringLiteral("0:a:0?"),
            QStringLiteral("-frames:v"), QStringLiteral("1"),
            QStringLiteral("-f"),        QStringLiteral("framecrc"),
            QStringLiteral("-")};
}

std::optional<bool> firstFramesDecodedIn(const QString& frameLines)
{
    QMap<int, QString> kinds; // output stream -> "video" or "audio"
    QMap<int, int> frames;
    const QString kindMark = QStringLiteral("#media_type ");
    for (const QString& raw : frameLines.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(kindMark)) {
            // "#media_type 0: video"
            const QString rest = line.mid(kindMark.size());
            const qsizetype colon = rest.indexOf(QLatin1Char(':'));
            bool ok = false;
            const int index = rest.left(colon).toInt(&ok);
            if (colon > 0 && ok)
                kinds.insert(index, rest.mid(colon + 1).trimmed());
            continue;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        bool ok = false;
        const int index = line.section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
        if (ok)
            ++frames[index];
    }
    const auto decoded = [&](const QString& kind) -> std::optional<bool> {
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
            if (it.value() == kind)
                return frames.value(it.key()) > 0;
        }
        return std::nullopt;
    };
    // A picture that never comes is a file that shows nothing, whatever
    // sound its first bytes may still hold.
    if (const std::optional<bool> picture = decoded(QStringLiteral("video")))
        return picture;
    return decoded(QStringLiteral("audio"));
}

QCoro::Task<std::optional<bool>> firstFramesDecode(std::shared_ptr<FFmpegService> ffmpeg, QString path,
                                                   std::chrono::milliseconds limit)
{
    // Only a file on disk: anything else is the player's to open.
    if (!ffmpeg || !QFileInfo(path).isFile())
        co_return std::nullopt;
    FFmpegRunOptions options;
    options.cancellation = std::make_shared<ProcessCancellation>();
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &stop, [cancellation = options.cancellation] { cancellation->cancel(); });
    stop.start(limit);
    auto running = ffmpeg->executeWith(mediaDecodeCheckArguments(path), options);
    const FFmpegResult result = co_await std::move(running);
    // A run that could not finish says nothing about the file.
    if (result.cancelled || result.timedOut || result.exitCode == -1)
        co_return std::nullopt;
    std::optional<bool> decoded = firstFramesDecodedIn(result.stdoutText);
    // ffmpeg that finds nothing to decode at all (no packet of a stream
    // ever came) gives up before it writes even the header.
    if (!decoded && result.exitCode != 0)
        decoded = false;
    if (decoded == false)
        qCDebug(lcProcess).noquote() << QStringLiteral("[MediaDecodeCheck] no frame decodes from ") + path
                + QStringLiteral(": ") + result.logs().trimmed();
    co_return decoded;
}

} // namespace parlowen
