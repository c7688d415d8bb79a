#pragma once

#include "features/library/domain/language_pair.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace parlowen {

class LanguagePreferencesService;
class PreferencesStore;
class SessionNotifier;
class StudyRepository;
class VideoRepository;

// Renaming a library video and choosing its own language pair: the title
// goes to the local row and, while signed in, to the server's copy of the
// video; the pair is kept per video in the language preferences. The
// edit dialog shows what it gives and forwards the learner's choices.
class VideoEditService {
public:
    // The services must outlive the service.
    struct Dependencies {
        VideoRepository* videos = nullptr;               // required
        LanguagePreferencesService* languages = nullptr; // required
        SessionNotifier* session = nullptr;              // required
        StudyRepository* studyRepository = nullptr;      // null: titles stay on this device
        PreferencesStore* preferences = nullptr;         // null: a refused title is not sent again
    };

    static inline const QString kEmptyTitleMessage = QStringLiteral("标题不能为空");
    static inline const QString kSavedText = QStringLiteral("视频信息已更新");
    static inline const QString kSyncedText = QStringLiteral("视频信息已更新并同步到云端");
    static inline const QString kNotSyncedText = QStringLiteral(
        "视频信息已在本机更新，但未能同步到云端，下次同步时会再试");

    struct SaveOutcome {
        Video saved;
        // Signed in: the title was sent to the server.
        bool sentToServer = false;
        // The server took the title.
        bool synced = false;
        // The server did not take the title of a video it lists: the title
        // is kept here and sent again at the next mirror of the list.
        bool pending = false;
    };

    explicit VideoEditService(Dependencies dependencies);

    // The title that would be stored: `title` without surrounding white
    // space; none when nothing else is left.
    static std::optional<QString> cleanTitle(const QString& title);

    // The pair the dialog opens with: the video's own codes, each replaced
    // by the global one when the video has none; none when either is missing
    // or outside the table. Throws when the preferences cannot be read.
    std::optional<LanguagePair> initialLanguagePair(const QString& videoId) const;

    // Stores the trimmed title and the update time in the video's row, then
    // the video's own pair (none: the video follows the global pair again),
    // then, signed in, sends the title to the server once. When the server
    // does not take it (a refusal, an unusable answer, no answer) the local
    // title stays and, for a video the server lists, is noted as pending
    // (PendingVideoTitles). A blank title throws AppError(kEmptyTitleMessage)
    // before anything is written; a failed local write throws and stops the
    // save there.
    QCoro::Task<SaveOutcome> save(Video video, QString title, std::optional<LanguagePair> pair);

    // The snack bar after a save.
    static QString savedMessage(const SaveOutcome& outcome);

private:
    Dependencies m_deps;
};

} // namespace parlowen
