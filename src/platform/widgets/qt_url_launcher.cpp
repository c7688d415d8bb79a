#include "platform/widgets/qt_url_launcher.h"

#include <QDebug>
#include <QDesktopServices>

namespace parlowen {

bool QtUrlLauncher::launchExternal(const QUrl& url)
{
    if (!url.isValid()) {
        qDebug().noquote() << QStringLiteral("[UrlLauncher] not an address: %1").arg(url.toString());
        return false;
    }
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        qDebug().noquote() << QStringLiteral("[UrlLauncher] could not open %1").arg(url.toString());
    return opened;
}

} // namespace parlowen
