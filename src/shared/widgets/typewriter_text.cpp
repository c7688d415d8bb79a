/*
 * Drives the typing animation. A text from the source goes to onTextChanged, which either keeps
 * the revealed count or starts again from zero, and applyMode then starts or stops the precise
 * timer, based on the enabled flag and how much is still hidden. Each tick reveals one more UTF-16
 * unit, and redraw edits the view's document in place: it appends only the new part and keeps
 * three transparent points at the end while the ellipsis shows, and placeEllipsis moves the
 * animated ellipsis over them. Once the last unit shows, checkCompletion marks the text completed
 * a single time. Completion then waits for the next viewport paint, or for the fallback timer,
 * before runPostFrame emits completed and runs the callback.
 */
#include "shared/widgets/typewriter_text.h"

#include "core/errors/uncaught_error.h"
#include "shared/widgets/animated_ellipsis.h"
#include "shared/widgets/selectable_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <algorithm>

namespace parlowen {

namespace {
// Takes up the ellipsis's room at the end of the document; redraw draws it transparent and later
// removes exactly this many characters.
const QString kPlaceholder = QStringLiteral("...");
} // namespace

TypewriterText::TypewriterText(TextSource* text, EnabledSource* enabled, QWidget* parent)
    : QWidget(parent)
    , m_view(new SelectableTextView(this))
    , m_timer(new QTimer(this))
    , m_postFrameFallback(new QTimer(this))
{
    setObjectName(QStringLiteral("typewriterText"));
    m_view->setObjectName(QStringLiteral("typewriterTextView"));
    m_view->setCopyableLength(0);
    // A child of the viewport, so its geometry is in viewport coordinates; this is why
    // placeEllipsis subtracts the scroll offsets.
    m_ellipsis = new AnimatedEllipsis(m_view->viewport());
    // Clicks and drags over the points reach the text view beneath, so selecting works up to the
    // end.
    m_ellipsis->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ellipsis->setForegroundRole(QPalette::Text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_timer->setTimerType(Qt::PreciseTimer);
    m_postFrameFallback->setSingleShot(true);
    m_postFrameFallback->setInterval(postFrameFallback);
    connect(m_postFrameFallback, &QTimer::timeout, this, &TypewriterText::runPostFrame);
    connect(m_timer, &QTimer::timeout, this, &TypewriterText::onTick);
    connect(m_view, &SelectableTextView::layoutChanged, this, &TypewriterText::placeEllipsis);
    // The viewport filter sees the paints that complete a text; the view filter sees its font
    // changes.
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);

    // Mounting: the enabled value first, then the current text as a change.
    if (enabled) {
        // Set directly, before any text arrives, so the first onTextChanged already picks between
        // whole and typed display.
        m_enabled = enabled->value();
        m_enabledSubscription = enabled->listen([this](const bool& value) { onEnabledChanged(value); });
    }
    if (text) {
        m_textSubscription = text->listen([this](const std::optional<QString>& value) { onTextChanged(value); });
        // The current value goes through the same path as a change; for example, "Hi" while
        // disabled shows whole and completes at once.
        onTextChanged(text->value());
    } else {
        // Without a source there is no text: only the ellipsis shows.
        onTextChanged(std::nullopt);
    }
}

TypewriterText::~TypewriterText()
{
    m_timer->stop();
    m_textSubscription.cancel();
    m_enabledSubscription.cancel();
}

void TypewriterText::setTextSource(TextSource* text)
{
    m_textSubscription.cancel();
    if (text)
        m_textSubscription = text->listen([this](const std::optional<QString>& value) { onTextChanged(value); });
    // A null source counts as no text, which resets the view to the ellipsis alone.
    onTextChanged(text ? text->value() : std::nullopt);
}

void TypewriterText::setEnabledSource(EnabledSource* enabled)
{
    m_enabledSubscription.cancel();
    // Without a source the last enabled value stays in force.
    if (!enabled)
        return;
    m_enabledSubscription = enabled->listen([this](const bool& value) { onEnabledChanged(value); });
    onEnabledChanged(enabled->value());
}

void TypewriterText::setTextStyle(const QFont& font, const QColor& color)
{
    m_font = font;
    m_hasFont = true;
    m_view->setFont(font);
    m_ellipsis->setTextStyle(font);
    // The default, invalid color leaves the view's palette as it is.
    if (color.isValid()) {
        QPalette p = m_view->palette();
        p.setColor(QPalette::Text, color);
        m_view->setPalette(p);
    }
    placeEllipsis();
}

void TypewriterText::setTick(std::chrono::milliseconds tick)
{
    m_tickInterval = tick;
    // A running timer takes the new interval at once; a stopped one gets it at its next start in
    // applyMode.
    if (m_timer->isActive())
        m_timer->start(tick);
}

void TypewriterText::setOnCompleted(std::function<void()> callback)
{
    m_onCompleted = std::move(callback);
}

QString TypewriterText::revealedText() const
{
    // The count is in UTF-16 units, so with "héllo" and 2 revealed this gives "hé".
    return m_shown ? m_shown->left(m_revealed) : QString();
}

bool TypewriterText::isTyping() const
{
    return m_timer->isActive();
}

bool TypewriterText::isEllipsisShown() const
{
    return !m_shown || m_revealed < m_shown->size();
}

void TypewriterText::onTextChanged(const std::optional<QString>& text)
{
    // Resetting m_completed means the next text completes again.
    if (!text) {
        m_timer->stop();
        m_shown.reset();
        m_revealed = 0;
        m_completed = false;
        redraw();
        return;
    }
    // Shown "Hello" with 2 revealed: "Hello world" keeps 2 and goes on typing, while "Help"
    // restarts at 0. An identical or grown text keeps m_completed, so it does not complete a
    // second time.
    const bool incremental = m_shown && text->size() >= m_shown->size() && text->startsWith(*m_shown);
    m_shown = *text;
    if (!incremental) {
        m_revealed = 0;
        m_completed = false;
    }
    applyMode();
    checkCompletion();
    redraw();
}

void TypewriterText::onEnabledChanged(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    applyMode();
    redraw();
}

void TypewriterText::applyMode()
{
    // Disabled: everything shows at once, and the text completes if it had not yet.
    if (!m_enabled) {
        m_timer->stop();
        if (m_shown)
            m_revealed = int(m_shown->size());
        checkCompletion();
    } else if (!m_shown) {
        m_timer->stop();
    } else if (m_revealed < m_shown->size()) {
        // Never restarted while running, so a text that grows mid-typing does not reset the tick's
        // phase.
        if (!m_timer->isActive())
            m_timer->start(m_tickInterval);
    } else {
        m_timer->stop();
        checkCompletion();
    }
}

void TypewriterText::onTick()
{
    if (!m_shown) {
        m_timer->stop();
        return;
    }
    m_revealed = std::min(m_revealed + 1, int(m_shown->size()));
    redraw();
    if (m_revealed >= m_shown->size()) {
        m_timer->stop();
        checkCompletion();
    }
}

void TypewriterText::checkCompletion()
{
    // Only once per text, and only once every unit is revealed.
    if (m_completed || !m_shown || m_revealed < m_shown->size())
        return;
    m_completed = true;
    schedulePostFrame();
}

void TypewriterText::schedulePostFrame()
{
    m_postFramePending = true;
    // Forces a paint, which the event filter turns into the completion.
    m_view->viewport()->update();
    // The callback follows the next paint of the text (see eventFilter). A
    // text that is not drawn soon (hidden, scrolled away, not shown yet)
    // completes a little later without it.
    m_postFrameFallback->start();
}

void TypewriterText::runPostFrame()
{
    // The paint and the fallback both lead here; the later one, or any extra queued call, finds
    // the flag already cleared.
    if (!m_postFramePending)
        return;
    m_postFramePending = false;
    m_postFrameFallback->stop();
    Q_EMIT completed();
    if (m_onCompleted) {
        // A copy: the callback may replace itself (or delete this widget later).
        const std::function<void()> callback = m_onCompleted;
        guarded(QStringLiteral("TypewriterText completion"), callback);
    }
}

bool TypewriterText::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::FontChange && m_hasFont && m_view->font() != m_font) {
        // An application style sheet puts back the font a view had before
        // when it styles it again (this widget moved to another parent): the
        // typed text keeps the font the rendered answer will have.
        m_view->setFont(m_font);
        m_ellipsis->setTextStyle(m_font);
    }
    // Every paint while pending queues a call; runPostFrame's flag lets only the first one
    // through.
    if (watched == m_view->viewport() && event->type() == QEvent::Paint && m_postFramePending) {
        // Queued: runs once this frame has been painted and flushed.
        QMetaObject::invokeMethod(this, &TypewriterText::runPostFrame, Qt::QueuedConnection);
    }
    // Events are only watched, never consumed.
    return QWidget::eventFilter(watched, event);
}

void TypewriterText::redraw()
{
    const QString target = revealedText();
    const bool wantPlaceholder = isEllipsisShown();
    QTextDocument* doc = m_view->document();
    m_editingDocument = true; // its layout signals come mid-edit: place the ellipsis afterwards
    QTextCursor cursor(doc);
    const QTextCharFormat normal;
    QTextCharFormat hidden;
    hidden.setForeground(Qt::transparent);

    // A grown text is inserted at the end of m_docText, which is before the placeholder, so the
    // points stay last: "He..." with target "Hel" becomes "Hel...".
    if (target.startsWith(m_docText)) {
        if (target.size() > m_docText.size()) {
            cursor.setPosition(int(m_docText.size()));
            cursor.insertText(target.mid(m_docText.size()), normal);
        }
    } else {
        // Any other text rebuilds the document, and that clears the placeholder too.
        doc->clear();
        m_docHasPlaceholder = false;
        cursor = QTextCursor(doc);
        cursor.insertText(target, normal);
    }
    m_docText = target;

    if (wantPlaceholder && !m_docHasPlaceholder) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(kPlaceholder, hidden);
    } else if (!wantPlaceholder && m_docHasPlaceholder) {
        cursor.movePosition(QTextCursor::End);
        // Selects the last three characters, the placeholder, and removes them.
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(kPlaceholder.size()));
        cursor.removeSelectedText();
    }
    m_docHasPlaceholder = wantPlaceholder;
    m_editingDocument = false;
    // The placeholder points are left out of the count.
    m_view->setCopyableLength(int(m_docText.size()));
    // Runs after m_editingDocument is cleared, so the layout signals it skipped are made up for
    // here.
    placeEllipsis();
    update();
}

void TypewriterText::placeEllipsis()
{
    if (m_editingDocument)
        return;
    if (!m_docHasPlaceholder) {
        m_ellipsis->hide();
        return;
    }
    // Over the invisible points, on the text's baseline.
    QTextDocument* doc = m_view->document();
    // The first placeholder point, just after the revealed text.
    const int position = int(m_docText.size());
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid() || !block.layout()) {
        m_ellipsis->hide();
        return;
    }
    // Called before block.layout() is read, so the block's lines exist.
    const QRectF blockRect = doc->documentLayout()->blockBoundingRect(block); // lays the block out
    QTextLayout* layout = block.layout();
    const int inBlock = position - block.position();
    QTextLine line = layout->lineForTextPosition(inBlock);
    // A position past the last laid-out line falls back to that last line.
    if (!line.isValid() && layout->lineCount() > 0)
        line = layout->lineAt(layout->lineCount() - 1);
    if (!line.isValid()) {
        m_ellipsis->hide();
        return;
    }
    const qreal x = blockRect.left() + line.cursorToX(inBlock);
    const qreal baseline = blockRect.top() + line.y() + line.ascent();
    const QPoint scroll(m_view->horizontalScrollBar()->value(), m_view->verticalScrollBar()->value());
    // Lines up the ellipsis's own baseline with the text's, then moves from document coordinates
    // to viewport coordinates by the scroll offsets.
    const QPoint topLeft(int(std::round(x)), int(std::round(baseline)) - m_ellipsis->baseline());
    m_ellipsis->setGeometry(QRect(topLeft - scroll, m_ellipsis->sizeHint()));
    m_ellipsis->show();
}

} // namespace parlowen
