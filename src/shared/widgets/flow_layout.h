#pragma once

#include <QLayout>
#include <QList>

namespace parlowen {

// Lays items out left to right and wraps them onto a new row when the next
// one would pass the right edge, like words in a paragraph (chips, tags).
// Rows are as high as their tallest item; items are top-aligned in a row.
// Hidden widgets take no room.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 8);
    ~FlowLayout() override;

    void setHorizontalSpacing(int spacing);
    int horizontalSpacing() const { return m_hSpacing; }
    void setVerticalSpacing(int spacing);
    int verticalSpacing() const { return m_vSpacing; }
    // Both spacings.
    void setSpacing(int spacing) override;
    int spacing() const override { return m_hSpacing; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (or only measures when `apply` is false);
    // returns the height used, margins included.
    int doLayout(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
};

} // namespace parlowen
