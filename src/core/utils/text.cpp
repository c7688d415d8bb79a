#include "core/utils/text.h"

namespace parlowen::text {

namespace {

qsizetype firstNonWhiteSpace(QStringView text) noexcept
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isWhiteSpace(text[i]))
        ++i;
    return i;
}

// One past the last character that is not white space.
qsizetype endOfNonWhiteSpace(QStringView text) noexcept
{
    qsizetype end = text.size();
    while (end > 0 && isWhiteSpace(text[end - 1]))
        --end;
    return end;
}

// Returns the original (shared, no copy) when nothing is cut.
QString slice(const QString& text, qsizetype begin, qsizetype end)
{
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

} // namespace

QStringView trimmedView(QStringView text) noexcept
{
    const qsizetype begin = firstNonWhiteSpace(text);
    if (begin == text.size())
        return text.first(0);
    return text.sliced(begin, endOfNonWhiteSpace(text) - begin);
}

QString trim(const QString& text)
{
    const qsizetype begin = firstNonWhiteSpace(text);
    if (begin == text.size())
        return QString();
    return slice(text, begin, endOfNonWhiteSpace(text));
}

QString trimLeft(const QString& text)
{
    return slice(text, firstNonWhiteSpace(text), text.size());
}

QString trimRight(const QString& text)
{
    return slice(text, 0, endOfNonWhiteSpace(text));
}

bool isBlank(QStringView text) noexcept
{
    return firstNonWhiteSpace(text) == text.size();
}

QString collapseWhiteSpace(const QString& text)
{
    // Most texts need no change; find the first place that does before copying.
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (; i < n; ++i) {
        if (!isWhiteSpace(text[i]))
            continue;
        if (text[i] != u' ' || (i + 1 < n && isWhiteSpace(text[i + 1])))
            break;
    }
    if (i == n)
        return text;

    // The part before `i` ends outside any run.
    QString out = text.first(i);
    out += replaceRuns(
        QStringView(text).sliced(i), [](QChar c) { return isWhiteSpace(c); }, u' ');
    return out;
}

QString leftUtf16(const QString& text, qsizetype n)
{
    if (n <= 0)
        return QString();
    if (n >= text.size())
        return text;
    return text.first(n);
}

QString rightUtf16(const QString& text, qsizetype n)
{
    if (n <= 0)
        return QString();
    if (n >= text.size())
        return text;
    return text.last(n);
}

} // namespace parlowen::text
