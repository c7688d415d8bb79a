#pragma once

#include "features/accounts/domain/profile_item.h"

#include <QAbstractButton>
#include <QFrame>
#include <QList>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace parlowen {

class CircularProgressIndicator;
class ProfilePictureSource;

// The tiles of the strip: the shown profile first, then the account's
// profiles in their order without repeating one, at most `limit`.
QList<ProfileItem> profileTileOrder(const std::optional<ProfileItem>& shown, const QList<ProfileItem>& profiles,
                                    int limit);

// One profile of the strip: its avatar (a star on the account's default),
// its name on one line and "已冻结" under a frozen one. The shown profile's
// tile is outlined in the primary colour; a frozen one is greyed and takes
// no taps (the server decides that it cannot be chosen).
class ProfileTile : public QAbstractButton {
    Q_OBJECT
public:
    ProfileTile(const ProfileItem& profile, bool selected, ProfilePictureSource* pictures, QWidget* parent = nullptr);

    const ProfileItem& profile() const { return m_profile; }
    bool isSelected() const { return m_selected; }
    QLabel* nameLabel() const { return m_name; }
    // The star of the default profile, or null.
    QWidget* defaultStar() const { return m_star; }
    // "已冻结", or null.
    QLabel* frozenLabel() const { return m_frozen; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProfileItem m_profile;
    bool m_selected = false;
    QLabel* m_name = nullptr;
    QWidget* m_star = nullptr;
    QLabel* m_frozen = nullptr;
};

// "新增档案": a "+" in a circle; a ring in its place, and no taps, while a
// profile is being created.
class AddProfileTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit AddProfileTile(QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_circle = nullptr;
    CircularProgressIndicator* m_ring = nullptr;
    bool m_busy = false;
};

// The card "档案" of the account page: the manage button (the switcher,
// only when the account has profiles) and a row of at most four tiles, with
// "新增档案" while the account has fewer than four profiles. The row scrolls
// sideways when the card is narrower than it. What the tiles start is the
// page's; the avatars' pictures come from `pictures`.
class ProfileStripCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kTileWidth = 80;
    static constexpr int kTileGap = 12;
    static constexpr int kMaxTiles = 4;

    struct Actions {
        std::function<void(const ProfileItem&)> select;
        std::function<void()> create;
        std::function<void()> manage;
    };

    ProfileStripCard(Actions actions, ProfilePictureSource* pictures, QWidget* parent = nullptr);

    // The fetched list and the profile the page shows as current.
    void setProfiles(const QList<ProfileItem>& profiles, const std::optional<ProfileItem>& shown);
    // A profile is being created from the add tile.
    void setCreating(bool creating);

    QToolButton* manageButton() const { return m_manage; }
    const QList<ProfileTile*>& tiles() const { return m_tiles; }
    // Null when the account has four profiles or more.
    AddProfileTile* addTile() const { return m_addTile; }
    QScrollArea* tileArea() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitTileArea();
    void rebuildRow(const QList<ProfileItem>& profiles, const std::optional<ProfileItem>& shown);

    Actions m_actions;
    ProfilePictureSource* m_pictures = nullptr;
    QToolButton* m_manage = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QList<ProfileTile*> m_tiles;
    AddProfileTile* m_addTile = nullptr;
    bool m_creating = false;
    // What the row shows.
    bool m_built = false;
    QList<ProfileItem> m_profiles;
    std::optional<ProfileItem> m_shown;
};

} // namespace parlowen
