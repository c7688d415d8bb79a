/*
 * Builds and runs the sentence translation or grammar-analysis dialog, and the request that fills
 * it. openSentenceAiDialog shows a dialog over a visible parent and spawns runRequest. runRequest
 * awaits the service and, through a QPointer, writes an answer or a failure text into the dialog;
 * on a quota refusal it closes the dialog and hands the message to showSnackBar. The dialog shows
 * a waiting row until m_answer holds text, then the answer view, which reads m_answer and
 * m_typewriter. Sizing goes through fitToContent, called directly after each answer change and
 * through scheduleFit whenever the content asks for a new layout, so the dialog grows while the
 * answer types in.
 */
#include "features/player/presentation/sentence_ai_dialog.h"

#include "core/async/task.h"
#include "core/logging/app_log_service.h"
#include "features/player/presentation/ai_answer_view.h"
#include "features/study/application/sentence_ai_service.h"
#include "features/study/domain/ai_failures.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/animated_ellipsis.h"
#include "shared/widgets/circular_progress_indicator.h"
#include "shared/widgets/scrim.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/typewriter_markdown_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlowen {

namespace {

const QString kGrammarLogSource = QStringLiteral("GrammarDialog");

// The lambda captures onClick by copy, so the caller's std::function need not outlive the button.
// A click with an empty function does nothing, and the parent as context ends the connection with
// it.
QToolButton* makePlayButton(QWidget* parent, AppIcon icon, const QString& tooltip, const QString& name,
                            const std::function<void()>& onClick)
{
    QToolButton* button = makeAiToolButton(parent, icon, tooltip, name);
    QObject::connect(button, &QToolButton::clicked, parent, [onClick] {
        if (onClick)
            onClick();
    });
    return button;
}

// Only grammar answers are logged, and only when a log service was given; translations pass
// silently.
void logGrammar(AppLogService* log, SentenceAiKind kind, const QString& text)
{
    if (log && kind == SentenceAiKind::GrammarAnalysis)
        log->logInfo(QStringLiteral("[GrammarDialog] ") + text, kGrammarLogSource);
}

// The request of one press; it writes into the dialog while that is open.
QCoro::Task<void> runRequest(SentenceAiKind kind, SentenceAiService* service, SentenceAiRequest request,
                             QPointer<SentenceAiDialog> dialog, std::function<void(const QString&)> showSnackBar,
                             AppLogService* log)
{
    // The two service calls take their arguments in different orders: translation puts the
    // sentence before the languages, grammar analysis puts it after them.
    QCoro::Task<SentenceAiTextResult> task = kind == SentenceAiKind::Translation
        ? service->translateSentence(request.contextSentences, request.sentence, request.sourceLanguage,
                                     request.answerLanguage)
        : service->analyzeGrammar(request.contextSentences, request.sourceLanguage, request.answerLanguage,
                                  request.sentence);
    // The outcome carries a quota detail, a result or a failure, and the branches below check them
    // in that order.
    QCoro::Task<AiOutcome<SentenceAiTextResult>> waiting = awaitAiOutcome(std::move(task));
    // The dialog may close while this waits; the QPointer is then null and each branch below skips
    // the dialog.
    const AiOutcome<SentenceAiTextResult> outcome = co_await std::move(waiting);

    // A quota refusal empties and closes the dialog, which deletes it, and shows the message
    // through the owner's snack bar instead.
    if (outcome.quotaDetail) {
        if (dialog) {
            dialog->clearAnswer();
            dialog->close();
        }
        if (showSnackBar)
            showSnackBar(*outcome.quotaDetail);
    } else if (outcome.result) {
        // The grammar answer is logged before the dialog check, so it is logged even when the
        // dialog has already gone.
        logGrammar(log, kind, aiAnswerLogText(outcome.result->text, outcome.result->fromCache));
        if (dialog)
            dialog->showAnswer(outcome.result->text, outcome.result->fromCache);
    } else if (dialog) {
        // Reached only with neither a quota detail nor a result while the dialog still exists; the
        // failure text starts with the kind's own prefix.
        dialog->showFailureText(aiFailureTextOf(SentenceAiDialog::failurePrefixOf(kind), outcome.failure));
    }
}

} // namespace

QString SentenceAiDialog::titleOf(SentenceAiKind kind)
{
    return kind == SentenceAiKind::Translation ? QStringLiteral("翻译") : QStringLiteral("语法分析");
}

QString SentenceAiDialog::failurePrefixOf(SentenceAiKind kind)
{
    return kind == SentenceAiKind::Translation ? QStringLiteral("翻译失败或无结果")
                                               : QStringLiteral("分析失败或无结果");
}

// fitToContent multiplies this by the free screen height, e.g. 0.7 × 800 = 560 px of content for
// grammar analysis.
double SentenceAiDialog::heightShareOf(SentenceAiKind kind)
{
    return kind == SentenceAiKind::Translation ? 0.6 : 0.7;
}

SentenceAiDialog::SentenceAiDialog(SentenceAiKind kind, SentenceAiDependencies deps, QString sentence, QWidget* parent)
    : CompactAlertDialog(parent)
    , m_kind(kind)
    , m_deps(std::move(deps))
    , m_sentence(std::move(sentence))
{
    setObjectName(kind == SentenceAiKind::Translation ? QStringLiteral("translationDialog")
                                                      : QStringLiteral("grammarDialog"));
    // close() then destroys the dialog, which is why runRequest and the stars hold it only through
    // a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setTitle(titleOf(kind));
    // favoriteStar may return null; the title then stays alone in its layout.
    if (m_deps.favoriteStar) {
        if (QWidget* star = m_deps.favoriteStar(this)) {
            // The star follows the title on its line.
            auto* titleLayout = static_cast<QVBoxLayout*>(titleArea()->layout());
            titleLayout->removeWidget(titleLabel());
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(titleLabel());
            row->addWidget(star);
            row->addStretch(1);
            titleLayout->addLayout(row);
        }
    }

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sentenceAiContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_sentenceView = new SelectableTextView(content);
    m_sentenceView->setObjectName(QStringLiteral("sentenceView"));
    m_sentenceView->setPlainText(m_sentence);
    layout->addWidget(m_sentenceView);
    // The view gets the addresses of m_answer and m_typewriter; both are members of the same
    // dialog that owns the view.
    m_answerView = makeAiAnswerView(
        &m_answer, &m_typewriter, m_deps.urlLauncher, false,
        kind == SentenceAiKind::Translation ? QStringLiteral("TranslationDialog") : kGrammarLogSource, content);
    // Three small points alone are easily missed: while the answer is
    // awaited a ring as tall as a line of it turns before them, in the
    // answer's place.
    auto* waiting = new QWidget(content);
    waiting->setObjectName(QStringLiteral("answerWaiting"));
    auto* waitingRow = new QHBoxLayout(waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(8);
    const QFont body = AppTheme::textFont(TextRole::BodyMedium);
    // The ring is one BodyMedium line tall: font height times the role's line height, rounded up,
    // e.g. 17.5 × 1.4 = 24.5 becomes 25 px.
    m_waiting = new CircularProgressIndicator(
        int(std::ceil(QFontMetricsF(body).height() * AppTheme::lineHeight(TextRole::BodyMedium))), waiting);
    m_waiting->setObjectName(QStringLiteral("answerWaitingIndicator"));
    m_waiting->setStrokeWidth(2.5);
    // Recomputed from the current palette each time followPalette fires, so a theme change
    // recolours the ring.
    followPalette(m_waiting, [this] {
        const QPalette p = m_waiting->palette();
        m_waiting->setColor(legibleOn(colorSchemeFor(p).primary, elevatedSurface(p, 24), 4.6));
    });
    auto* points = new AnimatedEllipsis(waiting);
    points->setForegroundRole(QPalette::Text);
    points->setTextStyle(body);
    waitingRow->addWidget(m_waiting);
    waitingRow->addWidget(points, 0, Qt::AlignVCenter);
    waitingRow->addStretch(1);
    layout->addWidget(waiting);
    layout->addWidget(m_answerView);
    layout->addStretch(1);
    // Only one of the two shows at a time: the waiting row while the source holds no value, the
    // answer view once it holds any text, even an empty one.
    m_answer.listen(
        this,
        [waiting, view = m_answerView](const std::optional<QString>& text) {
            waiting->setVisible(!text);
            view->setVisible(text.has_value());
        },
        true);
    setContent(content);
    setScrollable(true);

    m_playNormal = makePlayButton(this, AppIcon::Speaker, QStringLiteral("正常速度播放当前句子"),
                                  QStringLiteral("playNormalButton"), m_deps.onPlayNormalOnce);
    m_playSlow = makePlayButton(this, AppIcon::PlaySlow, QStringLiteral("0.5x 速度播放当前句子"),
                                QStringLiteral("playSlowButton"), m_deps.onPlaySlowOnce);
    m_playFast = makePlayButton(this, AppIcon::PlayFast, QStringLiteral("快速播放当前句子"),
                                QStringLiteral("playFastButton"), m_deps.onPlayFastOnce);
    addActionWidget(m_playNormal);
    addActionWidget(m_playSlow);
    addActionWidget(m_playFast);
    // Close rejects the dialog; with WA_DeleteOnClose this also deletes it.
    m_close = addAction(QStringLiteral("关闭"), QDialog::Rejected);

    // Once typing completes the dialog is fitted at once, without waiting for a queued fit.
    connect(m_answerView, &TypewriterMarkdownText::typingCompleteChanged, this, [this] { fitToContent(); });
    // The dialog grows with the answer as it types in, not only once it is
    // complete: a long answer would otherwise type into a box two lines high.
    content->installEventFilter(this);
}

SentenceAiDialog::~SentenceAiDialog() = default;

void SentenceAiDialog::showAnswer(const QString& text, bool fromCache)
{
    // A cached answer shows whole at once.
    m_typewriter.set(!fromCache);
    // Kept apart from m_answer so that serviceAnswer() stays empty for failure texts, which also
    // go through m_answer.
    m_serviceAnswer = text;
    m_answer.set(text);
    // Only translations offer text to the favorite star, and a blank answer offers none.
    if (m_kind == SentenceAiKind::Translation)
        setOfferedTranslation(text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text));
    fitToContent();
}

void SentenceAiDialog::showFailureText(const QString& text)
{
    m_serviceAnswer.reset();
    m_answer.set(text);
    if (m_kind == SentenceAiKind::Translation) {
        // For translations the typewriter is switched back on, so a later answer types in again;
        // grammar keeps what the last answer set.
        m_typewriter.set(true);
        setOfferedTranslation(std::nullopt);
    }
    fitToContent();
}

void SentenceAiDialog::clearAnswer()
{
    m_serviceAnswer.reset();
    // A null answer brings back the waiting row through the listener set in the constructor;
    // unlike the other setters, this one does not fit the size.
    m_answer.set(std::nullopt);
    if (m_kind == SentenceAiKind::Translation) {
        m_typewriter.set(true);
        setOfferedTranslation(std::nullopt);
    }
}

void SentenceAiDialog::showMessage(const QString& text)
{
    // The overlay is created with the first message only.
    if (!m_messages) {
        m_messages = new SnackBarOverlay(this);
        // Room is made below the buttons while a message shows: it covers
        // neither the answer nor "关闭".
        connect(m_messages, &SnackBarOverlay::snackBarShown, this, [this] { fitToContent(); });
        connect(m_messages, &SnackBarOverlay::snackBarClosed, this, [this] { fitToContent(); });
    }
    m_messages->showSnackBar(text, SnackBarOverlay::defaultDuration);
}

void SentenceAiDialog::setOfferedTranslation(std::optional<QString> text)
{
    // This emits only on a real change, so the sentence star refreshes once for each new offered
    // text.
    if (m_offeredTranslation == text)
        return;
    m_offeredTranslation = std::move(text);
    Q_EMIT offeredTranslationChanged();
}

QRect SentenceAiDialog::availableArea() const
{
    // The screen of the window the dialog belongs to (where it is centred).
    const QWidget* owner = parentWidget() ? parentWidget()->window() : this;
    const QScreen* screen = owner->screen() ? owner->screen() : this->screen();
    // With no screen at all, a 1280×800 area at the origin is used.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

bool SentenceAiDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The content asks for a new layout whenever a part of it changed its
    // size (the answer grew by a line, the typed text turned into Markdown).
    if (watched == content() && event->type() == QEvent::LayoutRequest)
        scheduleFit();
    // The event is still passed on, so the filter only observes it.
    return CompactAlertDialog::eventFilter(watched, event);
}

void SentenceAiDialog::scheduleFit()
{
    // Once after the layouts have settled, however many lines came meanwhile.
    if (m_fitQueued)
        return;
    // The flag folds all layout requests that arrive before the queued call runs into one fit. It
    // is cleared inside that call, so a later request queues a new fit. Because the dialog is the
    // call's context, a dialog deleted first never receives the call.
    m_fitQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fitQueued = false;
            fitToContent();
        },
        Qt::QueuedConnection);
}

void SentenceAiDialog::fitToContent()
{
    // At most 520 px wide and the kind's share of the screen high, the
    // whole dialog on the screen's free area; the content scrolls beyond that.
    const QRect available = availableArea();
    // The dialog layout's bottom margin equals the snack bar's height while one shows and zero
    // otherwise; it is written only when it differs.
    const int messageRoom = m_messages && m_messages->isShowing() ? m_messages->height() : 0;
    if (layout()->contentsMargins().bottom() != messageRoom)
        layout()->setContentsMargins(0, 0, 0, messageRoom);
    const QMargins padding = contentPadding();
    // On an 800 px high free area, for example, a translation's content may reach int(800 × 0.6) =
    // 480 px.
    const int maxHeight = int(available.height() * heightShareOf(m_kind));
    QWidget* body = content();
    const int width = maximumContentWidth;
    // The width is always the fixed 520 px. The height is asked for at that width when the content
    // supports height-for-width, so wrapped text is measured as it will be laid out.
    const int wanted = body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
    // The centre is taken before any resize, so keepOnScreen can grow the dialog around where it
    // stood.
    const QPoint centre = frameGeometry().center();
    int contentHeight = std::min(maxHeight, wanted);
    // The padding is added around the content size; adjustSize then sizes the dialog around this
    // fixed area.
    contentArea()->setFixedHeight(contentHeight + padding.top() + padding.bottom());
    contentArea()->setFixedWidth(width + padding.left() + padding.right());
    adjustSize();
    // The title and the buttons take their room first: on a short screen
    // the content gives up what the whole dialog would overflow.
    const int overflow = frameGeometry().height() - available.height();
    if (overflow > 0) {
        // For example, 480 px of content in a 900 px frame on 800 free pixels gives an overflow of
        // 100 and leaves 380 px; it never goes below zero.
        contentHeight = std::max(0, contentHeight - overflow);
        contentArea()->setFixedHeight(contentHeight + padding.top() + padding.bottom());
        adjustSize();
    }
    // A hidden dialog is not moved; showEvent fits it again once it shows.
    if (isVisible())
        keepOnScreen(centre, available);
}

void SentenceAiDialog::keepOnScreen(const QPoint& centre, const QRect& available)
{
    // Grown around the centre it had (centred over its window, or where it
    // was dragged), then moved back inside the free area.
    QRect frame = frameGeometry();
    frame.moveCenter(centre);
    // The left edge is clamped between the area's left and the last spot where the right edge
    // still fits, e.g. an area 1280 wide with a 600 px frame gives 0..680. For a frame wider than
    // the area, max pins it to the area's left.
    frame.moveLeft(
        std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - frame.width())));
    frame.moveTop(
        std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height())));
    // The dialog moves only when the clamped position differs from where it is.
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

void SentenceAiDialog::showEvent(QShowEvent* event)
{
    CompactAlertDialog::showEvent(event);
    // Fitted after the base show, when the frame and the screen are known. The scrim connection
    // below uses UniqueConnection, so a second show does not connect reject twice.
    fitToContent();
    // A click beside the dialog closes it.
    if (scrim())
        connect(scrim(), &Scrim::clicked, this, &QDialog::reject, Qt::UniqueConnection);
}

SentenceAiDialog* openSentenceAiDialog(SentenceAiKind kind, const SentenceAiDependencies& deps,
                                       const SentenceAiRequest& request, QWidget* parent)
{
    // Stays null when parent is missing or hidden. The request still runs, and quota messages and
    // grammar logging still happen, but answers are dropped.
    QPointer<SentenceAiDialog> dialog;
    if (parent && parent->isVisible()) {
        dialog = new SentenceAiDialog(kind, deps, request.sentence, parent);
        dialog->show();
    }
    // Without a service nothing is requested, and an opened dialog keeps its waiting row.
    if (deps.service)
        spawn(QStringLiteral("SentenceAiDialog.request"),
              runRequest(kind, deps.service, request, dialog, deps.showSnackBar, deps.log));
    // Null when no dialog was opened.
    return dialog;
}

} // namespace parlowen
