#pragma once

#include "domain/subtitle_cue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace parlowen {

// Reads subtitle files (SRT, WebVTT, ASS/SSA, LRC) into cue lists and finds
// cues by playback position. Stateless.
//
// The readers keep the file's order and do not sort, check or de-duplicate
// cues. Malformed content never fails a read: the bad block, event or line
// is skipped. They fail (AppError) only for a missing file, an unsupported
// extension, or a read that fails (for SRT, WebVTT and LRC also invalid
// UTF-8), and with SubtitleTooLargeError for a file larger than
// SubtitleImportLimits::kMaxFileBytes (before reading it) or one that gives
// more than SubtitleImportLimits allow. Files are read and parsed on a worker thread;
// the tasks complete on the caller's thread.
class SubtitleService {
public:
    // Prefixes of the readers' failures.
    static inline const QString kFileFailurePrefix = QStringLiteral("解析字幕文件失败: ");
    static inline const QString kVttFailurePrefix = QStringLiteral("解析VTT字幕失败: ");
    static inline const QString kAssFailurePrefix = QStringLiteral("解析ASS/SSA字幕失败: ");
    static inline const QString kLrcFailurePrefix = QStringLiteral("解析LRC字幕失败: ");
    static inline const QString kMissingFile = QStringLiteral("字幕文件不存在: ");
    static inline const QString kUnsupportedFormat = QStringLiteral("不支持的字幕格式: .");

    // The reader the extension selects: srt, vtt, ass/ssa or lrc.
    static QCoro::Task<QList<SubtitleCue>> parseSubtitleFile(QString path);
    static QCoro::Task<QList<SubtitleCue>> parseSrtFile(QString path);
    static QCoro::Task<QList<SubtitleCue>> parseVttFile(QString path);
    static QCoro::Task<QList<SubtitleCue>> parseAssSsaFile(QString path);
    static QCoro::Task<QList<SubtitleCue>> parseLrcFile(QString path);

    // The file's bytes as every reader has them: refused with
    // SubtitleTooLargeError before it is read when it is larger than
    // SubtitleImportLimits::kMaxFileBytes (and should it grow past that
    // meanwhile); AppError when it cannot be read.
    static QByteArray readSubtitleBytes(const QString& path);

    // The same readers without the wait, for worker threads and tools.
    static QList<SubtitleCue> readSubtitleFile(const QString& path);
    static QList<SubtitleCue> readSrtFile(const QString& path);
    static QList<SubtitleCue> readVttFile(const QString& path);
    static QList<SubtitleCue> readAssSsaFile(const QString& path);
    static QList<SubtitleCue> readLrcFile(const QString& path);

    // Lower-cased text after the last "." of the part after the last "/";
    // "" when there is none or the "." ends the path.
    static QString subtitleExtension(const QString& path);

    // The text parsers behind the readers.
    static QList<SubtitleCue> parseSrtContent(QStringView text);
    static QList<SubtitleCue> parseVttContent(QStringView text);
    static QList<SubtitleCue> parseAssSsaContent(QStringView text);
    static QList<SubtitleCue> parseLrcContent(QStringView text);
    // The encoding detection of ASS/SSA files (byte-order marks, zero-byte
    // shares, UTF-8 with replacement characters).
    static QString decodeAssSsaBytes(const QByteArray& bytes);

    // The first cue with start <= position < end.
    static std::optional<SubtitleCue> getCurrentCue(const QList<SubtitleCue>& cues, std::chrono::microseconds position);
    // The cue just before the first cue that starts at or after the position
    // (the last cue when all start before it).
    static std::optional<SubtitleCue> getPreviousCue(const QList<SubtitleCue>& cues,
                                                     std::chrono::microseconds position);
    // The first cue that starts after the position.
    static std::optional<SubtitleCue> getNextCue(const QList<SubtitleCue>& cues, std::chrono::microseconds position);
};

} // namespace parlowen
