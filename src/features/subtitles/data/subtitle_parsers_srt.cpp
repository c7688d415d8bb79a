// SubRip: the readers and the custom store's file.
#include "features/subtitles/data/subtitle_parsers.h"

#include "features/subtitles/data/subtitle_parsers_support.h"

#include "core/logging/log_categories.h"
#include "core/utils/text.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace parlowen::subtitle_parsers {

using namespace detail;

namespace {

struct SrtBlock {
    QStringView numberLine;
    QStringView timeLine;
    QStringView text; // third line to the end
};

// Calls f(position, parts) for each block of an SRT text, the blocks being
// separated by "\n\s*\n+": a LF, then white space that holds at least one
// more LF, up to and including the last LF of that white space. `parts` is
// null for a block of fewer than three lines. One pass over the text, by
// pointer: lines are short, and a call per line to a general search was a
// large part of the reading time. With `stopAtCr` it stops at the first CR
// and returns false, so a caller can normalise line ends only when needed
// instead of looking through the whole text for a CR first.
template <typename F>
bool forEachSrtBlock(QStringView s, bool stopAtCr, F&& f)
{
    const QChar* const begin = s.data();
    const QChar* const end = begin + s.size();
    const QChar* blockStart = begin;
    const QChar* firstLf = nullptr;
    const QChar* secondLf = nullptr;
    qsizetype position = 0;
    const auto finishBlock = [&](const QChar* blockEnd) {
        if (secondLf) {
            const SrtBlock parts{QStringView(blockStart, firstLf), QStringView(firstLf + 1, secondLf),
                                 QStringView(secondLf + 1, blockEnd)};
            f(position++, &parts);
        } else {
            f(position++, static_cast<const SrtBlock*>(nullptr));
        }
    };
    const QChar* p = begin;
    while (true) {
        const QChar* const lf = stopAtCr ? findLineEnd(p, end) : findChar(p, end, u'\n');
        if (lf == end)
            break;
        if (lf->unicode() == u'\r')
            return false;
        const QChar* j = lf + 1;
        const QChar* lastLf = nullptr;
        while (j < end && text::isWhiteSpace(j->unicode())) {
            if (j->unicode() == u'\n')
                lastLf = j;
            else if (stopAtCr && j->unicode() == u'\r')
                return false;
            ++j;
        }
        if (!lastLf) {
            if (!firstLf)
                firstLf = lf;
            else if (!secondLf)
                secondLf = lf;
            p = j;
            continue;
        }
        finishBlock(lf);
        blockStart = lastLf + 1;
        firstLf = secondLf = nullptr;
        p = lastLf + 1;
    }
    finishBlock(end);
    return true;
}

// parseWholeNumber, with the usual block number (a few plain digits) read
// in line.
inline std::optional<int> blockNumber(QStringView s)
{
    if (!s.isEmpty() && s.size() <= 9) {
        unsigned value = 0; // unsigned: what is not a digit may wrap, harmlessly
        bool digits = true;
        for (const QChar c : s) {
            const unsigned d = unsigned(c.unicode()) - unsigned(u'0');
            digits &= d <= 9;
            value = value * 10 + d;
        }
        if (digits)
            return int(value);
    }
    return parseWholeNumber(s);
}

// Prepares an SRT text for block splitting: one leading U+FEFF removed, line
// ends normalised, trimmed. Returns a view into `storage` or `input`.
QStringView prepareSrtText(QStringView input, QString& storage)
{
    QStringView s = withoutLeadingBom(input);
    if (s.contains(QChar(u'\r'))) {
        storage = normalizeLineEnds(s.toString());
        s = storage;
    }
    return text::trimmedView(s);
}

} // namespace

std::optional<TimeRange> parseSrtTimeLine(QStringView line)
{
    const auto isArrow = [](QStringView l, qsizetype p) {
        return l[p] == u' ' && l[p + 1] == u'-' && l[p + 2] == u'-' && l[p + 3] == u'>' && l[p + 4] == u' ';
    };
    // The arrow is at a fixed place in the pattern, so only the places where
    // " --> " occurs can start a match: linear in the line.
    constexpr qsizetype kTime = 12; // "HH:MM:SS,mmm"
    const auto isTime = [&line](qsizetype p) {
        return isAsciiDigits(line, p, 2) && line[p + 2] == u':' && isAsciiDigits(line, p + 3, 2) && line[p + 5] == u':'
            && isAsciiDigits(line, p + 6, 2) && line[p + 8] == u',' && isAsciiDigits(line, p + 9, 3);
    };
    const auto timeAt = [&line](qsizetype p) {
        const qint64 h = digitsValue(line, p, 2);
        const qint64 m = digitsValue(line, p + 3, 2);
        const qint64 s = digitsValue(line, p + 6, 2);
        const qint64 ms = digitsValue(line, p + 9, 3);
        return microseconds(((h * 3600 + m * 60 + s) * 1000 + ms) * 1000);
    };
    // The usual line starts with its time line.
    if (line.size() >= 2 * kTime + 5 && isArrow(line, kTime) && isTime(0) && isTime(kTime + 5))
        return TimeRange{timeAt(0), timeAt(kTime + 5)};
    qsizetype from = kTime;
    while (true) {
        const qsizetype arrow = line.indexOf(QStringView(u" --> "), from);
        if (arrow < 0)
            return std::nullopt;
        const qsizetype start = arrow - kTime;
        const qsizetype endStart = arrow + 5;
        // A digit before the hours means more than two hour digits: the
        // store writes 100 h and later that way, and reading only the last
        // two would move the cue to another time.
        if (start >= 0 && endStart + kTime <= line.size() && (start == 0 || !isDigit(line[start - 1])) && isTime(start)
            && isTime(endStart))
            return TimeRange{timeAt(start), timeAt(endStart)};
        from = arrow + 1;
    }
}

QList<SubtitleCue> parseStoreSrt(QStringView input)
{
    QString storage;
    const QStringView s = prepareSrtText(input, storage);
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    cues.reserve(s.size() / 48 + 1);
    // While block numbers rise they are unique; from the first one that does
    // not, occurrences are counted so repeats get a suffix.
    int highest = std::numeric_limits<int>::min();
    bool counting = false;
    QHash<int, int> occurrences;
    forEachSrtBlock(s, false, [&](qsizetype position, const SrtBlock* parts) {
        if (!parts)
            return;
        const auto number = parseWholeNumber(text::trimmedView(parts->numberLine));
        if (!number) {
            qCDebug(lcSubtitles).noquote() << kEditorTag
                    + QStringLiteral("Error parsing SRT block %1: invalid cue number \"%2\"")
                          .arg(position)
                          .arg(text::trimmedView(parts->numberLine).left(40));
            return;
        }
        const auto times = parseSrtTimeLine(text::trimmedView(parts->timeLine));
        if (!times)
            return;
        const QStringView text = text::trimmedView(parts->text);
        if (text.isEmpty())
            return;
        QString id = numberedId(u"custom_cue_", *number);
        if (!counting && *number > highest) {
            highest = *number;
        } else {
            if (!counting) {
                counting = true;
                for (const SubtitleCue& earlier : std::as_const(cues))
                    occurrences.insert(earlier.index, 1);
            }
            const int occurrence = ++occurrences[*number];
            if (occurrence > 1)
                id += QStringLiteral("_") + QString::number(occurrence);
        }
        appendCue(cues, std::move(id), times->start, times->end, text.toString(), *number, now);
    });
    return cues;
}

QList<SubtitleCue> parseSrt(QStringView input)
{
    // Read as it is first: a CR inside the text (one at either end is
    // trimmed away with or without normalising) stops the pass, and the
    // text is read again with its line ends normalised.
    const QStringView unprepared = text::trimmedView(withoutLeadingBom(input));
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    cues.reserve(unprepared.size() / 48 + 1);
    CueTextBuffer buffer;
    const auto readBlock = [&](qsizetype, const SrtBlock* parts) {
        if (!parts)
            return;
        const auto number = blockNumber(trimView(parts->numberLine));
        if (!number)
            return;
        const auto times = parseSrtTimeLine(trimView(parts->timeLine));
        if (!times)
            return;
        QString text = cleanedCueText(parts->text, buffer);
        if (text.isEmpty())
            return;
        appendCue(cues, numberedId(u"cue_", *number), times->start, times->end, std::move(text), *number, now);
    };
    if (!forEachSrtBlock(unprepared, true, readBlock)) {
        cues.clear();
        QString storage;
        forEachSrtBlock(prepareSrtText(input, storage), false, readBlock);
    }
    return cues;
}

namespace {

microseconds wholeMilliseconds(microseconds t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(t, microseconds(0)));
}

} // namespace

QString formatSrtTime(microseconds time)
{
    const qint64 ms = wholeMilliseconds(time).count() / 1000;
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = ms / 60'000 % 60;
    const qint64 seconds = ms / 1000 % 60;
    const qint64 millis = ms % 1000;
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(hours),
                                static_cast<long long>(minutes), static_cast<long long>(seconds),
                                static_cast<long long>(millis));
    return QString::fromLatin1(buffer, n);
}

QString textForStoreFile(const QString& input)
{
    const QString s = text::trim(normalizeLineEnds(input));
    if (!s.contains(QChar(u'\n')))
        return s;
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c != u'\n') {
            out.append(c);
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        qsizetype lastLf = -1;
        while (j < n && text::isWhiteSpace(s[j])) {
            if (s[j] == u'\n')
                lastLf = j;
            ++j;
        }
        out.append(u'\n');
        i = lastLf < 0 ? i + 1 : lastLf + 1;
    }
    return out;
}

QString formatStoreSrt(const QList<SubtitleCue>& cues)
{
    QString out;
    qsizetype size = 0;
    for (const SubtitleCue& cue : cues)
        size += cue.text.size() + 40;
    out.reserve(size);
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues[i];
        out += QString::number(i + 1);
        out += u'\n';
        out += formatSrtTime(cue.startTime);
        out += QStringLiteral(" --> ");
        out += formatSrtTime(cue.endTime);
        out += u'\n';
        out += textForStoreFile(cue.text);
        out += QStringLiteral("\n\n");
    }
    return text::trim(out);
}

QList<SubtitleCue> storedCues(const QList<SubtitleCue>& cues)
{
    constexpr microseconds kHundredHours = std::chrono::hours(100);
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> stored;
    stored.reserve(cues.size());
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues[i];
        const microseconds start = wholeMilliseconds(cue.startTime);
        const microseconds end = wholeMilliseconds(cue.endTime);
        QString text = textForStoreFile(cue.text);
        if (text.isEmpty() || start >= kHundredHours || end >= kHundredHours)
            continue;
        appendCue(stored, numberedId(u"custom_cue_", i + 1), start, end, std::move(text), int(i + 1), now);
    }
    return stored;
}

} // namespace parlowen::subtitle_parsers
