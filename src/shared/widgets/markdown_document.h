#pragma once

#include <QTextDocument>

namespace parlowen {

// A text document for Markdown from outside (AI answers): it never fetches
// anything remote. Images and other resources load only from local files,
// Qt resources and data URLs; any other address yields nothing, whatever
// resource provider the application has installed.
class MarkdownDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit MarkdownDocument(QObject* parent = nullptr);

    // GitHub dialect. With `keepLineBreaks`, a single line break inside a
    // paragraph stays a line break instead of becoming a space.
    void setMarkdownText(const QString& markdown, bool keepLineBreaks);

    // Marks every single line break outside code blocks as a hard break.
    static QString withHardLineBreaks(const QString& markdown);
    static bool isLocalResource(const QUrl& url);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace parlowen
