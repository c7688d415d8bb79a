/*
 * Saves a video's new title and optional language pair, and while signed in sends the title to the
 * server. save rereads the stored row before writing it, then writes the per-video pair, then
 * tries the server once and records an untaken title in PendingVideoTitles. savedMessage turns the
 * resulting flags into the text shown, and initialLanguagePair reads the same preferences that
 * save writes.
 */
#include "features/library/application/video_edit_service.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/preferences/language_preferences_service.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/text.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/application/pending_video_titles.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video_repository.h"
#include "features/library/domain/study_repository.h"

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
    // Each code falls back to the global one on its own, so a video may pair its own native code
    // with the global target.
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
    // When no stored row is found, the passed video is written as given.
    const Video base = stored.value_or(video);
    SaveOutcome outcome;
    outcome.saved = base.copyWith({.title = *cleaned, .updatedAt = IsoDateTime::nowLocal()});
    auto updating = m_deps.videos->updateVideo(outcome.saved);
    co_await std::move(updating);

    LanguagePreferencesService& languages = *m_deps.languages;
    // The pair is written only after the row write succeeds; a throw from updateVideo leaves the
    // pair unchanged.
    if (pair)
        languages.setVideoLanguagePair(id, pair->native.code, pair->target.code);
    else
        languages.clearVideoLanguagePair(id);

    // Signed out, or without a study repository, sentToServer, synced and pending all stay false.
    if (m_deps.session->state().isSignedIn() && m_deps.studyRepository) {
        outcome.sentToServer = true;
        try {
            auto sending = m_deps.studyRepository->updateVideo(id, *cleaned);
            // A nullopt answer is the server's refusal; exceptions land in the catches below and
            // leave synced false, and neither stops the save.
            outcome.synced = (co_await std::move(sending)).has_value();
            if (!outcome.synced)
                qCWarning(lcLibrary) << "Update video title on server refused, video" << id;
        } catch (const std::exception& error) {
            qCWarning(lcLibrary) << "Update video title on server failed:" << formatErrorText(error);
        } catch (...) {
            qCWarning(lcLibrary) << "Update video title on server failed";
        }
        // A video only this device knows has no server copy to fall behind.
        outcome.pending = !outcome.synced && !CloudVideoMirror::isDeviceOnly(outcome.saved);
        // Remembering or forgetting here keeps the stored pending title in step with this save: a
        // synced or device-only title clears any earlier one. A failure to write it is only
        // logged.
        if (m_deps.preferences) {
            try {
                PendingVideoTitles pending(*m_deps.preferences);
                if (outcome.pending)
                    pending.remember(id, *cleaned);
                else
                    pending.forget(id);
            } catch (const std::exception& error) {
                qCWarning(lcLibrary) << "Noting the pending title failed:" << formatErrorText(error);
            }
        }
    }
    co_return outcome;
}

QString VideoEditService::savedMessage(const SaveOutcome& outcome)
{
    // synced wins; otherwise pending picks the not-synced text, and a signed-out or device-only
    // save shows the plain text.
    if (outcome.synced)
        return kSyncedText;
    return outcome.pending ? kNotSyncedText : kSavedText;
}

} // namespace parlowen
