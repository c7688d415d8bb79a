#pragma once

// The dialog that brings local video and audio files into the library,
// with subtitle or lyrics files and, per video, the audio track and the
// embedded subtitle stream to use.

#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "features/library/application/video_import_service.h"
#include "features/library/data/media_track_probe.h"
#include "domain/video.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h" // CompactAlertDialog holds a QPointer<Scrim>

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace parlowen {

class AnalyticsService;
class AppPathService;
class CircularProgressIndicator;
class FileDialogs;
class FileScanner;
class LibraryNotifier;
class PendingWrites;
class SnackBarOverlay;
class StudyRepository;
class SubtitleEditorService;
class SubtitleFilterPreferencesService;
class VideoRepository;

// What the dialog works with. The services must outlive any import the
// dialog starts (an import goes on after the dialog has closed).
struct VideoImportDependencies {
    LibraryNotifier* libraryNotifier = nullptr; // required
    FileScanner* fileScanner = nullptr;         // null: durations stay unknown (zero)
    std::shared_ptr<FileDialogs> fileDialogs;   // null: the desktop's file dialogs over this dialog
    StudyRepository* studyRepository = nullptr; // null: never registers on the server
    VideoRepository* videos = nullptr;          // null: a file's earlier unregistered row is not recognised
    SubtitleFilterPreferencesService* filterPreferences = nullptr; // required
    const SubtitleEditorService* subtitleStore = nullptr;          // required
    // Tracks the import button's run, so the shutdown awaits an import that
    // outlived the dialog before disposing the services; null: untracked.
    PendingWrites* pendingWrites = nullptr;
    std::function<ImportContext()> importContext; // empty: signed out
    MediaTrackProbe trackProbe;
    std::shared_ptr<EmbeddedSubtitleExtractor> subtitleExtractor; // null: one running the bundled ffmpeg
    // Where messages go; null: the snack-bar overlay of the parent window, so they
    // outlive the dialog.
    QPointer<SnackBarOverlay> snackBarOverlay;
    AnalyticsService* analytics = nullptr; // null: nothing is reported
    AppPathService* paths = nullptr;       // required to add subtitle files
};

class VideoImportDialog : public CompactAlertDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 560;

    explicit VideoImportDialog(VideoImportDependencies dependencies, QWidget* parent = nullptr);
    ~VideoImportDialog() override;

    // The three actions behind the buttons; they report through snack bars.
    QCoro::Task<void> pickMediaFiles();
    QCoro::Task<void> pickSubtitleFiles();
    QCoro::Task<void> importFiles();

    void removeMediaFile(int index);
    void removeSubtitleFile(int index);

    // The import the dialog drives; it outlives the dialog while a run goes on.
    const std::shared_ptr<VideoImportService>& service() const { return m_service; }

    const QStringList& selectedMediaFiles() const { return m_mediaFiles; }
    const QStringList& selectedSubtitleFiles() const { return m_subtitleFiles; }
    bool isBusy() const { return m_busyCount > 0; }
    bool hasTrackInfo(const QString& path) const { return m_audioTracks.contains(path); }
    QList<DetectedAudioTrackInfo> detectedAudioTracks(const QString& path) const { return m_audioTracks.value(path); }
    QList<DetectedSubtitleTrackInfo> detectedSubtitleTracks(const QString& path) const
    {
        return m_subtitleTracks.value(path);
    }
    QString chosenAudioTrackId(const QString& path) const { return m_chosenAudio.value(path); }
    // Outer none: no choice stored; inner none: no embedded subtitle wanted.
    std::optional<std::optional<QString>> chosenSubtitleTrackId(const QString& path) const;
    // An empty id is ignored.
    void chooseAudioTrack(const QString& path, const QString& id);
    void chooseSubtitleTrack(const QString& path, const std::optional<QString>& id);
    MediaFileChoice choiceFor(const QString& path) const;

    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* pickMediaButton() const { return m_pickMediaButton; }
    QPushButton* pickSubtitleButton() const { return m_pickSubtitleButton; }
    QPushButton* importButton() const { return m_importButton; }

Q_SIGNALS:
    void busyChanged(bool busy);
    // A probe ended, with or without track information for `path`.
    void trackProbeFinished(const QString& path);
    void importFinished();

protected:
    void done(int result) override;

private:
    QCoro::Task<void> analyzeTracksForVideo(QString path);
    void beginBusy();
    void endBusy();
    bool stillShown() const { return !m_closed; }
    void showMessage(const QString& text);
    SnackBarOverlay* snackBarOverlay();
    FileDialogs& fileDialogs();
    void rebuild();
    QWidget* buildMediaRow(int index);
    QWidget* buildSubtitleRow(int index);
    QWidget* buildTrackChoices(const QString& path);
    void refreshTrackChoices(const QString& path);
    // "已选择 " + count + unit above a framed list of `count` rows.
    void addList(int count, const QString& unit, const QString& objectName,
                 QWidget* (VideoImportDialog::*buildRow)(int));
    void updateActions();
    void refit();

    VideoImportDependencies m_deps;
    std::shared_ptr<VideoImportService> m_service;
    QStringList m_mediaFiles;
    QStringList m_subtitleFiles;
    // Probes and the import each hold the dialog busy; a count, so the first
    // probe to end does not release it while others still run.
    int m_busyCount = 0;
    bool m_importRunning = false;
    bool m_closed = false;
    QHash<QString, QList<DetectedAudioTrackInfo>> m_audioTracks;
    QHash<QString, QList<DetectedSubtitleTrackInfo>> m_subtitleTracks;
    QHash<QString, QString> m_chosenAudio;
    QHash<QString, std::optional<QString>> m_chosenSubtitle;
    // Videos whose probe failed: their row says so instead of analysing on.
    QSet<QString> m_probeFailed;

    QWidget* m_body = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QVBoxLayout* m_listsLayout = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_pickMediaButton = nullptr;
    QPushButton* m_pickSubtitleButton = nullptr;
    QPushButton* m_importButton = nullptr;
    CircularProgressIndicator* m_importSpinner = nullptr;
};

// Opens the dialog modally over `parent` (through its navigator as the
// dialog route "/video-import-dialog" when there is one) and completes when
// it has closed. The dialog deletes itself afterwards.
QCoro::Task<void> showVideoImportDialog(QWidget* parent, VideoImportDependencies deps);

} // namespace parlowen
