#include "shared/widgets/menu_placement.h"

#include "shared/theme/material_colors.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace parlowen {

namespace {

// Moves the menu as it is shown, after QToolButton has placed it at the
// button's left edge.
class EndAlignedPlacement : public QObject {
public:
    EndAlignedPlacement(QToolButton* button, QMenu* menu)
        : QObject(menu)
        , m_button(button)
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_button)
            place(static_cast<QMenu*>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    void place(QMenu* menu) const
    {
        const QSize size = menu->sizeHint().expandedTo(menu->size());
        const QRect button(m_button->mapToGlobal(QPoint(0, 0)), m_button->size());
        const QWidget* top = m_button->window();
        const QRect window(top->mapToGlobal(QPoint(0, 0)), top->size());
        int x = button.right() + 1 - size.width();
        x = std::max(window.left(), std::min(x, window.right() + 1 - size.width()));
        int y = button.bottom() + 1;
        // Too tall below the button: as low as the window allows.
        if (y + size.height() > window.bottom() + 1)
            y = std::max(window.top(), window.bottom() + 1 - size.height());
        menu->move(x, y);
    }

    QPointer<QToolButton> m_button;
};

} // namespace

void openMenuAlignedToEnd(QToolButton* button, QMenu* menu)
{
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    menu->installEventFilter(new EndAlignedPlacement(button, menu));
}

namespace {

// The sheet of an application menu in the menus' current colours (the
// application's menu palette, not the menu's own: that one changes as it
// opens).
QString appMenuSheet(const QMenu* menu)
{
    const QPalette colors = QApplication::palette(menu);
    const QColor surface = colors.color(QPalette::Base);
    const QColor text = colors.color(QPalette::WindowText);
    // The edge: the text colour faded only as far as it keeps 3:1 on the surface.
    QColor edge = text;
    for (int percent = 30; percent < 100; percent += 5) {
        const QColor faded = alphaBlend(withAlpha(text, percent / 100.0), surface);
        if (contrastRatio(faded, surface) >= 3.0) {
            edge = faded;
            break;
        }
    }
    return QStringLiteral("QMenu { padding: 8px 0px; border: 1px solid %1; background: %2; }"
                          "QMenu::item { padding: 16px 24px 16px 16px; min-height: 20px; background: transparent;"
                          " color: %3; }"
                          "QMenu::item:selected { background: %4; color: %5; }")
        .arg(edge.name(), surface.name(), text.name(), colors.color(QPalette::Highlight).name(),
             colors.color(QPalette::HighlightedText).name());
}

void applyAppMenuSheet(QMenu* menu)
{
    const QString sheet = appMenuSheet(menu);
    if (menu->styleSheet() != sheet)
        menu->setStyleSheet(sheet);
}

} // namespace

void styleAsAppMenu(QMenu* menu)
{
    applyAppMenuSheet(menu);
    // Before the menu measures itself, in the theme of the moment.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { applyAppMenuSheet(menu); });
}

} // namespace parlowen
