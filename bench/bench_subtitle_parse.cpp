// Reading a 100,000-cue SRT, WebVTT and ASS file into cues, against reading
// the same file into memory and decoding it to text (the floor) and against
// the node parsers `subtitle`, `srt-parser-2`, `@plussub/srt-vtt-parser` and
// `ass-compiler` on the same files, in the same run. Every timed run reads
// the file: the readers' work includes the read and the UTF-8 decoding.
//
// The node side is installed by bench/subtitle_parse.prepare into
// <build>/bench-peers; without node or the packages the peer figures are
// "nan". Usage: bench_subtitle_parse [--peers <dir>] [--runs <n>]

#include "bench_support.h"
#include "core/process/process_runner.h"
#include "features/subtitles/application/subtitle_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

using namespace parlowen;

namespace {

constexpr int kCues = 100000;

const char* const kSentences[] = {
    "I never thought I'd see this place again.",
    "<i>Where are you going?</i>",
    "We should leave before it gets dark,\nthe road is long.",
    "It's not about the money &amp; you know it.",
    "私はここにいます。",
    "我们明天见。",
    "Don't move.",
    "- Really?\n- Yes, really.",
};

struct Clock {
    int h, m, s, ms;
};

Clock split(qint64 totalMs)
{
    return {int(totalMs / 3600000), int(totalMs / 60000 % 60), int(totalMs / 1000 % 60), int(totalMs % 1000)};
}

QByteArray makeSrt()
{
    QByteArray out;
    out.reserve(kCues * 80);
    char line[96];
    for (int i = 0; i < kCues; ++i) {
        const Clock a = split(qint64(i) * 3000 + 250);
        const Clock b = split(qint64(i) * 3000 + 2750);
        std::snprintf(line, sizeof line, "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\n", i + 1, a.h, a.m, a.s,
                      a.ms, b.h, b.m, b.s, b.ms);
        out += line;
        out += kSentences[i % std::size(kSentences)];
        out += "\n\n";
    }
    return out;
}

QByteArray makeVtt()
{
    QByteArray out("WEBVTT\n\n");
    out.reserve(kCues * 80);
    char line[96];
    for (int i = 0; i < kCues; ++i) {
        const Clock a = split(qint64(i) * 3000 + 250);
        const Clock b = split(qint64(i) * 3000 + 2750);
        std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d --> %02d:%02d:%02d.%03d\n", a.h, a.m, a.s, a.ms, b.h, b.m,
                      b.s, b.ms);
        out += line;
        out += kSentences[i % std::size(kSentences)];
        out += "\n\n";
    }
    return out;
}

QByteArray makeAss()
{
    QByteArray out(
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,48,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
    out.reserve(kCues * 100);
    char line[128];
    for (int i = 0; i < kCues; ++i) {
        const Clock a = split(qint64(i) * 3000 + 250);
        const Clock b = split(qint64(i) * 3000 + 2750);
        std::snprintf(line, sizeof line, "Dialogue: 0,%d:%02d:%02d.%02d,%d:%02d:%02d.%02d,Default,,0,0,0,,", a.h, a.m,
                      a.s, a.ms / 10, b.h, b.m, b.s, b.ms / 10);
        out += line;
        QByteArray text(kSentences[i % std::size(kSentences)]);
        text.replace("\n", "\\N");
        text.replace("<i>", "{\\i1}");
        text.replace("</i>", "{\\i0}");
        out += text;
        out += '\n';
    }
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Reading the file and decoding it: what every reader has to do anyway.
QString readAndDecode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Median time of `body`; its result is freed after the clock stops (freeing
// the cues is not part of reading them, as node frees its objects later).
template <typename F>
double medianMs(int runs, F&& body)
{
    body(); // warm-up (page cache, allocator)
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        std::optional<decltype(body())> kept;
        samples.push_back(bench::timeMs([&] { kept.emplace(body()); }));
    }
    return bench::median(samples);
}

// Only making the 100,000 cue values (an id and a text string each, as every
// reader must), no parsing: what stands between the floor and any reader.
QList<SubtitleCue> buildCuesOnly()
{
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    cues.reserve(kCues);
    QStringList texts;
    for (const char* sentence : kSentences)
        texts.append(QString::fromUtf8(sentence));
    char id[24];
    for (int i = 0; i < kCues; ++i) {
        SubtitleCue& cue = cues.emplaceBack();
        cue.id = QString::fromLatin1(id, std::snprintf(id, sizeof id, "cue_%d", i + 1));
        const QString& text = texts[i % texts.size()];
        cue.text = QString(text.constData(), text.size()); // an own copy, as a reader makes
        cue.startTime = std::chrono::milliseconds(qint64(i) * 3000);
        cue.endTime = cue.startTime + std::chrono::milliseconds(2500);
        cue.index = i + 1;
        cue.createdAt = now;
    }
    return cues;
}

struct Peers {
    std::map<std::string, double> srt, vtt, ass;
    std::string error;
};

Peers runPeers(const QString& peersDir, const QString& srt, const QString& vtt, const QString& ass, int runs)
{
    Peers peers;
    const QString node = ProcessRunner::findTool(QStringLiteral("node"));
    const QString script = QDir(peersDir).filePath(QStringLiteral("subtitle_parse_peers.mjs"));
    if (node.isEmpty() || !QFileInfo::exists(script)) {
        peers.error = "node or " + script.toStdString() + " missing (run bench/subtitle_parse.prepare <build-dir>)";
        return peers;
    }
    ProcessOptions options;
    options.timeout = std::chrono::minutes(10);
    const ProcessResult result = QCoro::waitFor(
        ProcessRunner::run(node, {script, peersDir, srt, vtt, ass, QString::number(runs)}, options));
    if (!result.succeeded()) {
        peers.error = "node failed: " + result.standardError.toStdString() + result.errorText.toStdString();
        return peers;
    }
    try {
        const auto json = nlohmann::json::parse(result.standardOutput.toStdString());
        const auto read = [&](const char* format, std::map<std::string, double>& into) {
            for (const auto& [name, figures] : json.at(format).items()) {
                into[name] = figures.at("ms").get<double>();
                std::printf("peer %s %s: %.3f ms, %d cues\n", format, name.c_str(), into[name],
                            figures.at("cues").get<int>());
            }
        };
        read("srt", peers.srt);
        read("vtt", peers.vtt);
        read("ass", peers.ass);
    } catch (const std::exception& error) {
        peers.error = std::string("unreadable node output: ") + error.what();
    }
    return peers;
}

double fastest(const std::map<std::string, double>& figures)
{
    double best = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [name, ms] : figures) {
        if (std::isnan(best) || ms < best)
            best = ms;
    }
    return best;
}

std::string figure(double ms)
{
    return std::isnan(ms) ? std::string("nan") : bench::format(ms);
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // Large blocks from the heap, and the heap kept: glibc otherwise moves
    // its mapping limit with each large free, so whether a run's 100000-cue
    // lists come from fresh pages (faulted in every run) or from reused heap
    // depends on what ran before, and the same code measured 26 ms or 220 ms
    // from one run to the next.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
    QCoreApplication app(argc, argv);
    // The readers log a summary line per file; keep the output to the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    QString peersDir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bench-peers"));
    int runs = 9;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--peers")
            peersDir = args[++i];
        else if (args[i] == u"--runs")
            runs = std::max(1, args[++i].toInt());
    }
    peersDir = QDir(peersDir).absolutePath();

    QTemporaryDir dir;
    const QString srt = dir.filePath(QStringLiteral("bench.srt"));
    const QString vtt = dir.filePath(QStringLiteral("bench.vtt"));
    const QString ass = dir.filePath(QStringLiteral("bench.ass"));
    if (!dir.isValid() || !writeFile(srt, makeSrt()) || !writeFile(vtt, makeVtt()) || !writeFile(ass, makeAss())) {
        std::fprintf(stderr, "cannot write the benchmark files\n");
        return 1;
    }

    // Sanity: every reader finds every cue.
    for (const auto& [path, reader] :
         {std::pair{srt, &SubtitleService::readSrtFile}, std::pair{vtt, &SubtitleService::readVttFile},
          std::pair{ass, &SubtitleService::readAssSsaFile}}) {
        const qsizetype n = reader(path).size();
        if (n != kCues) {
            std::fprintf(stderr, "%s: %lld cues instead of %d\n", qPrintable(path), static_cast<long long>(n), kCues);
            return 1;
        }
    }

    const double floorSrt = medianMs(runs, [&] { return readAndDecode(srt); });
    const double floorVtt = medianMs(runs, [&] { return readAndDecode(vtt); });
    const double floorAss = medianMs(runs, [&] { return readAndDecode(ass); });
    const double buildMs = medianMs(runs, [&] { return buildCuesOnly(); });
    const double srtMs = medianMs(runs, [&] { return SubtitleService::readSrtFile(srt); });
    const double vttMs = medianMs(runs, [&] { return SubtitleService::readVttFile(vtt); });
    const double assMs = medianMs(runs, [&] { return SubtitleService::readAssSsaFile(ass); });

    const Peers peers = runPeers(peersDir, srt, vtt, ass, runs);
    if (!peers.error.empty())
        std::printf("peers: %s\n", peers.error.c_str());
    const double peerSrt = fastest(peers.srt);
    const double peerVtt = fastest(peers.vtt);
    const double peerAss = fastest(peers.ass);

    std::printf("files: srt %lld bytes, vtt %lld bytes, ass %lld bytes\n",
                static_cast<long long>(QFileInfo(srt).size()), static_cast<long long>(QFileInfo(vtt).size()),
                static_cast<long long>(QFileInfo(ass).size()));
    std::printf("floor per file: srt %.3f ms, vtt %.3f ms, ass %.3f ms\n", floorSrt, floorVtt, floorAss);
    std::printf("making the %d cue values alone (no reading, no parsing): %.3f ms = %.2fx the srt floor\n", kCues,
                buildMs, buildMs / floorSrt);
    const auto line = [](const char* format, double ms, double floor, double peer) {
        std::printf("%s: %.3f ms = %.2fx its floor (target <= 4), peer/this = %s (target >= 5)\n", format, ms,
                    ms / floor, std::isnan(peer) ? "nan" : bench::format(peer / ms).c_str());
    };
    line("srt", srtMs, floorSrt, peerSrt);
    line("vtt", vttMs, floorVtt, peerVtt);
    line("ass", assMs, floorAss, peerAss);

    bench::report("subtitle_parse",
                  {{"cues", std::to_string(kCues)},
                   {"srt_ms", bench::format(srtMs)},
                   {"vtt_ms", bench::format(vttMs)},
                   {"ass_ms", bench::format(assMs)},
                   {"floor_ms", bench::format(floorSrt)},
                   {"peer_srt_ms", figure(peerSrt)},
                   {"peer_vtt_ms", figure(peerVtt)},
                   {"peer_ass_ms", figure(peerAss)}});
    return 0;
}
