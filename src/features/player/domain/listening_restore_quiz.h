#pragma once

// The state of one listening-restore session without its screen: the cues
// asked, the current question with the learner's answer (entries taken from
// the word bank), its grading and the session's counters. Every rule of
// placing, moving, submitting and moving on lives here; the page shows this
// state and forwards what the learner does.

#include "features/player/domain/listening_restore_service.h"
#include "domain/subtitle_cue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace parlowen {

// One placed word: the bank tile it came from and that tile's text.
struct AnswerEntry {
    qsizetype bankIdx = -1;
    QString word;

    bool operator==(const AnswerEntry&) const = default;
};

struct ListeningRestoreSummary {
    qsizetype total = 0;    // session questions
    int correct = 0;        // correct submissions
    qsizetype answered = 0; // questions with at least one submission
    qsizetype firstTry = 0; // questions right at their first submission
    int attempts = 0;       // all submissions
    bool complete() const { return answered == total; }
    // Submissions per answered question; none before any.
    std::optional<double> averageAttempts() const;
};

class ListeningRestoreQuiz {
public:
    using RandomSource = ListeningRestoreService::RandomSource;

    // `sessionCues` must not be empty; each is also in `allCues` by id.
    ListeningRestoreQuiz(QList<SubtitleCue> allCues, QList<SubtitleCue> sessionCues, RandomSource random);

    const QList<SubtitleCue>& allCues() const { return m_allCues; }
    const QList<SubtitleCue>& sessionCues() const { return m_sessionCues; }
    qsizetype questionCount() const { return m_sessionCues.size(); }
    qsizetype currentIndex() const { return m_current; }
    const SubtitleCue& currentCue() const { return m_sessionCues[m_current]; }
    // Position of the current cue in allCues; none when its id is missing.
    std::optional<qsizetype> currentCuePosition() const;
    const QuestionData& question() const { return m_question; }
    const QList<AnswerEntry>& answer() const { return m_answer; }
    bool isBankTileUsed(qsizetype bankIdx) const;
    const std::optional<ValidationResult>& result() const { return m_result; }
    bool isSolved() const { return m_solved; }
    bool isLastQuestion() const { return m_current + 1 >= m_sessionCues.size(); }
    bool isShowingSummary() const { return m_summary; }
    const QList<int>& attempts() const { return m_attempts; }
    qsizetype answeredCount() const;
    ListeningRestoreSummary summary() const;

    // Loads question `index` anew (new shuffles, empty answer, unsolved);
    // false and nothing changes when its cue is not in allCues.
    bool loadQuestion(qsizetype index);

    // Each change of the answer forgets the last result and does nothing
    // once the question is solved; each returns whether it changed anything.
    // A free tile is appended, a used one gives back its first entry.
    bool toggleBankWord(qsizetype bankIdx);
    bool removeWord(qsizetype answerIdx);
    bool removeLastWord();
    // A free bank tile inserted before answer position `at` (clamped).
    bool insertWordFromBank(qsizetype bankIdx, qsizetype at);
    // The entry at `from` moved to insertion point `to` (a gap before
    // position `to`); refused when it would not move.
    bool reorderWord(qsizetype from, qsizetype to);
    bool canAcceptAnswerDrop(std::optional<qsizetype> bankIdx, std::optional<qsizetype> answerFrom, qsizetype to) const;

    // Grades the answer; needs an unsolved question and an entry.
    bool canSubmit() const { return !m_solved && !m_answer.isEmpty() && !m_summary; }
    bool submit();
    // The next question, or the summary after the last; true when the
    // summary shows now.
    bool advanceOrFinish();
    void showSummary() { m_summary = true; }
    // Counters back to zero, question 0 anew.
    void restart();
    // Takes over an edited cue list: the session cues by id, then the
    // current question again; the counters stay.
    void applyEditedCues(const QList<SubtitleCue>& cues);

private:
    bool changeAnswer();
    void rebuildIndex();

    QList<SubtitleCue> m_allCues;
    QList<SubtitleCue> m_sessionCues;
    QHash<QString, qsizetype> m_cueIdxMap;
    RandomSource m_random;
    QList<int> m_attempts;
    QList<bool> m_firstRight;
    int m_correctCount = 0;
    qsizetype m_current = 0;
    QuestionData m_question;
    QList<AnswerEntry> m_answer;
    std::optional<ValidationResult> m_result;
    bool m_solved = false;
    bool m_summary = false;
};

} // namespace parlowen
