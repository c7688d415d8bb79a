/*
 * Draws a circular profile avatar and obtains its picture. The constructor calls loadPicture once.
 * A profile with an avatar URL starts fetchPicture on the given source; otherwise a valid built-in
 * id loads its resource image at once. paintEvent draws an optional ring and a Midlight disc, then
 * either the picture cropped to the circle, a person icon when there is no profile, or the initial
 * letter. Free functions decode downloaded bytes under a size cap and map built-in ids to resource
 * paths.
 */
#include "features/accounts/presentation/profile_avatar.h"

#include "core/async/task.h"
#include "features/accounts/domain/profile_avatar_ids.h"
#include "features/accounts/domain/profile_picture_source.h"
#include "shared/widgets/app_icons.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace parlowen {

namespace {

const QString kAvatarResourceFolder = QStringLiteral(":/assets/avatars");

} // namespace

ProfileAvatar::ProfileAvatar(std::optional<ProfileItem> profile, int radius, ProfilePictureSource* pictures,
                             QWidget* parent)
    : QWidget(parent)
    , m_profile(std::move(profile))
    , m_radius(radius)
{
    setObjectName(QStringLiteral("profileAvatar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    loadPicture(pictures);
}

ProfileAvatar::~ProfileAvatar()
{
    // The download is aborted as the widget goes (the source watches it);
    // nothing that resumes then touches it.
    m_life.end();
}

QString ProfileAvatar::initial() const
{
    // No letter is drawn whenever the profile names any picture, even one that never arrives, so a
    // failed download leaves a plain disc rather than a letter.
    if (!m_profile || !m_profile->avatarUrl.isEmpty() || !m_profile->avatarBuiltinId.isEmpty())
        return {};
    const QString& name = m_profile->displayName;
    if (name.isEmpty())
        return QStringLiteral("?");
    // A character outside the basic plane stays whole.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    // Example: "ada" gives "A"; a name starting with a surrogate pair keeps both UTF-16 units.
    return name.left(length).toUpper();
}

void ProfileAvatar::setRing(const QColor& color, int width)
{
    m_ringColor = color;
    // An invalid colour forces the width to 0, so both sizeHint and paintEvent drop the ring.
    m_ringWidth = color.isValid() ? width : 0;
    // The size hint grows with the ring width, so the layout must be told to ask again.
    updateGeometry();
    update();
}

QSize ProfileAvatar::sizeHint() const
{
    // Example: radius 20 with a 3 px ring gives a 46 by 46 widget.
    const int side = 2 * (m_radius + m_ringWidth);
    return {side, side};
}

void ProfileAvatar::loadPicture(ProfilePictureSource* pictures)
{
    if (!m_profile)
        return;
    if (!m_profile->avatarUrl.isEmpty()) {
        // Without a source, a URL profile never gets a picture, and since initial() is empty it
        // stays a plain disc.
        if (pictures)
            spawn(QStringLiteral("ProfileAvatar"), fetchPicture(*pictures, QUrl(m_profile->avatarUrl)));
        return;
    }
    // builtinAvatarPath is empty for an unusable id, and a failed load leaves m_picture null,
    // which paints as the letter or plain disc.
    const QString path = builtinAvatarPath(m_profile->avatarBuiltinId);
    if (!path.isEmpty())
        m_picture.load(path);
}

QCoro::Task<> ProfileAvatar::fetchPicture(ProfilePictureSource& pictures, QUrl url)
{
    // The watch is taken before the await and checked after it, because the widget may have been
    // destroyed while the download ran.
    const auto alive = m_life.watch();
    auto fetching = pictures.fetch(std::move(url), this);
    const QByteArray bytes = co_await std::move(fetching);
    if (!alive || bytes.isEmpty())
        co_return; // the circle stays plain
    const QImage picture = decodeProfilePicture(bytes);
    if (picture.isNull())
        co_return;
    // Only a successfully decoded image replaces m_picture, so a bad download never clears a
    // picture already shown.
    m_picture = picture;
    update();
    Q_EMIT pictureLoaded();
}

void ProfileAvatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    if (m_ringWidth > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_ringColor);
        // The ring is a larger filled disc drawn first; the avatar disc drawn next covers its
        // middle and leaves only the band.
        painter.drawEllipse(centre, m_radius + m_ringWidth, m_radius + m_ringWidth);
    }
    const QRectF circle(centre.x() - m_radius, centre.y() - m_radius, 2.0 * m_radius, 2.0 * m_radius);
    const QPalette& pal = palette();
    painter.setPen(Qt::NoPen);
    painter.setBrush(pal.color(QPalette::Midlight));
    painter.drawEllipse(circle);
    if (!m_picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        // Cropped to fill the circle.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(circle.center().x() - scaled.width() / 2, circle.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, m_picture);
        return;
    }
    const QColor ink = pal.color(QPalette::WindowText);
    if (!m_profile) {
        // The icon box is 1.2 times the radius, e.g. 24 px for radius 20.
        const qreal side = m_radius * 1.2;
        paintAppIcon(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), AppIcon::Person, ink);
        return;
    }
    const QString letter = initial();
    if (letter.isEmpty())
        return; // a picture that has not arrived (or never will): the plain circle
    QFont font = painter.font();
    // Example: radius 20 gives an 18 px font; very small radii are floored at 8 px.
    font.setPixelSize(std::max(8, int(m_radius * 0.9)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(circle, Qt::AlignCenter, letter);
}

QWidget* buildProfileAvatarCircle(const std::optional<ProfileItem>& profile, int radius, ProfilePictureSource* pictures,
                                  QWidget* parent)
{
    return new ProfileAvatar(profile, radius, pictures, parent);
}

ProfileAvatarBuilder profileAvatarBuilder(ProfilePictureSource* pictures)
{
    return [pictures](const ProfileItem& profile, int radius, QWidget* parent) {
        return buildProfileAvatarCircle(profile, radius, pictures, parent);
    };
}

QImage decodeProfilePicture(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is read from the image header before any pixels are decoded, so oversized or
    // unreadable data is rejected without decoding it.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxProfilePictureSide || size.height() > kMaxProfilePictureSide)
        return {};
    return reader.read();
}

QString builtinAvatarPath(const QString& id)
{
    if (!isBuiltinAvatarId(id))
        return {};
    return kAvatarResourceFolder + QLatin1Char('/') + id;
}

QStringList builtinAvatarIds()
{
    // A missing resource folder falls back to the fixed id list rather than returning nothing.
    if (!QDir(kAvatarResourceFolder).exists())
        return fallbackAvatarIds();
    QStringList keys;
    const QDir root(kAvatarResourceFolder);
    QDirIterator files(kAvatarResourceFolder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        keys << kAvatarAssetFolder + root.relativeFilePath(files.next());
    return avatarIdsFromManifest(std::move(keys));
}

} // namespace parlowen
