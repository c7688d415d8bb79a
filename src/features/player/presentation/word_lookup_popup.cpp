#include "features/player/presentation/word_lookup_popup.h"

#include "core/async/task.h"
#include "core/logging/app_log_service.h"
#include "playback/tts_service.h"
#include "features/player/presentation/ai_answer_view.h"
#include "features/study/application/word_lookup_service.h"
#include "features/study/domain/ai_failures.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/markdown_document.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/typewriter_markdown_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlowen {

namespace {

const QString kFailurePrefix = QStringLiteral("未查询到释义");
constexpr QMargins kMargins{12, 8, 12, 12};
const QString kLogSource = QStringLiteral("WordDialog");

void logLine(AppLogService* log, const QString& word, const QString& text)
{
    if (log)
        log->logInfo(QStringLiteral("[WordDialog:") + word + QStringLiteral("] ") + text, kLogSource);
}

// The look-up of one tap. It writes into the popup while that is open; the
// state of a closed popup is gone, so a late answer lands nowhere.
QCoro::Task<void> runLookup(WordLookupService* service, WordLookupRequest request, QPointer<WordLookupPopup> popup,
                            std::function<void(const QString&)> showSnackBar, AppLogService* log)
{
    QCoro::Task<WordLookupResult> lookup = service->lookup(request.contextSentences, request.sourceLanguage,
                                                           request.explanationLanguage, request.word);
    QCoro::Task<AiOutcome<WordLookupResult>> waiting = awaitAiOutcome(std::move(lookup));
    const AiOutcome<WordLookupResult> outcome = co_await std::move(waiting);

    if (outcome.quotaDetail) {
        if (popup) {
            popup->clearAnswer();
            popup->close();
        }
        if (showSnackBar)
            showSnackBar(*outcome.quotaDetail);
    } else if (outcome.result) {
        logLine(log, request.word,
                aiAnswerLogText(WordLookupPopup::answerTextOf(*outcome.result), outcome.result->fromCache));
        if (popup)
            popup->showResult(*outcome.result);
    } else if (popup) {
        popup->showFailureText(aiFailureTextOf(kFailurePrefix, outcome.failure));
    }
}

double relativeLuminance(const QColor& color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrastBetween(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The popup's edge: the text colour faded only as far as it still stands
// out 3:1 from the popup's surface and from the page behind it (a card of
// the same surface on dark themes, where no shadow shows).
QColor edgeColorOf(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::Text);
    const QColor surface = palette.color(QPalette::Base);
    const QColor page = palette.color(QPalette::Window);
    for (int percent = 40; percent < 100; percent += 5) {
        const QColor edge = alphaBlend(withAlpha(text, percent / 100.0), surface);
        if (contrastBetween(edge, surface) >= 3.0 && contrastBetween(edge, page) >= 3.0)
            return edge;
    }
    return text;
}

// Where a popup over `overlay` may lie: the overlay within its screen's
// free area, in the overlay's coordinates.
QRect roomIn(const QWidget* overlay)
{
    QRect room = overlay->rect();
    if (const QScreen* screen = overlay->screen()) {
        const QRect free = screen->availableGeometry();
        const QRect onScreen = room & QRect(overlay->mapFromGlobal(free.topLeft()), free.size());
        if (!onScreen.isEmpty())
            room = onScreen;
    }
    return room;
}

} // namespace

WordLookupPopup::WordLookupPopup(WordLookupDependencies deps, QString word, std::optional<QString> ttsLocale,
                                 QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_deps(std::move(deps))
    , m_word(std::move(word))
    , m_ttsLocale(std::move(ttsLocale))
{
    setObjectName(QStringLiteral("wordLookupPopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Its own edge (paintEvent): a style's frame may vanish against the card below.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setMinimumHeight(minimumEntryHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargins);
    layout->setSpacing(4);

    auto* header = m_header = new QHBoxLayout;
    header->setSpacing(2);
    auto* title = new ElidedLabel(m_word, this);
    title->setObjectName(QStringLiteral("wordLabel"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title, 1);
    m_speak = makeAiToolButton(this, AppIcon::Speaker, QStringLiteral("1.0x 发音"), QStringLiteral("speakButton"));
    m_slowSpeak = makeAiToolButton(this, AppIcon::PlaySlow, QStringLiteral("0.5x 发音"),
                                   QStringLiteral("slowSpeakButton"));
    connect(m_speak, &QToolButton::clicked, this, [this] { speak(normalRate); });
    connect(m_slowSpeak, &QToolButton::clicked, this, [this] { speak(slowRate); });
    header->addWidget(m_speak);
    header->addWidget(m_slowSpeak);
    if (m_deps.favoriteStar) {
        if (QWidget* star = m_deps.favoriteStar(this))
            header->addWidget(star);
    }
    layout->addLayout(header);

    m_answerView = makeAiAnswerView(&m_answer, &m_typewriter, m_deps.urlLauncher, true, kLogSource, this);
    m_answerScroll = new QScrollArea(this);
    m_answerScroll->setObjectName(QStringLiteral("answerScrollArea"));
    m_answerScroll->setFrameShape(QFrame::NoFrame);
    m_answerScroll->setWidgetResizable(true);
    m_answerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_answerScroll->viewport()->setAutoFillBackground(false);
    // Whatever room the popup has left; the popup itself is sized to the answer.
    m_answerScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_answerScroll->setWidget(m_answerView);
    m_answerView->setAutoFillBackground(false);
    layout->addWidget(m_answerScroll, 1);
    // The answer grows as it types in and again when it turns into Markdown.
    m_answerView->installEventFilter(this);
    connect(m_answerView, &TypewriterMarkdownText::typingCompleteChanged, this, [this] { scheduleFit(); });
}

WordLookupPopup::~WordLookupPopup() = default;

QString WordLookupPopup::answerTextOf(const WordLookupResult& result)
{
    QString text = result.meaning;
    for (const QString& example : result.examples.value_or(QStringList()))
        text += QStringLiteral("\n• ") + example;
    if (result.synonyms && !result.synonyms->isEmpty())
        text += QStringLiteral("\n同义词: ") + result.synonyms->join(QStringLiteral(", "));
    if (result.antonyms && !result.antonyms->isEmpty())
        text += QStringLiteral("\n反义词: ") + result.antonyms->join(QStringLiteral(", "));
    return text;
}

void WordLookupPopup::showResult(const WordLookupResult& result)
{
    m_result = result;
    Q_EMIT resultChanged();
    // A cached answer shows whole at once.
    m_typewriter.set(!result.fromCache);
    m_answer.set(answerTextOf(result));
    fitToContent();
}

void WordLookupPopup::showFailureText(const QString& text)
{
    m_typewriter.set(true);
    m_answer.set(text);
    fitToContent();
}

void WordLookupPopup::clearAnswer()
{
    m_answer.set(std::nullopt);
    m_typewriter.set(true);
}

void WordLookupPopup::popUpAt(QWidget* overlay, const QPoint& position, const QRect& keepClear)
{
    m_overlay = overlay;
    m_position = position;
    m_keepClear = keepClear;
    m_opensAbove.reset();
    fitToContent();
    show();
}

void WordLookupPopup::showMessage(const QString& text)
{
    if (!m_messages) {
        m_messages = new SnackBarOverlay(this);
        // Room is made below the answer while a message shows, so that it
        // hides nothing of a short popup.
        connect(m_messages, &SnackBarOverlay::snackBarShown, this, [this] { fitToContent(); });
        connect(m_messages, &SnackBarOverlay::snackBarClosed, this, [this] { fitToContent(); });
    }
    m_messages->showSnackBar(text, SnackBarOverlay::defaultDuration);
}

int WordLookupPopup::contentHeightFor(int width) const
{
    const QMargins margins = layout()->contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    // The whole answer's room from the moment it is known: the popup takes
    // its size once, and the text types into it.
    const int shown = m_answerView->hasHeightForWidth() ? m_answerView->heightForWidth(inner)
                                                        : m_answerView->sizeHint().height();
    const int answer = std::max(shown, m_answerView->renderedHeightForWidth(inner));
    return margins.top() + m_header->sizeHint().height() + layout()->spacing() + std::max(0, answer) + margins.bottom();
}

QSize WordLookupPopup::sizeHint() const
{
    const int width = this->width() > 0 && minimumWidth() == maximumWidth() ? this->width() : preferredWidth;
    return QSize(width, std::max(minimumEntryHeight, contentHeightFor(width)));
}

void WordLookupPopup::scheduleFit()
{
    if (m_fitScheduled)
        return;
    m_fitScheduled = true;
    // After the layouts below have settled, once for a burst of changes.
    QMetaObject::invokeMethod(
        this, [this] { fitToContent(); }, Qt::QueuedConnection);
}

void WordLookupPopup::fitToContent()
{
    m_fitScheduled = false;
    QMargins margins = kMargins;
    if (m_messages && m_messages->isShowing())
        margins.setBottom(std::max(margins.bottom(), m_messages->height()));
    if (layout()->contentsMargins() != margins)
        layout()->setContentsMargins(margins);
    if (!m_overlay) {
        resize(sizeHint());
        return;
    }
    const QRect area = roomIn(m_overlay);
    const int width = std::min(preferredWidth, std::max(area.width() - 2 * pointerGap, minimumEntryHeight));
    setFixedWidth(width);
    const int wanted = contentHeightFor(width);
    int height = std::clamp(wanted, minimumEntryHeight, std::max(minimumEntryHeight, area.height()));
    // Left edge at the pointer, top just below it and below the tapped
    // line; moved back inside the room when it would leave it (above the
    // pointer and the line when there is no room below).
    const int x = std::clamp(m_position.x(), area.left(), std::max(area.left(), area.right() + 1 - width));
    const int below = m_keepClear.isEmpty() ? m_position.y() : std::max(m_position.y(), m_keepClear.bottom() + 1);
    const int above = m_keepClear.isEmpty() ? m_position.y() : std::min(m_position.y(), m_keepClear.top());
    int y = below + pointerGap;
    if (!m_keepClear.isEmpty()) {
        // Below the tapped line when the popup fits there, else on the side
        // with more room. Chosen as it opens, for the whole answer when it is
        // known then and else for an answer of usual length (a failure's
        // short text stays below the line); the side stays: the popup never
        // jumps over the line while it waits, types or is done. An answer
        // longer than the room on its side scrolls.
        const int roomBelow = area.bottom() + 1 - (below + pointerGap);
        const int roomAbove = above - pointerGap - area.top();
        if (!m_opensAbove) {
            const int usual = margins.top() + m_header->sizeHint().height() + layout()->spacing()
                + usualAnswerLines * QFontMetrics(m_answerView->textFont()).lineSpacing() + margins.bottom();
            const int expected = m_answer.value() ? height : std::max(height, usual);
            m_opensAbove = expected > roomBelow && roomAbove > roomBelow;
        }
        const bool opensAbove = *m_opensAbove;
        const int room = std::max(minimumEntryHeight, opensAbove ? roomAbove : roomBelow);
        height = std::min(height, room);
        y = opensAbove ? above - pointerGap - height : below + pointerGap;
        y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - height));
    } else if (y + height > area.bottom() + 1) {
        y = std::max(area.top(), std::min(above - pointerGap - height, area.bottom() + 1 - height));
    }
    // The answer was measured at the full inner width: a scroll bar left
    // from an earlier, taller state would narrow it, wrap it once more and
    // hide its last line. Only a capped popup scrolls.
    m_answerScroll->setVerticalScrollBarPolicy(wanted > height ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The client area (a top-level's move() would place its frame).
    const QRect target(m_overlay->mapToGlobal(QPoint(x, y)), QSize(width, height));
    if (geometry() != target)
        setGeometry(target);
    // A capped popup keeps its size while the answer grows: the scroll area
    // learns the answer's new height here.
    if (isVisible()) {
        const QWidget* viewport = m_answerScroll->viewport();
        const int answerWidth = viewport->width();
        const int answerHeight = m_answerView->hasHeightForWidth() ? m_answerView->heightForWidth(answerWidth)
                                                                   : m_answerView->sizeHint().height();
        m_answerView->resize(answerWidth, std::max(viewport->height(), answerHeight));
    }
}

bool WordLookupPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_answerView && event->type() == QEvent::LayoutRequest)
        scheduleFit();
    return QFrame::eventFilter(watched, event);
}

void WordLookupPopup::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(edgeColorOf(palette()), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void WordLookupPopup::speak(double rate)
{
    if (m_deps.tts)
        spawn(QStringLiteral("WordDialog.speak"), m_deps.tts->speakWord(m_word, m_ttsLocale, rate));
}

void WordLookupPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void WordLookupPopup::closeEvent(QCloseEvent* event)
{
    QFrame::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}

WordLookupPopup* openWordLookup(const WordLookupDependencies& deps, const WordLookupRequest& request, QWidget* overlay,
                                const QPoint& position, const QRect& keepClear)
{
    if (deps.tts)
        spawn(QStringLiteral("WordDialog.speak"), deps.tts->speakWord(request.word, request.ttsLocale));
    QPointer<WordLookupPopup> popup;
    if (overlay && overlay->isVisible()) {
        popup = new WordLookupPopup(deps, request.word, request.ttsLocale, overlay);
        popup->popUpAt(overlay, position, keepClear);
    }
    if (deps.lookup)
        spawn(QStringLiteral("WordDialog.lookup"), runLookup(deps.lookup, request, popup, deps.showSnackBar, deps.log));
    return popup;
}

} // namespace parlowen
