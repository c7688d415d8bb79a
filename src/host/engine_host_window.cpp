#ifdef _WIN32

#include "host/engine_host_window.h"

#include "host/host_window.h"
#include "host_api/windows_view_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>

#include <cstdio>

namespace parlowen {

namespace {

void fail(const QString& message)
{
    std::fprintf(stderr, "parlowen: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void invalidateAndPaint(HWND handle)
{
    InvalidateRect(handle, nullptr, FALSE);
    UpdateWindow(handle);
}

} // namespace

AppViewController::AppViewController(HWND parent, int width, int height, const win32::EngineProject& project)
    : m_project(project)
    , m_parent(parent)
{
    // Built from the program's own folder, never the working directory.
    const QString relative = QString::fromStdString(project.applicationLibraryPath).replace(u'\\', u'/');
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(relative);
    m_library.setFileName(path);
    if (!m_library.load()) {
        fail(QStringLiteral("cannot load the application library %1: %2").arg(path, m_library.errorString()));
        return;
    }
    const QByteArray entryName = project.entrypointName.empty() ? QByteArray(PARLOWEN_APP_ENTRY_NAME)
                                                                : QByteArray::fromStdString(project.entrypointName);
    m_entry = reinterpret_cast<ParlowenAppEntry>(m_library.resolve(entryName.constData()));
    if (!m_entry) {
        fail(QStringLiteral("the application library %1 has no entry point %2")
                 .arg(path, QString::fromLatin1(entryName)));
        return;
    }

    auto* view = new HostWindow;
    view->setAttribute(Qt::WA_NativeWindow);
    view->winId();
    // Qt's own way of putting one of its windows inside a foreign one: the
    // view's native window becomes a child and Qt follows its moves.
    m_container.reset(QWindow::fromWinId(reinterpret_cast<WId>(parent)));
    view->windowHandle()->setParent(m_container.get());
    const qreal ratio = view->devicePixelRatioF();
    view->setGeometry(0, 0, qRound(width / ratio), qRound(height / ratio));
    // The application lets its window close after its shutdown; only then
    // does the native window go (out of the close's own dispatch).
    QObject::connect(
        view, &HostWindow::closeAccepted, QCoreApplication::instance(),
        [parent] {
            if (IsWindow(parent))
                DestroyWindow(parent);
        },
        Qt::QueuedConnection);
    m_view = view;
}

AppViewController::~AppViewController()
{
    // The view (and with it the application's root view) goes first; the
    // library stays loaded: its static objects live to the process's end.
    delete m_view.data();
    m_container.reset();
}

HWND AppViewController::viewHandle() const
{
    return m_view ? reinterpret_cast<HWND>(m_view->winId()) : nullptr;
}

bool AppViewController::start(HostInterface& host)
{
    if (!m_view || !m_entry)
        return false;
    host.window = m_view;
    if (m_entry(&host) != kAppStarted) {
        fail(QStringLiteral("start-up failed; see the messages above"));
        return false;
    }
    return true;
}

std::optional<LRESULT> AppViewController::handleTopLevelMessage(UINT message)
{
    if (message == WM_CLOSE && m_view) {
        // The application decides: its shutdown saves the last writes, then
        // accepts the close of its window (see the constructor).
        m_view->close();
        return 0;
    }
    return std::nullopt;
}

void AppViewController::reloadSystemFonts()
{
    if (!m_view)
        return;
    // Qt has no public call to re-read the installed fonts; the widgets
    // measure their text again with what the font database now finds.
    QEvent change(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(m_view, &change);
    for (QWidget* widget : m_view->findChildren<QWidget*>())
        QCoreApplication::sendEvent(widget, &change);
}

void AppViewController::onNextFrame(std::function<void()> callback)
{
    if (m_view)
        QObject::connect(m_view, &HostWindow::firstFrameDrawn, m_view, std::move(callback), Qt::SingleShotConnection);
}

void AppViewController::forceRedraw()
{
    if (!m_view)
        return;
    m_view->forceRedraw();
    // Windows paints nothing inside a hidden window, so the first frame is
    // drawn off screen; the window is then shown with it.
    if (!IsWindowVisible(m_parent))
        (void)m_view->grab();
}

EngineHostWindow::EngineHostWindow(const win32::EngineProject& project)
    : m_project(project)
{}

EngineHostWindow::~EngineHostWindow()
{
    m_controller.reset();
    m_channels.reset();
}

bool EngineHostWindow::onWindowCreated()
{
    Win32Window::onWindowCreated();
    const RECT area = clientArea();
    m_controller.reset();
    m_controller = std::make_unique<AppViewController>(nativeHandle(), area.right - area.left, area.bottom - area.top,
                                                       m_project);
    if (!m_controller->view())
        return false;
    registerAllPlugins();
    m_channels = std::make_unique<MethodChannelRegistry>();
    m_channels->setHandler(kWindowsViewChannel, [this](const MethodCall& call, const MethodReply& reply) {
        handleViewMethodCall(call, reply);
    });
    // The library starts as the engine would run its code: after the host's
    // plug-in order and channel are in place.
    m_host = HostInterface{};
    for (const std::string& argument : m_project.entrypointArguments)
        m_host.arguments << QString::fromStdString(argument);
    m_host.channels = m_channels.get();
    m_host.platformServices = &m_platformServices;
    m_controller->onNextFrame([this] { showNormal(); });
    if (!m_controller->start(m_host))
        return false;
    // After the start: the library's window options must not move the view.
    embedChildWindow(m_controller->viewHandle());
    m_controller->forceRedraw();
    return true;
}

void EngineHostWindow::registerAllPlugins()
{
    // The platform services are the library's (its Qt implementations); the
    // host fixes their order before the library registers them.
    m_platformServices.reserve(kPlatformServiceOrder);
}

LRESULT EngineHostWindow::handleWindowMessage(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_controller) {
        if (const std::optional<LRESULT> result = m_controller->handleTopLevelMessage(message))
            return *result;
    }
    if (message == WM_FONTCHANGE && m_controller)
        m_controller->reloadSystemFonts();
    return Win32Window::handleWindowMessage(handle, message, wparam, lparam);
}

void EngineHostWindow::onWindowDestroyed()
{
    if (m_controller) {
        auto controller = std::move(m_controller);
        controller.reset();
    }
}

void EngineHostWindow::handleViewMethodCall(const MethodCall& call, const MethodReply& reply)
{
    // The answers are the shared handler's; the redraw is this window's.
    const MethodHandler handler = makeWindowsViewHandler([this] {
        if (m_controller)
            m_controller->forceRedraw();
        if (nativeHandle())
            invalidateAndPaint(nativeHandle());
        if (m_controller && m_controller->viewHandle())
            invalidateAndPaint(m_controller->viewHandle());
    });
    handler(call, reply);
}

} // namespace parlowen

#endif // _WIN32
