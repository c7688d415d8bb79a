/*
 * Draws a round avatar: either a picture scaled to cover the circle and clipped to it, or a filled
 * circle with initials. The initials and the fill use the values set explicitly when present.
 * Otherwise they come from the name through the static helpers initialsFor and colorFor, so
 * setName alone gives a complete look. Each setter stores its value and schedules a repaint.
 */
#include "shared/widgets/round_avatar.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace parlowen {

namespace {

QString firstCharacter(const QString& word)
{
    if (word.isEmpty())
        return {};
    // Takes a surrogate pair as one character, so a letter outside the basic plane is never split
    // into half a code unit.
    const int length = word.size() > 1 && word[0].isHighSurrogate() && word[1].isLowSurrogate() ? 2 : 1;
    return word.left(length).toUpper();
}

} // namespace

RoundAvatar::RoundAvatar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("roundAvatar"));
    setFixedSize(m_diameter, m_diameter);
}

void RoundAvatar::setDiameter(int diameter)
{
    // Clamped to at least 1 so the fixed size and the circle are never empty.
    m_diameter = std::max(1, diameter);
    setFixedSize(m_diameter, m_diameter);
    update();
}

void RoundAvatar::setImage(const QImage& image)
{
    m_image = image;
    update();
}

bool RoundAvatar::setImageFile(const QString& path)
{
    QImageReader reader(path);
    // Applies the file's orientation metadata so photos are not drawn rotated.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    setImage(image);
    // A failed read still replaces the picture with a null image, so the initials show again.
    return !image.isNull();
}

void RoundAvatar::setName(const QString& name)
{
    m_name = name;
    setToolTip(name);
    setAccessibleName(name);
    update();
}

void RoundAvatar::setInitials(const QString& initials)
{
    m_initials = initials;
    update();
}

QString RoundAvatar::initials() const
{
    return m_initials.isEmpty() ? initialsFor(m_name) : m_initials;
}

void RoundAvatar::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

QColor RoundAvatar::backgroundColor() const
{
    return m_background.isValid() ? m_background : colorFor(m_name);
}

QString RoundAvatar::initialsFor(const QString& name)
{
    // Runs of whitespace collapse first. "  ada  king lovelace " gives the words ada, king and
    // lovelace, and the initials "AL"; middle words are ignored.
    const QStringList words = name.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    if (words.size() == 1)
        return firstCharacter(words.first());
    return firstCharacter(words.first()) + firstCharacter(words.last());
}

QColor RoundAvatar::colorFor(const QString& name)
{
    // Material 700 tones: white initials stay readable on each.
    static const QRgb colors[] = {0xFFD32F2F, 0xFFC2185B, 0xFF7B1FA2, 0xFF512DA8, 0xFF303F9F,
                                  0xFF1976D2, 0xFF0288D1, 0xFF0097A7, 0xFF00796B, 0xFF388E3C,
                                  0xFF689F38, 0xFFE64A19, 0xFF5D4037, 0xFF616161, 0xFF455A64};
    if (name.isEmpty())
        return QColor::fromRgb(0xFF9E9E9E);
    // A fixed hash (not qHash, which is seeded per process).
    quint32 hash = 2166136261u;
    for (QChar ch : name) {
        hash ^= ch.unicode();
        hash *= 16777619u;
    }
    // The hash modulo the table length picks one of the 15 entries.
    return QColor::fromRgba(colors[hash % (sizeof(colors) / sizeof(colors[0]))]);
}

QSize RoundAvatar::sizeHint() const
{
    return QSize(m_diameter, m_diameter);
}

void RoundAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, m_diameter, m_diameter);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_image.isNull()) {
        p.setClipPath(clip);
        // Cover the circle, cropping the longer side around the centre.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        // A 200x100 picture in a 40-pixel circle scales to 80x40 and is placed at x = -20, so 20
        // pixels are cut from each side.
        const QRectF target((circle.width() - scaled.width()) / 2, (circle.height() - scaled.height()) / 2,
                            scaled.width(), scaled.height());
        p.drawImage(target, m_image);
        return;
    }
    const QColor bg = backgroundColor();
    p.fillPath(clip, bg);
    const QString text = initials();
    if (text.isEmpty())
        return;
    QFont f = font();
    // Text size is 40 % of the diameter but at least 8 pixels: a diameter of 40 gives 16, and 10
    // gives 8.
    f.setPixelSize(std::max(8, int(m_diameter * 0.4)));
    f.setWeight(QFont::Medium);
    p.setFont(f);
    // Black text on light fills and white text otherwise, so initials stay readable on a custom
    // background.
    p.setPen(bg.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white));
    p.drawText(circle, Qt::AlignCenter, text);
}

} // namespace parlowen
