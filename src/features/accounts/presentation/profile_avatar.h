#pragma once

#include "features/accounts/domain/profile_item.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace parlowen {

// A profile's round avatar, first match wins: its avatarUrl image, the
// built-in picture ":/assets/avatars/<avatarBuiltinId>", else the first
// character of its display name in upper case ("?" for an empty name). No
// profile: a person outline. A picture that cannot be loaded leaves the
// circle plain.
class ProfileAvatar : public QWidget {
    Q_OBJECT
public:
    ProfileAvatar(std::optional<ProfileItem> profile, int radius, QWidget* parent = nullptr);

    const std::optional<ProfileItem>& profile() const { return m_profile; }
    int radius() const { return m_radius; }
    // The letter drawn when there is no picture ("" when a picture or the
    // person outline is meant).
    QString initial() const;
    // A picture is shown (built-in, or a downloaded one that has arrived).
    bool hasPicture() const { return !m_picture.isNull(); }
    // The ring drawn around the circle (drawer header); invalid: none.
    void setRing(const QColor& color, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadPicture();

    std::optional<ProfileItem> m_profile;
    int m_radius = 20;
    QImage m_picture;
    QColor m_ringColor;
    int m_ringWidth = 0;
};

// Makes the avatar of `profile` at `radius`; passed to the switcher dialog.
using ProfileAvatarBuilder = std::function<QWidget*(const ProfileItem& profile, int radius, QWidget* parent)>;

QWidget* buildProfileAvatarCircle(const std::optional<ProfileItem>& profile, int radius, QWidget* parent = nullptr);

} // namespace parlowen
