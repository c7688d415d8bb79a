#pragma once

#include "shared/widgets/hover_focus_button.h"

#include <QColor>

namespace parlowen {

// Material's floating action button: a round button (56 px, or 40 px when
// small) with an icon, or an extended one (48 px high, icon and label) with
// the shape of a stadium. It sits on an elevation shadow that rises on hover
// and press; the widget keeps room around the shape for it. Colours default
// to the theme's secondary colour and its "on" colour.
class FloatingActionButton : public HoverFocusButton {
    Q_OBJECT
public:
    enum class Size { Regular, Small };

    explicit FloatingActionButton(QWidget* parent = nullptr);
    FloatingActionButton(const QIcon& icon, const QString& label, QWidget* parent = nullptr);

    void setExtended(bool extended);
    bool isExtended() const { return m_extended; }
    void setSize(Size size);
    Size size() const { return m_size; }

    // Invalid colours (the default) follow the palette.
    void setBackgroundColor(const QColor& color);
    void setForegroundColor(const QColor& color);
    QColor backgroundColor() const;
    QColor foregroundColor() const;
    // Monochrome icons are painted in the foreground colour (on by default).
    void setIconTinted(bool tinted);

    // The button's shape inside the widget (the rest is shadow room).
    QRectF shapeRect() const;
    int elevation() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QSize shapeSize() const;

    bool m_extended = false;
    Size m_size = Size::Regular;
    bool m_iconTinted = true;
    QColor m_background;
    QColor m_foreground;
};

} // namespace parlowen
