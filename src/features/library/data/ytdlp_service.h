#pragma once

// The yt-dlp runner of the online import: reads a link's metadata and
// subtitle list, downloads one subtitle track as WebVTT and the video as one
// MP4 file of at most 720 lines. yt-dlp, deno (the JavaScript runtime yt-dlp
// needs for some sites) and ffmpeg lie beside the executable; deno may also
// come from the search path. Nothing is cached: every run looks the tools up
// again, so a tool installed while the application runs is found.
//
// The link always goes last, after "--", and only an http or https link is
// run at all: a link can never turn into an option or a local file.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

// One run: exit code -1 when the tool could not be run, failed to start or
// passed its time limit, with an English error text (never shown as is).
struct YtdlpResult {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;

    bool succeeded() const { return exitCode == 0; }
};

struct YtdlpSubtitleTrack {
    QString languageCode;
    std::optional<QString> name;

    // "English (en)"; the code alone when the name is empty or the code.
    QString displayLabel() const;
    bool operator==(const YtdlpSubtitleTrack&) const = default;
};

struct YtdlpProbeResult {
    QString title;
    qint64 durationSeconds = 0;
    QString id;
    QStringList subtitleLanguages;
    QStringList automaticCaptionLanguages;
    QList<YtdlpSubtitleTrack> subtitleTracks;
    QList<YtdlpSubtitleTrack> automaticCaptionTracks;
};

class ProcessCancellation;

// The time limit of each kind of run; a run past it is killed with
// everything it started.
struct YtdlpTimeLimits {
    std::chrono::milliseconds probe{std::chrono::seconds(60)};
    std::chrono::milliseconds subtitle{std::chrono::seconds(300)};
    std::chrono::milliseconds video{std::chrono::seconds(1800)};
};

class YtdlpService {
public:
    static inline const QString kVideoFormat = QStringLiteral(
        "bestvideo[height<=720][ext=mp4]+bestaudio/best[height<=720]");

    // `toolDirectory`: where the tools lie; the executable's folder when empty.
    explicit YtdlpService(QString toolDirectory = {}, YtdlpTimeLimits limits = {});

    // The metadata, or none when the run or the reading of its answer fails.
    // `cancellation` stops the run (and what it started) from outside.
    QCoro::Task<std::optional<YtdlpProbeResult>> probe(QString url,
                                                       std::shared_ptr<ProcessCancellation> cancellation = {}) const;
    // `outputTemplate` is yt-dlp's "-o" template of the subtitle file
    // (literalTemplate() of a plain path).
    QCoro::Task<YtdlpResult> downloadSubtitle(QString languageCode, QString outputTemplate, QString url,
                                              bool isAutomaticCaption,
                                              std::shared_ptr<ProcessCancellation> cancellation = {}) const;
    // Downloads to `outputPath`, a plain path (a "%" in it stays a "%").
    // `onProgress` hears the share done (0..1) as yt-dlp reports it.
    QCoro::Task<YtdlpResult> downloadVideo(QString url, QString outputPath, std::function<void(double)> onProgress = {},
                                           std::shared_ptr<ProcessCancellation> cancellation = {}) const;

    // "YouTube 导入缺少必要组件：yt-dlp、Deno。请更新或重新安装应用。", or none
    // when every needed tool is found.
    std::optional<QString> availabilityIssueMessage(bool requireFfmpeg = false) const;

    // The available code that best fits the preferred one.
    static std::optional<QString> resolveSubtitleLang(const QString& preferred, const QStringList& available);
    static bool isExtractorError(const QString& text);
    static bool isMissingJsRuntimeError(const QString& text);
    // An http or https link with a host: the only links handed to yt-dlp.
    static bool isAcceptedLink(const QString& url);
    // `text` (trimmed) as the link handed to yt-dlp: as it is when accepted,
    // else with what browsers forgive written out (a "%" not followed by two
    // hex digits becomes "%25"); none when even that is not accepted.
    static std::optional<QString> importableLink(const QString& text);
    // `path` as an output template that names exactly that path: yt-dlp
    // expands "%(...)s" fields and "%%" in a template.
    static QString literalTemplate(QString path);
    // The track lists of a probe's "subtitles" / "automatic_captions" object
    // (a JSON text); throws on a member of the wrong type.
    static YtdlpProbeResult parseProbe(const QByteArray& json);

private:
    QCoro::Task<YtdlpResult> run(QStringList arguments, std::chrono::milliseconds timeLimit,
                                 std::function<void(const QByteArray&)> onOutput = {},
                                 std::shared_ptr<ProcessCancellation> cancellation = {}) const;
    QString findBinaryPath() const;
    QString findDenoPath() const;
    QString findFfmpegPath() const;
    QString findBesideExecutable(const QString& name) const;

    QString m_toolDirectory;
    YtdlpTimeLimits m_limits;
};

} // namespace parlowen
