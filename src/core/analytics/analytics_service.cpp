/*
 * Sends analytics events to the configured collector endpoint as one JSON POST each, and reports
 * screen views from navigation. start() must succeed first: it loads or creates a stored user id,
 * stamps the session start and sends the launch event; until then trackAction and the route
 * observer do nothing. trackAction merges the caller's parameters with default ones, normalises
 * each value to JSON and hands the result to sendEvent. sendEvent adds engagement time and the
 * session id, appends the credentials to the endpoint URL and watches the reply only to report
 * transport failures. One lazily made network manager serves every request.
 */
#include "core/analytics/analytics_service.h"

#include "core/config/build_settings.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/config/build_identity_service.h"
#include "core/logging/log_categories.h"
#include "core/network/reply_receiver.h"
#include "core/network/send_once.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/duration.h"
#include "core/utils/iso_date_time.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <memory>

namespace parlowen {

namespace {

const QString kLogPrefix = QStringLiteral("[AnalyticsService] ");
// A collector answers with a status and little else.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

// Truncates the time point to whole microseconds before building the ISO value; start() passes
// true so the session id is UTC text, trackAction passes false for its timestamp parameter.
IsoDateTime toIso(Clock::TimePoint instant, bool isUtc)
{
    return IsoDateTime(std::chrono::floor<std::chrono::microseconds>(instant), isUtc);
}

// The locale's language tag as "en-US"; the C locale counts as US English.
QByteArray languageTag()
{
    // A default-constructed QLocale is the application's default locale; a name such as "de_DE"
    // becomes the tag "de-DE".
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QByteArrayLiteral("en-US");
    return locale.name().replace(u'_', u'-').toUtf8();
}

// Text form of values that are neither numbers, texts nor the special kinds
// below, close to how a list or map prints itself: "[a, b]", "{k: v}".
QString textForm(const QVariant& value)
{
    // The recursion comes here for list items too, so a list holding an invalid value prints as
    // "[null]".
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : value.toList())
            parts << textForm(item);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
        QStringList parts;
        // Map entries print in key order.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(": ") + textForm(it.value());
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    // The last resort for a type with no text conversion is its registered type name.
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromUtf8(value.metaType().name());
}

template <typename Duration>
std::optional<qint64> durationMilliseconds(const QVariant& value)
{
    // Matches only the exact duration type, so a value in another unit yields nothing and
    // normalizeValue can try the next unit.
    if (value.metaType() != QMetaType::fromType<Duration>())
        return std::nullopt;
    // Every unit is brought to microseconds first, so nanoseconds lose their sub-microsecond part
    // before the conversion to whole milliseconds.
    return toWholeMilliseconds(std::chrono::duration_cast<std::chrono::microseconds>(value.value<Duration>()));
}

} // namespace

AnalyticsService::~AnalyticsService()
{
    // Pending replies are children of the manager and go with it.
    if (m_network)
        delete m_network.data();
}

const QStringList& AnalyticsService::reservedEventNames()
{
    // The collector's own events (48 names); a custom event with one of them
    // would be discarded on arrival, so it is not sent at all.
    static const QStringList names = {
        QStringLiteral("ad_activeview"),
        QStringLiteral("ad_click"),
        QStringLiteral("ad_exposure"),
        QStringLiteral("ad_impression"),
        QStringLiteral("ad_query"),
        QStringLiteral("ad_reward"),
        QStringLiteral("adunit_exposure"),
        QStringLiteral("app_background"),
        QStringLiteral("app_clear_data"),
        QStringLiteral("app_exception"),
        QStringLiteral("app_install"),
        QStringLiteral("app_remove"),
        QStringLiteral("app_store_refund"),
        QStringLiteral("app_store_subscription_cancel"),
        QStringLiteral("app_store_subscription_convert"),
        QStringLiteral("app_store_subscription_renew"),
        QStringLiteral("app_update"),
        QStringLiteral("app_upgrade"),
        QStringLiteral("dynamic_link_app_open"),
        QStringLiteral("dynamic_link_app_update"),
        QStringLiteral("dynamic_link_first_open"),
        QStringLiteral("error"),
        QStringLiteral("firebase_campaign"),
        QStringLiteral("firebase_in_app_message_action"),
        QStringLiteral("firebase_in_app_message_dismiss"),
        QStringLiteral("firebase_in_app_message_impression"),
        QStringLiteral("first_open"),
        QStringLiteral("first_visit"),
        QStringLiteral("in_app_purchase"),
        QStringLiteral("notification_dismiss"),
        QStringLiteral("notification_foreground"),
        QStringLiteral("notification_open"),
        QStringLiteral("notification_receive"),
        QStringLiteral("os_update"),
        QStringLiteral("session_start"),
        QStringLiteral("session_start_with_rollout"),
        QStringLiteral("user_engagement"),
        QStringLiteral("screen_view"),
        QStringLiteral("page_view"),
        QStringLiteral("scroll"),
        QStringLiteral("click"),
        QStringLiteral("view_search_results"),
        QStringLiteral("video_start"),
        QStringLiteral("video_progress"),
        QStringLiteral("video_complete"),
        QStringLiteral("file_download"),
        QStringLiteral("form_start"),
        QStringLiteral("form_submit"),
    };
    return names;
}

bool AnalyticsService::isReservedEventName(const QString& name)
{
    // An exact, case-sensitive search: "Screen_View" is not reserved.
    return reservedEventNames().contains(name);
}

std::optional<Json> AnalyticsService::normalizeValue(const QVariant& value)
{
    // Returning nothing makes trackAction leave the key out entirely rather than send a JSON null.
    if (!value.isValid() || value.isNull())
        return std::nullopt;

    const QMetaType type = value.metaType();
    switch (type.id()) {
    case QMetaType::Bool:
        // Booleans go out as the strings "true" and "false", not as JSON booleans.
        return Json(value.toBool() ? "true" : "false");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        // Signed and unsigned integers are widened separately, so a large unsigned value keeps its
        // full range in the JSON number.
        return Json(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return Json(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Json(value.toDouble());
    case QMetaType::QString:
        return Json(value.toString().toStdString());
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid())
            return std::nullopt;
        // Only a UTC date-time is marked as UTC; local and offset times are passed on as non-UTC,
        // converted through milliseconds since the epoch.
        const bool isUtc = dateTime.timeSpec() == Qt::UTC;
        return Json(IsoDateTime::fromMsSinceEpoch(dateTime.toMSecsSinceEpoch(), isUtc).toIsoString().toStdString());
    }
    default:
        break;
    }

    // Custom types are checked after the switch because their ids are assigned at registration and
    // cannot be case labels.
    if (type == QMetaType::fromType<IsoDateTime>())
        return Json(value.value<IsoDateTime>().toIsoString().toStdString());
    // The four units are tried in turn; a value matches at most one, since each check compares the
    // exact metatype.
    if (auto ms = durationMilliseconds<std::chrono::microseconds>(value))
        return Json(*ms);
    if (auto ms = durationMilliseconds<std::chrono::milliseconds>(value))
        return Json(*ms);
    if (auto ms = durationMilliseconds<std::chrono::seconds>(value))
        return Json(*ms);
    if (auto ms = durationMilliseconds<std::chrono::nanoseconds>(value))
        return Json(*ms);
    if (type.flags().testFlag(QMetaType::IsEnumeration)) {
        // Q_ENUM values convert to their key; others only to their number.
        QString name = value.toString();
        // A plain enum value 3 with no registered key converts to an empty string and is therefore
        // sent as "3".
        if (name.isEmpty())
            name = QString::number(value.toLongLong());
        return Json(name.toStdString());
    }
    // Lists, maps and other types end here as their text form: a list of 1 and 2 is sent as "[1,
    // 2]".
    return Json(textForm(value).toStdString());
}

void AnalyticsService::setClockForTests(const Clock* clock)
{
    m_clock = clock;
}

void AnalyticsService::start(const QString& measurementId, const QString& apiSecret) noexcept
{
    // A second call is ignored, so the session id and start time stay those of the first
    // successful start.
    if (m_started)
        return;
    try {
        // Whitespace-only credentials count as missing; m_started stays false, so every later call
        // does nothing.
        if (measurementId.trimmed().isEmpty() || apiSecret.trimmed().isEmpty()) {
            qCDebug(lcAnalytics).noquote()
                << kLogPrefix + QStringLiteral("no measurement id or API secret: analytics is off");
            return;
        }
        // The user id is loaded before any other member is set, so a preference exception leaves
        // the credentials and the session untouched.
        m_userId = loadOrCreateUserId();
        m_measurementId = measurementId;
        m_apiSecret = apiSecret;
        m_sessionStart = clock().now();
        // The session id is the UTC ISO text of the start instant.
        m_sessionId = toIso(m_sessionStart, true).toIsoString();
        m_started = true;
    } catch (const std::exception& e) {
        m_userId.clear();
        qCDebug(lcAnalytics).noquote() << kLogPrefix + QStringLiteral("start failed, analytics is off: ")
                + QString::fromUtf8(e.what());
        return;
    } catch (...) {
        m_userId.clear();
        qCDebug(lcAnalytics).noquote() << kLogPrefix + QStringLiteral("start failed, analytics is off");
        return;
    }

    // Runs only after m_started is set; a failure to send the launch event is logged and leaves
    // analytics on.
    try {
        Json parameters = Json::object();
        parameters["platform"] = kPlatformName.toStdString();
        sendEvent(kAppLaunchEvent, parameters);
    } catch (const std::exception& e) {
        qCDebug(lcAnalytics).noquote() << kLogPrefix + QStringLiteral("app_launch not sent: ")
                + QString::fromUtf8(e.what());
    } catch (...) {
        qCDebug(lcAnalytics).noquote() << kLogPrefix + QStringLiteral("app_launch not sent");
    }
}

QString AnalyticsService::loadOrCreateUserId()
{
    auto& prefs = PreferencesStore::instance();
    if (const auto stored = prefs.getString(kUserIdKey); stored && !stored->isEmpty())
        return *stored;
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces);
    prefs.setString(kUserIdKey, created);
    return created;
}

void AnalyticsService::trackAction(const QString& name, const AnalyticsParameters& parameters) noexcept
{
    if (!m_started)
        return;
    try {
        // Later duplicates replace the value in the place of the first one.
        QList<std::pair<QString, QVariant>> merged;
        // Lookup by key in insertion order keeps the first occurrence's position: given ("a",1),
        // ("b",2), ("a",3) the result is a=3, b=2.
        const auto given = [&merged](const QString& key) -> std::pair<QString, QVariant>* {
            for (auto& entry : merged)
                if (entry.first == key)
                    return &entry;
            return nullptr;
        };
        for (const auto& [key, value] : parameters) {
            if (auto* entry = given(key))
                entry->second = value;
            else
                merged.append({key, value});
        }

        const auto& identity = BuildIdentityService::instance();
        const auto orOfficial = [](const QString& value) {
            return value.isEmpty() ? BuildIdentityService::kOfficial : value;
        };
        // Defaults go after the caller's entries and never override them, so a caller may send its
        // own "timestamp" or "platform".
        const auto addUnlessGiven = [&](const QString& key, const QVariant& value) {
            if (!given(key))
                merged.append({key, value});
        };
        addUnlessGiven(QStringLiteral("platform"), kPlatformName);
        addUnlessGiven(QStringLiteral("flavor"), orOfficial(identity.firstInstallFlavor()));
        addUnlessGiven(QStringLiteral("channel"), orOfficial(identity.firstInstallChannel()));
        // The timestamp is non-UTC time, while the session id uses UTC.
        addUnlessGiven(QStringLiteral("timestamp"), toIso(clock().now(), false).toIsoString());

        Json normalized = Json::object();
        for (const auto& [key, value] : merged) {
            // Values that normalise to nothing (an invalid or null variant, an invalid date-time)
            // are dropped together with their key.
            if (auto sent = normalizeValue(value))
                normalized[key.toStdString()] = std::move(*sent);
        }
        // An empty object is passed on as no parameters at all.
        sendEvent(name, normalized.empty() ? std::nullopt : std::optional<Json>(std::move(normalized)));
    } catch (const std::exception& e) {
        qCDebug(lcAnalytics).noquote() << kLogPrefix + QStringLiteral("trackAction \"") + name
                + QStringLiteral("\" failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qCDebug(lcAnalytics).noquote() << kLogPrefix + QStringLiteral("trackAction \"") + name
                + QStringLiteral("\" failed");
    }
}

QNetworkAccessManager* AnalyticsService::network()
{
    // Owned by the application object so it is gone before Qt shuts down,
    // even when this process-wide service outlives it.
    if (!m_network)
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
    return m_network;
}

void AnalyticsService::sendEvent(const QString& name, const std::optional<Json>& parameters)
{
    // Both the launch event and trackAction come through here, so both are checked; a reserved
    // name sends nothing and reports no error.
    if (isReservedEventName(name)) {
        qCDebug(lcAnalytics).noquote() << kLogPrefix + QStringLiteral("reserved event name dropped: ") + name;
        return;
    }

    // Time since the session start, floored at zero so a clock that goes backwards never yields a
    // negative value: a session started at 10:00:00 and an event at 10:00:02.5 send 2500.
    const auto engagement = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - m_sessionStart);
    Json params = Json::object();
    params["engagement_time_msec"] = std::max<qint64>(0, engagement.count());
    params["session_id"] = m_sessionId.toStdString();
    // Caller parameters are copied after the two built-in ones, so a caller key "session_id" or
    // "engagement_time_msec" replaces them.
    if (parameters) {
        for (const auto& [key, value] : parameters->items())
            params[key] = value;
    }

    Json event = Json::object();
    event["name"] = name.toStdString();
    event["params"] = std::move(params);
    Json body = Json::object();
    body["client_id"] = kClientId.toStdString();
    body["user_id"] = m_userId.toStdString();
    body["events"] = Json::array({std::move(event)});

    QUrl url(BuildSettings::analyticsEndpoint());
    // Any query already in the configured endpoint is kept, and the credentials are appended
    // percent-encoded so that characters such as '&' or '=' in them cannot split the query.
    QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += u'&';
    query += QStringLiteral("measurement_id=") + QString::fromLatin1(QUrl::toPercentEncoding(m_measurementId))
        + QStringLiteral("&api_secret=") + QString::fromLatin1(QUrl::toPercentEncoding(m_apiSecret));
    url.setQuery(query, QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Accept-Language"), languageTag());

    // Once: a connection that closes before the answer may have delivered
    // the event already, and a second copy would count it twice.
    QNetworkReply* reply = sendOnce(*network(), request, QByteArrayLiteral("POST"), dumpCompact(body));
    // Only the status matters; a body is read and dropped as it comes, and
    // one past a few kilobytes (a collector gone wrong) is not waited for.
    boundReadAhead(reply);
    // The counter is shared by every readyRead call of this reply; bytes are skipped rather than
    // buffered, and the reply is aborted once more than 65536 have arrived.
    auto bodyBytes = std::make_shared<qint64>(0);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, bodyBytes] {
        *bodyBytes += reply->skip(reply->bytesAvailable());
        if (*bodyBytes > kMaxAnswerBytes)
            reply->abort();
    });
    // The event name is captured by value so the error message can still name it after sendEvent
    // has returned.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, name] {
        // deleteLater only queues the deletion, so the reply stays readable for the rest of this
        // handler.
        reply->deleteLater();
        // An answer of any status means the event was handed over; only a
        // transport failure counts.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // An abort from the size limit ends with OperationCanceledError and is therefore not
        // reported.
        if (answered || reply->error() == QNetworkReply::NoError
            || reply->error() == QNetworkReply::OperationCanceledError)
            return;
        // Nothing awaits the reply, so a transport failure goes to the shared uncaught-error
        // reporter instead of being thrown.
        reportUncaughtError(
            QStringLiteral("AnalyticsService"),
            std::make_exception_ptr(AppError(QStringLiteral("analytics event \"") + name
                                             + QStringLiteral("\" not sent: ") + reply->errorString())));
    });
}

// ---- screen views ------------------------------------------------------------

namespace {

// Used only for the skip log; the last return covers a value outside the three kinds.
QString kindName(RouteInfo::Kind kind)
{
    switch (kind) {
    case RouteInfo::Kind::Page:
        return QStringLiteral("page");
    case RouteInfo::Kind::Dialog:
        return QStringLiteral("dialog");
    case RouteInfo::Kind::Sheet:
        return QStringLiteral("sheet");
    }
    return QStringLiteral("route");
}

void logSkipped(const RouteInfo& route)
{
    qCDebug(lcAnalytics).noquote()
        << QStringLiteral("[AnalyticsRouteObserver] unnamed %1 not reported").arg(kindName(route.kind));
}

} // namespace

void AnalyticsRouteObserver::reportScreen(const RouteInfo& route)
{
    // Each screen view goes through trackAction, so it gets the default parameters and the
    // reserved-name check like any other event.
    m_analytics.trackAction(AnalyticsService::kScreenViewEvent, {{AnalyticsService::kScreenNameParameter, route.name}});
}

void AnalyticsRouteObserver::didPush(const RouteInfo& route, const RouteInfo* previousRoute)
{
    Q_UNUSED(previousRoute)
    if (!m_analytics.isStarted())
        return;
    if (route.name.isEmpty()) {
        logSkipped(route);
        return;
    }
    // The pushed route itself is reported; the route beneath it plays no part.
    reportScreen(route);
}

void AnalyticsRouteObserver::didPop(const RouteInfo& route, const RouteInfo* previousRoute)
{
    // A pop reports the route that becomes visible again, so with no route beneath there is
    // nothing to report.
    if (!m_analytics.isStarted() || !previousRoute)
        return;
    if (route.name.isEmpty()) {
        logSkipped(route);
        return;
    }
    // Both names must be present: popping an unnamed dialog back to a named page reports nothing.
    if (previousRoute->name.isEmpty()) {
        logSkipped(*previousRoute);
        return;
    }
    reportScreen(*previousRoute);
}

void AnalyticsRouteObserver::didReplace(const RouteInfo* newRoute, const RouteInfo* oldRoute)
{
    Q_UNUSED(oldRoute)
    if (!m_analytics.isStarted() || !newRoute)
        return;
    if (newRoute->name.isEmpty()) {
        logSkipped(*newRoute);
        return;
    }
    // Only the replacement is reported; the replaced route is ignored.
    reportScreen(*newRoute);
}

} // namespace parlowen
