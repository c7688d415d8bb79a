#pragma once

// The cue list of the player page: every cue of the video, the current one
// marked and kept in view, a tap plays a cue. In edit mode the learner
// selects cues to merge or delete, edits one cue on the cue edit page, pads
// cue endings and sees statistics. Each edit goes to the page at once and is
// written to the video's working copy, with a snack bar.
//
// The page shows the list in three spots (inline in portrait, in the
// portrait bottom sheet, as the landscape column) with different settings.
// It passes new settings whenever its own state changes; the list keeps its
// scroll position, edit mode and selection across them.

#include "core/analytics/analytics_service.h"
#include "core/logging/log_categories.h"
#include "domain/subtitle_cue.h"
#include "domain/video.h"
#include "features/subtitles/domain/subtitle_boundary_linkage.h"
#include "features/subtitles/subtitles_feature.h"
#include "features/player/presentation/subtitle_list_scroller.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace parlowen {

class SubtitleCueListItem;
class SubtitleCueListModel;
class SubtitleEditorService;

struct SubtitleListSettings {
    Video video;               // its storage key names the working copy
    bool allowEditing = false; // edit mode, the edit bar and the close button are available
    QList<SubtitleCue> cues;   // the page's cue list, in start order
    int currentIndex = -1;     // in `cues`; -1: none
    std::function<void(int index)> onItemTap;
    // The list replaced the whole cue list (started, not awaited).
    std::function<QCoro::Task<void>(QList<SubtitleCue> cues)> onSubtitlesUpdated;
    std::function<void()> onHeaderTap; // the title; also the close button
    bool showCloseButton = false;      // with allowEditing: the "收起" button
    // Ask the page to show the list in edit mode in another spot.
    std::function<void(bool editMode)> onRequestEditMode;
    bool startInEditMode = false; // edit mode once aligned on the current cue
    bool hasCurrentCue = false;   // highlight the row at currentIndex
    std::function<QCoro::Task<void>(SubtitleCue cue, bool exactBounds)> onPreviewCue;
    std::function<QCoro::Task<void>()> onStopPreview;
    std::function<void()> onOpenGroupDialog; // from the empty state
    bool hideText = false;                   // blur the cue texts
};

struct SubtitleListDependencies {
    using ShowEditPage =
        std::function<QCoro::Task<std::optional<SubtitleBoundaryEditResult>>(QWidget* context, SubtitleEditPageArgs)>;
    using TrackAction = std::function<void(const QString& name, const AnalyticsParameters& parameters)>;

    ShowEditPage showEditPage; // showSubtitleEditPage when empty
    TrackAction trackAction;   // nothing is reported when empty
    // Where edits are saved; without one every save fails (and says so).
    const SubtitleEditorService* subtitleStore = nullptr;
};

class SubtitleListComponent : public QWidget {
    Q_OBJECT

public:
    // The current row comes to rest this far below the top of the list.
    static constexpr int kAlignTopInset = SubtitleListScroller::kAlignTopInset;
    static constexpr int kMaxDeferredAlignmentAttempts = 5;

    explicit SubtitleListComponent(SubtitleListSettings settings, SubtitleListDependencies dependencies = {},
                                   QWidget* parent = nullptr);
    ~SubtitleListComponent() override;

    // The page's new settings; scroll position, edit mode and selection stay.
    // A cue list other than the previous one replaces the list's own copy.
    void setSettings(SubtitleListSettings settings);
    const SubtitleListSettings& settings() const { return m_settings; }

    // The list after its own edits, else the page's list.
    const QList<SubtitleCue>& effectiveCues() const;
    bool hasLocalCues() const { return m_localCues.has_value(); }
    bool isEditMode() const { return m_isEditMode; }
    bool isDeferredEditMode() const { return m_deferredEditMode; }
    bool autoScroll() const { return m_autoScroll; }
    QStringList selectedIds() const { return m_selectedIds; }
    QListView* listView() const { return m_list; }

    // The header's and edit bar's actions.
    void toggleEditMode();
    void toggleAutoScroll();
    void padCueEndings();
    void showStatistics();
    void clearSelection();
    void mergeSelectedSubtitles();
    void deleteSelectedSubtitles();

    // Scrolls the current cue to the top (less the inset) unless auto-scroll
    // is off (`force` overrides); whether an alignment started or already holds.
    bool scrollToCurrentSubtitle(bool force = false, std::function<void()> onAligned = {});

    // Counts the positions, over the shorter list, whose end times differ.
    static int countCueEndingChanges(const QList<SubtitleCue>& before, const QList<SubtitleCue>& after);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QWidget* header);
    QWidget* buildEmptyState();
    QWidget* buildEditBar();
    void refresh(bool cuesChanged);
    // Said when the page's list becomes empty, not on every redraw (the page
    // updates it often while it opens), and by a shown list only (one per
    // orientation).
    void logEmptyList()
    {
        if (m_settings.cues.isEmpty() && !m_emptyLogged && isVisible())
            qCDebug(lcPlayer).noquote() << QStringLiteral("WARNING: Subtitle cues list is empty!");
        m_emptyLogged = m_settings.cues.isEmpty() && (m_emptyLogged || isVisible());
    }
    // The id of the cue at `index` of the shown list ("" when none).
    QString cueIdAt(int index) const;
    void updateHeaderAndBar();
    void trackAction(const QString& name, const AnalyticsParameters& parameters) const;
    void afterNextFrame(std::function<void()> step);
    void onFirstFrame();
    void onListWidthChanged();

    void onSubtitleTap(int index);
    void onSubtitleSelect(const QString& id);
    void onSubtitleDelete(int index);
    void onSubtitleEdit(int index);
    QCoro::Task<void> editCue(int index);
    QCoro::Task<void> showDeleteConfirmation(QStringList ids);
    QCoro::Task<void> performDelete(QStringList ids);
    QCoro::Task<void> previewCue(SubtitleCue cue);
    // Hands the list to the page, saves it and shows the operation's snack
    // bar; a message that speaks of the save (`saysSaved`) only after one.
    QCoro::Task<void> applyEdit(QList<SubtitleCue> cues, QString message, bool clearsSelection, bool saysSaved = false);
    // Whether the list was saved; either way the learner has been told.
    static QCoro::Task<bool> autoSave(QPointer<SubtitleListComponent> self, const SubtitleEditorService* store,
                                      QString key, QList<SubtitleCue> cues);
    void showSnackBar(const QString& text);

    // Edit mode that waits for the alignment.
    void startDeferredEditModeAlignment(bool resetAttempt = false);
    void retryDeferredEditModeAlignment();
    void activateDeferredEditModeIfNeeded();

    SubtitleListSettings m_settings;
    SubtitleListDependencies m_dependencies;

    bool m_isEditMode = false;
    QStringList m_selectedIds; // in selection order
    bool m_autoScroll = true;
    bool m_deferredEditMode = false;
    bool m_deferredAlignmentInProgress = false;
    int m_deferredAlignmentAttempts = 0;
    std::optional<QList<SubtitleCue>> m_localCues;
    quint64 m_hostCuesGeneration = 0; // counts the page's new cue lists
    bool m_emptyLogged = false;       // the page's list is empty and the log has said so
    bool m_firstFrameSeen = false;

    QToolButton* m_autoScrollButton = nullptr;
    QToolButton* m_editModeButton = nullptr;
    QToolButton* m_menuButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    QStackedWidget* m_body = nullptr;
    QListView* m_list = nullptr;
    SubtitleCueListModel* m_model = nullptr;
    SubtitleCueListItem* m_delegate = nullptr;
    SubtitleListScroller* m_scroller = nullptr;
    QWidget* m_editBar = nullptr;
    QLabel* m_selectionLabel = nullptr;
    QPushButton* m_mergeButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
};

} // namespace parlowen
