#include "features/accounts/presentation/profile_avatar.h"

#include "shared/widgets/app_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace parlowen {

ProfileAvatar::ProfileAvatar(std::optional<ProfileItem> profile, int radius, QWidget* parent)
    : QWidget(parent)
    , m_profile(std::move(profile))
    , m_radius(radius)
{
    setObjectName(QStringLiteral("profileAvatar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    loadPicture();
}

QString ProfileAvatar::initial() const
{
    if (!m_profile || !m_profile->avatarUrl.isEmpty() || !m_profile->avatarBuiltinId.isEmpty())
        return {};
    const QString& name = m_profile->displayName;
    if (name.isEmpty())
        return QStringLiteral("?");
    // A character outside the basic plane stays whole.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

void ProfileAvatar::setRing(const QColor& color, int width)
{
    m_ringColor = color;
    m_ringWidth = color.isValid() ? width : 0;
    updateGeometry();
    update();
}

QSize ProfileAvatar::sizeHint() const
{
    const int side = 2 * (m_radius + m_ringWidth);
    return {side, side};
}

void ProfileAvatar::loadPicture()
{
    if (!m_profile || !m_profile->avatarUrl.isEmpty())
        return;
    if (!m_profile->avatarBuiltinId.isEmpty())
        m_picture.load(QStringLiteral(":/assets/avatars/") + m_profile->avatarBuiltinId);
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
        const qreal side = m_radius * 1.2;
        paintAppIcon(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), AppIcon::Person, ink);
        return;
    }
    const QString letter = initial();
    if (letter.isEmpty())
        return; // a picture that has not arrived (or never will): the plain circle
    QFont font = painter.font();
    font.setPixelSize(std::max(8, int(m_radius * 0.9)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(circle, Qt::AlignCenter, letter);
}

QWidget* buildProfileAvatarCircle(const std::optional<ProfileItem>& profile, int radius, QWidget* parent)
{
    return new ProfileAvatar(profile, radius, parent);
}

} // namespace parlowen
