#pragma once

#include "features/player/domain/listening_restore_quiz.h"

#include <QList>
#include <QObject>
#include <QPoint>

#include <optional>

class QLabel;
class QWidget;

namespace parlowen {

class RestoreDropBox;
class RestoreWordChip;

// The words of the listening-restore page: the answer area ("answerArea")
// and the word bank ("wordBank") as tiles built from the quiz, moved by taps
// and by mouse drags, with a ghost of the dragged word following the pointer
// over the page. What the learner does changes the quiz at once; the page
// then shows it again.
class RestoreWordBoard : public QObject {
    Q_OBJECT
public:
    // The page owns the quiz and the board.
    RestoreWordBoard(ListeningRestoreQuiz& quiz, QWidget* page);

    // The two parts of the page's column.
    QWidget* buildAnswerArea(QWidget* parent);
    QWidget* buildWordBank(QWidget* parent);

    bool isDragging() const { return m_drag.has_value(); }
    // The drops a mouse drag ends in, also for keyboardless tests: a free
    // bank tile before answer position `to`, an answer entry to insertion
    // point `to`, an answer entry back to the bank.
    bool dropBankTileOnAnswer(qsizetype bankIdx, qsizetype to);
    bool dropAnswerChipOnAnswer(qsizetype from, qsizetype to);
    bool dropAnswerChipOnBank(qsizetype from);
    // The insertion point of a drop on answer chip `chip`: before it over its
    // left half, after it over its right half (or when it has no size).
    static qsizetype insertionPoint(qsizetype chip, int x, int chipWidth);

    // New tiles for the current question's bank.
    void rebuildBank();
    // Shows the quiz's answer, its result's message and which bank tiles are used.
    void refresh();
    void cancelDrag();

Q_SIGNALS:
    // A tap or a drop changed the quiz's answer.
    void answerChanged();

private:
    struct Drag {
        bool fromBank = true;
        qsizetype bankIdx = -1;
        qsizetype answerIdx = -1;
        std::optional<qsizetype> insertion; // answer position under the pointer
        bool overBank = false;
    };

    void rebuildAnswer();
    void startDrag(RestoreWordChip* chip, bool fromBank);
    void moveDrag(QPoint globalPos);
    void endDrag(QPoint globalPos);
    void updateDragVisuals();

    ListeningRestoreQuiz& m_quiz;
    QWidget* m_page;
    std::optional<Drag> m_drag;

    RestoreDropBox* m_answerBox = nullptr;
    QWidget* m_answerScroll = nullptr;
    QWidget* m_answerChips = nullptr;
    QLabel* m_answerHint = nullptr;
    QLabel* m_message = nullptr;
    RestoreDropBox* m_bankBox = nullptr;
    QWidget* m_bankTiles = nullptr;
    QLabel* m_bankHint = nullptr;
    QList<RestoreWordChip*> m_answerWidgets;
    QList<RestoreWordChip*> m_bankWidgets;
    QLabel* m_dragGhost = nullptr;
};

} // namespace parlowen
