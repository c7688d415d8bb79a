#pragma once

#include "shared/navigation/route.h"
#include "core/navigation/route_observer.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QDialog;
class QStackedLayout;

namespace parlowen {

class RouteCompletion;

// Stacked pages of the root window. Named routes come from a route factory
// (the route table); a name it does not know, or arguments it refuses, make
// the push fail with an AppError to its caller. `push` completes with the
// page's result once the page is popped. Dialogs and sheets shown through the
// navigator are reported to the observers like pages.
//
// Escape is the system back of every page it holds: a key that nothing on
// the page took (an open pop-up, menu or drop-down is a window of its own and
// takes it first; a page that handles Escape itself accepts it) reaches the
// navigator, which does what the page's own back control does.
class Navigator : public QWidget {
    Q_OBJECT
public:
    using RouteFactory = std::function<std::optional<Route>(const RouteSettings&)>;

    explicit Navigator(RouteFactory factory, QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator that holds `widget` (its nearest ancestor), or null.
    static Navigator* of(const QWidget* widget);

    QCoro::Task<QVariant> pushNamed(QString name, QVariant arguments = {});
    QCoro::Task<QVariant> push(Route route);
    // Replaces the top route with the named one: the replaced route's push
    // completes with `result`, the new one's result comes back here. Fails
    // like pushNamed (and then keeps the top route).
    QCoro::Task<QVariant> pushReplacementNamed(QString name, QVariant arguments = {}, QVariant result = {});
    // Replaces every route with the named one; fails like pushNamed.
    QCoro::Task<QVariant> pushNamedAndRemoveAll(QString name, QVariant arguments = {});

    // Pops the top page with `result`; the last page stays (returns false).
    bool pop(QVariant result = {});
    bool canPop() const { return m_entries.size() > 1; }
    // Pops pages until the named route is on top; false when it is absent.
    bool popUntil(const QString& name);

    // Marks `button` as the back control of the page that holds it.
    static void setBackControl(QAbstractButton* button);
    // The system back of the top page: a click on its shown back control
    // (which may ask first, as the page's back does); a page without one is
    // popped. False when nothing could go back.
    bool back();

    // Shows `dialog` modally as a route (kind Dialog or Sheet). Completes
    // with QDialog::result() when it closes. The navigator owns the dialog.
    QCoro::Task<int> showDialog(QDialog* dialog, RouteSettings settings,
                                RouteInfo::Kind kind = RouteInfo::Kind::Dialog);
    // Shows `dialog` through the navigator of `context` when there is one,
    // else modally on its own (then deleted after it closes); completes with
    // its result.
    static QCoro::Task<int> showDialogFrom(QWidget* context, QDialog* dialog, RouteSettings settings = {},
                                           RouteInfo::Kind kind = RouteInfo::Kind::Dialog);

    void addObserver(RouteObserver* observer);
    void removeObserver(RouteObserver* observer);

    int depth() const { return int(m_entries.size()); }
    QWidget* currentPage() const;
    std::optional<RouteInfo> currentRoute() const;
    QStringList routeNames() const;

    // Builds the route's page and shows it, without waiting for its result.
    // Used for the initial route.
    void setInitialRoute(const QString& name, const QVariant& arguments = {});

Q_SIGNALS:
    void stackChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Entry {
        RouteInfo info;
        QPointer<QWidget> page;
        std::shared_ptr<RouteCompletion> completion;
    };

    std::optional<Route> resolve(const RouteSettings& settings) const;
    std::shared_ptr<RouteCompletion> pushEntry(Route route, bool notifyPush = true);
    void removeTop(const QVariant& result, bool notifyPop);
    RouteInfo makeInfo(const RouteSettings& settings, RouteInfo::Kind kind);
    void focusCurrentPage();

    RouteFactory m_factory;
    QStackedLayout* m_stack = nullptr;
    QList<Entry> m_entries;
    QList<RouteObserver*> m_observers;
    quint64 m_nextId = 1;
};

// Resumes the push that created a route once the route is popped.
class RouteCompletion : public QObject {
    Q_OBJECT
public:
    bool done = false;
    QVariant result;
    void complete(const QVariant& value)
    {
        if (done)
            return;
        done = true;
        result = value;
        Q_EMIT completed();
    }
Q_SIGNALS:
    void completed();
};

} // namespace parlowen
