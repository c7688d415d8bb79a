#include "features/player/domain/sentence_tokens.h"

#include "core/utils/duration.h"
#include "features/study/domain/ai_failures.h"

#include <QLocale>

namespace parlowen {

namespace {

bool isOpeningMark(QChar c)
{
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
        if (rawPiece.isEmpty())
            continue;
        const QString piece = rawPiece.trimmed();
        qsizetype begin = 0;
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
        tokens << QStringLiteral(" ");
    }
    if (!tokens.isEmpty() && tokens.last() == QStringLiteral(" "))
        tokens.removeLast();
    return tokens;
}

bool isWord(const QString& token)
{
    for (const QChar c : token) {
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
    QString text = QLocale::c().toString(speed, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text + u'x';
}

QString formatAiFailureMessage(const QString& prefix, const std::exception* failure)
{
    QString code;
    if (!failure)
        code = QStringLiteral("AI_UNKNOWN");
    else if (const auto* request = dynamic_cast<const AiRequestFailure*>(failure))
        code = request->displayCode();
    else
        code = AiRequestFailure::kUnknown;
    return prefix + QStringLiteral("（") + code + QStringLiteral("）");
}

QString formatAiFailureMessage(const QString& prefix, const std::exception_ptr& failure)
{
    if (!failure)
        return formatAiFailureMessage(prefix, static_cast<const std::exception*>(nullptr));
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return formatAiFailureMessage(prefix, &e);
    } catch (...) {
        return prefix + QStringLiteral("（") + AiRequestFailure::kUnknown + QStringLiteral("）");
    }
}

} // namespace parlowen
