#include "features/subtitles/data/subtitle_parsers.h"

#include "features/subtitles/data/subtitle_parsers_support.h"

#include "core/utils/text.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

// The readers of each format are in subtitle_parsers_<format>.cpp; here are
// the pieces they share and the text helpers of the header.

namespace parlowen::subtitle_parsers {

namespace detail {

namespace {
constexpr char16_t kBom = 0xFEFF;
} // namespace

// prefix + decimal number, in one allocation: written into a local buffer
// and copied once (a long prefix takes the general way).
QString numberedId(QStringView prefix, qint64 number)
{
    char16_t buffer[48];
    if (prefix.size() > 24) {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
        Q_UNUSED(ec);
        QString id = prefix.toString();
        id.append(QLatin1StringView(digits, end - digits));
        return id;
    }
    char16_t* out = buffer + sizeof buffer / sizeof *buffer;
    // Unsigned, so the most negative number has its magnitude too.
    quint64 magnitude = number < 0 ? 0 - quint64(number) : quint64(number);
    do {
        *--out = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (number < 0)
        *--out = u'-';
    out -= prefix.size();
    std::copy(prefix.begin(), prefix.end(), reinterpret_cast<QChar*>(out));
    return QString(reinterpret_cast<const QChar*>(out), buffer + sizeof buffer / sizeof *buffer - out);
}

// Removes every `open` ... first following `close` (inclusive). With
// `allowEmpty` false, an `open` directly followed by `close` does not match
// (the pattern needs one character in between) and stays. One pass, linear.
QString removeDelimited(QStringView s, char16_t open, char16_t close, bool allowEmpty)
{
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    qsizetype nextClose = -2; // -2: not looked up yet, -1: none left
    const qsizetype n = s.size();
    while (i < n) {
        const qsizetype at = s.indexOf(QChar(open), i);
        if (at < 0) {
            out.append(s.sliced(i));
            break;
        }
        out.append(s.sliced(i, at - i));
        if (nextClose != -1 && nextClose <= at) {
            nextClose = s.indexOf(QChar(close), at + 1);
        }
        if (nextClose < 0) {
            // No closing character after this point: nothing more can match.
            out.append(s.sliced(at));
            break;
        }
        if (nextClose > at + 1 || allowEmpty) {
            i = nextClose + 1;
        } else {
            out.append(QChar(open));
            i = at + 1;
        }
    }
    return out;
}

// Replaces every `entity` (which starts with "&") by `by`, left to right.
void replaceEntity(QString& s, QStringView entity, QChar by)
{
    qsizetype at = s.indexOf(QChar(u'&'));
    if (at < 0)
        return;
    QString out;
    qsizetype copied = 0;
    bool changed = false;
    while (at >= 0) {
        if (QStringView(s).sliced(at).startsWith(entity)) {
            if (!changed) {
                out.reserve(s.size());
                changed = true;
            }
            out.append(QStringView(s).sliced(copied, at - copied));
            out.append(by);
            copied = at + entity.size();
            at = s.indexOf(QChar(u'&'), copied);
        } else {
            at = s.indexOf(QChar(u'&'), at + 1);
        }
    }
    if (changed) {
        out.append(QStringView(s).sliced(copied));
        s = std::move(out);
    }
}

// The six entities, each throughout the text, in this order (so an escaped
// "&amp;lt;" ends as "<").
void replaceEntities(QString& s)
{
    if (!s.contains(QChar(u'&')))
        return;
    replaceEntity(s, u"&nbsp;", u' ');
    replaceEntity(s, u"&amp;", u'&');
    replaceEntity(s, u"&lt;", u'<');
    replaceEntity(s, u"&gt;", u'>');
    replaceEntity(s, u"&quot;", u'"');
    replaceEntity(s, u"&#39;", u'\'');
}

// Every run of white space -> one blank, then trimmed.
QString collapseAndTrim(const QString& s)
{
    return text::trim(text::collapseWhiteSpace(s));
}

// Reads "[+-]digits" from a VTT or ASS time field; nothing on failure.
std::optional<qint64> wholeNumber(QStringView s)
{
    return parseLong(s);
}

// The fraction digits cut or padded with "0" on the right to `width`, read
// as a whole number (a sign among them is read as a sign, as any whole number).
std::optional<qint64> paddedFraction(QStringView fraction, qsizetype width)
{
    std::array<char16_t, 8> buffer{};
    for (qsizetype i = 0; i < width; ++i)
        buffer[size_t(i)] = i < fraction.size() ? fraction[i].unicode() : u'0';
    return parseLong(QStringView(buffer.data(), width));
}

std::optional<SecondsAndFraction> secondsAndFraction(QStringView part, qsizetype digits)
{
    qsizetype dot = 0;
    while (dot < part.size() && part[dot] != u'.')
        ++dot;
    const auto seconds = wholeNumber(part.first(dot));
    if (!seconds)
        return std::nullopt;
    SecondsAndFraction out{*seconds, 0};
    if (dot < part.size()) {
        qsizetype end = dot + 1;
        while (end < part.size() && part[end] != u'.')
            ++end;
        const auto fraction = paddedFraction(part.sliced(dot + 1, end - dot - 1), digits);
        if (!fraction)
            return std::nullopt;
        out.fraction = *fraction;
    }
    return out;
}

} // namespace detail

using namespace detail;

std::optional<int> parseWholeNumber(QStringView text)
{
    const auto value = parseLong(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes, qsizetype* errorOffset)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString result = decoder.decode(bytes);
    if (!decoder.hasError())
        return result;
    if (errorOffset) {
        // Find the first bad sequence for the message (error path only).
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const qsizetype n = bytes.size();
        qsizetype i = 0;
        while (i < n) {
            const unsigned char b = p[i];
            qsizetype len = 0;
            char32_t cp = 0;
            if (b < 0x80) {
                ++i;
                continue;
            } else if (b >= 0xC2 && b <= 0xDF) {
                len = 2;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                len = 3;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                len = 4;
                cp = b & 0x07;
            } else {
                break;
            }
            if (i + len > n)
                break;
            bool ok = true;
            for (qsizetype k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            if (!ok || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
                || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
                break;
            i += len;
        }
        *errorOffset = i;
    }
    return std::nullopt;
}

QString normalizeLineEnds(const QString& text)
{
    const qsizetype first = text.indexOf(QChar(u'\r'));
    if (first < 0)
        return text;
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    const QChar* in = text.constData();
    const QChar* const end = in + n;
    QChar* o = out.data();
    // From CR to CR: the stretches between are copied whole (a CR LF file
    // has one per line).
    const QChar* cr = in + first;
    while (true) {
        o = std::copy(in, cr, o);
        if (cr == end)
            break;
        *o++ = QChar(u'\n');
        in = cr + 1;
        if (in < end && *in == u'\n')
            ++in;
        cr = findChar(in, end, u'\r');
    }
    out.truncate(o - out.constData());
    return out;
}

QStringView withoutLeadingBom(QStringView text)
{
    if (!text.isEmpty() && text.front() == QChar(detail::kBom))
        return text.sliced(1);
    return text;
}

QString cleanUpCueText(QStringView in)
{
    if (!needsCleanUp(in))
        return in.toString();
    CueTextBuffer buffer(in.size());
    std::copy(in.begin(), in.end(), buffer.data());
    return QString(buffer.data(), cleanUpInPlace(buffer.data(), in.size()));
}

namespace detail {

namespace {

// The first `c` at or after `from` in d[0, n), -1 when none.
qsizetype indexIn(const QChar* d, qsizetype n, qsizetype from, char16_t c) noexcept
{
    const QChar* at = findChar(d + from, d + n, c);
    return at == d + n ? -1 : at - d;
}

} // namespace

// Each step below writes at or before the place it reads, so it can work in
// the buffer it reads from; each is the one-pass rule of its string form.

qsizetype replaceBreakTagsInPlace(QChar* d, qsizetype n) noexcept
{
    qsizetype w = 0;
    qsizetype i = 0;
    while (i < n) {
        if (d[i] != u'<') {
            d[w++] = d[i++];
            continue;
        }
        qsizetype j = i + 1;
        bool matched = false;
        if (j + 1 < n && (d[j] == u'b' || d[j] == u'B') && (d[j + 1] == u'r' || d[j + 1] == u'R')) {
            j += 2;
            while (j < n && text::isWhiteSpace(d[j]))
                ++j;
            if (j < n && d[j] == u'/')
                ++j;
            if (j < n && d[j] == u'>')
                matched = true;
        }
        if (matched) {
            d[w++] = QChar(u'\n');
            i = j + 1;
        } else {
            d[w++] = QChar(u'<');
            ++i;
        }
    }
    return w;
}

qsizetype removeDelimitedInPlace(QChar* d, qsizetype n, char16_t open, char16_t close, bool allowEmpty) noexcept
{
    qsizetype w = 0;
    qsizetype i = 0;
    qsizetype nextClose = -2; // -2: not looked up yet, -1: none left
    const auto keep = [&](qsizetype from, qsizetype to) {
        if (w != from)
            std::copy(d + from, d + to, d + w);
        w += to - from;
    };
    while (i < n) {
        const qsizetype at = indexIn(d, n, i, open);
        if (at < 0) {
            keep(i, n);
            break;
        }
        keep(i, at);
        if (nextClose != -1 && nextClose <= at)
            nextClose = indexIn(d, n, at + 1, close);
        if (nextClose < 0) {
            keep(at, n);
            break;
        }
        if (nextClose > at + 1 || allowEmpty) {
            i = nextClose + 1;
        } else {
            d[w++] = QChar(open);
            i = at + 1;
        }
    }
    return w;
}

qsizetype limitLineBreakRunsInPlace(QChar* d, qsizetype n) noexcept
{
    qsizetype w = 0;
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = d[i];
        if (c == u'\n') {
            if (++run > 2)
                continue;
        } else {
            run = 0;
        }
        d[w++] = c;
    }
    return w;
}

namespace {

struct Entity {
    QStringView name; // "&...;"
    QChar by;
};
// In the order they are replaced (so an escaped "&amp;lt;" ends as "<").
constexpr Entity kEntities[] = {
    {u"&nbsp;", QChar(u' ')}, {u"&amp;", QChar(u'&')},  {u"&lt;", QChar(u'<')},
    {u"&gt;", QChar(u'>')},   {u"&quot;", QChar(u'"')}, {u"&#39;", QChar(u'\'')},
};
constexpr int kAmp = 1;

bool entityAt(const QChar* d, qsizetype n, qsizetype at, QStringView entity) noexcept
{
    if (n - at < entity.size())
        return false;
    for (qsizetype k = 1; k < entity.size(); ++k) {
        if (d[at + k] != entity[k])
            return false;
    }
    return true;
}

// Which entities occur in d[0, n), one bit each.
unsigned entitiesIn(const QChar* d, qsizetype n) noexcept
{
    unsigned found = 0;
    for (qsizetype at = indexIn(d, n, 0, u'&'); at >= 0; at = indexIn(d, n, at + 1, u'&')) {
        for (int e = 0; e < int(std::size(kEntities)); ++e) {
            if (entityAt(d, n, at, kEntities[e].name))
                found |= 1u << e;
        }
    }
    return found;
}

// Every `entity` (which starts with "&") -> `by`, left to right, in place.
qsizetype replaceEntityInPlace(QChar* d, qsizetype n, QStringView entity, QChar by) noexcept
{
    const qsizetype length = entity.size();
    qsizetype w = 0;
    qsizetype copied = 0;
    qsizetype at = indexIn(d, n, 0, u'&');
    while (at >= 0) {
        if (entityAt(d, n, at, entity)) {
            if (w != copied)
                std::copy(d + copied, d + at, d + w);
            w += at - copied;
            d[w++] = by;
            copied = at + length;
            at = indexIn(d, n, copied, u'&');
        } else {
            at = indexIn(d, n, at + 1, u'&');
        }
    }
    if (w != copied)
        std::copy(d + copied, d + n, d + w);
    return w + (n - copied);
}

} // namespace

// The six replacements in turn, skipping those with nothing to replace: a
// replacement puts in one character that no entity name holds, so only the
// "&" that "&amp;" leaves can make a new entity; after that one the text is
// looked at again.
qsizetype replaceEntitiesInPlace(QChar* d, qsizetype n) noexcept
{
    unsigned found = entitiesIn(d, n);
    for (int e = 0; found >> e; ++e) {
        if (!(found & (1u << e)))
            continue;
        n = replaceEntityInPlace(d, n, kEntities[e].name, kEntities[e].by);
        if (e == kAmp)
            found = entitiesIn(d, n) & ~((2u << kAmp) - 1);
    }
    return n;
}

qsizetype cleanUpInPlace(QChar* d, qsizetype n) noexcept
{
    // One look at the text decides which steps can change it.
    bool angles = false;
    bool ampersands = false;
    bool breakRuns = false;
    int lineBreaks = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = d[i].unicode();
        if (u > u'<')
            lineBreaks = 0;
        else if (u == u'\n')
            breakRuns |= ++lineBreaks >= 3;
        else {
            lineBreaks = 0;
            angles |= u == u'<';
            ampersands |= u == u'&';
        }
    }
    if (!angles && !ampersands && !breakRuns)
        return n;
    if (angles) {
        n = replaceBreakTagsInPlace(d, n);
        n = removeDelimitedInPlace(d, n, u'<', u'>', false);
    }
    // Break tags may have made new runs of line breaks.
    if (angles || breakRuns)
        n = limitLineBreakRunsInPlace(d, n);
    return ampersands ? replaceEntitiesInPlace(d, n) : n;
}

QString trimmedString(const QChar* d, qsizetype n)
{
    const QStringView trimmed = trimView(QStringView(d, n));
    if (trimmed.isEmpty())
        return QString();
    return QString(trimmed.data(), trimmed.size());
}

// The clean-up followed by trimming. Trimming first changes nothing (the
// clean-up keeps white space at the ends white space) and spares the copy
// in the common case of a text that needs no clean-up.
QString cleanedCueText(QStringView in, CueTextBuffer& buffer)
{
    const QStringView trimmed = trimView(in);
    if (!needsCleanUp(trimmed))
        return trimmed.toString();
    buffer.resize(trimmed.size());
    std::copy(trimmed.begin(), trimmed.end(), buffer.data());
    return trimmedString(buffer.data(), cleanUpInPlace(buffer.data(), trimmed.size()));
}

QString cleanedCueText(QStringView in)
{
    CueTextBuffer buffer;
    return cleanedCueText(in, buffer);
}

} // namespace detail

} // namespace parlowen::subtitle_parsers
