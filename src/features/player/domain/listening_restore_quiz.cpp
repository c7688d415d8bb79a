/*
 * Holds one listening-restore session: an index from cue id to position in allCues turns each
 * session cue into a question built from its neighbours. The answer is a list of bank-tile
 * entries, edited by toggle, insert, remove and reorder, and submit grades it against the
 * question's tokens. The per-question counters are indexed by session position and survive
 * question loads and cue edits; only restart clears them. loadQuestion resets the answer, result
 * and solved flag, so it runs after every change to allCues and the index.
 */
#include "features/player/domain/listening_restore_quiz.h"

#include <QSet>

#include <algorithm>

namespace parlowen {

// Divides over answered questions, so 5 attempts over 2 answered questions gives 2.5; a zero in
// either count gives nothing instead of dividing by zero.
std::optional<double> ListeningRestoreSummary::averageAttempts() const
{
    if (attempts <= 0 || answered <= 0)
        return std::nullopt;
    return double(attempts) / double(answered);
}

// The counter lists are sized from m_sessionCues, which is declared before them and so is already
// moved in when they are built.
ListeningRestoreQuiz::ListeningRestoreQuiz(QList<SubtitleCue> allCues, QList<SubtitleCue> sessionCues,
                                           RandomSource random)
    : m_allCues(std::move(allCues))
    , m_sessionCues(std::move(sessionCues))
    , m_random(std::move(random))
    , m_attempts(m_sessionCues.size(), 0)
    , m_firstRight(m_sessionCues.size(), false)
{
    // The index must exist first, because loadQuestion finds the cue's position through it.
    rebuildIndex();
    loadQuestion(0);
}

void ListeningRestoreQuiz::rebuildIndex()
{
    // Maps cue id to its position in m_allCues; session cues are found by id, not by position.
    m_cueIdxMap.clear();
    for (qsizetype i = 0; i < m_allCues.size(); ++i) {
        // The first of repeated ids, as a search from the front finds it.
        if (!m_cueIdxMap.contains(m_allCues[i].id))
            m_cueIdxMap.insert(m_allCues[i].id, i);
    }
}

std::optional<qsizetype> ListeningRestoreQuiz::currentCuePosition() const
{
    if (m_current < 0 || m_current >= m_sessionCues.size())
        return std::nullopt;
    const auto found = m_cueIdxMap.constFind(m_sessionCues[m_current].id);
    if (found == m_cueIdxMap.cend())
        return std::nullopt;
    return *found;
}

bool ListeningRestoreQuiz::isBankTileUsed(qsizetype bankIdx) const
{
    // A tile counts as used while any answer entry carries its bank index, so two tiles with the
    // same word stay distinct.
    return std::any_of(m_answer.begin(), m_answer.end(), [&](const AnswerEntry& e) { return e.bankIdx == bankIdx; });
}

qsizetype ListeningRestoreQuiz::answeredCount() const
{
    return std::count_if(m_attempts.begin(), m_attempts.end(), [](int a) { return a >= 1; });
}

ListeningRestoreSummary ListeningRestoreQuiz::summary() const
{
    ListeningRestoreSummary s;
    s.total = m_sessionCues.size();
    s.correct = m_correctCount;
    s.answered = answeredCount();
    s.firstTry = std::count(m_firstRight.begin(), m_firstRight.end(), true);
    for (int a : m_attempts)
        s.attempts += a;
    return s;
}

// Both checks come before any assignment, so a failed load leaves the previous question, answer
// and result in place.
bool ListeningRestoreQuiz::loadQuestion(qsizetype index)
{
    if (index < 0 || index >= m_sessionCues.size())
        return false;
    const auto found = m_cueIdxMap.constFind(m_sessionCues[index].id);
    if (found == m_cueIdxMap.cend())
        return false;
    // Each load draws new shuffles from m_random, so reloading the same index can reorder the
    // bank.
    m_question = ListeningRestoreService::generateQuestion(m_allCues, *found, m_random);
    m_current = index;
    m_answer.clear();
    m_result.reset();
    m_solved = false;
    return true;
}

bool ListeningRestoreQuiz::changeAnswer()
{
    // The shared tail of every answer edit: a stale grading must not outlive the answer it graded.
    m_result.reset();
    return true;
}

bool ListeningRestoreQuiz::toggleBankWord(qsizetype bankIdx)
{
    if (m_solved || bankIdx < 0 || bankIdx >= m_question.wordBank.size())
        return false;
    const auto used = std::find_if(m_answer.begin(), m_answer.end(),
                                   [&](const AnswerEntry& e) { return e.bankIdx == bankIdx; });
    // A used tile is taken back out of the answer; a free one goes to the end.
    if (used != m_answer.end())
        m_answer.erase(used);
    else
        m_answer.append({bankIdx, m_question.wordBank[bankIdx]});
    return changeAnswer();
}

bool ListeningRestoreQuiz::removeWord(qsizetype answerIdx)
{
    if (m_solved || answerIdx < 0 || answerIdx >= m_answer.size())
        return false;
    m_answer.removeAt(answerIdx);
    return changeAnswer();
}

bool ListeningRestoreQuiz::removeLastWord()
{
    // On an empty answer this passes -1, which removeWord refuses.
    return removeWord(m_answer.size() - 1);
}

bool ListeningRestoreQuiz::insertWordFromBank(qsizetype bankIdx, qsizetype at)
{
    if (!canAcceptAnswerDrop(bankIdx, std::nullopt, at))
        return false;
    m_answer.insert(std::clamp<qsizetype>(at, 0, m_answer.size()), {bankIdx, m_question.wordBank[bankIdx]});
    return changeAnswer();
}

bool ListeningRestoreQuiz::reorderWord(qsizetype from, qsizetype to)
{
    if (!canAcceptAnswerDrop(std::nullopt, from, to))
        return false;
    const AnswerEntry entry = m_answer.takeAt(from);
    // Removing the entry shifts the later gaps down by one. For example, with [A,B,C,D], from 0 to
    // 3 takes A, inserts at 2 and gives [B,C,A,D], so A now sits before D.
    const qsizetype target = from < to ? to - 1 : to;
    m_answer.insert(std::clamp<qsizetype>(target, 0, m_answer.size()), entry);
    return changeAnswer();
}

bool ListeningRestoreQuiz::canAcceptAnswerDrop(std::optional<qsizetype> bankIdx, std::optional<qsizetype> answerFrom,
                                               qsizetype to) const
{
    // Nothing may be placed once the question is solved or while the summary shows.
    if (m_solved || m_summary)
        return false;
    // A bank drop only needs a free tile in range; its `to` is clamped later, at insertion.
    if (bankIdx)
        return *bankIdx >= 0 && *bankIdx < m_question.wordBank.size() && !isBankTileUsed(*bankIdx);
    if (answerFrom) {
        const qsizetype from = *answerFrom;
        // Gaps `from` and `from + 1` lie on either side of the entry itself, so dropping there
        // would not move it.
        return from >= 0 && from < m_answer.size() && to != from && to != from + 1;
    }
    return false;
}

bool ListeningRestoreQuiz::submit()
{
    if (!canSubmit())
        return false;
    QStringList words;
    for (const AnswerEntry& entry : std::as_const(m_answer))
        words << entry.word;
    ValidationResult result = ListeningRestoreService::validate(m_question.answerTokens, words);
    // Every submission counts, right or wrong. First-try only holds when the first attempt is
    // right, and a right answer sets m_solved, after which canSubmit refuses.
    m_attempts[m_current] += 1;
    if (result.isCorrect && m_attempts[m_current] == 1)
        m_firstRight[m_current] = true;
    if (result.isCorrect)
        ++m_correctCount;
    m_solved = result.isCorrect;
    m_result = std::move(result);
    return true;
}

bool ListeningRestoreQuiz::advanceOrFinish()
{
    // Returns false while questions remain, even when the next cue cannot be loaded.
    if (m_current + 1 < m_sessionCues.size()) {
        loadQuestion(m_current + 1);
        return false;
    }
    m_summary = true;
    return true;
}

void ListeningRestoreQuiz::restart()
{
    m_attempts.fill(0);
    m_firstRight.fill(false);
    m_correctCount = 0;
    m_summary = false;
    // The shuffles are drawn anew, so the first question's bank need not match the earlier one.
    loadQuestion(0);
}

void ListeningRestoreQuiz::applyEditedCues(const QList<SubtitleCue>& cues)
{
    QSet<QString> sessionIds;
    for (const SubtitleCue& cue : std::as_const(m_sessionCues))
        sessionIds.insert(cue.id);
    QHash<QString, SubtitleCue> renewed;
    for (const SubtitleCue& cue : cues) {
        // The first cue of each id is taken, matching the entry that rebuildIndex keeps for
        // repeated ids.
        if (sessionIds.contains(cue.id) && !renewed.contains(cue.id))
            renewed.insert(cue.id, cue);
    }
    m_allCues = cues;
    for (SubtitleCue& cue : m_sessionCues) {
        const auto found = renewed.constFind(cue.id);
        // A session cue whose id is gone from the edited list keeps its old copy.
        if (found != renewed.cend())
            cue = *found;
    }
    rebuildIndex();
    // Reloading clears the learner's answer and result. If the current cue's id is no longer in
    // allCues, the load is refused and the old question stays.
    loadQuestion(m_current);
}

} // namespace parlowen
