/*
 * Keeps a stack of pages in a stacked layout, one Entry per route holding its page and a shared
 * completion that resumes the push that made it. A push resolves the name through the route
 * factory, builds the page, shows and focuses it, tells the observers and emits stackChanged. A
 * removal runs the same steps in reverse and completes the removed route's push last. Dialogs
 * shown through the navigator take route ids from the same counter and are reported as pushed and
 * popped, but never enter the stack. Escape reaches back() through keyPressEvent, or through a
 * filter on the window when nothing in the window has focus.
 */
#include "shared/navigation/navigator.h"

#include "core/async/signal_wait.h"
#include "core/errors/app_error.h"

#include <QAbstractButton>
#include <QCoroSignal>
#include <QDialog>
#include <QKeyEvent>
#include <QStackedLayout>

namespace parlowen {

namespace {

// The property that marks a page's back control.
constexpr const char* kBackControl = "navigatorBackControl";

// A window with nothing focused gets its keys itself, never passing the
// navigator: this watches the navigator's window for such an Escape.
class WindowEscapeWatch : public QObject {
public:
    // Parented to the navigator, so it is deleted with it; it filters the navigator's events to
    // learn which window currently holds it.
    explicit WindowEscapeWatch(Navigator* navigator)
        : QObject(navigator)
        , m_navigator(navigator)
    {
        navigator->installEventFilter(this);
    }

protected:
    // The navigator's own events only prompt a window check and always pass on. A window key is
    // taken only while the navigator is visible and nothing in the window has focus; with a
    // focused widget, the key travels through focus instead.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_navigator) {
            // These are the moments when the navigator's top-level window can have changed.
            if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
                watchWindow();
            return false;
        }
        if (watched == m_window && event->type() == QEvent::KeyPress && m_navigator->isVisible()) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Escape with a modifier, such as Shift+Escape, is left to the window.
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !m_window->focusWidget()) {
                key->accept();
                m_navigator->back();
                return true;
            }
        }
        return false;
    }

private:
    // Moves the filter to the current top-level window. When the navigator is itself the window
    // there is nothing to watch, because its unfocused keys already reach keyPressEvent.
    void watchWindow()
    {
        QWidget* around = m_navigator->window() != m_navigator ? m_navigator->window() : nullptr;
        if (around == m_window)
            return;
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = around;
        if (m_window)
            m_window->installEventFilter(this);
    }

    Navigator* m_navigator;
    // Reads as null once the window is deleted, so the filter is never removed from a destroyed
    // object.
    QPointer<QWidget> m_window;
};

} // namespace

Navigator::Navigator(RouteFactory factory, QWidget* parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("navigator"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    new WindowEscapeWatch(this);
}

Navigator::~Navigator()
{
    // Pending pushes stay pending: their callers belong to pages that are
    // going away with us.
    m_observers.clear();
}

// The search starts at the parent, so a Navigator passed in finds the navigator around it rather
// than itself; pushRouteFrom checks the widget itself first for that reason.
Navigator* Navigator::of(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(w))
            return nav;
    }
    return nullptr;
}

namespace {

// The factory's route; a name it has none for is a programming error.
Route foundRoute(std::optional<Route> route, const RouteSettings& settings)
{
    // The message names the route and the arguments' type, or "null" when the arguments are an
    // invalid QVariant.
    if (!route)
        throw AppError(QStringLiteral("Could not find a generator for route RouteSettings(\"%1\", %2)")
                           .arg(settings.name,
                                settings.arguments.isValid() ? QString::fromLatin1(settings.arguments.typeName())
                                                             : QStringLiteral("null")));
    return std::move(*route);
}

} // namespace

std::optional<Route> Navigator::resolve(const RouteSettings& settings) const
{
    // Without a factory every name is unknown, which foundRoute turns into an AppError.
    if (!m_factory)
        return std::nullopt;
    return m_factory(settings);
}

RouteInfo Navigator::makeInfo(const RouteSettings& settings, RouteInfo::Kind kind)
{
    RouteInfo info;
    info.name = settings.name;
    info.arguments = settings.arguments;
    info.kind = kind;
    // Ids start at 1, rise with each page and each dialog, and are never reused.
    info.id = m_nextId++;
    return info;
}

// Every failure is thrown before the layout or m_entries is touched, so a failed push leaves the
// stack as it was. notifyPush is false only for a replacement, which reports a single didReplace
// instead.
std::shared_ptr<RouteCompletion> Navigator::pushEntry(Route route, bool notifyPush)
{
    QWidget* page = route.builder ? route.builder() : nullptr;
    if (!page)
        throw AppError(QStringLiteral("Route \"%1\" built no page").arg(route.settings.name));
    Entry entry;
    entry.info = makeInfo(route.settings, RouteInfo::Kind::Page);
    entry.page = page;
    entry.completion = std::make_shared<RouteCompletion>();
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    // The route below is captured before the append, so observers get the one the new page covers.
    std::optional<RouteInfo> previous;
    if (!m_entries.isEmpty())
        previous = m_entries.last().info;
    m_entries.append(entry);
    // Focusing reads the last entry, so it has to follow the append.
    focusCurrentPage();
    if (notifyPush) {
        // The loop runs over a copy, so an observer that adds or removes itself during the
        // callback does not disturb it.
        for (RouteObserver* observer : QList<RouteObserver*>(m_observers))
            observer->didPush(entry.info, previous ? &*previous : nullptr);
    }
    Q_EMIT stackChanged();
    return entry.completion;
}

QCoro::Task<QVariant> Navigator::pushNamed(QString name, QVariant arguments)
{
    RouteSettings settings{name, arguments};
    Route route = foundRoute(resolve(settings), settings);
    auto pushing = push(std::move(route));
    co_return co_await std::move(pushing);
}

QCoro::Task<QVariant> Navigator::push(Route route)
{
    std::shared_ptr<RouteCompletion> completion = pushEntry(std::move(route));
    // The completion can already be done if a callback popped the page during pushEntry; waiting
    // for the signal would then never end.
    if (!completion->done)
        co_await qCoro(completion.get(), &RouteCompletion::completed);
    // This holds whatever the removal passed: pop's argument, the replacement's result, or an
    // invalid QVariant from popUntil and remove-all.
    co_return completion->result;
}

QCoro::Task<QVariant> Navigator::pushReplacementNamed(QString name, QVariant arguments, QVariant result)
{
    RouteSettings settings{name, arguments};
    // Resolving before touching the stack means a failed lookup keeps the top route.
    Route route = foundRoute(resolve(settings), settings);
    std::optional<RouteInfo> replaced;
    if (!m_entries.isEmpty()) {
        replaced = m_entries.last().info;
        // Both calls are made silent, so observers see the swap as one didReplace rather than a
        // pop and a push. On an empty stack, the replaced route reaches them as null.
        removeTop(result, false);
    }
    std::shared_ptr<RouteCompletion> completion = pushEntry(std::move(route), false);
    const RouteInfo added = m_entries.last().info;
    for (RouteObserver* observer : QList<RouteObserver*>(m_observers))
        observer->didReplace(&added, replaced ? &*replaced : nullptr);
    if (!completion->done)
        co_await qCoro(completion.get(), &RouteCompletion::completed);
    co_return completion->result;
}

// Each entry is removed from the top down. Each is reported by didRemove with the route now below
// it (null for the last one), and each removed push completes with an invalid QVariant. The new
// route then goes through a normal push with no previous route.
QCoro::Task<QVariant> Navigator::pushNamedAndRemoveAll(QString name, QVariant arguments)
{
    RouteSettings settings{name, arguments};
    Route route = foundRoute(resolve(settings), settings);
    while (!m_entries.isEmpty()) {
        // A copy, because removeTop takes the entry out of the list.
        const Entry removed = m_entries.last();
        removeTop(QVariant(), false);
        const RouteInfo* below = m_entries.isEmpty() ? nullptr : &m_entries.last().info;
        for (RouteObserver* observer : QList<RouteObserver*>(m_observers))
            observer->didRemove(removed.info, below);
    }
    auto pushing = push(std::move(route));
    co_return co_await std::move(pushing);
}

// Requires a non-empty stack. The page is hidden at once but deleted later, so code still running
// inside it, such as a click handler that called pop, can finish. The completion fires last, so a
// resumed push sees the stack, focus and observers already updated.
void Navigator::removeTop(const QVariant& result, bool notifyPop)
{
    Entry top = m_entries.takeLast();
    // The QPointer is null when the page was deleted elsewhere; only the entry is dropped then.
    if (top.page) {
        m_stack->removeWidget(top.page);
        top.page->hide();
        top.page->deleteLater();
    }
    if (!m_entries.isEmpty() && m_entries.last().page)
        m_stack->setCurrentWidget(m_entries.last().page);
    focusCurrentPage();
    if (notifyPop) {
        const RouteInfo* previous = m_entries.isEmpty() ? nullptr : &m_entries.last().info;
        for (RouteObserver* observer : QList<RouteObserver*>(m_observers))
            observer->didPop(top.info, previous);
    }
    Q_EMIT stackChanged();
    top.completion->complete(result);
}

// canPop needs two entries, so the last page always stays.
bool Navigator::pop(QVariant result)
{
    if (!canPop())
        return false;
    removeTop(result, true);
    return true;
}

// Checking for the name first keeps an absent name from emptying the stack. The loop stops at the
// topmost match; for example, with home, list and detail on the stack, popUntil("home") pops
// detail and then list, each with an invalid result.
bool Navigator::popUntil(const QString& name)
{
    bool present = false;
    for (const Entry& e : m_entries)
        present = present || e.info.name == name;
    if (!present)
        return false;
    while (!m_entries.isEmpty() && m_entries.last().info.name != name)
        removeTop(QVariant(), true);
    return true;
}

void Navigator::setBackControl(QAbstractButton* button)
{
    button->setProperty(kBackControl, true);
}

// The first marked control in findChildren order that is enabled and visible within the page is
// clicked, so the page runs its own back handling, which may ask first. Otherwise pop, which
// refuses on the last page.
bool Navigator::back()
{
    QWidget* page = currentPage();
    if (!page)
        return false;
    const auto buttons = page->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        // isVisibleTo skips back controls hidden inside the page, such as those on a hidden panel.
        if (button->property(kBackControl).toBool() && button->isVisibleTo(page) && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return pop();
}

// Other keys go to the base class, which ignores them so they climb on to the parent.
void Navigator::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Keys go to the focused widget and climb to the navigator from there: a
// page shown without the focus inside it (nothing focused, or the focus
// left on a page that went) takes it, so its keys reach the navigator.
void Navigator::focusCurrentPage()
{
    QWidget* page = currentPage();
    if (!page)
        return;
    QWidget* focused = window()->focusWidget();
    // The focus already lies on the page: leave it there.
    if (focused && (focused == page || page->isAncestorOf(focused)))
        return;
    // A visible widget outside the navigator keeps its focus. Focus on the navigator itself, on a
    // removed page or on a hidden widget is taken over.
    if (focused && focused != this && !isAncestorOf(focused) && focused->isVisible())
        return; // the focus is elsewhere in the window
    // The page's last focused child is restored when it is still shown; otherwise the page itself
    // takes the focus.
    QWidget* target = page->focusWidget();
    (target && target->isVisibleTo(page) ? target : page)->setFocus(Qt::OtherFocusReason);
}

// The dialog may be deleted, and the navigator destroyed, while this waits, hence the two guards;
// without the navigator, no didPop is sent. The dialog never enters m_entries, so currentRoute
// stays on the page below.
QCoro::Task<int> Navigator::showDialog(QDialog* dialog, RouteSettings settings, RouteInfo::Kind kind)
{
    QPointer<QDialog> guard(dialog);
    // As a Qt::Dialog child of the window, it opens as its own window over the navigator's window.
    if (!dialog->parent())
        dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    const RouteInfo info = makeInfo(settings, kind);
    const std::optional<RouteInfo> below = currentRoute();
    QPointer<Navigator> self(this);
    for (RouteObserver* observer : QList<RouteObserver*>(m_observers))
        observer->didPush(info, below ? &*below : nullptr);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // Ends once: a second "finished" (two quick presses) or the dialog's
    // destruction finds the wait over.
    auto finished = signalOnce(dialog, &QDialog::finished);
    // When the dialog is destroyed before it finishes, the wait ends empty and the result is
    // Rejected.
    const int code = (co_await std::move(finished)).value_or(QDialog::Rejected);
    if (self) {
        const std::optional<RouteInfo> now = self->currentRoute();
        for (RouteObserver* observer : QList<RouteObserver*>(self->m_observers))
            observer->didPop(info, now ? &*now : nullptr);
    }
    if (guard)
        guard->deleteLater();
    co_return code;
}

QCoro::Task<int> Navigator::showDialogFrom(QWidget* context, QDialog* dialog, RouteSettings settings,
                                           RouteInfo::Kind kind)
{
    // Without a navigator, no observer hears of the dialog and it keeps the parent it was given.
    if (Navigator* navigator = Navigator::of(context)) {
        auto shown = navigator->showDialog(dialog, std::move(settings), kind);
        const int code = co_await shown;
        co_return code;
    }
    QPointer<QDialog> guard(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = signalOnce(dialog, &QDialog::finished);
    const int code = (co_await std::move(finished)).value_or(QDialog::Rejected);
    if (guard)
        guard->deleteLater();
    co_return code;
}

void Navigator::addObserver(RouteObserver* observer)
{
    // Null and duplicate observers are ignored, so each one is called once per event. The list
    // holds raw pointers, so an observer must be removed before it is destroyed.
    if (observer && !m_observers.contains(observer))
        m_observers.append(observer);
}

void Navigator::removeObserver(RouteObserver* observer)
{
    m_observers.removeAll(observer);
}

QWidget* Navigator::currentPage() const
{
    // Null as well when the top page was deleted outside the navigator.
    return m_entries.isEmpty() ? nullptr : m_entries.last().page.data();
}

std::optional<RouteInfo> Navigator::currentRoute() const
{
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.last().info;
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const Entry& e : m_entries)
        names << e.info.name;
    return names;
}

// Not a coroutine: an unknown name throws straight to the caller, and nothing waits for the page's
// completion.
void Navigator::setInitialRoute(const QString& name, const QVariant& arguments)
{
    RouteSettings settings{name, arguments};
    Route route = foundRoute(resolve(settings), settings);
    pushEntry(std::move(route));
}

} // namespace parlowen
