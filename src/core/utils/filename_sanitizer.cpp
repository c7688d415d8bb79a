#include "core/utils/filename_sanitizer.h"

#include "core/utils/text.h"

#include <QStringList>

namespace parlowen {

namespace {

const QString kUnnamed = QStringLiteral("unnamed");

bool isUnsafe(char16_t c)
{
    switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'/':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return c <= 0x1F;
    }
}

// The white space that a regular expression's \s matches (the ECMAScript set):
// the text helper's white space without U+0085, which \s does not match.
bool isRegexWhiteSpace(char16_t c)
{
    return c != 0x85 && text::isWhiteSpace(c);
}

// Every run of white space becomes one "_".
QString underscoreWhiteSpaceRuns(const QString& in)
{
    return text::replaceRuns(
        in, [](QChar c) { return isRegexWhiteSpace(c.unicode()); }, u'_');
}

QString collapseUnderscores(const QString& in)
{
    return text::replaceRuns(
        in, [](QChar c) { return c == u'_'; }, u'_');
}

// Removes the leading and trailing runs of characters found in `marks`.
QString stripEnds(const QString& in, QStringView marks)
{
    qsizetype begin = 0;
    qsizetype end = in.size();
    while (begin < end && marks.contains(in[begin]))
        ++begin;
    while (end > begin && marks.contains(in[end - 1]))
        --end;
    return in.mid(begin, end - begin);
}

QString stripTrailing(const QString& in, QStringView marks)
{
    qsizetype end = in.size();
    while (end > 0 && marks.contains(in[end - 1]))
        --end;
    return in.left(end);
}

bool isAllowedForExport(char32_t cp)
{
    if ((cp >= u'0' && cp <= u'9') || (cp >= u'A' && cp <= u'Z') || (cp >= u'a' && cp <= u'z'))
        return true;
    if (cp >= 0x3400 && cp <= 0x9FFF) // CJK ideographs and extension A
        return true;
    if (cp >= 0x3040 && cp <= 0x30FF) // hiragana and katakana
        return true;
    if (cp >= 0xAC00 && cp <= 0xD7AF) // Hangul syllables
        return true;
    switch (cp) {
    case u' ':
    case u'&':
    case u'\'':
    case u'(':
    case u')':
    case u'+':
    case u',':
    case u'-':
    case u'.':
    case u'[':
    case u']':
    case u'_':
        return true;
    default:
        return false;
    }
}

} // namespace

bool FilenameSanitizer::isReservedName(const QString& name)
{
    static const QStringList reserved = [] {
        QStringList names{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        for (int i = 1; i <= 9; ++i) {
            names << QStringLiteral("COM%1").arg(i);
            names << QStringLiteral("LPT%1").arg(i);
        }
        return names;
    }();
    const QString upper = name.toUpper();
    for (const QString& word : reserved) {
        if (upper == word)
            return true;
        if (upper.startsWith(word) && upper.size() > word.size() && upper[word.size()] == u'.')
            return true;
    }
    return false;
}

QString FilenameSanitizer::sanitize(const QString& name, int maxLength)
{
    QString s = name;
    for (QChar& ch : s) {
        if (isUnsafe(ch.unicode()))
            ch = u'_';
    }
    s = underscoreWhiteSpaceRuns(s);
    s = text::trim(collapseUnderscores(s));
    s = stripEnds(s, u"._");
    if (s.isEmpty())
        s = kUnnamed;
    if (isReservedName(s))
        s.prepend(u'_');
    if (s.size() > maxLength) {
        s = text::rightUtf16(s, maxLength);
        // A cut through a surrogate pair would leave half a character, which
        // no file system can encode; drop it.
        if (!s.isEmpty() && s.front().isLowSurrogate())
            s.remove(0, 1);
        if (s.isEmpty())
            s = kUnnamed;
    }
    return s;
}

QString FilenameSanitizer::sanitizeForExport(const QString& name)
{
    // Unsafe characters and everything outside the allowed set become blanks;
    // a character outside the Basic Multilingual Plane is one blank.
    QString s;
    s.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = name[i].unicode();
        char32_t cp = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(name[i + 1].unicode())) {
            cp = QChar::surrogateToUcs4(unit, name[i + 1].unicode());
            ++i;
        }
        if (cp <= 0xFFFF && isUnsafe(static_cast<char16_t>(cp)))
            s.append(u' ');
        else if (isAllowedForExport(cp))
            s.append(QChar(static_cast<char16_t>(cp)));
        else
            s.append(u' ');
    }
    s = underscoreWhiteSpaceRuns(s);
    s = text::trim(collapseUnderscores(s));
    s = stripEnds(s, u"._-");
    if (s.isEmpty())
        return kUnnamed;
    if (isReservedName(s))
        s.prepend(u'_');
    if (s.size() <= kExportMaxLength)
        return s;
    s = stripTrailing(s.left(kExportMaxLength), u"._-");
    return s.isEmpty() ? kUnnamed : s;
}

QString FilenameSanitizer::youtubeVideoFilename(const QString& title)
{
    return QStringLiteral("youtube_") + sanitize(title, 60);
}

QString FilenameSanitizer::youtubeVttFilename(const QString& title, const QString& language)
{
    return QStringLiteral("youtube_") + sanitize(title, 50) + u'_' + language;
}

} // namespace parlowen
