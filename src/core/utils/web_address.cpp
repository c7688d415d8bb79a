/*
 * Checks a URL is valid, http or https, with a host.
 */
#include "core/utils/web_address.h"

namespace parlowen {

bool isWebAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace parlowen
