#pragma once

#include "features/study/application/favorites_relink_overrides.h"
#include "features/study/domain/favorite.h"
#include "features/study/domain/favorites_sorting.h"
#include "features/study/presentation/favorites_screen_dependencies.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QMenu;
class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace parlowen {

class AudioSnippetPlayer;
class FavoriteRow;
class PageAppBar;

// The saved sentences, words and grammar notes: "/favorites" (not
// archived) and "/archives" (archived).
//
// The page lists through the favorites repository, shows the listing sorted
// by the chosen mode as simple rows or detailed cards, and plays, speaks,
// opens, archives and deletes favorites one by one or a selection at a time.
// A favorite whose video is gone from the library is pointed at another one
// through the relink picker; the pick is remembered as a relink override of
// the data space until no listed favorite carries the old id.
class FavoritesPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString kSignedOutText = QStringLiteral("收藏功能需要登录。请先登录。");
    static inline const QString kEmptyText = QStringLiteral("暂无收藏");
    // The list could not be had and nothing is known here: a failure, with
    // a retry, rather than an empty list.
    static inline const QString kListFailedText = QStringLiteral("收藏加载失败，请检查网络后重试");
    static inline const QString kMoreTooltip = QStringLiteral("更多");

    // What to do with the chosen video after a relink.
    enum class AfterRelink { nothing, navigate, play };

    FavoritesPage(bool archived, FavoritesScreenDependencies dependencies, QWidget* parent = nullptr);
    ~FavoritesPage() override;

    bool archived() const { return m_archived; }
    QString titleText() const;

    // ---- state (shown and read by tests) ----
    bool isEditMode() const { return m_editMode; }
    bool isDetailedList() const { return m_detailedList; }
    FavoritesSortMode sortMode() const { return m_sortMode; }
    std::optional<qint64> randomSeed() const { return m_randomSeed; }
    const QStringList& visibleIds() const { return m_visibleIds; }
    const QSet<QString>& selectedIds() const { return m_selectedIds; }
    const QSet<QString>& expandedIds() const { return m_expandedIds; }
    const RelinkOverrideMap& relinkOverrides() const { return m_overrides; }
    const RelinkOverrideMap& inPageRelinks() const { return m_inPageRelinks; }
    bool isListingPending() const { return !m_listing.has_value(); }
    // The last listing failed and showed nothing.
    bool isListingFailed() const { return m_listingFailed; }
    // Listings that have completed so far.
    int listingsDone() const { return m_listingsDone; }
    // The app bar's icon actions (keys) outside edit mode, in order.
    QStringList appBarActionKeys() const { return m_barKeys; }
    // The overflow menu ("更多") as built now.
    QMenu* overflowMenu() const { return m_overflowMenu; }
    // The row or card of a shown favorite.
    FavoriteRow* rowFor(const QString& id) const;
    QList<FavoriteRow*> rows() const;

    // ---- what the learner does ----
    // Lists again and rebuilds.
    QCoro::Task<void> refresh();
    // An entry of the overflow menu: "toggle_view", a sort value, or an
    // action key.
    void chooseMenuValue(const QString& value);
    void runAction(const QString& key);
    void toggleEditMode();
    void toggleSelectAll();
    void setSelected(const QString& id, bool selected);
    QCoro::Task<void> performBatchDelete();
    QCoro::Task<void> performBatchArchiveToggle();
    QCoro::Task<void> onItemLongPress(Favorite favorite);
    QCoro::Task<void> playOriginal(Favorite favorite, double speed);
    QCoro::Task<void> openFavorite(Favorite favorite);
    QCoro::Task<void> speak(Favorite favorite);
    QCoro::Task<void> handleMissingVideoRelink(Favorite favorite, QString missingVideoId,
                                               AfterRelink after = AfterRelink::nothing, double playSpeed = 1.0);

Q_SIGNALS:
    // A listing completed and the body shows it.
    void listingShown();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // favorites_page.cpp: frame, lifecycle, listing, body.
    void buildFrame();
    QCoro::Task<void> loadListing();
    void loadPersistedOverrides();
    void savePersistedOverrides();
    QString overridesPrefsKey() const;
    void pruneOverrides(const QList<Favorite>& listed);
    bool isSignedIn() const;
    void rebuild();
    void rebuildBody();
    FavoriteRow* makeRow(const Favorite& favorite);
    void onRowTapped(const QString& id);
    void showSnack(const QString& text);
    void stopSnippets();

    // favorites_page_bar.cpp: the app bar and its overflow menu.
    void buildAppBar();
    void updateAppBar();
    void rebuildActionButtons();
    void rebuildOverflowMenu();
    int windowWidth() const;

    // favorites_page_actions.cpp: playing, opening and relinking.
    QCoro::Task<std::optional<Video>> resolveVideo(Favorite favorite, AfterRelink after, double speed);
    QCoro::Task<void> playOn(Favorite favorite, Video video, double speed);
    void navigateToPlayer(const Video& video, const Favorite& favorite);
    static bool isPlayable(const Video& video);

    bool m_archived;
    FavoritesScreenDependencies m_dependencies;

    // The listing shown; nothing while one is pending.
    std::optional<QList<Favorite>> m_listing;
    int m_listingGeneration = 0;
    int m_listingsDone = 0;
    bool m_listingFailed = false;
    bool m_detailedList = false;
    bool m_editMode = false;
    QSet<QString> m_selectedIds;
    QSet<QString> m_expandedIds;
    QStringList m_visibleIds;
    RelinkOverrideMap m_inPageRelinks;
    RelinkOverrideMap m_overrides;
    FavoritesSortMode m_sortMode = FavoritesSortMode::newestFirst;
    std::optional<qint64> m_randomSeed;
    // The shared snippet player, once this page played on it.
    QPointer<AudioSnippetPlayer> m_snippetPlayer;

    PageAppBar* m_appBar = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_actionsBox = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
    QToolButton* m_overflowButton = nullptr;
    QMenu* m_overflowMenu = nullptr;
    QStringList m_barKeys;
    int m_builtSplitCount = -1;
    bool m_builtEditMode = false;

    QStackedWidget* m_body = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QPointer<FavoriteRow>> m_rows;
};

} // namespace parlowen
