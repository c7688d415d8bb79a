// The list keeps the current row in view: a jump close to it (estimated
// while the rows are not laid out), then exact alignment, retried a few times.

#include "features/player/presentation/subtitle_list_component.h"

#include "core/async/task.h"
#include "core/logging/log_categories.h"
#include "features/player/presentation/subtitle_cue_list_model.h"

#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace parlowen {

namespace {

// Names this component as the source passed to guarded when a timer-driven retry runs.
const QString kSource = QStringLiteral("SubtitleListComponent");

void logAlign(const QString& line)
{
    qCDebug(lcPlayer).noquote() << SubtitleListComponent::kAlignLogPrefix + line;
}

} // namespace

// --- alignment ----------------------------------------------------------------------------

bool SubtitleListComponent::scrollToCurrentSubtitle(bool force, std::function<void()> onAligned)
{
    const QList<SubtitleCue>& cues = effectiveCues();
    if (cues.isEmpty() || (!force && !m_autoScroll))
        return false;
    // The view's scroll bar exists from the start: nothing to wait for.
    const int index = m_settings.currentIndex;
    if (index < 0 || index >= cues.size())
        return false;
    // Same index as the last alignment and no force: nothing scrolls, the callback runs at once
    // and true says the alignment holds. A new index, or force, starts an attempt unless one is
    // running; then false tells callers such as the deferred edit mode to try again later.
    if (index != m_lastAlignedIndex || force) {
        if (m_alignmentInProgress)
            return false;
        m_alignmentInProgress = true;
        m_lastAlignedIndex = index;
        afterNextFrame([this, index, onAligned] { attemptScrollAlignment(0, index, onAligned); });
    } else if (onAligned) {
        onAligned();
    }
    return true;
}

// Each attempt either scrolls exactly to the row's measured box or jumps to an estimate and
// schedules the next attempt. `aligned` clears the in-progress flag before running the callback,
// so the out-of-range, exact and give-up paths all free the next scrollToCurrentSubtitle.
void SubtitleListComponent::attemptScrollAlignment(int attempt, int index, std::function<void()> onAligned)
{
    auto aligned = [&] {
        m_alignmentInProgress = false;
        if (onAligned)
            onAligned();
    };
    if (index < 0 || index >= effectiveCues().size()) {
        logAlign(QStringLiteral(" abort: index out of range (attempt=%1, index=%2)").arg(attempt).arg(index));
        aligned();
        return;
    }
    if (const std::optional<QRect> box = renderObjectForIndex(index)) {
        jumpTo(resolveOffsetForRenderObject(*box));
        aligned();
        return;
    }
    if (attempt < kMaxAlignmentAttempts) {
        const std::optional<int> estimate = estimateOffsetFromBuiltNeighbor(index);
        jumpTo(estimate ? *estimate : computeApproximateOffset(index));
        // Later attempts wait longer, and a blind estimate waits 20 ms more: attempt 0 with a
        // neighbour waits 90 ms, attempt 2 without one 90 + 60 + 20 = 170 ms.
        const int delay = 90 + 30 * attempt + (estimate ? 0 : 20);
        QPointer<SubtitleListComponent> self(this);
        QTimer::singleShot(delay, [self, attempt, index, onAligned] {
            if (!self) {
                logAlign(QStringLiteral(" view no longer mounted (attempt=%1, index=%2)").arg(attempt + 1).arg(index));
                return;
            }
            guarded(kSource, [&] { self->attemptScrollAlignment(attempt + 1, index, onAligned); });
        });
        return;
    }
    logAlign(QStringLiteral(" give up: item not built index=%1 attempts=%2").arg(index).arg(attempt));
    aligned();
}

// Content coordinates: visualRect is relative to the viewport, so adding the scroll value gives a
// position that does not depend on the current scroll, e.g. a row drawn at y 40 with the bar at
// 300 lies at 340.
std::optional<QRect> SubtitleListComponent::renderObjectForIndex(int index) const
{
    // Rows have geometry only while the list is shown at a real size.
    if (!m_list->isVisible() || m_list->viewport()->width() <= 0 || m_list->viewport()->height() <= 0)
        return std::nullopt;
    const QRect rect = m_list->visualRect(m_model->index(index));
    if (!rect.isValid())
        return std::nullopt;
    return rect.translated(0, m_list->verticalScrollBar()->value());
}

int SubtitleListComponent::clampOffset(int offset) const
{
    const QScrollBar* bar = m_list->verticalScrollBar();
    // The upper bound is kept no lower than the lower one, as std::clamp requires.
    return std::clamp(offset, bar->minimum(), std::max(bar->minimum(), bar->maximum()));
}

int SubtitleListComponent::resolveOffsetForRenderObject(const QRect& box) const
{
    return clampOffset(box.top() - kAlignTopInset);
}

// Averages up to 16 painted rows that still have geometry, in first-paint order, skipping boxes
// under 40 or over 220 px; with no sample it assumes 96, else the mean is held to 56–160.
double SubtitleListComponent::estimateAverageItemHeight() const
{
    int counted = 0;
    double sum = 0;
    for (const QString& id : m_rowKeys) {
        const int row = m_model->rowOf(id);
        if (row < 0)
            continue;
        const std::optional<QRect> box = renderObjectForIndex(row);
        if (!box || box->height() < 40 || box->height() > 220)
            continue;
        sum += box->height();
        if (++counted == 16)
            break;
    }
    if (counted == 0)
        return 96;
    return std::clamp(sum / counted, 56.0, 160.0);
}

int SubtitleListComponent::computeApproximateOffset(int index) const
{
    return clampOffset(int(index * estimateAverageItemHeight()) - kAlignTopInset);
}

// Looks at the index and ever earlier rows for one with geometry, and only if none is found at
// later rows, then extrapolates: row 7 at offset 500 with an average of 80 puts row 10 at 500 + 3
// × 80 = 740 before clamping.
std::optional<int> SubtitleListComponent::estimateOffsetFromBuiltNeighbor(int index) const
{
    const int count = int(effectiveCues().size());
    if (count == 0 || index < 0 || index >= count)
        return std::nullopt;
    std::optional<int> neighbour;
    std::optional<QRect> box;
    for (int i = index; i >= 0 && !box; --i) {
        if ((box = renderObjectForIndex(i)))
            neighbour = i;
    }
    for (int i = index + 1; i < count && !box; ++i) {
        if ((box = renderObjectForIndex(i)))
            neighbour = i;
    }
    if (!box)
        return std::nullopt;
    const int offset = resolveOffsetForRenderObject(*box);
    if (*neighbour == index)
        return offset;
    return clampOffset(offset + int((index - *neighbour) * estimateAverageItemHeight()));
}

void SubtitleListComponent::jumpTo(int offset)
{
    m_list->verticalScrollBar()->setValue(offset);
}

void SubtitleListComponent::onUserScroll()
{
    // The learner moves the list: the next change of the current cue scrolls again.
    m_alignmentInProgress = false;
}

// Ids, not rows, are stored, so the height estimate looks each one up again and skips cues that
// have since been removed.
void SubtitleListComponent::onRowPainted(int row)
{
    const QList<SubtitleCue>& cues = m_model->cues();
    if (row < 0 || row >= cues.size())
        return;
    if (!m_rowKeySet.contains(cues[row].id)) {
        m_rowKeySet.insert(cues[row].id);
        m_rowKeys.append(cues[row].id);
    }
}

// --- deferred edit mode ---------------------------------------------------------------------

void SubtitleListComponent::startDeferredEditModeAlignment(bool resetAttempt)
{
    if (!m_deferredEditMode || m_deferredAlignmentInProgress)
        return;
    m_deferredAlignmentInProgress = true;
    if (resetAttempt)
        m_deferredAlignmentAttempts = 0;
    QPointer<SubtitleListComponent> self(this);
    // Forced, so it aligns even with auto-scroll off; the callback turns edit mode on whether the
    // alignment succeeded or gave up.
    const bool started = scrollToCurrentSubtitle(true, [self] {
        if (!self)
            return;
        self->m_deferredAlignmentInProgress = false;
        self->activateDeferredEditModeIfNeeded();
    });
    // A started alignment resets the frame retries; a refused one (empty list, index out of range,
    // another alignment running) tries again on a later frame.
    if (started) {
        m_deferredAlignmentAttempts = 0;
    } else {
        m_deferredAlignmentInProgress = false;
        retryDeferredEditModeAlignment();
    }
}

void SubtitleListComponent::retryDeferredEditModeAlignment()
{
    if (!m_deferredEditMode)
        return;
    // After kMaxDeferredAlignmentAttempts (5) refused frames, edit mode is turned on without
    // alignment.
    if (m_deferredAlignmentAttempts < kMaxDeferredAlignmentAttempts) {
        ++m_deferredAlignmentAttempts;
        afterNextFrame([this] {
            if (m_deferredEditMode)
                startDeferredEditModeAlignment();
        });
    } else {
        activateDeferredEditModeIfNeeded();
    }
}

void SubtitleListComponent::activateDeferredEditModeIfNeeded()
{
    if (!m_deferredEditMode)
        return;
    // All deferred state is cleared before refresh, so the redraw sees plain edit mode.
    m_isEditMode = true;
    m_deferredEditMode = false;
    m_deferredAlignmentInProgress = false;
    m_deferredAlignmentAttempts = 0;
    refresh(false);
}

} // namespace parlowen
