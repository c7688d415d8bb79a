#pragma once

#include "core/navigation/route_observer.h"
#include "core/utils/clock.h"
#include "core/utils/json.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace parlowen {

// An event's own parameters, in the order they are sent. A later entry with
// the same name replaces the value of the earlier one in its place.
using AnalyticsParameters = QList<std::pair<QString, QVariant>>;

// Reports user actions as named events to the analytics collection endpoint
// (Measurement Protocol: one POST per event, not awaited, never retried, and
// never sent again by the network layer when its connection closes).
// Analytics is off for the whole run unless start() succeeded; while off,
// every call does nothing. UI thread only.
class AnalyticsService {
public:
    static inline const QString kAppLaunchEvent = QStringLiteral("app_launch");
    // "screen_view" itself is reserved by the collector and would be dropped.
    static inline const QString kScreenViewEvent = QStringLiteral("screen_view_cust");
    static inline const QString kScreenNameParameter = QStringLiteral("screen_name");
    // Preference holding the analytics user id (a factory reset clears it).
    static inline const QString kUserIdKey = QStringLiteral("userId");
    // The "client_id" of every request: the desktop application's one stream.
    static inline const QString kClientId = QStringLiteral("windows");
    // The "platform" parameter: the operating system this build runs on.
#ifdef _WIN32
    static inline const QString kPlatformName = QStringLiteral("windows");
#else
    static inline const QString kPlatformName = QStringLiteral("linux");
#endif

    // The application's one service is made and started by the start-up,
    // which installs it as `analyticsServiceProvider`; the route builders
    // hand it to the screens and services that report events. Tests make
    // services of their own.
    AnalyticsService() = default;
    ~AnalyticsService();
    AnalyticsService(const AnalyticsService&) = delete;
    AnalyticsService& operator=(const AnalyticsService&) = delete;

    // Starts the analytics session once per run and sends "app_launch".
    // Never fails: an empty id or secret, or a preference error while loading
    // the user id, leaves analytics off.
    void start(const QString& measurementId, const QString& apiSecret) noexcept;
    bool isStarted() const
    {
        return m_started;
    }

    // Adds "platform", "flavor", "channel" and "timestamp" unless given,
    // normalises the values and sends the event. Returns at once; a failure
    // is printed, never thrown.
    void trackAction(const QString& name, const AnalyticsParameters& parameters = {}) noexcept;

    // The analytics user id and session id of the started session (empty before).
    QString userId() const
    {
        return m_userId;
    }
    QString sessionId() const
    {
        return m_sessionId;
    }

    // Names the collector reserves for itself; events with them are dropped.
    static const QStringList& reservedEventNames();
    static bool isReservedEventName(const QString& name);

    // A parameter value as it is sent: nothing for a missing value; numbers
    // and texts as they are; bool as "true"/"false"; a date-time as ISO-8601
    // text; a std::chrono duration as whole milliseconds; an enumeration
    // value as its name; anything else as its text form.
    static std::optional<Json> normalizeValue(const QVariant& value);

    // Where "now" comes from (session start, engagement time, timestamp);
    // nullptr restores the system clock. The clock must outlive its use.
    void setClockForTests(const Clock* clock);

private:
    QString loadOrCreateUserId();
    void sendEvent(const QString& name, const std::optional<Json>& parameters);
    QNetworkAccessManager* network();
    const Clock& clock() const
    {
        return m_clock ? *m_clock : Clock::system();
    }

    bool m_started = false;
    QString m_measurementId;
    QString m_apiSecret;
    QString m_userId;
    QString m_sessionId;
    Clock::TimePoint m_sessionStart{};
    const Clock* m_clock = nullptr;
    QPointer<QNetworkAccessManager> m_network;
};

// Reports screen views of named routes (pages, dialogs and sheets alike) as
// "screen_view_cust" events; unnamed routes are skipped. The root view
// installs it only when analytics started.
class AnalyticsRouteObserver : public RouteObserver {
public:
    // The service must outlive the observer.
    explicit AnalyticsRouteObserver(AnalyticsService& analytics)
        : m_analytics(analytics)
    {}

    // A pushed route with a name.
    void didPush(const RouteInfo& route, const RouteInfo* previousRoute) override;
    // The route the user returns to, when it and the popped route have names.
    void didPop(const RouteInfo& route, const RouteInfo* previousRoute) override;
    // The new route, when it has a name.
    void didReplace(const RouteInfo* newRoute, const RouteInfo* oldRoute) override;

private:
    void reportScreen(const RouteInfo& route);

    AnalyticsService& m_analytics;
};

} // namespace parlowen
