#pragma once

#include "features/library/domain/video.h"

#include <QCoroTask>
#include <QFrame>

#include <chrono>
#include <functional>

class QLabel;

namespace parlowen {

// One row of the library list: the title, the import status or error, the
// duration, size and track counts, and the steps of a YouTube import. The
// row holds no state and does nothing itself: the page hands it one
// callback per action, and the options sheet offers the actions given.
class VideoListItem : public QFrame {
    Q_OBJECT
public:
    // What the row and its options sheet can run. Optional entries of the
    // sheet are left out when their callback is not given.
    struct Actions {
        std::function<void()> open;
        std::function<void()> remove;
        std::function<void()> moreTapped;
        std::function<void()> openFolder;
        std::function<void()> edit;           // optional
        std::function<void()> importSubtitle; // optional
        std::function<void()> exportSubtitle; // optional
        std::function<void()> exportMkv;      // optional
        std::function<void()> regenerate;     // optional: the video has raw WebVTT subtitles
        std::function<void()> retryImport;    // optional: a failed YouTube import
        std::function<void()> lanShare;       // optional: the file can be read and sent
    };
    struct Display {
        bool exportingMkv = false;
        bool regenerating = false;
        QString regeneratingText; // empty: the default text
    };
    // One entry of the options sheet.
    struct OptionEntry {
        QString name; // object name of the entry's button
        QString title;
        QString subtitle;
        bool destructive = false;
        bool enabled = true;
        std::function<void()> action; // may be empty ("详情")
    };

    explicit VideoListItem(const Video& video, QWidget* parent = nullptr);
    VideoListItem(const Video& video, Actions actions, Display display, QWidget* parent = nullptr);

    const Video& video() const { return m_video; }

    // The options sheet's entries for this row, in order.
    QList<OptionEntry> optionEntries() const;
    // Opens the options sheet ("/video-library/video-options") and runs the
    // chosen entry after the sheet has closed.
    QCoro::Task<void> showOptionsMenu();

    // "1023 B", "1.0 KB", "1.0 MB", "1.0 GB".
    static QString formatFileSize(qint64 bytes);
    // "mm:ss" below one hour, else "hh:mm:ss".
    static QString formatDuration(std::chrono::microseconds duration);
    // The step a YouTube import is at (0 subtitles .. 3 upload, 4 done).
    static int stepIndexFromStatus(const Video& video);
    static QString statusText(const QString& importStatus);
    // Whether the row shows the import steps.
    static bool showsStepPills(const Video& video);

signals:
    void openRequested();
    void moreRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* buildStepPills();

    Video m_video;
    Actions m_actions;
    Display m_display;
};

} // namespace parlowen
