#pragma once

// The import of local video and audio files into the library: the track
// probe of a picked video, the copy of picked subtitle files, the match of
// subtitles to videos, the extraction of a chosen embedded stream, the
// working copy of the subtitles, the server copy of a signed-in learner's
// video and the library entry itself.

#include "core/utils/json.h"
#include "features/library/application/server_video_registration.h"
#include "features/library/data/media_track_probe.h"
#include "domain/video.h"
#include "features/subtitles/domain/non_speech_filter_mode.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class AnalyticsService;
class EmbeddedSubtitleExtractor;
class FileScanner;
class LibraryNotifier;
class StudyRepository;
class SubtitleEditorService;
class VideoRepository;

// Who imports: a signed-in user with a current profile registers the new
// videos on the server and files them in that profile's space.
struct ImportContext {
    bool signedIn = false;
    std::optional<qint64> profileId;

    bool isProfileScoped() const { return signedIn && profileId.has_value(); }
    // The data space the learner's rows live in: the profile's, else "anon".
    QString dataSpace() const { return isProfileScoped() ? DataSpace::forProfile(*profileId) : DataSpace::anon; }
};

// What the import needs to know about one selected media file, taken from
// the dialog at the moment the file's turn comes.
struct MediaFileChoice {
    QString path;
    bool isAudio = false;
    QList<DetectedAudioTrackInfo> audioTracks; // empty: not probed (or an audio file)
    QString chosenAudioId;                     // empty: none
    QList<DetectedSubtitleTrackInfo> subtitleTracks;
    std::optional<QString> chosenSubtitleId; // none: no embedded subtitle wanted
    bool unreadable = false;                 // its probe ended without a track list
};

// The tracks of a probed video with the import's default choices.
struct ProbedChoice {
    ProbedTracks tracks;
    QString chosenAudioId;
    std::optional<QString> chosenSubtitleId;
};

// The picked subtitle files copied into the application's subtitles folder.
struct SubtitleCopies {
    QStringList copies; // in the order picked
    int ignored = 0;    // files of an unsupported type
};

// A selected file the run did not import, and why (for the learner).
struct ImportFailure {
    QString baseName;
    QString reason;

    bool operator==(const ImportFailure&) const = default;
};

// How a run ended.
struct ImportReport {
    int imported = 0;
    QList<ImportFailure> failed; // in the order selected
    int matched = 0;             // subtitle files matched to the videos the run stored
    // Imported for a signed-in learner but not on the server: the server
    // did not take them, or whether it did could not be told (their rows
    // stay in the profile's space with this device's id, and importing the
    // same file again looks at the server before it sends anything).
    int notUploaded = 0;
    int uploadUnknown = 0;
    QString uploadFailure; // the last reason, for the learner
    // Files the target space already holds (a row of the same key): nothing
    // was added for them; in the order selected.
    QStringList alreadyHeld;
    // Files whose video the space held at a path where its file is gone (the
    // learner moved it): that row now points at the file, keeping its id
    // and everything else; nothing was added for them. In the order selected.
    QStringList relinked;
    // Copies of picked subtitle files that only entries not stored matched:
    // removed, so a run that goes on with the picked files leaves them out.
    QStringList removedCopies;
};

class VideoImportService {
public:
    static const QStringList kVideoExtensions;
    static const QStringList kAudioExtensions;
    static const QStringList kSubtitleExtensions;

    // What the service works with; it must outlive every run it starts.
    struct Dependencies {
        LibraryNotifier* library = nullptr;                           // a run without one fails
        const SubtitleEditorService* subtitleStore = nullptr;         // required
        std::shared_ptr<EmbeddedSubtitleExtractor> subtitleExtractor; // required for embedded streams
        std::function<NonSpeechFilterMode()> filterMode;              // read when a run starts; empty: the default mode
        MediaTrackProbe trackProbe;
        FileScanner* fileScanner = nullptr;           // null: durations stay unknown (zero)
        StudyRepository* studyRepository = nullptr;   // null: never registers on the server
        VideoRepository* videos = nullptr;            // null: no earlier row of a file is recognised (see importFiles)
        std::function<ImportContext()> importContext; // empty: signed out
        AnalyticsService* analytics = nullptr;        // null: nothing is reported
    };

    explicit VideoImportService(Dependencies dependencies);

    static bool isAudioMedia(const QString& path);
    static bool isMediaFile(const QString& path);
    // The base name without its last extension, unless its only dot leads.
    static QString titleFor(const QString& baseName);
    // Lower-cased; "und" when missing or blank.
    static QString normalizeLanguage(const QString& language);
    // The server's id of a created study video as text ("id", a text or a
    // number); empty when the answer has none.
    static QString serverIdOf(const Json& answer);
    // The first free one of name.ext, name_1.ext, name_2.ext ... in `folder`.
    static QString uniqueTargetName(const QString& folder, const QString& fileName);

    // Copies the picked files of a supported type into `folder` (the
    // subtitles folder) under free names; throws when one cannot be copied.
    static SubtitleCopies copySubtitleFiles(const QStringList& picked, const QString& folder);

    // The tracks of a video with the default choices, kept over `previous`
    // where it still names a stream; nothing when the probe failed (logged).
    QCoro::Task<std::optional<ProbedChoice>> probeTracks(QString path,
                                                         std::optional<std::optional<QString>> previous = {});

    // The new library entry for one media file with its matched subtitle
    // tracks (and the chosen embedded stream extracted into the working
    // copy), or none when a part fails (logged).
    QCoro::Task<std::optional<Video>> buildVideo(MediaFileChoice choice, QList<SubtitleTrack> matchedTracks);

    // Why a file was not imported: the engine cannot read it (its probe
    // failed, or with a file scanner, it cannot be opened), or it is gone.
    static inline const QString kUnreadableText = QStringLiteral("无法读取文件的音轨，可能不是视频或音频，或已损坏");
    static inline const QString kMissingText = QStringLiteral("找不到文件");

    // Imports every choice with the subtitle files matched to it. A video
    // without a chosen audio track is skipped after `skipped` has been told
    // its base name, unless its tracks could not be read: that file, like
    // one whose entry cannot be built or stored, is listed in the report's
    // `failed` (a working copy the import made for it goes again, and so do
    // the copies in `subtitleFiles` that only such entries matched: these
    // are the import's own copies, from `copySubtitleFiles`). Only a
    // stored entry counts as imported. A file the target space already
    // holds (a row with its key, or a row of the same media at another path
    // whose file is still there) adds nothing and is listed in
    // `alreadyHeld`; signed in, its server copy gets what it lacks. A file
    // whose media the space holds at a path where the file is gone (same
    // name, size and duration) points that row at itself, as a relink does,
    // and is listed in `relinked`; its upload is retried when the row never
    // reached the server. A file
    // another run is importing into the same space is listed in `failed`
    // (`kBusyText`). Signed
    // in with a profile, the server's list is asked before anything is
    // created, and a copy the server already holds is taken; a file whose
    // earlier import never reached the server (its row still has this
    // device's id) is imported into that row again, and its registration
    // only does what the server lacks. Throws when the library cannot be
    // used at all.
    static inline const QString kRefusedText = QStringLiteral("服务器未接受该视频");
    // Why a file another run is importing into the same space is not.
    static inline const QString kBusyText = QStringLiteral("该视频已有导入任务在运行。");
    QCoro::Task<ImportReport> importFiles(QList<MediaFileChoice> choices, QStringList subtitleFiles,
                                          std::function<void(const QString& baseName)> skipped = {});

private:
    // How the server copy of one import went.
    struct Registration {
        enum class Outcome { registered, notCreated, unknown };
        Outcome outcome = Outcome::notCreated;
        Video video;         // with the server's id when registered
        QString error;       // why not, for the learner
        ServerCopyGaps gaps; // what the server's copy lacks, when registered
    };
    QCoro::Task<Registration> registerOnServer(Video video, qint64 profileId);
    // Sends what the server's copy of a row the profile already holds lacks.
    // Never throws.
    QCoro::Task<void> completeHeldServerCopy(Video row, qint64 profileId);
    // Of `candidates` (rows of the file's name and size at other paths), one
    // of the same media as the file at `path` (the pseudo-hash of its name,
    // size and duration): one whose file is gone first. Nothing when none
    // is, or the file's duration cannot be read.
    QCoro::Task<std::optional<Video>> rowOfSameMedia(QList<Video> candidates, QString path);
    // Points `row` of `space` at the file `path` in one write (only its
    // location and update time change) and carries its working copy to the
    // new key. Answers the row as stored; nothing when it is gone. Throws
    // when it cannot be written.
    QCoro::Task<std::optional<Video>> repoint(Video row, QString path, QString space);

    Dependencies m_deps;
};

} // namespace parlowen
