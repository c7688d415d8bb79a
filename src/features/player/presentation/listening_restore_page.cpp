#include "features/player/presentation/listening_restore_page.h"

#include "core/async/task.h"
#include "playback/snippet_playback.h"
#include "playback/playback_speed_preferences_service.h"
#include "features/player/domain/listening_restore_session.h"
#include "features/player/presentation/listening_restore_words.h"
#include "features/player/presentation/restore_summary_view.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/page_app_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("ListeningRestorePage");
// Shown on the title and the section heads.
const QString kKeysHelp = QStringLiteral("回车：提交 / 下一题\n退格：删除最后一个词\n空格：正常速度重播"
                                         "\nTab：在候选词间移动（在候选词上按空格：加入或移除）\nEsc：退出测试");

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame { border: none; background: palette(mid); }"));
    return line;
}

// The column of the answer area or the word bank, headed by its name.
QVBoxLayout* startSection(QWidget* area, const char* name, const QString& title)
{
    area->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 12, 16, 8);
    auto* label = new QLabel(title, area);
    QFont f = label->font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setToolTip(kKeysHelp);
    column->addWidget(label);
    return column;
}

// Fills `box` with a scrolling, wrapping row of tiles; returns the tiles' parent.
QWidget* chipFlow(QWidget* box, const char* name, int margin)
{
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(box);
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

// A filled or outlined button that keeps the keyboard for the page's keys.
QPushButton* pageButton(const char* name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

ListeningRestorePage::ListeningRestorePage(ListeningRestoreArgs args, ListeningRestoreDependencies dependencies,
                                           QWidget* parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_dependencies(std::move(dependencies))
    , m_quiz(m_args.allCues, m_args.sessionCues,
             m_dependencies.random ? m_dependencies.random : ListeningRestoreSessions::unseededRandom())
{
    setObjectName(QStringLiteral("listeningRestorePage"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    if (const PlaybackSpeedPreferencesService* speeds = m_dependencies.speeds) {
        m_slowSpeed = speeds->getSlowPlaySpeed();
        m_fastSpeed = speeds->getFastPlaySpeed();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget(this);
    column->addWidget(m_views);
    m_questionView = new QWidget(m_views);
    m_questionView->setObjectName(QStringLiteral("questionView"));
    buildQuestionView(m_questionView);
    m_views->addWidget(m_questionView);
    m_summaryView = new RestoreSummaryView(m_views);
    m_summaryView->setObjectName(QStringLiteral("summaryView"));
    connect(m_summaryView, &RestoreSummaryView::doneRequested, this, &ListeningRestorePage::closePage);
    connect(m_summaryView, &RestoreSummaryView::againRequested, this, &ListeningRestorePage::restartSession);
    m_views->addWidget(m_summaryView);

    m_dragGhost = new QLabel(this);
    m_dragGhost->setObjectName(QStringLiteral("dragGhost"));
    m_dragGhost->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dragGhost->hide();

    stopPlayback();
    rebuildBank();
    refresh();
}

ListeningRestorePage::~ListeningRestorePage()
{
    // Nothing of the page may go on sounding after it.
    stopPlayback();
}

QString ListeningRestorePage::titleText() const
{
    return QStringLiteral("%1 / %2").arg(m_quiz.currentIndex() + 1).arg(m_quiz.questionCount());
}

void ListeningRestorePage::trackAction(const QString& name) const
{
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
    column->addWidget(buildAnswerArea(view), 1);
    column->addWidget(divider(view));
    column->addWidget(buildWordBank(view), 1);
    column->addWidget(buildBottomBar(view));
}

QWidget* ListeningRestorePage::buildAppBar(QWidget* parent)
{
    // The quiz is the page: the bar stays on its background, the count in its middle.
    auto* bar = new PageAppBar(QString(), parent, {.surface = PageAppBar::Surface::Page, .buttonFocus = Qt::NoFocus});
    bar->setBackLook(QStringLiteral("closeButton"), kLeaveTitle,
                     [](const QColor& color) { return appIcon(AppIcon::Close, color); });
    bar->setBackAction([this] { spawn(kSource, leave()); });
    m_title = bar->titleLabel();
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setToolTip(kKeysHelp);
    QFont f = m_title->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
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

QWidget* ListeningRestorePage::buildAnswerArea(QWidget* parent)
{
    auto* area = new QWidget(parent);
    QVBoxLayout* column = startSection(area, "answerArea", QStringLiteral("答案区"));
    column->setSpacing(8);

    m_answerBox = new RestoreDropBox(true, area);
    m_answerBox->setObjectName(QStringLiteral("answerBox"));
    m_answerChips = chipFlow(m_answerBox, "answerChips", 10);
    m_answerScroll = m_answerBox->findChild<QScrollArea*>();
    auto* boxColumn = static_cast<QVBoxLayout*>(m_answerBox->layout());
    m_answerHint = new QLabel(m_answerBox);
    m_answerHint->setObjectName(QStringLiteral("answerHint"));
    m_answerHint->setAlignment(Qt::AlignCenter);
    m_answerHint->setProperty("textRole", QStringLiteral("secondary"));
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

QWidget* ListeningRestorePage::buildWordBank(QWidget* parent)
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
    connect(m_skipButton, &QPushButton::clicked, this, [this] {
        if (!m_quiz.isSolved())
            advanceOrFinish();
    });
    row->addWidget(m_skipButton);
    m_submitButton = pageButton("submitButton", QStringLiteral("提交"), bar);
    connect(m_submitButton, &QPushButton::clicked, this, &ListeningRestorePage::submit);
    row->addWidget(m_submitButton, 1);
    m_nextButton = pageButton("nextButton", QString(), bar);
    connect(m_nextButton, &QPushButton::clicked, this, &ListeningRestorePage::advanceOrFinish);
    row->addWidget(m_nextButton, 1);
    return bar;
}

// ---- State to screen ---------------------------------------------------------------------

void ListeningRestorePage::rebuildBank()
{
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
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            if (m_quiz.isSolved())
                return;
            m_quiz.toggleBankWord(i);
            refresh();
        });
        connect(chip, &RestoreWordChip::dragStarted, this, [this, chip] { startDrag(chip, true); });
        connect(chip, &RestoreWordChip::dragMoved, this, &ListeningRestorePage::moveDrag);
        connect(chip, &RestoreWordChip::dragReleased, this, &ListeningRestorePage::endDrag);
        m_bankTiles->layout()->addWidget(chip);
        chip->show(); // at once, for the keys and taps that follow
        m_bankWidgets << chip;
    }
}

void ListeningRestorePage::rebuildAnswer()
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
        chip->setDraggable(!m_quiz.isSolved());
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            if (m_quiz.removeWord(i))
                refresh();
        });
        connect(chip, &RestoreWordChip::dragStarted, this, [this, chip] { startDrag(chip, false); });
        connect(chip, &RestoreWordChip::dragMoved, this, &ListeningRestorePage::moveDrag);
        connect(chip, &RestoreWordChip::dragReleased, this, &ListeningRestorePage::endDrag);
        layout->addWidget(chip);
        chip->show();
        m_answerWidgets << chip;
    }
    if (result && !result->isCorrect) {
        for (int i = 0; i < result->missingCount; ++i) {
            auto* slot = new RestoreMissingSlot(m_answerChips);
            slot->setObjectName(QStringLiteral("missingSlot"));
            layout->addWidget(slot);
            slot->show();
        }
    }
}

void ListeningRestorePage::refresh()
{
    if (m_quiz.isShowingSummary()) {
        m_summaryView->showSummary(m_quiz.summary());
        m_views->setCurrentWidget(m_summaryView);
        return;
    }
    m_views->setCurrentWidget(m_questionView);
    m_title->setText(titleText());
    m_editButton->setEnabled(m_quiz.currentIndex() < m_quiz.questionCount() && bool(m_dependencies.showEditPage));

    rebuildAnswer();
    const bool empty = m_quiz.answer().isEmpty();
    m_answerScroll->setVisible(!empty);
    m_answerHint->setVisible(empty);
    m_answerBox->setDashed(empty);
    const std::optional<ValidationResult>& result = m_quiz.result();
    const bool showMessage = result && !result->isCorrect;
    m_message->setText(showMessage ? result->message : QString());
    m_message->setVisible(showMessage);

    for (RestoreWordChip* chip : std::as_const(m_bankWidgets)) {
        const bool used = m_quiz.isBankTileUsed(chip->index());
        chip->setTone(used ? WordTone::bankUsed : WordTone::bankFree);
        chip->setDraggable(!used && !m_quiz.isSolved());
    }

    const bool solved = m_quiz.isSolved();
    m_skipButton->setVisible(!solved);
    m_submitButton->setVisible(!solved);
    m_submitButton->setEnabled(m_quiz.canSubmit());
    m_nextButton->setVisible(solved);
    const bool last = m_quiz.isLastQuestion();
    m_nextButton->setText(last ? QStringLiteral("查看结果") : QStringLiteral("下一题"));
    m_nextButton->setIcon(
        appIcon(last ? AppIcon::Trophy : AppIcon::ArrowForward, colorSchemeFor(palette()).onPrimary, 20));
    m_nextButton->setLayoutDirection(last ? Qt::LeftToRight : Qt::RightToLeft);
    updateDragVisuals();
}

// ---- Playing and moving on ---------------------------------------------------------------

void ListeningRestorePage::play(double rate)
{
    SnippetPlayback* playback = m_dependencies.snippetPlayback;
    if (!playback || m_quiz.questionCount() == 0)
        return;
    const SubtitleCue& cue = m_quiz.currentCue();
    auto request = playback->playFromBounds(m_args.video, cue.startTime, cue.endTime, rate);
    spawn(kSource, std::move(request));
}

void ListeningRestorePage::stopPlayback()
{
    if (SnippetPlayback* playback = m_dependencies.snippetPlayback) {
        auto request = playback->stop();
        spawn(kSource, std::move(request));
    }
}

void ListeningRestorePage::submit()
{
    if (m_quiz.submit())
        refresh();
}

void ListeningRestorePage::advanceOrFinish()
{
    cancelDrag();
    stopPlayback();
    const qsizetype before = m_quiz.currentIndex();
    m_quiz.advanceOrFinish();
    if (m_quiz.currentIndex() != before)
        rebuildBank();
    refresh();
    setFocus(Qt::OtherFocusReason);
}

void ListeningRestorePage::restartSession()
{
    stopPlayback();
    m_quiz.restart();
    rebuildBank();
    refresh();
    setFocus(Qt::OtherFocusReason);
}

void ListeningRestorePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void ListeningRestorePage::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool summary = m_quiz.isShowingSummary();
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_drag)
            cancelDrag();
        else if (summary)
            closePage();
        else
            spawn(kSource, leave());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (summary)
            break;
        if (m_quiz.isSolved())
            advanceOrFinish();
        else
            submit();
        break;
    case Qt::Key_Backspace:
        if (!summary && m_quiz.removeLastWord())
            refresh();
        break;
    case Qt::Key_Space:
        if (!summary)
            play(1.0);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace parlowen
