#pragma once

#include "shared/widgets/typewriter_text.h"

#include <QPointer>
#include <QUrl>

#include <memory>

namespace parlowen {

class MarkdownDocument;
class SelectableTextView;

// An AI answer: typed out by a TypewriterText while it is revealed, then
// shown as rendered Markdown once typing is complete. Paragraphs and list
// bullets take the given text style; headings, code and the rest follow the
// theme. The rendered text never loads anything remote and never opens a
// link: a click on one only emits `linkActivated`.
//
// When the source turns to nothing after typing completed, the next answer
// is typed out again; a new text that replaces a completed one directly is
// rendered at once.
class TypewriterMarkdownText : public QWidget {
    Q_OBJECT
public:
    using DocumentFactory = std::function<MarkdownDocument*()>;

    TypewriterMarkdownText(TypewriterText::TextSource* text, TypewriterText::EnabledSource* enabled,
                           QWidget* parent = nullptr);
    ~TypewriterMarkdownText() override;

    void setTextSource(TypewriterText::TextSource* text);
    void setEnabledSource(TypewriterText::EnabledSource* enabled);
    void setTextStyle(const QFont& font, const QColor& color = {});
    // The font of setTextStyle, else the widget's.
    QFont textFont() const { return m_hasFont ? m_font : font(); }
    void setTick(std::chrono::milliseconds tick);
    // Single line breaks inside a paragraph stay line breaks.
    void setKeepLineBreaks(bool keep);
    bool keepLineBreaks() const { return m_keepLineBreaks; }
    // Names the use in diagnostics; changes nothing that is shown.
    void setLabel(const QString& label) { m_label = label; }
    QString label() const { return m_label; }
    // Makes the documents the rendered Markdown goes into (a MarkdownDocument
    // by default).
    void setDocumentFactory(DocumentFactory factory) { m_documentFactory = std::move(factory); }

    bool isTypingComplete() const { return m_typingComplete; }
    // The height the whole text takes at `width` once rendered, also while
    // it still types in (0 without a text): a holder sized to it once
    // neither grows nor moves as the text comes.
    int renderedHeightForWidth(int width) const;
    // The typing view while typing, else null.
    TypewriterText* typewriter() const { return m_typewriter; }
    // The rendered view once typing is complete, else null.
    SelectableTextView* markdownView() const { return m_markdownView; }
    MarkdownDocument* markdownDocument() const { return m_document; }

Q_SIGNALS:
    void linkActivated(const QUrl& url);
    void typingCompleteChanged(bool complete);

private:
    void onTextChanged(const std::optional<QString>& text);
    void setTypingComplete(bool complete);
    void refresh();
    void showTypewriter();
    void showMarkdown(const QString& markdown);
    void dropTypewriter();
    void dropMarkdown();

    TypewriterText::TextSource* m_textSource = nullptr;
    TypewriterText::EnabledSource* m_enabledSource = nullptr;
    Subscription m_textSubscription;
    QPointer<TypewriterText> m_typewriter;
    QPointer<SelectableTextView> m_markdownView;
    QPointer<MarkdownDocument> m_document;
    // Renders the whole text, never shown, for renderedHeightForWidth.
    mutable std::unique_ptr<SelectableTextView> m_measure;
    mutable std::optional<QString> m_measuredText;
    mutable bool m_measuredBreaks = false;
    DocumentFactory m_documentFactory;
    QFont m_font;
    QColor m_color;
    bool m_hasFont = false;
    std::chrono::milliseconds m_tick = TypewriterText::defaultTick;
    bool m_keepLineBreaks = false;
    bool m_typingComplete = false;
    QString m_label;
    QString m_renderedMarkdown;
};

} // namespace parlowen
