#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace parlowen {

class LegalWebPage;

// The embedded browser of the legal document page. It is built as a plugin
// of its own (libparlowen_webview.so beside libapp.so) that the page loads
// when it first shows a document, so no other process or screen loads
// QtWebEngine. The page drives it by name only (the properties, the
// invokable load and the signals below): no C++ type crosses. It shows web
// addresses only: every navigation (the first load, links, scripts,
// redirects) and every request to another scheme (file:, data:,
// javascript:, ...) is refused. Its profile is off the record: no cache on
// disk, no cookies kept, no background traffic of the engine's own.
class LegalWebView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url)
    Q_PROPERTY(QStringList quietEngineFlags READ quietEngineFlags CONSTANT)
public:
    explicit LegalWebView(QWidget* parent = nullptr);
    ~LegalWebView() override;

    // The engine's switches that keep it from talking to anyone but the
    // document's server; added to QTWEBENGINE_CHROMIUM_FLAGS before the first
    // view of the process exists.
    static QStringList quietEngineFlags();

    // Loads `url` when it is a web address; otherwise refuses it (loadRefused).
    Q_INVOKABLE void load(const QUrl& url);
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

// The plugin's entry point, resolved by name with QLibrary: a new view,
// its engine switches set first.
extern "C" Q_DECL_EXPORT QWidget* parlowen_create_legal_web_view(QWidget* parent);
