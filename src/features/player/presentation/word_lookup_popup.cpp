#include "features/player/presentation/word_lookup_popup.h"

#include "core/async/task.h"
#include "core/logging/app_log_service.h"
#include "features/player/application/tts_service.h"
#include "features/player/presentation/ai_answer_view.h"
#include "features/study/application/word_lookup_service.h"
#include "features/study/domain/ai_failures.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/typewriter_markdown_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlowen {

namespace {

const QString kFailurePrefix = QStringLiteral("未查询到释义");
const QString kLogSource = QStringLiteral("WordDialog");

void logLine(const QString& word, const QString& text)
{
    AppLogService::instance().logInfo(QStringLiteral("[WordDialog:") + word + QStringLiteral("] ") + text, kLogSource);
}

// The look-up of one tap. It writes into the popup while that is open; the
// state of a closed popup is gone, so a late answer lands nowhere.
QCoro::Task<void> runLookup(WordLookupService* service, WordLookupRequest request, QPointer<WordLookupPopup> popup,
                            std::function<void(const QString&)> showSnackBar)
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
        logLine(request.word,
                aiAnswerLogText(WordLookupPopup::answerTextOf(*outcome.result), outcome.result->fromCache));
        if (popup)
            popup->showResult(*outcome.result);
    } else if (popup) {
        popup->showFailureText(aiFailureTextOf(kFailurePrefix, outcome.failure));
    }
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
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setMinimumHeight(minimumEntryHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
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
    layout->addWidget(m_answerView);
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
    adjustSize();
}

void WordLookupPopup::showFailureText(const QString& text)
{
    m_typewriter.set(true);
    m_answer.set(text);
    adjustSize();
}

void WordLookupPopup::clearAnswer()
{
    m_answer.set(std::nullopt);
    m_typewriter.set(true);
}

void WordLookupPopup::popUpAt(QWidget* overlay, const QPoint& position)
{
    const QRect area = overlay->rect();
    const int width = std::min(preferredWidth, std::max(area.width() - 2 * pointerGap, minimumEntryHeight));
    setFixedWidth(width);
    adjustSize();
    // Left edge at the pointer, top just below it; moved back inside the
    // overlay when it would leave it (above the pointer when there is no
    // room below).
    int x = std::clamp(position.x(), area.left(), std::max(area.left(), area.right() + 1 - width));
    int y = position.y() + pointerGap;
    if (y + height() > area.bottom() + 1)
        y = std::max(area.top(), std::min(position.y() - pointerGap - height(), area.bottom() + 1 - height()));
    // The client area (a top-level's move() would place its frame).
    setGeometry(QRect(overlay->mapToGlobal(QPoint(x, y)), size()));
    show();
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
                                const QPoint& position)
{
    if (deps.tts)
        spawn(QStringLiteral("WordDialog.speak"), deps.tts->speakWord(request.word, request.ttsLocale));
    QPointer<WordLookupPopup> popup;
    if (overlay && overlay->isVisible()) {
        popup = new WordLookupPopup(deps, request.word, request.ttsLocale, overlay);
        popup->popUpAt(overlay, position);
    }
    if (deps.lookup)
        spawn(QStringLiteral("WordDialog.lookup"), runLookup(deps.lookup, request, popup, deps.showSnackBar));
    return popup;
}

} // namespace parlowen
