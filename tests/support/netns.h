#pragma once

// Two network namespaces joined by a veth pair: a private two-host LAN for
// tests and benchmarks that need real interfaces and broadcast without
// touching the machine's own network. Needs root (or CAP_SYS_ADMIN) and
// iproute2's `ip`; `create` says why when it cannot make the pair, so a test
// can QSKIP with that text.
//
//   QString whyNot;
//   auto pair = test::NetnsPair::create(&whyNot);
//   if (!pair)
//       QSKIP(qPrintable(whyNot));
//   auto server = pair->start(test::NetnsPair::Side::A, peerPath, {"serve"});
//   const int code = pair->run(test::NetnsPair::Side::B, peerPath, {"fetch", pair->address(Side::A)}, 30s, &out);
//
// Only QtCore is needed: a benchmark can compile netns.cpp into itself.
// Names are unique per process and pair ("parlowen-<pid>-<n>-a"); the
// destructor kills what was started and deletes both namespaces (the veth
// pair goes with them); namespaces left by a process that died are deleted
// by the next `create`.

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace parlowen::test {

class NetnsPair {
public:
    enum class Side { A, B };

    struct Options {
        // The veth end's name inside each namespace. "eth0" reads as an
        // Ethernet interface to address rules that skip "veth*".
        QString interfaceName = QStringLiteral("eth0");
        // A test-only network that exists inside the two namespaces only.
        QString addressA = QStringLiteral("10.254.1.1");
        QString addressB = QStringLiteral("10.254.1.2");
        int prefixLength = 24;
        // A default route over the veth, so the limited broadcast address
        // (255.255.255.255) is reachable as on a real LAN.
        bool defaultRoute = true;
    };

    // The pair, or null with the reason in *whyNot.
    static std::unique_ptr<NetnsPair> create(QString* whyNot, const Options& options);
    static std::unique_ptr<NetnsPair> create(QString* whyNot) { return create(whyNot, Options()); }
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    QString name(Side side) const { return side == Side::A ? m_nameA : m_nameB; }
    QString address(Side side) const { return side == Side::A ? m_options.addressA : m_options.addressB; }
    QString interfaceName() const { return m_options.interfaceName; }
    int prefixLength() const { return m_options.prefixLength; }

    // `ip` and the arguments that run `program arguments` inside a namespace
    // (for a QProcess of one's own: setProgram(ipProgram()); setArguments(...)).
    QStringList execArguments(Side side, const QString& program, const QStringList& arguments) const;

    // Starts `program` inside the namespace (stdout and stderr kept apart).
    // The pair kills and reaps it at the latest when the pair goes; the
    // returned process stays the caller's to read, wait for or kill earlier.
    QProcess* start(Side side, const QString& program, const QStringList& arguments);

    // Runs `program` inside the namespace to its end: its exit code, or -1
    // when it did not start, crashed or ran past `timeout` (then it is
    // killed). Standard output goes to *output, standard error to *errors.
    int run(Side side, const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
            QByteArray* output = nullptr, QByteArray* errors = nullptr);

    // Waits for a line beginning with `prefix` on the process's standard
    // output: that line without its line break, or an empty text when the
    // process ended or `timeout` passed first.
    static QByteArray waitForLine(QProcess& process, const QByteArray& prefix, std::chrono::milliseconds timeout);

    // The iproute2 program: "ip" on PATH, else /usr/sbin/ip or /sbin/ip; empty when missing.
    static QString ipProgram();

    // Deletes the namespaces of this fixture whose process no longer runs.
    static void removeStale();

    // A test's exit code from QTest::qExec's: 77 (the skip code CTest knows
    // for these tests) when it passed only because no pair could be made.
    static int exitCode(int qtestResult);

private:
    NetnsPair() = default;
    void teardown();

    Options m_options;
    QString m_nameA;
    QString m_nameB;
    QList<QProcess*> m_processes;
};

} // namespace parlowen::test

// The main of a netns test: QTEST_GUILESS_MAIN whose run reports "skipped"
// to CTest when namespaces cannot be made here.
#define PARLOWEN_NETNS_TEST_MAIN(TestObject)                                                                           \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return parlowen::test::NetnsPair::exitCode(QTest::qExec(&test, argc, argv));                                   \
    }
