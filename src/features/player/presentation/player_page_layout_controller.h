#pragma once

// Places the player page's parts for its size (PlayerPageLayout computes
// where): the video view, the slot of the current-sentence panel, the inline
// list (portrait), the list column with its divider (landscape) and the
// floating subtitles button shown while the inline list has no room. The
// video view stays the page's child in every layout, so switching layouts
// only moves it and playback runs on.

#include "features/player/presentation/player_page_layout.h"
#include "features/player/presentation/subtitle_list_component.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;

namespace parlowen {

class FloatingActionButton;

// The spots a subtitle list of the page can be in.
enum class PlayerListSpot { inlinePortrait, sheet, landscapeColumn };

class PlayerPageLayoutController : public QObject {
    Q_OBJECT

public:
    using ListSettingsFor = std::function<SubtitleListSettings(PlayerListSpot spot)>;

    // The parts are children of `page`; `videoView` is the page's video
    // view it places; `onFloatingButton` is the floating button's click.
    PlayerPageLayoutController(QWidget* page, QWidget* videoView, ListSettingsFor settingsFor,
                               SubtitleListDependencies listDependencies, std::function<void()> onFloatingButton);

    void setFullscreen(bool fullscreen) { m_fullscreen = fullscreen; }

    QWidget* sentencePanelSlot() const { return m_sentencePanelSlot; }
    const PlayerPageGeometry& geometry() const { return m_geometry; }
    SubtitleListComponent* inlineList() const { return m_inlineList; }
    SubtitleListComponent* columnList() const { return m_columnList; }
    bool isInlineListHidden() const { return m_inlineListHidden; }
    QAbstractButton* floatingButton() const;

    // Places everything for the page's present size; the lists are made when
    // their layout is first shown.
    void apply();
    // New settings for the lists made so far (hidden ones too: they show at
    // once when the layout changes back).
    void updateLists();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int panelPreferredHeight(int width) const;
    SubtitleListComponent* makeList(PlayerListSpot spot);

    QWidget* m_page;
    ListSettingsFor m_settingsFor;
    SubtitleListDependencies m_listDependencies;
    QPointer<QWidget> m_videoView;
    bool m_fullscreen = false;

    QWidget* m_sentencePanelSlot = nullptr;
    PlayerPageGeometry m_geometry;
    QPointer<SubtitleListComponent> m_inlineList;
    QPointer<SubtitleListComponent> m_columnList;
    QWidget* m_columnDivider = nullptr;
    FloatingActionButton* m_floatingListButton = nullptr;
    bool m_inlineListHidden = false;
};

} // namespace parlowen
