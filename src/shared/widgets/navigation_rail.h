#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace parlowen {

// Material's navigation rail: a vertical column of destinations (icon over
// label) with one selected, an optional leading widget (e.g. a floating
// action button) above them. Clicks select a destination; with focus, Up and
// Down move between destinations and Space or Enter selects.
class NavigationRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int railWidth = 80;
    static constexpr int destinationHeight = 64;

    explicit NavigationRail(QWidget* parent = nullptr);

    int addDestination(const QIcon& icon, const QString& label, const QIcon& selectedIcon = {});
    int count() const { return int(m_destinations.size()); }
    QString label(int index) const;

    // A red dot at the top end of destination `index`'s icon (an unread
    // notice). The rail tints icons in the destination's colour; the dot
    // stays red in every state.
    void setBadge(int index, bool shown);
    bool hasBadge(int index) const;
    static constexpr QRgb badgeColor = 0xFFF44336;
    static constexpr int badgeSize = 8;

    // -1 selects nothing. Emits currentIndexChanged when it changes.
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }

    // Placed above the destinations; the rail takes ownership.
    void setLeadingWidget(QWidget* widget);
    QWidget* leadingWidget() const { return m_leading; }

    // Where destination `index` lies in the rail's coordinates.
    QRect destinationRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void currentIndexChanged(int index);
    // Only for the user's own choice (click or keyboard), even when the
    // destination was already selected.
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Destination {
        QIcon icon;
        QIcon selectedIcon;
        QString label;
        bool badge = false;
    };

    int destinationAt(const QPoint& pos) const;
    int destinationsTop() const;
    void select(int index);
    void layoutLeading();

    QList<Destination> m_destinations;
    QPointer<QWidget> m_leading;
    int m_current = -1;
    int m_hover = -1;
    int m_pressed = -1;
    int m_focus = 0;
    bool m_keyboardFocus = false; // focus came from the keyboard: show it
};

} // namespace parlowen
