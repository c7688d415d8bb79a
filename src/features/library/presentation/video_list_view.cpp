/*
 * Sets up the list view over its own model and delegate and forwards the delegate's tap, options
 * and cancel signals as its own. It also turns the model's rowShapeChanged into the delegate's
 * sizeHintChanged, so that a row gets a new height. The rect helpers place a row's parts in
 * viewport coordinates, and the keyboard and hover handlers share canOpen, so keys and the cursor
 * agree on which rows open.
 */
#include "features/library/presentation/video_list_view.h"

#include "features/library/presentation/video_list_item.h"
#include "features/library/presentation/video_list_model.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace parlowen {

VideoListView::VideoListView(QWidget* parent)
    : QListView(parent)
    , m_model(new VideoListModel(this))
    , m_delegate(new VideoListItem(this))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    // Rows differ in height by shape, so each row's own size hint is used.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    // The cards are surfaces; the list behind them takes the page's colour.
    viewport()->setBackgroundRole(QPalette::Window);
    setModel(m_model);
    setItemDelegate(m_delegate);
    // A row that gains or loses its steps or its regeneration line changes
    // height; other changes repaint the row alone.
    connect(m_delegate, &VideoListItem::tapped, this, &VideoListView::openRequested);
    connect(m_delegate, &VideoListItem::moreRequested, this, &VideoListView::optionsRequested);
    connect(m_delegate, &VideoListItem::cancelMkvExportRequested, this, &VideoListView::cancelMkvExportRequested);
    connect(m_delegate, &VideoListItem::cancelImportRequested, this, &VideoListView::cancelImportRequested);
    connect(m_model, &VideoListModel::rowShapeChanged, this,
            [this](int row) { Q_EMIT m_delegate->sizeHintChanged(m_model->index(row)); });
}

QRect VideoListView::cardRect(int row) const
{
    // An out-of-range row yields an empty rect, which the other rect helpers pass on as empty.
    if (row < 0 || row >= m_model->rowCount())
        return {};
    // visualRect is in viewport coordinates, so the card and the parts derived from it are too.
    return VideoListItem::cardRect(visualRect(m_model->index(row)), row == 0, row == m_model->rowCount() - 1);
}

QRect VideoListView::moreButtonRect(int row) const
{
    const QRect card = cardRect(row);
    return card.isEmpty() ? QRect() : VideoListItem::moreButtonRect(card);
}

QRect VideoListView::cancelMkvExportRect(int row) const
{
    const QRect card = cardRect(row);
    return card.isEmpty() ? QRect() : m_delegate->cancelMkvExportRect(card, m_model->index(row), font());
}

QRect VideoListView::cancelImportRect(int row) const
{
    const QRect card = cardRect(row);
    return card.isEmpty() ? QRect() : m_delegate->cancelImportRect(card, m_model->index(row), font());
}

bool VideoListView::canOpen(int row) const
{
    // A row whose import is in progress cannot be opened.
    return !m_model->index(row).data(VideoListItem::VideoRole).value<Video>().isImportInProgress();
}

void VideoListView::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    // The keypad flag is dropped so that the keypad's Enter counts as unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (row >= 0 && modifiers == Qt::NoModifier
        && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        if (canOpen(row))
            Q_EMIT openRequested(row);
        // The key is accepted even when the row cannot open, so it does nothing else.
        event->accept();
        return;
    }
    if (row >= 0
        && ((key == Qt::Key_Menu && modifiers == Qt::NoModifier)
            || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier))) {
        Q_EMIT optionsRequested(row);
        event->accept();
        return;
    }
    // The page's own keys (F5, back) reach it whatever has the focus.
    if (key == Qt::Key_F5 || key == Qt::Key_Back || (modifiers & Qt::AltModifier)) {
        // Ignoring the key passes it up to the parent widgets.
        event->ignore();
        return;
    }
    // Other keys, such as the arrows, move the current row as usual.
    QListView::keyPressEvent(event);
}

void VideoListView::mouseMoveEvent(QMouseEvent* event)
{
    // Base handling runs first; the cursor is then set on the viewport, where the rows are drawn.
    QListView::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const bool onCard = index.isValid() && cardRect(index.row()).contains(pos);
    // A pointing hand over a card that opens, or over the more button of any card, even one whose
    // import is running.
    const bool active = onCard && (canOpen(index.row()) || moreButtonRect(index.row()).contains(pos));
    viewport()->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

} // namespace parlowen
