#pragma once

#include <QBitArray>
#include <QPixmap>
#include <QWidget>

namespace parlowen {

// A QR code of a text (libqrencode, UTF-8 in byte mode), drawn as black
// modules on white with a quiet zone, scaled to the widget. An image can be
// laid over the centre; the highest error-correction level (H, about 30 %),
// the default, keeps the code readable under it; a small image over a short
// text fits level M (about 15 %) with larger modules. An empty text (or one
// too long for a QR code) shows the white area alone.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int quietZoneModules = 2;

    enum class ErrorCorrection { M, H };

    explicit QrCodeView(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }

    // Encodes the text again at `level`.
    void setErrorCorrection(ErrorCorrection level);
    ErrorCorrection errorCorrection() const { return m_level; }

    // Laid over the centre at `size` logical pixels inside a white rounded
    // border `border` pixels wide. A null pixmap removes it.
    void setCenterImage(const QPixmap& image, QSize size, int border = 2);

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
    int m_centerBorder = 2;
    ErrorCorrection m_level = ErrorCorrection::H;
};

} // namespace parlowen
