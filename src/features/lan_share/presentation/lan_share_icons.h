#pragma once

// The icons of the LAN screens that the shared icon set lacks: line drawings
// on its 24 px grid in one colour, made into icons by it (gridIcon).

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace parlowen {

enum class LanIcon {
    Close,
    Done,
    CheckCircle,
    TimerOff,
    Cancel,
    Devices,
    Dialpad,
    Copy,
    Paste,
    Login,
    VideoLibrary,
};

QPixmap lanIconPixmap(LanIcon icon, const QColor& color, int size = 24, qreal devicePixelRatio = 1.0);
QIcon lanIcon(LanIcon icon, const QColor& color, int size = 24);

} // namespace parlowen
