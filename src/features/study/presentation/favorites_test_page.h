#pragma once

// The self-graded review of the non-archived favorites ("/favorites-test"):
// one favorite at a time as a card (FavoritesTestCard), covered while its
// sentence plays from the video, three grades, then its stored details and
// the next card. The state and the scheduling live in FavoritesTestSession;
// the page shows it and forwards what the learner asks for.

#include "features/study/domain/favorites_test_schedule.h"
#include "features/study/presentation/favorites_screen_dependencies.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace parlowen {

class FavoritesTestCard;
class FavoritesTestSession;

class FavoritesTestPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("测试模式");
    static inline const QString kModeMenuTooltip = QStringLiteral("切换测试模式");
    static inline const QString kNoFavorites = QStringLiteral("暂无收藏可测试");
    // As the favorites page says it.
    static inline const QString kLoadFailed = QStringLiteral("收藏加载失败，请检查网络后重试");
    static inline const QString kRetry = QStringLiteral("重试");
    static inline const QString kNoPlayableInMode = QStringLiteral("当前模式下没有可播放视频的收藏");
    static inline const QString kSwitchToAll = QStringLiteral("切换到全量模式");
    static inline const QString kDone = QStringLiteral("测试完成");
    static inline const QString kBack = QStringLiteral("返回");
    static inline const QString kNoVideo = QStringLiteral("未找到对应视频");
    static inline const QString kArchived = QStringLiteral("已归档");
    static inline const QString kDeleted = QStringLiteral("已删除收藏");

    explicit FavoritesTestPage(FavoritesScreenDependencies dependencies, QWidget* parent = nullptr);
    ~FavoritesTestPage() override;

    FavoritesTestSession* session() const { return m_session; }
    QMenu* modeMenu() const { return m_modeMenu; }
    // A mode chosen in the menu: its event, then the change.
    void chooseModeFromMenu(FavoritesTestMode mode);

    // The menu's title and description of a mode.
    static QString modeTitle(FavoritesTestMode mode);
    static QString modeDescription(FavoritesTestMode mode);

private:
    QWidget* buildAppBar();
    void buildModeMenu(QToolButton* button);
    QWidget* buildMessageView(const char* name, QLabel*& text, QPushButton** button);
    void connectCard();

    void refresh();
    void refreshModeMenu();
    void onFinishedButton();

    void play(double rate, const QString& event);
    void speak();
    void grade(AnswerGrade grade);
    void removeCurrent(bool archive);
    QCoro::Task<void> jumpToVideo();
    QCoro::Task<void> removeCurrentTask(bool archive);
    void playSnippet(const Favorite& favorite, const Video& video, double rate);
    void stopSnippet();
    void closePage();
    void showSnack(const QString& text);

    FavoritesScreenDependencies m_dependencies;
    FavoritesTestSession* m_session = nullptr;
    // The shared snippet player once this page made it play.
    QPointer<AudioSnippetPlayer> m_snippet;

    QMenu* m_modeMenu = nullptr;
    QList<QLabel*> m_modeChecks;
    QStackedWidget* m_views = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_emptyView = nullptr;
    QWidget* m_failedView = nullptr;
    FavoritesTestCard* m_card = nullptr;
    QWidget* m_finishedView = nullptr;
    QLabel* m_emptyText = nullptr;
    QLabel* m_failedText = nullptr;
    QPushButton* m_retryButton = nullptr;
    QLabel* m_finishedText = nullptr;
    QPushButton* m_finishedButton = nullptr;
};

} // namespace parlowen
