/*
 * Turns a free-text word look-up answer into a WordLookupResult and converts results to and from
 * the JSON cache text. parseWordLookupAnswer normalises and trims the lines, then picks one of two
 * readers. parseLines reads the label-per-line form (meaning, examples, "Synonyms:" lines), and
 * parseSections reads answers split by headings. Both rely on readLabel, sectionFromHeading and
 * stripListMarker to recognise sections and strip list markers. The cache reader accepts examples
 * as plain strings or as objects pairing a sentence with its translation.
 */
#include "features/study/domain/word_answer_parser.h"

#include "core/utils/json.h"
#include "core/utils/text.h"

#include <QRegularExpression>

#include <array>
#include <initializer_list>

namespace parlowen {

namespace {

// Meaning is where text before any heading goes; no heading word selects it.
enum class Section { Meaning, Examples, Synonyms, Antonyms };

// ASCII only, so full-width digits are not read as list numbers.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isEmphasisMark(QChar c)
{
    return c == QLatin1Char('*') || c == QLatin1Char('_');
}

// Returns the first position at or after `pos` that is not white space, or the size.
qsizetype skipWhiteSpace(const QString& s, qsizetype pos)
{
    while (pos < s.size() && text::isWhiteSpace(s[pos]))
        ++pos;
    return pos;
}

// A leading "12) " or "12. " (the numbers the prompt asks for); the text
// unchanged when there is none.
QString stripNumber(const QString& s)
{
    qsizetype pos = 0;
    while (pos < s.size() && isAsciiDigit(s[pos]))
        ++pos;
    // "12) run" gives "run"; "12.5" stays, because a digit follows the dot; "12." stays, because
    // nothing follows it.
    if (pos == 0 || pos + 1 >= s.size() || (s[pos] != QLatin1Char('.') && s[pos] != QLatin1Char(')'))
        || !text::isWhiteSpace(s[pos + 1]))
        return s;
    return text::trim(s.mid(pos + 1));
}

// One "- ", "* " or "+ " bullet, then one "1. " or "1) " number.
QString stripListMarker(const QString& line)
{
    // The bullet must be followed by white space, so "*word*" emphasis and "-5" keep their first
    // character.
    QString s = text::trim(line);
    if (s.size() >= 2 && (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('*') || s[0] == QLatin1Char('+'))
        && text::isWhiteSpace(s[1]))
        s = text::trimLeft(s.mid(1));
    return text::trim(stripNumber(s));
}

// The text of a "#" to "######" heading line; nothing for any other line.
std::optional<QString> markdownHeadingText(const QString& line)
{
    qsizetype marks = 0;
    // At most six marks are counted, and no space is needed after them, so "#Examples" is a
    // heading. A line of one to six marks alone is none.
    while (marks < line.size() && marks < 6 && line[marks] == QLatin1Char('#'))
        ++marks;
    if (marks == 0 || marks == line.size())
        return std::nullopt;
    return text::trim(line.mid(marks));
}

// Any line that names a section word counts as a heading; "Meaning" names none.
std::optional<Section> sectionFromHeading(const QString& line)
{
    // Lines without "#" are tested whole. Matching is by substring after lower-casing and removing
    // ASCII colons, so "Usage examples" gives Examples. A line naming several sections takes the
    // first in the order Examples, Synonyms, Antonyms.
    const QString title = text::trim(markdownHeadingText(line).value_or(line).toLower().remove(QLatin1Char(':')));
    if (title.contains(QLatin1String("example")) || title.contains(QStringLiteral("例句")))
        return Section::Examples;
    if (title.contains(QLatin1String("synonym")) || title.contains(QStringLiteral("同义")))
        return Section::Synonyms;
    if (title.contains(QLatin1String("antonym")) || title.contains(QStringLiteral("反义")))
        return Section::Antonyms;
    return std::nullopt;
}

// A line that starts with a section label: "Synonyms: a, b" keeps "a, b"
// (text), a bare "Synonyms:" or "**Synonyms**" keeps nothing (text empty).
struct Label {
    Section section;
    QString text;
};

std::optional<Label> readLabel(const QString& line)
{
    struct Word {
        QString text;
        Section section;
    };
    // Longer words first, so "Examples" is not read as "Example" + "s".
    static const std::array<Word, 11> words{{
        {QStringLiteral("examples"), Section::Examples},
        {QStringLiteral("example"), Section::Examples},
        {QStringLiteral("synonyms"), Section::Synonyms},
        {QStringLiteral("synonym"), Section::Synonyms},
        {QStringLiteral("antonyms"), Section::Antonyms},
        {QStringLiteral("antonym"), Section::Antonyms},
        {QStringLiteral("例句"), Section::Examples},
        {QStringLiteral("同义词"), Section::Synonyms},
        {QStringLiteral("同义"), Section::Synonyms},
        {QStringLiteral("反义词"), Section::Antonyms},
        {QStringLiteral("反义"), Section::Antonyms},
    }};

    QString s = text::trim(line);
    // A heading and a list marker come off first, so "## 1. **Synonyms**: a, b" reaches the word.
    if (const auto heading = markdownHeadingText(s))
        s = *heading;
    s = stripListMarker(s);
    qsizetype pos = 0;
    while (pos < s.size() && isEmphasisMark(s[pos]))
        ++pos;
    const Word* found = nullptr;
    for (const Word& word : words) {
        // This is a prefix match, case aside: "synonymous: x" matches "synonym" but then fails the
        // colon test below.
        if (QStringView(s).mid(pos).startsWith(word.text, Qt::CaseInsensitive)) {
            found = &word;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    pos += found->text.size();
    // "**Synonyms**:", "Example 1:" and "例句 2：" are labels too.
    while (pos < s.size() && (isEmphasisMark(s[pos]) || text::isWhiteSpace(s[pos])))
        ++pos;
    while (pos < s.size() && isAsciiDigit(s[pos]))
        ++pos;
    pos = skipWhiteSpace(s, pos);
    while (pos < s.size() && isEmphasisMark(s[pos]))
        ++pos;
    // Nothing follows the word, so this is a bare label such as "**Examples**".
    if (pos == s.size())
        return Label{found->section, {}};
    // An ASCII or full-width (U+FF1A) colon is required; "Example sentences follow" is therefore
    // no label.
    if (s[pos] != QLatin1Char(':') && s[pos] != QChar(0xFF1A))
        return std::nullopt;
    ++pos;
    while (pos < s.size() && isEmphasisMark(s[pos]))
        ++pos;
    // "**Synonyms:** a, b" keeps "a, b", because the emphasis after the colon is skipped too.
    return Label{found->section, text::trim(s.mid(pos))};
}

// A line that is only a heading: a "#" heading naming a section, or a label
// with nothing after it.
bool isBareHeading(const QString& line)
{
    // A label with text is never bare, even under "#". "### Examples" is bare, and so is "# Usage
    // examples", through sectionFromHeading.
    if (const auto label = readLabel(line))
        return label->text.isEmpty();
    return markdownHeadingText(line) && sectionFromHeading(line);
}

QStringList splitTerms(const QStringList& lines)
{
    // Splits on an ASCII or a full-width comma.
    static const QRegularExpression comma(QStringLiteral("[,，]"));
    QStringList terms;
    for (const QString& line : lines) {
        QString s = stripListMarker(line);
        const QString lower = s.toLower();
        // A leftover "synonyms:" or "antonyms:" prefix of 9 characters is cut, so "- Synonyms:
        // big, large" gives "big" and "large".
        if (lower.startsWith(QLatin1String("synonyms:")) || lower.startsWith(QLatin1String("antonyms:")))
            s = text::trim(s.mid(9));
        if (s.isEmpty())
            continue;
        for (const QString& piece : s.split(comma)) {
            const QString term = text::trim(piece);
            if (!term.isEmpty())
                terms << term;
        }
    }
    return terms;
}

// An empty list becomes absent, so a field is never a present empty list.
std::optional<QStringList> presentIfAny(const QStringList& list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

// Sections under headings. A label line both switches the section and keeps
// its text; a bare heading keeps nothing. Nothing when no heading is seen.
std::optional<WordLookupResult> parseSections(const QStringList& lines, const QString& word)
{
    QStringList meaning, examples, synonyms, antonyms;
    // Lines before the first heading form the meaning.
    QStringList* current = &meaning;
    bool headingSeen = false;
    const auto listOf = [&](Section section) {
        switch (section) {
        case Section::Examples:
            return &examples;
        case Section::Synonyms:
            return &synonyms;
        case Section::Antonyms:
            return &antonyms;
        case Section::Meaning:
            break;
        }
        return &meaning;
    };
    for (const QString& line : lines) {
        // Labels are tried before sectionFromHeading. A non-label line that merely contains a
        // section word switches the section, and its own text is dropped.
        if (const auto label = readLabel(line)) {
            current = listOf(label->section);
            headingSeen = true;
            if (!label->text.isEmpty())
                *current << label->text;
        } else if (const auto section = sectionFromHeading(line)) {
            current = listOf(*section);
            headingSeen = true;
        } else {
            *current << line;
        }
    }
    // With no heading or label at all, the caller falls back to parseLines.
    if (!headingSeen)
        return std::nullopt;

    WordLookupResult result;
    result.word = word;
    // The lines "large in size", "Synonyms:", "- huge, vast" give meaning "large in size" and
    // synonyms "huge" and "vast".
    result.meaning = text::trim(meaning.join(QLatin1Char('\n')));
    QStringList exampleLines;
    for (const QString& line : std::as_const(examples)) {
        const QString example = stripListMarker(line);
        if (!example.isEmpty())
            exampleLines << example;
    }
    result.examples = presentIfAny(exampleLines);
    result.synonyms = presentIfAny(splitTerms(synonyms));
    result.antonyms = presentIfAny(splitTerms(antonyms));
    return result;
}

// The line form the prompt asks for: the meaning, up to two examples, then
// "Synonyms: ..." and "Antonyms: ..." label lines (numbered or not).
WordLookupResult parseLines(const QStringList& lines, const QString& word)
{
    WordLookupResult result;
    result.word = word;
    QStringList examples;
    const auto addExample = [&examples](const QString& line) {
        // Only the first two examples are kept; later lines are dropped.
        if (examples.size() >= 2)
            return;
        const QString example = stripListMarker(line);
        if (!example.isEmpty())
            examples << example;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto label = readLabel(lines[i]);
        if (!label) {
            // The first line, with its number stripped, is the meaning when it is no label; every
            // other non-label line is an example candidate. "1. to run fast", "2. He sprints
            // daily.", "3. Synonyms: dash, race" give meaning "to run fast", one example and two
            // synonyms.
            if (i == 0)
                result.meaning = stripNumber(lines[i]);
            else
                addExample(lines[i]);
            continue;
        }
        // A later label line of the same kind replaces an earlier one.
        if (label->section == Section::Examples) {
            // An "Example:" label shares the cap of two; a bare one adds nothing.
            addExample(label->text);
        } else if (label->section == Section::Synonyms) {
            if (const auto terms = presentIfAny(splitTerms({label->text})))
                result.synonyms = terms;
        } else if (label->section == Section::Antonyms) {
            if (const auto terms = presentIfAny(splitTerms({label->text})))
                result.antonyms = terms;
        }
    }
    result.examples = presentIfAny(examples);
    return result;
}

// The source line of a cached example object and its translation.
QString exampleFromObject(const Json& object)
{
    // Returns the first candidate key present with a non-null value.
    const auto firstPresent = [&object](std::initializer_list<std::string_view> keys) -> const Json* {
        for (const std::string_view key : keys) {
            const Json* value = json::findMember(object, key);
            if (value && !value->is_null())
                return value;
        }
        return nullptr;
    };
    const Json* source = firstPresent({"en", "source", "text", "sentence"});
    const Json* translation = firstPresent({"zh", "cn", "translation", "target"});
    // Two strings give "source — translation". Otherwise every string value of the object is
    // joined, in the object's iteration order.
    if (source && translation && source->is_string() && translation->is_string())
        return json::toQString(source->get<std::string>()) + QStringLiteral(" \u2014 ")
            + json::toQString(translation->get<std::string>());
    QStringList texts;
    for (const auto& item : object.items()) {
        if (item.value().is_string())
            texts << json::toQString(item.value().get<std::string>());
    }
    return texts.join(QStringLiteral(" \u2014 "));
}

std::optional<QStringList> cachedExamples(const Json* value)
{
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList lines;
    // String elements are kept as they are; objects that give no text, and all other values, are
    // skipped.
    for (const Json& element : *value) {
        if (element.is_string()) {
            lines << json::toQString(element.get<std::string>());
        } else if (element.is_object()) {
            const QString line = exampleFromObject(element);
            if (!line.isEmpty())
                lines << line;
        }
    }
    return presentIfAny(lines);
}

std::optional<QStringList> cachedTerms(const Json* value)
{
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList terms;
    for (const Json& element : *value) {
        // Non-strings and blank strings are dropped; the rest are trimmed.
        if (!element.is_string())
            continue;
        const QString term = text::trim(json::toQString(element.get<std::string>()));
        if (!term.isEmpty())
            terms << term;
    }
    return presentIfAny(terms);
}

Json listOrNull(const std::optional<QStringList>& list)
{
    // Absent lists are written as null. An empty list is written as [] but reads back as absent
    // through presentIfAny.
    if (!list)
        return nullptr;
    Json array = Json::array();
    for (const QString& item : *list)
        array.push_back(json::toStdString(item));
    return array;
}

} // namespace

WordLookupResult parseWordLookupAnswer(const QString& answer, const QString& word)
{
    QString normalized = answer;
    // CRLF is replaced before a lone CR, so a Windows line end becomes one newline, not two.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    // Lines are trimmed and blank ones dropped, so the first line parseLines sees is the first
    // non-blank one.
    for (const QString& line : text::trim(normalized).split(QLatin1Char('\n'))) {
        const QString trimmed = text::trim(line);
        if (!trimmed.isEmpty())
            lines << trimmed;
    }

    // Label lines without any bare heading are the prompt's own numbered
    // form; reading them as headings would throw their terms away.
    bool bareHeading = false;
    bool labelLine = false;
    for (const QString& line : std::as_const(lines)) {
        bareHeading = bareHeading || isBareHeading(line);
        labelLine = labelLine || readLabel(line).has_value();
    }
    // Example: "run fast" followed by "Synonyms: dash, race" has a label but no bare heading, so
    // parseLines reads it.
    if (labelLine && !bareHeading)
        return parseLines(lines, word);
    // With a bare heading, or no label at all, headings rule. When parseSections sees no heading,
    // the line form reads the answer anyway.
    if (auto sections = parseSections(lines, word))
        return *std::move(sections);
    return parseLines(lines, word);
}

QString wordLookupResultToCacheText(const WordLookupResult& result)
{
    Json object = Json::object();
    object["word"] = json::toStdString(result.word);
    object["meaning"] = json::toStdString(result.meaning);
    object["examples"] = listOrNull(result.examples);
    object["synonyms"] = listOrNull(result.synonyms);
    object["antonyms"] = listOrNull(result.antonyms);
    return QString::fromUtf8(dumpCompact(object));
}

std::optional<WordLookupResult> wordLookupResultFromCacheText(const QString& stored)
{
    // Empty text means there is no cache entry.
    if (stored.isEmpty())
        return std::nullopt;
    const std::optional<Json> object = parseJsonObject(stored.toUtf8());
    if (!object)
        return std::nullopt;
    const Json* word = json::findMember(*object, "word");
    const Json* meaning = json::findMember(*object, "meaning");
    // Word and meaning must be strings; the list fields are tolerated when missing, null or
    // malformed.
    if (!word || !meaning || !word->is_string() || !meaning->is_string())
        return std::nullopt;
    WordLookupResult result;
    result.word = json::toQString(word->get<std::string>());
    result.meaning = json::toQString(meaning->get<std::string>());
    result.examples = cachedExamples(json::findMember(*object, "examples"));
    result.synonyms = cachedTerms(json::findMember(*object, "synonyms"));
    result.antonyms = cachedTerms(json::findMember(*object, "antonyms"));
    result.fromCache = true;
    return result;
}

} // namespace parlowen
