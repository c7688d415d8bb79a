#pragma once

// How much one subtitle file may turn into. The readers are linear in their
// input, but an LRC line of many timestamps gives one cue per timestamp, each
// carrying the whole line's text, and the working copy writes every one out
// in full (a 65 KB file made a 98 MB copy). So what a file may give is bounded
// relative to its size. No real file comes near: a film's SRT, WebVTT or ASS
// gives less text than it holds, and an LRC chorus line with a handful of
// timestamps gives a few times its own text, far below the floor.

#include "core/errors/app_error.h"
#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace parlowen {

struct SubtitleImportLimits {
    // The largest file a reader opens. A film's SRT is a few hundred KB and
    // the largest ASS karaoke files a few MB; a file past this is refused
    // before any of it is read (its text and cues would take many times its
    // size in memory).
    static constexpr qint64 kMaxFileBytes = 50 * 1024 * 1024;

    // Cue text in all (UTF-16 code units): this many per character of the
    // file's text ...
    static constexpr qsizetype kTextPerInputChar = 8;
    // ... and never less than this, whatever the file's size.
    static constexpr qsizetype kTextFloor = 1'000'000;
    // Cues: one per this many characters of the file's text (every reader
    // needs more than that for a cue) ...
    static constexpr qsizetype kInputCharsPerCue = 4;
    // ... and never fewer than this.
    static constexpr qsizetype kCueFloor = 10'000;

    static constexpr qsizetype maxTextChars(qsizetype inputChars)
    {
        return std::max(kTextFloor, inputChars * kTextPerInputChar);
    }
    static constexpr qsizetype maxCues(qsizetype inputChars)
    {
        return std::max(kCueFloor, inputChars / kInputCharsPerCue);
    }

    // What goes beyond the limits for a file of `inputChars` characters, for
    // the log; empty when the cues are within them.
    static QString excess(qsizetype inputChars, const QList<SubtitleCue>& cues)
    {
        if (cues.size() > maxCues(inputChars))
            return QStringLiteral("%1 cues from %2 characters (limit %3)")
                .arg(cues.size())
                .arg(inputChars)
                .arg(maxCues(inputChars));
        const qsizetype limit = maxTextChars(inputChars);
        qsizetype text = 0;
        for (const SubtitleCue& cue : cues) {
            text += cue.text.size();
            if (text > limit)
                return QStringLiteral("more than %1 characters of cue text from %2 characters (limit %1)")
                    .arg(limit)
                    .arg(inputChars);
        }
        return QString();
    }
};

// A subtitle file that would give more than SubtitleImportLimits allow, or
// that is larger than a reader opens.
class SubtitleTooLargeError : public AppError {
public:
    static inline const QString kMessage = QStringLiteral("字幕文件展开后内容过多，超出可导入的上限");
    static inline const QString kFileTooLargeMessage =
        QStringLiteral("字幕文件过大（超过 %1 MB），无法导入").arg(SubtitleImportLimits::kMaxFileBytes / (1024 * 1024));

    explicit SubtitleTooLargeError(QString detail, QString message = kMessage)
        : AppError(std::move(message), std::move(detail))
    {}
    // For a file of `bytes` bytes at `path`.
    static SubtitleTooLargeError forFileSize(qint64 bytes, const QString& path)
    {
        return SubtitleTooLargeError(
            QStringLiteral("%1 bytes (limit %2): %3").arg(bytes).arg(SubtitleImportLimits::kMaxFileBytes).arg(path),
            kFileTooLargeMessage);
    }
};

} // namespace parlowen
