/*
 * Hands valid addresses to QDesktopServices and reports whether it accepted them, logging each
 * refusal at debug level.
 */
#include "platform/widgets/qt_url_launcher.h"

#include "core/logging/log_categories.h"

#include <QDesktopServices>

namespace parlowen {

bool QtUrlLauncher::launchExternal(const QUrl& url)
{
    // An invalid address is refused here and never reaches the desktop.
    if (!url.isValid()) {
        qCDebug(lcApp).noquote() << QStringLiteral("[UrlLauncher] not an address: %1").arg(url.toString());
        return false;
    }
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        qCDebug(lcApp).noquote() << QStringLiteral("[UrlLauncher] could not open %1").arg(url.toString());
    return opened;
}

} // namespace parlowen
