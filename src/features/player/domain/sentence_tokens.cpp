/*
 * Turns a cue's text into the current-sentence panel's tokens and formats the panel's time range
 * and speed label. tokenize splits only on single blanks, so its input should first go through
 * toSingleLine. The helpers isOpeningMark and isClosingMark decide which marks are peeled off each
 * piece's ends.
 */
#include "features/player/domain/sentence_tokens.h"

#include "core/utils/duration.h"

#include <QLocale>

namespace parlowen {

namespace {

bool isOpeningMark(QChar c)
{
    // A straight double quote is in both this set and the closing set, so it is split off at
    // either end of a piece.
    return c == u'"' || c == u'(' || c == u'[' || c == u'{' || c == QChar(0x201C);
}

bool isClosingMark(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u'!':
    case u'?':
    case u';':
    case u':':
    case u')':
    case u']':
    case u'}':
    case u'"':
    case 0x201D:
        return true;
    default:
        return false;
    }
}

} // namespace

QString toSingleLine(const QString& text)
{
    QString line = text;
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    return line.simplified();
}

QStringList tokenize(const QString& singleLine)
{
    QStringList tokens;
    const QStringList pieces = singleLine.split(u' ');
    for (const QString& rawPiece : pieces) {
        // Consecutive blanks give empty pieces; skipping them adds no extra blank token.
        if (rawPiece.isEmpty())
            continue;
        const QString piece = rawPiece.trimmed();
        qsizetype begin = 0;
        // Example: "(Hi!)" gives begin 1 and end 3, so the tokens are "(", "Hi", "!)". A piece of
        // closing marks only, such as "...", has an empty core and becomes one trailing token.
        while (begin < piece.size() && isOpeningMark(piece[begin]))
            ++begin;
        qsizetype end = piece.size();
        while (end > begin && isClosingMark(piece[end - 1]))
            --end;
        const QString leading = piece.left(begin);
        const QString core = piece.mid(begin, end - begin);
        const QString trailing = piece.mid(end);
        for (const QString& part : {leading, core, trailing}) {
            if (!part.isEmpty())
                tokens << part;
        }
        // A blank token follows every piece and the last one is removed below, so blanks sit only
        // between pieces.
        tokens << QStringLiteral(" ");
    }
    if (!tokens.isEmpty() && tokens.last() == QStringLiteral(" "))
        tokens.removeLast();
    return tokens;
}

bool isWord(const QString& token)
{
    for (const QChar c : token) {
        // Only ASCII letters count, so a token of digits or of another script is not a word.
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
            return true;
    }
    return false;
}

QString cueTimeRangeText(const std::optional<SubtitleCue>& cue)
{
    if (!cue)
        return QStringLiteral("--:--:-- - --:--:--");
    return formatDuration(cue->startTime) + QStringLiteral(" - ") + formatDuration(cue->endTime);
}

QString playbackSpeedLabel(double speed)
{
    // The C locale keeps a point as separator whatever the system locale. The shortest form gives
    // 0.75 as "0.75" and 1 as "1", which then gets ".0". A result in exponent form is left without
    // it.
    QString text = QLocale::c().toString(speed, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text + u'x';
}

} // namespace parlowen
