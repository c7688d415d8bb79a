/*
 * Encodes a text with libqrencode into a square grid of bits stored row by row, then paints the
 * grid scaled into the largest centred square of the widget, with an optional image on top.
 * setText and setErrorCorrection rebuild the grid and request a repaint. paintEvent only reads
 * m_size and m_modules, so it always draws the grid of the last text at the current level.
 */
#include "shared/widgets/qr_code_view.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

namespace parlowen {

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void QrCodeView::setText(const QString& text)
{
    m_text = text;
    // Cleared first so that an empty text or a failed encoding leaves zero modules, which
    // paintEvent draws as white only.
    m_size = 0;
    m_modules.clear();
    const QByteArray utf8 = text.toUtf8();
    if (!utf8.isEmpty()) {
        // Version 0 lets the library choose the smallest symbol that holds the bytes at the chosen
        // level.
        QRcode* code = QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                                         m_level == ErrorCorrection::M ? QR_ECLEVEL_M : QR_ECLEVEL_H);
        if (code) {
            m_size = code->width;
            m_modules.resize(m_size * m_size);
            // Only the lowest bit of each library byte tells dark from light. Index i is row i /
            // width, column i % width.
            for (int i = 0; i < m_size * m_size; ++i)
                m_modules.setBit(i, code->data[i] & 1);
            QRcode_free(code);
        }
    }
    update();
}

void QrCodeView::setErrorCorrection(ErrorCorrection level)
{
    if (level == m_level)
        return;
    m_level = level;
    setText(m_text);
}

void QrCodeView::setCenterImage(const QPixmap& image, QSize size, int border)
{
    m_center = image;
    m_centerSize = size;
    m_centerBorder = border;
    update();
}

bool QrCodeView::isDark(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_size || y >= m_size)
        return false;
    return m_modules.testBit(y * m_size + x);
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_size > 0) {
        const int side = qMin(width(), height());
        // The quiet zone is added on both sides. With 21 modules in a 300x200 widget, side is 200,
        // module is 200 / 25 = 8 and origin is (66, 16).
        const qreal module = qreal(side) / (m_size + 2 * quietZoneModules);
        const QPointF origin((width() - side) / 2.0 + module * quietZoneModules,
                             (height() - side) / 2.0 + module * quietZoneModules);
        QPainterPath dark;
        for (int y = 0; y < m_size; ++y) {
            for (int x = 0; x < m_size; ++x) {
                if (isDark(x, y))
                    dark.addRect(QRectF(origin.x() + x * module, origin.y() + y * module, module, module));
            }
        }
        // Whole modules touch without seams.
        painter.fillPath(dark.simplified(), Qt::black);
    }
    if (!m_center.isNull() && m_centerSize.isValid()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF image(QPointF((width() - m_centerSize.width()) / 2.0, (height() - m_centerSize.height()) / 2.0),
                           QSizeF(m_centerSize));
        const QRectF border = image.adjusted(-m_centerBorder, -m_centerBorder, m_centerBorder, m_centerBorder);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(border, 6, 6);
        QPainterPath clip;
        clip.addRoundedRect(image, 4, 4);
        painter.setClipPath(clip);
        painter.drawPixmap(image, m_center, QRectF(m_center.rect()));
    }
}

} // namespace parlowen
