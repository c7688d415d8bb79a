// The player page's server copy of edited subtitles: the opening's download
// and the uploads of edited lists (EditedSubtitleServerCopy).

#include "features/player/presentation/player_page.h"

#include "core/async/task.h"

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("PlayerPage");

} // namespace

void PlayerPage::trySyncServerSubtitleOnEnter()
{
    if (m_dependencies.serverCopy.study) {
        m_serverCopy = new EditedSubtitleServerCopy(m_session->video(), m_dependencies.serverCopy, this);
        spawn(kSource, takeServerCopy(this));
    }
}

QCoro::Task<void> PlayerPage::takeServerCopy(QPointer<PlayerPage> self)
{
    auto syncing = self->m_serverCopy->syncOnOpen();
    const std::optional<QList<SubtitleCue>> cues = co_await std::move(syncing);
    if (!cues || !self || self->m_leaving)
        co_return;
    // Not an edit: shown, but not sent back to the server.
    self->showCues(*cues);
}

void PlayerPage::scheduleEditedSubtitleUpload(const QList<SubtitleCue>& cues)
{
    if (m_serverCopy)
        m_serverCopy->scheduleUpload(cues);
}

void PlayerPage::uploadPendingEditedSubtitleOnLeave()
{
    if (m_serverCopy)
        m_serverCopy->flushOnLeave();
}

} // namespace parlowen
