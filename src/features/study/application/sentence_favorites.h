#pragma once

#include "features/study/domain/ai_results.h"
#include "features/study/domain/sentence_favorite.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class FavoritesRepository;
class SentenceFavoriteKeys;
class VideoRepository;

struct SentenceFavoritesDependencies {
    FavoritesRepository* favorites = nullptr;
    VideoRepository* videos = nullptr; // none: no source video fields
    SentenceFavoriteKeys* keys = nullptr;
    // The login gate with the favorite message: true when signed in.
    std::function<bool()> ensureLoggedIn;
    // Shows a message where the panel shows its messages.
    std::function<void(const QString& message)> showMessage;
    // Whether the panel is still on screen; nothing is shown, written or
    // reloaded for a panel that went while a step waited.
    std::function<bool()> isPanelShown;
};

// What a press of a favorite star of the current-sentence panel does: the
// word star of the look-up popup, the grammar star of the grammar dialog and
// the sentence star of the translation dialog. Each press takes the panel's
// spot at that moment and the map its star watches. Tasks may outlive this
// object; they keep what they need.
class SentenceFavorites {
public:
    static inline const QString kAddFailed = QStringLiteral("收藏失败，请稍后再试");
    static inline const QString kRemoveFailed = QStringLiteral("取消收藏失败，请稍后再试");
    static inline const QString kWordAddedPrefix = QStringLiteral("已收藏单词: ");
    static inline const QString kWordRemovedPrefix = QStringLiteral("已取消收藏单词: ");
    static inline const QString kGrammarAdded = QStringLiteral("已收藏本句的语法分析");
    static inline const QString kGrammarRemoved = QStringLiteral("已取消收藏本句的语法分析");
    static inline const QString kGrammarAlreadyThere = QStringLiteral("该语法分析已收藏");
    static inline const QString kSentenceAdded = QStringLiteral("已收藏当前句子译文");
    static inline const QString kSentenceRemoved = QStringLiteral("已取消收藏当前句子");
    static inline const QString kSentenceAlreadyThere = QStringLiteral("该句子已收藏");
    static inline const QString kNoSentence = QStringLiteral("暂无可收藏的句子");

    // What a press keeps while it runs.
    struct State;

    explicit SentenceFavorites(SentenceFavoritesDependencies dependencies);
    ~SentenceFavorites();
    SentenceFavorites(const SentenceFavorites&) = delete;
    SentenceFavorites& operator=(const SentenceFavorites&) = delete;

    // The keys the stars show: the word, or the single-line sentence sent
    // to the dialog, at the spot's video and cue start.
    static QString wordKey(const FavoriteSpot& spot, const QString& word);
    static QString grammarKey(const FavoriteSpot& spot, const QString& sentence);
    static QString sentenceKey(const FavoriteSpot& spot, const QString& sentence);

    // Word star: removes the word's favorite, or (with a look-up result)
    // adds one.
    QCoro::Task<void> pressWord(FavoriteSpot spot, QString word, std::optional<WordLookupResult> result,
                                FavoriteKeyMap watched) const;
    // Grammar star: removes the favorite, or adds the analysis the service
    // gave (none: nothing to add); `dialogOpen` tells whether the "already
    // there" message may still be shown.
    QCoro::Task<void> pressGrammar(FavoriteSpot spot, QString sentence, std::optional<QString> analysis,
                                   FavoriteKeyMap watched, std::function<bool()> dialogOpen) const;
    // Sentence star: removes the favorite, or adds the current sentence with
    // the translation offered.
    QCoro::Task<void> pressSentence(FavoriteSpot spot, QString sentence, std::optional<QString> translation,
                                    FavoriteKeyMap watched) const;

    // Removes the favorite under `key` (from `watched`, else from the current
    // map); true when one was removed.
    QCoro::Task<bool> removeEntry(QString videoId, QString key, FavoriteKeyMap watched, QString message) const;

private:
    std::shared_ptr<const State> m_state;
};

} // namespace parlowen
