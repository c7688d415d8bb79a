/*
 * Builds an app bar, a thin progress bar and a stacked body that switches between a browser area
 * and an error view. The browser view comes from a plugin library resolved at run time and is only
 * made from showEvent, once the page is visible, and only for an address that passes
 * isWebDocumentAddress. The view's signals reach the load slots by name; these drive the progress
 * bar and, in onLoadFinished, choose whether the document or the error view is current.
 * m_shownDocument and m_refusedSinceLoad carry state between those slots, and showError decides
 * which of the retry and open-in-browser buttons appear.
 */
#include "features/compliance/presentation/legal_document_page.h"

#include "features/compliance/domain/legal_documents.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibrary>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace parlowen {

namespace {

Q_LOGGING_CATEGORY(lcLegalPage, "parlowen.compliance.legal")

// The browser plugin: PARLOWEN_WEBVIEW_PLUGIN when set (tests), otherwise
// beside libapp.so in the executable's "data" folder.
QString webViewPluginPath()
{
    // An empty variable counts as unset, so the default path beside the executable is used.
    const QString configured = qEnvironmentVariable("PARLOWEN_WEBVIEW_PLUGIN");
    if (!configured.isEmpty())
        return configured;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/libparlowen_webview.so"));
}

// Loads the plugin once per process (QtWebEngine is never unloaded) and
// makes a view; null when the plugin or QtWebEngine is missing.
QWidget* createWebView(QWidget* parent)
{
    using Factory = QWidget* (*)(QWidget*);
    // The resolved factory is cached for the process; after a failed load it stays null, so the
    // next call tries loading the library again.
    static Factory factory = nullptr;
    if (!factory) {
        QLibrary library(webViewPluginPath());
        // The hint keeps the library mapped after the QLibrary object goes out of scope, so the
        // cached function pointer stays usable.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        factory = reinterpret_cast<Factory>(library.resolve("parlowen_create_legal_web_view"));
        if (!factory) {
            qCWarning(lcLegalPage) << "web view plugin not loaded:" << library.errorString();
            return nullptr;
        }
    }
    // Each call makes a new view, parented to `parent`.
    return factory(parent);
}

} // namespace

LegalDocumentPage::LegalDocumentPage(LegalDocumentPageArgs args, LegalDocumentPageDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("legalDocumentPage"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());

    // Hidden until the view reports loadStarted; the 0–100 range matches the percentages passed to
    // onLoadProgress.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("loadingBar"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    m_progress->hide();
    column->addWidget(m_progress);

    m_body = new QStackedWidget(this);
    m_browserArea = new QWidget(m_body);
    m_browserArea->setObjectName(QStringLiteral("browserArea"));
    auto* browserLayout = new QVBoxLayout(m_browserArea);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    // The browser area is added first, so it is the current page of the stack until showError or a
    // finished load switches it.
    m_body->addWidget(m_browserArea);
    // buildErrorView needs m_body to exist already, and must run before followPalette below, which
    // uses m_errorIcon.
    m_body->addWidget(buildErrorView());
    column->addWidget(m_body, 1);

    // Repaints the error icon in the palette's error color each time the palette changes, at the
    // widget's pixel ratio.
    followPalette(this, [this] {
        m_errorIcon->setPixmap(appIconPixmap(AppIcon::Error, colorSchemeFor(palette()).error, 48, devicePixelRatioF()));
    });

    // Anything but a web address is refused before a browser exists.
    if (!isWebDocumentAddress(m_args.url))
        showError(ErrorKind::Refused);
}

LegalDocumentPage::~LegalDocumentPage() = default;

QWidget* LegalDocumentPage::buildAppBar()
{
    // The document is the page: the bar stays on its background.
    auto* bar = new PageAppBar(m_args.title, this, {.surface = PageAppBar::Surface::Page}, [this] { goBack(); });
    m_back = bar->backButton();
    m_title = bar->titleLabel();
    m_title->setObjectName(QStringLiteral("title"));
    return bar;
}

QWidget* LegalDocumentPage::buildErrorView()
{
    m_errorView = new QWidget(m_body);
    m_errorView->setObjectName(QStringLiteral("errorView"));
    auto* column = new QVBoxLayout(m_errorView);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch(1);
    m_errorIcon = new QLabel(m_errorView);
    m_errorIcon->setObjectName(QStringLiteral("errorIcon"));
    m_errorIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_errorIcon);
    m_errorText = new QLabel(m_errorView);
    m_errorText->setObjectName(QStringLiteral("errorMessage"));
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    QFont f = m_errorText->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    m_errorText->setFont(f);
    column->addWidget(m_errorText);
    m_errorHint = new QLabel(m_errorView);
    m_errorHint->setObjectName(QStringLiteral("errorHint"));
    m_errorHint->setProperty("textRole", QStringLiteral("secondary"));
    m_errorHint->setAlignment(Qt::AlignCenter);
    m_errorHint->setWordWrap(true);
    column->addWidget(m_errorHint);
    m_retry = new QPushButton(kRetryText, m_errorView);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, &LegalDocumentPage::retry);
    m_openInBrowser = new QPushButton(kOpenInBrowserText, m_errorView);
    m_openInBrowser->setObjectName(QStringLiteral("openInBrowserButton"));
    m_openInBrowser->setCursor(Qt::PointingHandCursor);
    m_openInBrowser->hide();
    connect(m_openInBrowser, &QPushButton::clicked, this, &LegalDocumentPage::openInBrowser);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_retry);
    buttonRow->addWidget(m_openInBrowser);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addStretch(2);
    return m_errorView;
}

QString LegalDocumentPage::titleText() const
{
    return m_title->text();
}

bool LegalDocumentPage::isShowingError() const
{
    return m_body->currentWidget() == m_errorView;
}

void LegalDocumentPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // m_web is still null after a sandbox or missing-plugin error, so every later show runs
    // startBrowser again.
    if (!m_web && isWebDocumentAddress(m_args.url))
        startBrowser();
}

bool LegalDocumentPage::sandboxUnavailable() const
{
    // The injected check wins when given; otherwise the effective user id decides. As root with
    // QTWEBENGINE_DISABLE_SANDBOX set to any non-empty value, this returns false and the browser
    // starts.
    const bool root = m_dependencies.runningAsRoot ? m_dependencies.runningAsRoot() : ::geteuid() == 0;
    return root && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
}

void LegalDocumentPage::openInBrowser()
{
    // A missing callback counts as not opened, so the snack bar reports the failure.
    const bool opened = m_dependencies.openExternally && m_dependencies.openExternally(m_args.url);
    if (!opened) {
        if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(this))
            snacks->showSnackBar(kOpenInBrowserFailedText);
    }
}

void LegalDocumentPage::startBrowser()
{
    // The engine ends the process when its sandbox cannot start (as root).
    if (sandboxUnavailable()) {
        showError(ErrorKind::SandboxUnavailable);
        return;
    }
    // The view is owned by m_browserArea and lives until the page is destroyed.
    m_web = createWebView(m_browserArea);
    if (!m_web) {
        showError(ErrorKind::Unavailable);
        return;
    }
    m_browserArea->layout()->addWidget(m_web);
    // By name: the view's class lives in the plugin.
    connect(m_web, SIGNAL(loadStarted()), this, SLOT(onLoadStarted()));
    connect(m_web, SIGNAL(loadProgress(int)), this, SLOT(onLoadProgress(int)));
    connect(m_web, SIGNAL(loadFinished(bool)), this, SLOT(onLoadFinished(bool)));
    connect(m_web, SIGNAL(navigationRefused(QUrl)), this, SLOT(onNavigationRefused()));
    loadDocument();
}

void LegalDocumentPage::loadDocument()
{
    // Called by name because the view's class is only known to the plugin.
    QMetaObject::invokeMethod(m_web, "load", Q_ARG(QUrl, m_args.url));
}

void LegalDocumentPage::retry()
{
    // A non-web address never gets a browser, so retrying it does nothing.
    if (!isWebDocumentAddress(m_args.url))
        return;
    if (!m_web) {
        // While hidden, retry only waits; the next showEvent starts the browser.
        if (isVisible())
            startBrowser();
        return;
    }
    // Clears the refusal and shows the browser area again so the next loadFinished judges only the
    // new load.
    m_refusedSinceLoad = false;
    m_body->setCurrentWidget(m_browserArea);
    loadDocument();
}

void LegalDocumentPage::onLoadStarted()
{
    m_progress->setValue(0);
    m_progress->show();
}

void LegalDocumentPage::onLoadProgress(int percent)
{
    m_progress->setValue(percent);
}

void LegalDocumentPage::onNavigationRefused()
{
    m_refusedSinceLoad = true;
}

void LegalDocumentPage::onLoadFinished(bool ok)
{
    m_progress->hide();
    // The flag is read and cleared for each finished load, so a refusal counts only for the load
    // that ends next.
    const bool refused = m_refusedSinceLoad;
    m_refusedSinceLoad = false;
    if (ok) {
        m_shownDocument = true;
        m_body->setCurrentWidget(m_browserArea);
        Q_EMIT documentLoaded(true);
        return;
    }
    // A refused link inside a shown document leaves that document in place.
    if (refused && m_shownDocument && m_body->currentWidget() == m_browserArea)
        return;
    // Example: the first load is redirected to a non-web address, so refused is true and nothing
    // was shown yet, giving Refused; a network failure with no refusal gives LoadFailed.
    showError(refused && !m_shownDocument ? ErrorKind::Refused : ErrorKind::LoadFailed);
    Q_EMIT documentLoaded(false);
}

void LegalDocumentPage::showError(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::LoadFailed:
        m_errorText->setText(kLoadFailedText);
        m_errorHint->setText(kLoadFailedHint);
        break;
    case ErrorKind::Refused:
        m_errorText->setText(kRefusedText);
        m_errorHint->setText(kRefusedHint);
        break;
    case ErrorKind::Unavailable:
        m_errorText->setText(kUnavailableText);
        m_errorHint->setText(kUnavailableHint);
        break;
    case ErrorKind::SandboxUnavailable:
        m_errorText->setText(kRootText);
        m_errorHint->setText(kRootHint);
        break;
    }
    // The desktop's browser is offered only when the sandbox blocks the embedded one.
    m_openInBrowser->setVisible(kind == ErrorKind::SandboxUnavailable);
    // A refused address stays refused and a missing plugin stays missing;
    // trying again is for load failures (and redirects away from the web).
    m_retry->setVisible(kind == ErrorKind::LoadFailed
                        || (kind == ErrorKind::Refused && isWebDocumentAddress(m_args.url)));
    m_body->setCurrentWidget(m_errorView);
}

void LegalDocumentPage::goBack()
{
    // Without a navigator, or with nothing to pop, the back arrow does nothing.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->canPop())
        navigator->pop();
}

} // namespace parlowen
