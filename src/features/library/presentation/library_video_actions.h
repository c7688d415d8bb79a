#pragma once

#include "core/analytics/analytics_service.h"
#include "features/library/application/library_home_service.h"
#include "domain/video.h"
#include "features/library/presentation/video_library_steps.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

class QDialog;
class QWidget;

namespace parlowen {

class FileDialogs;
class VideoListModel;

// What the per-video actions work with. Not owned.
struct LibraryVideoActionsDependencies {
    LibraryHomeService* home = nullptr;
    // The rows as shown (a cancel reads the run's latest state there).
    VideoListModel* rows = nullptr;
    // The page's library steps.
    const VideoLibrarySteps* steps = nullptr;
    // The relink's file picker (null: the system's).
    FileDialogs* fileDialogs = nullptr;
    AnalyticsService* analytics = nullptr; // null: nothing tracked
};

// The home screen's actions on one video: open it (or relink its missing
// file), reveal its folder, delete it (a running online import is stopped
// first), share it over the LAN. Dialogs and routes open over `page`.
class LibraryVideoActions : public QObject {
    Q_OBJECT
public:
    static inline const QString kDeleteConfirmationRoute = QStringLiteral("/video-library/delete-video-confirmation");
    static inline const QString kCancelImportRoute = QStringLiteral("/video-library/cancel-import-confirmation");
    static inline const QString kRelinkRoute = QStringLiteral("/video-library/relink-video");
    static inline const QString kLanAuthRequiredRoute = QStringLiteral("/lan-share/auth-required");

    LibraryVideoActions(LibraryVideoActionsDependencies dependencies, QWidget* page);

    FileDialogs* fileDialogs() const { return m_fileDialogs; }

    // `context` is the tapped row (or any widget of the page).
    QCoro::Task<void> open(QWidget* context, Video video);
    QCoro::Task<void> openFileDirectory(Video video);
    QCoro::Task<void> askToDelete(QWidget* context, Video video);
    // A running online import is stopped first and removes what it made.
    QCoro::Task<void> deleteRecord(bool deleteManagedFiles, Video video);
    // The row's "取消" of its online import: asks whether to stop the run
    // (which removes its row and files) or keep it going.
    void cancelImportOfRow(int row);
    QCoro::Task<void> shareViaLan(Video video);
    // Signed in: true. Otherwise offers the login page and answers false.
    QCoro::Task<bool> ensureLanShareAccess();
    // Asks whether to relink a video whose file is missing (not awaited).
    void showRelinkDialog(QWidget* context, const Video& video);
    QCoro::Task<void> relink(QWidget* context, Video video);

Q_SIGNALS:
    void snackRequested(const QString& text);
    // The page is covered while the player opens over it.
    void openingPlayerChanged(bool opening);
    // The delete of a video has ended (row removed, list reloaded).
    void deleteFinished(const QString& videoId);

private:
    QCoro::Task<void> askToRelink(QWidget* context, Video video);
    QCoro::Task<void> deleteAndClose(bool deleteManagedFiles, Video video, QPointer<QDialog> dialog);
    QCoro::Task<void> askToCancelImport(Video video);
    void track(const QString& event, const AnalyticsParameters& parameters = {});

    QWidget* m_page = nullptr;
    LibraryHomeService* m_home = nullptr;
    VideoListModel* m_rows = nullptr;
    const VideoLibrarySteps* m_steps = nullptr;
    FileDialogs* m_fileDialogs = nullptr;
    AnalyticsService* m_analytics = nullptr;
};

} // namespace parlowen
