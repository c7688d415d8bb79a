#pragma once

#include <QTextDocument>

namespace parlowen {

// A text document for Markdown from outside (AI answers): it loads nothing
// the text points at. Images and other resources come only from data URLs
// embedded in the text; any other address (web, local file, Qt resource,
// relative path) yields nothing, whatever resource provider the application
// has installed, so an answer can neither reach the network nor show the
// learner's files.
class MarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit MarkdownDocument(QObject* parent = nullptr);

    // GitHub dialect. With `keepLineBreaks`, a single line break inside a
    // paragraph stays a line break instead of becoming a space.
    void setMarkdownText(const QString& markdown, bool keepLineBreaks);

    // Marks every single line break outside code blocks as a hard break.
    static QString withHardLineBreaks(const QString& markdown);
    // A resource the document loads: a data URL.
    static bool isInlineResource(const QUrl& url);
    // A link a click may open outside the application: http or https with a host.
    static bool isOpenableLink(const QUrl& url);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace parlowen
