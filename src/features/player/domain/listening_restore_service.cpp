/*
 * Cuts cue text into word tokens, builds a question from one cue, and grades what the learner
 * places. A question pairs the cue's tokens with distractors taken from neighbouring cues, which
 * are filtered by length, by normalized form and by similarity to the answer words, then shuffled.
 * Grading compares raw tokens position by position, counts the answer tokens that are missing and
 * picks one message from the kinds of error found. Both shuffles take their randomness from the
 * caller's RandomSource, so a fixed source gives a repeatable question.
 */
#include "features/player/domain/listening_restore_service.h"

#include <QChar>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace parlowen {

namespace {

// The separators of the exercise's word split. Unlike the application's
// general white space this leaves out U+0085, as the tokens have always been
// cut without it.
constexpr bool isTokenSeparator(char16_t c) noexcept
{
    // Below 0x21 only the space and tab through carriage return (0x09 to 0x0D) separate; the other
    // control characters stay inside tokens.
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A))
        return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Reads the code point starting at `i` and advances `i` past it; a lone
// surrogate is taken as it is.
char32_t nextCodePoint(QStringView text, qsizetype& i)
{
    // A high surrogate followed by a low one is read as one code point, so letters outside the BMP
    // are classified whole.
    const QChar c = text[i++];
    if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i++]);
    return c.unicode();
}

// Reads the code point ending just before `end` and moves `end` to its start.
char32_t previousCodePoint(QStringView text, qsizetype& end)
{
    const QChar c = text[--end];
    // The mirror of nextCodePoint: a low surrogate preceded by a high one steps back over both
    // units.
    if (c.isLowSurrogate() && end > 0 && text[end - 1].isHighSurrogate()) {
        --end;
        return QChar::surrogateToUcs4(text[end], c);
    }
    return c.unicode();
}

bool hasLetterOrNumber(QStringView text)
{
    // Used by tokenize to drop pieces made only of punctuation or symbols, such as a lone dash.
    for (qsizetype i = 0; i < text.size();) {
        if (QChar::isLetterOrNumber(nextCodePoint(text, i)))
            return true;
    }
    return false;
}

int letterCount(QStringView text)
{
    int count = 0;
    // Counts letters only, not digits, one per code point, so "42" counts 0 and fails the
    // distractor minimum.
    for (qsizetype i = 0; i < text.size();) {
        if (QChar::isLetter(nextCodePoint(text, i)))
            ++count;
    }
    return count;
}

QHash<QString, int> occurrences(const QStringList& tokens)
{
    // Counts each exact token; different case or punctuation makes a different key.
    QHash<QString, int> counts;
    for (const QString& token : tokens)
        ++counts[token];
    return counts;
}

} // namespace

QString toString(TokenStatus status)
{
    switch (status) {
    case TokenStatus::correct:
        return QStringLiteral("TokenStatus.correct");
    case TokenStatus::wrongWord:
        return QStringLiteral("TokenStatus.wrongWord");
    case TokenStatus::orderError:
        return QStringLiteral("TokenStatus.orderError");
    case TokenStatus::uncertain:
        return QStringLiteral("TokenStatus.uncertain");
    }
    // Reached only for a value outside the enum, which gives an empty string.
    return {};
}

QStringList ListeningRestoreService::tokenize(const QString& text)
{
    QStringList tokens;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Splits on separator runs and keeps punctuation attached. For example, "Hello, — world!"
    // gives "Hello," and "world!", and the lone dash is dropped because it has no letter or
    // number.
    while (i < n) {
        while (i < n && isTokenSeparator(text[i].unicode()))
            ++i;
        const qsizetype begin = i;
        while (i < n && !isTokenSeparator(text[i].unicode()))
            ++i;
        const QStringView piece = QStringView(text).sliced(begin, i - begin);
        if (!piece.isEmpty() && hasLetterOrNumber(piece))
            tokens.append(piece.toString());
    }
    return tokens;
}

QString ListeningRestoreService::normalizeToken(const QString& token)
{
    // Lowercases, then trims leading and trailing code points that are neither letters nor numbers
    // while keeping inner ones, so "Don't!" becomes "don't" and "¿Qué?" becomes "qué"; a token of
    // punctuation only becomes empty.
    const QString lower = token.toLower();
    const QStringView view(lower);

    qsizetype begin = 0;
    while (begin < view.size()) {
        qsizetype next = begin;
        if (QChar::isLetterOrNumber(nextCodePoint(view, next)))
            break;
        begin = next;
    }
    qsizetype end = view.size();
    // Stops at `begin`, so a token already trimmed to nothing on the left is not scanned again.
    while (end > begin) {
        qsizetype previous = end;
        if (QChar::isLetterOrNumber(previousCodePoint(view, previous)))
            break;
        end = previous;
    }
    return view.sliced(begin, end - begin).toString();
}

int ListeningRestoreService::levenshtein(const QString& a, const QString& b)
{
    if (a == b)
        return 0;
    // An empty side costs one insertion per unit of the other text.
    if (a.isEmpty())
        return int(b.size());
    if (b.isEmpty())
        return int(a.size());

    // One row over the second text: row[j] is the distance between the
    // first i units of a and the first j units of b.
    std::vector<int> row(size_t(b.size()) + 1);
    // Row 0 is the distance from an empty prefix of a, which is j insertions.
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // `diagonal` keeps the previous row's value at j - 1 before it is overwritten, which is
        // the substitution cell. For example, "cat" and "cut" end at 1.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            // Units are compared as UTF-16 code units, so a character outside the BMP counts as
            // two.
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}

double ListeningRestoreService::tokenSimilarity(const QString& a, const QString& b)
{
    const QString na = normalizeToken(a);
    const QString nb = normalizeToken(b);
    // An empty normalized form counts as unlike anything, which also avoids dividing by zero.
    if (na.isEmpty() || nb.isEmpty())
        return 0.0;
    const double distance = levenshtein(na, nb);
    // Scales by the longer form, so "house" and "horse" give 1 - 1/5 = 0.8.
    return 1.0 - distance / double(std::max(na.size(), nb.size()));
}

void ListeningRestoreService::shuffle(QStringList& list, const RandomSource& random)
{
    // Each step swaps the last unfixed slot with a random one among the first `length`, so
    // `random(length)` must return a value from 0 to length - 1.
    for (qsizetype length = list.size(); length > 1;) {
        const qsizetype pos = random(length);
        --length;
        list.swapItemsAt(length, pos);
    }
}

QuestionData ListeningRestoreService::generateQuestion(const QList<SubtitleCue>& cues, qsizetype index,
                                                       const RandomSource& random)
{
    // An index outside the cues gives an empty question with no answer tokens and no bank.
    if (index < 0 || index >= cues.size())
        return {};

    QuestionData question;
    question.answerTokens = tokenize(cues[index].text);

    QStringList pool;
    // Takes up to kNeighbourCues cues on each side of the asked cue, clipped at both ends of the
    // list.
    for (qsizetype i = std::max<qsizetype>(0, index - kNeighbourCues); i < index; ++i)
        pool.append(tokenize(cues[i].text));
    for (qsizetype i = index + 1; i <= std::min(cues.size() - 1, index + kNeighbourCues); ++i)
        pool.append(tokenize(cues[i].text));
    // The pool is shuffled before the scan, so the distractors are a random choice and not always
    // the nearest cue's words.
    shuffle(pool, random);

    QSet<QString> answerForms;
    for (const QString& token : question.answerTokens)
        answerForms.insert(normalizeToken(token));

    QStringList distractors;
    QSet<QString> chosenForms;
    // The scan stops once kMaxDistractors are chosen, so the bank may end up smaller when few
    // candidates pass the filters.
    for (const QString& candidate : std::as_const(pool)) {
        if (distractors.size() >= kMaxDistractors)
            break;
        const QString form = normalizeToken(candidate);
        if (form.isEmpty() || letterCount(form) < kMinDistractorLetters)
            continue;
        // Forms are compared after normalization, so "Dog," and "dog" are the same word and never
        // both offered, and no distractor repeats an answer form.
        if (chosenForms.contains(form) || answerForms.contains(form))
            continue;
        // tokenSimilarity normalizes both sides itself, so raw tokens can be passed here.
        const bool tooClose = std::any_of(
            question.answerTokens.cbegin(), question.answerTokens.cend(),
            [&](const QString& answer) { return tokenSimilarity(candidate, answer) > kMaxDistractorSimilarity; });
        if (tooClose)
            continue;
        distractors.append(candidate);
        chosenForms.insert(form);
    }

    // The answer tokens go in with their repeats, so each place in the answer has its own tile;
    // the second shuffle mixes them in with the distractors.
    question.wordBank = question.answerTokens + distractors;
    shuffle(question.wordBank, random);
    return question;
}

ValidationResult ListeningRestoreService::validate(const QStringList& answerTokens, const QStringList& userTokens)
{
    // Only an exact, case-sensitive match of every raw token in order counts as correct.
    if (answerTokens == userTokens) {
        return {.isCorrect = true,
                .statuses = QList<TokenStatus>(userTokens.size(), TokenStatus::correct),
                .missingCount = 0,
                .message = kCorrectMessage};
    }

    const QHash<QString, int> inAnswer = occurrences(answerTokens);
    const QHash<QString, int> inUser = occurrences(userTokens);
    QHash<QString, qsizetype> firstPosition;
    for (qsizetype i = 0; i < answerTokens.size(); ++i) {
        if (!firstPosition.contains(answerTokens[i]))
            firstPosition.insert(answerTokens[i], i);
    }

    ValidationResult result;
    QHash<QString, int> seen;
    bool afterWrongWord = false;
    bool anyWrongWord = false;
    bool anyOrderError = false;
    for (qsizetype j = 0; j < userTokens.size(); ++j) {
        const QString& token = userTokens[j];
        const int k = ++seen[token];
        const int a = inAnswer.value(token);
        TokenStatus status;
        // Copies beyond the answer's count are wrong words. For example, with answer [I, see, you]
        // and user [see, I, you], both "see" and "I" are off their single position and so are
        // order errors, while "you" is correct.
        if (a == 0 || k > a)
            status = TokenStatus::wrongWord;
        else if (a == 1)
            status = j == firstPosition.value(token) ? TokenStatus::correct : TokenStatus::orderError;
        else
            status = TokenStatus::correct; // repeated answer words are not graded for order

        // After a wrong word the learner's later places cannot be judged.
        if (status == TokenStatus::wrongWord)
            afterWrongWord = anyWrongWord = true;
        else if (afterWrongWord)
            status = TokenStatus::uncertain;
        // With answer [I, see, you] and user [I, dog, you], "dog" is a wrong word, and "you" after
        // it is uncertain even though it stands in its right place.
        anyOrderError = anyOrderError || status == TokenStatus::orderError;
        result.statuses.append(status);
    }

    // Adds the shortfall of each answer token, so in the "dog" case the missing "see" gives a
    // missingCount of 1.
    for (auto it = inAnswer.cbegin(); it != inAnswer.cend(); ++it)
        result.missingCount += std::max(0, it.value() - inUser.value(it.key()));

    const bool missing = result.missingCount > 0;
    // A wrong word outranks an order error when the message is chosen. A non-matching answer with
    // neither, such as repeated words in the wrong order, gets the adjust message.
    if (anyWrongWord)
        result.message = missing ? kWrongWordAndMissingMessage : kWrongWordMessage;
    else if (anyOrderError)
        result.message = missing ? kOrderAndMissingMessage : kOrderMessage;
    else
        result.message = missing ? kMissingMessage : kAdjustMessage;
    return result;
}

QList<qsizetype> ListeningRestoreService::getTestableIndices(const QList<SubtitleCue>& cues)
{
    QList<qsizetype> indices;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const qsizetype count = tokenize(cues[i].text).size();
        // Both limits are inclusive, and the count uses the same tokenize the questions use.
        if (count >= kMinTestableTokens && count <= kMaxTestableTokens)
            indices.append(i);
    }
    return indices;
}

} // namespace parlowen
