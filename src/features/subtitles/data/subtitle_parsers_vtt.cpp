// WebVTT.
#include "features/subtitles/data/subtitle_parsers.h"

#include "features/subtitles/data/subtitle_parsers_support.h"

#include "core/logging/log_categories.h"
#include "core/utils/text.h"

namespace parlowen::subtitle_parsers {

using namespace detail;

namespace {

// The first "-->" at or after `from`, -1 when none.
qsizetype findArrow(QStringView s, qsizetype from = 0) noexcept
{
    // This also covers a `from` at or past the end, as when parseVtt looks for a second arrow
    // right after an arrow that ends the line.
    if (s.size() - from < 3)
        return -1;
    const QChar* const d = s.data();
    const QChar* const last = d + s.size() - 2; // an arrow starts before it
    // findChar stops before `last`, so p[1] and p[2] always lie inside the view. Each '-' is
    // tested and the search goes on one character later, so "--->" matches at its second '-'.
    for (const QChar* p = findChar(d + from, last, u'-'); p < last; p = findChar(p + 1, last, u'-')) {
        if (p[1] == u'-' && p[2] == u'>')
            return p - d;
    }
    return -1;
}

// The first "\n\n" at or after `from`, -1 when none. Inline: a call per
// line to a general search cost more than the search.
qsizetype findBlankLine(QStringView s, qsizetype from) noexcept
{
    if (s.size() - from < 2)
        return -1;
    const QChar* const begin = s.data();
    const QChar* const last = begin + s.size() - 1; // a "\n\n" starts before it
    // Only two LFs in a row count; stopping one short of the end keeps p[1] readable.
    for (const QChar* p = findChar(begin + from, last, u'\n'); p < last; p = findChar(p + 1, last, u'\n')) {
        if (p[1] == u'\n')
            return p - begin;
    }
    return -1;
}

// Returns microseconds, or nothing unless the text before its first blank has two or three
// colon-separated fields. For example, "01:02:03.456" gives ((1*3600+2*60+3)*1000+456)*1000 =
// 3,723,456,000 µs.
std::optional<microseconds> parseVttTimestamp(QStringView part)
{
    // The usual shapes first; anything else takes the general path below,
    // which reads these the same way.
    if (hasShape(part, "99:99:99.999", 12))
        return microseconds(
            ((qint64(digitsValue(part, 0, 2)) * 3600 + digitsValue(part, 3, 2) * 60 + digitsValue(part, 6, 2)) * 1000
             + digitsValue(part, 9, 3))
            * 1000);
    // "02:03.456" gives (2*60+3)*1000+456 = 123,456 ms, that is 123,456,000 µs.
    if (hasShape(part, "99:99.999", 9))
        return microseconds(
            ((qint64(digitsValue(part, 0, 2)) * 60 + digitsValue(part, 3, 2)) * 1000 + digitsValue(part, 6, 3)) * 1000);
    // The part before the first blank (cue settings follow it), split at
    // ":" into two or three fields; the seconds split at ".".
    const QChar* d = part.data();
    qsizetype n = 0;
    qsizetype colons[2] = {-1, -1};
    int colonCount = 0;
    // The scan stops at the first blank, so a time followed by cue settings, as in "00:00:05.000
    // align:start", misses the shapes above but is read here. A third colon rejects the time.
    for (; n < part.size() && d[n] != u' '; ++n) {
        if (d[n] == u':') {
            if (colonCount == 2)
                return std::nullopt;
            colons[colonCount++] = n;
        }
    }
    if (colonCount == 0)
        return std::nullopt;
    qint64 hours = 0;
    qsizetype minutesFrom = 0;
    // With two fields the hours stay 0 and the minutes start at index 0.
    if (colonCount == 2) {
        const auto h = wholeNumber(part.first(colons[0]));
        if (!h)
            return std::nullopt;
        hours = *h;
        minutesFrom = colons[0] + 1;
    }
    const qsizetype lastColon = colons[colonCount - 1];
    const auto minutes = wholeNumber(part.sliced(minutesFrom, lastColon - minutesFrom));
    if (!minutes)
        return std::nullopt;
    // The fraction comes back scaled to three digits, so "1:2:3.5" gives 1 h, 2 min, 3 s and 500
    // ms, which sums to 3,723,500,000 µs.
    const auto secs = secondsAndFraction(part.sliced(lastColon + 1, n - lastColon - 1), 3);
    if (!secs)
        return std::nullopt;
    qint64 total = 0;
    // Every step checks for overflow, so oversized fields yield nothing rather than a wrapped
    // time.
    if (!addScaled(total, hours, 3'600'000'000) || !addScaled(total, *minutes, 60'000'000)
        || !addScaled(total, secs->seconds, 1'000'000) || !addScaled(total, secs->fraction, 1'000))
        return std::nullopt;
    return microseconds(total);
}

} // namespace

QList<SubtitleCue> parseVtt(QStringView input)
{
    const QStringView s = text::trimmedView(withoutLeadingBom(input));
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    // A capacity guess of one cue per 48 characters; further cues still append.
    cues.reserve(s.size() / 48 + 1);
    CueTextBuffer buffer;
    // Only accepted cues advance count, which serves both as the index, starting at 1, and as the
    // number in generated ids.
    int count = 1;
    qsizetype skipped = 0;
    qsizetype pos = 0;
    const qsizetype n = s.size();
    // After the last block sep is n, so pos becomes n + 2 and the loop ends; an empty input takes
    // one empty pass.
    while (pos <= n) {
        qsizetype sep = findBlankLine(s, pos);
        if (sep < 0)
            sep = n;
        // The block is trimmed, so extra LFs between cues give empty blocks, which are passed over
        // without being counted as skipped.
        const QStringView block = trimView(s.sliced(pos, sep - pos));
        pos = sep + 2;
        if (block.isEmpty())
            continue;
        const QChar* const blockEnd = block.data() + block.size();
        const QChar* const firstLf = findChar(block.data(), blockEnd, u'\n');
        const qsizetype firstEnd = firstLf == blockEnd ? -1 : firstLf - block.data();
        const QStringView firstLine = firstEnd < 0 ? block : block.first(firstEnd);
        const char16_t lead = firstLine.isEmpty() ? 0 : firstLine.front().unicode();
        // The first character is tested before the prefixes. Only the start has to match, so
        // "WEBVTT - Title" is also skipped.
        if ((lead == u'W' || lead == u'N' || lead == u'S')
            && (firstLine.startsWith(QLatin1StringView("WEBVTT")) || firstLine.startsWith(QLatin1StringView("NOTE"))
                || firstLine.startsWith(QLatin1StringView("STYLE")))) {
            ++skipped;
            continue;
        }
        QString identifier;
        QStringView timeLine;
        qsizetype textStart = -1; // index in block, -1: no text lines
        // An arrow on the first line means no identifier; otherwise the first line is the
        // identifier and the second line must hold the arrow.
        if (findArrow(firstLine) >= 0) {
            timeLine = firstLine;
            textStart = firstEnd < 0 ? -1 : firstEnd + 1;
        } else {
            if (firstEnd < 0) {
                ++skipped;
                continue;
            }
            const QChar* const secondLf = findChar(firstLf + 1, blockEnd, u'\n');
            const qsizetype secondEnd = secondLf == blockEnd ? -1 : secondLf - block.data();
            const QStringView secondLine = secondEnd < 0 ? block.sliced(firstEnd + 1)
                                                         : block.sliced(firstEnd + 1, secondEnd - firstEnd - 1);
            if (findArrow(secondLine) < 0) {
                ++skipped;
                continue;
            }
            // A non-null identifier is what later stops a generated id from being used.
            identifier = trimView(firstLine).toString();
            timeLine = trimView(secondLine);
            textStart = secondEnd < 0 ? -1 : secondEnd + 1;
        }
        const qsizetype arrow = findArrow(timeLine);
        // A timing line holding a second arrow is rejected.
        if (findArrow(timeLine, arrow + 3) >= 0) {
            ++skipped;
            continue;
        }
        const auto start = parseVttTimestamp(trimView(timeLine.first(arrow)));
        const auto end = start ? parseVttTimestamp(trimView(timeLine.sliced(arrow + 3))) : std::nullopt;
        // The end is parsed only after the start succeeded; timing without any text lines is
        // rejected.
        if (!start || !end || textStart < 0) {
            ++skipped;
            continue;
        }
        // One buffer serves every block. Text left empty by clean-up and trimming skips the block
        // without advancing count.
        QString text = cleanedCueText(block.sliced(textStart), buffer);
        if (text.isEmpty()) {
            ++skipped;
            continue;
        }
        // For example, the third accepted cue without an identifier gets "vtt_3".
        QString id = identifier.isNull() ? numberedId(u"vtt_", count) : std::move(identifier);
        appendCue(cues, std::move(id), *start, *end, std::move(text), count, now);
        ++count;
    }
    qCDebug(lcSubtitles).noquote() << kServiceTag
            + QStringLiteral("VTT Summary: accepted=%1 skipped=%2 total=%3")
                  .arg(cues.size())
                  .arg(skipped)
                  .arg(cues.size());
    return cues;
}

} // namespace parlowen::subtitle_parsers
