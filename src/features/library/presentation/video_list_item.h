#pragma once

#include "features/library/domain/video.h"

#include <QFrame>

#include <chrono>

class QLabel;

namespace parlowen {

// One row of the library list: the title, the import status or error, the
// duration, size and track counts, and the steps of a YouTube import. The
// row holds no state and does nothing itself: the page connects its signals.
class VideoListItem : public QFrame {
    Q_OBJECT
public:
    explicit VideoListItem(const Video& video, QWidget* parent = nullptr);

    const Video& video() const { return m_video; }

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
};

} // namespace parlowen
