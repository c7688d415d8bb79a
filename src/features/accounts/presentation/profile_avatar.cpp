#include "features/accounts/presentation/profile_avatar.h"

#include "core/network/reply_receiver.h"
#include "features/accounts/domain/profile_avatar_ids.h"
#include "shared/widgets/app_icons.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>

#include <memory>

namespace parlowen {

namespace {

const QString kAvatarResourceFolder = QStringLiteral(":/assets/avatars");
constexpr int kDownloadTimeoutMs = 20000;

// One manager for every avatar download of the process, gone with the
// application object.
QNetworkAccessManager& avatarNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return *network;
}

// The picture in `bytes`, or a null image for data that is no picture or
// one too large to decode.
QImage decodePicture(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > ProfileAvatar::kMaxPictureSide
        || size.height() > ProfileAvatar::kMaxPictureSide)
        return {};
    return reader.read();
}

} // namespace

ProfileAvatar::ProfileAvatar(std::optional<ProfileItem> profile, int radius, QWidget* parent)
    : QWidget(parent)
    , m_profile(std::move(profile))
    , m_radius(radius)
{
    setObjectName(QStringLiteral("profileAvatar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    loadPicture();
}

ProfileAvatar::~ProfileAvatar()
{
    // Nothing is left waiting for a widget that is gone.
    if (m_download)
        m_download->abort();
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
    if (!m_profile)
        return;
    if (!m_profile->avatarUrl.isEmpty()) {
        fetchPicture(QUrl(m_profile->avatarUrl));
        return;
    }
    const QString path = builtinAvatarPath(m_profile->avatarBuiltinId);
    if (!path.isEmpty())
        m_picture.load(path);
}

void ProfileAvatar::fetchPicture(const QUrl& url)
{
    // The address comes from the server: nothing but the web's own schemes.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    QNetworkRequest request(url);
    request.setTransferTimeout(kDownloadTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = avatarNetwork().get(request);
    boundReadAhead(reply);
    m_download = reply;
    auto received = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const auto take = [reply, received, tooLarge] {
        if (*tooLarge)
            return;
        const QByteArray chunk = reply->read(kMaxDownloadBytes + 1 - received->size());
        received->append(chunk);
        if (received->size() > kMaxDownloadBytes
            || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxDownloadBytes) {
            *tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    connect(reply, &QNetworkReply::readyRead, reply, take);
    QPointer<ProfileAvatar> self(this);
    connect(reply, &QNetworkReply::finished, reply, [self, reply, received, tooLarge, take] {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError)
            take();
        if (!self || *tooLarge || reply->error() != QNetworkReply::NoError)
            return; // the circle stays plain
        const QImage picture = decodePicture(*received);
        if (picture.isNull())
            return;
        self->m_picture = picture;
        self->update();
        Q_EMIT self->pictureLoaded();
    });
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

QString builtinAvatarPath(const QString& id)
{
    if (!isBuiltinAvatarId(id))
        return {};
    return kAvatarResourceFolder + QLatin1Char('/') + id;
}

QStringList builtinAvatarIds()
{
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
