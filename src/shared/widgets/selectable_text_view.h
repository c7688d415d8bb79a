#pragma once

#include <QPointer>
#include <QTextBrowser>

namespace parlowen {

// Read-only, selectable rich text that is exactly as tall as its content at
// the width it gets (no scroll bars, no frame, transparent background), for
// text inside pages and dialogs. Links never open anything: a click on one
// emits `linkActivated` and nothing else. Wheel events pass to the page.
class SelectableTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit SelectableTextView(QWidget* parent = nullptr);

    // Replaces the document (the view does not take ownership unless it is
    // the document's parent) and keeps the geometry in step with it.
    void setViewDocument(QTextDocument* document);

    // Copying takes at most the first `length` characters of the document
    // (-1: all); text kept for layout only stays out of the clipboard.
    void setCopyableLength(int length) { m_copyableLength = length; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void linkActivated(const QUrl& url);
    // The document was laid out again (content or width changed).
    void layoutChanged();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void trackDocument();
    void onDocumentSizeChanged();
    int documentHeightAt(int width) const;

    QPointer<QTextDocument> m_tracked;
    int m_copyableLength = -1;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

} // namespace parlowen
