#pragma once

#include "features/study/application/favorites_relink_overrides.h"
#include "features/study/domain/favorite.h"
#include "features/study/presentation/favorites_screen_dependencies.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class QStackedWidget;

namespace parlowen {

class FavoritesAppBar;
class FavoritesMessageView;
class FavoritesPlayback;
class FavoritesRowList;

// The saved sentences, words and grammar notes: "/favorites" (not
// archived) and "/archives" (archived).
//
// The page lists through the favorites repository and shows the listing in
// its list (FavoritesRowList), or a message when there is nothing to show;
// its app bar (FavoritesAppBar) chooses the order, the view and edit mode,
// and its playback (FavoritesPlayback) plays, speaks and opens favorites.
// The page archives and deletes favorites one by one or a selection at a
// time. A relink made by the playback is remembered as a relink override
// of the data space until no listed favorite carries the old id.
class FavoritesPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString kSignedOutText = QStringLiteral("收藏功能需要登录。请先登录。");
    static inline const QString kEmptyText = QStringLiteral("暂无收藏");
    // The list could not be had and nothing is known here: a failure, with
    // a retry, rather than an empty list.
    static inline const QString kListFailedText = QStringLiteral("收藏加载失败，请检查网络后重试");

    FavoritesPage(bool archived, FavoritesScreenDependencies dependencies, QWidget* parent = nullptr);

    bool archived() const { return m_archived; }
    QString titleText() const;

    // ---- the parts (read by tests) ----
    FavoritesAppBar* appBar() const { return m_appBar; }
    FavoritesRowList* rowList() const { return m_rowList; }
    FavoritesPlayback* playback() const { return m_playback; }

    // ---- state (shown and read by tests) ----
    const RelinkOverrideMap& relinkOverrides() const { return m_overrides; }
    bool isListingPending() const { return !m_listing.has_value(); }
    // The last listing failed and showed nothing.
    bool isListingFailed() const { return m_listingFailed; }
    // Listings that have completed so far.
    int listingsDone() const { return m_listingsDone; }

    // ---- what the learner does ----
    // Lists again and rebuilds.
    QCoro::Task<void> refresh();
    // An entry of the overflow menu: "toggle_view", a sort value, or an
    // action key.
    void chooseMenuValue(const QString& value);
    void runAction(const QString& key);
    QCoro::Task<void> performBatchDelete();
    QCoro::Task<void> performBatchArchiveToggle();
    QCoro::Task<void> onItemLongPress(Favorite favorite);

Q_SIGNALS:
    // A listing completed and the body shows it.
    void listingShown();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildFrame();
    void connectParts();
    QCoro::Task<void> loadListing();
    void loadPersistedOverrides();
    void savePersistedOverrides();
    void pruneOverrides(const QList<Favorite>& listed);
    void keepRelink(const QString& missingVideoId, const QString& chosenVideoId);
    bool isSignedIn() const;
    void rebuild();
    void rebuildBody();
    void updateAppBar();
    // A change of the selected favorites; then its snack (`done`, or why it
    // failed), out of edit mode, and a new listing.
    using BatchChange = QCoro::Task<void> (FavoritesRepository::*)(QStringList ids);
    QCoro::Task<void> runBatch(BatchChange change, QString done);
    // Opens the archive or the test, then lists again once it is closed.
    QCoro::Task<void> openAndRefresh(QString route);
    void showSnack(const QString& text);

    bool m_archived;
    FavoritesScreenDependencies m_dependencies;

    // The listing shown; nothing while one is pending.
    std::optional<QList<Favorite>> m_listing;
    int m_listingGeneration = 0;
    int m_listingsDone = 0;
    bool m_listingFailed = false;
    RelinkOverrideMap m_overrides;

    FavoritesAppBar* m_appBar = nullptr;
    QStackedWidget* m_body = nullptr;
    FavoritesMessageView* m_message = nullptr;
    FavoritesRowList* m_rowList = nullptr;
    FavoritesPlayback* m_playback = nullptr;
};

} // namespace parlowen
