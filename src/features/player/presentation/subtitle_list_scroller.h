#pragma once

#include <QObject>
#include <QRect>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

class QListView;

namespace parlowen {

class SubtitleCueListModel;

// Keeps a subtitle list's current row in view: a jump close to it (estimated
// while the rows are not laid out), then exact alignment, retried a few
// times; and a row kept where the learner sees it while the list changes.
class SubtitleListScroller : public QObject {
    Q_OBJECT
public:
    // The current row comes to rest this far below the top of the list.
    static constexpr int kAlignTopInset = 16;
    // Estimated jumps towards a row without geometry before giving up.
    static constexpr int kMaxAlignmentAttempts = 6;
    static inline const QString kAlignLogPrefix = QStringLiteral("[SubtitleAlign#20251016]");

    // `cueCount`: the rows the list shows now.
    SubtitleListScroller(QListView* list, SubtitleCueListModel* model, std::function<int()> cueCount, QObject* parent);

    // Aligns row `index` unless it was aligned last (`force` aligns it
    // again); whether an alignment started or already holds.
    bool alignTo(int index, bool force, std::function<void()> onAligned);
    bool isAligning() const { return m_alignmentInProgress; }
    // The row's top in the viewport, when it is shown.
    std::optional<int> rowTopInView(int index) const;
    // Scrolls so that row `index` shows its top at `top` in the viewport.
    void keepRowAt(int index, int top);
    // The list was laid out again: row `index`, aligned last, stays aligned.
    void keepAligned(int index);
    // A new list: no row is known nor aligned.
    void forgetRows();
    // The next change of the current row aligns again.
    void reset();
    // Row `index`, kept in place, counts as aligned unless one is.
    void takeAsAligned(int index);
    void notePainted(int row);

private:
    void attemptAlignment(int attempt, int index, std::function<void()> onAligned);
    std::optional<QRect> renderObjectForIndex(int index) const; // content coordinates
    int clampOffset(int offset) const;
    int resolveOffsetForRenderObject(const QRect& box) const;
    double estimateAverageItemHeight() const;
    int computeApproximateOffset(int index) const;
    std::optional<int> estimateOffsetFromBuiltNeighbor(int index) const;
    void jumpTo(int offset);

    QListView* m_list = nullptr;
    SubtitleCueListModel* m_model = nullptr;
    std::function<int()> m_cueCount;
    QStringList m_rowKeys; // ids of rows laid out, in the order first seen
    QSet<QString> m_rowKeySet;
    bool m_alignmentInProgress = false;
    int m_lastAlignedIndex = -1;
};

} // namespace parlowen
