#pragma once

// One row of the subtitle list, painted by an item delegate so that lists of
// thousands of cues cost one measured text layout per row and no widgets.

#include "domain/subtitle_cue.h"

#include <QCache>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <chrono>
#include <functional>

class QAbstractItemView;
class QPainter;

namespace parlowen {

// The row: a card with the check box (edit mode) or the play marker
// (current row), the time range, the "已合并" badge and, in edit mode, the
// edit and delete buttons; below them the cue text, blurred when hidden.
// It holds no state: the model gives each row's flags through the roles
// below, and taps come back as signals carrying the row.
class SubtitleCueListItem : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role {
        CueRole = Qt::UserRole + 1, // SubtitleCue
        IsCurrentRole,
        IsEditModeRole,
        IsSelectedRole,
        HideTextRole,
    };

    static constexpr int kTextPixelSize = 14;
    static constexpr qreal kTextLineHeight = 1.4;
    static constexpr qreal kBlurSigma = 3;

    // `onRowPainted` is called for each row painted: the row has been laid out.
    SubtitleCueListItem(QAbstractItemView* view, std::function<void(int row)> onRowPainted);

    // Minutes and seconds, two digits each, with the hours in front from one
    // hour on: 2:03.500 -> "02:03", 1:02:03.500 -> "01:02:03".
    static QString formatDuration(std::chrono::microseconds time);
    // "02:03 - 02:05".
    static QString timeRangeText(const SubtitleCue& cue);

    // Parts of the row laid out in `rowRect` (the row's whole box).
    static QRect cardRect(const QRect& rowRect);
    static QRect checkBoxRect(const QRect& rowRect);
    static QRect editButtonRect(const QRect& rowRect);
    static QRect deleteButtonRect(const QRect& rowRect);

    // Height of the row of `text` in a view `width` px wide.
    int rowHeight(const QString& text, int width) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    // A tap on the card (or its check box).
    void tapped(int row);
    void editRequested(int row);
    void deleteRequested(int row);

private:
    int textWidth(int rowWidth) const;
    void paintText(QPainter& painter, const QRect& box, const QString& text, const QColor& color, bool blurred) const;
    QPixmap blurredText(const QString& text, int width, const QColor& color, qreal dpr) const;

    QAbstractItemView* m_view;
    std::function<void(int)> m_onRowPainted;
    mutable QHash<QString, int> m_heights; // text -> height at m_heightsWidth
    mutable int m_heightsWidth = -1;
    mutable QCache<QString, QPixmap> m_blurred{256};
};

} // namespace parlowen
