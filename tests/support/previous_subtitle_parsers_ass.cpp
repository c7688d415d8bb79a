// The subtitle readers as they were before their single-pass rewrite, kept
// unchanged (only the namespace differs) so tests and fuzz targets can check
// that the current readers give exactly the same cues for every input.
// Advanced SubStation Alpha and SubStation Alpha.
#include "support/previous_subtitle_parsers.h"

#include "support/previous_subtitle_parsers_support.h"

#include "core/logging/log_categories.h"
#include "core/utils/text.h"

#include <QStringDecoder>

#include <algorithm>

namespace parlowen::previous_subtitle_parsers {

using namespace detail;

namespace {

// Reads an ASS time as microseconds. The usual shapes are read by fixed positions in centiseconds
// and then scaled: "1:02:03.45" gives ((1*3600 + 2*60 + 3)*100 + 45)*10000 = 3,723,450,000. Any
// other text goes through the general three-field path below.
std::optional<microseconds> parseAssTimestamp(QStringView field)
{
    // The usual shapes first (one or two hour digits).
    for (const qsizetype h : {1, 2}) {
        // The shape lengths are 10 for one hour digit and 11 for two. These shapes hold only
        // digits, so the fast path never sees a sign.
        if (hasShape(field, h == 1 ? "9:99:99.99" : "99:99:99.99", 10 + h - 1))
            return microseconds(((qint64(digitsValue(field, 0, h)) * 3600 + digitsValue(field, h + 1, 2) * 60
                                  + digitsValue(field, h + 4, 2))
                                     * 100
                                 + digitsValue(field, h + 7, 2))
                                * 10'000);
    }
    // Exactly three ":"-separated fields; the seconds split at ".".
    const QChar* d = field.data();
    // Counts colons in one pass and stops at the third, so "1:2:3:4" fails at once instead of
    // being scanned to the end.
    qsizetype colons[2] = {-1, -1};
    int colonCount = 0;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (d[i] == u':') {
            if (colonCount == 2)
                return std::nullopt;
            colons[colonCount++] = i;
        }
    }
    if (colonCount != 2)
        return std::nullopt;
    // Hours and minutes may carry a sign and are not range-checked; only overflow makes them
    // unreadable.
    const auto hours = wholeNumber(field.first(colons[0]));
    const auto minutes = wholeNumber(field.sliced(colons[0] + 1, colons[1] - colons[0] - 1));
    if (!hours || !minutes)
        return std::nullopt;
    // The fraction is padded or cut to two digits, so it counts hundredths of a second, which is
    // why it is scaled by 10,000 below.
    const auto secs = secondsAndFraction(field.sliced(colons[1] + 1), 2);
    if (!secs)
        return std::nullopt;
    qint64 total = 0;
    // Every product and sum is checked, so an absurd field drops the cue instead of wrapping to a
    // wrong time.
    if (!addScaled(total, *hours, 3'600'000'000) || !addScaled(total, *minutes, 60'000'000)
        || !addScaled(total, secs->seconds, 1'000'000) || !addScaled(total, secs->fraction, 10'000))
        return std::nullopt;
    return microseconds(total);
}

} // namespace

// Works in two phases on one position. The first phase looks for the "[Events]" header and then
// the first "Format:" line after it. The second phase picks up just past that line and reads only
// "Dialogue:" lines.
QList<SubtitleCue> parseAssSsa(QStringView input)
{
    const QStringView s = withoutLeadingBom(input);
    const qsizetype n = s.size();
    // Gives the line up to the next LF without the LF and moves pos past it. At the last line pos
    // becomes n + 1, which ends the `pos <= n` loops. For "a\n" this gives "a" and then one empty
    // line.
    const auto nextLine = [&s, n](qsizetype& pos) {
        const qsizetype lf = s.indexOf(QChar(u'\n'), pos);
        const qsizetype end = lf < 0 ? n : lf;
        const QStringView line = s.sliced(pos, end - pos);
        pos = lf < 0 ? n + 1 : lf + 1;
        return line;
    };

    qsizetype pos = 0;
    bool inEvents = false;
    QStringView formatLine;
    bool haveFormat = false;
    while (pos <= n) {
        const QStringView line = nextLine(pos);
        const QStringView trimmed = text::trimmedView(line);
        // Lines before the header are looked at only to find the header; header case and
        // surrounding blanks do not matter.
        if (!inEvents) {
            if (equalsIgnoringAsciiCase(trimmed, QLatin1StringView("[events]")))
                inEvents = true;
            continue;
        }
        if (startsWithIgnoringAsciiCase(trimmed, QLatin1StringView("format:"))) {
            formatLine = line;
            haveFormat = true;
            break;
        }
    }
    if (!haveFormat) {
        qCDebug(lcSubtitles).noquote() << kServiceTag + QStringLiteral("No [Events]/Format found in ASS/SSA");
        return {};
    }

    QList<QString> columns;
    {
        // The column names after the first ":" are split at commas, trimmed and lowercased, so
        // "Format: Layer, Start, End, Text" gives layer, start, end, text.
        const QStringView spec = text::trimmedView(formatLine.sliced(formatLine.indexOf(QChar(u':')) + 1));
        for (QStringView name : spec.tokenize(u','))
            columns.append(text::trimmedView(name).toString().toLower());
    }
    const qsizetype startColumn = columns.indexOf(QStringLiteral("start"));
    const qsizetype endColumn = columns.indexOf(QStringLiteral("end"));
    // Without a "text" column the last column is taken as the text.
    qsizetype textColumn = columns.indexOf(QStringLiteral("text"));
    if (textColumn < 0)
        textColumn = columns.size() - 1;
    if (startColumn < 0 || endColumn < 0) {
        qCDebug(lcSubtitles).noquote() << kServiceTag + QStringLiteral("Start/End columns not found in ASS/SSA format");
        return {};
    }
    const qsizetype columnCount = columns.size();

    // All cues from one call share this one creation time.
    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    // Generous: pages of the list that stay unused are never touched.
    cues.reserve((n - pos) / 48 + 1);
    int count = 1;
    QList<QStringView> fields;
    fields.reserve(columnCount);
    while (pos <= n) {
        const QStringView line = nextLine(pos);
        // The test is on the untrimmed line, so a "Dialogue:" line with leading blanks is skipped.
        if (!startsWithIgnoringAsciiCase(line, QLatin1StringView("dialogue:")))
            continue;
        const QStringView body = text::trimmedView(line.sliced(line.indexOf(QChar(u':')) + 1));
        fields.clear();
        qsizetype from = 0;
        const QChar* chars = body.data();
        // Splits at only the first columnCount - 1 commas. Everything after them, commas included,
        // is the last field, so commas in the text stay in it.
        for (qsizetype i = 0; i < body.size() && fields.size() < columnCount - 1; ++i) {
            if (chars[i] == u',') {
                fields.append(body.sliced(from, i - from));
                from = i + 1;
            }
        }
        fields.append(body.sliced(from));
        // A line with fewer fields than the format names is skipped.
        if (fields.size() < columnCount)
            continue;
        const auto start = parseAssTimestamp(text::trimmedView(fields[startColumn]));
        // The end time is parsed only when the start time was read.
        const auto end = start ? parseAssTimestamp(text::trimmedView(fields[endColumn])) : std::nullopt;
        if (!start || !end)
            continue;
        const QStringView field = fields[textColumn];
        // Without a backslash or a brace there are no escapes or override blocks, so the cleanup
        // runs on the field directly and no copy is made.
        if (!field.contains(QChar(u'\\')) && !field.contains(QChar(u'{'))) {
            QString text = cleanedCueText(field);
            if (text.isEmpty())
                continue;
            // The count rises only for kept cues, so ids and indexes run ass_1, ass_2, ... with no
            // gaps.
            appendCue(cues, numberedId(u"ass_", count), *start, *end, std::move(text), count, now);
            ++count;
            continue;
        }
        // "\N" and "\n" become line breaks (one pass does what replacing
        // the two in turn does: neither replacement can make the other).
        QString raw(field.size(), Qt::Uninitialized);
        QChar* out = raw.data();
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field[i] == u'\\' && i + 1 < field.size() && (field[i + 1] == u'N' || field[i + 1] == u'n')) {
                *out++ = u'\n';
                ++i;
            } else {
                *out++ = field[i];
            }
        }
        // Cuts the string down to what was written.
        raw.truncate(out - raw.constData());
        // With allowEmpty true, empty "{}" blocks go too.
        if (raw.contains(QChar(u'{')))
            raw = removeDelimited(raw, u'{', u'}', true);
        QString text = text::trim(cleanUpCueText(raw));
        if (text.isEmpty())
            continue;
        appendCue(cues, numberedId(u"ass_", count), *start, *end, std::move(text), count, now);
        ++count;
    }
    qCDebug(lcSubtitles).noquote() << kServiceTag + QStringLiteral("ASS/SSA Summary: %1 cues").arg(cues.size());
    return cues;
}

// Checks for byte-order marks first (UTF-8, then UTF-16 LE, then UTF-16 BE). Next it guesses
// UTF-16 from where the zero bytes fall, and otherwise uses lenient UTF-8.
QString decodeAssSsaBytes(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    if (n == 0)
        return QString();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Invalid bytes become replacement characters rather than failing. ConvertInitialBom keeps a
    // leading U+FEFF in the text.
    const auto utf8Lenient = [](QByteArrayView data) {
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return QString(decoder.decode(data));
    };
    // Pairs bytes from `from` into UTF-16 units without validating surrogates. An odd last byte is
    // dropped: with n = 7 and from = 2 there are 2 units.
    const auto utf16 = [p, n](qsizetype from, bool littleEndian) {
        const qsizetype units = (n - from) / 2;
        QString out(units, Qt::Uninitialized);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        for (qsizetype i = 0; i < units; ++i) {
            const unsigned char a = p[from + 2 * i];
            const unsigned char b = p[from + 2 * i + 1];
            o[i] = littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
        }
        return out;
    };
    // The mark itself is sliced off before decoding.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        qCDebug(lcSubtitles).noquote() << QStringLiteral("ASS/SSA decoder: Detected UTF-8 BOM");
        return utf8Lenient(QByteArrayView(bytes).sliced(3));
    }
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        qCDebug(lcSubtitles).noquote() << QStringLiteral("ASS/SSA decoder: Detected UTF-16 LE BOM");
        return utf16(2, true);
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        qCDebug(lcSubtitles).noquote() << QStringLiteral("ASS/SSA decoder: Detected UTF-16 BE BOM");
        return utf16(2, false);
    }
    // ASCII text in UTF-16 LE has a zero at each odd offset: "A\0B\0" has zeros at 1 and 3, so the
    // odd share is 0.5 and the even share is 0, which reads as LE.
    const qsizetype sample = std::min<qsizetype>(n, 4096);
    qsizetype zerosOdd = 0;
    qsizetype zerosEven = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        if (p[i] == 0)
            ++(i % 2 ? zerosOdd : zerosEven);
    }
    const double oddShare = double(zerosOdd) / double(sample);
    const double evenShare = double(zerosEven) / double(sample);
    if (oddShare > 0.2 && evenShare < 0.05)
        return utf16(0, true);
    if (evenShare > 0.2 && oddShare < 0.05)
        return utf16(0, false);
    // Neither pattern is clear enough, so the whole input is read as UTF-8.
    return utf8Lenient(bytes);
}

} // namespace parlowen::previous_subtitle_parsers
