/*
 * Draws a listening-restore quiz as two areas of word chips and lets the learner edit the answer
 * by tapping or dragging. The quiz object holds all the state. The board reads the quiz to build
 * its chips, passes each tap or drop to it, and emits answerChanged only when the quiz accepts a
 * change; refresh then redraws from the quiz. Dragging is a small state machine. startDrag records
 * where a chip came from, moveDrag moves a ghost label and finds the target under the pointer, and
 * endDrag turns that target into one of three drop calls. updateDragVisuals shows the target
 * through chip edges, box highlights and hint texts.
 */
#include "features/player/presentation/restore_word_board.h"

#include "features/player/presentation/listening_restore_words.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/flow_layout.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// The column of the answer area or the word bank, headed by its name.
QVBoxLayout* startSection(QWidget* area, const char* name, const QString& title)
{
    // The object name names the whole section, for example "answerArea".
    area->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 12, 16, 8);
    auto* label = new QLabel(title, area);
    QFont f = label->font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    // The heading's tooltip carries the keyboard help for the board.
    label->setToolTip(kRestoreKeysHelp);
    column->addWidget(label);
    return column;
}

// Fills `box` with a scrolling, wrapping row of tiles; returns the tiles' parent.
QWidget* chipFlow(QWidget* box, const char* name, int margin)
{
    // The box's layout holds only the scroll area here; buildAnswerArea later adds its hint below
    // it through this same layout.
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(box);
    // Resizable so the tiles widget follows the scroll area's width and the flow layout wraps to
    // it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* tiles = new QWidget(scroll);
    tiles->setObjectName(QString::fromLatin1(name));
    auto* flow = new FlowLayout(tiles, 8, 8);
    flow->setContentsMargins(margin, margin, margin, margin);
    scroll->setWidget(tiles);
    column->addWidget(scroll);
    return tiles;
}

} // namespace

RestoreWordBoard::RestoreWordBoard(ListeningRestoreQuiz& quiz, QWidget* page)
    : QObject(page)
    , m_quiz(quiz)
    , m_page(page)
{
    // The ghost is a child of the page so it can float over both areas. It is transparent to the
    // mouse, so childAt in moveDrag returns what lies beneath it rather than the ghost.
    m_dragGhost = new QLabel(page);
    m_dragGhost->setObjectName(QStringLiteral("dragGhost"));
    m_dragGhost->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dragGhost->hide();
}

QWidget* RestoreWordBoard::buildAnswerArea(QWidget* parent)
{
    auto* area = new QWidget(parent);
    QVBoxLayout* column = startSection(area, "answerArea", QStringLiteral("答案区"));
    column->setSpacing(8);

    m_answerBox = new RestoreDropBox(true, area);
    m_answerBox->setObjectName(QStringLiteral("answerBox"));
    m_answerChips = chipFlow(m_answerBox, "answerChips", 10);
    // This is the scroll area chipFlow just put in the box; refresh hides it and shows the hint
    // when the answer is empty.
    m_answerScroll = m_answerBox->findChild<QScrollArea*>();
    auto* boxColumn = static_cast<QVBoxLayout*>(m_answerBox->layout());
    m_answerHint = new QLabel(m_answerBox);
    m_answerHint->setObjectName(QStringLiteral("answerHint"));
    m_answerHint->setAlignment(Qt::AlignCenter);
    m_answerHint->setProperty("textRole", QStringLiteral("secondary"));
    // The hint passes the mouse through, so a pointer over it resolves to the answer box in
    // moveDrag's walk.
    m_answerHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    boxColumn->addWidget(m_answerHint);
    column->addWidget(m_answerBox, 1);

    m_message = new QLabel(area);
    m_message->setObjectName(QStringLiteral("resultMessage"));
    m_message->setProperty("textRole", QStringLiteral("error"));
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    return area;
}

QWidget* RestoreWordBoard::buildWordBank(QWidget* parent)
{
    auto* area = new QWidget(parent);
    QVBoxLayout* column = startSection(area, "wordBank", QStringLiteral("候选词"));
    column->setSpacing(4);
    m_bankHint = new QLabel(area);
    m_bankHint->setObjectName(QStringLiteral("bankHint"));
    m_bankHint->setProperty("textRole", QStringLiteral("secondary"));
    column->addWidget(m_bankHint);

    m_bankBox = new RestoreDropBox(false, area);
    m_bankBox->setObjectName(QStringLiteral("bankBox"));
    m_bankTiles = chipFlow(m_bankBox, "bankTiles", 6);
    column->addWidget(m_bankBox, 1);
    return area;
}

// ---- State to screen ---------------------------------------------------------------------

void RestoreWordBoard::rebuildBank()
{
    // Old tiles are hidden at once but deleted on a later event-loop turn.
    for (RestoreWordChip* chip : std::as_const(m_bankWidgets)) {
        chip->hide();
        chip->deleteLater();
    }
    m_bankWidgets.clear();
    const QStringList& bank = m_quiz.question().wordBank;
    for (qsizetype i = 0; i < bank.size(); ++i) {
        auto* chip = new RestoreWordChip(bank[i], WordTone::bankFree, i, m_bankTiles);
        chip->setObjectName(QStringLiteral("bankTile"));
        // Reached by Tab only: a tap leaves the keys with the page.
        chip->setFocusPolicy(Qt::TabFocus);
        // The tile's bank position is captured by value; it is what the quiz uses to toggle the
        // word and mark the tile used. Taps are ignored once the quiz is solved.
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            if (m_quiz.isSolved())
                return;
            m_quiz.toggleBankWord(i);
            Q_EMIT answerChanged();
        });
        connect(chip, &RestoreWordChip::dragStarted, this, [this, chip] { startDrag(chip, true); });
        connect(chip, &RestoreWordChip::dragMoved, this, &RestoreWordBoard::moveDrag);
        connect(chip, &RestoreWordChip::dragReleased, this, &RestoreWordBoard::endDrag);
        m_bankTiles->layout()->addWidget(chip);
        chip->show(); // at once, for the keys and taps that follow
        m_bankWidgets << chip;
    }
}

void RestoreWordBoard::rebuildAnswer()
{
    QLayout* layout = m_answerChips->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: the chip under a finishing drag is still delivering its release.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_answerWidgets.clear();
    const std::optional<ValidationResult>& result = m_quiz.result();
    const QList<AnswerEntry>& answer = m_quiz.answer();
    for (qsizetype i = 0; i < answer.size(); ++i) {
        WordTone tone = WordTone::primary;
        // Statuses are matched to chips by position. With no result, or for chips past the end of
        // the status list, the chip keeps the primary tone.
        if (result && i < result->statuses.size()) {
            switch (result->statuses[i]) {
            case TokenStatus::correct:
                tone = WordTone::correct;
                break;
            case TokenStatus::orderError:
                tone = WordTone::orderError;
                break;
            case TokenStatus::wrongWord:
                tone = WordTone::wrongWord;
                break;
            case TokenStatus::uncertain:
                tone = WordTone::uncertain;
                break;
            }
        }
        auto* chip = new RestoreWordChip(answer[i].word, tone, i, m_answerChips);
        chip->setObjectName(QStringLiteral("answerChip"));
        chip->setFocusPolicy(Qt::NoFocus);
        // Once the quiz is solved, answer chips cannot be dragged; a tap still goes to removeWord,
        // which decides for itself.
        chip->setDraggable(!m_quiz.isSolved());
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            if (m_quiz.removeWord(i))
                Q_EMIT answerChanged();
        });
        connect(chip, &RestoreWordChip::dragStarted, this, [this, chip] { startDrag(chip, false); });
        connect(chip, &RestoreWordChip::dragMoved, this, &RestoreWordBoard::moveDrag);
        connect(chip, &RestoreWordChip::dragReleased, this, &RestoreWordBoard::endDrag);
        layout->addWidget(chip);
        chip->show();
        m_answerWidgets << chip;
    }
    // Only a wrong result adds empty slots after the chips, one per missing word; for example, a
    // missingCount of 2 adds two slots.
    if (result && !result->isCorrect) {
        for (int i = 0; i < result->missingCount; ++i) {
            auto* slot = new RestoreMissingSlot(m_answerChips);
            slot->setObjectName(QStringLiteral("missingSlot"));
            layout->addWidget(slot);
            slot->show();
        }
    }
}

void RestoreWordBoard::refresh()
{
    rebuildAnswer();
    const bool empty = m_quiz.answer().isEmpty();
    // An empty answer hides the scroll area, shows the hint and draws the box dashed.
    m_answerScroll->setVisible(!empty);
    m_answerHint->setVisible(empty);
    m_answerBox->setDashed(empty);
    const std::optional<ValidationResult>& result = m_quiz.result();
    const bool showMessage = result && !result->isCorrect;
    m_message->setText(showMessage ? result->message : QString());
    m_message->setVisible(showMessage);

    for (RestoreWordChip* chip : std::as_const(m_bankWidgets)) {
        // Used tiles get the used tone and cannot be dragged, and no tile can be dragged once the
        // quiz is solved.
        const bool used = m_quiz.isBankTileUsed(chip->index());
        chip->setTone(used ? WordTone::bankUsed : WordTone::bankFree);
        chip->setDraggable(!used && !m_quiz.isSolved());
    }
    // The rebuilt answer chips have no indicators yet; this restores the mark for any drag still
    // in progress.
    updateDragVisuals();
}

// ---- Drops -------------------------------------------------------------------------------

qsizetype RestoreWordBoard::insertionPoint(qsizetype chip, int x, int chipWidth)
{
    // The left half of a chip inserts before it and the right half after it. For example, chip 2
    // with width 60 gives 2 at x=20 and 3 at x=40. A zero width always inserts after.
    return chipWidth > 0 && x < chipWidth / 2 ? chip : chip + 1;
}

bool RestoreWordBoard::dropBankTileOnAnswer(qsizetype bankIdx, qsizetype to)
{
    // The quiz may refuse the drop; the method then returns false without emitting a signal.
    if (!m_quiz.insertWordFromBank(bankIdx, to))
        return false;
    Q_EMIT answerChanged();
    return true;
}

bool RestoreWordBoard::dropAnswerChipOnAnswer(qsizetype from, qsizetype to)
{
    if (!m_quiz.reorderWord(from, to))
        return false;
    Q_EMIT answerChanged();
    return true;
}

bool RestoreWordBoard::dropAnswerChipOnBank(qsizetype from)
{
    if (!m_quiz.removeWord(from))
        return false;
    Q_EMIT answerChanged();
    return true;
}

void RestoreWordBoard::startDrag(RestoreWordChip* chip, bool fromBank)
{
    // Only one drag runs at a time. No drag starts once the quiz is solved, or from a bank tile
    // already used in the answer.
    if (m_drag || m_quiz.isSolved() || (fromBank && m_quiz.isBankTileUsed(chip->index())))
        return;
    Drag drag;
    drag.fromBank = fromBank;
    (fromBank ? drag.bankIdx : drag.answerIdx) = chip->index();
    if (!fromBank)
        drag.bankIdx = m_quiz.answer()[chip->index()].bankIdx;
    m_drag = drag;
    m_dragGhost->setText(chip->text());
    // The ghost's colours are read from the page's palette at each drag start, so a palette change
    // applies to the next drag.
    m_dragGhost->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px;"
                       " padding: 6px 12px; font-size: 16px; }")
            .arg(colorSchemeFor(m_page->palette()).primary.name(), colorSchemeFor(m_page->palette()).onPrimary.name()));
    m_dragGhost->adjustSize();
    m_dragGhost->raise();
    m_dragGhost->show();
    updateDragVisuals();
}

void RestoreWordBoard::moveDrag(QPoint globalPos)
{
    if (!m_drag)
        return;
    const QPoint local = m_page->mapFromGlobal(globalPos);
    // Centres the ghost on the pointer, in page coordinates.
    m_dragGhost->move(local - QPoint(m_dragGhost->width() / 2, m_dragGhost->height() / 2));
    // The target is cleared first, so a pointer over nothing of interest means no drop.
    m_drag->insertion.reset();
    m_drag->overBank = false;
    // What lies under the pointer, the ghost aside.
    QWidget* under = m_page->childAt(local);
    // Walks from the deepest widget up to the page and stops at the first match, so a chip inside
    // the answer box wins over the box itself. Over the box's empty space, the insertion point is
    // the end of the answer.
    for (QWidget* w = under; w && w != m_page; w = w->parentWidget()) {
        if (auto* chip = qobject_cast<RestoreWordChip*>(w); chip && m_answerWidgets.contains(chip)) {
            const QPoint inChip = chip->mapFromGlobal(globalPos);
            m_drag->insertion = insertionPoint(chip->index(), inChip.x(), chip->width());
            break;
        }
        if (w == m_answerBox) {
            m_drag->insertion = m_quiz.answer().size();
            break;
        }
        if (w == m_bankBox) {
            m_drag->overBank = true;
            break;
        }
    }
    updateDragVisuals();
}

void RestoreWordBoard::endDrag(QPoint globalPos)
{
    if (!m_drag)
        return;
    // One last move, so the drop uses the target under the release point.
    moveDrag(globalPos);
    const Drag drag = *m_drag;
    // The drag is copied and then cleared before the drop, so the ghost is hidden and no drag is
    // active when the quiz changes and answerChanged fires.
    cancelDrag();
    if (drag.insertion) {
        if (drag.fromBank)
            dropBankTileOnAnswer(drag.bankIdx, *drag.insertion);
        else
            dropAnswerChipOnAnswer(drag.answerIdx, *drag.insertion);
    } else if (drag.overBank && !drag.fromBank) {
        // Reached only for an answer chip released over the bank; a bank tile released over the
        // bank does nothing.
        dropAnswerChipOnBank(drag.answerIdx);
    }
}

void RestoreWordBoard::cancelDrag()
{
    if (!m_drag)
        return;
    m_drag.reset();
    m_dragGhost->hide();
    updateDragVisuals();
}

void RestoreWordBoard::updateDragVisuals()
{
    std::optional<qsizetype> insertion;
    bool bankTarget = false;
    if (m_drag) {
        const std::optional<qsizetype> bankIdx = m_drag->fromBank ? std::optional(m_drag->bankIdx) : std::nullopt;
        const std::optional<qsizetype> from = m_drag->fromBank ? std::nullopt : std::optional(m_drag->answerIdx);
        // The insertion mark is shown only where the quiz would accept that drop.
        if (m_drag->insertion && m_quiz.canAcceptAnswerDrop(bankIdx, from, *m_drag->insertion))
            insertion = m_drag->insertion;
        bankTarget = m_drag->overBank && !m_drag->fromBank;
    }
    const qsizetype count = m_answerWidgets.size();
    for (RestoreWordChip* chip : std::as_const(m_answerWidgets)) {
        RestoreWordChip::Edge edge = RestoreWordChip::Edge::none;
        // Marks the left edge of the chip at the insertion point, or the right edge of the last
        // chip when inserting at the end. For example, with count 3 and insertion 3, chip 2's
        // right edge is marked.
        if (insertion && *insertion == chip->index())
            edge = RestoreWordChip::Edge::left;
        else if (insertion && *insertion == count && chip->index() == count - 1)
            edge = RestoreWordChip::Edge::right;
        chip->setIndicator(edge);
    }
    // With no chips there is no edge to mark, so the answer box itself lights up.
    m_answerBox->setHighlighted(insertion.has_value() && count == 0);
    m_bankBox->setHighlighted(bankTarget);
    m_answerHint->setText(m_drag ? QStringLiteral("拖到这里加入答案") : QStringLiteral("从候选区拖词到这里"));
    m_bankHint->setText(bankTarget ? QStringLiteral("松手可移回候选区")
                                   : QStringLiteral("可直接拖到答案区，也可点按增删"));
}

} // namespace parlowen
