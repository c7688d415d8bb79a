/*
 * Decides whether a cue's text carries speech. isNonSpeechOnly collapses whitespace and blanks out
 * the bracketed parts the mode drops: square brackets under every mode but none, round ones only
 * under squareAndRound. It then blanks runs of punctuation. The text counts as non-speech when
 * nothing is left or what is left has no character from kMeaningfulRanges. filterCues keeps the
 * cues that fail this test. All checks work on single UTF-16 code units.
 */
#include "features/subtitles/domain/subtitle_normalization.h"

#include "core/utils/text.h"

#include <array>

namespace parlowen {

namespace non_speech {

namespace {

// A range of UTF-16 code units, inclusive at both ends.
struct Range {
    char16_t first;
    char16_t last;
};

// Letters and digits of the scripts that carry speech.
constexpr std::array<Range, 33> kMeaningfulRanges{{
    {0x0030, 0x0039}, {0x0041, 0x005A}, {0x0061, 0x007A}, // ASCII digits and letters
    {0x00C0, 0x02AF},                                     // Latin-1 letters to IPA extensions
    {0x0370, 0x03FF},                                     // Greek and Coptic
    {0x0400, 0x052F},                                     // Cyrillic and its supplement
    {0x0530, 0x058F},                                     // Armenian
    {0x0590, 0x05FF},                                     // Hebrew
    {0x0600, 0x06FF},                                     // Arabic
    {0x0750, 0x077F},                                     // Arabic supplement
    {0x08A0, 0x08FF},                                     // Arabic extended-A
    {0x0900, 0x0D7F},                                     // Devanagari to Malayalam
    {0x0E00, 0x0E7F},                                     // Thai
    {0x0F00, 0x0FFF},                                     // Tibetan
    {0x1000, 0x109F},                                     // Myanmar
    {0x10A0, 0x10FF},                                     // Georgian
    {0x1200, 0x137F},                                     // Ethiopic
    {0x13A0, 0x13FF},                                     // Cherokee
    {0x1400, 0x167F},                                     // Canadian syllabics
    {0x1680, 0x169F},                                     // Ogham
    {0x1780, 0x17FF},                                     // Khmer
    {0x1800, 0x18AF},                                     // Mongolian
    {0x1E00, 0x1EFF},                                     // Latin extended additional
    {0x2C00, 0x2C5F},                                     // Glagolitic
    {0x2D00, 0x2D2F},                                     // Georgian supplement
    {0x2E80, 0x2EFF},                                     // CJK radicals supplement
    {0x3040, 0x30FF},                                     // Hiragana and Katakana
    {0x3100, 0x312F},                                     // Bopomofo
    {0x3130, 0x318F},                                     // Hangul compatibility jamo
    {0x31A0, 0x31BF},                                     // Bopomofo extended
    {0x4E00, 0x9FFF},                                     // CJK unified ideographs
    {0xAC00, 0xD7AF},                                     // Hangul syllables
    {0xFF10, 0xFF19},                                     // full-width digits (letters below)
}};

// Replaces every `open` ... first following `close` by one blank.
QString blankBracketContent(const QString& s, char16_t open, char16_t close)
{
    // Each opener closes at the first close after it, with no nesting. "[a [b] c]" leaves " c]".
    // An opener with no close after it, and the rest of the text, are kept as they are.
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype at = s.indexOf(QChar(open), i);
        const qsizetype end = at < 0 ? -1 : s.indexOf(QChar(close), at + 1);
        if (end < 0) {
            out.append(QStringView(s).sliced(i));
            break;
        }
        out.append(QStringView(s).sliced(i, at - i));
        out.append(u' ');
        i = end + 1;
    }
    return out;
}

// Only the first opener is looked at, and empty brackets such as "[]" count.
bool hasBracketContent(const QString& s, char16_t open, char16_t close)
{
    const qsizetype at = s.indexOf(QChar(open));
    return at >= 0 && s.indexOf(QChar(close), at + 1) >= 0;
}

// Every run of punctuation and symbols becomes one blank.
QString blankPunctuation(const QString& s)
{
    return text::replaceRuns(
        s, [](QChar c) { return isPunctuationOrSymbol(c.unicode()); }, u' ');
}

QString collapsed(const QString& s)
{
    return text::trim(text::collapseWhiteSpace(s));
}

} // namespace

// Below 0x80, every printable character that is not a digit, letter or space counts. Above that,
// only the listed ones do. Other symbols survive blankPunctuation, but they are not meaningful, so
// they do not make a text speech either.
bool isPunctuationOrSymbol(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60)
            || (c >= 0x7B && c <= 0x7E);
    switch (c) {
    case 0x2013: // –
    case 0x2014: // —
    case 0x2022: // •
    case 0x00B7: // ·
    case 0x00A1: // ¡
    case 0x00BF: // ¿
    case 0x00AB: // «
    case 0x00BB: // »
    case 0x2039: // ‹
    case 0x203A: // ›
    case 0xFF08: // （
    case 0xFF09: // ）
    case 0x3014: // 〔
    case 0x3015: // 〕
    case 0x3010: // 【
    case 0x3011: // 】
    case 0x300C: // 「
    case 0x300D: // 」
    case 0x300E: // 『
    case 0x300F: // 』
    case 0x3001: // 、
    case 0x3002: // 。
    case 0xFF0C: // ，
    case 0xFF01: // ！
    case 0xFF1F: // ？
    case 0x2026: // …
    case 0xFF5E: // ～
        return true;
    default:
        return false;
    }
}

bool isMeaningful(char16_t c) noexcept
{
    if ((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) // full-width letters
        return true;
    for (const Range& range : kMeaningfulRanges) {
        if (c >= range.first && c <= range.last)
            return true;
    }
    return false;
}

bool containsMeaningful(QStringView text) noexcept
{
    for (QChar c : text) {
        if (isMeaningful(c.unicode()))
            return true;
    }
    return false;
}

// An empty or all-blank text counts as non-speech under any mode but none.
bool isNonSpeechOnly(const QString& input, NonSpeechFilterMode mode)
{
    if (mode == NonSpeechFilterMode::none)
        return false;
    const QString t = collapsed(input);
    if (t.isEmpty())
        return true;
    const bool hasSquare = hasBracketContent(t, u'[', u']');
    const bool hasRound = hasBracketContent(t, u'(', u')');
    // Without brackets, only punctuation can be removed. "..." ends empty and gives true; "Hi!"
    // leaves "Hi" and gives false.
    if (!hasSquare && !hasRound) {
        const QString rest = collapsed(blankPunctuation(t));
        return rest.isEmpty() || !containsMeaningful(rest);
    }

    QString rest = t;
    bool removed = false;
    if (hasSquare) {
        rest = blankBracketContent(rest, u'[', u']');
        removed = true;
    }
    // Round brackets are looked for again after square blanking, because "[(x)]" has none left
    // once its square pair is gone.
    if (mode == NonSpeechFilterMode::squareAndRound && hasBracketContent(rest, u'(', u')')) {
        rest = blankBracketContent(rest, u'(', u')');
        removed = true;
    }
    // This is reached only when the text has round brackets but the mode is not squareAndRound. So
    // "(...)" counts as speech here.
    if (!removed)
        return false; // brackets this mode keeps: speech, whatever they hold
    // Under squareAndRound, "[door] (sighs)" becomes two blanks and ends empty, giving true.
    // "[music] Hello" keeps "Hello", which is meaningful, giving false.
    rest = collapsed(rest);
    if (rest.isEmpty())
        return true;
    rest = collapsed(blankPunctuation(rest));
    if (rest.isEmpty())
        return true;
    return !containsMeaningful(rest);
}

QList<SubtitleCue> filterCues(const QList<SubtitleCue>& cues, NonSpeechFilterMode mode)
{
    // Under none, the input list is returned as it is, without a test of any cue.
    if (mode == NonSpeechFilterMode::none)
        return cues;
    QList<SubtitleCue> kept;
    kept.reserve(cues.size());
    for (const SubtitleCue& cue : cues) {
        if (!isNonSpeechOnly(cue.text, mode))
            kept.append(cue);
    }
    return kept;
}

} // namespace non_speech

} // namespace parlowen
