#pragma once

#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/typewriter_text.h"

#include <QStringList>

#include <functional>
#include <optional>

class QPushButton;
class QToolButton;

namespace parlowen {

class CircularProgressIndicator;
class SelectableTextView;
class SnackBarOverlay;
class SentenceAiService;
class AppLogService;
class TypewriterMarkdownText;
class UrlLauncher;

enum class SentenceAiKind { Translation, GrammarAnalysis };

class SentenceAiDialog;

struct SentenceAiDependencies {
    SentenceAiService* service = nullptr;
    AppLogService* log = nullptr; // none: the answers are not logged
    // Opens an http(s) link of the answer after a click; without it links stay inert.
    UrlLauncher* urlLauncher = nullptr;
    // Shows a quota refusal's message (for 4 s) where the owner shows its messages.
    std::function<void(const QString& message)> showSnackBar;
    // Play the current sentence once at normal, slow and fast speed.
    std::function<void()> onPlayNormalOnce;
    std::function<void()> onPlaySlowOnce;
    std::function<void()> onPlayFastOnce;
    // The favorite star after the title; it reads offeredTranslation() /
    // answerText(). Optional.
    std::function<QWidget*(SentenceAiDialog* dialog)> favoriteStar;
};

struct SentenceAiRequest {
    QString sentence; // single-line, not empty
    QStringList contextSentences;
    // English language names: the sentence's language and the answer's.
    QString sourceLanguage;
    QString answerLanguage;
};

// The translation or grammar-analysis dialog of the current sentence: the
// sentence, then the AI answer typing itself in and rendered as Markdown,
// with buttons that play the sentence once. It owns the state of its request
// and is deleted when closed; an answer arriving after that is dropped.
class SentenceAiDialog : public CompactAlertDialog {
    Q_OBJECT
public:
    static constexpr int maximumContentWidth = 520;

    SentenceAiDialog(SentenceAiKind kind, SentenceAiDependencies deps, QString sentence, QWidget* parent = nullptr);
    ~SentenceAiDialog() override;

    SentenceAiKind kind() const { return m_kind; }
    QString sentence() const { return m_sentence; }
    TypewriterText::TextSource& answerText() { return m_answer; }
    TypewriterText::EnabledSource& typewriterEnabled() { return m_typewriter; }
    // Translation: the answer offered to the favorite star, none until a
    // non-blank one arrived.
    const std::optional<QString>& offeredTranslation() const { return m_offeredTranslation; }
    // The answer text the service gave, as shown; none before it arrived and
    // after a failure (the no-result and failure texts are not answers).
    const std::optional<QString>& serviceAnswer() const { return m_serviceAnswer; }

    void showAnswer(const QString& text, bool fromCache);
    void showFailureText(const QString& text);
    void clearAnswer();
    // A message for 4 s at the dialog's foot, below its buttons: the dialog
    // covers its window, so a message of what was done in it shows here.
    void showMessage(const QString& text);

    static QString titleOf(SentenceAiKind kind);
    static QString failurePrefixOf(SentenceAiKind kind);
    // The share of the screen height the content may take.
    static double heightShareOf(SentenceAiKind kind);

    SelectableTextView* sentenceView() const { return m_sentenceView; }
    TypewriterMarkdownText* answerView() const { return m_answerView; }
    QToolButton* playNormalButton() const { return m_playNormal; }
    QToolButton* playSlowButton() const { return m_playSlow; }
    QToolButton* playFastButton() const { return m_playFast; }
    QPushButton* closeButton() const { return m_close; }
    // Turns beside the ellipsis while the answer is awaited.
    CircularProgressIndicator* waitingIndicator() const { return m_waiting; }
    SnackBarOverlay* messages() const { return m_messages; }

Q_SIGNALS:
    void offeredTranslationChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOfferedTranslation(std::optional<QString> text);
    void scheduleFit();
    void fitToContent();
    QRect availableArea() const;
    void keepOnScreen(const QPoint& centre, const QRect& available);

    SentenceAiKind m_kind;
    SentenceAiDependencies m_deps;
    QString m_sentence;
    TypewriterText::TextSource m_answer;
    TypewriterText::EnabledSource m_typewriter{true};
    std::optional<QString> m_offeredTranslation;
    std::optional<QString> m_serviceAnswer;
    SelectableTextView* m_sentenceView = nullptr;
    TypewriterMarkdownText* m_answerView = nullptr;
    QToolButton* m_playNormal = nullptr;
    QToolButton* m_playSlow = nullptr;
    QToolButton* m_playFast = nullptr;
    QPushButton* m_close = nullptr;
    CircularProgressIndicator* m_waiting = nullptr;
    SnackBarOverlay* m_messages = nullptr;
    bool m_fitQueued = false;
};

// A press of "翻译" or "语法分析" after the checks: starts the request and
// opens the dialog over `parent` (none: the request runs without a dialog).
// Returns the dialog, which deletes itself when closed.
SentenceAiDialog* openSentenceAiDialog(SentenceAiKind kind, const SentenceAiDependencies& deps,
                                       const SentenceAiRequest& request, QWidget* parent);

} // namespace parlowen
