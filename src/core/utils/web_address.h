#pragma once

#include <QUrl>

namespace parlowen {

// Whether `url` is a web address the application may show or hand to the
// system: well formed, http or https (any case) and with a host. Addresses
// that come from outside (the server, a document) pass this before use, so
// file:, javascript: or a custom handler never is.
bool isWebAddress(const QUrl& url);

} // namespace parlowen
