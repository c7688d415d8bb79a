#pragma once

// Grabs of the whole X screen for the Xvfb tests (dialogs and popups are
// windows of their own).

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace parlowen::test {

// The screen `window` is on, kept as `name` in PARLOWEN_SCREENSHOT_DIR when
// that is set.
inline QImage screenShot(QWidget* window, const QString& name)
{
    const QImage image = window->screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
    return image;
}

} // namespace parlowen::test
