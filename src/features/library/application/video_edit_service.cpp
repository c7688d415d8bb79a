#include "features/library/application/video_edit_service.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/preferences/language_preferences_service.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/text.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/domain/video_repository.h"
#include "features/study/application/study_repository.h"

namespace parlowen {

VideoEditService::VideoEditService(Dependencies dependencies)
    : m_deps(dependencies)
{}

std::optional<QString> VideoEditService::cleanTitle(const QString& title)
{
    QString trimmed = text::trim(title);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<LanguagePair> VideoEditService::initialLanguagePair(const QString& videoId) const
{
    const LanguagePreferencesService& languages = *m_deps.languages;
    std::optional<QString> native = languages.getVideoNativeLanguageCode(videoId);
    if (!native)
        native = languages.getNativeLanguageCode();
    std::optional<QString> target = languages.getVideoTargetLanguageCode(videoId);
    if (!target)
        target = languages.getTargetLanguageCode();
    return LanguagePair::fromCodes(native, target);
}

QCoro::Task<VideoEditService::SaveOutcome> VideoEditService::save(Video video, QString title,
                                                                  std::optional<LanguagePair> pair)
{
    const std::optional<QString> cleaned = cleanTitle(title);
    if (!cleaned)
        throw AppError(kEmptyTitleMessage);
    const QString id = video.id;
    // The stored row, not the list's copy, so that a position saved since
    // the list was read is not written back.
    auto reading = m_deps.videos->getVideoById(id, video.dataSpace);
    const std::optional<Video> stored = co_await std::move(reading);
    const Video base = stored.value_or(video);
    SaveOutcome outcome;
    outcome.saved = base.copyWith({.title = *cleaned, .updatedAt = IsoDateTime::nowLocal()});
    auto updating = m_deps.videos->updateVideo(outcome.saved);
    co_await std::move(updating);

    LanguagePreferencesService& languages = *m_deps.languages;
    if (pair)
        languages.setVideoLanguagePair(id, pair->native.code, pair->target.code);
    else
        languages.clearVideoLanguagePair(id);

    if (m_deps.session->state().isSignedIn() && m_deps.studyRepository) {
        outcome.sentToServer = true;
        try {
            auto sending = m_deps.studyRepository->updateVideo(id, *cleaned);
            co_await std::move(sending);
        } catch (const std::exception& error) {
            qCDebug(lcLibrary) << "Update video title on server failed:" << formatErrorText(error);
        } catch (...) {
            qCDebug(lcLibrary) << "Update video title on server failed";
        }
    }
    co_return outcome;
}

QString VideoEditService::savedMessage(const SaveOutcome& outcome)
{
    return outcome.sentToServer ? QStringLiteral("视频信息已更新并同步到云端") : QStringLiteral("视频信息已更新");
}

} // namespace parlowen
