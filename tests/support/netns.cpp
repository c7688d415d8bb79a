/*
 * Builds a pair of Linux network namespaces joined by a veth link, using the `ip` tool, and runs
 * programs inside either side. create first deletes leftover namespaces of dead processes. It then
 * names both namespaces after the pid and a per-process counter, and runs a list of ip commands to
 * address the link and bring it up. Any failure in create sets s_unavailable, which exitCode uses
 * to report the run as skipped. start and run wrap a program in `ip netns exec`. Processes from
 * start stay owned by the pair until teardown kills them and deletes both namespaces.
 */
#include "support/netns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>

namespace parlowen::test {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kIpTimeout = std::chrono::seconds(15);

// The counter keeps the names of several pairs in one process distinct. The flag records that at
// least one create failed.
std::atomic<int> s_pairCounter{0};
std::atomic<bool> s_unavailable{false};

// Runs `ip arguments`; false with the command and its error output in *error.
bool runIp(const QStringList& arguments, QString* error = nullptr, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(NetnsPair::ipProgram(), arguments);
    // The 15 s limit applies only to finishing; starting uses QProcess's default wait.
    const bool finished = process.waitForStarted() && process.waitForFinished(int(kIpTimeout.count() * 1000));
    if (output)
        *output = process.readAllStandardOutput();
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (!finished)
        process.kill();
    if (error) {
        // Prefers ip's own stderr message. When that is empty it falls back to QProcess's error,
        // for example a failure to start.
        const QString why = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        *error = u"ip "_s + arguments.join(u' ') + u": "_s + (why.isEmpty() ? process.errorString() : why);
    }
    return false;
}

} // namespace

QString NetnsPair::ipProgram()
{
    // ip usually lives in an sbin directory, which may be missing from an unprivileged PATH.
    QString found = QStandardPaths::findExecutable(u"ip"_s);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(u"ip"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
    return found;
}

void NetnsPair::removeStale()
{
    QByteArray listing;
    if (ipProgram().isEmpty() || !runIp({u"netns"_s, u"list"_s}, nullptr, &listing))
        return;
    // Matches names such as "parlowen-4242-3-a" and captures 4242. Namespaces of this process, or
    // of any pid still present in /proc, are left alone.
    static const QRegularExpression ours(uR"(^parlowen-(\d+)-\d+-[ab]$)"_s);
    const qint64 ownPid = QCoreApplication::applicationPid();
    for (const QByteArray& line : listing.split('\n')) {
        // The name is the first word of the line, which drops any text ip lists after it.
        const QString name = QString::fromLocal8Bit(line).section(u' ', 0, 0).trimmed();
        const QRegularExpressionMatch match = ours.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid == ownPid || QFileInfo::exists(u"/proc/%1"_s.arg(pid)))
            continue;
        // Deletion errors are ignored; a leftover that cannot be removed does not block the new
        // pair.
        runIp({u"netns"_s, u"delete"_s, name});
    }
}

std::unique_ptr<NetnsPair> NetnsPair::create(QString* whyNot, const Options& options)
{
    const auto fail = [whyNot](const QString& why) {
        s_unavailable = true;
        if (whyNot)
            *whyNot = why;
        return std::unique_ptr<NetnsPair>();
    };
    if (ipProgram().isEmpty())
        return fail(u"network namespaces: iproute2's `ip` is not installed (scripts/setup installs it)"_s);
    removeStale();

    std::unique_ptr<NetnsPair> pair(new NetnsPair);
    pair->m_options = options;
    // fetch_add returns the old value, so pid 4242's first pair is "parlowen-4242-1".
    const QString base =
        u"parlowen-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(s_pairCounter.fetch_add(1) + 1);
    const QString interface = options.interfaceName;
    const QString prefix = QString::number(options.prefixLength);
    QString error;
    if (!runIp({u"netns"_s, u"add"_s, base + u"-a"_s}, &error))
        return fail(u"network namespaces cannot be made here (root needed): "_s + error);
    // Names are stored only after their namespace exists. If a later step fails, the returned null
    // destroys the pair, and teardown deletes just what was made.
    pair->m_nameA = base + u"-a"_s;
    if (!runIp({u"netns"_s, u"add"_s, base + u"-b"_s}, &error))
        return fail(u"network namespaces cannot be made here: "_s + error);
    pair->m_nameB = base + u"-b"_s;

    // The veth pair is made inside A with its peer born in B, so no name is
    // ever taken in the machine's own namespace.
    QList<QStringList> commands{
        {u"-n"_s, pair->m_nameA, u"link"_s, u"add"_s, interface, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, interface,
         u"netns"_s, pair->m_nameB},
    };
    // For each side this adds the address with the prefix (prefixLength 24 gives "<address>/24"),
    // brings up loopback and the link, and optionally routes everything through the link.
    for (const Side side : {Side::A, Side::B}) {
        const QString ns = pair->name(side);
        commands.append({u"-n"_s, ns, u"addr"_s, u"add"_s, pair->address(side) + u'/' + prefix, u"dev"_s, interface});
        commands.append({u"-n"_s, ns, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
        commands.append({u"-n"_s, ns, u"link"_s, u"set"_s, interface, u"up"_s});
        if (options.defaultRoute)
            commands.append({u"-n"_s, ns, u"route"_s, u"add"_s, u"default"_s, u"dev"_s, interface});
    }
    for (const QStringList& command : std::as_const(commands)) {
        if (!runIp(command, &error))
            return fail(u"the namespaces' link cannot be set up: "_s + error);
    }
    return pair;
}

NetnsPair::~NetnsPair()
{
    teardown();
}

void NetnsPair::teardown()
{
    for (QProcess* process : std::as_const(m_processes)) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    m_processes.clear();
    for (const QString& name : {m_nameA, m_nameB}) {
        if (!name.isEmpty())
            runIp({u"netns"_s, u"delete"_s, name});
    }
    m_nameA.clear();
    m_nameB.clear();
}

int NetnsPair::exitCode(int qtestResult)
{
    // A passing run during which a pair could not be made exits 77 instead of 0. A failing run
    // keeps its own code.
    return qtestResult == 0 && s_unavailable ? 77 : qtestResult;
}

QStringList NetnsPair::execArguments(Side side, const QString& program, const QStringList& arguments) const
{
    return QStringList{u"netns"_s, u"exec"_s, name(side), program} + arguments;
}

QProcess* NetnsPair::start(Side side, const QString& program, const QStringList& arguments)
{
    // The pair owns the process and deletes it in teardown, so the caller must not delete it.
    auto* process = new QProcess;
    m_processes.append(process);
    process->setProgram(ipProgram());
    process->setArguments(execArguments(side, program, arguments));
    process->start();
    return process;
}

int NetnsPair::run(Side side, const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                   QByteArray* output, QByteArray* errors)
{
    QProcess process;
    process.setProgram(ipProgram());
    process.setArguments(execArguments(side, program, arguments));
    process.start();
    // -1 means a timeout or crash; otherwise this returns the program's own exit code, as passed
    // through ip netns exec.
    bool finished = process.waitForStarted() && process.waitForFinished(int(timeout.count()));
    if (!finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (errors)
        *errors = process.readAllStandardError();
    if (!finished || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Lines that do not start with `prefix` are consumed and lost. This returns the first matching
// line, trimmed, or an empty array once the deadline passes or the process has stopped.
QByteArray NetnsPair::waitForLine(QProcess& process, const QByteArray& prefix, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (true) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return {};
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace parlowen::test
