/*
 * Registers a new library video on the server and then sends what the server's copy lacks.
 * registerServerVideo may first look in the profile's list through findUnclaimedServerVideo. It
 * sends createVideo at most once, and lists again when the answer is lost or has no id; the sent
 * and lateAnswer flags choose between notCreated and unknown. In registerServerVideo, stillWanted
 * is checked after each answer and stops the work through an exception local to this file.
 * completeServerVideo fills the gaps that ServerCopyGaps reads from a record, with one completion
 * per server id at a time.
 */
#include "features/library/application/server_video_registration.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video_repository.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/subtitles/application/subtitle_editor_service.h"

#include <QFile>

#include <algorithm>

namespace parlowen {

namespace {

// The registration was given up: its owner or the services it uses are gone.
class NoLongerWanted : public std::exception {
public:
    const char* what() const noexcept override { return "no longer wanted"; }
};

// A request that ran out of time: the server may still be making what it
// asked for, so its list not showing it yet says nothing.
bool timedOut(const std::exception& error)
{
    const auto* transport = dynamic_cast<const ApiTransportError*>(&error);
    // Only an ApiTransportError whose code maps to the timeout text counts; any other exception,
    // including other transport failures, gives false.
    return transport && ApiTransportError::textFor(transport->code()) == ApiTransportError::kTimeoutText;
}

// Whether the record lists `key` as an empty array. An absent member or
// one of another type says nothing about what the server holds.
bool listsNone(const Json& record, std::string_view key)
{
    const Json* entries = json::findMember(record, key);
    return entries && entries->is_array() && entries->empty();
}

} // namespace

QString serverVideoIdOf(const Json& record)
{
    // A non-object, a record without "id" or a null id all give an empty string, which callers
    // read as no server id.
    if (!record.is_object() || !record.contains("id"))
        return {};
    const Json& id = record["id"];
    if (id.is_null())
        return {};
    // Text ids are trimmed; any other JSON value is dumped, so the number 42 becomes "42".
    if (id.is_string())
        return QString::fromStdString(id.get<std::string>()).trimmed();
    return QString::fromStdString(id.dump()).trimmed();
}

QCoro::Task<std::optional<Json>> findUnclaimedServerVideo(StudyRepository* study, VideoRepository* videos,
                                                          qint64 profileId, ServerVideoMatch matches)
{
    // A nullopt list is turned into an exception, so registerServerVideo's outer catch treats a
    // refused list like one that could not be fetched.
    auto listing = study->tryListVideos(profileId);
    const std::optional<QList<Json>> records = co_await std::move(listing);
    if (!records)
        throw AppError(CloudLibrarySync::kListRefusedText);
    QList<Video> rows;
    // Without a repository, rows stays empty, and the first matching record with an id is
    // returned.
    if (videos) {
        auto reading = videos->getAllVideos(DataSpace::forProfile(profileId));
        rows = co_await std::move(reading);
    }
    for (const Json& record : *records) {
        const QString id = serverVideoIdOf(record);
        if (id.isEmpty() || !matches(record))
            continue;
        // Only the first row with the record's id is checked; the record is taken when no such row
        // exists, or when that row has neither a file path nor a content URI.
        const auto row = std::find_if(rows.cbegin(), rows.cend(), [&id](const Video& v) { return v.id == id; });
        if (row == rows.cend() || (row->filePath.isEmpty() && row->contentUri.isEmpty()))
            co_return record;
    }
    co_return std::nullopt;
}

QCoro::Task<ServerVideoRegistration> registerServerVideo(StudyRepository* study, VideoRepository* videos,
                                                         CreateStudyVideoRequest request, ServerVideoMatch matches,
                                                         bool lookFirst, std::function<bool()> stillWanted)
{
    // Throwing NoLongerWanted stops every later step at once; the outer catch turns it into
    // outcome unknown, even when nothing was sent yet.
    const auto check = [&stillWanted] {
        if (stillWanted && !stillWanted())
            throw NoLongerWanted();
    };
    const qint64 profileId = request.profileId;
    ServerVideoRegistration registration;
    std::optional<Json> record;
    // lateAnswer marks a create that timed out, so an empty list afterwards gives unknown, not
    // notCreated.
    bool lateAnswer = false;
    bool sent = false;
    try {
        bool look = lookFirst;
        if (look) {
            auto looking = findUnclaimedServerVideo(study, videos, profileId, matches);
            record = co_await std::move(looking);
            check();
            look = false;
        }
        if (!record) {
            std::optional<Json> answer;
            bool answered = false;
            try {
                // Set before the call, so a list failure after this point reports outcome unknown
                // rather than notCreated.
                sent = true;
                auto creating = study->createVideo(std::move(request));
                answer = co_await std::move(creating);
                answered = true;
            } catch (const std::exception& e) {
                // The server may have made it all the same.
                qCDebug(lcLibrary).noquote() << QStringLiteral("Remote createVideo unanswered: ") + formatErrorText(e);
                registration.error = formatErrorText(e);
                lateAnswer = timedOut(e);
            }
            check();
            // An answer carrying an id is this creation. An answer that came back empty is a
            // refusal and returns notCreated with no error text. An exception, or an answer
            // without an id, goes on to the list below.
            if (answer && !serverVideoIdOf(*answer).isEmpty()) {
                record = answer;
                registration.created = true;
            } else if (answered && !answer) {
                qCDebug(lcLibrary).noquote() << QStringLiteral("Remote createVideo refused; the video stays local");
                co_return registration;
            } else {
                look = true;
            }
        }
        if (look) {
            auto looking = findUnclaimedServerVideo(study, videos, profileId, matches);
            record = co_await std::move(looking);
            check();
            // Not listed after a timeout: the server may still be making the video, so the outcome
            // stays unknown and the transport error is kept.
            if (!record && lateAnswer) {
                qCDebug(lcLibrary).noquote()
                    << QStringLiteral("Remote createVideo timed out and is not listed yet; outcome unknown");
                registration.outcome = ServerVideoRegistration::Outcome::unknown;
                co_return registration;
            }
            // Not listed after a failure other than a timeout, or after an answer without an id:
            // the default notCreated is returned with whatever error text was recorded.
            if (!record) {
                qCDebug(lcLibrary).noquote()
                    << QStringLiteral("Remote createVideo did not land; the video stays local");
                co_return registration;
            }
            // The list before the creation held none: the copy is the one
            // this creation made, whatever its record leaves out.
            registration.created = lookFirst;
        }
    } catch (const NoLongerWanted&) {
        registration.outcome = ServerVideoRegistration::Outcome::unknown;
        co_return registration;
    } catch (const std::exception& e) {
        // The list could not be had. Before the creation nothing was sent
        // (the server may hold a copy already, so none is made); after it,
        // whether the server holds the video stays open.
        qCDebug(lcLibrary).noquote() << QStringLiteral("Remote createVideo %1: ")
                                            .arg(sent ? QStringLiteral("outcome unknown")
                                                      : QStringLiteral("not sent without the list"))
                + formatErrorText(e);
        registration.outcome = sent ? ServerVideoRegistration::Outcome::unknown
                                    : ServerVideoRegistration::Outcome::notCreated;
        registration.error = formatErrorText(e);
        co_return registration;
    }
    registration.outcome = ServerVideoRegistration::Outcome::registered;
    registration.record = *record;
    registration.id = serverVideoIdOf(*record);
    // Cleared because a failed create whose copy then showed up in the list would otherwise leave
    // its error text behind.
    registration.error.clear();
    co_return registration;
}

ServerCopyGaps ServerCopyGaps::of(const Json& record)
{
    return {listsNone(record, "audio_tracks"), listsNone(record, "subtitle_tracks")};
}

QCoro::Task<void> completeServerVideo(StudyRepository* study, const SubtitleEditorService* store, QString serverId,
                                      Video local, ServerCopyGaps gaps, std::shared_ptr<InFlightNames> completing,
                                      std::function<bool()> stillWanted)
{
    // An empty stillWanted counts as always wanted; it is checked only after the audio step and
    // after the subtitle path is found.
    const auto wanted = [&stillWanted] { return !stillWanted || stillWanted(); };
    // One completion of a copy at a time: a second would send it all again.
    std::unique_ptr<InFlightNames::Hold> hold;
    // A null completing skips the guard; the hold lives in the coroutine frame and releases the id
    // when this call ends.
    if (completing) {
        hold = completing->tryHold(serverId);
        if (!hold) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("Server copy %1 is being completed already").arg(serverId);
            co_return;
        }
    }
    // A copy: the caller's store may be gone after a wait.
    const std::optional<SubtitleEditorService> working = store ? std::optional(*store) : std::nullopt;
    if (gaps.audio) {
        try {
            // Only the first default track is read: a blank language keeps "und", a non-blank one
            // is lowercased, and an empty title sends none.
            QString language = QStringLiteral("und");
            std::optional<QString> title;
            for (const AudioTrack& track : std::as_const(local.audioTracks)) {
                if (!track.isDefault)
                    continue;
                if (!track.language.trimmed().isEmpty())
                    language = track.language.toLower();
                if (!track.title.isEmpty())
                    title = track.title;
                break;
            }
            auto adding = study->addAudio(serverId, language, title);
            co_await std::move(adding);
        } catch (const std::exception& e) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("Remote addAudio failed: ") + formatErrorText(e);
        }
        if (!wanted())
            co_return;
    }
    if (working && gaps.subtitle) {
        try {
            auto locating = working->getCustomSubtitlePathForVideo(local.storageKey());
            const QString customPath = co_await std::move(locating);
            if (!wanted())
                co_return;
            QFile file(customPath);
            // A missing working copy sends nothing and logs nothing; an unreadable one throws into
            // the catch below, which only logs.
            if (file.exists()) {
                if (!file.open(QIODevice::ReadOnly))
                    throw AppError(QStringLiteral("Cannot read ") + customPath + QStringLiteral(": ")
                                   + file.errorString());
                const QString text = QString::fromUtf8(file.readAll());
                auto adding = study->addSubtitle(serverId, text, QStringLiteral("srt"), true,
                                                 CloudVideoMirror::kWorkingCopyLanguage,
                                                 CloudVideoMirror::kWorkingCopyTitle);
                co_await std::move(adding);
            }
        } catch (const std::exception& e) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("Remote addSubtitle failed: ") + formatErrorText(e);
        }
    }
}

} // namespace parlowen
