/*
 * Computes the page geometry from the page size, the fullscreen flag and the panel's preferred
 * height, in one of three modes. Fullscreen gives the whole page to the video. Landscape puts the
 * video over the panel in a left column and the list in a right column. Portrait stacks the video,
 * the panel and the inline list. Negative sizes are clamped to zero first. Fields a mode does not
 * set keep their default empty rects.
 */
#include "features/player/presentation/player_page_layout.h"

#include <algorithm>

namespace parlowen {

PlayerPageGeometry PlayerPageLayout::compute(QSizeF page, bool fullscreen, double panelHeight)
{
    PlayerPageGeometry g;
    const double width = std::max(0.0, page.width());
    const double height = std::max(0.0, page.height());
    if (fullscreen) {
        g.mode = PlayerLayoutMode::fullscreen;
        g.video = QRectF(0, 0, width, height);
        return g;
    }

    // The page must be strictly wider than high, so a square page, or one narrower than
    // kMinLandscapeWidth, falls through to portrait.
    if (width > height && width >= kMinLandscapeWidth) {
        g.mode = PlayerLayoutMode::landscape;
        const double columnWidth = width * kLandscapeLeftFraction;
        // This is the room left under the video for the panel. For example, a 900x600 page gives a
        // 600 px column, free = 600 - 180 - 8 = 412 and videoHeight = min(337.5, 412) = 337.5. At
        // a height of 188 or less, free is not positive and the video takes 0.55 of the height
        // instead.
        const double free = height - kLandscapeMinPanelHeight - kLandscapePanelTopMargin;
        const double videoHeight = free > 0 ? std::max(0.0, std::min(columnWidth / kVideoAspectRatio, free))
                                            : height * kLandscapeFallbackVideoFraction;
        g.video = QRectF(0, 0, columnWidth, videoHeight);
        g.panelArea = QRectF(0, videoHeight, columnWidth, std::max(0.0, height - videoHeight));
        g.panel = g.panelArea.adjusted(kLandscapePanelSideMargin, kLandscapePanelTopMargin, -kLandscapePanelSideMargin,
                                       0);
        // On very small pages the side margins can make the panel's size negative; it then
        // collapses to a zero-size rect at the area's corner.
        if (g.panel.width() < 0 || g.panel.height() < 0)
            g.panel = QRectF(g.panelArea.topLeft(), QSizeF(0, 0));
        g.list = QRectF(columnWidth, 0, width - columnWidth, height);
        return g;
    }

    g.mode = PlayerLayoutMode::portrait;
    // The portrait video is 16:9 at full width but capped at 40% of the height; a 400x800 page
    // gives min(225, 320) = 225.
    const double videoHeight = std::min(width / kVideoAspectRatio, kPortraitVideoMaxHeightFraction * height);
    g.video = QRectF(0, 0, width, videoHeight);
    const double panel = std::max(0.0, panelHeight);
    // The area adds a 16 px margin above and below the panel's own height, so a panelHeight of 160
    // gives an area 192 high that ends at 417.
    g.panelArea = QRectF(0, videoHeight, width, panel + 2 * kPortraitPanelMargin);
    g.panel = QRectF(kPortraitPanelMargin, videoHeight + kPortraitPanelMargin,
                     std::max(0.0, width - 2 * kPortraitPanelMargin), panel);
    const double listTop = g.panelArea.bottom();
    const double remaining = height - listTop;
    // In the 400x800 example, 800 - 417 = 383 is left for the list. Below 100, the list rect stays
    // empty and the controller shows the floating button instead.
    if (remaining < kMinInlineListHeight) {
        g.inlineListHidden = true;
    } else {
        g.list = QRectF(0, listTop, width, remaining);
    }
    return g;
}

} // namespace parlowen
