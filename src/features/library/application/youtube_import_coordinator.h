#pragma once

// What the home screen does with online imports: starting one from a link,
// showing every change of its row in the list, resuming the imports that
// stopped (one pass at a time, each import to its end) and retrying a
// failed one. The screen gives its dialogs and snack bars as callbacks; the
// coordinator is a child of the screen, so nothing of it outlives it, while
// the import service still writes the rows of a run the screen left.

#include "features/library/application/youtube_import_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class LibraryNotifier;
class VideoRepository;
class YtdlpService;

class YoutubeImportCoordinator : public QObject {
    Q_OBJECT
public:
    static inline const QString kSignInFirst = QStringLiteral("请先登录并选择档案。");

    struct Dependencies {
        // Builds the service on first use (it holds the active imports).
        std::function<std::unique_ptr<YoutubeImportService>(YtdlpService&)> makeService;
        std::function<std::unique_ptr<YtdlpService>()> makeYtdlp;
        VideoRepository* videos = nullptr;
        LibraryNotifier* notifier = nullptr;
        std::function<std::optional<qint64>()> currentProfileId;
    };
    // The screen's side; every callback is called only while the screen is
    // there (the coordinator is its child).
    struct Screen {
        std::function<void(const QString&)> showSnack;
        YoutubeImportService::SubtitlePicker pickSubtitle;
        // The share done (0..1) of a row's video download; none: no longer shown.
        std::function<void(const QString& videoId, std::optional<double> fraction)> showDownloadProgress;
    };

    YoutubeImportCoordinator(Dependencies dependencies, Screen screen, QObject* screenObject);

    // After the link dialog closed with `link` (trimmed, not empty).
    QCoro::Task<void> startImport(QString link, qint64 profileId);
    QCoro::Task<void> resumePendingImports(qint64 profileId);
    QCoro::Task<void> retryImport(Video video);
    // Stops the running import of the row `video` and waits until it has
    // removed what it made; gives the row the caller should delete (the
    // server's row when the run had just finished under its id).
    QCoro::Task<Video> cancelImport(Video video);
    // None: the snack "请先登录并选择档案。" was shown.
    std::optional<qint64> profileForNewImport();

    YoutubeImportService& service() { return *ensureTools()->service; }
    bool isResuming() const { return m_resuming; }

private:
    // The runner and the service; a run keeps them alive after the screen
    // has gone, so that it can still write its row.
    struct Tools {
        std::unique_ptr<YtdlpService> ytdlp;
        std::unique_ptr<YoutubeImportService> service;
    };
    std::shared_ptr<Tools> ensureTools();
    YoutubeImportService::ProgressCallback progressCallback();
    void snack(const QString& text);

    Dependencies m_deps;
    Screen m_screen;
    std::shared_ptr<Tools> m_tools;
    bool m_resuming = false;
};

} // namespace parlowen
