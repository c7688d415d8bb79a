/*
 * Runs the modal page that edits one subtitle cue. It keeps a working copy of the cue, its two
 * neighbours and the linkage policy. Nudge buttons, waveform drags and link buttons move the
 * bounds through SubtitleBoundaryEditService, and a split divides the text at the cursor with a
 * movable middle point. Each change goes through validate() and then render(), which redraws
 * everything from that state and enables saving only while no validation error is set. Saving
 * stores an edit result and accepts. An event filter keeps the page over its parent window, and
 * releasePage() tears the page down once, whether it ends through done() or through destruction.
 */
#include "features/subtitles/presentation/subtitle_edit_dialog.h"

#include "core/async/task.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/text.h"
#include "features/subtitles/domain/cue_edit_rules.h"
#include "features/subtitles/presentation/subtitle_edit_widgets.h"
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"
#include "platform/widgets/blocked_close_requests.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollArea>
#include <QGridLayout>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeySequence>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

using std::chrono::microseconds;
using std::chrono::milliseconds;

using namespace subtitle_edit_page;

namespace {

const QString kSplitPointInvalid = QStringLiteral("分句时间点无效");
const QString kSplitPartTooShort = QStringLiteral("分句后的两段时长都不能少于 50ms");
const QString kSplitPartEmpty = QStringLiteral("分句后的两句内容都不能为空");
const QString kCueTooShortToSplit = QStringLiteral("当前字幕时长不足 100ms，无法分句");
// Nudge steps in milliseconds, one button each in every time row; e.g. -250 on a start of
// 00:01.100 asks for 00:00.850 before the rules clamp it.
constexpr int kNudges[] = {-250, -50, 50, 250};
// Widest the centred column of cards grows; a wider viewport gives the extra space to the side
// spacers.
constexpr int kContentMaxWidth = 960;

const QString kNoCursor = QStringLiteral("请先把光标放到要分句的位置");
const QString kSelectionNotCollapsed = QStringLiteral("分句仅支持折叠光标，不支持选区");
const QString kCursorAtEdge = QStringLiteral("光标位于句首或句尾，无法分句");
const QString kCannotDetachStart = QStringLiteral("当前句子时长不足，无法断开开始吸附");
const QString kCannotDetachEnd = QStringLiteral("当前句子时长不足，无法断开结束吸附");
const QString kStartLinked = QStringLiteral("已吸附上一句，点击断开");
const QString kStartUnlinked = QStringLiteral("未吸附上一句");
const QString kEndLinked = QStringLiteral("已吸附下一句，点击断开");
const QString kEndUnlinked = QStringLiteral("未吸附下一句");
const QString kDiscardTitle = QStringLiteral("放弃修改？");
const QString kDiscardText = QStringLiteral("这句字幕的修改还没有保存，关闭窗口会丢失这些修改。");
const QString kDiscard = QStringLiteral("放弃修改");

// Keeps a nudged time from going below zero before the rules clamp it; e.g. a start at 100 ms
// nudged by -250 becomes 0, not -150 ms.
microseconds floorAtZero(microseconds t)
{
    return t < microseconds(0) ? microseconds(0) : t;
}

// Maps a split refusal from the rules to the text shown in a snack bar or the validation label;
// the return after the switch covers values outside the listed cases.
QString splitProblemText(cue_edit::SplitProblem problem)
{
    switch (problem) {
    case cue_edit::SplitProblem::cueTooShort:
        return kCueTooShortToSplit;
    case cue_edit::SplitProblem::cursorAtEdge:
        return kCursorAtEdge;
    case cue_edit::SplitProblem::emptyPart:
        return kSplitPartEmpty;
    case cue_edit::SplitProblem::pointInvalid:
        return kSplitPointInvalid;
    case cue_edit::SplitProblem::partTooShort:
        return kSplitPartTooShort;
    }
    return kSplitPointInvalid;
}

} // namespace

// ---- opening ---------------------------------------------------------------

SubtitleEditDialog::SubtitleEditDialog(SubtitleEditPageArgs args, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("subtitleEditPage"));
    setWindowTitle(kTitle);
    setModal(true);
    // The page stands for the window it covers: the window's close button
    // reaches it while it blocks the window.
    setProperty(kTakesWindowCloseProperty, true);

    // The policy is derived once from the incoming cues, and the copy kept in m_initialPolicy is
    // what hasUnsavedEdits compares against.
    m_linkagePolicy = SubtitleBoundaryLinkagePolicy::fromInitialCues(m_args.cue, m_args.nextCue, m_args.previousCue);
    m_initialPolicy = m_linkagePolicy;
    m_currentCue = m_args.cue;
    m_previousCue = m_args.previousCue;
    m_nextCue = m_args.nextCue;

    // The lambda redraws only while the page is open, because releasePage has already released the
    // preview and waveform after that.
    m_preview = new SubtitleEditPreview(m_args.onPreviewRange, m_args.onStopPreview, this);
    connect(m_preview, &SubtitleEditPreview::changed, this, [this] {
        if (isOpen())
            render();
    });

    buildUi();
    // The baseline is read back through fieldText after buildUi has filled the field, so an
    // untouched field compares equal and does not count as an edit.
    m_initialText = fieldText(m_text->textEdit());
    applyStyle();
    followParentWindow();

    // The shortcut checks the save button first, so Ctrl+S does nothing while a validation error
    // has disabled saving.
    auto* save = new QShortcut(QKeySequence::Save, this);
    save->setContext(Qt::WindowShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        if (m_saveButton->isEnabled())
            guarded(kSource, [this] { handleSave(); });
    });

    // Validation runs before the first render so the error label and save button start in the
    // right state. The waveform load starts last, once waveformCues can answer from the working
    // state.
    validate();
    render();
    spawn(kSource, m_waveform->load(true));
}

SubtitleEditDialog::~SubtitleEditDialog()
{
    // The open state has to be read before releasePage sets m_closed; otherwise the destructor
    // could not tell whether done() already ended the page.
    const bool wasOpen = isOpen();
    releasePage();
    // Taken down with its window: whoever awaits the page gets none instead
    // of waiting for ever.
    if (wasOpen)
        Q_EMIT finished(QDialog::Rejected);
}

void SubtitleEditDialog::followParentWindow()
{
    // Without a parent window the page falls back to a 1000×720 size and installs no filter, so it
    // neither follows nor guards any window.
    QWidget* parentWindow = parentWidget() ? parentWidget()->window() : nullptr;
    if (!parentWindow) {
        resize(1000, 720);
        return;
    }
    m_followedWindow = parentWindow;
    // The filter lets the page copy the window's geometry and intercept its close; releasePage
    // removes it again.
    parentWindow->installEventFilter(this);
    setGeometry(parentWindow->geometry());
}

bool SubtitleEditDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Each resize or move of the followed window is copied, so the page keeps covering it exactly.
    if (watched == m_followedWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(m_followedWindow->geometry());
    // The window goes with the page: unsaved edits are not dropped unasked.
    if (watched == m_followedWindow && event->type() == QEvent::Close && isOpen()
        && (m_askingToLeave || hasUnsavedEdits())) {
        // While the discard question is already showing, further close attempts are swallowed
        // without asking again. m_askingToLeave is cleared only once the answer arrives.
        event->ignore();
        if (!m_askingToLeave)
            spawn(kSource, askBeforeTheWindowCloses());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SubtitleEditDialog::closeEvent(QCloseEvent* event)
{
    // The window manager closes the page itself (Alt+F4 while it has the
    // focus): to the learner that is the window, which the page covers.
    if (event->spontaneous() && m_followedWindow && isOpen()) {
        // The close is redirected to the followed window on the next event-loop turn, so it passes
        // through eventFilter's unsaved-edits check. The QPointer covers the window being gone by
        // then.
        event->ignore();
        QPointer<QWidget> window = m_followedWindow;
        QTimer::singleShot(0, window, [window] {
            if (window)
                window->close();
        });
        return;
    }
    QDialog::closeEvent(event);
}

void SubtitleEditDialog::changeEvent(QEvent* event)
{
    // m_saveButton is null until buildUi has run, so an event during construction does nothing.
    // The cache key comparison skips restyling when the application palette is unchanged.
    if (event->type() == QEvent::ApplicationPaletteChange && m_saveButton
        && QApplication::palette().cacheKey() != m_styledFor) {
        applyStyle();
        render();
    }
    QDialog::changeEvent(event);
}

// ---- building ----------------------------------------------------------------

void SubtitleEditDialog::buildUi()
{
    // Zero margins and spacing let the app bar, body and bottom bar meet the window edges.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // App bar: close control and title.
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("editAppBar"));
    appBar->setAttribute(Qt::WA_StyledBackground);
    appBar->setFixedHeight(56);
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(8, 0, 24, 0);
    barLayout->setSpacing(8);
    auto* closeButton = new QToolButton(appBar);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setToolTip(QStringLiteral("关闭"));
    closeButton->setAutoRaise(true);
    closeButton->setIconSize(QSize(20, 20));
    closeButton->setFixedSize(40, 40);
    closeButton->setCursor(Qt::PointingHandCursor);
    // The close control rejects just like the cancel button, so the page ends without a result.
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    barLayout->addWidget(closeButton);
    auto* title = new QLabel(kTitle, appBar);
    title->setObjectName(QStringLiteral("editTitle"));
    barLayout->addWidget(title, 1);
    root->addWidget(appBar);

    // Scrolling body, a centred column of cards.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* scrollContent = new QWidget;
    scrollContent->setObjectName(QStringLiteral("editBodyContent"));
    auto* centring = new QHBoxLayout(scrollContent);
    centring->setContentsMargins(24, 20, 24, 24);
    auto* column = new QWidget(scrollContent);
    column->setMaximumWidth(kContentMaxWidth);
    // The column has stretch 1 and the spacers have stretch 0, so the column fills the width until
    // kContentMaxWidth and the spacers share whatever is left, which centres it.
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);
    scroll->setWidget(scrollContent);
    root->addWidget(scroll, 1);

    // 1. Waveform.
    auto* waveCard = makeCard(column);
    auto* waveLayout = new QVBoxLayout(waveCard);
    waveLayout->setContentsMargins(16, 12, 16, 16);
    waveLayout->setSpacing(8);
    waveLayout->addWidget(makeCaption(QStringLiteral("波形时间轴"), waveCard));
    // The waveform reads cues through a callback rather than a copy, so each redraw sees the
    // page's latest working state.
    SubtitleWaveformPanelDependencies waveform{m_args.waveformService, m_args.video, [this] { return waveformCues(); }};
    m_waveform = new SubtitleWaveformPanel(std::move(waveform), waveCard);
    SubtitleWaveformTimeline* timeline = m_waveform->timeline();
    // Start and end handle drags feed applyDraggedStart and applyDraggedEnd. The middle handle is
    // wired only when split mode begins.
    timeline->setOnStartDragged([this](microseconds t) { guarded(kSource, [&] { applyDraggedStart(t); }); });
    timeline->setOnEndDragged([this](microseconds t) { guarded(kSource, [&] { applyDraggedEnd(t); }); });
    waveLayout->addWidget(m_waveform);
    body->addWidget(waveCard);

    // 2. Text: one field, or the two parts of a split.
    auto* textCard = makeCard(column);
    auto* textLayout = new QVBoxLayout(textCard);
    textLayout->setContentsMargins(16, 12, 16, 16);
    textLayout->setSpacing(8);

    m_text = new SubtitleEditTextPanel(m_args.cue.text, m_args.readOnlyText, m_args.blurTextContent, textCard);
    // Every edit revalidates, so in split mode emptying a part disables saving at once.
    connect(m_text, &SubtitleEditTextPanel::textEdited, this, [this] {
        validate();
        render();
    });
    connect(m_text, &SubtitleEditTextPanel::previewRequested, this, [this] { spawn(kSource, handlePreview()); });
    connect(m_text, &SubtitleEditTextPanel::partPreviewRequested, this,
            [this](int part) { spawn(kSource, handlePreviewSegment(part)); });
    connect(m_text, &SubtitleEditTextPanel::splitRequested, this,
            [this] { guarded(kSource, [this] { enterSplitMode(); }); });
    textLayout->addWidget(m_text);
    body->addWidget(textCard);

    // 3-5. Time rows in one grid so the columns line up.
    auto* timeCard = makeCard(column);
    auto* grid = new QGridLayout(timeCard);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    // The three rows are placed at grid rows 0, 2 and 4, and each row has its label, time box and
    // nudge strip in the same columns.
    const QString rowNames[3] = {QStringLiteral("开始"), QStringLiteral("中间"), QStringLiteral("结束")};
    QList<QWidget*> strips;
    for (int row = 0; row < 3; ++row) {
        QList<QWidget*> cells;
        auto* name = new QLabel(rowNames[row], timeCard);
        name->setProperty("rowLabel", true);
        grid->addWidget(name, 2 * row, 0);
        cells << name;
        m_timeLabels[row] = new QLabel(timeCard);
        m_timeLabels[row]->setObjectName(QStringLiteral("timeLabel%1").arg(row));
        m_timeLabels[row]->setProperty("timeBox", true);
        m_timeLabels[row]->setAlignment(Qt::AlignCenter);
        // The time box has a fixed height so that rows with and without a link button are the same
        // height.
        m_timeLabels[row]->setFixedHeight(34); // rows with and without a link button alike
        m_timeLabels[row]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(m_timeLabels[row], 2 * row, 1);
        cells << m_timeLabels[row];
        // Only the start and end rows get a link button; the middle row is the split point, which
        // has no neighbour.
        if (row != 1) {
            auto* link = new QToolButton(timeCard);
            link->setObjectName(row == 0 ? QStringLiteral("startLinkButton") : QStringLiteral("endLinkButton"));
            link->setProperty("link", true);
            link->setIconSize(QSize(20, 20));
            link->setFixedSize(36, 32);
            link->setCursor(Qt::PointingHandCursor);
            grid->addWidget(link, 2 * row, 2);
            (row == 0 ? m_startLinkButton : m_endLinkButton) = link;
        }
        auto* strip = new QWidget(timeCard);
        auto* stripLayout = new QHBoxLayout(strip);
        stripLayout->setContentsMargins(0, 0, 0, 0);
        stripLayout->setSpacing(10);
        // Each button captures its row and delta by value; e.g. the button labelled "+250ms" in
        // row 2 calls nudgeEnd(250), and "-50ms" in row 1 calls nudgeMiddle(-50).
        for (int i = 0; i < 4; ++i) {
            const int delta = kNudges[i];
            auto* nudge = makeButton(
                QStringLiteral("%1%2ms").arg(delta > 0 ? QStringLiteral("+") : QString()).arg(delta), "nudge", strip);
            nudge->setObjectName(QStringLiteral("nudge%1_%2").arg(row).arg(delta));
            connect(nudge, &QPushButton::clicked, this, [this, row, delta] {
                guarded(kSource, [&] {
                    if (row == 0)
                        nudgeStart(delta);
                    else if (row == 1)
                        nudgeMiddle(delta);
                    else
                        nudgeEnd(delta);
                });
            });
            stripLayout->addWidget(nudge);
        }
        grid->addWidget(strip, 2 * row, 3);
        strips << strip;
        cells << strip;
        // The middle row's cells are kept so that render can show them only in split mode.
        if (row == 1)
            m_middleRow = cells;
    }
    // Column 4 takes the spare width, so the label, time, link and strip columns keep their
    // natural widths.
    grid->setColumnStretch(4, 1);
    // The figure 48 is the scroll content's left and right margins, 24 + 24. The fitter is
    // parented to the card and lives as long as it does.
    new NudgeStripsFitter(grid, strips, timeCard, scroll->viewport(), 48); // 48: the body's side margins
    connect(m_startLinkButton, &QToolButton::clicked, this,
            [this] { guarded(kSource, [this] { detachStartLink(); }); });
    connect(m_endLinkButton, &QToolButton::clicked, this, [this] { guarded(kSource, [this] { detachEndLink(); }); });
    body->addWidget(timeCard);

    // 6. Validation text.
    m_validationLabel = new QLabel(column);
    m_validationLabel->setObjectName(QStringLiteral("validationError"));
    m_validationLabel->setWordWrap(true);
    m_validationLabel->setProperty("error", true);
    body->addWidget(m_validationLabel);
    body->addStretch(1);

    // Bottom bar.
    auto* bottomBar = new QWidget(this);
    bottomBar->setObjectName(QStringLiteral("editBottomBar"));
    bottomBar->setAttribute(Qt::WA_StyledBackground);
    auto* bottom = new QHBoxLayout(bottomBar);
    bottom->setContentsMargins(24, 12, 24, 12);
    bottom->setSpacing(12);
    auto* hint = new QLabel(QStringLiteral("Esc 取消 · Ctrl+S 保存"), bottomBar);
    hint->setProperty("muted", true);
    bottom->addWidget(hint);
    bottom->addStretch(1);
    m_cancelButton = makeButton(QStringLiteral("取消"), "outlined", bottomBar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Cancel rejects, leaving m_result empty.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(m_cancelButton);
    m_saveButton = makeButton(QStringLiteral("保存"), "filled", bottomBar);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { guarded(kSource, [this] { handleSave(); }); });
    bottom->addWidget(m_saveButton);
    root->addWidget(bottomBar);

    // Created last, so the overlay is the newest child and stacks above the bars and the body.
    m_snackBars = new SnackBarOverlay(this);
}

void SubtitleEditDialog::applyStyle()
{
    // The application's palette: the one of this widget also carries what the
    // style sheet sets, and would feed back into it.
    const QPalette source = QApplication::palette();
    // The recorded key is what changeEvent compares against before restyling.
    m_styledFor = source.cacheKey();
    const AppColorScheme c = colorSchemeFor(source);
    setStyleSheet(pageStyleSheet(source));

    if (auto* closeButton = findChild<QToolButton*>(QStringLiteral("closeButton")))
        closeButton->setIcon(appIcon(AppIcon::Close, c.onSurface, 20));
    // Only when blurring is on, the field's text colour is set to a slightly transparent
    // onSurface.
    if (m_args.blurTextContent) {
        // The text itself is hidden under its blurred shadow.
        QPalette p = m_text->textEdit()->palette();
        p.setColor(QPalette::Text, withAlpha(c.onSurface, 0.9));
        m_text->textEdit()->setPalette(p);
    }
}

// ---- drawing -----------------------------------------------------------------

QString SubtitleEditDialog::formatDuration(microseconds duration)
{
    // Works on the magnitude in whole milliseconds, dropping the sub-millisecond part, and
    // restores the sign at the end. E.g. -3,723,045,678 µs gives 3,723,045 ms, which is 1 h, 2
    // min, 3 s and 45 ms, shown as -01:02:03.045.
    const bool negative = duration < microseconds(0);
    qint64 ms = (negative ? -duration.count() : duration.count()) / 1000;
    // Hours are not wrapped, and the width of 2 is only a minimum, so 100 hours shows as
    // 100:00:00.000.
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = ms / 60'000 % 60;
    const qint64 seconds = ms / 1000 % 60;
    ms %= 1000;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString text = QStringLiteral("%1:%2.%3").arg(two(minutes), two(seconds)).arg(ms, 3, 10, QLatin1Char('0'));
    if (hours >= 1)
        text = two(hours) + QLatin1Char(':') + text;
    return negative ? QLatin1Char('-') + text : text;
}

bool SubtitleEditDialog::hasStartLink() const
{
    // Both are needed: a previous cue must exist and the policy must allow linking to it. Without
    // a previous cue the link button is shown unlinked and disabled.
    return m_previousCue.has_value() && m_linkagePolicy.allowPreviousLinkage;
}

bool SubtitleEditDialog::hasEndLink() const
{
    return m_nextCue.has_value() && m_linkagePolicy.allowNextLinkage;
}

void SubtitleEditDialog::render()
{
    const AppColorScheme c = colorSchemeFor(QApplication::palette());
    const QColor disabled = alphaBlend(withAlpha(c.onSurface, 0.38), c.surface);

    // The waveform redraws first and pulls the cues it needs through waveformCues.
    m_waveform->render();

    const auto setPreview = [&](QPushButton* button, bool playing) {
        if (!button)
            return;
        button->setText(playing ? kStopPreview : kPreview);
        button->setIcon(appIcon(playing ? AppIcon::Pause : AppIcon::Play, c.primary, disabled, 20));
    };
    // A segment of -1 marks the whole-cue preview and 0 or 1 a split part, so at most one of the
    // three buttons shows the stop state. setPreview skips buttons that are null.
    const std::optional<int> playing = m_preview->segment();
    setPreview(m_text->previewButton(), playing == -1);
    setPreview(m_text->partPreviewButton(0), playing == 0);
    setPreview(m_text->partPreviewButton(1), playing == 1);

    m_text->setSplitShown(m_isSplitMode);
    for (QWidget* cell : m_middleRow)
        cell->setVisible(m_isSplitMode);

    m_timeLabels[0]->setText(formatDuration(m_currentCue.startTime));
    // The middle label shows a placeholder until enterSplitMode sets a split point.
    m_timeLabels[1]->setText(m_splitPoint ? formatDuration(*m_splitPoint) : QStringLiteral("--:--.---"));
    m_timeLabels[2]->setText(formatDuration(m_currentCue.endTime));

    const auto setLink = [&](QToolButton* button, bool linked, const QString& on, const QString& off) {
        // A link button is enabled only while it is linked, since clicking can only detach, never
        // relink.
        button->setEnabled(linked);
        button->setIcon(appIcon(linked ? AppIcon::ChainLinked : AppIcon::ChainBroken, c.primary, disabled, 20));
        button->setToolTip(linked ? on : off);
    };
    setLink(m_startLinkButton, hasStartLink(), kStartLinked, kStartUnlinked);
    setLink(m_endLinkButton, hasEndLink(), kEndLinked, kEndUnlinked);

    m_validationLabel->setText(m_validationError.value_or(QString()));
    m_validationLabel->setVisible(m_validationError.has_value());
    m_saveButton->setEnabled(!m_validationError.has_value());
}

SubtitleWaveformCues SubtitleEditDialog::waveformCues() const
{
    return {m_linkagePolicy.allowNextLinkage,
            m_linkagePolicy.allowPreviousLinkage,
            m_currentCue,
            m_previousCue,
            m_nextCue,
            m_splitPoint};
}

void SubtitleEditDialog::showSnackBar(const QString& text)
{
    m_snackBars->showSnackBar(text);
}

// ---- validation and boundary edits -------------------------------------------

void SubtitleEditDialog::validate()
{
    // Range errors take precedence. The split checks run only when the range is valid and split
    // mode is on, so at most one message is kept.
    m_validationError = SubtitleBoundaryEditService::validateCurrentRange(m_currentCue.startTime, m_currentCue.endTime);
    if (m_validationError || !m_isSplitMode)
        return;
    const QString first = m_text->firstPartEdit() ? fieldText(m_text->firstPartEdit()) : QString();
    const QString second = m_text->secondPartEdit() ? fieldText(m_text->secondPartEdit()) : QString();
    if (const auto problem = cue_edit::checkSplit(m_currentCue, m_splitPoint, first, second))
        m_validationError = splitProblemText(*problem);
}

void SubtitleEditDialog::takeEditResult(const SubtitleBoundaryEditResult& result)
{
    // The service's result replaces the cue, the policy and both neighbours together, so they
    // never mix old and new states.
    m_currentCue = result.currentCue();
    m_linkagePolicy = result.policy;
    m_previousCue = result.previous;
    m_nextCue = result.next;
    // The split point is clamped again because moving an edge can leave it closer to that edge
    // than a part is allowed to be.
    if (m_isSplitMode && m_splitPoint)
        m_splitPoint = clampMiddleForSplit(*m_splitPoint);
    validate();
    render();
}

void SubtitleEditDialog::applyBoundaryEdit(const CueBoundaryChange& change)
{
    takeEditResult(SubtitleBoundaryEditService::applyCueBoundaryEdit(m_currentCue, m_linkagePolicy, m_nextCue,
                                                                     m_previousCue, change));
    m_waveform->scheduleRefreshIfNeeded();
}

std::optional<microseconds> SubtitleEditDialog::activeSplitPoint() const
{
    // Outside split mode any stale m_splitPoint is ignored, so edge clamps take no split point
    // into account.
    return m_isSplitMode ? m_splitPoint : std::nullopt;
}

std::optional<cue_edit::TimeWindow> SubtitleEditDialog::waveformWindow() const
{
    // Before the waveform has loaded there is no window, and the drag clamps receive nullopt.
    const std::optional<SubtitleWaveformData>& data = m_waveform->data();
    if (!data)
        return std::nullopt;
    return cue_edit::TimeWindow{data->windowStart, data->windowEnd};
}

microseconds SubtitleEditDialog::clampMiddleForSplit(microseconds t) const
{
    return m_isSplitMode ? cue_edit::clampSplitPoint(t, m_currentCue) : t;
}

void SubtitleEditDialog::nudgeStart(int deltaMs)
{
    const microseconds t = cue_edit::clampStart(floorAtZero(m_currentCue.startTime + milliseconds(deltaMs)),
                                                m_currentCue, activeSplitPoint());
    // The change carries only newStart; newEnd keeps its default.
    applyBoundaryEdit({.newStart = t});
}

void SubtitleEditDialog::nudgeEnd(int deltaMs)
{
    const microseconds t = cue_edit::clampEnd(floorAtZero(m_currentCue.endTime + milliseconds(deltaMs)), m_currentCue,
                                              activeSplitPoint());
    applyBoundaryEdit({.newEnd = t});
}

void SubtitleEditDialog::nudgeMiddle(int deltaMs)
{
    // Does nothing outside split mode. Otherwise only the split point moves: the cue and its
    // neighbours are untouched, so no service call is made.
    if (!m_isSplitMode || !m_splitPoint)
        return;
    m_splitPoint = clampMiddleForSplit(*m_splitPoint + milliseconds(deltaMs));
    validate();
    render();
}

void SubtitleEditDialog::applyDraggedStart(microseconds time)
{
    applyBoundaryEdit(
        {.newStart = cue_edit::clampDraggedStart(time, m_currentCue, activeSplitPoint(), waveformWindow())});
}

void SubtitleEditDialog::applyDraggedEnd(microseconds time)
{
    applyBoundaryEdit({.newEnd = cue_edit::clampDraggedEnd(time, m_currentCue, activeSplitPoint(), waveformWindow())});
}

void SubtitleEditDialog::applyDraggedMiddle(microseconds time)
{
    // Middle drags only move the split point, so there is no service call and no waveform refresh.
    if (!m_isSplitMode)
        return;
    m_splitPoint = cue_edit::clampDraggedSplitPoint(time, m_currentCue, waveformWindow());
    validate();
    render();
}

void SubtitleEditDialog::detachStartLink()
{
    detachLink(true);
}

void SubtitleEditDialog::detachEndLink()
{
    detachLink(false);
}

void SubtitleEditDialog::detachLink(bool atStart)
{
    if (atStart ? !hasStartLink() : !hasEndLink())
        return;
    // The edge moves 50 ms away from the neighbour as it is now; when the cue
    // is too short for that, the edit would link them again.
    const SubtitleCue neighbour = atStart ? *m_previousCue : *m_nextCue;
    SubtitleBoundaryLinkagePolicy::Changes unlink;
    CueBoundaryChange change;
    if (atStart) {
        unlink.allowPreviousLinkage = false;
        // E.g. a start at 10.000 s with the previous cue ending at 10.000 s asks for 10.050 s,
        // subject to the clamp against the cue's end and the split point.
        change.newStart = cue_edit::clampStart(m_currentCue.startTime + kMinPart, m_currentCue, activeSplitPoint());
    } else {
        unlink.allowNextLinkage = false;
        change.newEnd = cue_edit::clampEnd(m_currentCue.endTime - kMinPart, m_currentCue, activeSplitPoint());
    }
    // The edit runs on a copy of the policy with the link turned off, and it is committed only if
    // the gap holds. Otherwise the working state is left as it was.
    const SubtitleBoundaryEditResult result = SubtitleBoundaryEditService::applyCueBoundaryEdit(
        m_currentCue, m_linkagePolicy.copyWith(unlink), m_nextCue, m_previousCue, change);
    // E.g. a new start at 10.050 s minus a previous end at 10.000 s gives 50 ms, which passes. If
    // the clamp held the start at 10.030 s, the 30 ms gap would be refused.
    const microseconds gap = atStart ? result.currentCue().startTime - neighbour.endTime
                                     : neighbour.startTime - result.currentCue().endTime;
    if (gap < kMinPart) {
        showSnackBar(atStart ? kCannotDetachStart : kCannotDetachEnd);
        return;
    }
    takeEditResult(result);
    m_waveform->scheduleRefreshIfNeeded();
}

// ---- splitting ---------------------------------------------------------------

void SubtitleEditDialog::enterSplitMode()
{
    // Blurred text cannot be split, and a second request while already in split mode is ignored.
    if (m_args.blurTextContent || m_isSplitMode)
        return;
    // The cursor's state is the page's; where the split falls is the rules'.
    const QTextCursor cursor = m_text->textEdit()->textCursor();
    // The cursor checks apply only to cues long enough to split. A shorter cue goes straight to
    // proposeSplit, so its cue-too-short refusal is shown instead of a cursor message.
    if (m_currentCue.duration() >= kMinSplittable) {
        if (!m_text->isCursorPlaced()) {
            showSnackBar(kNoCursor);
            return;
        }
        if (cursor.hasSelection()) {
            showSnackBar(kSelectionNotCollapsed);
            return;
        }
    }
    // Document positions count UTF-16 units of the plain text (a line break is one).
    const cue_edit::SplitAttempt attempt = cue_edit::proposeSplit(m_currentCue, fieldText(m_text->textEdit()),
                                                                  cursor.position());
    if (attempt.problem) {
        showSnackBar(splitProblemText(*attempt.problem));
        return;
    }
    const QString& first = attempt.proposal.first;
    const QString& second = attempt.proposal.second;

    // Split mode is entered only after proposeSplit has succeeded, so a refusal leaves the page
    // unchanged.
    m_isSplitMode = true;
    m_splitPoint = attempt.proposal.splitPoint;

    m_text->addSplitParts(first, second);
    // The middle handle is wired here, so dragging it does nothing before a split exists.
    m_waveform->timeline()->setOnMiddleDragged(
        [this](microseconds t) { guarded(kSource, [&] { applyDraggedMiddle(t); }); });

    validate();
    render();
    // Focus moves to the first part's field, because the single-text field is no longer the one
    // being edited.
    m_text->firstPartEdit()->setFocus();
}

// ---- previews ----------------------------------------------------------------

QCoro::Task<void> SubtitleEditDialog::handlePreview()
{
    // Pressing the whole-cue preview while it plays stops it instead of restarting it.
    if (m_preview->segment() == -1) {
        auto stopping = m_preview->stop();
        co_await std::move(stopping);
        co_return;
    }
    if (const auto error = SubtitleBoundaryEditService::validateCurrentRange(m_currentCue.startTime,
                                                                             m_currentCue.endTime)) {
        // Setting the error directly disables saving through render until the next validate
        // replaces it.
        m_validationError = error;
        render();
        co_return;
    }
    auto playing = m_preview->play(m_currentCue.startTime, m_currentCue.endTime, -1);
    co_await std::move(playing);
}

QCoro::Task<void> SubtitleEditDialog::handlePreviewSegment(int part)
{
    if (!m_isSplitMode || !m_splitPoint)
        co_return;
    if (m_preview->segment() == part) {
        auto stopping = m_preview->stop();
        co_await std::move(stopping);
        co_return;
    }
    // Part 0 plays from the cue's start to the split point, and part 1 from the split point to the
    // cue's end. E.g. a cue at 10.000–14.000 s split at 12.500 s plays 12.500–14.000 s for part 1.
    const microseconds start = part == 0 ? m_currentCue.startTime : *m_splitPoint;
    const microseconds end = part == 0 ? *m_splitPoint : m_currentCue.endTime;
    auto playing = m_preview->play(start, end, part);
    co_await std::move(playing);
}

// ---- saving and closing --------------------------------------------------------

void SubtitleEditDialog::handleSave()
{
    // Ignored once closed, e.g. a queued Ctrl+S arriving after done().
    if (!isOpen())
        return;
    // An empty change runs the service on the current state and revalidates. Any error leaves the
    // page open with the save button disabled.
    applyBoundaryEdit({});
    if (m_validationError)
        return;

    const IsoDateTime now = IsoDateTime::nowLocal();
    // Neighbours are stamped only when present, and a present neighbour is stamped even if it was
    // never touched.
    const auto stamped = [&](const std::optional<SubtitleCue>& cue) -> std::optional<SubtitleCue> {
        if (!cue)
            return std::nullopt;
        return cue->copyWith({.updatedAt = now});
    };

    QList<SubtitleCue> cues;
    // A split produces cues from the original cue, the edited bounds, the split point and both
    // part texts. Otherwise one cue carries the edited bounds.
    if (m_isSplitMode && m_splitPoint) {
        cues = cue_edit::splitCues(m_args.cue, m_currentCue, *m_splitPoint, fieldText(m_text->firstPartEdit()),
                                   fieldText(m_text->secondPartEdit()), now);
    } else {
        SubtitleCue cue = m_currentCue;
        // Read-only text keeps the original cue text; otherwise the field's text is trimmed before
        // saving.
        cue.text = m_args.readOnlyText ? m_args.cue.text : text::trim(fieldText(m_text->textEdit()));
        cue.updatedAt = now;
        cues << cue;
    }

    // editedCueId is the original cue's id even when a split returns two cues.
    m_result = SubtitleBoundaryEditResult{
        .editedCueId = m_args.cue.id,
        .cues = cues,
        .policy = m_linkagePolicy,
        .previous = stamped(m_previousCue),
        .next = stamped(m_nextCue),
    };
    // accept() leads to done(), which releases the page before QDialog finishes it.
    accept();
}

bool SubtitleEditDialog::hasUnsavedEdits() const
{
    // A closed page never reports unsaved edits, so the window's close is no longer held back once
    // the page has ended.
    if (!isOpen())
        return false;
    // Entering split mode counts as an edit even if nothing else has changed.
    return m_isSplitMode || m_currentCue != m_args.cue || m_previousCue != m_args.previousCue
        || m_nextCue != m_args.nextCue || !(m_linkagePolicy == m_initialPolicy)
        || fieldText(m_text->textEdit()) != m_initialText;
}

QCoro::Task<void> SubtitleEditDialog::askBeforeTheWindowCloses()
{
    // The dialog may be destroyed while the question is open, so self is checked after the await
    // before any member is touched.
    QPointer<SubtitleEditDialog> self(this);
    m_askingToLeave = true;
    auto* question = new CompactAlertDialog(this);
    question->setObjectName(QStringLiteral("discardEditsQuestion"));
    question->setTitle(kDiscardTitle);
    question->setContentText(kDiscardText);
    question->addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* discard = question->addAction(kDiscard, QDialog::Accepted);
    discard->setObjectName(QStringLiteral("discardButton"));
    CompactAlertDialog::markDestructive(discard); // Return keeps the edits
    auto asking = Navigator::showDialogFrom(this, question);
    const int answer = co_await std::move(asking);
    if (!self)
        co_return;
    // The flag is cleared only once an answer exists; meanwhile eventFilter swallows further
    // window closes.
    m_askingToLeave = false;
    if (answer != QDialog::Accepted || !isOpen())
        co_return;
    // The window pointer is taken before reject(), because done() runs releasePage and removes the
    // filter. The window's close then goes through without being intercepted again.
    const QPointer<QWidget> window = m_followedWindow;
    reject();
    if (window)
        window->close();
}

void SubtitleEditDialog::releasePage()
{
    // Guards against a second release when done() runs and the destructor follows.
    if (m_closed)
        return;
    m_closed = true;
    m_preview->release();
    m_waveform->release();
    if (m_followedWindow)
        m_followedWindow->removeEventFilter(this);
}

void SubtitleEditDialog::done(int result)
{
    // Releasing first means that anything reacting to QDialog::done's finished signal already sees
    // a closed page, and the destructor will not emit finished a second time.
    releasePage();
    QDialog::done(result);
}

} // namespace parlowen
