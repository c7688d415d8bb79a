/*
 * Finds the yt-dlp, Deno and ffmpeg executables and runs yt-dlp as a child process under a time
 * limit for each operation, with optional cancellation. probe, downloadSubtitle and downloadVideo
 * first normalise and check the link, then build the arguments for run. run adds the Deno runtime
 * options and starts the process. It maps start failures, timeouts, cancellation and crashes to a
 * result with exit code -1 and a message in standardError. parseProbe turns yt-dlp's JSON dump
 * into the title, duration, id and the two subtitle track lists. Static helpers pick a subtitle
 * language from the available codes and classify yt-dlp error text.
 */
#include "features/library/data/ytdlp_service.h"

#include "core/logging/log_categories.h"
#include "core/process/process_runner.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>

namespace parlowen {

namespace {

using Json = nlohmann::ordered_json;

// Base tool names, given to the finders and to ProcessRunner::executableName for the searched-path
// warnings.
const QString kYtdlp = QStringLiteral("yt-dlp");
const QString kDeno = QStringLiteral("deno");
const QString kFfmpeg = QStringLiteral("ffmpeg");

// A member's value as text: strings as they are, other values in JSON form.
QString textOf(const Json& value)
{
    // Strings are taken without the quotes that dump() would add. Numbers and other values use
    // their JSON text, so a language of 5 becomes "5".
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// The tracks of a "subtitles" or "automatic_captions" object, in its order.
QList<YtdlpSubtitleTrack> parseSubtitleTracks(const Json& object)
{
    QList<YtdlpSubtitleTrack> tracks;
    // A missing or null list gives no tracks. Any other non-object throws, which probe catches and
    // logs as a parse error.
    if (object.is_null())
        return tracks;
    if (!object.is_object())
        throw std::runtime_error("subtitle list is not an object");
    // nlohmann::ordered_json keeps members in the order of the answer, so the tracks keep yt-dlp's
    // order.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString code = QString::fromStdString(it.key());
        // Blank codes are skipped, but a code that is kept is used untrimmed.
        if (code.trimmed().isEmpty())
            continue;
        YtdlpSubtitleTrack track{code, std::nullopt};
        if (it.value().is_array()) {
            // The name comes from the first format entry that yields a non-blank text. Within an
            // entry, a non-null name wins over language even when it is blank, and then the next
            // entry is tried. Entries that are not objects, or that hold neither member, are
            // skipped.
            for (const Json& entry : it.value()) {
                if (!entry.is_object())
                    continue;
                const Json* source = nullptr;
                if (entry.contains("name") && !entry["name"].is_null())
                    source = &entry["name"];
                else if (entry.contains("language") && !entry["language"].is_null())
                    source = &entry["language"];
                if (!source)
                    continue;
                const QString name = textOf(*source).trimmed();
                if (!name.isEmpty()) {
                    track.name = name;
                    break;
                }
            }
        }
        // Tracks for which no name was found are still listed, with an empty name.
        tracks.append(track);
    }
    return tracks;
}

QStringList codesOf(const QList<YtdlpSubtitleTrack>& tracks)
{
    QStringList codes;
    for (const YtdlpSubtitleTrack& track : tracks)
        codes << track.languageCode;
    return codes;
}

// yt-dlp's "[download]  42.5% of ..." lines; its progress lines end in "\r"
// when they are not on a terminal, so both line ends count.
void reportProgress(const QByteArray& piece, QByteArray& pending, const std::function<void(double)>& onProgress)
{
    static const QRegularExpression percent(QStringLiteral(R"(\[download\]\s+(\d+(?:\.\d+)?)%)"));
    pending += piece;
    // pending holds the unterminated tail of earlier pieces, so a line split across reads is
    // matched once it is whole. For example, the piece "[download]  42.5% of 10MiB\r[down" reports
    // 0.425 and keeps "[down" for the next piece. The empty line between "\r" and "\n" matches
    // nothing.
    qsizetype end = -1;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (pending[i] != '\n' && pending[i] != '\r')
            continue;
        const QString line = QString::fromUtf8(pending.mid(end + 1, i - end - 1));
        end = i;
        if (const QRegularExpressionMatch match = percent.match(line); match.hasMatch())
            onProgress(qBound(0.0, match.captured(1).toDouble() / 100.0, 1.0));
    }
    // With no line end in pending, end stays -1 and nothing is removed.
    pending.remove(0, end + 1);
}

} // namespace

QString YtdlpSubtitleTrack::displayLabel() const
{
    // The name "English" with the code "en" gives "English (en)". A blank name, or one equal to
    // the code, gives just "en".
    const QString trimmed = name ? name->trimmed() : QString();
    if (!trimmed.isEmpty() && trimmed != languageCode)
        return trimmed + QStringLiteral(" (") + languageCode + u')';
    return languageCode;
}

YtdlpService::YtdlpService(QString toolDirectory, YtdlpTimeLimits limits)
    : m_toolDirectory(std::move(toolDirectory))
    , m_limits(limits)
{}

QString YtdlpService::findBesideExecutable(const QString& name) const
{
    return ProcessRunner::findToolBesideExecutable(name, m_toolDirectory);
}

QString YtdlpService::findBinaryPath() const
{
    const QString path = findBesideExecutable(kYtdlp);
    if (!path.isEmpty()) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("YtdlpService: Found yt-dlp at: ") + path;
        return path;
    }
    // The warning names the file in the tool directory, or in the executable's directory when no
    // tool directory was given.
    const QString searched = QDir(m_toolDirectory.isEmpty() ? ProcessRunner::executableDirectory() : m_toolDirectory)
                                 .filePath(ProcessRunner::executableName(kYtdlp));
    qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService: yt-dlp binary not found. Searched: ") + searched;
    return {};
}

QString YtdlpService::findDenoPath() const
{
    const QString beside = findBesideExecutable(kDeno);
    if (!beside.isEmpty()) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("YtdlpService: Found Deno at: ") + beside;
        return beside;
    }
    // Only Deno falls back to a PATH search when it is not beside the executable.
    const QString onPath = QStandardPaths::findExecutable(kDeno);
    if (!onPath.isEmpty()) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("YtdlpService: Found Deno in PATH at: ") + onPath;
        return onPath;
    }
    const QString searched = QDir(m_toolDirectory.isEmpty() ? ProcessRunner::executableDirectory() : m_toolDirectory)
                                 .filePath(ProcessRunner::executableName(kDeno));
    qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService: Deno binary not found. Searched: ") + searched
            + QStringLiteral(", PATH");
    return {};
}

QString YtdlpService::findFfmpegPath() const
{
    // ffmpeg is not looked up on PATH.
    const QString path = findBesideExecutable(kFfmpeg);
    if (!path.isEmpty()) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("YtdlpService: Found ffmpeg at: ") + path;
        return path;
    }
    const QString searched = QDir(m_toolDirectory.isEmpty() ? ProcessRunner::executableDirectory() : m_toolDirectory)
                                 .filePath(ProcessRunner::executableName(kFfmpeg));
    qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService: ffmpeg not found. Searched: ") + searched;
    return {};
}

std::optional<QString> YtdlpService::availabilityIssueMessage(bool requireFfmpeg) const
{
    // Each call runs every lookup again, so each call logs again. The message lists the missing
    // tools in the order yt-dlp, Deno, FFmpeg. FFmpeg counts only when requireFfmpeg is true.
    QStringList missing;
    if (findBinaryPath().isEmpty())
        missing << QStringLiteral("yt-dlp");
    if (findDenoPath().isEmpty())
        missing << QStringLiteral("Deno");
    if (requireFfmpeg && findFfmpegPath().isEmpty())
        missing << QStringLiteral("FFmpeg");
    if (missing.isEmpty())
        return std::nullopt;
    return QStringLiteral("YouTube 导入缺少必要组件：") + missing.join(QStringLiteral("、"))
        + QStringLiteral("。请更新或重新安装应用。");
}

bool YtdlpService::isAcceptedLink(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

std::optional<QString> YtdlpService::importableLink(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (isAcceptedLink(trimmed))
        return trimmed;
    // The link is retried after a tolerant parse, re-encoded in full, so a link with a space
    // becomes acceptable with %20 in its place. The repaired text is what gets returned.
    const QString repaired = QUrl(trimmed, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
    if (isAcceptedLink(repaired))
        return repaired;
    return std::nullopt;
}

QCoro::Task<YtdlpResult> YtdlpService::run(QStringList arguments, std::chrono::milliseconds timeLimit,
                                           std::function<void(const QByteArray&)> onOutput,
                                           std::shared_ptr<ProcessCancellation> cancellation) const
{
    // Both yt-dlp and Deno must exist before any run. The availability message lists everything
    // that is missing; the fixed text is used only if that check finds nothing missing this time.
    const QString ytdlp = findBinaryPath();
    if (ytdlp.isEmpty()) {
        co_return YtdlpResult{-1,
                              {},
                              availabilityIssueMessage().value_or(QStringLiteral(
                                  "yt-dlp binary not found. Please update the application to the latest version."))};
    }
    const QString deno = findDenoPath();
    if (deno.isEmpty()) {
        co_return YtdlpResult{-1,
                              {},
                              availabilityIssueMessage().value_or(QStringLiteral(
                                  "Deno runtime not found. Please update or reinstall the application."))};
    }
    // The EJS component yt-dlp fetches from its project for some sites runs
    // inside deno's default sandbox (no file or network access of its own).
    QStringList all{QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + deno,
                    QStringLiteral("--remote-components"), QStringLiteral("ejs:github")};
    // The Deno options come before the caller's arguments. The arguments built in this file end
    // with "--" and the link, so the link is never read as an option.
    all += arguments;
    qCInfo(lcLibrary).noquote() << QStringLiteral("YtdlpService: Running: ") + ytdlp + u' ' + all.join(u' ');

    ProcessOptions options;
    options.timeout = timeLimit;
    // yt-dlp may be quiet for long (a merge, a slow server); the limit of
    // the run is the only one.
    options.inactivityTimeout = timeLimit;
    options.onStandardOutput = std::move(onOutput);
    options.cancellation = std::move(cancellation);
    auto running = ProcessRunner::run(ytdlp, all, std::move(options));
    const ProcessResult result = co_await std::move(running);
    // The checks run in this order, so a run flagged as both timed out and cancelled reports the
    // timeout. Each of these cases gives exit code -1, no output and the message in standardError.
    if (!result.started)
        co_return YtdlpResult{-1, {}, QStringLiteral("Process error: ") + result.errorText};
    if (result.timedOut)
        co_return YtdlpResult{-1, {}, QStringLiteral("yt-dlp operation timed out.")};
    if (result.cancelled)
        co_return YtdlpResult{-1, {}, QStringLiteral("yt-dlp operation cancelled.")};
    if (result.crashed)
        co_return YtdlpResult{-1, {}, QStringLiteral("Unexpected error: ") + result.errorText};
    // Only a finished run keeps yt-dlp's own exit code and output. A nonzero code is logged with
    // stderr but still returned for the caller to judge.
    YtdlpResult out{result.exitCode, QString::fromUtf8(result.standardOutput), QString::fromUtf8(result.standardError)};
    if (out.exitCode != 0) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService: Failed with code %1").arg(out.exitCode);
        qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService: stderr: ") + out.standardError;
    }
    co_return out;
}

namespace {

// The result for a link that importableLink refuses. It uses exit code -1, like the other
// failures, so callers handle it the same way.
YtdlpResult refusedLink()
{
    return YtdlpResult{-1, {}, QStringLiteral("Only http and https links can be imported.")};
}

} // namespace

YtdlpProbeResult YtdlpService::parseProbe(const QByteArray& json)
{
    // Malformed input makes parse throw, and like the runtime_errors below, that exception derives
    // from std::exception, which probe catches.
    const Json root = Json::parse(json.constData(), json.constData() + json.size());
    if (!root.is_object())
        throw std::runtime_error("the answer is not an object");
    YtdlpProbeResult result;
    // Members that are missing and members that are JSON null are treated alike.
    const auto member = [&root](const char* name) -> const Json* {
        const auto it = root.find(name);
        return it == root.end() || it->is_null() ? nullptr : &*it;
    };
    if (const Json* title = member("title")) {
        if (!title->is_string())
            throw std::runtime_error("title is not a text");
        result.title = QString::fromStdString(title->get<std::string>());
    } else {
        // A missing title is not an error: the probe gets this placeholder.
        result.title = QStringLiteral("Untitled");
    }
    if (const Json* duration = member("duration")) {
        if (!duration->is_number())
            throw std::runtime_error("duration is not a number");
        // Any JSON number is accepted and truncated toward zero, so 212.7 gives 212.
        result.durationSeconds = qint64(duration->get<double>());
    }
    if (const Json* id = member("id")) {
        if (!id->is_string())
            throw std::runtime_error("id is not a text");
        result.id = QString::fromStdString(id->get<std::string>());
    }
    // A null value makes parseSubtitleTracks return an empty list for a missing member.
    static const Json none;
    const Json* subtitles = member("subtitles");
    const Json* captions = member("automatic_captions");
    result.subtitleTracks = parseSubtitleTracks(subtitles ? *subtitles : none);
    result.automaticCaptionTracks = parseSubtitleTracks(captions ? *captions : none);
    // The code lists mirror the track lists in the same order.
    result.subtitleLanguages = codesOf(result.subtitleTracks);
    result.automaticCaptionLanguages = codesOf(result.automaticCaptionTracks);
    return result;
}

QString YtdlpService::literalTemplate(QString path)
{
    // yt-dlp reads % in an output template as a field, so each % is doubled to keep the path
    // literal: "50%.mp4" becomes "50%%.mp4". downloadSubtitle takes a template and passes it on
    // unchanged.
    return path.replace(u'%', QStringLiteral("%%"));
}

QCoro::Task<std::optional<YtdlpProbeResult>> YtdlpService::probe(
    QString url, std::shared_ptr<ProcessCancellation> cancellation) const
{
    const std::optional<QString> link = importableLink(url);
    if (!link) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService.probe: Failed - ") + refusedLink().standardError;
        co_return std::nullopt;
    }
    // -J prints the video's metadata as one JSON document, and --no-download keeps yt-dlp from
    // fetching media.
    QStringList arguments{QStringLiteral("-J"), QStringLiteral("--no-download"), QStringLiteral("--"), *link};
    auto running = run(std::move(arguments), m_limits.probe, {}, std::move(cancellation));
    const YtdlpResult result = co_await std::move(running);
    // Failures give none rather than throwing: refused links, nonzero exits and unparseable output
    // are only logged.
    if (result.exitCode != 0) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService.probe: Failed - ") + result.standardError;
        co_return std::nullopt;
    }
    try {
        co_return parseProbe(result.standardOutput.toUtf8());
    } catch (const std::exception& error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("YtdlpService.probe: JSON parse error - ")
                + QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

QCoro::Task<YtdlpResult> YtdlpService::downloadSubtitle(QString languageCode, QString outputTemplate, QString url,
                                                        bool isAutomaticCaption,
                                                        std::shared_ptr<ProcessCancellation> cancellation) const
{
    const std::optional<QString> link = importableLink(url);
    if (!link)
        co_return refusedLink();
    // --skip-download fetches subtitles only, with no media. --write-auto-subs takes the automatic
    // captions and --write-subs the uploaded ones, in VTT for the given language code.
    // --no-playlist limits a playlist link to its single video.
    QStringList arguments{QStringLiteral("--skip-download"),
                          QStringLiteral("--sub-format"),
                          QStringLiteral("vtt"),
                          QStringLiteral("--sub-langs"),
                          languageCode,
                          QStringLiteral("-o"),
                          outputTemplate,
                          QStringLiteral("--no-playlist"),
                          isAutomaticCaption ? QStringLiteral("--write-auto-subs") : QStringLiteral("--write-subs"),
                          QStringLiteral("--"),
                          *link};
    auto running = run(std::move(arguments), m_limits.subtitle, {}, std::move(cancellation));
    co_return co_await std::move(running);
}

QCoro::Task<YtdlpResult> YtdlpService::downloadVideo(QString url, QString outputPath,
                                                     std::function<void(double)> onProgress,
                                                     std::shared_ptr<ProcessCancellation> cancellation) const
{
    const std::optional<QString> link = importableLink(url);
    if (!link)
        co_return refusedLink();
    const QString ffmpeg = findFfmpegPath();
    // FFmpeg is required only here, because the mp4 merge output needs it. Its path is passed to
    // yt-dlp explicitly.
    if (ffmpeg.isEmpty()) {
        co_return YtdlpResult{-1,
                              {},
                              availabilityIssueMessage(true).value_or(QStringLiteral(
                                  "Bundled FFmpeg executable not found. Please reinstall or update the application."))};
    }
    QStringList arguments{QStringLiteral("-f"),
                          kVideoFormat,
                          QStringLiteral("--merge-output-format"),
                          QStringLiteral("mp4"),
                          QStringLiteral("-o"),
                          literalTemplate(outputPath),
                          QStringLiteral("--no-playlist"),
                          QStringLiteral("--ffmpeg-location"),
                          ffmpeg,
                          QStringLiteral("--"),
                          *link};
    std::function<void(const QByteArray&)> onOutput;
    if (onProgress) {
        // Each download captures its own pending buffer by value in the mutable lambda, so partial
        // lines from one run never mix with another's. Without onProgress, no output callback is
        // set at all.
        onOutput = [pending = QByteArray(), onProgress](const QByteArray& piece) mutable {
            reportProgress(piece, pending, onProgress);
        };
    }
    auto running = run(std::move(arguments), m_limits.video, std::move(onOutput), std::move(cancellation));
    co_return co_await std::move(running);
}

std::optional<QString> YtdlpService::resolveSubtitleLang(const QString& preferred, const QStringList& available)
{
    static const QHash<QString, QStringList> candidates{
        {QStringLiteral("zh"),
         {QStringLiteral("zh-Hans"), QStringLiteral("zh-CN"), QStringLiteral("zh-Hant"), QStringLiteral("zh-TW"),
          QStringLiteral("zh")}},
        {QStringLiteral("en"), {QStringLiteral("en"), QStringLiteral("en-US"), QStringLiteral("en-GB")}},
        {QStringLiteral("es"), {QStringLiteral("es"), QStringLiteral("es-ES"), QStringLiteral("es-419")}},
        {QStringLiteral("fr"), {QStringLiteral("fr"), QStringLiteral("fr-FR")}},
        {QStringLiteral("de"), {QStringLiteral("de"), QStringLiteral("de-DE")}},
        {QStringLiteral("ja"), {QStringLiteral("ja")}},
        {QStringLiteral("ko"), {QStringLiteral("ko")}},
        {QStringLiteral("it"), {QStringLiteral("it")}},
        {QStringLiteral("pt"), {QStringLiteral("pt"), QStringLiteral("pt-BR"), QStringLiteral("pt-PT")}},
        {QStringLiteral("ru"), {QStringLiteral("ru")}},
    };
    // Candidates are tried in the table's order, not the order of the available list, so the
    // preferred code "zh" with ["zh-TW", "zh-Hans"] available gives "zh-Hans". A preferred code
    // missing from the table is its own only candidate.
    for (const QString& candidate : candidates.value(preferred, QStringList{preferred})) {
        if (available.contains(candidate))
            return candidate;
    }
    // Next, the first available code equal to the preferred one, or a subtag of it, wins, so "en"
    // with only "en-CA" available gives "en-CA". Matching is case-sensitive.
    for (const QString& code : available) {
        if (code == preferred || code.startsWith(preferred + u'-'))
            return code;
    }
    return std::nullopt;
}

bool YtdlpService::isExtractorError(const QString& text)
{
    // The text is searched case-insensitively for each phrase as a substring, and one match is
    // enough.
    const QString lower = text.toLower();
    for (const char* needle : {"unable to extract", "unsupported url", "http error 403", "sign in to confirm",
                               "this video is not available", "extractor error"}) {
        if (lower.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

bool YtdlpService::isMissingJsRuntimeError(const QString& text)
{
    // Any mention of "deno" counts, including messages that only name the runtime.
    const QString lower = text.toLower();
    for (const char* needle : {"deno", "js runtime", "javascript runtime", "js-runtimes"}) {
        if (lower.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

} // namespace parlowen
