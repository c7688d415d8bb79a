#pragma once

#include "platform/url_launcher.h"

#include <QList>
#include <QUrl>

namespace parlowen::test {

// Keeps the addresses it is asked to open instead of opening them; answers
// `accept`.
class RecordingUrlLauncher final : public UrlLauncher {
public:
    bool launchExternal(const QUrl& url) override
    {
        urls.append(url);
        return accept;
    }
    QList<QUrl> urls;
    bool accept = true;
};

} // namespace parlowen::test
