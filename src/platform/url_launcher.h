#pragma once

#include <QObject>
#include <QUrl>

namespace parlowen {

// Opens addresses outside the application: web pages in the system's
// browser, "mailto:" in the mail program.
class UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when the system took the address. Never throws.
    virtual bool launchExternal(const QUrl& url) = 0;
};

} // namespace parlowen
