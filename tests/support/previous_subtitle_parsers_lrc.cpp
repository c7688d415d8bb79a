// The subtitle readers as they were before their single-pass rewrite, kept
// unchanged (only the namespace differs) so tests and fuzz targets can check
// that the current readers give exactly the same cues for every input.
// LRC lyrics.
#include "support/previous_subtitle_parsers.h"

#include "support/previous_subtitle_parsers_support.h"

#include "core/utils/text.h"

#include <array>

namespace parlowen::previous_subtitle_parsers {

using namespace detail;

namespace {

// Whether the character at i starts an LRC timestamp
// "\[(\d{1,2}):(\d{2})(?:\.(\d{2,3}))?\]"; on success its end and time.
bool matchLrcTimestamp(QStringView s, qsizetype i, qsizetype& end, microseconds& time) noexcept
{
    // Counts up to three minute digits only to reject three or more, so "[123:45]" fails instead
    // of being read as minute 12.
    const qsizetype n = s.size();
    if (s[i] != u'[')
        return false;
    qsizetype j = i + 1;
    qsizetype minuteDigits = 0;
    while (j + minuteDigits < n && isDigit(s[j + minuteDigits]) && minuteDigits < 3)
        ++minuteDigits;
    if (minuteDigits < 1 || minuteDigits > 2)
        return false;
    const int minutes = digitsValue(s, j, minuteDigits);
    j += minuteDigits;
    if (j >= n || s[j] != u':')
        return false;
    ++j;
    // Seconds must be exactly two digits and are not range-checked, so "[00:75]" is read as 75 s.
    if (j + 2 > n || !isAsciiDigits(s, j, 2))
        return false;
    const int seconds = digitsValue(s, j, 2);
    j += 2;
    if (j >= n)
        return false;
    qint64 fraction = 0;
    if (s[j] == u'.') {
        qsizetype digits = 0;
        // Fraction digits are counted up to four, so four or more digits are rejected.
        while (j + 1 + digits < n && isDigit(s[j + 1 + digits]) && digits < 4)
            ++digits;
        if (digits < 2 || digits > 3)
            return false;
        const int value = digitsValue(s, j + 1, digits);
        // Two digits are hundredths and three are milliseconds. "[01:02.50]" gives 60,000,000 +
        // 2,000,000 + 500,000 = 62,500,000 µs.
        fraction = digits == 2 ? qint64(value) * 10'000 : qint64(value) * 1'000;
        j += 1 + digits;
        if (j >= n)
            return false;
    }
    if (s[j] != u']')
        return false;
    end = j + 1;
    time = microseconds(qint64(minutes) * 60'000'000 + qint64(seconds) * 1'000'000 + fraction);
    return true;
}

// "^\[(ar|ti|al|by|offset):[^\]]*\]$", any letter case.
bool isLrcMetadata(QStringView line) noexcept
{
    // The whole line must be the bracket. "[ti:Song]" matches, but "[ti:a]b]" does not, because
    // its inner text holds another "]".
    if (line.size() < 2 || line.front() != u'[' || line.back() != u']')
        return false;
    const QStringView inner = line.sliced(1, line.size() - 2);
    static const std::array<QLatin1StringView, 5> keys = {QLatin1StringView("ar:"), QLatin1StringView("ti:"),
                                                          QLatin1StringView("al:"), QLatin1StringView("by:"),
                                                          QLatin1StringView("offset:")};
    for (const auto key : keys) {
        if (startsWithIgnoringAsciiCase(inner, key))
            return !inner.sliced(key.size()).contains(QChar(u']'));
    }
    return false;
}

QString sanitizeLrcText(QStringView s)
{
    // Removes brace blocks first, then non-empty angle tags, then any angle tags including "<>",
    // then replaces entities and folds white space.
    QString t = removeDelimited(s, u'{', u'}', false);
    t = removeDelimited(t, u'<', u'>', false);
    t = removeDelimited(t, u'<', u'>', true);
    replaceEntities(t);
    return collapseAndTrim(t);
}

} // namespace

// Reads line by line. A timed line opens a pending cue, and the next timestamp later than its
// start closes it at that time. Untimed lines add to the pending text, joined by LF, and the last
// pending cue lasts 2 s.
QList<SubtitleCue> parseLrc(QStringView s)
{
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    int count = 1;
    bool pending = false;
    microseconds pendingStart{0};
    QString buffer;
    // The cue text of the buffer, cleaned once per buffer content: a line of
    // many timestamps emits one cue per timestamp with the same text, and
    // those cues share one string.
    std::optional<QString> bufferText;

    // Cleans the buffer only when no cached text is left. The buffer is cleared even when the text
    // comes out empty, and then no cue is added and the count stays.
    const auto emitPending = [&](microseconds end) {
        if (!pending)
            return;
        if (!bufferText)
            bufferText = sanitizeLrcText(buffer);
        const QString text = *bufferText;
        buffer.clear();
        bufferText.reset();
        if (!text.isEmpty()) {
            appendCue(cues, numberedId(u"lrc_", count), pendingStart, end, text, count, now);
            ++count;
        }
        pending = false;
    };

    for (QStringView rawLine : s.tokenize(u'\n')) {
        const QStringView trimmedLine = text::trimmedView(rawLine);
        if (trimmedLine.isEmpty())
            continue;
        // Angle-bracket word timings such as "<00:01.00>" go before the metadata check and the
        // timestamp scan.
        const QString line = trimmedLine.contains(QChar(u'<')) ? removeDelimited(trimmedLine, u'<', u'>', false)
                                                               : trimmedLine.toString();
        if (isLrcMetadata(line))
            continue;

        // Timestamps, left to right, and the line without them.
        QList<microseconds> times;
        QString rest;
        const qsizetype n = line.size();
        qsizetype copied = 0;
        // Tries each "[" in turn; matched timestamps are cut out and any other "[" stays in the
        // text. "[00:01.00][00:05.00]Hi" gives times 1 s and 5 s and the text "Hi".
        for (qsizetype i = line.indexOf(QChar(u'[')); i >= 0 && i < n;) {
            qsizetype end = 0;
            microseconds time{0};
            if (matchLrcTimestamp(line, i, end, time)) {
                times.append(time);
                rest.append(QStringView(line).sliced(copied, i - copied));
                copied = end;
                i = line.indexOf(QChar(u'['), end);
            } else {
                i = line.indexOf(QChar(u'['), i + 1);
            }
        }
        // A line without timestamps continues the buffer, and the cached text is dropped because
        // the buffer has changed.
        if (times.isEmpty()) {
            const QString text = sanitizeLrcText(line);
            if (!text.isEmpty()) {
                if (!buffer.isEmpty())
                    buffer.append(u'\n');
                buffer.append(text);
                bufferText.reset();
            }
            continue;
        }
        rest.append(QStringView(line).sliced(copied));
        const QString lineText = sanitizeLrcText(text::trimmedView(rest));
        std::optional<QString> lineCueText;
        // A timestamp not later than the pending start does not close it; a new start with text
        // then replaces the pending cue without emitting it. A line of timestamps alone only
        // closes cues and opens none.
        for (const microseconds time : std::as_const(times)) {
            if (pending && pendingStart < time)
                emitPending(time);
            if (!lineText.isEmpty()) {
                if (!lineCueText)
                    lineCueText = sanitizeLrcText(lineText);
                pending = true;
                pendingStart = time;
                buffer = lineText;
                bufferText = lineCueText;
            }
        }
    }
    if (pending)
        emitPending(pendingStart + std::chrono::seconds(2));
    return cues;
}

} // namespace parlowen::previous_subtitle_parsers
