#pragma once

// The server copy of a new library video, made once. Whether the server
// already holds the video (an earlier try, another device of the same
// learner) is read from the profile's list, by the caller's key; a creation
// goes out at most once, and one whose answer was lost is looked up in the
// list again before anything is said. The local import and the LAN receiver
// both register this way.

#include "core/utils/json.h"
#include "domain/video.h"
#include "features/library/application/in_flight_names.h"
#include "features/library/domain/study_repository.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class SubtitleEditorService;
class VideoRepository;

// Whether a record of the server's list is the video being registered.
using ServerVideoMatch = std::function<bool(const Json& record)>;

// The server's id of a study video record as text ("id", a text or a
// number); empty when the record has none.
QString serverVideoIdOf(const Json& record);

// The record of the profile's server list that matches and that no row of
// the profile's space stands for, so that a second copy of the same media is
// not taken for this one; a record whose row has no file (a copy the server
// made without this device knowing it) still counts. Nothing when the list
// holds none; throws when the list cannot be had. `videos` null: no row
// stands for any record.
QCoro::Task<std::optional<Json>> findUnclaimedServerVideo(StudyRepository* study, VideoRepository* videos,
                                                          qint64 profileId, ServerVideoMatch matches);

struct ServerVideoRegistration {
    enum class Outcome {
        registered, // the server holds it: `record`
        // The server refused, made nothing before the answer was lost, or
        // nothing was sent because the list to look in could not be had.
        notCreated,
        // Whether the server holds it could not be told: no list after the
        // creation went out, or the server was still at work when the time
        // limit ran out.
        unknown,
    };
    Outcome outcome = Outcome::notCreated;
    Json record; // the server's copy, when registered
    QString id;  // its id, when registered
    // Made by this registration: answered, or (having looked first) found
    // in the list only after its creation went out; else found there.
    bool created = false;
    QString error; // the failure that left it open; empty when the server refused
};

// Registers the video `request` describes in its profile. With `lookFirst`
// the list is asked before anything is created and a record found there is
// taken; when that list cannot be had, nothing is created. `stillWanted` (empty: always) is asked after every answer; once it
// is false nothing more is sent and the outcome is unknown. `study` (and
// `videos`) must stay while it is wanted.
QCoro::Task<ServerVideoRegistration> registerServerVideo(StudyRepository* study, VideoRepository* videos,
                                                         CreateStudyVideoRequest request, ServerVideoMatch matches,
                                                         bool lookFirst, std::function<bool()> stillWanted = {});

// What a server copy lacks of the device's video: its record lists no audio
// track, no subtitle (an empty list). A record without the list, or with
// something else there, tells nothing, and nothing is sent for it.
struct ServerCopyGaps {
    bool audio = false;
    bool subtitle = false;

    static ServerCopyGaps of(const Json& record);
    static ServerCopyGaps all() { return {true, true}; }
};

// Sends what the server's copy `serverId` of the device's video `local`
// lacks: its chosen audio track (language and title of the default audio
// track, else "und"), the working subtitle (the store's copy under the
// video's key, labelled "und", "Custom"). Each goes once; a failure only
// logs, and a copy that still lacks it is seen so at the next completion.
// While `completing` (null: none) holds the id for another completion,
// nothing is sent. `stillWanted` (empty: always) is asked after every
// answer; once it is false nothing more is sent. `study` must stay while it
// is wanted.
QCoro::Task<void> completeServerVideo(StudyRepository* study, const SubtitleEditorService* store, QString serverId,
                                      Video local, ServerCopyGaps gaps, std::shared_ptr<InFlightNames> completing,
                                      std::function<bool()> stillWanted = {});

} // namespace parlowen
