#pragma once

#include "features/study/domain/ai_results.h"
#include "shared/widgets/typewriter_text.h"

#include <QFrame>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace parlowen {

class SnackBarOverlay;
class AppLogService;
class TtsService;
class TypewriterMarkdownText;
class UrlLauncher;
class WordLookupPopup;
class WordLookupService;

struct WordLookupDependencies {
    WordLookupService* lookup = nullptr;
    TtsService* tts = nullptr;
    AppLogService* log = nullptr; // none: the answers are not logged
    // Opens an http(s) link of the answer after a click; without it links stay inert.
    UrlLauncher* urlLauncher = nullptr;
    // Shows a quota refusal's message (for 4 s) where the owner shows its
    // messages; the owner decides whether it is still on screen.
    std::function<void(const QString& message)> showSnackBar;
    // The favorite star of the header row; it reads the popup's result
    // (resultChanged). Optional: without it the row has no star.
    std::function<QWidget*(WordLookupPopup* popup)> favoriteStar;
};

struct WordLookupRequest {
    QString word;
    QStringList contextSentences;
    // English language names: the word's language and the explanation's.
    QString sourceLanguage;
    QString explanationLanguage;
    // The speech language; none speaks in the engine's last one.
    std::optional<QString> ttsLocale;
};

// The small popup of a tapped word: the word, two speak buttons, the
// favorite star and the AI explanation typing itself in. It owns the state
// of its request and is deleted when closed (a click outside it or Escape);
// a look-up finishing after that changes nothing on screen. It grows with
// its answer up to the room in its overlay and on the screen; the answer
// scrolls beyond that.
class WordLookupPopup : public QFrame {
    Q_OBJECT
public:
    static constexpr double normalRate = 0.5;
    static constexpr double slowRate = 0.25;
    static constexpr int minimumEntryHeight = 48;
    static constexpr int preferredWidth = 320;
    static constexpr int pointerGap = 8;
    // The lines of an answer of usual length (a meaning, two examples and
    // a synonyms line): the popup chooses the side of the tapped line for
    // them before the answer is known.
    static constexpr int usualAnswerLines = 4;

    WordLookupPopup(WordLookupDependencies deps, QString word, std::optional<QString> ttsLocale,
                    QWidget* parent = nullptr);
    ~WordLookupPopup() override;

    QString word() const { return m_word; }
    TypewriterText::TextSource& answerText() { return m_answer; }
    TypewriterText::EnabledSource& typewriterEnabled() { return m_typewriter; }
    const std::optional<WordLookupResult>& result() const { return m_result; }

    // The look-up's outcomes, as the flow applies them.
    void showResult(const WordLookupResult& result);
    void showFailureText(const QString& text);
    void clearAnswer();

    // Shows the popup with its left edge at `position` (in `overlay`) and
    // its top `pointerGap` below it, moved as little as needed to stay
    // inside the overlay (and the screen's free area). It opens below or
    // above `keepClear` (the tapped line, in `overlay`), never over it: the
    // side is chosen here, for the whole answer when it is known and else
    // for one of `usualAnswerLines`, and kept while it waits, types and shows the
    // answer. Once the answer is known it takes the whole answer's size and
    // keeps it while the answer types.
    void popUpAt(QWidget* overlay, const QPoint& position, const QRect& keepClear = {});

    // A short message over the popup itself: a window's own messages would
    // show under it.
    void showMessage(const QString& text);

    // The popup's width with the whole answer shown.
    QSize sizeHint() const override;

    QToolButton* speakButton() const { return m_speak; }
    QToolButton* slowSpeakButton() const { return m_slowSpeak; }
    TypewriterMarkdownText* answerView() const { return m_answerView; }
    QScrollArea* answerScrollArea() const { return m_answerScroll; }

    // The text of a result: the meaning, a bullet line per example, then
    // the synonyms and antonyms lines when there are any.
    static QString answerTextOf(const WordLookupResult& result);

Q_SIGNALS:
    void resultChanged();
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void speak(double rate);
    // The height that shows the header and the whole answer at `width`.
    int contentHeightFor(int width) const;
    // Fits the popup to its answer once the current events are handled.
    void scheduleFit();
    void fitToContent();

    WordLookupDependencies m_deps;
    QString m_word;
    std::optional<QString> m_ttsLocale;
    TypewriterText::TextSource m_answer;
    TypewriterText::EnabledSource m_typewriter{true};
    std::optional<WordLookupResult> m_result;
    QToolButton* m_speak = nullptr;
    QToolButton* m_slowSpeak = nullptr;
    TypewriterMarkdownText* m_answerView = nullptr;
    QHBoxLayout* m_header = nullptr;
    QScrollArea* m_answerScroll = nullptr;
    SnackBarOverlay* m_messages = nullptr;
    QPointer<QWidget> m_overlay;
    QPoint m_position;
    QRect m_keepClear;
    // Above the tapped line rather than below it: chosen as it pops up.
    std::optional<bool> m_opensAbove;
    bool m_fitScheduled = false;
};

// A word tap after the checks: speaks the word at once (default rate), starts
// the look-up and opens the popup at `position` in `overlay` (none: the
// look-up runs without a popup), clear of `keepClear`. Returns the popup,
// which deletes itself when closed.
WordLookupPopup* openWordLookup(const WordLookupDependencies& deps, const WordLookupRequest& request, QWidget* overlay,
                                const QPoint& position, const QRect& keepClear = {});

} // namespace parlowen
