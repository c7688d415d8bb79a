/*
 * Sizes a read-only rich-text browser to its document: a height is found by laying the document
 * out at the asked width, and the result is cached for that one width until the document's content
 * or layout size changes. trackDocument hooks each document's layout and content signals to clear
 * that cache, so setViewDocument runs it right after setDocument. sizeHint measures the unwrapped
 * ideal width, clamps it and asks heightForWidth for the matching height. Resizes pin the content
 * at the top with no inner scrolling, wheel events go on to the parent, and copying can be cut
 * down to a prefix of the document.
 */
#include "shared/widgets/selectable_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextOption>
#include <QWheelEvent>

#include <cmath>
#include <algorithm>

namespace parlowen {

SelectableTextView::SelectableTextView(QWidget* parent)
    : QTextBrowser(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The size comes from heightForWidth and sizeHint below, not from the scroll area's own
    // content-based adjusting.
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse
                            | Qt::LinksAccessibleByKeyboard);
    // Click focus only: Tab passes over the view, but a click lets keyboard selection and link
    // keys work.
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // A transparent base, together with the unfilled viewport, lets the page's background show
    // through.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    // With height-for-width set, layouts call heightForWidth for the width they give instead of
    // taking sizeHint's height as fixed.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // With openLinks off the browser never navigates, so forwarding anchorClicked is the only
    // thing a link click does.
    connect(this, &QTextBrowser::anchorClicked, this, &SelectableTextView::linkActivated);
    // Hooks the document QTextBrowser made for itself, so the cache and geometry work before
    // setViewDocument is ever called.
    trackDocument();
}

void SelectableTextView::setViewDocument(QTextDocument* document)
{
    setDocument(document);
    trackDocument();
    updateGeometry();
}

void SelectableTextView::trackDocument()
{
    QTextDocument* doc = document();
    // Returning on the same document keeps repeated calls from adding duplicate connections.
    if (m_tracked == doc)
        return;
    // m_tracked is a QPointer, so an old document that was already deleted is null here and
    // skipped.
    if (m_tracked) {
        disconnect(m_tracked, nullptr, this, nullptr);
        disconnect(m_tracked->documentLayout(), nullptr, this, nullptr);
    }
    m_tracked = doc;
    // No margin, so the measured height is the text's own height and the view adds no padding.
    doc->setDocumentMargin(0);
    // A word longer than the line (an error code, a link) breaks where it
    // must instead of running past the edge, where nothing would show it.
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &SelectableTextView::onDocumentSizeChanged);
    // Content edits clear the cache at once, even before the layout reports a new size.
    connect(doc, &QTextDocument::contentsChanged, this, [this] { m_cachedWidth = -1; });
}

void SelectableTextView::onDocumentSizeChanged()
{
    m_cachedWidth = -1;
    updateGeometry();
    Q_EMIT layoutChanged();
}

int SelectableTextView::documentHeightAt(int width) const
{
    // Only one width is remembered: heightForWidth(300) twice computes once, while 300, 200, 300
    // computes three times.
    if (width == m_cachedWidth)
        return m_cachedHeight;
    QTextDocument* doc = document();
    int height = 0;
    // When the document is already laid out at this width, its current size is the answer and no
    // relayout is needed.
    if (qFuzzyCompare(doc->textWidth(), qreal(width))) {
        height = int(std::ceil(doc->size().height()));
    } else {
        // Lay out at the asked width and back, without telling anyone: the
        // layout signals would ask for another geometry pass.
        const QSignalBlocker layoutBlocker(doc->documentLayout());
        const QSignalBlocker docBlocker(doc);
        const qreal old = doc->textWidth();
        doc->setTextWidth(width);
        // Rounded up so a fractional height is not clipped: 41.3 becomes 42.
        height = int(std::ceil(doc->size().height()));
        doc->setTextWidth(old);
    }
    m_cachedWidth = width;
    m_cachedHeight = height;
    return height;
}

int SelectableTextView::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const QMargins vm = viewportMargins();
    // The document gets the width left after frame and viewport margins on both sides, at least 1;
    // for example 100 with 4 on each side gives documentHeightAt(92) plus 8 for the vertical
    // margins.
    return documentHeightAt(std::max(1, width - m.left() - m.right() - vm.left() - vm.right())) + m.top() + m.bottom()
        + vm.top() + vm.bottom();
}

QSize SelectableTextView::sizeHint() const
{
    QTextDocument* doc = document();
    int natural = 0;
    {
        const QSignalBlocker layoutBlocker(doc->documentLayout());
        const QSignalBlocker docBlocker(doc);
        const qreal old = doc->textWidth();
        // A text width of -1 turns wrapping off, so idealWidth is the width of the longest
        // unwrapped line.
        doc->setTextWidth(-1);
        natural = int(std::ceil(doc->idealWidth()));
        doc->setTextWidth(old);
    }
    // The natural width is kept within 16..480: an ideal width of 900 asks for 480, and the height
    // follows from that width.
    const int width = std::clamp(natural, 16, 480);
    return QSize(width, heightForWidth(width));
}

QSize SelectableTextView::minimumSizeHint() const
{
    // Minimum height is the content height at the current width, or at the preferred width before
    // the first layout gives a width, so a layout cannot squeeze text out of sight.
    const int width = this->width() > 0 ? this->width() : sizeHint().width();
    return QSize(16, heightForWidth(width));
}

void SelectableTextView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    // Keep the content in place: no scrolling inside a view as tall as it.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    // A new width means a new layout, which listeners learn of through layoutChanged.
    Q_EMIT layoutChanged();
}

void SelectableTextView::wheelEvent(QWheelEvent* event)
{
    // Ignored, so the event goes on to the parent and the page scrolls.
    event->ignore();
}

QMimeData* SelectableTextView::createMimeDataFromSelection() const
{
    // -1 keeps QTextBrowser's own copying, rich text included; a limit copies plain text only.
    if (m_copyableLength < 0)
        return QTextBrowser::createMimeDataFromSelection();
    QTextCursor cursor = textCursor();
    // Both ends are clamped to the limit: with length 10, selection 5..20 copies 5..10, and 12..20
    // becomes 10..10 and copies nothing.
    const int start = std::min(cursor.selectionStart(), m_copyableLength);
    const int end = std::min(cursor.selectionEnd(), m_copyableLength);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    auto* data = new QMimeData;
    data->setText(cursor.selection().toPlainText());
    return data;
}

} // namespace parlowen
