#include "features/subtitles/presentation/subtitle_edit_dialog.h"

#include "core/async/task.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/text.h"
#include "features/subtitles/domain/cue_edit_rules.h"
#include "features/subtitles/presentation/subtitle_edit_dialog_parts.h"
#include "features/subtitles/presentation/subtitle_waveform_timeline.h"
#include "platform/widgets/blocked_close_requests.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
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

const QString kNoWaveform = QStringLiteral("波形不可用，仍可使用步进按钮调整时间");
const QString kWaveformUnavailable = QStringLiteral("波形暂不可用，仍可使用步进按钮调整时间");
const QString kSplitPointInvalid = QStringLiteral("分句时间点无效");
const QString kSplitPartTooShort = QStringLiteral("分句后的两段时长都不能少于 50ms");
const QString kSplitPartEmpty = QStringLiteral("分句后的两句内容都不能为空");
const QString kCueTooShortToSplit = QStringLiteral("当前字幕时长不足 100ms，无法分句");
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

microseconds floorAtZero(microseconds t)
{
    return t < microseconds(0) ? microseconds(0) : t;
}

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

// Runs a caller's callback to its end; keeping the callable in this frame
// keeps a capturing coroutine lambda alive while its task runs.
QCoro::Task<void> runCallback(std::function<QCoro::Task<void>()> callback)
{
    if (!callback)
        co_return;
    auto task = callback();
    co_await std::move(task);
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

    m_waveformService = m_args.waveformService;
    if (!m_waveformService) {
        // A real decode on top of the service's own structure check: a file
        // Qt cannot draw would leave the strip empty.
        m_waveformService = std::make_shared<SubtitleWaveformService>(nullptr, [](const QString& path) {
            return SubtitleWaveformService::isUsablePng(path) && !QImage(path).isNull();
        });
    }

    m_linkagePolicy = SubtitleBoundaryLinkagePolicy::fromInitialCues(m_args.cue, m_args.nextCue, m_args.previousCue);
    m_initialPolicy = m_linkagePolicy;
    m_currentCue = m_args.cue;
    m_previousCue = m_args.previousCue;
    m_nextCue = m_args.nextCue;

    m_previewResetTimer = new QTimer(this);
    m_previewResetTimer->setSingleShot(true);
    connect(m_previewResetTimer, &QTimer::timeout, this, [this] {
        if (isOpen() && m_previewingSegment == m_previewResetMarker) {
            m_previewingSegment.reset();
            render();
        }
    });
    m_waveformRefreshTimer = new QTimer(this);
    m_waveformRefreshTimer->setSingleShot(true);
    m_waveformRefreshTimer->setInterval(kWaveformRefreshDelay);
    connect(m_waveformRefreshTimer, &QTimer::timeout, this, [this] {
        if (isOpen())
            spawn(kSource, loadWaveformIfPossible(false));
    });

    buildUi();
    m_initialText = fieldText(m_textEdit);
    applyStyle();
    followParentWindow();

    auto* save = new QShortcut(QKeySequence::Save, this);
    save->setContext(Qt::WindowShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        if (m_saveButton->isEnabled())
            guarded(kSource, [this] { handleSave(); });
    });

    validate();
    render();
    spawn(kSource, loadWaveformIfPossible(true));
}

SubtitleEditDialog::~SubtitleEditDialog()
{
    const bool wasOpen = isOpen();
    releasePage();
    // Taken down with its window: whoever awaits the page gets none instead
    // of waiting for ever.
    if (wasOpen)
        Q_EMIT finished(QDialog::Rejected);
}

void SubtitleEditDialog::followParentWindow()
{
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    if (!host) {
        resize(1000, 720);
        return;
    }
    m_followedWindow = host;
    host->installEventFilter(this);
    setGeometry(host->geometry());
}

bool SubtitleEditDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_followedWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(m_followedWindow->geometry());
    // The window goes with the page: unsaved edits are not dropped unasked.
    if (watched == m_followedWindow && event->type() == QEvent::Close && isOpen()
        && (m_askingToLeave || hasUnsavedEdits())) {
        event->ignore();
        if (!m_askingToLeave)
            spawn(kSource, askBeforeTheWindowCloses());
        return true;
    }
    // A click or focus places the caret even where it already was.
    if ((watched == m_textEdit && event->type() == QEvent::FocusIn)
        || (m_textEdit && watched == m_textEdit->viewport() && event->type() == QEvent::MouseButtonPress))
        m_cursorPlaced = true;
    return QDialog::eventFilter(watched, event);
}

void SubtitleEditDialog::closeEvent(QCloseEvent* event)
{
    // The window manager closes the page itself (Alt+F4 while it has the
    // focus): to the learner that is the window, which the page covers.
    if (event->spontaneous() && m_followedWindow && isOpen()) {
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
    if (event->type() == QEvent::ApplicationPaletteChange && m_saveButton
        && QApplication::palette().cacheKey() != m_styledFor) {
        applyStyle();
        render();
    }
    QDialog::changeEvent(event);
}

// ---- drawing -----------------------------------------------------------------

QString SubtitleEditDialog::formatDuration(microseconds duration)
{
    const bool negative = duration < microseconds(0);
    qint64 ms = (negative ? -duration.count() : duration.count()) / 1000;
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
    return m_previousCue.has_value() && m_linkagePolicy.allowPreviousLinkage;
}

bool SubtitleEditDialog::hasEndLink() const
{
    return m_nextCue.has_value() && m_linkagePolicy.allowNextLinkage;
}

bool SubtitleEditDialog::isWaveformRefreshPending() const
{
    return m_waveformRefreshTimer->isActive();
}

void SubtitleEditDialog::render()
{
    const AppColorScheme c = colorSchemeFor(QApplication::palette());
    const QColor disabled = alphaBlend(withAlpha(c.onSurface, 0.38), c.surface);

    renderWaveformSection();

    const auto setPreview = [&](QPushButton* button, bool playing) {
        if (!button)
            return;
        button->setText(playing ? kStopPreview : kPreview);
        button->setIcon(glyphIcon(playing ? Glyph::Pause : Glyph::Play, c.primary, disabled));
    };
    setPreview(m_previewButton, m_previewingSegment == -1);
    setPreview(m_partPreviewButtons[0], m_previewingSegment == 0);
    setPreview(m_partPreviewButtons[1], m_previewingSegment == 1);

    m_singleTextSection->setVisible(!m_isSplitMode);
    m_splitTextSection->setVisible(m_isSplitMode);
    for (QWidget* cell : m_middleRow)
        cell->setVisible(m_isSplitMode);

    m_timeLabels[0]->setText(formatDuration(m_currentCue.startTime));
    m_timeLabels[1]->setText(m_splitPoint ? formatDuration(*m_splitPoint) : QStringLiteral("--:--.---"));
    m_timeLabels[2]->setText(formatDuration(m_currentCue.endTime));

    const auto setLink = [&](QToolButton* button, bool linked, const QString& on, const QString& off) {
        button->setEnabled(linked);
        button->setIcon(glyphIcon(linked ? Glyph::Linked : Glyph::Unlinked, c.primary, disabled));
        button->setToolTip(linked ? on : off);
    };
    setLink(m_startLinkButton, hasStartLink(), kStartLinked, kStartUnlinked);
    setLink(m_endLinkButton, hasEndLink(), kEndLinked, kEndUnlinked);

    m_validationLabel->setText(m_validationError.value_or(QString()));
    m_validationLabel->setVisible(m_validationError.has_value());
    m_saveButton->setEnabled(!m_validationError.has_value());
}

void SubtitleEditDialog::renderWaveformSection()
{
    if (m_isLoadingWaveform) {
        m_waveformStack->setCurrentWidget(m_waveformLoading);
        return;
    }
    if (!m_waveformData) {
        m_waveformMessageLabel->setText(m_waveformMessage.value_or(kNoWaveform));
        m_waveformStack->setCurrentWidget(m_waveformMessageLabel);
        return;
    }
    if (m_timeline->data() != *m_waveformData)
        m_timeline->setData(*m_waveformData);
    m_timeline->setCues(m_currentCue, m_previousCue, m_nextCue);
    m_timeline->setSplitPoint(m_splitPoint);
    m_waveformStack->setCurrentWidget(m_timeline);
}

void SubtitleEditDialog::showSnackBar(const QString& text)
{
    m_snackBars->showSnackBar(text);
}

// ---- validation and boundary edits -------------------------------------------

void SubtitleEditDialog::validate()
{
    m_validationError = SubtitleBoundaryEditService::validateCurrentRange(m_currentCue.startTime, m_currentCue.endTime);
    if (m_validationError || !m_isSplitMode)
        return;
    const QString first = m_firstPartEdit ? fieldText(m_firstPartEdit) : QString();
    const QString second = m_secondPartEdit ? fieldText(m_secondPartEdit) : QString();
    if (const auto problem = cue_edit::checkSplit(m_currentCue, m_splitPoint, first, second))
        m_validationError = splitProblemText(*problem);
}

void SubtitleEditDialog::takeEditResult(const SubtitleBoundaryEditResult& result)
{
    m_currentCue = result.currentCue();
    m_linkagePolicy = result.policy;
    m_previousCue = result.previous;
    m_nextCue = result.next;
    if (m_isSplitMode && m_splitPoint)
        m_splitPoint = clampMiddleForSplit(*m_splitPoint);
    validate();
    render();
}

void SubtitleEditDialog::applyBoundaryEdit(const CueBoundaryChange& change)
{
    takeEditResult(SubtitleBoundaryEditService::applyCueBoundaryEdit(m_currentCue, m_linkagePolicy, m_nextCue,
                                                                     m_previousCue, change));
    scheduleWaveformRefreshIfNeeded();
}

std::optional<microseconds> SubtitleEditDialog::activeSplitPoint() const
{
    return m_isSplitMode ? m_splitPoint : std::nullopt;
}

std::optional<cue_edit::TimeWindow> SubtitleEditDialog::waveformWindow() const
{
    if (!m_waveformData)
        return std::nullopt;
    return cue_edit::TimeWindow{m_waveformData->windowStart, m_waveformData->windowEnd};
}

microseconds SubtitleEditDialog::clampMiddleForSplit(microseconds t) const
{
    return m_isSplitMode ? cue_edit::clampSplitPoint(t, m_currentCue) : t;
}

void SubtitleEditDialog::nudgeStart(int deltaMs)
{
    const microseconds t = cue_edit::clampStart(floorAtZero(m_currentCue.startTime + milliseconds(deltaMs)),
                                                m_currentCue, activeSplitPoint());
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
        change.newStart = cue_edit::clampStart(m_currentCue.startTime + kMinPart, m_currentCue, activeSplitPoint());
    } else {
        unlink.allowNextLinkage = false;
        change.newEnd = cue_edit::clampEnd(m_currentCue.endTime - kMinPart, m_currentCue, activeSplitPoint());
    }
    const SubtitleBoundaryEditResult result = SubtitleBoundaryEditService::applyCueBoundaryEdit(
        m_currentCue, m_linkagePolicy.copyWith(unlink), m_nextCue, m_previousCue, change);
    const microseconds gap = atStart ? result.currentCue().startTime - neighbour.endTime
                                     : neighbour.startTime - result.currentCue().endTime;
    if (gap < kMinPart) {
        showSnackBar(atStart ? kCannotDetachStart : kCannotDetachEnd);
        return;
    }
    takeEditResult(result);
    scheduleWaveformRefreshIfNeeded();
}

// ---- splitting ---------------------------------------------------------------

void SubtitleEditDialog::enterSplitMode()
{
    if (m_args.blurTextContent || m_isSplitMode)
        return;
    // The cursor's state is the page's; where the split falls is the rules'.
    const QTextCursor cursor = m_textEdit->textCursor();
    if (m_currentCue.duration() >= kMinSplittable) {
        if (!m_cursorPlaced) {
            showSnackBar(kNoCursor);
            return;
        }
        if (cursor.hasSelection()) {
            showSnackBar(kSelectionNotCollapsed);
            return;
        }
    }
    // Document positions count UTF-16 units of the plain text (a line break is one).
    const cue_edit::SplitAttempt attempt = cue_edit::proposeSplit(m_currentCue, fieldText(m_textEdit),
                                                                  cursor.position());
    if (attempt.problem) {
        showSnackBar(splitProblemText(*attempt.problem));
        return;
    }
    const QString& first = attempt.proposal.first;
    const QString& second = attempt.proposal.second;

    m_isSplitMode = true;
    m_splitPoint = attempt.proposal.splitPoint;

    auto* layout = static_cast<QVBoxLayout*>(m_splitTextSection->layout());
    const auto addPart = [&](int part, const QString& caption, const QString& value) {
        if (part == 1)
            layout->addSpacing(6);
        layout->addWidget(makeCaption(caption, m_splitTextSection));
        auto* edit = makeTextField(part == 0 ? QStringLiteral("firstPartField") : QStringLiteral("secondPartField"),
                                   m_splitTextSection);
        edit->setPlainText(value);
        fitHeight(edit, 2);
        if (m_args.readOnlyText) {
            edit->setReadOnly(true);
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        } else {
            connect(edit, &QPlainTextEdit::textChanged, this, [this] {
                validate();
                render();
            });
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(edit, 1);
        auto* preview = makeButton(kPreview, "tonal", m_splitTextSection);
        preview->setObjectName(QStringLiteral("partPreviewButton%1").arg(part));
        preview->setMinimumWidth(120);
        connect(preview, &QPushButton::clicked, this, [this, part] { spawn(kSource, handlePreviewSegment(part)); });
        row->addWidget(preview, 0, Qt::AlignTop);
        layout->addLayout(row);
        (part == 0 ? m_firstPartEdit : m_secondPartEdit) = edit;
        m_partPreviewButtons[part] = preview;
    };
    addPart(0, QStringLiteral("第一句"), first);
    addPart(1, QStringLiteral("第二句"), second);
    m_timeline->setOnMiddleDragged([this](microseconds t) { guarded(kSource, [&] { applyDraggedMiddle(t); }); });

    validate();
    render();
    m_firstPartEdit->setFocus();
}

// ---- previews ----------------------------------------------------------------

QCoro::Task<void> SubtitleEditDialog::handlePreview()
{
    if (m_previewingSegment == -1) {
        auto stopping = stopSegmentPreview();
        co_await std::move(stopping);
        co_return;
    }
    if (const auto error = SubtitleBoundaryEditService::validateCurrentRange(m_currentCue.startTime,
                                                                             m_currentCue.endTime)) {
        m_validationError = error;
        render();
        co_return;
    }
    auto playing = playPreview(m_currentCue.startTime, m_currentCue.endTime, -1);
    co_await std::move(playing);
}

QCoro::Task<void> SubtitleEditDialog::handlePreviewSegment(int part)
{
    if (!m_isSplitMode || !m_splitPoint)
        co_return;
    if (m_previewingSegment == part) {
        auto stopping = stopSegmentPreview();
        co_await std::move(stopping);
        co_return;
    }
    const microseconds start = part == 0 ? m_currentCue.startTime : *m_splitPoint;
    const microseconds end = part == 0 ? *m_splitPoint : m_currentCue.endTime;
    auto playing = playPreview(start, end, part);
    co_await std::move(playing);
}

QCoro::Task<void> SubtitleEditDialog::playPreview(microseconds start, microseconds end, int marker)
{
    QPointer<SubtitleEditDialog> self(this);
    const auto preview = m_args.onPreviewRange;
    if (preview) {
        auto task = preview(start, end, true);
        co_await std::move(task);
    }
    if (!self || !self->isOpen())
        co_return;
    m_previewingSegment = marker;
    schedulePreviewReset(end - start, marker);
    render();
}

void SubtitleEditDialog::schedulePreviewReset(microseconds length, int marker)
{
    m_previewResetTimer->stop();
    m_previewResetMarker = marker;
    m_previewResetTimer->start(std::chrono::ceil<milliseconds>(length) + kPreviewResetGrace);
}

QCoro::Task<void> SubtitleEditDialog::stopSegmentPreview()
{
    QPointer<SubtitleEditDialog> self(this);
    m_previewResetTimer->stop();
    auto task = runCallback(m_args.onStopPreview);
    co_await std::move(task);
    if (!self || !self->isOpen())
        co_return;
    m_previewingSegment.reset();
    render();
}

// ---- waveform ----------------------------------------------------------------

QCoro::Task<void> SubtitleEditDialog::loadWaveformIfPossible(bool showLoading)
{
    const int generation = ++m_waveformGeneration;
    if (showLoading || !m_waveformData)
        m_isLoadingWaveform = true;
    m_waveformMessage.reset();
    renderWaveformSection();

    QPointer<SubtitleEditDialog> self(this);
    const std::shared_ptr<SubtitleWaveformService> service = m_waveformService;
    auto task = service->generateForCue(m_linkagePolicy.allowNextLinkage, m_linkagePolicy.allowPreviousLinkage,
                                        m_currentCue, m_nextCue, m_previousCue, m_args.video);
    const std::optional<SubtitleWaveformData> data = co_await std::move(task);
    if (!self || !self->isOpen() || generation != self->m_waveformGeneration)
        co_return;
    m_isLoadingWaveform = false;
    m_waveformData = data;
    m_waveformMessage = data ? std::nullopt : std::optional<QString>(kWaveformUnavailable);
    renderWaveformSection();
}

void SubtitleEditDialog::scheduleWaveformRefreshIfNeeded()
{
    if (!m_waveformData)
        return;
    const SubtitleWaveformWindow desired = SubtitleWaveformService::windowFor(
        m_linkagePolicy.allowNextLinkage, m_linkagePolicy.allowPreviousLinkage, m_currentCue, m_nextCue, m_previousCue,
        m_args.video.duration);
    if (desired.start >= m_waveformData->windowStart && m_waveformData->windowEnd >= desired.end)
        return;
    m_waveformRefreshTimer->start(); // restarts a pending one: one reload after the last edit
}

// ---- saving and closing --------------------------------------------------------

void SubtitleEditDialog::handleSave()
{
    if (!isOpen())
        return;
    applyBoundaryEdit({});
    if (m_validationError)
        return;

    const IsoDateTime now = IsoDateTime::nowLocal();
    const auto stamped = [&](const std::optional<SubtitleCue>& cue) -> std::optional<SubtitleCue> {
        if (!cue)
            return std::nullopt;
        return cue->copyWith({.updatedAt = now});
    };

    QList<SubtitleCue> cues;
    if (m_isSplitMode && m_splitPoint) {
        cues = cue_edit::splitCues(m_args.cue, m_currentCue, *m_splitPoint, fieldText(m_firstPartEdit),
                                   fieldText(m_secondPartEdit), now);
    } else {
        SubtitleCue cue = m_currentCue;
        cue.text = m_args.readOnlyText ? m_args.cue.text : text::trim(fieldText(m_textEdit));
        cue.updatedAt = now;
        cues << cue;
    }

    m_result = SubtitleBoundaryEditResult{
        .editedCueId = m_args.cue.id,
        .cues = cues,
        .policy = m_linkagePolicy,
        .previous = stamped(m_previousCue),
        .next = stamped(m_nextCue),
    };
    accept();
}

bool SubtitleEditDialog::hasUnsavedEdits() const
{
    if (!isOpen())
        return false;
    return m_isSplitMode || m_currentCue != m_args.cue || m_previousCue != m_args.previousCue
        || m_nextCue != m_args.nextCue || !(m_linkagePolicy == m_initialPolicy)
        || fieldText(m_textEdit) != m_initialText;
}

QCoro::Task<void> SubtitleEditDialog::askBeforeTheWindowCloses()
{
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
    m_askingToLeave = false;
    if (answer != QDialog::Accepted || !isOpen())
        co_return;
    const QPointer<QWidget> window = m_followedWindow;
    reject();
    if (window)
        window->close();
}

void SubtitleEditDialog::releasePage()
{
    if (m_closed)
        return;
    m_closed = true;
    m_previewResetTimer->stop();
    m_waveformRefreshTimer->stop();
    if (m_previewingSegment) {
        m_previewingSegment.reset();
        spawn(kSource, runCallback(m_args.onStopPreview)); // not awaited
    }
    if (m_followedWindow)
        m_followedWindow->removeEventFilter(this);
}

void SubtitleEditDialog::done(int result)
{
    releasePage();
    QDialog::done(result);
}

} // namespace parlowen
