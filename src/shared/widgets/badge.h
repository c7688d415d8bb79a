#pragma once

#include <QPointer>
#include <QWidget>

namespace parlowen {

// A small dot or a count over the top-right corner of another widget (its
// target), in the theme's error colour. The badge is a sibling of the target
// so it may stick out past the target's edge; it follows the target's moves,
// size and visibility.
class Badge : public QWidget {
    Q_OBJECT
public:
    static constexpr int dotSize = 6;
    static constexpr int countHeight = 16;
    static constexpr int defaultMaxCount = 99;

    explicit Badge(QWidget* target = nullptr);

    void setTarget(QWidget* target);
    QWidget* target() const { return m_target; }

    // A dot without text.
    void showDot();
    // A count; above the maximum it reads "99+"; 0 or less hides the badge.
    void setCount(int count);
    int count() const { return m_count; }
    void setMaxCount(int max);
    // Any short text instead of a count.
    void setLabel(const QString& label);
    void clear();

    bool isDot() const { return m_active && m_text.isEmpty(); }
    bool isActive() const { return m_active; }
    QString text() const { return m_text; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void reposition();
    void stackOverTarget();
    QFont badgeFont() const;

    QPointer<QWidget> m_target;
    bool m_active = false;
    int m_count = 0;
    int m_maxCount = defaultMaxCount;
    QString m_text;
    bool m_restacking = false;
};

} // namespace parlowen
