#include "platform/widgets/blocked_close_requests.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#if defined(Q_OS_LINUX) && QT_CONFIG(xcb) && __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define PARLOWEN_FORWARD_X11_CLOSE 1
#endif

namespace parlowen {

#ifdef PARLOWEN_FORWARD_X11_CLOSE

namespace {

const char* const kForwarderName = "blockedCloseForwarder";

// Sees the X11 events before Qt does: the close request (WM_DELETE_WINDOW)
// for the window, while a dialog that takes it blocks the window.
class BlockedCloseForwarder final : public QObject, public QAbstractNativeEventFilter {
public:
    BlockedCloseForwarder(QWidget* window, xcb_connection_t* connection)
        : QObject(window)
        , m_window(window)
        , m_protocols(atom(connection, "WM_PROTOCOLS"))
        , m_deleteWindow(atom(connection, "WM_DELETE_WINDOW"))
    {
        setObjectName(QLatin1String(kForwarderName));
        QCoreApplication::instance()->installNativeEventFilter(this);
        QCoreApplication::instance()->installEventFilter(this);
    }

    ~BlockedCloseForwarder() override
    {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
            app->removeEventFilter(this);
        }
    }

    // An open pop-up (a word's answer, a menu, a list) grabs the keyboard,
    // so the window manager never sees its close key: Alt+F4 reaches the
    // pop-up instead. It closes the pop-ups and the window as the window
    // manager would have.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !m_window || !watched->isWidgetType())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F4 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier)
            return false;
        // The pop-up the key reached (a menu may have closed on Alt already)
        // stands for the window it opened from.
        const auto ownerOf = [](QWidget* widget) {
            QWidget* window = widget->window();
            while (window->windowType() == Qt::Popup && window->parentWidget())
                window = window->parentWidget()->window();
            return window;
        };
        if (ownerOf(static_cast<QWidget*>(watched)) != m_window)
            return false;
        QWidget* popup = QApplication::activePopupWidget();
        for (QWidget* open = popup && ownerOf(popup) == m_window ? popup : nullptr; open;) {
            if (!open->close())
                break;
            QWidget* next = QApplication::activePopupWidget();
            open = next != open ? next : nullptr;
        }
        QTimer::singleShot(0, m_window, [window = m_window] {
            if (window)
                window->close();
        });
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !m_window || m_protocols == XCB_NONE)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* request = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (request->format != 32 || request->type != m_protocols || request->data.data32[0] != m_deleteWindow)
            return false;
        const QWindow* handle = m_window->windowHandle();
        if (!handle || request->window != xcb_window_t(handle->winId()))
            return false;
        const QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_window || !modal->property(kTakesWindowCloseProperty).toBool()
            || !modal->parentWidget() || modal->parentWidget()->window() != m_window)
            return false;
        // Out of the platform's event handling; close() is not blocked.
        QTimer::singleShot(0, m_window, [window = m_window] {
            if (window)
                window->close();
        });
        return true;
    }

private:
    static xcb_atom_t atom(xcb_connection_t* connection, const char* name)
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_NONE);
        std::free(reply);
        return found;
    }

    QPointer<QWidget> m_window;
    xcb_atom_t m_protocols;
    xcb_atom_t m_deleteWindow;
};

} // namespace

void forwardBlockedCloseRequests(QWidget* window)
{
    if (!window || window->findChild<QObject*>(QLatin1String(kForwarderName), Qt::FindDirectChildrenOnly))
        return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    new BlockedCloseForwarder(window, x11->connection());
}

#else

void forwardBlockedCloseRequests(QWidget*) {}

#endif

} // namespace parlowen
