#pragma once

#include "features/study/application/sentence_favorites.h"
#include "domain/subtitle_cue.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace parlowen {

class SentenceAiDialog;
class WordLookupPopup;

// The press use cases' parts (showMessage: a snack bar of 4 s where the
// panel shows its messages; ensureLoggedIn: the login gate with the favorite
// message), and where the panel stands at the moment it is asked.
struct SentenceFavoriteStarsDependencies : SentenceFavoritesDependencies {
    std::function<QString()> videoId;
    std::function<std::optional<SubtitleCue>()> currentCue;
};

// The favorite stars of the current-sentence panel's study views: the word
// star of the look-up popup and the grammar or sentence star of the AI
// dialogs. A star shows whether its favorite exists for the panel's video
// and current cue, and a press adds or removes it (SentenceFavorites). Each
// star is a button owned by its popup or dialog; it watches its video's
// favorites as long as it lives. The callbacks are not called once this
// object is gone.
class SentenceFavoriteStars : public QObject {
    Q_OBJECT
public:
    static inline const QString kWordFilledTip = QStringLiteral("取消收藏该单词");
    static inline const QString kWordEmptyTip = QStringLiteral("收藏该单词");
    static inline const QString kGrammarFilledTip = QStringLiteral("取消收藏语法分析");
    static inline const QString kGrammarEmptyTip = QStringLiteral("收藏语法分析");
    static inline const QString kSentenceFilledTip = QStringLiteral("取消收藏当前句子");
    static inline const QString kSentenceEmptyTip = QStringLiteral("收藏当前句子译文");
    static constexpr int kIconSize = 20;

    explicit SentenceFavoriteStars(SentenceFavoriteStarsDependencies dependencies, QObject* parent = nullptr);
    ~SentenceFavoriteStars() override;

    // The star of the popup's header row (WordLookupDependencies::favoriteStar).
    QWidget* wordStar(WordLookupPopup* popup);
    // The star after the dialog's title (SentenceAiDependencies::favoriteStar):
    // the grammar star of a grammar dialog, the sentence star of a
    // translation dialog.
    QWidget* sentenceAiStar(SentenceAiDialog* dialog);

    // Every star shows itself again for the panel's video and cue now; the
    // owner calls it when they change.
    void refresh();

    // The panel's video, cue start and single-line sentence now.
    FavoriteSpot spot() const;

Q_SIGNALS:
    // Raised by refresh(); every star listens.
    void refreshRequested();

private:
    class Star;

    SentenceFavoriteStarsDependencies m_dependencies;
    SentenceFavorites m_favorites;
};

} // namespace parlowen
