// scripts/fetch-online-tools against a registry on loopback: it asks for the
// pinned deno release, and unpacks its tarball only when the tarball comes
// from that registry and matches the sha512 digest of the release's record.
// yt-dlp is already in place (an executable where the script looks), so
// the script's apt step is skipped; every proxy variable points at a closed
// loopback port, so that nothing could reach outside all the same.

#include "core/process/process_runner.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "support/tool_stub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::FakeServer;
using test::Response;

namespace {

// The script path comes from the build's source directory and is run through bash, so it does not
// need to be executable.
const QString kScript = QStringLiteral(PARLOWEN_SOURCE_DIR "/scripts/fetch-online-tools");
// The registry record of the pinned release; the script must ask for exactly this path on the
// registry it is given, and each row expects one such request.
const QString kRecordPath = u"/@deno/linux-x64-glibc/2.9.6"_s;
// The tarball path is served by the fake server, but the script learns it only from the record's
// dist.tarball, which each row builds as host plus this path.
const QString kTarballPath = u"/@deno/linux-x64-glibc/-/linux-x64-glibc-2.9.6.tgz"_s;

// Gives an empty array when the file cannot be opened, so a failed pack shows up as the emptiness
// check in the test.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// init and cleanup give every data row its own temporary home and server, so request counts always
// start from zero.
class TstFetchOnlineTools : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<FakeServer> m_server;

    // A tarball laid out as the npm package: package/deno.
    QByteArray makeTarball()
    {
        // Lays out the npm package folder, with package/deno inside, under the row's own temporary
        // directory.
        const QString folder = m_home->temp() + u"/pkg"_s;
        // QVERIFY returns from the function it is written in, and a bare return cannot leave a
        // function that returns QByteArray, hence the lambda; a failure is still recorded.
        [&] { QVERIFY(QDir().mkpath(folder + u"/package"_s)); }();
        // The stub prints the line that an installed row later looks for in the script's output,
        // which shows the unpacked binary was run.
        test::writeExecutable(folder + u"/package/deno"_s, "#!/bin/sh\n# stub of deno\necho 'deno 2.9.6 (stub)'\n");
        const QString tarball = m_home->temp() + u"/deno.tgz"_s;
        QString tar = u"tar"_s;
        // -C makes the archive entries start at package/, as in an npm tarball.
        QStringList arguments{u"-czf"_s, tarball, u"-C"_s, folder, u"package"_s};
        const ProcessResult packed = test::awaitTask(ProcessRunner::run(std::move(tar), std::move(arguments)));
        // On failure, tar's stderr becomes the message.
        [&] { QVERIFY2(packed.succeeded(), packed.standardError.constData()); }();
        return readAll(tarball);
    }

private slots:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
    }

    // The server is dropped before the home that holds the row's files.
    void cleanup()
    {
        m_server.reset();
        m_home.reset();
    }

    // change names what the record gets wrong (empty for none), installed is the expected outcome,
    // and complaint is a substring expected on stderr.
    void denoIsCheckedAgainstItsRecord_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("as recorded") << QString() << true << QString();
        QTest::newRow("other bytes") << u"digest"_s << false << u"does not match its digest"_s;
        QTest::newRow("no sha512") << u"sha1"_s << false << u"gives no sha512 digest"_s;
        QTest::newRow("other release") << u"version"_s << false << u"is not the one of deno 2.9.6"_s;
        QTest::newRow("other host") << u"host"_s << false << u"unexpected deno tarball address"_s;
    }
    void denoIsCheckedAgainstItsRecord()
    {
        QFETCH(QString, change);
        QFETCH(bool, installed);
        QFETCH(QString, complaint);

        const QByteArray tarball = makeTarball();
        QVERIFY(!tarball.isEmpty());
        // The digest is of the exact bytes served. The digest row flips the low bit of the first
        // digest byte (0x41 becomes 0x40), so the tarball is untouched but no longer matches.
        QByteArray digest = QCryptographicHash::hash(tarball, QCryptographicHash::Sha512);
        if (change == u"digest")
            digest[0] = char(digest[0] ^ 1);
        // npm's integrity form is algorithm-base64. The sha1 row keeps the sha512 bytes and only
        // changes the label, so the algorithm is the only thing wrong.
        const QString integrity = (change == u"sha1" ? u"sha1-"_s : u"sha512-"_s)
            + QString::fromLatin1(digest.toBase64());
        const QString host = change == u"host" ? m_server->baseUrl().replace(u"127.0.0.1"_s, u"127.0.0.2"_s)
                                               : m_server->baseUrl();
        // ordered_json keeps the members in the order written.
        const nlohmann::ordered_json record{
            {"name", "@deno/linux-x64-glibc"},
            {"version", change == u"version" ? "2.9.7" : "2.9.6"},
            {"dist", {{"tarball", (host + kTarballPath).toStdString()}, {"integrity", integrity.toStdString()}}}};
        m_server->on(u"GET"_s, kRecordPath, Response::json(record));
        m_server->on(u"GET"_s, kTarballPath, Response::text(tarball, 200, "application/octet-stream"));

        // yt-dlp is there: the script's apt step does not run.
        const QString tools = m_home->temp() + u"/tools"_s;
        QVERIFY(QDir().mkpath(tools + u"/yt-dlp/usr/bin"_s));
        test::writeExecutable(tools + u"/yt-dlp/usr/bin/yt-dlp"_s, "#!/bin/sh\n# stub\n");
        QVERIFY(QFileInfo(tools + u"/yt-dlp/usr/bin/yt-dlp"_s).isExecutable());

        // Starts from the real environment so that PATH still finds bash, tar and the rest.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tools folder where the yt-dlp stub sits and where deno is expected to land.
        environment.insert(u"PARLOWEN_TOOLS_DIR"_s, tools);
        environment.insert(u"PARLOWEN_NPM_REGISTRY"_s, m_server->baseUrl());
        for (const QString& name : {u"http_proxy"_s, u"https_proxy"_s, u"HTTP_PROXY"_s, u"HTTPS_PROXY"_s})
            environment.insert(name, u"http://127.0.0.1:9"_s);
        // Only the registry's address bypasses the proxies, so the fake server is reachable while
        // any other request meets the closed proxy port.
        environment.insert(u"no_proxy"_s, u"127.0.0.1"_s);
        environment.insert(u"NO_PROXY"_s, u"127.0.0.1"_s);
        ProcessOptions options;
        options.environment = environment;
        options.timeout = std::chrono::minutes(2);
        QString bash = u"bash"_s;
        QStringList arguments{kScript};
        // Blocks until bash exits or the two-minute timeout ends it.
        const ProcessResult run = test::awaitTask(ProcessRunner::run(std::move(bash), std::move(arguments), options));
        const QString errors = QString::fromUtf8(run.standardError);

        // A process that never started is reported by errorText rather than by its exit code.
        QVERIFY2(run.started, qPrintable(run.errorText));
        QCOMPARE(run.exitCode == 0, installed);
        QCOMPARE(QFileInfo(tools + u"/deno/deno"_s).isExecutable(), installed);
        if (!complaint.isEmpty())
            QVERIFY2(errors.contains(complaint), qPrintable(errors));
        // Bad version, label and host are refused from the record alone; only the digest row
        // fetches the tarball before refusing it.
        QCOMPARE(m_server->requests(u"GET"_s, kRecordPath).size(), 1);
        // A tarball from elsewhere is never fetched.
        QCOMPARE(m_server->requests(u"GET"_s, kTarballPath).size(),
                 change == u"host" || change == u"version" || change == u"sha1" ? 0 : 1);
        if (installed)
            QVERIFY(QString::fromUtf8(run.standardOutput).contains(u"deno 2.9.6 (stub)"_s));
    }
};

// Runs without a GUI application, but with the event loop the process runner and the server need.
QTEST_GUILESS_MAIN(TstFetchOnlineTools)
#include "tst_fetch_online_tools.moc"
