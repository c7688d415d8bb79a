#pragma once

#include "core/async/life_guard.h"
#include "core/utils/json.h"
#include "features/accounts/domain/profile_item.h"
#include "domain/anonymous_merge_choice.h"
#include "domain/video.h"
#include "features/study/domain/favorites_repository.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parlowen {

class StudyRepository;
class SubtitleEditorService;
class VideoRepository;

// What an upload of signed-out videos achieved: for each local video that
// now has a server counterpart, local id -> server id (in the order handled),
// and the profile they went to (none when no profile could be found; the
// mapping is then empty). `incompleteLocalIds` names the mapped videos whose
// server copy still lacks a part (audio track, subtitle, the local title
// under overwriteCloud): their signed-out rows must stay so that a later run
// sends what is missing.
struct AnonymousUploadResult {
    VideoIdMapping localToServerVideoIds;
    std::optional<qint64> targetProfileId;
    QStringList incompleteLocalIds;
};

// Copies videos of the signed-out data space ("anon") into a learner
// profile on the server, recognising a video the profile already holds by
// its pseudo-hash (the demo by its fixed hash, as every device registers
// it). Local rows are not changed here.
//
// A matched server video keeps its id under either strategy, so its
// favorites and subtitles on the server stay attached; under overwriteCloud
// the local title and working subtitle replace the server's. Whatever a
// server video lacks of the local one (its audio track, its working
// subtitle when the server holds no subtitle) is sent, so a run that was cut
// off after the create finishes the copy when run again, and nothing is
// created twice for a hash. The working subtitle goes under the language and
// title of the local track it stands for ("und", "Custom" when none does).
class AnonymousVideoUpload {
public:
    struct Dependencies {
        VideoRepository* videos = nullptr;
        StudyRepository* study = nullptr;
        // The signed-in state's default profile id; nothing when it has none.
        std::function<std::optional<qint64>()> sessionDefaultProfileId;
        // The account's profiles from the server.
        std::function<QCoro::Task<QList<ProfileItem>>()> fetchProfiles;
        // The working subtitle (custom SRT text) stored under a video's
        // storage key; nothing when there is none.
        std::function<QCoro::Task<std::optional<QString>>(QString storageKey)> readWorkingSubtitle;
    };

    explicit AnonymousVideoUpload(Dependencies dependencies);

    // Uploads the listed "anon" videos in the given order into the
    // requested profile (0 or less: the session's default, else the
    // server's default or first profile). Throws when the target's server
    // list cannot be read (any answer but 200 included, so that nothing is
    // created twice for want of a list); a failure within one video skips
    // that video only. A create answered with anything but 201 is a failure
    // of that video: it gets no entry.
    QCoro::Task<AnonymousUploadResult> uploadAnonymousVideosWithMapping(
        QStringList localVideoIds, qint64 requestedProfileId, MergeStrategy strategy = MergeStrategy::overwriteLocal);

    // The requested id when above 0; else the session's default profile id
    // when at least 1; else the server's first default profile, else its
    // first profile; nothing when there is none or the request fails.
    QCoro::Task<std::optional<qint64>> resolveTargetProfileId(qint64 requestedProfileId);

private:
    // Sends what the server video `record` lacks of `video`; false when a
    // part did not arrive (or the upload went meanwhile).
    QCoro::Task<bool> completeServerCopy(QString serverId, Video video, Json record, bool localWins);

    Dependencies m_deps;
    // An upload resuming after this object went gives back an empty result.
    LifeGuard m_life;
};

// The custom subtitle store's text for a storage key: nothing when the key
// has no working copy. A file that cannot be read throws.
QCoro::Task<std::optional<QString>> readCustomSubtitleText(const SubtitleEditorService& store, QString storageKey);

} // namespace parlowen
