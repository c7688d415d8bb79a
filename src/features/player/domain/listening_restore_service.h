#pragma once

// The listening-restore exercise without its screen: cue text cut into word
// tokens, a question made of the answer tokens and a shuffled word bank with
// a few distractors from the neighbouring cues, and position-by-position
// grading with one feedback message. Stateless.

#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace parlowen {

struct QuestionData {
    QStringList answerTokens; // the tested cue's tokens, in text order
    QStringList wordBank;     // every answer token plus up to four distractors, shuffled

    bool operator==(const QuestionData&) const = default;
};

enum class TokenStatus { correct, wrongWord, orderError, uncertain };

// "TokenStatus." followed by the value's name.
QString toString(TokenStatus status);

struct ValidationResult {
    bool isCorrect = false;
    QList<TokenStatus> statuses; // one per learner token, in the learner's order
    int missingCount = 0;        // answer tokens not placed yet
    QString message;

    bool operator==(const ValidationResult&) const = default;
};

class ListeningRestoreService {
public:
    // Gives a uniformly chosen integer in [0, bound); bound is at least 1.
    using RandomSource = std::function<qsizetype(qsizetype bound)>;

    static constexpr int kMaxDistractors = 4;
    static constexpr int kNeighbourCues = 3; // on each side of the tested cue
    static constexpr int kMinDistractorLetters = 5;
    static constexpr double kMaxDistractorSimilarity = 0.6; // a candidate above this is too close
    static constexpr int kMinTestableTokens = 3;
    static constexpr int kMaxTestableTokens = 25;

    static inline const QString kCorrectMessage = QStringLiteral("正确！");
    static inline const QString kWrongWordAndMissingMessage = QStringLiteral("有错误单词，还缺少一些词");
    static inline const QString kWrongWordMessage = QStringLiteral("有单词不太对，再听一遍");
    static inline const QString kOrderAndMissingMessage = QStringLiteral("顺序有点不对，而且还缺少一些词");
    static inline const QString kOrderMessage = QStringLiteral("顺序有点不对，试试调整一下位置");
    static inline const QString kMissingMessage = QStringLiteral("句子还没完成，再添加一些词");
    static inline const QString kAdjustMessage = QStringLiteral("还有些地方需要调整");

    // Pieces between runs of white space that hold a letter or a digit, as
    // they are written (case and punctuation kept). Text without spaces
    // between words (Chinese, Japanese) is one token.
    static QStringList tokenize(const QString& text);

    // Lower-cased, with the punctuation around the word removed (inner
    // punctuation such as an apostrophe stays). May be empty.
    static QString normalizeToken(const QString& token);

    // Edit distance over UTF-16 code units, case-sensitive.
    static int levenshtein(const QString& a, const QString& b);

    // 1 - distance / longer length of the normalised tokens; 0.0 when either
    // normalises to nothing.
    static double tokenSimilarity(const QString& a, const QString& b);

    // The question for the cue at `index` of the video's whole cue list;
    // distractors come from up to three cues on each side. Both shuffles use
    // `random`. An index outside the list gives an empty question.
    static QuestionData generateQuestion(const QList<SubtitleCue>& cues, qsizetype index, const RandomSource& random);

    // Grades the learner's tokens (taken from the word bank) against the
    // answer by exact text.
    static ValidationResult validate(const QStringList& answerTokens, const QStringList& userTokens);

    // Ascending positions of the cues with 3 to 25 tokens.
    static QList<qsizetype> getTestableIndices(const QList<SubtitleCue>& cues);

    // Shuffles in place, drawing from the end of the list towards the front.
    static void shuffle(QStringList& list, const RandomSource& random);
};

} // namespace parlowen
