#pragma once

#include "core/async/life_guard.h"
#include "features/accounts/domain/profile_item.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace parlowen {

class ProfilePictureSource;

// A profile's round avatar, first match wins: its avatarUrl image (fetched
// from `pictures`; none: never shown), the built-in picture
// ":/assets/avatars/<avatarBuiltinId>", else the first character of its
// display name in upper case ("?" for an empty name). No profile: a person
// outline. A picture that cannot be loaded leaves the circle plain.
class ProfileAvatar : public QWidget {
    Q_OBJECT
public:
    ProfileAvatar(std::optional<ProfileItem> profile, int radius, ProfilePictureSource* pictures,
                  QWidget* parent = nullptr);
    ~ProfileAvatar() override;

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

Q_SIGNALS:
    // The downloaded picture has arrived and is shown.
    void pictureLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadPicture(ProfilePictureSource* pictures);
    QCoro::Task<> fetchPicture(ProfilePictureSource& pictures, QUrl url);

    std::optional<ProfileItem> m_profile;
    int m_radius = 20;
    QImage m_picture;
    QColor m_ringColor;
    int m_ringWidth = 0;
    // Ended first on destruction: the download's abort may resume the fetch.
    LifeGuard m_life;
};

// Makes the avatar of `profile` at `radius`; passed to the switcher dialog.
using ProfileAvatarBuilder = std::function<QWidget*(const ProfileItem& profile, int radius, QWidget* parent)>;

QWidget* buildProfileAvatarCircle(const std::optional<ProfileItem>& profile, int radius, ProfilePictureSource* pictures,
                                  QWidget* parent = nullptr);
// Builds ProfileAvatars whose address pictures come from `pictures`.
ProfileAvatarBuilder profileAvatarBuilder(ProfilePictureSource* pictures);

// Pictures larger than this on either side are not decoded.
inline constexpr int kMaxProfilePictureSide = 4096;
// The picture in downloaded `bytes`, or a null image for data that is no
// picture or one over kMaxProfilePictureSide on a side.
QImage decodeProfilePicture(QByteArray bytes);

// The built-in picture `id` as a resource path, ":/assets/avatars/<id>";
// empty for an id that is not a plain file name.
QString builtinAvatarPath(const QString& id);
// The built-in pictures' ids: the resource folder ":/assets/avatars" read as
// the asset manifest (its files as keys "assets/avatars/<file>"); the
// fallback ids when the folder is missing.
QStringList builtinAvatarIds();

} // namespace parlowen
