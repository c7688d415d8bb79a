/*
 * Serves the fake object on its own named connection to the given bus. start() must succeed before
 * any call can arrive. Inhibit and UnInhibit record each call and keep the set of live cookies up
 * to date. Held Inhibit calls keep their D-Bus messages until answerHeld() sends the delayed
 * replies.
 */
#include "support/fake_screen_saver.h"

#include <QDBusConnectionInterface>

namespace parlowen::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

QString nextConnectionName()
{
    // Each instance needs a distinct connection name because QDBusConnection shares connections by
    // name, so the counter yields fake-screensaver-1, fake-screensaver-2, and so on.
    static int count = 0;
    return QStringLiteral("fake-screensaver-%1").arg(++count);
}

} // namespace

FakeScreenSaver::FakeScreenSaver(const QString& busAddress, QObject* parent)
    : QObject(parent)
    , m_connectionName(nextConnectionName())
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{}

FakeScreenSaver::~FakeScreenSaver()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(kPath);
        m_bus.unregisterService(kService);
    }
    // Drops the named connection so that it does not outlive the fake.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeScreenSaver::start()
{
    if (!m_bus.isConnected()) {
        m_why = QStringLiteral("no private session bus: ") + m_bus.lastError().message();
        return false;
    }
    if (!m_bus.registerService(kService)) {
        m_why = QStringLiteral("the name is taken: ") + m_bus.lastError().message();
        return false;
    }
    if (!m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) {
        m_why = QStringLiteral("the object cannot be served: ") + m_bus.lastError().message();
        return false;
    }
    return true;
}

uint FakeScreenSaver::Inhibit(const QString& applicationName, const QString& reason)
{
    const uint cookie = m_nextCookie++;
    m_calls << QStringLiteral("Inhibit");
    m_active.insert(cookie);
    m_applicationName = applicationName;
    m_reason = reason;
    if (m_holdAnswers) {
        // The cookie is still used up and counted as active. The 0 returned below is never sent,
        // because the reply is delayed and answerHeld() replies with the saved cookie.
        setDelayedReply(true);
        m_held.append({message(), cookie});
        return 0;
    }
    return cookie;
}

void FakeScreenSaver::UnInhibit(uint cookie)
{
    m_calls << QStringLiteral("UnInhibit %1").arg(cookie);
    m_active.remove(cookie);
}

void FakeScreenSaver::answerHeld()
{
    for (const auto& [call, cookie] : std::exchange(m_held, {}))
        m_bus.send(call.createReply(QVariant::fromValue(cookie)));
}

} // namespace parlowen::test
