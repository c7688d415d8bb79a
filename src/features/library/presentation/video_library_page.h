#pragma once

#include "features/library/domain/library_state.h"
#include "features/library/domain/video.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace parlowen {

class EmptyLibraryWidget;
class FloatingActionButton;
class LibraryNotifier;
class Providers;
class SessionNotifier;
struct SessionState;

// The home screen: the library of the current data space, kept in step with
// the session and the current profile, and the entries for importing videos.
class VideoLibraryPage : public QWidget {
    Q_OBJECT
public:
    // Merges a profile's cloud list into the library; answers the profile
    // whose list was merged, nothing when nothing was merged. Never throws.
    using FetchRemoteVideos = std::function<QCoro::Task<std::optional<qint64>>(std::optional<qint64> profileId)>;

    explicit VideoLibraryPage(Providers& providers, QWidget* parent = nullptr);
    ~VideoLibraryPage() override;

    static inline const QString kWideTitle = QStringLiteral("禾风听 | Parlowen");
    static inline const QString kNarrowTitle = QStringLiteral("禾风听");
    // Landscape: wider than high (a square window is portrait).
    static bool isLandscape(const QSize& windowSize);
    static QString titleFor(const QSize& windowSize);

    // What the import button runs (the local-import dialog).
    void setImportHandler(std::function<void()> handler) { m_importHandler = std::move(handler); }
    // The cloud list merge; without one the page shows local lists only.
    void setFetchRemoteVideos(FetchRemoteVideos fetch) { m_fetchRemoteVideos = std::move(fetch); }

    QString titleText() const { return m_titleText; }
    bool isShowingLandscape() const { return m_landscape; }
    bool hasFetchedRemote() const { return m_hasFetchedRemote; }
    std::optional<qint64> remoteProfileId() const { return m_remoteProfileId; }
    // "loading", "error", "empty" or "list".
    QString bodyState() const;
    // Builds of the body (a state change or a change of the fetch fields).
    int rebuildCount() const { return m_rebuildCount; }
    // Whether the first load has run to its end.
    bool isFirstLoadDone() const { return m_firstLoadDone; }

    // Reloads the shown data space (F5).
    QCoro::Task<void> refresh();

signals:
    void firstLoadFinished();
    void sessionHandled();
    void profileHandled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> firstLoad();
    QCoro::Task<void> onSessionChanged(SessionState previous, SessionState next);
    QCoro::Task<void> onCurrentProfileChanged(std::optional<qint64> next);
    void onRefreshTriggerChanged(int value);
    QCoro::Task<void> fetchRemoteVideos(std::optional<qint64> profileId);

    void render();
    void renderList(const QList<Video>& videos);
    void updateFrame();
    void placeFloatingButton();
    void onVideoSelected(const Video& video);
    void showSnack(const QString& text);

    Providers& m_providers;
    LibraryNotifier& m_library;
    SessionNotifier& m_session;

    std::function<void()> m_importHandler;
    FetchRemoteVideos m_fetchRemoteVideos;

    bool m_hasFetchedRemote = false;
    std::optional<qint64> m_remoteProfileId;
    bool m_isImportingDemo = false;
    int m_lastTrigger = 0;
    bool m_firstLoadScheduled = false;
    bool m_firstLoadDone = false;
    bool m_landscape = false;
    int m_rebuildCount = 0;
    QString m_titleText;

    QLabel* m_title = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorMessage = nullptr;
    QPushButton* m_retryButton = nullptr;
    EmptyLibraryWidget* m_emptyView = nullptr;
    QWidget* m_listView = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    FloatingActionButton* m_fab = nullptr;
};

} // namespace parlowen
