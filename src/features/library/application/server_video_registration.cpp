#include "features/library/application/server_video_registration.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "domain/video_repository.h"
#include "features/library/application/cloud_library_sync.h"

#include <algorithm>

namespace parlowen {

namespace {

// The registration was given up: its owner or the services it uses are gone.
class NoLongerWanted : public std::exception {
public:
    const char* what() const noexcept override { return "no longer wanted"; }
};

} // namespace

QString serverVideoIdOf(const Json& record)
{
    if (!record.is_object() || !record.contains("id"))
        return {};
    const Json& id = record["id"];
    if (id.is_null())
        return {};
    if (id.is_string())
        return QString::fromStdString(id.get<std::string>()).trimmed();
    return QString::fromStdString(id.dump()).trimmed();
}

QCoro::Task<std::optional<Json>> findUnclaimedServerVideo(StudyRepository* study, VideoRepository* videos,
                                                          qint64 profileId, ServerVideoMatch matches)
{
    auto listing = study->tryListVideos(profileId);
    const std::optional<QList<Json>> records = co_await std::move(listing);
    if (!records)
        throw AppError(CloudLibrarySync::kListRefusedText);
    QList<Video> rows;
    if (videos) {
        auto reading = videos->getAllVideos(DataSpace::forProfile(profileId));
        rows = co_await std::move(reading);
    }
    for (const Json& record : *records) {
        const QString id = serverVideoIdOf(record);
        if (id.isEmpty() || !matches(record))
            continue;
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
    const auto check = [&stillWanted] {
        if (stillWanted && !stillWanted())
            throw NoLongerWanted();
    };
    const qint64 profileId = request.profileId;
    ServerVideoRegistration registration;
    std::optional<Json> record;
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
                auto creating = study->createVideo(std::move(request));
                answer = co_await std::move(creating);
                answered = true;
            } catch (const std::exception& e) {
                // The server may have made it all the same.
                qCDebug(lcLibrary).noquote() << QStringLiteral("Remote createVideo unanswered: ") + formatErrorText(e);
                registration.error = formatErrorText(e);
            }
            check();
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
            if (!record) {
                qCDebug(lcLibrary).noquote()
                    << QStringLiteral("Remote createVideo did not land; the video stays local");
                co_return registration;
            }
        }
    } catch (const NoLongerWanted&) {
        registration.outcome = ServerVideoRegistration::Outcome::unknown;
        co_return registration;
    } catch (const std::exception& e) {
        // The list could not be had: whether the server holds the video
        // stays open.
        qCDebug(lcLibrary).noquote() << QStringLiteral("Remote createVideo outcome unknown: ") + formatErrorText(e);
        registration.outcome = ServerVideoRegistration::Outcome::unknown;
        registration.error = formatErrorText(e);
        co_return registration;
    }
    registration.outcome = ServerVideoRegistration::Outcome::registered;
    registration.record = *record;
    registration.id = serverVideoIdOf(*record);
    registration.error.clear();
    co_return registration;
}

} // namespace parlowen
