/*
 * Tracks which cue segment is being previewed and drives playback through two callbacks supplied
 * by the caller. play awaits the range callback, then records the segment and starts a single-shot
 * timer that clears it after the range's length plus kResetGrace. stop stops that timer, awaits
 * the stop callback and clears the segment. Each change emits changed(). After release, neither
 * play, stop nor the timer changes the state.
 */
#include "features/subtitles/presentation/subtitle_edit_preview.h"

#include "core/async/task.h"
#include "features/subtitles/presentation/subtitle_edit_widgets.h"

#include <QPointer>
#include <QTimer>

namespace parlowen {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Runs a caller's callback to its end; keeping the callable in this frame
// keeps a capturing coroutine lambda alive while its task runs.
QCoro::Task<void> runCallback(std::function<QCoro::Task<void>()> callback)
{
    if (!callback)
        co_return;
    auto task = callback();
    co_await std::move(task);
}

} // namespace

SubtitleEditPreview::SubtitleEditPreview(decltype(SubtitleEditPageArgs::onPreviewRange) playRange,
                                         std::function<QCoro::Task<void>()> stopPlayback, QObject* parent)
    : QObject(parent)
    , m_playRange(std::move(playRange))
    , m_stopPlayback(std::move(stopPlayback))
{
    m_resetTimer = new QTimer(this);
    m_resetTimer->setSingleShot(true);
    connect(m_resetTimer, &QTimer::timeout, this, [this] {
        // Clears only if the segment is still the one this timer was armed for, so a late timeout
        // cannot clear a newer segment.
        if (!m_released && m_segment == m_resetSegment) {
            m_segment.reset();
            Q_EMIT changed();
        }
    });
}

QCoro::Task<void> SubtitleEditPreview::play(microseconds start, microseconds end, int segment)
{
    // The QPointer reveals whether this object was deleted while the coroutine was suspended.
    QPointer<SubtitleEditPreview> self(this);
    const auto preview = m_playRange;
    if (preview) {
        auto task = preview(start, end, true);
        co_await std::move(task);
    }
    if (!self || m_released)
        co_return;
    m_segment = segment;
    m_resetTimer->stop();
    m_resetSegment = segment;
    // ceil rounds up to whole milliseconds: a range of 1.2345 s waits 1235 ms plus kResetGrace
    // before the segment is cleared.
    m_resetTimer->start(std::chrono::ceil<milliseconds>(end - start) + kResetGrace);
    Q_EMIT changed();
}

QCoro::Task<void> SubtitleEditPreview::stop()
{
    QPointer<SubtitleEditPreview> self(this);
    m_resetTimer->stop();
    auto task = runCallback(m_stopPlayback);
    co_await std::move(task);
    if (!self || m_released)
        co_return;
    m_segment.reset();
    Q_EMIT changed();
}

void SubtitleEditPreview::release()
{
    m_released = true;
    m_resetTimer->stop();
    if (m_segment) {
        m_segment.reset();
        spawn(subtitle_edit_page::kSource, runCallback(m_stopPlayback)); // not awaited
    }
}

} // namespace parlowen
