#pragma once

#include <QBitArray>
#include <QPixmap>
#include <QWidget>

namespace parlowen {

// A QR code of a text (libqrencode, UTF-8 in byte mode), drawn as black
// modules on white with a quiet zone, scaled to the widget. An image can be
// laid over the centre; the highest error-correction level (H, about 30 %)
// keeps the code readable under it. An empty text (or one too long for a QR
// code) shows the white area alone.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int quietZoneModules = 2;

    explicit QrCodeView(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }

    // Laid over the centre at `size` logical pixels inside a white rounded
    // border 2 pixels wide. A null pixmap removes it.
    void setCenterImage(const QPixmap& image, QSize size);

    // Modules per side; 0 when nothing is encoded.
    int moduleCount() const { return m_size; }
    bool isDark(int x, int y) const;

    QSize sizeHint() const override { return {200, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_size = 0;
    QBitArray m_modules;
    QPixmap m_center;
    QSize m_centerSize;
};

} // namespace parlowen
