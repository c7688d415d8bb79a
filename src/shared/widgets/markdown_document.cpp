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
    QStringList lines = QString(markdown).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    QString openFence;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString& line = lines[i];
        const QRegularExpressionMatch m = fence.match(line);
        if (m.hasMatch()) {
            const QString marker = m.captured(1);
            if (openFence.isEmpty())
                openFence = marker;
            else if (marker[0] == openFence[0] && marker.size() >= openFence.size())
                openFence.clear();
            continue;
        }
        if (!openFence.isEmpty() || i + 1 >= lines.size())
            continue;
        const bool blank = line.trimmed().isEmpty();
        const bool nextBlank = lines[i + 1].trimmed().isEmpty();
        if (!blank && !nextBlank && !line.endsWith(QLatin1String("  ")) && !line.endsWith(QLatin1Char('\\')))
            line += QLatin1String("  ");
    }
    return lines.join(QLatin1Char('\n'));
}

void MarkdownDocument::setMarkdownText(const QString& markdown, bool keepLineBreaks)
{
    setMarkdown(keepLineBreaks ? withHardLineBreaks(markdown) : markdown, QTextDocument::MarkdownDialectGitHub);
}

} // namespace parlowen
