#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace parlowen::test {

// A stand-in for the desktop's org.freedesktop.ScreenSaver, served from the
// test process on a connection of its own to a private session bus (the
// test runs under dbus-run-session; the desktop's bus is never reached).
// Inhibit answers 1, 2, 3 ... and every call is recorded in arrival order
// as "Inhibit" / "UnInhibit <cookie>". Answers to Inhibit can be held back
// to play a slow desktop.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit FakeScreenSaver(const QString& busAddress, QObject* parent = nullptr);
    ~FakeScreenSaver() override;

    // Takes the service name and serves the object; false, with why(), when
    // the bus or the name is not there.
    bool start();
    QString why() const { return m_why; }

    QStringList calls() const { return m_calls; }
    // The cookies given and not handed back.
    QSet<uint> active() const { return m_active; }
    QString lastApplicationName() const { return m_applicationName; }
    QString lastReason() const { return m_reason; }

    // While held, Inhibit calls wait for answerHeld().
    void holdAnswers(bool hold) { m_holdAnswers = hold; }
    int heldAnswers() const { return int(m_held.size()); }
    void answerHeld();

public Q_SLOTS:
    uint Inhibit(const QString& applicationName, const QString& reason);
    void UnInhibit(uint cookie);
    // Not recorded: a test's round trip, answered only after every earlier
    // call from the same connection was handled.
    bool GetActive() const { return !m_active.isEmpty(); }

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    QString m_why;
    QStringList m_calls;
    QSet<uint> m_active;
    QString m_applicationName;
    QString m_reason;
    uint m_nextCookie = 1;
    bool m_holdAnswers = false;
    QList<QPair<QDBusMessage, uint>> m_held;
};

} // namespace parlowen::test
