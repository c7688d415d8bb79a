#pragma once

// White space and UTF-16 helpers shared by every text rule of the system.
//
// "White space" here is the Unicode White_Space property plus U+FEFF (the
// byte-order mark), which is what trimming means in every text rule of the
// application. QString::trimmed() and QRegularExpression's \s both miss
// U+FEFF, so text rules use these helpers instead.
//
// Lengths and cuts count UTF-16 code units, exactly as QString does; a cut
// may fall inside a surrogate pair: stored limits and cuts are defined
// that way, so counting code points instead would change results.

#include <QString>
#include <QStringView>

namespace parlowen::text {

// U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF.
constexpr bool isWhiteSpace(char16_t c) noexcept
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85)
        return false;
    if (c == 0x85 || c == 0xA0)
        return true;
    if (c <= 0x200A)
        return c == 0x1680 || c >= 0x2000;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

inline bool isWhiteSpace(QChar c) noexcept
{
    return isWhiteSpace(c.unicode());
}

QString trim(const QString& text);
QString trimLeft(const QString& text);
QString trimRight(const QString& text);
QStringView trimmedView(QStringView text) noexcept;

// True when the text is empty or only white space.
bool isBlank(QStringView text) noexcept;

// Every run of white space becomes one U+0020; the ends are not trimmed
// (combine with trim() for that).
QString collapseWhiteSpace(const QString& text);

// Every run of characters for which `inRun` holds becomes one `replacement`;
// the other characters stay as they are.
template <typename Predicate>
QString replaceRuns(QStringView text, Predicate inRun, QChar replacement)
{
    QString out;
    out.reserve(text.size());
    bool inside = false;
    for (const QChar c : text) {
        if (inRun(c)) {
            if (!inside)
                out.append(replacement);
            inside = true;
        } else {
            out.append(c);
            inside = false;
        }
    }
    return out;
}

// Length in UTF-16 code units.
inline qsizetype utf16Length(QStringView text) noexcept
{
    return text.size();
}

// The first n UTF-16 code units (all of them when n >= length, none when
// n <= 0). The cut is exact: it can split a surrogate pair.
QString leftUtf16(const QString& text, qsizetype n);

// The last n UTF-16 code units, same rules as leftUtf16.
QString rightUtf16(const QString& text, qsizetype n);

} // namespace parlowen::text
