#pragma once

#include "features/subtitles/domain/non_speech_filter_mode.h"
#include "features/subtitles/domain/subtitle_normalization.h"
#include "domain/subtitle_cue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

class AppPathService;

// The custom SRT store: one working copy of the subtitles per video, under
// the video's storage key (content URI when set, else file path), in its
// folder (the data folder's "subtitles" folder, from
// subtitleEditorServiceProvider). Also the store's SRT text parser and the
// pure cue-list edits of the subtitle list, which need no folder and are
// static. An instance knows only its folder; the files are the only thing
// it keeps. It is cheap to copy, and a copy works on the same folder: work
// that may outlive the copy's owner keeps its own. A started job needs
// neither.
//
// File name: the key with every UTF-16 unit other than an ASCII letter,
// digit, ".", "_" or "-" replaced by "_", its last 80 characters, then "_",
// twelve hex digits of the key's SHA-256 and "_custom.srt". The digest keeps
// keys apart that sanitise alike (every non-ASCII name does); the readable
// tail keeps the folder browsable.
//
// File format: UTF-8 without byte-order mark, LF line ends; per cue its
// number from 1, "HH:MM:SS,mmm --> HH:MM:SS,mmm", its text and an empty
// line; the whole trimmed (no final line break). Blank lines inside a cue's
// text would end the block on reading, so they are dropped when writing.
//
// Writes are atomic (temporary file, then rename). All file work of the
// store runs on one worker thread in the order it was asked for, so two
// saves of one key never interleave and the later one wins.
class SubtitleEditorService {
public:
    static inline const QString kFileSuffix = QStringLiteral("_custom.srt");
    // Beside a working copy: the copy holds an edit the server has not
    // received yet. The marker holds a token that changes with every mark.
    static inline const QString kPendingUploadSuffix = QStringLiteral(".upload-pending");
    static inline const QString kEmptyKeyText = QStringLiteral(
        "No subtitle copy without a storage key: the video has neither a content URI nor a file path");
    static constexpr qsizetype kKeyTailLength = 80;
    static constexpr qsizetype kDigestLength = 12;

    // The data root's "subtitles" folder, asked of `paths` at every store
    // job (it is created then when missing).
    explicit SubtitleEditorService(AppPathService& paths);
    // A fixed folder, created at every store job when missing.
    explicit SubtitleEditorService(QString folder);

    // --- store ----------------------------------------------------------------
    // Every operation of the store refuses an empty key (AppError kEmptyKeyText).
    static void requireKey(const QString& videoKey);
    // The file of a key, whether it exists or not; creates the store folder.
    QCoro::Task<QString> getCustomSubtitlePathForVideo(QString videoKey) const;
    // Replaces the key's file with the cues; returns its path. A write
    // failure reaches the caller (AppError).
    QCoro::Task<QString> saveCustomSubtitle(QString videoKey, QList<SubtitleCue> cues) const;
    // The cues of the key's file; nothing when there is none or it cannot be
    // read (an unreadable file is moved aside first, so nothing overwrites
    // it). Unreadable: invalid UTF-8, or text without a single usable block.
    // An empty (or blank) file gives an empty list.
    QCoro::Task<std::optional<QList<SubtitleCue>>> loadCustomSubtitle(QString videoKey) const;

    struct CustomSubtitleRead {
        std::optional<QList<SubtitleCue>> cues; // as loadCustomSubtitle gives them
        // Where an unreadable copy (invalid UTF-8, or text without one
        // readable cue) was moved; "" when none was.
        QString setAsidePath;
    };
    // loadCustomSubtitle, telling also where an unreadable copy went, so the
    // learner can be told.
    QCoro::Task<CustomSubtitleRead> readCustomSubtitle(QString videoKey) const;

    // Gives each file of the earlier naming to the one video it was made
    // from, by moving it to that key's name, when that can be told: exactly
    // one of `libraryKeys` (the storage keys of every library entry, in
    // every data space) gives its name, that key is plain ASCII (outside
    // ASCII every character became "_", so a video since removed may have
    // written it just as well), and the key has no copy of its own yet.
    // Any other file stays where it is, with a log line: one video's
    // subtitles are never handed to another. Returns the number moved.
    QCoro::Task<int> adoptLegacyCopies(QStringList libraryKeys) const;
    // Whether the store holds any file at all: without one there is nothing
    // to adopt, and the library's keys need not be read for it.
    QCoro::Task<bool> hasStoredFiles() const;

    // The cues as a load after saving them gives them back: ids
    // "custom_cue_1", "custom_cue_2" ... by list position (unique whatever
    // the source's ids were), index likewise, text as written and trimmed;
    // cues the store cannot read back (empty text, times of 100 hours or
    // more, negative times) are left out. Hand these on after a save.
    static QList<SubtitleCue> storedCues(const QList<SubtitleCue>& cues);

    // --- the server copy's pending upload -------------------------------------------
    struct PendingUpload {
        QString token; // the marker's, for clearPendingUpload
        QString text;  // the working copy ("" when it has none)
    };
    // Marks the key's copy as holding an edit not yet uploaded; the token.
    QCoro::Task<QString> markPendingUpload(QString videoKey) const;
    // saveCustomSubtitle, marked as pending in the same store job (the mark
    // is written first); the new token and the text written.
    QCoro::Task<PendingUpload> saveCustomSubtitleForUpload(QString videoKey, QList<SubtitleCue> cues) const;
    // The copy and its token while it is marked; nothing when it is not.
    QCoro::Task<std::optional<PendingUpload>> readPendingUpload(QString videoKey) const;
    // Removes the mark when it still holds `token` (no edit came since); true then.
    QCoro::Task<bool> clearPendingUpload(QString videoKey, QString token) const;
    // Writes the server's text as the working copy unless the copy is
    // marked, checked in the same store job; the path when written.
    QCoro::Task<std::optional<QString>> replaceWithServerCopyUnlessPending(QString videoKey, QString text) const;

    // --- names ------------------------------------------------------------------
    // The key's last 80 sanitised characters.
    static QString sanitizedKeyTail(const QString& videoKey);
    // "<tail>_<digest>_custom.srt".
    static QString customSubtitleFileName(const QString& videoKey);
    // The name earlier versions used ("<tail>_custom.srt"). Keys that
    // sanitise alike shared one such file.
    static QString sharedCustomSubtitleFileName(const QString& videoKey);
    // The older layout beside the media: "<folder>/<base name>_custom.srt";
    // "" for a key that is not an absolute path.
    static QString legacyCustomSubtitlePath(const QString& videoKey);

    // --- SRT text -----------------------------------------------------------------
    // The file's text for the cues (see the class comment).
    static QString formatSrt(const QList<SubtitleCue>& cues);
    // "HH:MM:SS,mmm" (three or more hour digits from 100 hours on).
    static QString formatSrtTime(std::chrono::microseconds time);
    // The time line "HH:MM:SS,mmm --> HH:MM:SS,mmm" found anywhere in the line.
    static std::optional<std::pair<std::chrono::microseconds, std::chrono::microseconds>> parseSrtTimeLine(
        QStringView line);
    // The store's SRT parsing (ids "custom_cue_" + block number).
    static QList<SubtitleCue> parseSrtContent(QStringView text);
    // The same for SRT text received from elsewhere; nothing when it holds no cue.
    static std::optional<QList<SubtitleCue>> parseSrtString(const QString& text);

    // --- list edits (new lists; nothing changes in place) --------------------------
    // One cue from the cues with the given ids (at least two, all present),
    // ordered by start; the rest keep their place in start order. Refusals
    // are logged and give the list unchanged.
    static QList<SubtitleCue> mergeCues(const QList<SubtitleCue>& cues, const QStringList& ids);
    static QList<SubtitleCue> deleteCue(const QList<SubtitleCue>& cues, const QString& id);
    // Each end moved to end + 500 ms, but not past the next cue's start - 10 ms;
    // ends are never moved earlier.
    static QList<SubtitleCue> extendCueEndings(const QList<SubtitleCue>& cues);

    struct SubtitleStats {
        qsizetype totalCues = 0;
        std::chrono::microseconds totalDuration{0};   // last end - first start
        std::chrono::microseconds averageDuration{0}; // total / count, truncated
        qsizetype mergedCues = 0;
        bool operator==(const SubtitleStats&) const = default;
    };
    static SubtitleStats getSubtitleStats(const QList<SubtitleCue>& cues);

    // --- normalisation of an imported subtitle into the store ----------------------
    // Reads the file with SubtitleService, drops the non-speech cues by the
    // mode and saves the rest (possibly none) under the key. Nothing when the
    // file yields no cue or anything fails; never throws.
    QCoro::Task<std::optional<SubtitleNormalizationResult>> normalizeOriginalSubtitleForVideo(
        QString videoKey, QString subtitlePath,
        NonSpeechFilterMode filterMode = NonSpeechFilterMode::squareAndRound) const;
    // The cues that are not non-speech only under the mode; `none` keeps all.
    static QList<SubtitleCue> applyNonSpeechFilter(const QList<SubtitleCue>& cues, NonSpeechFilterMode mode);

private:
    // The store folder, created when missing. Called on the store's thread;
    // each job holds its own copy, so a job never needs the service.
    std::function<QString()> m_folder;
};

} // namespace parlowen
