#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace parlowen {

// Material's indeterminate circular progress: an arc that turns while the
// widget is visible. Its colour is the palette's highlight unless set.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressIndicator(int diameter = 16, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    void setStrokeWidth(qreal width);
    bool isAnimating() const;

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_animation = nullptr;
    QColor m_color;
    qreal m_strokeWidth = 2;
    int m_diameter;
    qreal m_phase = 0; // 0 .. 1 per turn
};

} // namespace parlowen
