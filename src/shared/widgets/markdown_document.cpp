#include "shared/widgets/markdown_document.h"

#include <QRegularExpression>
#include <QUrl>

namespace parlowen {

MarkdownDocument::MarkdownDocument(QObject* parent)
    : QTextDocument(parent)
{
    // Asked when loadResource finds nothing; without a provider of our own
    // the application-wide default one (which may fetch URLs) would be asked.
    setResourceProvider([](const QUrl&) { return QVariant(); });
}

bool MarkdownDocument::isInlineResource(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0;
}

bool MarkdownDocument::isOpenableLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QVariant MarkdownDocument::loadResource(int type, const QUrl& name)
{
    // Decoded here rather than by the base class, which would first ask the
    // view (a text browser reads files) and the resource providers.
    if (!isInlineResource(name))
        return {};
    const QByteArray encoded = name.toEncoded();
    const qsizetype comma = encoded.indexOf(',');
    if (comma < 0)
        return {};
    const QByteArray header = encoded.mid(5, comma - 5);
    QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
    if (header.endsWith(";base64"))
        payload = QByteArray::fromBase64(payload);
    const QVariant resource(payload);
    addResource(type, name, resource);
    return resource;
}

QString MarkdownDocument::withHardLineBreaks(const QString& markdown)
{
    static const QRegularExpression fence(QStringLiteral("^ {0,3}(`{3,}|~{3,})"));
    static const QString itemMarker = QStringLiteral("^\\s*([-+*]|\\d{1,9}[.)])(\\s|$)");
    static const QRegularExpression listItem(itemMarker);
    // Lines that open a block of their own rather than continue a text: a
    // list item, a heading, a quote, HTML, a table row, a fence, a rule.
    static const QRegularExpression blockStart(
        itemMarker + QStringLiteral("|^ {0,3}(#{1,6}(\\s|$)|>|<|\\||(`{3,}|~{3,})|([-*_=])(\\s*\\6)+\\s*$)"));
    QStringList lines = QString(markdown).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    QStringList out;
    QString openFence;
    bool inListItem = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const QRegularExpressionMatch m = fence.match(line);
        if (m.hasMatch()) {
            const QString marker = m.captured(1);
            if (openFence.isEmpty())
                openFence = marker;
            else if (marker[0] == openFence[0] && marker.size() >= openFence.size())
                openFence.clear();
            inListItem = false;
            out << line;
            continue;
        }
        if (!openFence.isEmpty()) {
            out << line;
            continue;
        }
        if (line.trimmed().isEmpty())
            inListItem = false;
        else if (listItem.match(line).hasMatch())
            inListItem = true;
        else if (blockStart.match(line).hasMatch())
            inListItem = false;
        // A list item's own lines stay in the item: a hard break there would
        // make each of them an item of the list, numbered as one. They join
        // with line separators, which break the line inside the item.
        while (inListItem && i + 1 < lines.size() && !lines[i + 1].trimmed().isEmpty()
               && !blockStart.match(lines[i + 1]).hasMatch()) {
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            if (line.endsWith(QLatin1Char('\\')))
                line.chop(1);
            line += QChar::LineSeparator + lines[++i].trimmed();
        }
        const bool last = i + 1 >= lines.size();
        if (!last && !line.trimmed().isEmpty() && !lines[i + 1].trimmed().isEmpty()
            && !line.endsWith(QLatin1String("  ")) && !line.endsWith(QLatin1Char('\\')))
            line += QLatin1String("  ");
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

void MarkdownDocument::setMarkdownText(const QString& markdown, bool keepLineBreaks)
{
    setMarkdown(keepLineBreaks ? withHardLineBreaks(markdown) : markdown, QTextDocument::MarkdownDialectGitHub);
}

} // namespace parlowen
