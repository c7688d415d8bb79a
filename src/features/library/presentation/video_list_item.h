#pragma once

// One row of the library list, painted by an item delegate: a library of
// thousands of videos costs no widget per row, and a row is painted only
// while it is in view.

#include "domain/video.h"

#include <QCoroTask>
#include <QFont>
#include <QRegion>
#include <QStyledItemDelegate>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractItemView;
class QPainter;

namespace parlowen {

// The row: a card with the leading box (a spinner while importing, else the
// kind of video), the title on one line cut with an ellipsis, below it the
// import status, the import error or the duration, size and track counts,
// the "more" button, the steps of a YouTube import and the regeneration
// line. It holds no state and does nothing itself: the model gives the
// video and the page's display flags (VideoListModel roles), taps come back
// as signals carrying the row, and the options sheet runs the actions the
// page hands it. Every colour comes from the palette, so rows follow the
// theme.
class VideoListItem : public QStyledItemDelegate {
    Q_OBJECT
public:
    // What the options sheet can run. Optional entries are left out when
    // their callback is not given.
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
        QString regeneratingText;                     // empty: the default text
        std::optional<double> mkvExportFraction;      // how far the export has come (0..1); none: unknown
        std::optional<double> importDownloadFraction; // the online import's video download (0..1)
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

    // What the row shows under its title.
    enum class Detail { counts, status, error };
    struct Content {
        QString title; // the title, else the file name
        Detail detail = Detail::counts;
        QString statusLine;     // Detail::status
        QString errorLine;      // Detail::error (at most two lines shown)
        QStringList metaParts;  // Detail::counts: duration, size
        QStringList countParts; // Detail::counts: tracks, "YouTube"
        QStringList pillStates; // "done", "current", "failed", "pending"; empty: no pills
        bool youtube = false;
        bool importInProgress = false;        // a spinner, and taps do nothing
        bool cancelImport = false;            // a running online import: "取消" on its status line
        std::optional<double> importFraction; // its video download's share done: a bar
        bool failedYoutube = false;
        bool regenerating = false;
        QString regeneratingText; // the shown text, default filled in
        bool exportingMkv = false;
        QString mkvExportText; // "正在导出 MKV 文件..." with the share done when known
    };

    // What the model gives for each row.
    enum Role {
        VideoRole = Qt::UserRole + 1, // Video
        DisplayFlagsRole,             // Display
        ShapeRole,                    // int, shapeOf()
    };

    static inline const QString kMoreTooltip = QStringLiteral("更多选项");
    static inline const QString kMkvExportText = QStringLiteral("正在导出 MKV 文件...");
    static inline const QString kCancelMkvText = QStringLiteral("取消");
    static inline const QString kCancelImportText = QStringLiteral("取消");

    explicit VideoListItem(QAbstractItemView* view);

    // "1023 B", "1.0 KB", "1.0 MB", "1.0 GB".
    static QString formatFileSize(qint64 bytes);
    // "mm:ss" below one hour, else "hh:mm:ss" (formatDuration of core/utils/duration.h).
    static QString formatDuration(std::chrono::microseconds duration);
    // The step a YouTube import is at (0 subtitles .. 3 upload, 4 done).
    static int stepIndexFromStatus(const Video& video);
    static QString statusText(const QString& importStatus);
    // Whether the row shows the import steps.
    static bool showsStepPills(const Video& video);

    static Content contentOf(const Video& video, const Display& display);
    // The lines under the title as one text (read aloud with the title).
    static QString describe(const Content& content);
    // Rows of one shape have one height; a change of shape changes it.
    static int shapeOf(const Video& video, const Display& display);

    // The options sheet's entries for a video, in order.
    static QList<OptionEntry> optionEntries(const Video& video, const Actions& actions, const Display& display);
    // Opens the options sheet ("/video-library/video-options") over
    // `context` and runs the chosen entry after the sheet has closed.
    static QCoro::Task<void> showOptionsMenu(QWidget* context, Video video, Actions actions, Display display);

    // Parts of a row laid out in `rowRect` (the row's whole box); the first
    // and last rows keep the list's outer padding.
    static QRect cardRect(const QRect& rowRect, bool firstRow, bool lastRow);
    static QRect moreButtonRect(const QRect& cardRect);
    // The "取消" of a running MKV export in the row's card (empty when the
    // row shows none).
    QRect cancelMkvExportRect(const QRect& cardRect, const QModelIndex& index, const QFont& font) const;
    // The "取消" of a running online import on the row's status line (empty
    // when the row shows none).
    QRect cancelImportRect(const QRect& cardRect, const QModelIndex& index, const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    // A tap on the card of a row that can be opened.
    void tapped(int row);
    void moreRequested(int row);
    // The row's "取消" of its running MKV export.
    void cancelMkvExportRequested(int row);
    // The row's "取消" of its running online import.
    void cancelImportRequested(int row);

private:
    struct Metrics {
        QFont base, title, small;
        int titleHeight = 0;
        int lineHeight = 0;
        int pillHeight = 0;
    };
    const Metrics& metricsFor(const QFont& font) const;
    int cardHeight(int shape, const Metrics& metrics) const;
    // Repaints the spinners painted in `rect` a moment later.
    void scheduleSpinnerFrame(const QRect& rect) const;

    QAbstractItemView* m_view;
    mutable Metrics m_metrics;
    mutable bool m_hasMetrics = false;
    mutable QRegion m_spinnerRegion;
    mutable bool m_spinnerFrameScheduled = false;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::VideoListItem::Display)
