#pragma once

// The sheets and dialogs the player page shows over its window: the subtitle
// list in a bottom sheet, the settings sheet and the subtitle-track dialog.
// It shows them and reports what was chosen; the page decides what follows.

#include "domain/video.h"
#include "features/player/presentation/player_page_dialogs.h"
#include "features/player/presentation/subtitle_list_component.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace parlowen {

class BottomSheet;

class PlayerPageSheets : public QObject {
    Q_OBJECT

public:
    struct Callbacks {
        // The sheet list's settings.
        std::function<SubtitleListSettings()> sheetListSettings;
        // The subtitle sheet closed (or could not be shown).
        std::function<void()> onSubtitleSheetClosed;
        std::function<void(PlayerSettingsSheet::Entry entry)> onSettingsEntry;
        std::function<void(const QString& trackId)> onTrackChosen;
    };

    PlayerPageSheets(QWidget* page, SubtitleListDependencies listDependencies, Callbacks callbacks);

    BottomSheet* subtitleSheet() const { return m_sheet; }
    SubtitleListComponent* sheetList() const { return m_sheetList; }
    bool isSubtitleSheetOpen() const { return m_sheetOpen; }
    // The sheet's list opens in edit mode (asked for by the inline list).
    bool sheetStartsInEditMode() const { return m_sheetStartInEditMode; }
    PlayerSettingsSheet* settingsSheet() const { return m_settingsSheet; }
    SubtitleTrackDialog* trackDialog() const { return m_trackDialog; }

    // The list in a bottom sheet of 80 % of the window height; ignored while
    // it is open.
    void openSubtitleSheet(bool startInEditMode);
    void toggleSubtitleSheet();
    // The sheet keeps its share of the window's height.
    void sizeSheetBox();
    void updateSheetList(const SubtitleListSettings& settings);
    // A second request while the sheet is up opens no second one.
    void showSettingsSheet(double currentSpeed);
    // Ignored while the dialog is up.
    void showTrackDialog(const QList<SubtitleTrack>& tracks, const std::optional<QString>& rememberedId);
    // The page leaves: everything closes at once.
    void closeAll();

private:
    QCoro::Task<void> runSubtitleSheet(bool startInEditMode);
    QCoro::Task<void> runSettingsSheet(double currentSpeed);

    QWidget* m_page;
    SubtitleListDependencies m_listDependencies;
    Callbacks m_callbacks;
    QPointer<BottomSheet> m_sheet;
    QPointer<QWidget> m_sheetBox;
    QPointer<SubtitleListComponent> m_sheetList;
    bool m_sheetOpen = false;
    bool m_sheetStartInEditMode = false;
    QPointer<PlayerSettingsSheet> m_settingsSheet;
    QPointer<SubtitleTrackDialog> m_trackDialog;
};

} // namespace parlowen
