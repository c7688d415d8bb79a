/*
 * Builds and drives the listening-restore quiz page. The constructor fills a stacked widget with
 * two views: the question view (app bar, speed buttons, the word board's answer area and bank, and
 * a skip/submit/next bar) and the summary view. refresh() maps m_quiz's state onto both views.
 * Buttons, the board's answerChanged signal and keys change m_quiz and then call refresh(); moving
 * to another question or restarting first rebuilds the board's bank. Playback goes through the
 * optional SnippetPlayback as spawned tasks, stopped whenever the question changes or the page
 * closes. openListeningRestorePage pushes the page as a route that pops itself on closeRequested.
 */
#include "features/player/presentation/listening_restore_page.h"

#include "core/async/task.h"
#include "playback/snippet_playback.h"
#include "playback/playback_speed_preferences_service.h"
#include "features/player/domain/listening_restore_session.h"
#include "features/player/presentation/cue_edit_outcome.h"
#include "features/player/presentation/listening_restore_words.h"
#include "features/player/presentation/restore_summary_view.h"
#include "features/player/presentation/restore_word_board.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

// Passed as the source to spawn and cueEditOutcome for every task this page starts.
const QString kSource = QStringLiteral("ListeningRestorePage");
// A one-pixel horizontal rule in the palette's mid colour, placed above and below the answer area.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame { border: none; background: palette(mid); }"));
    return line;
}

// A filled or outlined button that keeps the keyboard for the page's keys.
QPushButton* pageButton(const char* name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // NoFocus keeps a click from taking focus off the page, so Enter, Space and Backspace still
    // reach keyPressEvent afterwards.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// m_quiz is built from m_args after the move into it, which works because m_args and
// m_dependencies are declared before m_quiz; an empty random source falls back to an unseeded
// generator.
ListeningRestorePage::ListeningRestorePage(ListeningRestoreArgs args, ListeningRestoreDependencies dependencies,
                                           QWidget* parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_dependencies(std::move(dependencies))
    , m_quiz(m_args.allCues, m_args.sessionCues,
             m_dependencies.random ? m_dependencies.random : ListeningRestoreSessions::unseededRandom())
{
    setObjectName(QStringLiteral("listeningRestorePage"));
    // StrongFocus lets the page itself hold the keyboard, so keyPressEvent sees the exercise's
    // keys.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    // Without a speeds service the slow and fast rates keep their defaults of 0.5 and 1.5.
    if (const PlaybackSpeedPreferencesService* speeds = m_dependencies.speeds) {
        m_slowSpeed = speeds->getSlowPlaySpeed();
        m_fastSpeed = speeds->getFastPlaySpeed();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget(this);
    column->addWidget(m_views);
    // The board must exist before buildQuestionView, which asks it for the answer area and the
    // word bank; every answer change it reports re-runs refresh().
    m_board = new RestoreWordBoard(m_quiz, this);
    connect(m_board, &RestoreWordBoard::answerChanged, this, &ListeningRestorePage::refresh);
    m_questionView = new QWidget(m_views);
    m_questionView->setObjectName(QStringLiteral("questionView"));
    buildQuestionView(m_questionView);
    m_views->addWidget(m_questionView);
    m_summaryView = new RestoreSummaryView(m_views);
    m_summaryView->setObjectName(QStringLiteral("summaryView"));
    connect(m_summaryView, &RestoreSummaryView::doneRequested, this, &ListeningRestorePage::closePage);
    connect(m_summaryView, &RestoreSummaryView::againRequested, this, &ListeningRestorePage::restartSession);
    m_views->addWidget(m_summaryView);

    // Construction ends by stopping any snippet still playing, filling the bank for the first
    // question and showing it.
    stopPlayback();
    m_board->rebuildBank();
    refresh();
}

ListeningRestorePage::~ListeningRestorePage()
{
    // Nothing of the page may go on sounding after it.
    stopPlayback();
}

QString ListeningRestorePage::titleText() const
{
    // One-based position; for example, index 0 of 5 questions reads "1 / 5".
    return QStringLiteral("%1 / %2").arg(m_quiz.currentIndex() + 1).arg(m_quiz.questionCount());
}

void ListeningRestorePage::trackAction(const QString& name) const
{
    // Tracking is optional; with no callback the action is dropped.
    if (m_dependencies.trackAction)
        m_dependencies.trackAction(name);
}

// ---- Views -------------------------------------------------------------------------------

void ListeningRestorePage::buildQuestionView(QWidget* view)
{
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar(view));
    column->addWidget(buildPlaybackRow(view));
    column->addWidget(divider(view));
    // The answer area and the word bank both take stretch 1, so they split evenly the height the
    // fixed bars leave.
    column->addWidget(m_board->buildAnswerArea(view), 1);
    column->addWidget(divider(view));
    column->addWidget(m_board->buildWordBank(view), 1);
    column->addWidget(buildBottomBar(view));
}

QWidget* ListeningRestorePage::buildAppBar(QWidget* parent)
{
    // The quiz is the page: the bar stays on its background, the count in its middle.
    auto* bar = new PageAppBar(QString(), parent, {.surface = PageAppBar::Surface::Page, .buttonFocus = Qt::NoFocus},
                               [this] { spawn(kSource, leave()); });
    // The back button is drawn as a close icon; the callback given to the bar above spawns
    // leave(), the same flow Escape uses.
    bar->setBackLook(QStringLiteral("closeButton"), kLeaveTitle,
                     [](const QColor& color) { return appIcon(AppIcon::Close, color); });
    m_title = bar->titleLabel();
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    // The title's tooltip carries the keyboard help text.
    m_title->setToolTip(kRestoreKeysHelp);
    QFont f = m_title->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    // refresh() sets whether this button is enabled. A click spawns editCurrentCue(), which itself
    // returns at once when editing is not possible.
    m_editButton = bar->addIconAction(QStringLiteral("editSubtitleButton"), kEditTooltip,
                                      [](const QColor& color) { return appIcon(AppIcon::Edit, color); });
    connect(m_editButton, &QToolButton::clicked, this, [this] { spawn(kSource, editCurrentCue()); });
    return bar;
}

QWidget* ListeningRestorePage::buildPlaybackRow(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("playbackRow"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 8, 16, 12);
    row->setSpacing(12);
    row->addStretch(1);
    // Each button reads its rate through a function at click time, so changes to m_slowSpeed or
    // m_fastSpeed after building still apply. Only the emphasised (normal) button keeps the filled
    // look.
    auto add = [&](const char* name, const QString& text, bool emphasised, std::function<double()> rate) {
        auto* button = pageButton(name, text, box);
        if (!emphasised) {
            button->setStyleSheet(kOutlinedButtonStyle);
        }
        connect(button, &QPushButton::clicked, this, [this, rate] { play(rate()); });
        row->addWidget(button);
    };
    add("playSlowButton", QStringLiteral("慢速"), false, [this] { return m_slowSpeed; });
    add("playNormalButton", QStringLiteral("正常"), true, [] { return 1.0; });
    add("playFastButton", QStringLiteral("快速"), false, [this] { return m_fastSpeed; });
    row->addStretch(1);
    return box;
}

QWidget* ListeningRestorePage::buildBottomBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("bottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 16);
    row->setSpacing(12);
    m_skipButton = pageButton("skipButton", QStringLiteral("跳过"), bar);
    m_skipButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: palette(text);"
                                               " text-decoration: underline; font-weight: normal; padding: 8px 8px; }"
                                               "QPushButton:hover { background: rgba(127, 127, 127, 0.08); }"));
    // Skip only acts on an unsolved question; once a question is solved this button is hidden and
    // Next moves on instead.
    connect(m_skipButton, &QPushButton::clicked, this, [this] {
        if (!m_quiz.isSolved())
            advanceOrFinish();
    });
    row->addWidget(m_skipButton);
    m_submitButton = pageButton("submitButton", QStringLiteral("提交"), bar);
    connect(m_submitButton, &QPushButton::clicked, this, &ListeningRestorePage::submit);
    row->addWidget(m_submitButton, 1);
    // The text and icon start empty; refresh() sets them according to whether this is the last
    // question.
    m_nextButton = pageButton("nextButton", QString(), bar);
    connect(m_nextButton, &QPushButton::clicked, this, &ListeningRestorePage::advanceOrFinish);
    row->addWidget(m_nextButton, 1);
    return bar;
}

// ---- State to screen ---------------------------------------------------------------------

void ListeningRestorePage::refresh()
{
    // While the summary shows, it replaces the question view whole, and none of the question
    // widgets are updated.
    if (m_quiz.isShowingSummary()) {
        m_summaryView->showSummary(m_quiz.summary());
        m_views->setCurrentWidget(m_summaryView);
        return;
    }
    m_views->setCurrentWidget(m_questionView);
    m_title->setText(titleText());
    // Editing is offered only while the index points at a question and an edit page was supplied.
    m_editButton->setEnabled(m_quiz.currentIndex() < m_quiz.questionCount() && bool(m_dependencies.showEditPage));

    m_board->refresh();

    // Solving swaps the skip and submit pair for the single next button.
    const bool solved = m_quiz.isSolved();
    m_skipButton->setVisible(!solved);
    m_submitButton->setVisible(!solved);
    // Submit stays disabled until the quiz reports the answer can be submitted.
    m_submitButton->setEnabled(m_quiz.canSubmit());
    m_nextButton->setVisible(solved);
    const bool last = m_quiz.isLastQuestion();
    m_nextButton->setText(last ? QStringLiteral("查看结果") : QStringLiteral("下一题"));
    m_nextButton->setIcon(
        appIcon(last ? AppIcon::Trophy : AppIcon::ArrowForward, colorSchemeFor(palette()).onPrimary, 20));
    // RightToLeft places the forward arrow after the text; on the last question the trophy stays
    // before its text.
    m_nextButton->setLayoutDirection(last ? Qt::LeftToRight : Qt::RightToLeft);
}

// ---- Playing and moving on ---------------------------------------------------------------

void ListeningRestorePage::play(double rate)
{
    // Does nothing without a playback service or without questions. Otherwise it plays the current
    // cue from its start to its end at the given rate (for example 0.5 from the slow button), and
    // the request runs on without being awaited.
    SnippetPlayback* playback = m_dependencies.snippetPlayback;
    if (!playback || m_quiz.questionCount() == 0)
        return;
    const SubtitleCue& cue = m_quiz.currentCue();
    auto request = playback->playFromBounds(m_args.video, cue.startTime, cue.endTime, rate);
    spawn(kSource, std::move(request));
}

void ListeningRestorePage::stopPlayback()
{
    // The stop is spawned rather than awaited, so callers go on before playback has actually
    // ended.
    if (SnippetPlayback* playback = m_dependencies.snippetPlayback) {
        auto request = playback->stop();
        spawn(kSource, std::move(request));
    }
}

void ListeningRestorePage::submit()
{
    // The screen refreshes only when the quiz accepted the submission; a rejected submit leaves it
    // unchanged.
    if (m_quiz.submit())
        refresh();
}

void ListeningRestorePage::advanceOrFinish()
{
    // A drag in progress and a playing sentence belong to the old question, so both end before the
    // quiz moves.
    m_board->cancelDrag();
    stopPlayback();
    // The bank is rebuilt only when the current index actually moved, so an advance that leaves
    // the index where it was keeps the bank.
    const qsizetype before = m_quiz.currentIndex();
    m_quiz.advanceOrFinish();
    if (m_quiz.currentIndex() != before)
        m_board->rebuildBank();
    refresh();
    // Focus returns to the page so its keys keep working after the change.
    setFocus(Qt::OtherFocusReason);
}

void ListeningRestorePage::restartSession()
{
    stopPlayback();
    // Restarting resets the quiz, then refills the bank before refresh() so the first question
    // shows its own words.
    m_quiz.restart();
    m_board->rebuildBank();
    refresh();
    setFocus(Qt::OtherFocusReason);
}

void ListeningRestorePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Taking focus on every show lets the keys work without a click first.
    setFocus(Qt::OtherFocusReason);
}

void ListeningRestorePage::keyPressEvent(QKeyEvent* event)
{
    // Combinations with Ctrl, Alt or Meta go to the base class; Shift alone is let through to the
    // cases below.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool summary = m_quiz.isShowingSummary();
    switch (event->key()) {
    // Escape first cancels a drag. Otherwise it closes at once on the summary, or asks through
    // leave() on a question.
    case Qt::Key_Escape:
        if (m_board->isDragging())
            m_board->cancelDrag();
        else if (summary)
            closePage();
        else
            spawn(kSource, leave());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter does nothing on the summary; on a question it submits, or moves on once the
        // question is solved.
        if (summary)
            break;
        if (m_quiz.isSolved())
            advanceOrFinish();
        else
            submit();
        break;
    case Qt::Key_Backspace:
        // The screen refreshes only when a word was actually removed, so Backspace on an empty
        // answer changes nothing.
        if (!summary && m_quiz.removeLastWord())
            refresh();
        break;
    case Qt::Key_Space:
        if (!summary)
            play(1.0);
        break;
    // Other keys go to the base class unaccepted; every key handled above is accepted, even when
    // it changed nothing.
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---- Leaving -----------------------------------------------------------------------------

void ListeningRestorePage::closePage()
{
    // m_closing makes closeRequested fire at most once, however many close paths arrive.
    if (m_closing)
        return;
    m_closing = true;
    stopPlayback();
    Q_EMIT closeRequested();
}

// On the summary there is nothing left to lose, so it closes directly. A second call while the
// dialog is open returns without opening another.
QCoro::Task<void> ListeningRestorePage::leave()
{
    if (m_quiz.isShowingSummary()) {
        closePage();
        co_return;
    }
    if (m_leaveDialog)
        co_return;
    // The page may be destroyed while the dialog waits, hence the QPointer check after the await.
    QPointer<ListeningRestorePage> self(this);
    // With nothing answered the plain question is shown; otherwise, for example, 2 of 5 answered
    // reads "2 / 5".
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
    // Only the exit action returns Accepted; continuing returns Rejected and leaves the quiz as it
    // was.
    const int result = co_await std::move(shown);
    if (!self || result != QDialog::Accepted)
        co_return;
    m_board->cancelDrag();
    stopPlayback();
    // The count is read again after the await. When nothing was answered the page closes without a
    // summary; otherwise the summary shows what was done.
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
    // Returns without effect when the current question has no position in the full list, no edit
    // page was supplied, or the summary is showing.
    const std::optional<qsizetype> position = m_quiz.currentCuePosition();
    if (!position || !m_dependencies.showEditPage || m_quiz.isShowingSummary())
        co_return;
    trackAction(kEditEvent);
    QPointer<ListeningRestorePage> self(this);
    const QList<SubtitleCue>& cues = m_quiz.allCues();
    SubtitleEditPageArgs args;
    args.cue = cues[*position];
    // Neighbours are passed only when they exist: none before the first cue of the list, none
    // after the last.
    if (*position > 0)
        args.previousCue = cues[*position - 1];
    if (*position + 1 < cues.size())
        args.nextCue = cues[*position + 1];
    args.video = m_args.video;
    // Only the timing is editable; the text stays read-only and blurred so the sentence under test
    // stays hidden.
    args.readOnlyText = true;
    args.blurTextContent = true;
    // The preview callbacks hold a QPointer, so a preview requested after the page is gone does
    // nothing.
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
    // An empty result leaves the quiz and the cues untouched.
    if (!self || !result)
        co_return;
    // The edit is applied to the whole list and the quiz takes it first; only then is the opener
    // handed the new list.
    QList<SubtitleCue> updated = result->applyToList(m_quiz.allCues());
    applyEditedCues(updated);
    // Said once the opener has stored the edit; when it has not, its reason instead.
    std::optional<QString> message = kEditedMessage;
    // With no opener the edit stays in this page and the default message is shown; cueEditOutcome
    // may yield no message, and then no snack bar appears.
    if (CueEditOwner owner = m_args.onSubtitlesUpdated) {
        auto taking = cueEditOutcome(std::move(owner), std::move(updated), kEditedMessage, kSource);
        message = co_await std::move(taking);
    }
    // self is checked again because the page may be gone after awaiting the opener.
    if (self && message)
        SnackBarOverlay::ensureFor(this)->showSnackBar(*message);
}

// The order matches advancing: the drag and the sound stop before the quiz swaps cues, then the
// bank is rebuilt for the changed question.
void ListeningRestorePage::applyEditedCues(const QList<SubtitleCue>& cues)
{
    m_board->cancelDrag();
    stopPlayback();
    m_quiz.applyEditedCues(cues);
    m_board->rebuildBank();
    refresh();
    setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> ListeningRestorePage::playEditedSegment(std::chrono::microseconds start,
                                                          std::chrono::microseconds end)
{
    // Previews from the edit page always play at normal speed, whatever the page's speed buttons
    // use.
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
    // Returns at once without a navigator or without session cues, so the page never opens with no
    // questions.
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator || args.sessionCues.isEmpty())
        co_return;
    QPointer<Navigator> guard(navigator);
    Route route{RouteSettings{ListeningRestorePage::kRouteName, {}},
                [args = std::move(args), dependencies = std::move(dependencies), guard]() -> QWidget* {
                    auto* page = new ListeningRestorePage(args, dependencies);
                    // Pops only while this page is still on top, so a late close request cannot
                    // pop some other page.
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
