/*
 * Keeps one row of a list view scrolled to a fixed inset below the top. alignTo schedules attempts
 * on the event loop; each scrolls to the row's measured box if it has one, else jumps to an
 * estimate from a laid-out neighbour or from the average painted row height and retries after a
 * growing delay. notePainted feeds the height samples, a scroll-bar action by the user clears the
 * in-progress flag, and keepAligned, keepRowAt and takeAsAligned let the owner hold or adopt a
 * position while the list changes.
 */
#include "features/player/presentation/subtitle_list_scroller.h"

#include "core/async/task.h"
#include "core/logging/log_categories.h"
#include "features/player/presentation/subtitle_cue_list_model.h"

#include <QAbstractSlider>
#include <QListView>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("SubtitleListComponent");

void logAlign(const QString& line)
{
    qCDebug(lcPlayer).noquote() << SubtitleListScroller::kAlignLogPrefix + line;
}

} // namespace

// cueCount is asked afresh on every range check, so the bounds follow later edits to the list.
SubtitleListScroller::SubtitleListScroller(QListView* list, SubtitleCueListModel* model, std::function<int()> cueCount,
                                           QObject* parent)
    : QObject(parent)
    , m_list(list)
    , m_model(model)
    , m_cueCount(std::move(cueCount))
{
    // The learner moves the list: the next change of the current cue scrolls again.
    connect(m_list->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { m_alignmentInProgress = false; });
}

bool SubtitleListScroller::alignTo(int index, bool force, std::function<void()> onAligned)
{
    // An unchanged index without force returns true and runs the callback at once; otherwise only
    // one alignment runs at a time and a second request returns false.
    if (index != m_lastAlignedIndex || force) {
        if (m_alignmentInProgress)
            return false;
        m_alignmentInProgress = true;
        m_lastAlignedIndex = index;
        // Once the posted layout and paint work has been done.
        QTimer::singleShot(
            0, this, [this, index, onAligned] { guarded(kSource, [&] { attemptAlignment(0, index, onAligned); }); });
    } else if (onAligned) {
        onAligned();
    }
    return true;
}

// Every ending path (out of range, exact box, give up) goes through `aligned`, which frees alignTo
// before the callback; a scroller destroyed mid-wait ends in the timer without calling back.
void SubtitleListScroller::attemptAlignment(int attempt, int index, std::function<void()> onAligned)
{
    auto aligned = [&] {
        m_alignmentInProgress = false;
        if (onAligned)
            onAligned();
    };
    if (index < 0 || index >= m_cueCount()) {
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
        // Attempt 0 with a neighbour estimate waits 90 ms; attempt 2 with a blind estimate waits
        // 90 + 60 + 20 = 170 ms.
        const int delay = 90 + 30 * attempt + (estimate ? 0 : 20);
        QPointer<SubtitleListScroller> self(this);
        QTimer::singleShot(delay, [self, attempt, index, onAligned] {
            if (!self) {
                logAlign(QStringLiteral(" view no longer mounted (attempt=%1, index=%2)").arg(attempt + 1).arg(index));
                return;
            }
            guarded(kSource, [&] { self->attemptAlignment(attempt + 1, index, onAligned); });
        });
        return;
    }
    logAlign(QStringLiteral(" give up: item not built index=%1 attempts=%2").arg(index).arg(attempt));
    aligned();
}

std::optional<QRect> SubtitleListScroller::renderObjectForIndex(int index) const
{
    // Rows have geometry only while the list is shown at a real size.
    if (!m_list->isVisible() || m_list->viewport()->width() <= 0 || m_list->viewport()->height() <= 0)
        return std::nullopt;
    const QRect rect = m_list->visualRect(m_model->index(index));
    if (!rect.isValid())
        return std::nullopt;
    // A row drawn at viewport y 40 with the bar at 300 lies at 340, so its aligned offset is 340
    // minus the inset.
    return rect.translated(0, m_list->verticalScrollBar()->value());
}

int SubtitleListScroller::clampOffset(int offset) const
{
    const QScrollBar* bar = m_list->verticalScrollBar();
    return std::clamp(offset, bar->minimum(), std::max(bar->minimum(), bar->maximum()));
}

int SubtitleListScroller::resolveOffsetForRenderObject(const QRect& box) const
{
    return clampOffset(box.top() - kAlignTopInset);
}

// Samples at most 16 painted rows between 40 and 220 px high; no sample gives 96, otherwise the
// mean is held between 56 and 160.
double SubtitleListScroller::estimateAverageItemHeight() const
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

int SubtitleListScroller::computeApproximateOffset(int index) const
{
    return clampOffset(int(index * estimateAverageItemHeight()) - kAlignTopInset);
}

std::optional<int> SubtitleListScroller::estimateOffsetFromBuiltNeighbor(int index) const
{
    const int count = m_cueCount();
    if (count == 0 || index < 0 || index >= count)
        return std::nullopt;
    std::optional<int> neighbour;
    std::optional<QRect> box;
    // The index and earlier rows are searched first, later rows only if none of those is built;
    // e.g. row 7 at offset 500 with an average of 80 puts row 10 at 740 before clamping.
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

void SubtitleListScroller::jumpTo(int offset)
{
    m_list->verticalScrollBar()->setValue(offset);
}

// Each cue id is kept once, in first-paint order, as a height sample.
void SubtitleListScroller::notePainted(int row)
{
    const QList<SubtitleCue>& cues = m_model->cues();
    if (row < 0 || row >= cues.size())
        return;
    if (!m_rowKeySet.contains(cues[row].id)) {
        m_rowKeySet.insert(cues[row].id);
        m_rowKeys.append(cues[row].id);
    }
}

// The row's top relative to the viewport, only while part of it is inside: a 100 px row at -100 or
// at the viewport height gives nothing, one at -99 gives -99.
std::optional<int> SubtitleListScroller::rowTopInView(int index) const
{
    const std::optional<QRect> box = renderObjectForIndex(index);
    if (!box)
        return std::nullopt;
    const int top = box->top() - m_list->verticalScrollBar()->value();
    if (top + box->height() <= 0 || top >= m_list->viewport()->height())
        return std::nullopt;
    return top;
}

// Puts the row back at viewport position `top`, such as one taken earlier from rowTopInView; a row
// without geometry leaves the scroll alone.
void SubtitleListScroller::keepRowAt(int index, int top)
{
    // The rows are measured now, not after the view's own delay.
    m_list->doItemsLayout();
    if (const std::optional<QRect> box = renderObjectForIndex(index))
        jumpTo(clampOffset(box->top() - top));
}

void SubtitleListScroller::keepAligned(int index)
{
    // Re-applies only a finished alignment of the same index; nothing happens while an attempt
    // runs.
    if (m_alignmentInProgress || index < 0 || index != m_lastAlignedIndex)
        return;
    if (const std::optional<QRect> box = renderObjectForIndex(index))
        jumpTo(resolveOffsetForRenderObject(*box));
}

// Drops the height samples and the aligned index, so the next alignTo scrolls even for the same
// index.
void SubtitleListScroller::forgetRows()
{
    m_rowKeys.clear();
    m_rowKeySet.clear();
    m_lastAlignedIndex = -1;
}

// Forgets the aligned index but keeps the height samples.
void SubtitleListScroller::reset()
{
    m_alignmentInProgress = false;
    m_lastAlignedIndex = -1;
}

// Adopts the index only when nothing is aligned yet and no attempt runs; a later alignTo on it
// without force then just runs its callback.
void SubtitleListScroller::takeAsAligned(int index)
{
    if (m_lastAlignedIndex == -1 && !m_alignmentInProgress)
        m_lastAlignedIndex = index;
}

} // namespace parlowen
