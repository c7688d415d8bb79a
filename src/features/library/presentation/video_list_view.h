#pragma once

#include <QListView>

namespace parlowen {

class VideoListItem;
class VideoListModel;

// The library list: the rows of its VideoListModel painted by VideoListItem
// and scrolled by pixel. A tap on a row, or Enter or Space on the current
// one, asks to open it; the row's "more" button, or the menu key or
// Shift+F10 on the current row, asks for its options sheet.
class VideoListView : public QListView {
    Q_OBJECT
public:
    explicit VideoListView(QWidget* parent = nullptr);

    VideoListModel* videoModel() const { return m_model; }
    VideoListItem* rowDelegate() const { return m_delegate; }

    // Parts of a row in viewport coordinates (empty for a row out of range).
    QRect cardRect(int row) const;
    QRect moreButtonRect(int row) const;
    // The "取消" of the row's running MKV export (empty when it has none).
    QRect cancelMkvExportRect(int row) const;
    // The "取消" of the row's running online import (empty when it has none).
    QRect cancelImportRect(int row) const;

Q_SIGNALS:
    void openRequested(int row);
    void optionsRequested(int row);
    void cancelMkvExportRequested(int row);
    void cancelImportRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool canOpen(int row) const;

    VideoListModel* m_model;
    VideoListItem* m_delegate;
};

} // namespace parlowen
