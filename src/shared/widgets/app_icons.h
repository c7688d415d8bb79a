#pragma once

// The application's own icons: vector shapes on the usual 24 x 24 grid,
// painted in one colour so they follow the palette (light or dark) and
// stay sharp at any size. Line icons use a 2 px stroke at 24 px, and never
// less than 1.5 px at small sizes.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QPainterPath>
#include <QPixmap>

class QPainter;
class QPalette;

namespace parlowen {

// The grid every icon is drawn on.
inline constexpr qreal kAppIconGrid = 24.0;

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
    // A cross (closes a page or a panel).
    Close,
    // An arrow pointing right (goes on).
    ArrowForward,
    // A five-pointed star, filled (the line star's outer edge).
    StarFilled,
    // A filled cup with two handles on a foot (the last step done).
    Trophy,
    // A clock face with its hands.
    Clock,
    // Two arrows chasing each other round (plays again and again).
    Loop,
    // Two chain links hooked into each other, and the same pulled apart.
    ChainLinked,
    ChainBroken,
    // A line held between two arrows (keeps the current line in view).
    AutoScroll,
    // Two ticked lines and a third line (choosing lines to change).
    Checklist,
    // A tick (done), and the same in a ring (finished).
    Check,
    CheckCircle,
    // A chevron pointing down (folds a panel away).
    ExpandMore,
    // The outline of a screen with two lines of text (subtitles).
    SubtitlesOutline,
    // A drive: a box split across with a light (file size).
    Storage,
    // A quaver (audio).
    MusicNote,
    // The speaker with two sound waves (the original sound).
    VolumeUp,
    // A text field with a "T" and a caret (a word).
    TextField,
    // A head in profile with a thought inside (grammar).
    Head,
    // A padlock, shut and open (a password set or missing).
    Lock,
    LockOpen,
    // An opened envelope (a confirmed e-mail address).
    MailRead,
    // Two overlapping sheets (copies), and a clipboard (pastes).
    Copy,
    Paste,
    // A window with an arrow leaving it (opens in the browser).
    OpenInNew,
    // Two people (a group).
    Group,
    // A gauge: an open ring with a needle (playback speed).
    Speed,
    // Three lines of a list and a note (audio tracks).
    AudioTrack,
    // A ring with a cross (cancelled).
    Cancel,
    // A stopwatch crossed out (timed out).
    TimerOff,
    // A screen and a phone (devices nearby).
    Devices,
    // A phone's keypad (typing a code).
    Dialpad,
    // An arrow going into a door (signs in, joins).
    Login,
    // A stack of videos (the library).
    VideoLibrary,
    // A box with a lid and an arrow going down into it (archives) or up out
    // of it (unarchives).
    Archive,
    Unarchive, // the last: allAppIcons() runs up to it
};

// Every icon, in declaration order.
const QList<AppIcon>& allAppIcons();

// The icon's shape on the 24 x 24 grid, to be filled, for a drawing `size`
// (logical) pixels wide: below 18 px its lines are thickened to 1.5 px.
QPainterPath appIconPath(AppIcon icon, qreal size = 24);

// Fills the icon into `target` (scaled from the 24 grid).
void paintAppIcon(QPainter& painter, const QRectF& target, AppIcon icon, const QColor& color);

// The icon as a `size` x `size` (logical pixels) pixmap at `devicePixelRatio`.
QPixmap appIconPixmap(AppIcon icon, const QColor& color, int size = 24, qreal devicePixelRatio = 1.0);

// The icon at `size`, with a sharp copy for high-density screens.
QIcon appIcon(AppIcon icon, const QColor& color, int size = 24);
// The same, drawn in `disabledColor` while its button is disabled.
QIcon appIcon(AppIcon icon, const QColor& color, const QColor& disabledColor, int size = 24);

// The usual colour of icons beside text on `palette`: its text colour,
// slightly muted.
QColor appIconColor(const QPalette& palette);

// The application's mark: "禾" in `ink` on a rounded square of `fill`, filling
// `box`. Each place keeps its own colours and proportions.
void paintApplicationMark(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& ink, qreal radius,
                          int glyphPixels, QFont::Weight weight);
// The mark in white and bold, for the middle of a QR code.
QPixmap applicationMarkPixmap(int side, qreal devicePixelRatio, const QColor& fill, qreal radius, int glyphPixels);

} // namespace parlowen
