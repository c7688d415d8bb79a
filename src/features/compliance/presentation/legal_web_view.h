#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace parlowen {

class LegalWebPage;

// The embedded browser of the legal document page, kept apart so that
// nothing of QtWebEngine starts before a document is opened. It shows web
// addresses only: every navigation (the first load, links, scripts,
// redirects) and every request to another scheme (file:, data:,
// javascript:, ...) is refused. Its profile is off the record: no cache on
// disk, no cookies kept, no background traffic of the engine's own.
class LegalWebView : public QWidget {
    Q_OBJECT
public:
    explicit LegalWebView(QWidget* parent = nullptr);
    ~LegalWebView() override;

    // The engine's switches that keep it from talking to anyone but the
    // document's server; added to QTWEBENGINE_CHROMIUM_FLAGS before the first
    // view of the process exists.
    static QStringList quietEngineFlags();

    // Loads `url` when it is a web address; otherwise refuses it (loadRefused).
    void load(const QUrl& url);
    QUrl url() const;
    QWebEngineView* view() const { return m_view; }
    QWebEngineProfile* profile() const { return m_profile; }

Q_SIGNALS:
    void loadStarted();
    void loadProgress(int percent);
    // A document was shown (ok) or could not be loaded.
    void loadFinished(bool ok);
    // A navigation to an address that is not a web address was stopped.
    void navigationRefused(const QUrl& url);

private:
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
    LegalWebPage* m_page = nullptr;
};

} // namespace parlowen
