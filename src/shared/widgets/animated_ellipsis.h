#pragma once

#include <QColor>
#include <QWidget>

#include <chrono>

class QTimer;

namespace parlowen {

// Points that cycle while something is awaited: every step the count moves
// 0, 1, 2, 3, 0, ... and that many "." are drawn. The widget is as wide as
// three points so text around it does not shift.
class AnimatedEllipsis : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultStep{400};

    explicit AnimatedEllipsis(QWidget* parent = nullptr);

    void setStep(std::chrono::milliseconds step);
    std::chrono::milliseconds step() const;
    void setTextStyle(const QFont& font, const QColor& color = {});

    int dotCount() const { return m_count; }
    QString text() const { return QString(m_count, QLatin1Char('.')); }
    // Distance from the top to the text's baseline.
    int baseline() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void dotCountChanged(int count);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();

    QTimer* m_timer = nullptr;
    QColor m_color;
    int m_count = 0;
};

} // namespace parlowen
