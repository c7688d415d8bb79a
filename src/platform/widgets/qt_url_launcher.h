#pragma once

#include "platform/url_launcher.h"

namespace parlowen {

// Hands addresses to the desktop (QDesktopServices).
class QtUrlLauncher final : public UrlLauncher {
    Q_OBJECT
public:
    using UrlLauncher::UrlLauncher;

    bool launchExternal(const QUrl& url) override;
};

} // namespace parlowen
