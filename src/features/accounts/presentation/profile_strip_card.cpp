/*
 * Builds the account page's "档案" strip. profileTileOrder decides which profiles get a tile,
 * ProfileTile and AddProfileTile draw one tile each, and ProfileStripCard lines them up in a row
 * that scrolls sideways. The card keeps the last list and shown profile it was given, and it
 * throws away and rebuilds the whole row only when one of them changes. setCreating is remembered
 * so that a rebuilt add tile starts in the same busy state. Taps go out through the Actions
 * callbacks, and an empty callback is skipped. fitTileArea sizes the scroll area to the row after
 * every rebuild and every resize.
 */
#include "features/accounts/presentation/profile_strip_card.h"

#include "features/accounts/presentation/profile_avatar.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/circular_progress_indicator.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlowen {

namespace {

constexpr int kTileAvatarRadius = 24;
constexpr int kStarSize = 16;
// The star sits this far outside the avatar's lower right corner.
constexpr int kStarOutset = 4;
// The add circle has the same 48 px diameter as a tile avatar of radius 24, and the 22 px busy
// ring is centred inside it.
constexpr int kAddCircle = 48;
constexpr int kAddRing = 22;
constexpr int kTilePadding = 4;
const QColor kStarColor(0xFF, 0xB3, 0x00);

// The default profile's star. It fills its 16 px square with the shared Star icon in kStarColor
// and names itself in a tooltip.
class DefaultStar : public QWidget {
public:
    explicit DefaultStar(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("defaultStar"));
        setFixedSize(kStarSize, kStarSize);
        setToolTip(QStringLiteral("默认档案"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintAppIcon(painter, QRectF(rect()), AppIcon::Star, kStarColor);
    }
};

// A centred label that lets mouse events through, so a press anywhere on a tile reaches the tile
// button. Plain text format makes a display name show exactly as written.
QLabel* tileLabel(const QString& text, int pixelSize, bool semiBold, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    if (semiBold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// A rounded 12 px box inset by 1 px, so the 1.5 px outline stays inside the widget. An invalid
// colour, as passed by `{}`, means no outline or no fill.
void paintTileBackground(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& outline)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outline.isValid() ? QPen(outline, 1.5) : QPen(Qt::NoPen));
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 12, 12);
}

} // namespace

// Example: shown id 7, profiles [3, 7, 5, 9, 2] and limit 4 give [7, 3, 5, 9]. The 7 is not
// repeated and the 2 is cut off. A shown profile that is missing from `profiles` still comes
// first. A limit of 0 or less gives an empty row.
QList<ProfileItem> profileTileOrder(const std::optional<ProfileItem>& shown, const QList<ProfileItem>& profiles,
                                    int limit)
{
    QList<ProfileItem> row;
    const auto listed = [&row](qint64 id) {
        return std::any_of(row.cbegin(), row.cend(), [id](const ProfileItem& p) { return p.id == id; });
    };
    if (shown && limit > 0)
        row.append(*shown);
    for (const ProfileItem& profile : profiles) {
        if (row.size() >= limit)
            break;
        if (!listed(profile.id))
            row.append(profile);
    }
    return row;
}

ProfileTile::ProfileTile(const ProfileItem& profile, bool selected, ProfilePictureSource* pictures, QWidget* parent)
    : QAbstractButton(parent)
    , m_profile(profile)
    , m_selected(selected)
{
    setObjectName(QStringLiteral("profileTile"));
    setFixedWidth(ProfileStripCard::kTileWidth);
    // The labels take their colours from the surface, not from the button
    // role (the primary colour); only the shown profile's name is primary.
    setBackgroundRole(QPalette::Window);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(profile.displayName);
    setToolTip(profile.displayName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kTilePadding, 8, kTilePadding, 8);
    column->setSpacing(4);

    // The holder is 2 × 24 + 2 × 4 = 56 px. The avatar sits at (4, 4) and the 16 px star at (40,
    // 40), so the star ends 4 px past the avatar's corner.
    const int holderSide = 2 * kTileAvatarRadius + 2 * kStarOutset;
    auto* holder = new QWidget(this);
    holder->setFixedSize(holderSide, holderSide);
    // The holder ignores the mouse so that taps on the avatar reach the tile.
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* avatar = new ProfileAvatar(profile, kTileAvatarRadius, pictures, holder);
    avatar->move(kStarOutset, kStarOutset);
    if (profile.isDefault) {
        m_star = new DefaultStar(holder);
        m_star->move(holderSide - kStarSize, holderSide - kStarSize);
    }
    column->addWidget(holder, 0, Qt::AlignHCenter);

    // The text width is 80 − 2 × 4 = 72 px. The name is cut once, here, and tileLabel has already
    // set the 13 px font (demi-bold when selected), so the measurement matches what is drawn.
    const int textWidth = ProfileStripCard::kTileWidth - 2 * kTilePadding;
    m_name = tileLabel(QString(), 13, selected, this);
    m_name->setObjectName(QStringLiteral("profileTileName"));
    m_name->setText(m_name->fontMetrics().elidedText(profile.displayName, Qt::ElideRight, textWidth));
    if (selected)
        m_name->setProperty("textRole", QStringLiteral("primary"));
    column->addWidget(m_name);
    if (profile.isFrozen()) {
        m_frozen = tileLabel(QStringLiteral("已冻结"), 10, false, this);
        m_frozen->setObjectName(QStringLiteral("frozenLabel"));
        column->addWidget(m_frozen);
        // Greyed and dimmed to 60 %; it cannot be chosen.
        for (QLabel* label : {m_name, m_frozen})
            label->setProperty("textRole", QStringLiteral("secondary"));
        auto* dim = new QGraphicsOpacityEffect(avatar);
        dim->setOpacity(0.6);
        avatar->setGraphicsEffect(dim);
        // A disabled tile emits no clicked signal, and rebuildRow connects none for a frozen tile
        // anyway.
        setEnabled(false);
        setCursor(Qt::ArrowCursor);
    }
    column->addStretch(1);
}

void ProfileTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppColorScheme colors = colorSchemeFor(palette());
    // Order of precedence: selected, then frozen, then hover or press. Selected gets a 10 %
    // primary fill with an outline. Frozen gets a flat 6 % grey. Any other tile is painted only
    // while hovered (5 %) or pressed (10 %).
    if (m_selected)
        paintTileBackground(painter, rect(), withAlpha(colors.primary, 0.10), colors.primary);
    else if (m_profile.isFrozen())
        paintTileBackground(painter, rect(), withAlpha(colors.onSurface, 0.06), {});
    else if (underMouse() || isDown())
        paintTileBackground(painter, rect(), withAlpha(colors.onSurface, isDown() ? 0.10 : 0.05), {});
}

AddProfileTile::AddProfileTile(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("addProfileTile"));
    setFixedWidth(ProfileStripCard::kTileWidth);
    setBackgroundRole(QPalette::Window);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QStringLiteral("新增档案"));
    auto* column = new QVBoxLayout(this);
    // A top margin of 12 and spacing of 8 line this label up with a profile tile's name. There the
    // holder spans 8..64 and the name starts at 68. Here the circle spans 12..60 and the label
    // also starts at 68.
    column->setContentsMargins(kTilePadding, 8 + kStarOutset, kTilePadding, 8);
    column->setSpacing(4 + kStarOutset);
    // The circle and its "+" are painted by the tile; the box keeps their room.
    m_circle = new QWidget(this);
    m_circle->setFixedSize(kAddCircle, kAddCircle);
    m_circle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring = new CircularProgressIndicator(kAddRing, m_circle);
    // An offset of (48 − 22) / 2 = 13 px on each side centres the ring in the circle.
    m_ring->move((kAddCircle - kAddRing) / 2, (kAddCircle - kAddRing) / 2);
    m_ring->hide();
    column->addWidget(m_circle, 0, Qt::AlignHCenter);
    QLabel* label = tileLabel(QStringLiteral("新增档案"), 13, true, this);
    label->setObjectName(QStringLiteral("addProfileLabel"));
    column->addWidget(label);
    column->addStretch(1);
}

// The tile is disabled while busy so it cannot start a second create. update() is needed because
// the background and the "+" both depend on m_busy.
void AddProfileTile::setBusy(bool busy)
{
    m_busy = busy;
    m_ring->setVisible(busy);
    setEnabled(!busy);
    update();
}

void AddProfileTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppColorScheme colors = colorSchemeFor(palette());
    // While busy the tile shows a flat 6 % grey and no hover or press feedback.
    if (m_busy)
        paintTileBackground(painter, rect(), withAlpha(colors.onSurface, 0.06), {});
    else if (underMouse() || isDown())
        paintTileBackground(painter, rect(), withAlpha(colors.onSurface, isDown() ? 0.10 : 0.05), {});
    // m_circle is a direct child, so its geometry is already in tile coordinates. The outline ring
    // is drawn in both states; the 24 px "+" only when the tile is not busy.
    const QRectF circle(m_circle->geometry());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(colors.onSurface, 0.3), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    if (!m_busy) {
        const qreal side = 24;
        const QPointF centre = circle.center();
        paintAppIcon(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), AppIcon::Add,
                     colors.primary);
    }
}

ProfileStripCard::ProfileStripCard(Actions actions, ProfilePictureSource* pictures, QWidget* parent)
    : QFrame(parent)
    , m_actions(std::move(actions))
    , m_pictures(pictures)
{
    setObjectName(QStringLiteral("profileStripCard"));
    setProperty("accountCard", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 12, 16);
    column->setSpacing(8);

    auto* heading = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("档案"), this);
    title->setObjectName(QStringLiteral("profileStripTitle"));
    QFont font = title->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    heading->addWidget(title, 1);
    m_manage = new QToolButton(this);
    m_manage->setObjectName(QStringLiteral("manageProfilesButton"));
    m_manage->setToolTip(QStringLiteral("管理档案"));
    m_manage->setAccessibleName(QStringLiteral("管理档案"));
    m_manage->setAutoRaise(true);
    m_manage->setIconSize(QSize(22, 22));
    m_manage->setFixedSize(40, 40);
    m_manage->setCursor(Qt::PointingHandCursor);
    // The button starts disabled; setProfiles enables it whenever the list it receives is
    // non-empty.
    m_manage->setEnabled(false);
    // The application's colours, not the button's own: while disabled its
    // palette reads the greyed group, and the icon would stay grey once enabled.
    followPalette(m_manage,
                  [this] { m_manage->setIcon(appIcon(AppIcon::Edit, appIconColor(QApplication::palette(m_manage)))); });
    connect(m_manage, &QToolButton::clicked, this, [this] {
        if (m_actions.manage)
            m_actions.manage();
    });
    heading->addWidget(m_manage);
    column->addLayout(heading);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("profileTileArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area does not resize the row, so the row keeps the size adjustSize gave it and
    // scrolls when it is wider than the card.
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(m_scroll);
    // The first row is empty apart from the add tile. m_built stays false, so the first
    // setProfiles rebuilds even if its list is also empty.
    rebuildRow({}, std::nullopt);
}

void ProfileStripCard::setProfiles(const QList<ProfileItem>& profiles, const std::optional<ProfileItem>& shown)
{
    // This runs on every call, before the early return, so the button follows the list even when
    // the row is kept.
    m_manage->setEnabled(!profiles.isEmpty());
    // When both the list and the shown profile equal what the row already shows, the existing
    // tiles are kept as they are.
    if (m_built && profiles == m_profiles && shown == m_shown)
        return;
    m_built = true;
    m_profiles = profiles;
    m_shown = shown;
    rebuildRow(profiles, shown);
}

void ProfileStripCard::setCreating(bool creating)
{
    // Stored so that a row rebuilt later creates its add tile already busy.
    m_creating = creating;
    if (m_addTile)
        m_addTile->setBusy(creating);
}

void ProfileStripCard::rebuildRow(const QList<ProfileItem>& profiles, const std::optional<ProfileItem>& shown)
{
    // Only the pointers are dropped here; the old tile widgets are deleted along with the old row
    // below.
    m_tiles.clear();
    m_addTile = nullptr;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("profileTileRow"));
    row->setAutoFillBackground(false);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kTileGap);
    for (const ProfileItem& profile : profileTileOrder(shown, profiles, kMaxTiles)) {
        // A tile counts as selected by matching the shown profile's id, not by comparing whole
        // items.
        auto* tile = new ProfileTile(profile, shown && shown->id == profile.id, m_pictures, row);
        if (!profile.isFrozen()) {
            // The profile is captured by value, so select receives the item as it was when the row
            // was built.
            connect(tile, &QAbstractButton::clicked, this, [this, profile] {
                if (m_actions.select)
                    m_actions.select(profile);
            });
        }
        line->addWidget(tile);
        m_tiles.append(tile);
    }
    // Counted on the whole account, not on the row.
    if (profiles.size() < kMaxTiles) {
        m_addTile = new AddProfileTile(row);
        m_addTile->setBusy(m_creating);
        connect(m_addTile, &QAbstractButton::clicked, this, [this] {
            if (m_actions.create)
                m_actions.create();
        });
        line->addWidget(m_addTile);
    }
    // Here the row's own size is what gets shown. For example, three profile tiles plus the add
    // tile give four 80 px tiles and three 12 px gaps, 356 px in all.
    row->adjustSize();
    // The old row goes with its tiles; a tap being handled on one of them
    // finishes first.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(row);
    // The card shows through (setWidget makes the row paint its background).
    row->setAutoFillBackground(false);
    m_row = row;
    fitTileArea();
}

void ProfileStripCard::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    fitTileArea();
}

void ProfileStripCard::fitTileArea()
{
    if (!m_row)
        return;
    // Room for the scroll bar only when the row is wider than the card.
    const int available = contentsRect().width() - layout()->contentsMargins().left()
        - layout()->contentsMargins().right();
    // The layout margins are 20 + 12. So if the card's contents are 380 px wide, 348 px remain. A
    // 356 px row then scrolls, and the area grows by the scroll bar's height.
    const bool scrolls = m_row->width() > available;
    const int bar = m_scroll->horizontalScrollBar()->sizeHint().height();
    m_scroll->setFixedHeight(m_row->height() + (scrolls ? bar : 0));
}

} // namespace parlowen
