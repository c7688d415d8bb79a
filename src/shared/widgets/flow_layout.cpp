/*
 * Keeps its items in m_items, owns them, and lays them out in wrapping rows. One routine,
 * doLayout, serves both measuring (heightForWidth) and placing (setGeometry), so the two always
 * agree. sizeHint assumes a single row, and minimumSize assumes the widest item alone. Every
 * mutator calls invalidate so the parent recomputes the layout.
 */
#include "shared/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace parlowen {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_hSpacing(std::max(0, horizontalSpacing))
    , m_vSpacing(std::max(0, verticalSpacing))
{
    // Margins default to zero instead of the style's layout margins.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::setHorizontalSpacing(int spacing)
{
    m_hSpacing = std::max(0, spacing);
    invalidate();
}

void FlowLayout::setVerticalSpacing(int spacing)
{
    m_vSpacing = std::max(0, spacing);
    invalidate();
}

void FlowLayout::setSpacing(int spacing)
{
    m_hSpacing = m_vSpacing = std::max(0, spacing);
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    // A zero height is passed because doLayout only uses the width and the top edge.
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest item: everything else wraps.
    QSize size;
    for (QLayoutItem* item : m_items) {
        // Empty items, such as hidden widgets, are skipped here, in sizeHint and in doLayout.
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One row when there is room for it.
    int width = 0;
    int height = 0;
    bool first = true;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        width += s.width() + (first ? 0 : m_hSpacing);
        height = std::max(height, s.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int FlowLayout::doLayout(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    bool rowEmpty = true;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // The hint is first clamped between the item's own minimum and maximum sizes.
        QSize s = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
        // An item wider than the area gets a row of its own, shrunk if it can be.
        s.setWidth(std::max(std::min(s.width(), area.width()), item->minimumSize().width()));
        int right = x + s.width(); // one past the item
        // The first item of a row never wraps, so an over-wide item cannot leave an empty row
        // above it.
        if (!rowEmpty && right > area.x() + area.width()) {
            x = area.x();
            y += rowHeight + m_vSpacing;
            rowHeight = 0;
            right = x + s.width();
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), s));
        x = right + m_hSpacing;
        rowHeight = std::max(rowHeight, s.height());
        rowEmpty = false;
    }
    // This is the bottom of the last row measured from rect's top, plus the bottom margin. Two
    // rows 32 high with spacing 8 at y = 0 give 40 + 32 = 72; with no items only the margins
    // remain.
    return y + rowHeight - rect.y() + m.bottom();
}

} // namespace parlowen
