// The profile pictures' downloads: what comes back for a picture, and the
// empty answer for every way a download fails; a requester or a source that
// goes away ends the download at once.

#include "features/accounts/data/http_profile_picture_source.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/fake_server.h"

#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::FakeServer;
using test::Response;

namespace {

// Bytes the source hands over as they came; it decodes nothing.
const QByteArray kPicture = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'p');
// Long enough to outlast any test: an answer that never comes.
constexpr int kNeverMs = 120000;

} // namespace

class TstProfilePictureSource : public QObject {
    Q_OBJECT

private:
    FakeServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.on(u"GET"_s, u"/avatar.png"_s, Response::text(kPicture, 200, "image/png"));
        m_server.on(u"GET"_s, u"/text"_s, Response::text("hello", 200));
        m_server.on(
            u"GET"_s, u"/huge.png"_s,
            Response::text(kPicture + QByteArray(ProfilePictureSource::kMaxDownloadBytes, '\0'), 200, "image/png"));
        m_server.on(u"GET"_s, u"/moved.png"_s, Response::text("", 302).withHeader("Location", "/avatar.png"));
        m_server.on(u"GET"_s, u"/stalled.png"_s, Response::text(kPicture, 200, "image/png").withDelay(kNeverMs));
        m_server.on(u"GET"_s, u"/dropped.png"_s, Response::dropped());
    }

    void fetch_data()
    {
        QTest::addColumn<QString>("address"); // "<server>" stands for the loopback server
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("a picture") << u"<server>/avatar.png"_s << kPicture;
        // Whether it is a picture is the decoder's question.
        QTest::newRow("text") << u"<server>/text"_s << QByteArray("hello");
        QTest::newRow("redirected") << u"<server>/moved.png"_s << kPicture;
        QTest::newRow("not found") << u"<server>/missing.png"_s << QByteArray();
        QTest::newRow("over the size limit") << u"<server>/huge.png"_s << QByteArray();
        QTest::newRow("nothing sent in time") << u"<server>/stalled.png"_s << QByteArray();
        QTest::newRow("connection dropped") << u"<server>/dropped.png"_s << QByteArray();
        QTest::newRow("nobody listening") << u"<closed>/avatar.png"_s << QByteArray();
        QTest::newRow("a local file") << u"file:///tmp/avatar.png"_s << QByteArray();
        QTest::newRow("another scheme") << u"ftp://127.0.0.1/avatar.png"_s << QByteArray();
        QTest::newRow("no host") << u"http:///avatar.png"_s << QByteArray();
        QTest::newRow("not an address") << u"::::"_s << QByteArray();
    }

    void fetch()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, body);
        address.replace(u"<server>"_s, m_server.baseUrl());
        address.replace(u"<closed>"_s, u"http://127.0.0.1:%1"_s.arg(test::closedPort()));
        // A short stall limit where the server stalls, so that giving up takes no
        // real wait; elsewhere a busy machine's slow answer must not race it.
        HttpProfilePictureSource source(address.contains(u"stalled"_s) ? 300ms : 30000ms);
        QObject requester;
        QCOMPARE(awaitTask(source.fetch(QUrl(address), &requester)), body);
    }

    // The avatar that asked goes: the download ends now, not when the
    // server answers or the stall limit passes.
    void requesterGoneAbortsTheDownload()
    {
        m_server.clear();
        HttpProfilePictureSource source;
        auto requester = std::make_unique<QObject>();
        test::Outcome<QByteArray> outcome;
        auto watching = test::collect(source.fetch(m_server.url(u"/stalled.png"_s), requester.get()), &outcome);
        QVERIFY(m_server.waitForRequests(1));
        QVERIFY(!outcome.done);
        requester.reset();
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.value && outcome.value->isEmpty());
    }

    // The source goes with its network manager while a download runs.
    void sourceGoneEndsTheDownload()
    {
        m_server.clear();
        auto source = std::make_unique<HttpProfilePictureSource>();
        QObject requester;
        test::Outcome<QByteArray> outcome;
        auto watching = test::collect(source->fetch(m_server.url(u"/stalled.png"_s), &requester), &outcome);
        QVERIFY(m_server.waitForRequests(1));
        source.reset();
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.value && outcome.value->isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstProfilePictureSource)
#include "tst_profile_picture_source.moc"
