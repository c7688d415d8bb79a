#pragma once

// The application's own icons: vector shapes on the usual 24 x 24 grid,
// painted in one colour so they follow the palette (light or dark) and
// stay sharp at any size. Line icons use a 2 px stroke at 24 px.

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

class QPainter;
class QPalette;

namespace parlowen {

enum class AppIcon {
    // Filled shapes of the player's overlay.
    Play,
    Pause,
    Back,
    Settings,
    Fullscreen,
    VideoScreen,
    Subtitles,
    // Line icons.
    Info,
    QrCode,
    FolderOpen,
    Delete,
    File,
    Video,
    Edit,
    Export,
    Download,
    Refresh,
    Person,
    Star,
    Quiz,
    SettingsOutline,
    Add,
    Menu,
    MoreVert,
    // Filled badges.
    YoutubeBadge,
    Error,
    // More line icons.
    Swap,
    // An eye, open or crossed out (a password shown or hidden).
    Visibility,
    VisibilityOff,
    // Two chain links (a web address).
    Link,
    // Sparkles (something made automatically).
    Sparkle,
    // A globe (languages).
    Language,
    // Playing a sentence: a speaker (at its own speed), a triangle trailed by
    // two points (slowly), two triangles (fast).
    Speaker,
    PlaySlow,
    PlayFast,
    // A disc with a cross cut out (empties a field).
    Clear,
};

// Every icon, in declaration order.
const QList<AppIcon>& allAppIcons();

// The icon's shape on the 24 x 24 grid, to be filled.
QPainterPath appIconPath(AppIcon icon);

// Fills the icon into `target` (scaled from the 24 grid).
void paintAppIcon(QPainter& painter, const QRectF& target, AppIcon icon, const QColor& color);

// The icon as a `size` x `size` (logical pixels) pixmap at `devicePixelRatio`.
QPixmap appIconPixmap(AppIcon icon, const QColor& color, int size = 24, qreal devicePixelRatio = 1.0);

// The icon at `size`, with a sharp copy for high-density screens.
QIcon appIcon(AppIcon icon, const QColor& color, int size = 24);

// The usual colour of icons beside text on `palette`: its text colour,
// slightly muted.
QColor appIconColor(const QPalette& palette);

// A `size` x `size` (logical pixels) pixmap at `devicePixelRatio` on which
// `paint` draws, antialiased, on the 24 x 24 grid: how the screens' own line
// drawings (the LAN screens' icons) become icons like these.
QPixmap gridIconPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter&)>& paint);
// The application's mark: a white "禾" on a rounded square of `fill`, for the
// middle of a QR code. Each QR code keeps its own colour and proportions.
QPixmap applicationMarkPixmap(int side, qreal devicePixelRatio, const QColor& fill, qreal radius, int glyphPixels);
// The same at 1x and 2x.
QIcon gridIcon(int size, const std::function<void(QPainter&)>& paint);

// The two archive actions, told apart: a box with a lid and an arrow going
// down into it (archive) or up out of it (unarchive).
QPixmap archiveIconPixmap(bool unarchive, const QColor& color, int size = 24, qreal devicePixelRatio = 1.0);

} // namespace parlowen
