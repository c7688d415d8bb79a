#pragma once

#include "features/compliance/domain/legal_document_page_args.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace parlowen {

struct LegalDocumentPageDependencies {
    // Opens an address in the desktop's browser; true when it was taken.
    std::function<bool(const QUrl&)> openExternally;
    // Whether the process runs as root; the process's own user when empty.
    std::function<bool()> runningAsRoot;
};

// The screen of "/legal-document": an app bar with a back arrow and the
// document's title, and below it the document from the web. The embedded
// browser (a plugin, see legal_web_view.h) is loaded and started when the
// page is first shown, never before; without it the page says so. Only web
// addresses are shown; an address of another kind, or one that does not
// load, shows the page's own error view (with a retry for load failures).
// As root the browser's sandbox cannot start and the engine would end the
// whole process: unless QTWEBENGINE_DISABLE_SANDBOX says otherwise, the page
// then never starts it and offers the desktop's browser instead.
class LegalDocumentPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kLoadFailedText = QStringLiteral("页面加载失败");
    static inline const QString kLoadFailedHint = QStringLiteral("请检查网络连接后重试。");
    static inline const QString kRefusedText = QStringLiteral("无法打开此地址");
    static inline const QString kRefusedHint = QStringLiteral("这里只能打开网页地址。");
    static inline const QString kUnavailableText = QStringLiteral("无法加载网页组件");
    static inline const QString kUnavailableHint = QStringLiteral("此设备上缺少显示网页所需的组件。");
    static inline const QString kRetryText = QStringLiteral("重试");
    static inline const QString kRootText = QStringLiteral("无法在此显示网页");
    static inline const QString kRootHint = QStringLiteral(
        "以 root 身份运行时无法安全启动网页组件，请在浏览器中查看此文档。");
    static inline const QString kOpenInBrowserText = QStringLiteral("在浏览器中打开");
    static inline const QString kOpenInBrowserFailedText = QStringLiteral("无法打开浏览器");

    explicit LegalDocumentPage(LegalDocumentPageArgs args, LegalDocumentPageDependencies dependencies = {},
                               QWidget* parent = nullptr);
    ~LegalDocumentPage() override;

    const LegalDocumentPageArgs& args() const { return m_args; }
    QString titleText() const;
    QToolButton* backButton() const { return m_back; }
    // The browser plugin's view; null until the page is first shown (and for
    // a refused address or a plugin that could not be loaded).
    QWidget* webView() const { return m_web; }
    bool isShowingError() const;
    QWidget* errorView() const { return m_errorView; }
    QLabel* errorMessage() const { return m_errorText; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* openInBrowserButton() const { return m_openInBrowser; }
    // Loads the document again.
    void retry();

Q_SIGNALS:
    // The document was shown (true) or failed to load (false).
    void documentLoaded(bool ok);

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    // Connected by name to the plugin view's signals.
    void onLoadStarted();
    void onLoadProgress(int percent);
    void onLoadFinished(bool ok);
    void onNavigationRefused();

private:
    enum class ErrorKind { LoadFailed, Refused, Unavailable, SandboxUnavailable };

    QWidget* buildAppBar();
    QWidget* buildErrorView();
    void startBrowser();
    void showError(ErrorKind kind);
    void loadDocument();
    void goBack();
    bool sandboxUnavailable() const;
    void openInBrowser();

    LegalDocumentPageArgs m_args;
    LegalDocumentPageDependencies m_dependencies;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QProgressBar* m_progress = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_browserArea = nullptr;
    QWidget* m_web = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorIcon = nullptr;
    QLabel* m_errorText = nullptr;
    QLabel* m_errorHint = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_openInBrowser = nullptr;
    bool m_shownDocument = false;
    bool m_refusedSinceLoad = false;
};

} // namespace parlowen
