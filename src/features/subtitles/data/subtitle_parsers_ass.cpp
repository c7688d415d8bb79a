// Advanced SubStation Alpha and SubStation Alpha.
#include "features/subtitles/data/subtitle_parsers.h"

#include "features/subtitles/data/subtitle_parsers_support.h"

#include "core/logging/log_categories.h"
#include "core/utils/text.h"

#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>

namespace parlowen::subtitle_parsers {

using namespace detail;

namespace {

// Reads an ASS time such as "1:23:45.67" into microseconds, or returns nullopt. A fixed-width fast
// path handles one or two hour digits. Anything else goes through a general split that accepts
// whatever wholeNumber and secondsAndFraction accept and builds the total through addScaled.
std::optional<microseconds> parseAssTimestamp(QStringView field)
{
    // The usual shapes first: "9:99:99.99" or "99:99:99.99".
    const QChar* d = field.data();
    // A fixed-shape string has nine characters after its hours, so h is the hour digit count. Any
    // size under 10 gives h of zero or less, and the h test short-circuits before any character is
    // read.
    const qsizetype h = field.size() - 9; // hour digits
    // The unsigned subtraction makes characters below '0' wrap to a large value, so a single
    // comparison tests for 0 to 9.
    const auto digit = [d](qsizetype i) { return unsigned(d[i].unicode()) - unsigned(u'0') <= 9; };
    // Worked example: "1:23:45.67" gives ((1*3600 + 23*60 + 45) * 100 + 67) * 10000 =
    // 5,025,670,000 µs.
    if ((h == 1 || (h == 2 && digit(1))) && digit(0) && d[h] == u':' && digit(h + 1) && digit(h + 2) && d[h + 3] == u':'
        && digit(h + 4) && digit(h + 5) && d[h + 6] == u'.' && digit(h + 7) && digit(h + 8))
        return microseconds(((qint64(digitsValue(field, 0, h)) * 3600 + digitsValue(field, h + 1, 2) * 60
                              + digitsValue(field, h + 4, 2))
                                 * 100
                             + digitsValue(field, h + 7, 2))
                            * 10'000);
    // Exactly three ":"-separated fields; the seconds split at ".".
    qsizetype colons[2] = {-1, -1};
    // Only the colons are found here. A third colon rejects the text as soon as it is seen,
    // without scanning the rest.
    int colonCount = 0;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (d[i] == u':') {
            if (colonCount == 2)
                return std::nullopt;
            colons[colonCount++] = i;
        }
    }
    // With fewer than two colons there are no three fields, so the text is rejected as well.
    if (colonCount != 2)
        return std::nullopt;
    const auto hours = wholeNumber(field.first(colons[0]));
    const auto minutes = wholeNumber(field.sliced(colons[0] + 1, colons[1] - colons[0] - 1));
    if (!hours || !minutes)
        return std::nullopt;
    // Two fraction digits are centiseconds, which is why the fraction below is scaled by 10'000.
    const auto secs = secondsAndFraction(field.sliced(colons[1] + 1), 2);
    if (!secs)
        return std::nullopt;
    qint64 total = 0;
    // Each term goes through addScaled, and a failure from any one of them rejects the timestamp
    // rather than returning a partial total.
    if (!addScaled(total, *hours, 3'600'000'000) || !addScaled(total, *minutes, 60'000'000)
        || !addScaled(total, secs->seconds, 1'000'000) || !addScaled(total, secs->fraction, 10'000))
        return std::nullopt;
    return microseconds(total);
}

} // namespace

// Works in two phases. First it scans for the [Events] header and the first Format line after it,
// to learn the column order. Then, from the line after that Format line, it reads each Dialogue
// line as a cue.
QList<SubtitleCue> parseAssSsa(QStringView input)
{
    const QStringView s = withoutLeadingBom(input);
    const qsizetype n = s.size();
    const QChar* const chars = s.data();
    // Returns the text up to the next LF and moves pos past it. At the last line pos becomes n +
    // 1, so "pos <= n" still reads a final line that has no LF, and the empty line after a
    // trailing LF.
    const auto nextLine = [chars, n](qsizetype& pos) {
        const QChar* const end = chars + n;
        const QChar* const lf = findChar(chars + pos, end, u'\n');
        const QStringView line(chars + pos, lf);
        pos = lf == end ? n + 1 : lf - chars + 1;
        return line;
    };

    qsizetype pos = 0;
    bool inEvents = false;
    QStringView formatLine;
    bool haveFormat = false;
    while (pos <= n) {
        const QStringView line = nextLine(pos);
        const QStringView trimmed = text::trimmedView(line);
        // Lines before [Events] are skipped whatever they hold. The header is matched after
        // trimming, ignoring ASCII case.
        if (!inEvents) {
            if (equalsIgnoringAsciiCase(trimmed, QLatin1StringView("[events]")))
                inEvents = true;
            continue;
        }
        // The loop stops at this line, so pos already points at the line after Format when the
        // dialogue loop begins.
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
        const QStringView spec = text::trimmedView(formatLine.sliced(formatLine.indexOf(QChar(u':')) + 1));
        for (QStringView name : spec.tokenize(u','))
            columns.append(text::trimmedView(name).toString().toLower());
    }
    const qsizetype startColumn = columns.indexOf(QStringLiteral("start"));
    const qsizetype endColumn = columns.indexOf(QStringLiteral("end"));
    // With no Text column the last column is used, and that is where the split below leaves the
    // rest of the line.
    qsizetype textColumn = columns.indexOf(QStringLiteral("text"));
    if (textColumn < 0)
        textColumn = columns.size() - 1;
    if (startColumn < 0 || endColumn < 0) {
        qCDebug(lcSubtitles).noquote() << kServiceTag + QStringLiteral("Start/End columns not found in ASS/SSA format");
        return {};
    }
    const qsizetype columnCount = columns.size();

    const IsoDateTime now = IsoDateTime::nowLocal();
    QList<SubtitleCue> cues;
    // Generous: pages of the list that stay unused are never touched.
    cues.reserve((n - pos) / 48 + 1);
    // Only kept cues use up a number, so ids and indexes run 1, 2, 3 with no gaps for skipped
    // lines.
    int count = 1;
    CueTextBuffer buffer;
    QVarLengthArray<QStringView, 16> fields;
    while (pos <= n) {
        const QStringView line = nextLine(pos);
        if (!startsWithIgnoringAsciiCase(line, QLatin1StringView("dialogue:")))
            continue;
        const QStringView body = trimView(line.sliced(9)); // after "dialogue:"
        fields.clear();
        const QChar* from = body.data();
        const QChar* const bodyEnd = from + body.size();
        // Commas split fields only until columnCount - 1 fields exist, so commas inside the last
        // field stay in it. With 10 columns, "Hello, there" as the text remains one field.
        for (const QChar* p = from; p < bodyEnd && fields.size() < columnCount - 1; ++p) {
            if (p->unicode() == u',') {
                fields.append(QStringView(from, p));
                from = p + 1;
            }
        }
        fields.append(QStringView(from, bodyEnd));
        if (fields.size() < columnCount)
            continue;
        const auto start = parseAssTimestamp(trimView(fields[startColumn]));
        // The end time is parsed only when the start time succeeded.
        const auto end = start ? parseAssTimestamp(trimView(fields[endColumn])) : std::nullopt;
        if (!start || !end)
            continue;
        const QStringView field = fields[textColumn];
        const QChar* const fieldEnd = field.data() + field.size();
        // Text with no backslash and no brace skips the escape and override handling and goes
        // straight to cleanedCueText.
        const bool overrides = findEither(field.data(), fieldEnd, u'\\', u'{') != fieldEnd;
        QString text;
        if (!overrides) {
            text = cleanedCueText(field, buffer);
        } else {
            // "\N" and "\n" become line breaks (one pass does what replacing
            // the two in turn does: neither replacement can make the other),
            // then the override blocks go and the clean-up runs, all in the
            // buffer; the cue's string is made once from what is left.
            buffer.resize(field.size());
            // Each escape pair shrinks to one LF, so length never exceeds field.size() and the
            // buffer sized above always suffices.
            QChar* const raw = buffer.data();
            qsizetype length = 0;
            bool braces = false;
            for (qsizetype i = 0; i < field.size(); ++i) {
                const char16_t c = field[i].unicode();
                if (c == u'\\' && i + 1 < field.size() && (field[i + 1] == u'N' || field[i + 1] == u'n')) {
                    raw[length++] = QChar(u'\n');
                    ++i;
                } else {
                    // Block removal runs only when an opening brace was actually seen.
                    braces |= c == u'{';
                    raw[length++] = QChar(c);
                }
            }
            if (braces)
                length = removeDelimitedInPlace(raw, length, u'{', u'}', true);
            text = trimmedString(raw, cleanUpInPlace(raw, length));
        }
        if (text.isEmpty())
            continue;
        appendCue(cues, numberedId(u"ass_", count), *start, *end, std::move(text), count, now);
        ++count;
    }
    qCDebug(lcSubtitles).noquote() << kServiceTag + QStringLiteral("ASS/SSA Summary: %1 cues").arg(cues.size());
    return cues;
}

// Decodes the raw bytes of an ASS or SSA file in this order: a byte-order mark, then a UTF-16
// guess from where zero bytes fall, then UTF-8. Empty input gives an empty string.
QString decodeAssSsaBytes(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    if (n == 0)
        return QString();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Invalid UTF-8 becomes replacement characters, as QStringDecoder does by default, instead of
    // failing the whole file.
    const auto utf8Lenient = [](QByteArrayView data) {
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return QString(decoder.decode(data));
    };
    const auto utf16 = [p, n](qsizetype from, bool littleEndian) {
        // With an odd byte count the integer division drops the final lone byte.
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
    // Only the first 4096 bytes are counted, so the guess costs the same however large the file
    // is.
    const qsizetype sample = std::min<qsizetype>(n, 4096);
    qsizetype zerosOdd = 0;
    qsizetype zerosEven = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        // ASCII text in UTF-16 LE has its zero high bytes at odd offsets, and in BE at even
        // offsets.
        if (p[i] == 0)
            ++(i % 2 ? zerosOdd : zerosEven);
    }
    const double oddShare = double(zerosOdd) / double(sample);
    const double evenShare = double(zerosEven) / double(sample);
    // Example: ASCII text stored as UTF-16 LE has about half its sampled bytes zero at odd offsets
    // and none at even, so it is read as LE. Any mix outside both thresholds falls through to
    // UTF-8.
    if (oddShare > 0.2 && evenShare < 0.05)
        return utf16(0, true);
    if (evenShare > 0.2 && oddShare < 0.05)
        return utf16(0, false);
    return utf8Lenient(bytes);
}

} // namespace parlowen::subtitle_parsers
