#pragma once

#include "features/library/application/in_flight_names.h"
#include "features/library/domain/file_scanner.h"
#include "features/library/domain/library_state.h"
#include "domain/video_repository.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace parlowen {

class SubtitleEditorService;

// Holds what the library screen shows: the videos of one data space, the
// loading flag and the last error. Loads and replaces spaces through the
// repository, patches single entries of the shown list, and fills in
// unknown durations in the background by probing the media files.
//
// The asynchronous operations never throw: a failure ends up in the state's
// error message behind a Chinese prefix. Use from the UI thread; the
// repository, the scanner and the subtitle store must outlive the notifier.
class LibraryNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kLoadFailedPrefix = QStringLiteral("加载视频失败：");
    static inline const QString kAddFailedPrefix = QStringLiteral("添加视频失败：");
    static inline const QString kRemoveFailedPrefix = QStringLiteral("删除视频失败：");
    static inline const QString kRemoteSaveFailedPrefix = QStringLiteral("保存远端视频失败：");

    LibraryNotifier(VideoRepository& repository, FileScanner& fileScanner, const SubtitleEditorService& subtitleStore,
                    QObject* parent = nullptr);
    ~LibraryNotifier() override;

    const LibraryState& state() const { return m_state; }
    // The space of the last load, addition or replacement ("anon" at first).
    const QString& currentDataSpace() const { return m_currentDataSpace; }
    // Raised by one at every publication of a list; a backfill runs only
    // while the token it started with is the current one.
    quint64 publishToken() const { return m_publishToken; }
    // The files being imported (by space and key) from the moment their
    // earlier row is looked for until their entry is stored, and the server
    // copies being completed (by server id), whichever path works on them:
    // a second run of either waits for nothing and does nothing twice.
    const std::shared_ptr<InFlightNames>& importingKeys() const { return m_importingKeys; }
    const std::shared_ptr<InFlightNames>& completingServerCopies() const { return m_completingServerCopies; }

    // Loads and shows a data space (the current one when none is given).
    // A newer load or replacement started meanwhile wins: this one then
    // shows neither its list nor its failure.
    QCoro::Task<void> loadVideos(std::optional<QString> dataSpace = std::nullopt);
    // Stores a new entry and shows the space it belongs to. Answers why it
    // was not stored (the cause, as the state's message gives it after its
    // prefix); empty once it is stored.
    QCoro::Task<QString> addVideo(Video video);
    // Deletes an entry (with its managed files unless told not to) and reloads.
    QCoro::Task<void> removeVideo(QString id, bool deleteManagedFiles = true);
    // Shows a new or changed entry: replaced in place, or put at the top.
    // The database is not touched.
    void upsertVideoInState(const Video& video);
    // Shows an entry whose id changed, in the old entry's place (else in the
    // place of an entry with the new id, else at the top). The database is
    // not touched.
    void replaceVideoId(const QString& oldId, const Video& video);
    // Makes the cloud list the content of a space, keeping the local YouTube
    // imports that are still running or have failed and that the cloud list
    // does not know yet. Stored in any case; shown, like a load, only when
    // no newer load or replacement was started meanwhile.
    QCoro::Task<void> replaceWithRemotePreservingPending(QString dataSpace, QList<Video> remoteVideos);
    // Makes what `merge` makes of the space's rows its content, with no
    // write between the read and the write (VideoRepository::mergeIntoSpace);
    // stored and shown like replaceWithRemotePreservingPending. Answers the
    // ids the repository refused (rows of another space), nothing when the
    // write failed (the error is in the state).
    QCoro::Task<std::optional<QStringList>> mergeRemoteIntoSpace(QString dataSpace, VideoRepository::SpaceMerge merge);
    void clearError();
    // Notes that the server's list of `dataSpace` could not be had, when that
    // space is the shown one; a list taken from the server, or a load of
    // another space, drops the note.
    void showListFailure(const QString& dataSpace, const QString& text);
    // Drops that note (the shown space's list no longer comes from the
    // server: signed out).
    void clearListFailure();
    // Notes that the server's list of `dataSpace` has been asked for: while
    // one is on its way for the shown space, the state says so. Each call
    // is ended by one listAnswered, whatever the answer was.
    void listRequested(const QString& dataSpace);
    void listAnswered(const QString& dataSpace);

Q_SIGNALS:
    // Only when the state actually changes.
    void stateChanged(const parlowen::LibraryState& previous, const parlowen::LibraryState& next);
    // A duration backfill has ended: its list walked, or cancelled by a newer publication.
    void durationBackfillFinished(quint64 token);

private:
    void setState(LibraryState next);
    void fail(const QString& prefix, std::exception_ptr error, bool endLoading);
    // `fromServer`: the server's list was taken, so no failure to get it stands.
    void publishList(const QString& dataSpace, QList<Video> videos, bool fromServer);
    // Makes a replacement of the space the newest list request, shown as
    // loading; the request's number.
    quint64 startSpaceReplacement(const QString& dataSpace);
    bool isListAwaited(const QString& dataSpace) const { return m_awaitedLists.value(dataSpace) > 0; }
    // Never throws.
    QCoro::Task<void> adoptLegacyWorkingCopies();
    QCoro::Task<void> runDurationBackfill(QString dataSpace, quint64 token, QList<Video> videos);
    void showProbedDuration(const QString& videoId, std::chrono::microseconds duration, const IsoDateTime& updatedAt);

    VideoRepository& m_repository;
    FileScanner& m_fileScanner;
    const SubtitleEditorService& m_subtitleStore;
    LibraryState m_state;
    QString m_currentDataSpace = DataSpace::anon;
    quint64 m_publishToken = 0;
    // Raised by every load and replacement: only the newest request shows
    // its list or its failure, so an answer that comes late (say the
    // anonymous list after the session's profile space was asked for)
    // cannot bring back a space the learner has left.
    quint64 m_listRequest = 0;
    bool m_legacyCopiesChecked = false;
    // The server lists on their way, by space.
    QHash<QString, int> m_awaitedLists;
    std::shared_ptr<InFlightNames> m_importingKeys = std::make_shared<InFlightNames>();
    std::shared_ptr<InFlightNames> m_completingServerCopies = std::make_shared<InFlightNames>();
};

} // namespace parlowen
