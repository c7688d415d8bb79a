// The listening-restore page's longer flows: dragging words, leaving,
// editing the current cue, and opening the page.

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

const QString kSource = QStringLiteral("ListeningRestorePage");

} // namespace

// ---- Summary -----------------------------------------------------------------------------

// ---- Drops -------------------------------------------------------------------------------

qsizetype ListeningRestorePage::insertionPoint(qsizetype chip, int x, int chipWidth)
{
    return chipWidth > 0 && x < chipWidth / 2 ? chip : chip + 1;
}

bool ListeningRestorePage::dropBankTileOnAnswer(qsizetype bankIdx, qsizetype to)
{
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
    if (m_drag || m_quiz.isSolved() || (fromBank && m_quiz.isBankTileUsed(chip->index())))
        return;
    Drag drag;
    drag.fromBank = fromBank;
    (fromBank ? drag.bankIdx : drag.answerIdx) = chip->index();
    if (!fromBank)
        drag.bankIdx = m_quiz.answer()[chip->index()].bankIdx;
    m_drag = drag;
    m_dragGhost->setText(chip->text());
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
    m_drag->insertion.reset();
    m_drag->overBank = false;
    // What lies under the pointer, the ghost aside.
    QWidget* under = childAt(local);
    for (QWidget* w = under; w && w != this; w = w->parentWidget()) {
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

void ListeningRestorePage::endDrag(QPoint globalPos)
{
    if (!m_drag)
        return;
    moveDrag(globalPos);
    const Drag drag = *m_drag;
    cancelDrag();
    if (drag.insertion) {
        if (drag.fromBank)
            dropBankTileOnAnswer(drag.bankIdx, *drag.insertion);
        else
            dropAnswerChipOnAnswer(drag.answerIdx, *drag.insertion);
    } else if (drag.overBank && !drag.fromBank) {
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
        const std::optional<qsizetype> bankIdx = m_drag->fromBank ? std::optional(m_drag->bankIdx) : std::nullopt;
        const std::optional<qsizetype> from = m_drag->fromBank ? std::nullopt : std::optional(m_drag->answerIdx);
        if (m_drag->insertion && m_quiz.canAcceptAnswerDrop(bankIdx, from, *m_drag->insertion))
            insertion = m_drag->insertion;
        bankTarget = m_drag->overBank && !m_drag->fromBank;
    }
    const qsizetype count = m_answerWidgets.size();
    for (RestoreWordChip* chip : std::as_const(m_answerWidgets)) {
        RestoreWordChip::Edge edge = RestoreWordChip::Edge::none;
        if (insertion && *insertion == chip->index())
            edge = RestoreWordChip::Edge::left;
        else if (insertion && *insertion == count && chip->index() == count - 1)
            edge = RestoreWordChip::Edge::right;
        chip->setIndicator(edge);
    }
    m_answerBox->setHighlighted(insertion.has_value() && count == 0);
    m_bankBox->setHighlighted(bankTarget);
    m_answerHint->setText(m_drag ? QStringLiteral("拖到这里加入答案") : QStringLiteral("从候选区拖词到这里"));
    m_bankHint->setText(bankTarget ? QStringLiteral("松手可移回候选区")
                                   : QStringLiteral("可直接拖到答案区，也可点按增删"));
}

// ---- Leaving -----------------------------------------------------------------------------

void ListeningRestorePage::closePage()
{
    if (m_closing)
        return;
    m_closing = true;
    stopPlayback();
    Q_EMIT closeRequested();
}

QCoro::Task<void> ListeningRestorePage::leave()
{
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
    if (!self || result != QDialog::Accepted)
        co_return;
    cancelDrag();
    stopPlayback();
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
    if (!position || !m_dependencies.showEditPage || m_quiz.isShowingSummary())
        co_return;
    trackAction(kEditEvent);
    QPointer<ListeningRestorePage> self(this);
    const QList<SubtitleCue>& cues = m_quiz.allCues();
    SubtitleEditPageArgs args;
    args.cue = cues[*position];
    if (*position > 0)
        args.previousCue = cues[*position - 1];
    if (*position + 1 < cues.size())
        args.nextCue = cues[*position + 1];
    args.video = m_args.video;
    args.readOnlyText = true;
    args.blurTextContent = true;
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
    QList<SubtitleCue> updated = result->applyToList(m_quiz.allCues());
    applyEditedCues(updated);
    // The opener's failure stays the opener's: reported, never thrown here.
    if (const auto callback = m_args.onSubtitlesUpdated) {
        guarded(kSource, [&] {
            auto update = callback(std::move(updated));
            spawn(kSource, std::move(update));
        });
    }
    if (self)
        SnackBarHost::ensureFor(this)->showSnackBar(kEditedMessage);
}

void ListeningRestorePage::applyEditedCues(const QList<SubtitleCue>& cues)
{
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
    auto request = playback->playFromBounds(m_args.video, start, end, 1.0);
    co_await std::move(request);
}

// ---- Opening -----------------------------------------------------------------------------

QCoro::Task<void> openListeningRestorePage(QWidget* context, ListeningRestoreArgs args,
                                           ListeningRestoreDependencies dependencies)
{
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator || args.sessionCues.isEmpty())
        co_return;
    QPointer<Navigator> guard(navigator);
    Route route{RouteSettings{ListeningRestorePage::kRouteName, {}},
                [args = std::move(args), dependencies = std::move(dependencies), guard]() -> QWidget* {
                    auto* page = new ListeningRestorePage(args, dependencies);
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
