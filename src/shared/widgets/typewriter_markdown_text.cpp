/*
 * Shows a streaming text source first through a TypewriterText that types it out and then, once
 * typing has completed, through a SelectableTextView rendering the same text as Markdown. refresh
 * picks between the two from m_typingComplete and the source's current value, creating one child
 * and scheduling the other for deletion. The typewriter's completion callback sets the flag, and a
 * source value of nullopt clears it so the next text is typed again. Font, colour, tick, enabled
 * source and line-break mode are kept in members so that whichever child exists or is made later
 * gets them, and renderedHeightForWidth measures the Markdown height off screen even while the
 * typewriter shows.
 */
#include "shared/widgets/typewriter_markdown_text.h"

#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"

#include <QVBoxLayout>

namespace parlowen {

TypewriterMarkdownText::TypewriterMarkdownText(TypewriterText::TextSource* text, TypewriterText::EnabledSource* enabled,
                                               QWidget* parent)
    : QWidget(parent)
    , m_textSource(text)
    , m_enabledSource(enabled)
{
    setObjectName(QStringLiteral("typewriterMarkdownText"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (text)
        m_textSubscription = text->listen([this](const std::optional<QString>& value) { onTextChanged(value); });
    // Builds whichever child matches the starting state and text.
    refresh();
}

TypewriterMarkdownText::~TypewriterMarkdownText()
{
    // Cancelled so the source cannot call onTextChanged on a destroyed widget.
    m_textSubscription.cancel();
}

void TypewriterMarkdownText::setTextSource(TypewriterText::TextSource* text)
{
    // The old source stops calling back before the new one is listened to.
    m_textSubscription.cancel();
    m_textSource = text;
    if (text)
        m_textSubscription = text->listen([this](const std::optional<QString>& value) { onTextChanged(value); });
    if (m_typewriter)
        m_typewriter->setTextSource(text);
    // The new value goes through onTextChanged, so a nullopt value can end the completed state;
    // with no source at all, refresh shows the typewriter.
    if (text)
        onTextChanged(text->value());
    else
        refresh();
}

void TypewriterMarkdownText::setEnabledSource(TypewriterText::EnabledSource* enabled)
{
    // Kept for a typewriter created later, as well as passed to the current one.
    m_enabledSource = enabled;
    if (m_typewriter)
        m_typewriter->setEnabledSource(enabled);
}

int TypewriterMarkdownText::renderedHeightForWidth(int width) const
{
    const std::optional<QString> text = m_textSource ? m_textSource->value() : std::nullopt;
    // No text or empty text has no height.
    if (!text || text->isEmpty())
        return 0;
    // When the live view already shows this exact text, its height is the answer.
    if (m_markdownView && m_renderedMarkdown == *text)
        return m_markdownView->heightForWidth(width);
    // Rendered as showMarkdown will: the same view, font and document.
    if (!m_measure) {
        // The measuring view is owned here with no parent and never shown; it is built once and
        // reused.
        m_measure = std::make_unique<SelectableTextView>();
        MarkdownDocument* document = m_documentFactory ? m_documentFactory() : nullptr;
        if (!document)
            document = new MarkdownDocument;
        document->setParent(m_measure.get());
        m_measure->setViewDocument(document);
    }
    if (m_hasFont)
        m_measure->setFont(m_font);
    // The measuring view only ever gets the MarkdownDocument set up above.
    auto* document = static_cast<MarkdownDocument*>(m_measure->document());
    document->setDefaultFont(m_measure->font());
    // The Markdown is parsed again only when the text or the line-break mode changed since the
    // last measurement.
    if (m_measuredText != text || m_measuredBreaks != m_keepLineBreaks) {
        document->setMarkdownText(*text, m_keepLineBreaks);
        m_measuredText = text;
        m_measuredBreaks = m_keepLineBreaks;
    }
    return m_measure->heightForWidth(width);
}

void TypewriterMarkdownText::setTextStyle(const QFont& font, const QColor& color)
{
    m_font = font;
    m_color = color;
    m_hasFont = true;
    if (m_typewriter)
        m_typewriter->setTextStyle(font, color);
    if (m_markdownView) {
        // The font and colour are applied to the view only when showMarkdown creates it, so the
        // view is rebuilt; the text is copied first because dropMarkdown clears
        // m_renderedMarkdown.
        const QString markdown = m_renderedMarkdown;
        dropMarkdown();
        showMarkdown(markdown);
    }
}

void TypewriterMarkdownText::setTick(std::chrono::milliseconds tick)
{
    m_tick = tick;
    if (m_typewriter)
        m_typewriter->setTick(tick);
}

void TypewriterMarkdownText::setKeepLineBreaks(bool keep)
{
    if (m_keepLineBreaks == keep)
        return;
    m_keepLineBreaks = keep;
    // A rendered document is parsed again with the new mode; the typewriter does not take this
    // setting.
    if (m_document)
        m_document->setMarkdownText(m_renderedMarkdown, keep);
}

void TypewriterMarkdownText::onTextChanged(const std::optional<QString>& text)
{
    // The source passing through nothing starts the next answer's typing.
    if (!text && m_typingComplete) {
        setTypingComplete(false);
        return;
    }
    refresh();
}

void TypewriterMarkdownText::setTypingComplete(bool complete)
{
    // Completion reaches us after the frame that showed the last unit, so
    // the change applies at once.
    if (m_typingComplete == complete)
        return;
    m_typingComplete = complete;
    // refresh runs before the signal, so listeners already see the new child.
    refresh();
    Q_EMIT typingCompleteChanged(complete);
}

void TypewriterMarkdownText::refresh()
{
    const std::optional<QString> text = m_textSource ? m_textSource->value() : std::nullopt;
    // Markdown is shown only after typing completed and for non-empty text; in every other case
    // the typewriter shows.
    const bool rendered = m_typingComplete && text && !text->isEmpty();
    if (rendered) {
        dropTypewriter();
        // The same text already rendered is not parsed again.
        if (!m_markdownView || m_renderedMarkdown != *text)
            showMarkdown(*text);
    } else {
        dropMarkdown();
        showTypewriter();
    }
}

void TypewriterMarkdownText::showTypewriter()
{
    // Only one typewriter exists at a time; a second call keeps it.
    if (m_typewriter)
        return;
    auto* typewriter = new TypewriterText(nullptr, nullptr, this);
    typewriter->setTick(m_tick);
    if (m_hasFont)
        typewriter->setTextStyle(m_font, m_color);
    // The callback may come after this widget is gone, so it holds a QPointer rather than a raw
    // this.
    QPointer<TypewriterMarkdownText> self(this);
    typewriter->setOnCompleted([self] {
        if (self)
            self->setTypingComplete(true);
    });
    typewriter->setEnabledSource(m_enabledSource);
    // The sources are set last, after tick, style and callback, so the typewriter starts with all
    // of them in place.
    typewriter->setTextSource(m_textSource);
    m_typewriter = typewriter;
    layout()->addWidget(typewriter);
    typewriter->show();
}

void TypewriterMarkdownText::dropTypewriter()
{
    if (!m_typewriter)
        return;
    TypewriterText* old = m_typewriter;
    m_typewriter = nullptr;
    // May be running its own completion callback right now: leave it to the event loop.
    old->setOnCompleted({});
    // Detached from both sources so it stops reacting while it waits to be deleted.
    old->setTextSource(nullptr);
    old->setEnabledSource(nullptr);
    layout()->removeWidget(old);
    // Hidden now, so it leaves the screen in this frame rather than at deletion.
    old->hide();
    old->deleteLater();
}

void TypewriterMarkdownText::showMarkdown(const QString& markdown)
{
    if (!m_markdownView) {
        // The view is created once; later calls only set new text on its document.
        auto* view = new SelectableTextView(this);
        view->setObjectName(QStringLiteral("markdownView"));
        if (m_hasFont)
            view->setFont(m_font);
        if (m_color.isValid()) {
            QPalette p = view->palette();
            // The colour goes through the palette's Text role.
            p.setColor(QPalette::Text, m_color);
            view->setPalette(p);
        }
        MarkdownDocument* document = m_documentFactory ? m_documentFactory() : nullptr;
        if (!document)
            document = new MarkdownDocument;
        // The view owns the document, so dropping the view frees it too.
        document->setParent(view);
        document->setDefaultFont(view->font());
        view->setViewDocument(document);
        connect(view, &SelectableTextView::linkActivated, this, &TypewriterMarkdownText::linkActivated);
        m_document = document;
        m_markdownView = view;
        layout()->addWidget(view);
        view->show();
    }
    m_renderedMarkdown = markdown;
    m_document->setMarkdownText(markdown, m_keepLineBreaks);
}

void TypewriterMarkdownText::dropMarkdown()
{
    if (!m_markdownView)
        return;
    SelectableTextView* old = m_markdownView;
    m_markdownView = nullptr;
    m_document = nullptr;
    // Cleared so that refresh and renderedHeightForWidth never match text from a dropped view.
    m_renderedMarkdown.clear();
    layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
}

} // namespace parlowen
