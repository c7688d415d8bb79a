/*
 * Shows the profile switcher dialog and the profile deletion confirmation. The switcher lists the
 * profiles, sorted by display name, as tiles in a scrolling grid. Tapping a tile opens that
 * profile's actions sheet. The entry picked there, or the "新建" button, puts the matching callback
 * into a shared slot and closes the dialog. The callback runs, and is awaited, only after the
 * dialog's own task has finished. "关闭" or a tap on the scrim leaves the slot empty, so nothing
 * runs. The column count, tile ratio and box height are chosen once from the window's orientation.
 */
#include "features/accounts/presentation/profile_switcher_dialog.h"

#include "core/async/task.h"
#include "features/accounts/presentation/profile_actions_sheet.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/scrim.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parlowen {

namespace {

// The tag under which each tile's actions-sheet task is spawned.
const QString kSource = QStringLiteral("ProfileSwitcherDialog");

constexpr int kAvatarRadius = 26;
constexpr int kStarSize = 16;
constexpr int kGridSpacing = 12;
constexpr int kTileRadius = 12;
// Amber (#FFC107): the default profile's star.
const QColor kAmber(0xFF, 0xC1, 0x07);

// How the grid is laid out for the window's orientation.
struct GridShape {
    int columns = 3;
    qreal ratio = 0.95; // tile width / height
    int boxHeight = 240;
};

// A landscape window gets three columns of 0.95-ratio tiles in a 240 px box. A portrait or square
// window, or no window at all (an empty QSize is −1 by −1), gets two columns of taller 0.75-ratio
// tiles in a 320 px box.
GridShape gridShapeFor(const QWidget* context)
{
    const QWidget* window = context ? context->window() : nullptr;
    const QSize size = window ? window->size() : QSize();
    if (size.width() > size.height())
        return {3, 0.95, 240};
    return {2, 0.75, 320};
}

// `text` on at most `lines` lines of `width`, the last one cut with an
// ellipsis when the text needs more; the lines are joined by newlines so
// the label breaks them where they were measured.
QString fitToLines(const QString& text, const QFont& font, int width, int lines)
{
    // A non-positive width or empty text cannot be measured, so it is returned unchanged.
    if (width <= 0 || text.isEmpty())
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaking anywhere as a fallback lets a long name with no spaces still wrap instead of
    // running past the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    bool cut = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // On the last allowed line, all of the remaining text is elided onto that one line instead
        // of being wrapped further. With two lines, a name that would take five keeps its first
        // line and an ellipsised second line.
        if (shown.size() == lines - 1) {
            const QString rest = text.mid(line.textStart());
            const QString elided = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            // The text counts as cut when eliding changed the rest, or when the layout could still
            // create another line after it.
            cut = elided != rest || layout.createLine().isValid();
            shown << elided;
            break;
        }
        // Earlier lines are trimmed so the spaces at a break don't reach the label.
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // A name that fits in fewer than `lines` lines comes back exactly as given.
    if (!cut && shown.size() < lines)
        return text;
    return shown.join(QLatin1Char('\n'));
}

// The display name on at most two lines, centred, cut to its width.
class TileNameLabel : public QLabel {
public:
    TileNameLabel(const QString& name, QWidget* parent)
        : QLabel(parent)
        , m_name(name)
    {
        setObjectName(QStringLiteral("profileTileName"));
        setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        // The horizontal policy is ignored so the label takes the tile's width instead of growing
        // to fit its longest line.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Inside a button a label would take the button's (primary) text colour.
        setForegroundRole(QPalette::WindowText);
        refit();
    }

    QString fullText() const { return m_name; }

    void refit()
    {
        const QFontMetrics metrics(font());
        // The height is fixed at two lines plus 2 px, so every name takes the same height whether
        // it wraps or not.
        setFixedHeight(2 * metrics.lineSpacing() + 2);
        const QString fitted = fitToLines(m_name, font(), std::max(1, width()), 2);
        // Setting the same text again is skipped, since refit runs on every resize.
        if (fitted != text())
            setText(fitted);
    }

protected:
    // The label's width follows the tile, so the lines are measured again after each resize.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    QString m_name;
};

// A filled five-pointed star in amber.
class DefaultStar : public QWidget {
public:
    explicit DefaultStar(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("profileTileStar"));
        setFixedSize(kStarSize, kStarSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintAppIcon(painter, rect(), AppIcon::StarFilled, kAmber);
    }
};

// One profile of the grid: avatar (with the star of the default profile),
// name and, for a frozen profile, "已冻结". Every tile can be tapped.
class ProfileTile : public QAbstractButton {
public:
    ProfileTile(const ProfileItem& profile, bool current, const ProfileAvatarBuilder& avatarBuilder, QWidget* parent)
        : QAbstractButton(parent)
        , m_current(current)
    {
        setObjectName(QStringLiteral("profileTile"));
        setProperty("profileId", profile.id);
        setProperty("current", current);
        setProperty("frozen", profile.isFrozen());
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover); // repainted as the pointer comes and goes
        setAccessibleName(profile.displayName);
        setToolTip(profile.displayName);
        setFocusPolicy(Qt::TabFocus);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 10, 6, 6);
        layout->setSpacing(6);
        layout->addStretch(1);
        auto* holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("profileTileAvatar"));
        // Without an avatarBuilder, the shared circle avatar is built with no picture source.
        QWidget* avatar = avatarBuilder ? avatarBuilder(profile, kAvatarRadius, holder)
                                        : buildProfileAvatarCircle(profile, kAvatarRadius, nullptr, holder);
        // The holder is sized from the avatar's size hint, at least 1 × 1. With no avatar it
        // assumes 52 × 52, the diameter for kAvatarRadius 26.
        const QSize avatarSize = avatar ? avatar->sizeHint().expandedTo(QSize(1, 1)) : QSize(52, 52);
        // Room for the star set outward from the avatar's lower right.
        constexpr int outward = 4;
        // For a 52 px avatar the holder is 60 px, with the avatar at (4, 4) and the star at (44,
        // 44).
        holder->setFixedSize(avatarSize + QSize(2 * outward, 2 * outward));
        if (avatar)
            avatar->setGeometry(QRect(QPoint(outward, outward), avatarSize));
        if (profile.isDefault) {
            auto* star = new DefaultStar(holder);
            star->move(holder->width() - kStarSize, holder->height() - kStarSize);
            // Raised so that the star stays above the avatar it overlaps.
            star->raise();
        }
        layout->addWidget(holder, 0, Qt::AlignHCenter);

        m_name = new TileNameLabel(profile.displayName, this);
        if (current) {
            QFont font = m_name->font();
            font.setWeight(QFont::DemiBold);
            m_name->setFont(font);
        }
        if (profile.isFrozen())
            m_name->setProperty("textRole", QStringLiteral("secondary"));
        layout->addWidget(m_name);
        if (profile.isFrozen()) {
            auto* frozen = new QLabel(QStringLiteral("已冻结"), this);
            frozen->setObjectName(QStringLiteral("profileTileFrozen"));
            frozen->setAlignment(Qt::AlignHCenter);
            frozen->setProperty("textRole", QStringLiteral("secondary"));
            frozen->setForegroundRole(QPalette::WindowText);
            QFont font = frozen->font();
            font.setPixelSize(10);
            frozen->setFont(font);
            layout->addWidget(frozen);
        }
        layout->addStretch(1);
        // The tile takes every tap, wherever it lands.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppColorScheme colors = colorSchemeFor(palette());
        // The outline's 2 px lie just inside the tile.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        // Order of precedence: pressed, then hover or focus, then the current profile's resting 8
        // % primary tint. Hover or focus on the current tile deepens that tint to 14 %.
        QColor fill = Qt::transparent;
        if (m_current)
            fill = withAlpha(colors.primary, 0.08);
        // The pressed colour is 12 % onSurface blended onto elevatedSurface(palette(), 24). It
        // replaces any current tint rather than being drawn over it.
        if (isDown())
            fill = alphaBlend(withAlpha(colors.onSurface, 0.12), elevatedSurface(palette(), 24));
        else if (underMouse() || hasFocus())
            fill = m_current ? withAlpha(colors.primary, 0.14) : withAlpha(colors.onSurface, 0.06);
        // Only the current tile has an outline, 2 px in the primary colour.
        painter.setPen(m_current ? QPen(colors.primary, 2) : QPen(Qt::NoPen));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, kTileRadius, kTileRadius);
    }

private:
    TileNameLabel* m_name = nullptr;
    bool m_current = false;
};

// The tiles in `columns` equal columns, each `ratio` as wide as high, with
// the grid's spacing between them; as tall as its rows.
class ProfileGrid : public QWidget {
public:
    // The grid has no layout. resizeEvent places each tile by hand, and ProfileGridBox sets the
    // grid's size.
    ProfileGrid(const GridShape& shape, QWidget* parent)
        : QWidget(parent)
        , m_shape(shape)
    {
        setObjectName(QStringLiteral("profileGrid"));
        setProperty("columns", shape.columns);
    }

    void addTile(QWidget* tile) { m_tiles << tile; }

    int tileWidthFor(int width) const
    {
        // Example: a 400 px width with three columns gives (400 − 2 × 12) / 3 = 125 px. The result
        // never drops below 1.
        return std::max(1, (width - (m_shape.columns - 1) * kGridSpacing) / m_shape.columns);
    }

    // Continuing the example, 125 / 0.95 = 131.6, which rounds to a tile 132 px tall.
    int tileHeightFor(int width) const { return int(std::lround(tileWidthFor(width) / m_shape.ratio)); }

    int heightFor(int width) const
    {
        // Rows are rounded up. Five tiles in three columns make two rows, so a 400 px grid is 2 ×
        // 132 + 12 = 276 px tall. No tiles means a height of 0.
        const int rows = (int(m_tiles.size()) + m_shape.columns - 1) / m_shape.columns;
        return rows == 0 ? 0 : rows * tileHeightFor(width) + (rows - 1) * kGridSpacing;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const int tileWidth = tileWidthFor(width());
        const int tileHeight = tileHeightFor(width());
        // Tiles fill each row from left to right. In three columns, index 4 lands in row 1, column
        // 1, at (137, 144).
        for (int i = 0; i < m_tiles.size(); ++i) {
            const int row = i / m_shape.columns;
            const int column = i % m_shape.columns;
            m_tiles[i]->setGeometry(column * (tileWidth + kGridSpacing), row * (tileHeight + kGridSpacing), tileWidth,
                                    tileHeight);
        }
    }

private:
    GridShape m_shape;
    QList<QWidget*> m_tiles;
};

// The box of fixed height the grid scrolls in. The scroll bar is decided
// from the whole width, so showing it never changes whether it is needed.
class ProfileGridBox : public QScrollArea {
public:
    ProfileGridBox(ProfileGrid* grid, int height, QWidget* parent)
        : QScrollArea(parent)
        , m_grid(grid)
    {
        setObjectName(QStringLiteral("profileGridBox"));
        setFrameShape(QFrame::NoFrame);
        setFixedHeight(height);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(false);
        setWidget(grid);
        viewport()->setAutoFillBackground(false);
        grid->setAutoFillBackground(false);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The need for a bar is measured at the full width before the base class lays out, so
        // viewport() below already leaves out the bar when it is on. For example, a 276 px grid in
        // the 240 px landscape box turns the bar on.
        const bool needsBar = m_grid->heightFor(width()) > height();
        setVerticalScrollBarPolicy(needsBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        QScrollArea::resizeEvent(event);
        const int inner = viewport()->width();
        // The grid gets the viewport's width and the height its rows need at that width. The area
        // then scrolls over that height.
        m_grid->resize(inner, m_grid->heightFor(inner));
    }

private:
    ProfileGrid* m_grid;
};

// "As wide as allowed": the window less the dialog insets, up to Material's
// widest dialog.
int dialogWidthFor(const QWidget* context)
{
    const QWidget* window = context ? context->window() : nullptr;
    // The width is the window less 80 px, clamped. A 1000 px window gives 560. A window that is
    // too narrow, or no window, gets CompactAlertDialog's minimum.
    const int available = window ? window->width() - 80 : CompactAlertDialog::minimumDialogWidth;
    return std::clamp(available, CompactAlertDialog::minimumDialogWidth, 560);
}

QPushButton* filledAction(const QString& name, const QString& text)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setProperty("buttonRole", QStringLiteral("filled"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

using AfterDialog = std::function<QCoro::Task<void>()>;

// A tile's sheet over the dialog; the entry picked closes the dialog with
// the matching callback to run afterwards.
QCoro::Task<void> offerProfileActions(QPointer<CompactAlertDialog> dialog, ProfileItem profile,
                                      ProfileSheetEntries entries, ProfileSwitcherCallbacks callbacks,
                                      std::function<void(AfterDialog)> closeWith)
{
    auto asking = showProfileActionsSheet(dialog, profile, entries);
    const ProfileSheetChoice choice = co_await std::move(asking);
    // Only a QPointer to the dialog is held across the sheet, so a dialog that was deleted
    // meanwhile ends the task without acting.
    if (!dialog)
        co_return;
    switch (choice) {
    case ProfileSheetChoice::select:
        // onSelect is required; without one the dialog just closes.
        closeWith(callbacks.onSelect ? AfterDialog([callbacks, profile] { return callbacks.onSelect(profile); })
                                     : AfterDialog());
        break;
    case ProfileSheetChoice::edit:
        // Edit and delete store closures over onEdit and onDelete. Whether those entries are
        // offered at all was decided from whether the callbacks are set.
        closeWith([callbacks, profile] { return callbacks.onEdit(profile); });
        break;
    case ProfileSheetChoice::remove:
        closeWith([callbacks, profile] { return callbacks.onDelete(profile); });
        break;
    // Dismissing the sheet leaves the switcher open for another tap.
    case ProfileSheetChoice::none:
        break;
    }
}

} // namespace

QCoro::Task<void> showProfileSwitcherDialog(QWidget* context, QList<ProfileItem> profiles,
                                            std::optional<qint64> currentProfileId, ProfileAvatarBuilder avatarBuilder,
                                            ProfileSwitcherCallbacks callbacks)
{
    // Without a context, nothing is shown and the task ends at once.
    if (!context)
        co_return;
    // The caller's list stays as it was (it came by value).
    sortProfilesByDisplayName(profiles);
    // The shape is picked once, as the dialog opens; resizing the window later does not change the
    // column count.
    const GridShape shape = gridShapeFor(context);

    auto* dialog = new CompactAlertDialog(context);
    dialog->setObjectName(QStringLiteral("profileSwitcherDialog"));
    dialog->setTitle(QStringLiteral("选择档案"));
    dialog->setFixedWidth(dialogWidthFor(context));
    QPointer<CompactAlertDialog> guard(dialog);
    // The callback chosen in the dialog; it runs once the dialog has closed.
    auto chosen = std::make_shared<AfterDialog>();
    // The callback is stored before done() because done() ends the dialog being awaited, and the
    // code after that await reads *chosen. Once the dialog is deleted the guard is null, and a
    // late call does nothing.
    const std::function<void(AfterDialog)> closeWith = [guard, chosen](AfterDialog next) {
        if (!guard)
            return;
        *chosen = std::move(next);
        guard->done(QDialog::Accepted);
    };

    if (profiles.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("尚未创建任何档案。"));
        empty->setObjectName(QStringLiteral("profileSwitcherEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        dialog->setContent(empty);
    } else {
        auto* grid = new ProfileGrid(shape, nullptr);
        for (const ProfileItem& profile : std::as_const(profiles)) {
            // Without a currentProfileId, no tile is marked current.
            const bool current = currentProfileId && *currentProfileId == profile.id;
            auto* tile = new ProfileTile(profile, current, avatarBuilder, grid);
            grid->addTile(tile);
            // The sheet offers select only for a profile that is neither current nor frozen. Edit
            // and delete depend on whether their callbacks are set.
            const ProfileSheetEntries entries{!current && !profile.isFrozen(), bool(callbacks.onEdit),
                                              bool(callbacks.onDelete)};
            // The dialog is the connection's context, so the connection ends with the dialog. Each
            // tap spawns its own sheet task, tagged with kSource, and does not wait for it here.
            QObject::connect(tile, &QAbstractButton::clicked, dialog, [dialog, profile, entries, callbacks, closeWith] {
                spawn(kSource, offerProfileActions(dialog, profile, entries, callbacks, closeWith));
            });
        }
        dialog->setContent(new ProfileGridBox(grid, shape.boxHeight, nullptr));
    }

    // Rejecting through "关闭" leaves *chosen empty, so nothing runs afterwards.
    dialog->addAction(QStringLiteral("关闭"), QDialog::Rejected)->setObjectName(QStringLiteral("closeButton"));
    if (callbacks.onCreate) {
        QPushButton* create = filledAction(QStringLiteral("createProfileButton"), QStringLiteral("新建"));
        followPalette(create, [create] {
            create->setIcon(appIcon(AppIcon::Add, colorSchemeFor(create->palette()).onPrimary, 18));
        });
        create->setIconSize(QSize(18, 18));
        // "新建" exists only when onCreate is set. Tapping it closes the dialog, and onCreate runs
        // once the dialog has gone.
        const AfterDialog onCreate = callbacks.onCreate;
        QObject::connect(create, &QPushButton::clicked, dialog, [closeWith, onCreate] { closeWith(onCreate); });
        dialog->addActionWidget(create);
    }

    // The showing task is created before the scrim is connected, and it is awaited only after
    // that.
    auto shown = Navigator::showDialogFrom(context, dialog);
    // A tap beside the dialog closes it.
    if (Scrim* scrim = dialog->scrim())
        QObject::connect(scrim, &Scrim::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    co_await std::move(shown);
    // The slot is empty after "关闭", after a scrim tap, or after a select with no onSelect.
    if (!*chosen)
        co_return;
    // The callback is copied out of the shared slot, then run and awaited, so this task finishes
    // only when the chosen callback's task has finished.
    const AfterDialog next = *chosen;
    auto running = next();
    co_await std::move(running);
}

QCoro::Task<bool> confirmProfileDeletion(QWidget* context, qint64 profileId, QString routeName)
{
    // Without a context, the answer is false and no dialog is shown.
    if (!context)
        co_return false;
    auto* dialog = new CompactAlertDialog(context);
    dialog->setObjectName(QStringLiteral("profileDeletionDialog"));
    dialog->setTitle(QStringLiteral("确认删除"));
    dialog->setContentText(QStringLiteral("删除后将无法恢复，且仅做软删除。确定要删除该 Profile 吗？"));
    dialog->addAction(QStringLiteral("取消"), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* confirm = filledAction(QStringLiteral("confirmDeleteButton"), QStringLiteral("删除"));
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    dialog->addActionWidget(confirm);
    RouteSettings settings;
    // With a route name, the dialog is shown as that route with the profile id as its argument. An
    // empty name shows it with default RouteSettings.
    if (!routeName.isEmpty())
        settings = RouteSettings{routeName, QVariant(profileId)};
    auto answering = Navigator::showDialogFrom(context, dialog, std::move(settings));
    // A tap beside the dialog is no answer.
    if (Scrim* scrim = dialog->scrim())
        QObject::connect(scrim, &Scrim::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    const int answer = co_await std::move(answering);
    // Only "删除" answers Accepted. "取消" and a tap beside the dialog both give false.
    co_return answer == QDialog::Accepted;
}

} // namespace parlowen
