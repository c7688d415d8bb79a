#pragma once

// The player's server copy of a video's edited subtitles, while signed in:
// at the opening the latest server copy replaces the working copy (the
// custom SRT file), and every edited cue list is written to the working copy
// and uploaded 1.2 s after the last edit, one upload at a time; edits still
// waiting when the page goes are uploaded then.
//
// A local edit the server has not received wins over the server copy: the
// working copy carries a pending-upload marker from the edit until the
// server has taken it (SubtitleEditorService). While it is marked the
// server copy never replaces it, and the opening uploads it again; a later
// edit uploads the whole list anyway. Signed out, nothing happens.

#include "domain/video.h"
#include "domain/subtitle_cue.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace parlowen {

class PendingWrites;
class SessionNotifier;
class StudyRepository;
class SubtitleEditorService;

struct EditedSubtitleServerCopyDependencies {
    StudyRepository* study = nullptr;                     // required; must outlive every upload
    SessionNotifier* session = nullptr;                   // required: signed in, or nothing happens
    PendingWrites* pendingWrites = nullptr;               // tracks the upload on leaving; untracked when null
    const SubtitleEditorService* subtitleStore = nullptr; // required; must outlive every upload
};

class EditedSubtitleServerCopy : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kUploadDelay{1200};
    static inline const QString kLanguage = QStringLiteral("und");
    static inline const QString kTitle = QStringLiteral("Custom");

    EditedSubtitleServerCopy(Video video, EditedSubtitleServerCopyDependencies dependencies, QObject* parent = nullptr);
    ~EditedSubtitleServerCopy() override;

    // The opening: a marked working copy is uploaded again and stays;
    // otherwise the server's copy (not blank, holding a cue) replaces it.
    // Answers the cues read back from the replaced copy for the screen;
    // nothing when nothing was replaced or an edit came meanwhile. Never
    // throws; failures are logged.
    QCoro::Task<std::optional<QList<SubtitleCue>>> syncOnOpen();

    // An edited list: marks the working copy at once and uploads the list
    // 1.2 s after the last edit.
    void scheduleUpload(const QList<SubtitleCue>& cues);
    // Leaving: the waiting list is uploaded at once, without waiting for it;
    // the upload outlives this object.
    void flushOnLeave();

    bool isUploadRunning() const { return m_uploadRunning; }
    bool hasPendingList() const { return m_pending.has_value(); }

    // One upload: the list written to the working copy (marked), read back
    // and sent; the mark is cleared only when the server took it and no
    // edit came since. True when the server took it. Never throws.
    static QCoro::Task<bool> pushToServer(StudyRepository* study, const SubtitleEditorService* store, QString videoId,
                                          QString key, QList<SubtitleCue> cues);

Q_SIGNALS:
    // Each upload's end, for whoever waits for it (tests, the log).
    void uploadFinished(bool accepted);

private:
    void flush();
    QCoro::Task<void> runUpload(QList<SubtitleCue> cues);
    bool signedIn() const;

    Video m_video;
    EditedSubtitleServerCopyDependencies m_deps;
    std::optional<QList<SubtitleCue>> m_pending;
    QTimer m_timer;
    bool m_uploadRunning = false;
    // Raised by every edit: a server copy that arrives after one is not shown.
    quint64 m_editCount = 0;
};

} // namespace parlowen
