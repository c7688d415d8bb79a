#pragma once

// Where the player page puts its parts for a given page size: portrait,
// landscape or the video alone in full screen. A pure computation, so the
// page and its tests share one source of the sizes.

#include <QRectF>
#include <QSizeF>

namespace parlowen {

enum class PlayerLayoutMode { portrait, landscape, fullscreen };

struct PlayerPageGeometry {
    PlayerLayoutMode mode = PlayerLayoutMode::portrait;
    QRectF video;                  // the video view
    QRectF panelArea;              // the panel with its margins; empty in full screen
    QRectF panel;                  // the panel itself
    QRectF list;                   // the inline list (portrait) or the column (landscape); empty: none
    bool inlineListHidden = false; // portrait only: too little room under the panel
};

struct PlayerPageLayout {
    static constexpr double kVideoAspectRatio = 16.0 / 9.0;
    // Portrait: the video takes at most this part of the height...
    static constexpr double kPortraitVideoMaxHeightFraction = 0.4;
    // ...the panel sits this far from the edges and the video...
    static constexpr double kPortraitPanelMargin = 16;
    // ...and the inline list needs at least this much height.
    static constexpr double kMinInlineListHeight = 100;
    // Landscape: the panel keeps at least this much room under the video
    // (plus its top margin); without it the video takes a fixed share.
    static constexpr double kLandscapeMinPanelHeight = 180;
    static constexpr double kLandscapePanelTopMargin = 8;
    static constexpr double kLandscapePanelSideMargin = 12;
    static constexpr double kLandscapeFallbackVideoFraction = 0.55;
    // Landscape needs a window wider than high and at least this wide:
    // narrower, the two columns cannot hold the panel's controls and the
    // list's header, and the portrait layout serves better.
    static constexpr double kMinLandscapeWidth = 660;
    // Landscape columns: video and panel : list = 2 : 1.
    static constexpr double kLandscapeLeftFraction = 2.0 / 3.0;
    // The subtitle sheet's share of the window height.
    static constexpr double kSheetHeightFraction = 0.8;
    // The floating subtitles button sits this far inside the video's corner.
    static constexpr double kFloatingButtonInset = 12;

    // `panelHeight` is the panel's own height in portrait (it takes what it
    // needs there); in landscape it fills the rest of the column.
    static PlayerPageGeometry compute(QSizeF page, bool fullscreen, double panelHeight);
};

} // namespace parlowen
