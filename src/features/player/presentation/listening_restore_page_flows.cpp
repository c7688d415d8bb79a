// The listening-restore page's longer flows: the summary, dragging words,
// leaving, editing the current cue, and opening the page.

#include "features/player/presentation/listening_restore_page.h"

#include "core/async/task.h"
#include "playback/snippet_playback.h"
#include "features/player/presentation/listening_restore_words.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_host.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Names this page as the source of the tasks spawned and guarded here.
const QString kSource = QStringLiteral("ListeningRestorePage");

} // namespace

// ---- Summary -----------------------------------------------------------------------------

void ListeningRestorePage::buildSummaryView(QWidget* view)
{
    // Stretches above the icon and below the card centre the icon, headline, incomplete note and
    // stats card, with the two buttons at the bottom.
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    m_summaryIcon = new QLabel(view);
    m_summaryIcon->setObjectName(QStringLiteral("summaryIcon"));
    m_summaryIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_summaryIcon);
    m_summaryHeadline = new QLabel(view);
    m_summaryHeadline->setObjectName(QStringLiteral("summaryHeadline"));
    m_summaryHeadline->setAlignment(Qt::AlignCenter);
    QFont headline = m_summaryHeadline->font();
    headline.setPixelSize(24);
    headline.setWeight(QFont::Bold);
    m_summaryHeadline->setFont(headline);
    column->addWidget(m_summaryHeadline);
    // refreshSummary shows or hides this note according to whether the session was complete.
    m_summaryIncomplete = new QLabel(QStringLiteral("（未完成）"), view);
    m_summaryIncomplete->setObjectName(QStringLiteral("summaryIncomplete"));
    m_summaryIncomplete->setAlignment(Qt::AlignCenter);
    m_summaryIncomplete->setProperty("textRole", QStringLiteral("secondary"));
    column->addWidget(m_summaryIncomplete);

    m_summaryRows = new QFrame(view);
    m_summaryRows->setObjectName(QStringLiteral("summaryCard"));
    m_summaryRows->setStyleSheet(QStringLiteral("QFrame#summaryCard { background: palette(base);"
                                                " border: 1px solid palette(mid); border-radius: 12px; }"));
    m_summaryRows->setMaximumWidth(480);
    // The card owns the grid; refreshSummary fills it anew each time, and here it only gets its
    // margins.
    new QGridLayout(m_summaryRows);
    m_summaryRows->layout()->setContentsMargins(20, 12, 20, 12);
    column->addWidget(m_summaryRows, 0, Qt::AlignHCenter);
    // The card's width stays between 280 and 480 pixels.
    m_summaryRows->setMinimumWidth(280);
    column->addStretch(1);

    auto* done = new QPushButton(QStringLiteral("完成，返回播放器"), view);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setFocusPolicy(Qt::NoFocus);
    connect(done, &QPushButton::clicked, this, &ListeningRestorePage::closePage);
    column->addWidget(done);
    auto* again = new QPushButton(QStringLiteral("再测一次"), view);
    again->setObjectName(QStringLiteral("againButton"));
    again->setFocusPolicy(Qt::NoFocus);
    again->setStyleSheet(kOutlinedButtonStyle);
    connect(again, &QPushButton::clicked, this, &ListeningRestorePage::restartSession);
    column->addWidget(again);
}

void ListeningRestorePage::refreshSummary()
{
    // Rebuilds the whole summary from the quiz on each call.
    const ListeningRestoreSummary summary = m_quiz.summary();
    const bool complete = summary.complete();
    // A complete session gets the correct-word fill colour and the celebration icon; one ended
    // early gets the primary colour and the pending icon.
    const QColor iconColor = complete ? wordToneFill(WordTone::correct) : colorSchemeFor(palette()).primary;
    m_summaryIcon->setPixmap(
        restoreIcon(complete ? RestoreIcon::celebration : RestoreIcon::pending, iconColor, 72).pixmap(72, 72));
    m_summaryHeadline->setText(complete ? QStringLiteral("练习完成！") : QStringLiteral("练习中途结束"));
    m_summaryIncomplete->setVisible(!complete);

    auto* grid = static_cast<QGridLayout*>(m_summaryRows->layout());
    // Each takeAt(0) removes the first item and deletes its label, so repeated refreshes never
    // stack old rows under new ones.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QList<std::pair<QString, QString>> rows{
        {QStringLiteral("总题数"), QString::number(summary.total)},
        {QStringLiteral("答对题数"), QString::number(summary.correct)},
        {QStringLiteral("已作答"), QString::number(summary.answered)},
        {QStringLiteral("首次即对"), QString::number(summary.firstTry)},
    };
    // The average row appears only when the summary yields a value, shown with one decimal; for
    // example, 1.666 reads 1.7.
    if (const std::optional<double> average = summary.averageAttempts())
        rows.append({QStringLiteral("平均尝试次数"), QString::number(*average, 'f', 1)});
    for (int i = 0; i < rows.size(); ++i) {
        auto* label = new QLabel(rows[i].first, m_summaryRows);
        label->setObjectName(QStringLiteral("statLabel"));
        auto* value = new QLabel(rows[i].second, m_summaryRows);
        value->setObjectName(QStringLiteral("statValue"));
        // Each value is tagged with its row's label as a property.
        value->setProperty("statLabel", rows[i].first);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont f = value->font();
        f.setWeight(QFont::DemiBold);
        value->setFont(f);
        // Row i puts the label in column 0 and the right-aligned value in column 1.
        grid->addWidget(label, i, 0);
        grid->addWidget(value, i, 1);
    }
}

// ---- Drops -------------------------------------------------------------------------------

qsizetype ListeningRestorePage::insertionPoint(qsizetype chip, int x, int chipWidth)
{
    // The left half of a chip inserts before it and the right half after it. With chip 2 and width
    // 80, x 30 gives 2 and x 50 gives 3; a width of zero or less always gives chip + 1.
    return chipWidth > 0 && x < chipWidth / 2 ? chip : chip + 1;
}

bool ListeningRestorePage::dropBankTileOnAnswer(qsizetype bankIdx, qsizetype to)
{
    // Each drop refreshes only when the quiz accepted it; a rejected move returns false and leaves
    // the screen as it was.
    if (!m_quiz.insertWordFromBank(bankIdx, to))
        return false;
    refresh();
    return true;
}

bool ListeningRestorePage::dropAnswerChipOnAnswer(qsizetype from, qsizetype to)
{
    if (!m_quiz.reorderWord(from, to))
        return false;
    refresh();
    return true;
}

bool ListeningRestorePage::dropAnswerChipOnBank(qsizetype from)
{
    if (!m_quiz.removeWord(from))
        return false;
    refresh();
    return true;
}

void ListeningRestorePage::startDrag(RestoreWordChip* chip, bool fromBank)
{
    // A drag starts only when none is running, the question is unsolved, and a bank tile is not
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
    // The ghost is drawn as a primary-coloured chip holding the dragged word.
    m_dragGhost->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px;"
                       " padding: 6px 12px; font-size: 16px; }")
            .arg(colorSchemeFor(palette()).primary.name(), colorSchemeFor(palette()).onPrimary.name()));
    m_dragGhost->adjustSize();
    m_dragGhost->raise();
    m_dragGhost->show();
    updateDragVisuals();
}

void ListeningRestorePage::moveDrag(QPoint globalPos)
{
    if (!m_drag)
        return;
    const QPoint local = mapFromGlobal(globalPos);
    m_dragGhost->move(local - QPoint(m_dragGhost->width() / 2, m_dragGhost->height() / 2));
    // Each move clears the previous target first, so a pointer over no drop area leaves no target.
    m_drag->insertion.reset();
    m_drag->overBank = false;
    // What lies under the pointer, the ghost aside.
    QWidget* under = childAt(local);
    // Walks from the widget under the pointer up to the page, and the first match wins. A chip in
    // the answer gives a before-or-after position; the answer box elsewhere gives the end of the
    // answer; the bank box marks a return to the bank.
    for (QWidget* w = under; w && w != this; w = w->parentWidget()) {
        if (auto* chip = qobject_cast<RestoreWordChip*>(w); chip && m_answerWidgets.contains(chip)) {
            const QPoint inChip = chip->mapFromGlobal(globalPos);
            m_drag->insertion = insertionPoint(chip->index(), inChip.x(), chip->width());
            break;
        }
        if (w == m_answerBox) {
            // For example, with three words in the answer this is 3, after the last chip.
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

void ListeningRestorePage::endDrag(QPoint globalPos)
{
    if (!m_drag)
        return;
    // The target is recomputed at the release point, copied, and the drag cleared before dropping,
    // so the drop's refresh sees no drag in progress.
    moveDrag(globalPos);
    const Drag drag = *m_drag;
    cancelDrag();
    if (drag.insertion) {
        if (drag.fromBank)
            dropBankTileOnAnswer(drag.bankIdx, *drag.insertion);
        else
            dropAnswerChipOnAnswer(drag.answerIdx, *drag.insertion);
    } else if (drag.overBank && !drag.fromBank) {
        // Dropping over the bank counts only for answer chips; a bank tile released over the bank
        // does nothing.
        dropAnswerChipOnBank(drag.answerIdx);
    }
}

void ListeningRestorePage::cancelDrag()
{
    if (!m_drag)
        return;
    m_drag.reset();
    m_dragGhost->hide();
    updateDragVisuals();
}

void ListeningRestorePage::updateDragVisuals()
{
    std::optional<qsizetype> insertion;
    bool bankTarget = false;
    if (m_drag) {
        // Only a bank drag passes a bank index to canAcceptAnswerDrop, and only an answer drag
        // passes a source position.
        const std::optional<qsizetype> bankIdx = m_drag->fromBank ? std::optional(m_drag->bankIdx) : std::nullopt;
        const std::optional<qsizetype> from = m_drag->fromBank ? std::nullopt : std::optional(m_drag->answerIdx);
        // The insertion marker appears only where the quiz would accept the drop.
        if (m_drag->insertion && m_quiz.canAcceptAnswerDrop(bankIdx, from, *m_drag->insertion))
            insertion = m_drag->insertion;
        bankTarget = m_drag->overBank && !m_drag->fromBank;
    }
    const qsizetype count = m_answerWidgets.size();
    for (RestoreWordChip* chip : std::as_const(m_answerWidgets)) {
        RestoreWordChip::Edge edge = RestoreWordChip::Edge::none;
        // Position i marks chip i's left edge, and a position equal to count marks the last chip's
        // right edge. With 3 chips, positions 0 to 2 light left edges and 3 lights chip 2's right
        // edge.
        if (insertion && *insertion == chip->index())
            edge = RestoreWordChip::Edge::left;
        else if (insertion && *insertion == count && chip->index() == count - 1)
            edge = RestoreWordChip::Edge::right;
        chip->setIndicator(edge);
    }
    // With no chips there is no edge to mark, so the whole answer box highlights instead.
    m_answerBox->setHighlighted(insertion.has_value() && count == 0);
    m_bankBox->setHighlighted(bankTarget);
    // The hints follow the drag: one text while dragging, another while idle, and the bank hint
    // changes only while an answer chip hovers over the bank.
    m_answerHint->setText(m_drag ? QStringLiteral("拖到这里加入答案") : QStringLiteral("从候选区拖词到这里"));
    m_bankHint->setText(bankTarget ? QStringLiteral("松手可移回候选区")
                                   : QStringLiteral("可直接拖到答案区，也可点按增删"));
}

// ---- Leaving -----------------------------------------------------------------------------

void ListeningRestorePage::closePage()
{
    // Emits closeRequested at most once, even when several close paths arrive.
    if (m_closing)
        return;
    m_closing = true;
    stopPlayback();
    Q_EMIT closeRequested();
}

QCoro::Task<void> ListeningRestorePage::leave()
{
    // On the summary the page closes directly; while the dialog is open, further calls return at
    // once.
    if (m_quiz.isShowingSummary()) {
        closePage();
        co_return;
    }
    if (m_leaveDialog)
        co_return;
    QPointer<ListeningRestorePage> self(this);
    const qsizetype answered = m_quiz.answeredCount();
    auto* dialog = new CompactAlertDialog(this);
    dialog->setObjectName(QStringLiteral("leaveDialog"));
    dialog->setTitle(kLeaveTitle);
    dialog->setContentText(
        answered == 0 ? QStringLiteral("确定要退出测试吗？")
                      : QStringLiteral("已答 %1 / %2 题，确定要退出吗？").arg(answered).arg(m_quiz.questionCount()));
    dialog->addAction(QStringLiteral("继续练习"), QDialog::Rejected);
    dialog->addAction(QStringLiteral("退出"), QDialog::Accepted);
    m_leaveDialog = dialog;
    auto shown = Navigator::showDialogFrom(this, dialog);
    const int result = co_await std::move(shown);
    // The page may be destroyed while the dialog waits; a destroyed page or any result but
    // Accepted ends the flow here.
    if (!self || result != QDialog::Accepted)
        co_return;
    cancelDrag();
    stopPlayback();
    // With nothing answered the page closes; otherwise the summary shows the partial session.
    if (m_quiz.answeredCount() == 0) {
        closePage();
        co_return;
    }
    m_quiz.showSummary();
    refresh();
}

// ---- Editing the current cue -------------------------------------------------------------

QCoro::Task<void> ListeningRestorePage::editCurrentCue()
{
    const std::optional<qsizetype> position = m_quiz.currentCuePosition();
    // Returns without effect when the current question has no position, no edit page was supplied,
    // or the summary is showing.
    if (!position || !m_dependencies.showEditPage || m_quiz.isShowingSummary())
        co_return;
    trackAction(kEditEvent);
    QPointer<ListeningRestorePage> self(this);
    const QList<SubtitleCue>& cues = m_quiz.allCues();
    SubtitleEditPageArgs args;
    args.cue = cues[*position];
    if (*position > 0)
        args.previousCue = cues[*position - 1];
    // Neighbours are passed only when they exist in the full list.
    if (*position + 1 < cues.size())
        args.nextCue = cues[*position + 1];
    args.video = m_args.video;
    args.readOnlyText = true;
    args.blurTextContent = true;
    // The preview callbacks hold a QPointer, so calls after the page is gone do nothing.
    args.onPreviewRange = [self](std::chrono::microseconds start, std::chrono::microseconds end,
                                 bool) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto preview = self->playEditedSegment(start, end);
        co_await std::move(preview);
    };
    SnippetPlayback* playback = m_dependencies.snippetPlayback;
    args.onStopPreview = [self, playback]() -> QCoro::Task<void> {
        if (!self || !playback)
            co_return;
        auto stop = playback->stop();
        co_await std::move(stop);
    };
    auto page = m_dependencies.showEditPage(this, std::move(args));
    const std::optional<SubtitleBoundaryEditResult> result = co_await std::move(page);
    if (!self || !result)
        co_return;
    // The quiz takes the new list before the opener is told.
    QList<SubtitleCue> updated = result->applyToList(m_quiz.allCues());
    applyEditedCues(updated);
    // The opener's failure stays the opener's: reported, never thrown here.
    if (const auto callback = m_args.onSubtitlesUpdated) {
        // The opener's task is started inside guarded and spawned without awaiting, so the snack
        // bar shows before storing finishes, whatever its result.
        guarded(kSource, [&] {
            auto update = callback(std::move(updated));
            spawn(kSource, std::move(update));
        });
    }
    // The page may be gone after the edit page's await, hence the check.
    if (self)
        SnackBarHost::ensureFor(this)->showSnackBar(kEditedMessage);
}

void ListeningRestorePage::applyEditedCues(const QList<SubtitleCue>& cues)
{
    // Drag and sound end before the quiz swaps cues; the bank is then rebuilt for the changed
    // question.
    cancelDrag();
    stopPlayback();
    m_quiz.applyEditedCues(cues);
    rebuildBank();
    refresh();
    setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> ListeningRestorePage::playEditedSegment(std::chrono::microseconds start,
                                                          std::chrono::microseconds end)
{
    SnippetPlayback* playback = m_dependencies.snippetPlayback;
    if (!playback)
        co_return;
    // Previews always play at normal speed.
    auto request = playback->playFromBounds(m_args.video, start, end, 1.0);
    co_await std::move(request);
}

// ---- Opening -----------------------------------------------------------------------------

QCoro::Task<void> openListeningRestorePage(QWidget* context, ListeningRestoreArgs args,
                                           ListeningRestoreDependencies dependencies)
{
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    // Without a navigator or session cues the page is never opened.
    if (!navigator || args.sessionCues.isEmpty())
        co_return;
    QPointer<Navigator> guard(navigator);
    Route route{RouteSettings{ListeningRestorePage::kRouteName, {}},
                [args = std::move(args), dependencies = std::move(dependencies), guard]() -> QWidget* {
                    auto* page = new ListeningRestorePage(args, dependencies);
                    // Pops only while this page is still on top, so a late request cannot pop
                    // another page.
                    QObject::connect(page, &ListeningRestorePage::closeRequested, page, [page, guard] {
                        if (guard && guard->currentPage() == page)
                            guard->pop();
                    });
                    return page;
                }};
    auto pushed = navigator->push(std::move(route));
    co_await std::move(pushed);
}

} // namespace parlowen
