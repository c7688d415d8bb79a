#include "features/compliance/presentation/legal_web_view.h"

#include "features/compliance/domain/legal_documents.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

// Qt's process-wide context that QtWebEngine shares its textures through
// (exported by QtGui, declared by no public header).
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace parlowen {

namespace {

// The engine needs a global share context, which Qt makes only when
// AA_ShareOpenGLContexts is set before the application starts. The host does
// not set it (it changes how every OpenGL widget keeps its context), so the
// plugin, loaded later, makes one itself; without it the engine crashes.
void ensureGlobalShareContext()
{
    if (qt_gl_global_share_context() || !QCoreApplication::instance())
        return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    if (!context->create()) {
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
}

// Chromium reads its switches once, when the first profile or page of the
// process starts the engine.
void addQuietEngineFlags()
{
    static const bool done = [] {
        QStringList flags =
            QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& flag : LegalWebView::quietEngineFlags()) {
            if (!flags.contains(flag))
                flags << flag;
        }
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
        return true;
    }();
    Q_UNUSED(done);
}

// Stops requests of any other scheme, sub-resources included.
class WebOnlyInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!isWebDocumentAddress(info.requestUrl()))
            info.block(true);
    }
};

} // namespace

class LegalWebPage final : public QWebEnginePage {
public:
    LegalWebPage(QWebEngineProfile* profile, LegalWebView* owner)
        : QWebEnginePage(profile, owner)
        , m_owner(owner)
    {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (isWebDocumentAddress(url))
            return true;
        Q_EMIT m_owner->navigationRefused(url);
        return false;
    }
    // Pop-ups and new windows are not opened.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    LegalWebView* m_owner;
};

QStringList LegalWebView::quietEngineFlags()
{
    return {QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-domain-reliability"), QStringLiteral("--no-pings"),
            QStringLiteral("--dns-prefetch-disable")};
}

LegalWebView::LegalWebView(QWidget* parent)
    : QWidget(parent)
{
    addQuietEngineFlags();
    setObjectName(QStringLiteral("legalWebView"));
    // No storage name: off the record, nothing written to disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(new WebOnlyInterceptor(m_profile));

    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("legalDocumentView"));
    m_page = new LegalWebPage(m_profile, this);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false); // the page shows its own
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    m_view->setPage(m_page);

    connect(m_page, &QWebEnginePage::loadStarted, this, &LegalWebView::loadStarted);
    connect(m_page, &QWebEnginePage::loadProgress, this, &LegalWebView::loadProgress);
    connect(m_page, &QWebEnginePage::loadFinished, this, &LegalWebView::loadFinished);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

LegalWebView::~LegalWebView()
{
    // The page must go before its profile.
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void LegalWebView::load(const QUrl& url)
{
    if (!isWebDocumentAddress(url)) {
        Q_EMIT navigationRefused(url);
        return;
    }
    m_page->load(url);
}

QUrl LegalWebView::url() const
{
    return m_page->url();
}

} // namespace parlowen

QWidget* parlowen_create_legal_web_view(QWidget* parent)
{
    parlowen::ensureGlobalShareContext();
    return new parlowen::LegalWebView(parent);
}
