/*
 * Keeps a video's edited subtitles in step with the server copy. syncOnOpen resends a working copy
 * still marked for upload, or else fetches the server copy, checks it, has the store replace the
 * working copy unless it is marked, and parses the result for the screen. Each edit goes through
 * scheduleUpload, which counts the edit, marks the working copy and restarts a single-shot timer.
 * On timeout, flush starts runUpload only when none is running, and runUpload restarts the timer
 * for a list that arrived meanwhile. flushOnLeave sends the waiting list without awaiting it.
 * Every send goes through the static pushToServer.
 */
#include "features/player/application/edited_subtitle_server_copy.h"

#include "core/async/pending_writes.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/text.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_service.h"

#include <QPointer>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("EditedSubtitleServerCopy");
const QString kTag = QStringLiteral("[EditedSubtitleServerCopy] ");
// A server copy larger than this is no subtitle of one video.
constexpr qsizetype kMaxServerCopyLength = 16 * 1024 * 1024;

// Every line gets the class tag, so this class's lines can be found in the player log.
void log(const QString& line)
{
    qCDebug(lcPlayer).noquote() << kTag + line;
}

QString currentError()
{
    return describeException(std::current_exception());
}

// The server copy's text, trimmed; none when it holds no cue worth keeping.
std::optional<QString> serverCopyText(const Json& answer)
{
    // An answer without content_text, or with a non-string value there, yields none.
    const Json* content = json::findMember(answer, "content_text");
    if (!content || !content->is_string())
        return std::nullopt;
    // Trimmed before the length and parse checks, so surrounding whitespace never counts.
    const QString text = QString::fromStdString(content->get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() > kMaxServerCopyLength) {
        log(QStringLiteral("Server copy ignored: %1 characters").arg(text.size()));
        return std::nullopt;
    }
    // A text without a single cue would leave the learner with nothing.
    if (!SubtitleEditorService::parseSrtString(text)) {
        log(QStringLiteral("Server copy ignored: no SRT cue in it"));
        return std::nullopt;
    }
    return text;
}

// An upload whose answer nobody waits for (it logs its own end).
QCoro::Task<void> unattended(QCoro::Task<bool> upload)
{
    // Awaiting keeps the upload running to its end although its result is dropped; spawn and
    // pendingWrites take a void task.
    co_await std::move(upload);
}

} // namespace

EditedSubtitleServerCopy::EditedSubtitleServerCopy(Video video, EditedSubtitleServerCopyDependencies dependencies,
                                                   QObject* parent)
    : QObject(parent)
    , m_video(std::move(video))
    , m_deps(std::move(dependencies))
{
    // Every edit restarts the timer, so it fires 1.2 s after the last one. Example: edits at 0,
    // 0.5 and 1.0 s give one upload at 2.2 s.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kUploadDelay);
    connect(&m_timer, &QTimer::timeout, this, [this] { flush(); });
}

EditedSubtitleServerCopy::~EditedSubtitleServerCopy() = default;

bool EditedSubtitleServerCopy::signedIn() const
{
    return m_deps.session && m_deps.session->state().isSignedIn();
}

QCoro::Task<std::optional<QList<SubtitleCue>>> EditedSubtitleServerCopy::syncOnOpen()
{
    // The object can be destroyed while this coroutine waits, so members are read only after
    // checking the guard.
    QPointer<EditedSubtitleServerCopy> self(this);
    if (!signedIn() || !m_deps.study || !m_deps.subtitleStore)
        co_return std::nullopt;
    // The key, id and dependencies are copied into locals, so later steps after an await do not
    // read this object's members.
    const QString key = m_video.storageKey();
    const QString videoId = m_video.id;
    StudyRepository* const study = m_deps.study;
    const SubtitleEditorService* const store = m_deps.subtitleStore;
    // This count is compared after the parse to tell whether an edit arrived during the sync.
    const quint64 editsBefore = m_editCount;
    try {
        // Anything thrown from here on ends in the catch below, which logs and answers none.
        SubtitleEditorService::requireKey(key);
        // An edit the server has not received: sent again, and it stays.
        auto reading = store->readPendingUpload(key);
        const std::optional<SubtitleEditorService::PendingUpload> pending = co_await std::move(reading);
        if (pending) {
            bool accepted = false;
            // A blank pending text is not sent. Its mark is still cleared below, since there is
            // nothing worth uploading.
            if (!text::isBlank(pending->text)) {
                auto uploading = study->upsertEditedSubtitle(videoId, pending->text, kLanguage, kTitle);
                accepted = co_await std::move(uploading);
            }
            // The mark is cleared only when the server took the text or the text is blank. A
            // refused upload keeps it for the next opening or edit.
            if (accepted || text::isBlank(pending->text)) {
                auto clearing = store->clearPendingUpload(key, pending->token);
                co_await std::move(clearing);
            }
            log(accepted ? QStringLiteral("Pending edit uploaded at the opening")
                         : QStringLiteral("Pending edit kept: the server did not take it"));
            if (self)
                Q_EMIT uploadFinished(accepted);
            // With a pending edit, this opening never takes the server copy, because the local
            // edit wins.
            co_return std::nullopt;
        }
        auto fetching = study->getLatestEditedSubtitle(videoId);
        const std::optional<Json> answer = co_await std::move(fetching);
        if (!answer)
            co_return std::nullopt;
        const std::optional<QString> text = serverCopyText(*answer);
        if (!text)
            co_return std::nullopt;
        // The store itself declines when a mark appeared since the check above, and then answers
        // no path.
        auto replacing = store->replaceWithServerCopyUnlessPending(key, *text);
        const std::optional<QString> path = co_await std::move(replacing);
        if (!path) {
            log(QStringLiteral("Server copy not taken: a local edit waits for its upload"));
            co_return std::nullopt;
        }
        auto parsing = SubtitleService::parseSrtFile(*path);
        QList<SubtitleCue> cues = co_await std::move(parsing);
        // An edit made meanwhile is on screen and on its way to the server.
        if (!self || m_editCount != editsBefore)
            co_return std::nullopt;
        co_return cues;
    } catch (...) {
        log(QStringLiteral("Opening sync failed: ") + currentError());
    }
    co_return std::nullopt;
}

void EditedSubtitleServerCopy::scheduleUpload(const QList<SubtitleCue>& cues)
{
    // The counter rises even when signed out or when the list is empty, so any sync still running
    // discards its server copy.
    ++m_editCount;
    if (!signedIn())
        return;
    const QString key = m_video.storageKey();
    // With an empty key, nothing is stored, marked or uploaded.
    if (key.isEmpty()) {
        log(SubtitleEditorService::kEmptyKeyText);
        return;
    }
    // The newest list replaces any list still waiting; only the last one is uploaded.
    m_pending = cues;
    // Marked now, not when the timer fires: a quit within the delay still
    // leaves the edit marked for the next opening.
    if (!cues.isEmpty())
        spawn(kSource, m_deps.subtitleStore->markPendingUpload(key));
    // An empty list is kept as pending but never marked, and flush skips it.
    m_timer.start();
}

void EditedSubtitleServerCopy::flush()
{
    // Keeps to one upload at a time: a list arriving during an upload waits until runUpload
    // restarts the timer.
    if (m_uploadRunning || !m_pending || m_pending->isEmpty())
        return;
    // Moved out and reset, so an edit during the upload becomes a new pending list instead of
    // joining this one.
    QList<SubtitleCue> cues = std::move(*m_pending);
    m_pending.reset();
    m_uploadRunning = true;
    spawn(kSource, runUpload(std::move(cues)));
}

QCoro::Task<void> EditedSubtitleServerCopy::runUpload(QList<SubtitleCue> cues)
{
    QPointer<EditedSubtitleServerCopy> self(this);
    bool accepted = false;
    // Signed out meanwhile: nothing is sent, nor written by this upload.
    if (signedIn()) {
        auto pushing = pushToServer(m_deps.study, m_deps.subtitleStore, m_video.id, m_video.storageKey(),
                                    std::move(cues));
        accepted = co_await std::move(pushing);
    }
    // If the object was destroyed meanwhile, no flag is reset and no signal is emitted.
    if (!self)
        co_return;
    m_uploadRunning = false;
    Q_EMIT uploadFinished(accepted);
    // A list that came during the upload waits a full delay after the upload's end.
    if (m_pending)
        m_timer.start();
}

void EditedSubtitleServerCopy::flushOnLeave()
{
    // Stopped first, so the timer cannot start a second upload of the same list.
    m_timer.stop();
    std::optional<QList<SubtitleCue>> pending = std::exchange(m_pending, std::nullopt);
    // An empty list is dropped, as is any list when signed out. A list scheduled with a mark keeps
    // that mark for the next opening.
    if (!pending || pending->isEmpty() || !signedIn())
        return;
    QCoro::Task<bool> pushing = pushToServer(m_deps.study, m_deps.subtitleStore, m_video.id, m_video.storageKey(),
                                             std::move(*pending));
    // The upload is tracked by pendingWrites when one is given; otherwise it runs untracked.
    if (m_deps.pendingWrites)
        m_deps.pendingWrites->start(kSource, unattended(std::move(pushing)));
    else
        spawn(kSource, unattended(std::move(pushing)));
}

QCoro::Task<bool> EditedSubtitleServerCopy::pushToServer(StudyRepository* study, const SubtitleEditorService* store,
                                                         QString videoId, QString key, QList<SubtitleCue> cues)
{
    try {
        // A missing dependency throws into the catch below, which logs and answers false.
        if (!study)
            throw AppError(QStringLiteral("no study repository"));
        if (!store)
            throw AppError(QStringLiteral("no subtitle store"));
        // The save writes the list as the marked working copy and answers the text that was
        // written, with a token for that mark.
        auto saving = store->saveCustomSubtitleForUpload(key, std::move(cues));
        const SubtitleEditorService::PendingUpload saved = co_await std::move(saving);
        auto uploading = study->upsertEditedSubtitle(videoId, saved.text, kLanguage, kTitle);
        const bool accepted = co_await std::move(uploading);
        if (!accepted) {
            log(QStringLiteral("Upload refused; the edit stays marked for the next opening or edit"));
            co_return false;
        }
        // The token from this save is passed so the store can tell this upload's mark from one set
        // by a later edit.
        auto clearing = store->clearPendingUpload(key, saved.token);
        co_await std::move(clearing);
        co_return true;
    } catch (...) {
        log(QStringLiteral("Upload failed; the edit stays marked: ") + currentError());
    }
    co_return false;
}

} // namespace parlowen
