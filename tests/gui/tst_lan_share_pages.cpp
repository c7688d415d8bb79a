// The two LAN screens over real state machines on loopback: a sender page
// and a receiver page, each in a navigator of its own, sharing a generated
// video through a real library; a hand-driven receiver to hold a transfer
// open; the screens in both themes through the visual audit.

#include "core/analytics/analytics_service.h"
#include "core/navigation/route_names.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/domain/lan_protocol.h"
#include "features/lan_share/lan_share_providers.h"
#include "features/lan_share/presentation/lan_qr_display.h"
#include "features/lan_share/presentation/lan_scan_receiver_page.h"
#include "features/lan_share/presentation/lan_session_code_input.h"
#include "features/lan_share/presentation/lan_share_format.h"
#include "features/lan_share/presentation/lan_share_sender_page.h"
#include "features/lan_share/presentation/lan_transfer_progress.h"
#include "shared/navigation/push_route.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_overlay.h"

#include "support/event_loop.h"
#include "support/lan_share_pages.h"
#include "support/navigator_teardown.h"
#include "support/visual_audit.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QVBoxLayout>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The route every navigator starts on, under the LAN page; back, Escape and the back-to-library
// buttons are all expected to land here with nothing else left on the stack.
const QString kHome = kLanHomeRoute;
// The fake collector answers POSTs on this path, init points the analytics endpoint at its base
// URL plus this path, and analyticsEvents reads only requests made to it.
const QString kCollectPath = u"/mp/collect"_s;

// One screen: a navigator showing a home page, the LAN page pushed over it.
struct Screen {
    // Null until open() runs; cleanup closes it, with its windows, before the analytics service
    // and the environment the pages depend on are reset.
    std::unique_ptr<Navigator> navigator;
    // Each snack bar text shown over this navigator, in the order shown; the connection made in
    // open() appends to it and cleanup empties it.
    QStringList snacks;

    // Casts the current page, so it returns null when there is no navigator or when another page
    // is on top, for example the home page after back; senderPage() and receiverPage() can
    // therefore be null.
    template <typename Page>
    Page* page() const
    {
        return navigator ? qobject_cast<Page*>(navigator->currentPage()) : nullptr;
    }
    // Dereferences both the navigator and its current route without checks, so it may be called
    // only after open().
    QString route() const { return navigator->currentRoute()->name; }
};

// A receiver that speaks the protocol by hand and can stop reading, which
// holds the sender in its transfer.
class StallingReceiver : public QObject {
public:
    // Connected to the sender's own server on loopback, with no notifier in between, so the test
    // decides when each frame goes out and when bytes are read.
    QTcpSocket socket;
    // Keeps partial frames from one read to the next; feed() returns only the messages completed
    // so far.
    LanFrameDecoder decoder;
    // The type of each decoded message, in arrival order; tests poll it with contains() to wait
    // for the manifest, allComplete or senderCancel.
    QList<quint8> types;
    // While false, drain() returns at once and the bytes stay queued in the socket, which is what
    // holds the sender back.
    bool reading = true;

    StallingReceiver()
    {
        // Every readyRead goes through drain(), so the reading flag and the byte budget decide in
        // one place how much is taken.
        connect(&socket, &QTcpSocket::readyRead, this, [this] { drain(); });
    }
    bool admit(quint16 port, const QString& code)
    {
        // Gives up after three seconds and returns false, which the caller's QVERIFY turns into a
        // failure instead of a hang.
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(3000))
            return false;
        // The connect request goes out at once with the code and kProfile; the tests then wait for
        // the sender to answer with a manifest before asking for the video.
        socket.write(
            LanProtocol::jsonFrame(LanMessageType::connectRequest, LanProtocol::connectRequest(code, kProfile)));
        return true;
    }
    // Asks for the video, then reads nothing more.
    void askAndStall()
    {
        // The buffer is bounded and reading is switched off before the ready frame is written, so
        // not one byte of the video that answers it is consumed; the socket then holds at most
        // this much beyond what the system buffers take.
        socket.setReadBufferSize(4096);
        reading = false;
        socket.write(LanProtocol::jsonFrame(LanMessageType::ready, LanProtocol::ready(u"b2"_s, {0})));
    }
    // Reads nothing more (what already came stays unread).
    void stall()
    {
        // Bounds the buffer as askAndStall does, without writing anything to the sender.
        socket.setReadBufferSize(4096);
        reading = false;
    }
    void resume()
    {
        // A budget of -1 means no limit, and a read buffer size of 0 means an unbounded buffer in
        // Qt.
        reading = true;
        budget = -1;
        socket.setReadBufferSize(0);
        // Bytes that arrived during the stall raise no new readyRead, so they are drained here at
        // once.
        drain();
    }
    // Reads about `bytes` more, then stalls again: on a busy machine a free
    // reader could take the whole video before the test looks.
    void readOn(qint64 bytes)
    {
        // From here drain() runs on each readyRead until the budget is spent, then clears the flag
        // itself.
        reading = true;
        budget = bytes;
        // A new size turns the socket's reading back on.
        socket.setReadBufferSize(64 * 1024);
        // Takes what is already buffered straight away, which may already use up part of the
        // budget.
        drain();
    }

private:
    // Negative means read everything; zero or more is the number of bytes still allowed before
    // reading stops again.
    qint64 budget = -1;

    void drain()
    {
        if (!reading)
            return;
        // read(budget) never returns more than the budget: with 2 MiB left and 64 KiB waiting it
        // takes the 64 KiB and leaves 2 MiB less 64 KiB to read.
        const QByteArray got = budget < 0 ? socket.readAll() : socket.read(budget);
        if (budget >= 0) {
            budget -= got.size();
            // The stall starts once the budget is spent; the sender keeps filling the buffers
            // again up to the bound set in readOn.
            if (budget <= 0)
                reading = false;
        }
        // Even a partial frame is fed, since the decoder keeps the remainder; only complete
        // messages add a type.
        for (const LanMessage& message : decoder.feed(got))
            types.append(message.type);
    }
};

// The paint events each widget of a window receives from now on.
class PaintCounter : public QObject {
public:
    // Only widgets that exist now are watched, so the counts cover the screen as it is built at
    // that moment; the window itself is not among its children and is not counted.
    explicit PaintCounter(QWidget* window)
    {
        for (QWidget* widget : window->findChildren<QWidget*>())
            widget->installEventFilter(this);
    }
    // Paint events per watched widget; a widget never painted has no entry, and value() gives 0
    // for it.
    QHash<QObject*, int> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++painted[watched];
        // Returns false so every paint still reaches its widget; the filter only counts.
        return false;
    }
};

// The repaints of a window from now on: each one presents the whole window.
class FrameCounter : public QObject {
public:
    // Watches the top-level window alone, where each UpdateRequest starts one repaint of the whole
    // window.
    explicit FrameCounter(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++count;
        return false;
    }
};

// `widget` is `part`, lies inside it or holds it.
bool onTheWayTo(QWidget* widget, QWidget* part)
{
    // Lets the check on the other widgets accept the progress card, what lies inside it and the
    // containers around it, which repaint the area under the card along with it.
    return widget == part || part->isAncestorOf(widget) || widget->isAncestorOf(part);
}

// Looks through every widget of the application and returns the first visible dialog with that
// object name; a hidden dialog counts as none, which is how tests check that a question went away.
CompactAlertDialog* shownDialog(const QString& name)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* dialog = qobject_cast<CompactAlertDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    }
    return nullptr;
}

// Null both when the dialog is not up and when it has no such button, so a QTRY_VERIFY on it waits
// for the question to appear.
QPushButton* dialogButton(const QString& dialog, const QString& button)
{
    CompactAlertDialog* shown = shownDialog(dialog);
    return shown ? shown->findChild<QPushButton*>(button) : nullptr;
}

} // namespace

// Each test starts from a new library environment, analytics collector and service, discovery
// settings and video made by init(), and cleanup() takes them down in the reverse order.
class TstLanSharePages : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> m_analyticsEndpoint;
    // A local HTTP server that receives every analytics POST and answers 204; the tests read the
    // events back from its recorded requests.
    std::unique_ptr<FakeServer> m_collector;
    std::unique_ptr<AnalyticsService> m_analytics;
    std::unique_ptr<LibraryTestEnv> m_env;
    // Shared by the sender and receiver factories so both sides discover each other on loopback;
    // the argument given to loopbackDiscovery bounds the receiver's search.
    LanDiscoverySettings m_discovery;
    Video m_video;
    // Read through the factories' isSignedIn lambda, so a test sets it before open() to get the
    // sign-in question.
    bool m_signedIn = true;
    // Passed to every sender made by makeSender; tests shorten it to reach expiry, and it is reset
    // to LanSession::kLifetime both in init and before sharing again.
    std::chrono::milliseconds m_lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(LanSession::kLifetime);
    // The two sides live in two separate navigators and windows, as on two machines.
    Screen m_sender;
    Screen m_receiver;

    // ---- the world ----------------------------------------------------------------------------

    std::unique_ptr<SenderNotifier> makeSender(const Video& video)
    {
        // The lifetime is read from m_lifetime when each sender is built, so a change made before
        // a new sender is created applies to that sender.
        SenderNotifier::Dependencies deps = loopbackSenderDependencies(*m_env->providers, m_discovery);
        deps.lifetime = m_lifetime;
        return std::make_unique<SenderNotifier>(video, std::move(deps));
    }

    std::unique_ptr<ReceiverNotifier> makeReceiver()
    {
        // Received videos land in a receiving folder under the test home, apart from the source
        // folder.
        return std::make_unique<ReceiverNotifier>(
            loopbackReceiverDependencies(*m_env->providers, m_discovery, m_env->home.root() + u"/receiving"_s));
    }

    // Writes random bytes of the given size and fills in m_video to match; with one subtitle track
    // the sender lists one subtitle, and the default size of 300 KiB plus 17 bytes shows as 300.0
    // KB.
    void writeVideo(qint64 size)
    {
        const QString source = m_env->home.root() + u"/source"_s;
        QDir().mkpath(source);
        m_video.id = u"src-1"_s;
        m_video.fileName = u"lesson one.mp4"_s;
        m_video.filePath = source + u"/lesson one.mp4"_s;
        QVERIFY(writeNoiseFile(m_video.filePath, size));
        m_video.fileSize = size;
        m_video.duration = 95s;
        m_video.hash = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
        m_video.title = u"Lesson"_s;
        m_video.dataSpace = DataSpace::forProfile(9);
        m_video.subtitleTracks = {
            SubtitleTrack{.id = u"s1"_s, .language = u"en"_s, .filePath = source + u"/en.srt"_s, .title = u"Main"_s}};
        // The subtitle file is written so the track's path points at a real file.
        LibraryTestEnv::writeFile(m_video.subtitleTracks[0].filePath, "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    }

    // The factories capture this, so the pages read the fixture members when they call them, not
    // when open() runs.
    void open(Screen& screen, const QString& route, const QVariant& argument = {})
    {
        LanPageFactories factories;
        factories.makeSender = [this](const Video& shared) { return makeSender(shared); };
        factories.makeReceiver = [this] { return makeReceiver(); };
        factories.isSignedIn = [this] { return m_signedIn; };
        factories.analytics = m_analytics.get();
        screen.navigator = showLanNavigator(std::move(factories));
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(screen.navigator.get());
        snacks->setTimeScale(0);
        // The lambda captures the screen by reference; both screens are fixture members and
        // outlive the overlay, which cleanup closes with the navigator.
        connect(snacks, &SnackBarOverlay::snackBarShown, this,
                [&screen](const QString& text) { screen.snacks << text; });
        // Pushed from the home page, so back leaves exactly one route; QTRY waits for the
        // navigation to complete.
        pushRouteFrom(screen.navigator->currentPage(), route, argument);
        QTRY_COMPARE(screen.route(), route);
    }

    LanShareSenderPage* senderPage() const { return m_sender.page<LanShareSenderPage>(); }
    LanScanReceiverPage* receiverPage() const { return m_receiver.page<LanScanReceiverPage>(); }

    // Signed in: the sender page over its first session.
    void openSenderAndWaitForSession()
    {
        // The video goes to the sender page as the route argument.
        open(m_sender, routes::lanShareSender, QVariant::fromValue(m_video));
        // Allows up to ten seconds for the first session to be created on loopback.
        QTRY_COMPARE_WITH_TIMEOUT(senderPage()->notifier()->state().phase, SenderPhase::waitingReceiver, 10000);
        // The QR display may come a turn after the phase changes, hence its own wait.
        QTRY_VERIFY(senderPage()->qrDisplay());
    }

    // Looks only at the first event of each posted body and returns the params of those named
    // `name`, in the order posted.
    QList<Json> analyticsEvents(const QString& name) const
    {
        QList<Json> events;
        for (const RecordedRequest& request : m_collector->requests(u"POST"_s, kCollectPath)) {
            const Json event = request.json()["events"][0];
            if (QString::fromStdString(event["name"].get<std::string>()) == name)
                events << event["params"];
        }
        return events;
    }

    static QString text(const Json& params, const char* key)
    {
        // A missing key gives an empty string, which tests use to assert that a reason is present.
        return params.contains(key) ? QString::fromStdString(params[key].get<std::string>()) : QString();
    }

    // The button is found by object name anywhere under view and must be enabled, so a hidden
    // view's disabled button is reported by name.
    static void click(QWidget* view, const char* name)
    {
        auto* button = view->findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY2(button, name);
        QVERIFY2(button->isEnabled(), name);
        button->click();
    }

    static void audit(const Screen& screen, const QString& what)
    {
        // Audits light then dark; a failing report is saved under a name ending in the theme and
        // fails with its description, and the theme goes back to light for the next step.
        for (const bool dark : {false, true}) {
            applyAppTheme(dark);
            QVERIFY(drainEventLoop()); // the theme reaches every widget; progress animations go on
            const VisualAuditReport report = auditWindow(screen.navigator.get());
            report.saveIfFailed(u"lan_share_"_s, what + (dark ? u"_dark"_s : u"_light"_s));
            QVERIFY2(report.passed(), qPrintable(what + (dark ? u" dark: "_s : u" light: "_s) + report.describe()));
        }
        applyAppTheme(false);
    }

    // The screen as it is now: nothing queued runs (the session is not
    // started yet), only the layouts settle.
    static void auditBeforeAnyEvent(const Screen& screen, const QString& what)
    {
        for (const bool dark : {false, true}) {
            applyAppTheme(dark);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const VisualAuditReport report = auditWindow(screen.navigator.get());
            report.saveIfFailed(u"lan_share_"_s, what + (dark ? u"_dark"_s : u"_light"_s));
            QVERIFY2(report.passed(), qPrintable(what + (dark ? u" dark: "_s : u" light: "_s) + report.describe()));
        }
        applyAppTheme(false);
    }

private slots:
    // Every test starts in the light theme; audit() restores it after its dark pass.
    void initTestCase() { applyAppTheme(false); }

    // The collector is started and the endpoint variable set before AnalyticsService is
    // constructed, so the service posts to the collector from its first event.
    void init()
    {
        m_env = makeLanPagesEnv();
        m_collector = std::make_unique<FakeServer>();
        QVERIFY(m_collector->start());
        m_collector->on(u"POST"_s, kCollectPath, Response{.status = 204});
        m_analyticsEndpoint = std::make_unique<ScopedEnv>("PARLOWEN_ANALYTICS_ENDPOINT",
                                                          (m_collector->baseUrl() + kCollectPath).toUtf8());
        m_analytics = std::make_unique<AnalyticsService>();
        m_analytics->start(u"G-TEST12345"_s, u"secret"_s);
        // The launch event is awaited and cleared, so each test counts only the events its own
        // steps cause.
        QVERIFY(m_collector->waitForRequests(1)); // app_launch
        m_collector->clear();

        // Two seconds lets a receiver with no sender give up well inside the tests' ten-second
        // waits.
        m_discovery = loopbackDiscovery(2s);
        m_signedIn = true;
        m_lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(LanSession::kLifetime);
        writeVideo(300 * 1024 + 17);
        // Emptied so copy and paste checks see only what the test puts there.
        QApplication::clipboard()->clear();
    }

    void cleanup()
    {
        // Navigators go first: their pages hold notifiers built from the environment's providers
        // and a raw pointer to the analytics service, both reset below.
        closeNavigatorAndWindows(m_sender.navigator);
        closeNavigatorAndWindows(m_receiver.navigator);
        m_sender.snacks.clear();
        m_receiver.snacks.clear();
        m_analytics.reset();
        m_analyticsEndpoint.reset();
        m_collector.reset();
        m_env.reset();
    }

    // ---- texts ----------------------------------------------------------------------------------

    void byteCounts_data()
    {
        // formatBytes rows: below zero clamps to 0 B, 1023 stays in bytes, 1536 is 1.5 KB with one
        // decimal, and TB is the last unit, so 2048 TiB reads 2048.0 TB.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << u"0 B"_s;
        QTest::newRow("negative") << qint64(-5) << u"0 B"_s;
        QTest::newRow("below a kilobyte") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("kilobytes") << qint64(1536) << u"1.5 KB"_s;
        QTest::newRow("a megabyte") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("no unit above TB") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << u"2048.0 TB"_s;
    }

    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(formatBytes(bytes), expected);
    }

    void countdown_data()
    {
        // The seconds are cut, not rounded: 299 400 ms is 299 s, shown 4:59; 245 000 ms is 4:05;
        // 500 ms is 0:00; a negative time gives the expired text.
        QTest::addColumn<qint64>("remainingMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("four minutes five") << qint64(245'000) << u"剩余 4:05 后过期"_s;
        QTest::newRow("a fresh session") << qint64(299'400) << u"剩余 4:59 后过期"_s;
        QTest::newRow("half a second") << qint64(500) << u"剩余 0:00 后过期"_s;
        QTest::newRow("past") << qint64(-1) << u"会话已过期"_s;
    }

    void countdown()
    {
        QFETCH(qint64, remainingMs);
        QFETCH(QString, expected);
        QCOMPARE(formatExpiryCountdown(std::chrono::milliseconds(remainingMs)), expected);
    }

    void codeGroups_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        // Only a code of exactly six characters is split three and three; five or seven are shown
        // unchanged.
        QTest::newRow("six digits") << u"123456"_s << u"123 456"_s;
        QTest::newRow("five digits") << u"12345"_s << u"12345"_s;
        QTest::newRow("seven digits") << u"1234567"_s << u"1234567"_s;
    }

    void codeGroups()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(formatCode(code), expected);
    }

    void progressCard_data()
    {
        // "moving" means the bar's maximum is 0, Qt's busy bar; it is expected with no total and
        // with a progress that is not a number.
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<bool>("moving");
        // Both figures in the total's unit.
        QTest::newRow("before the first chunk") << 0.0 << qint64(0) << qint64(0) << u"0 / 0 B"_s << u"0%"_s << true;
        // Both figures use the total's unit: 393 216 of 1 992 295 bytes is 0.375 MiB of about 1.9
        // MiB, shown 0.4 / 1.9 MB; 1.7 is held at 100%.
        QTest::newRow("half") << 0.5 << qint64(1048576) << qint64(2097152) << u"1.0 / 2.0 MB"_s << u"50%"_s << false;
        QTest::newRow("kilobytes of megabytes")
            << 0.2 << qint64(393216) << qint64(1992295) << u"0.4 / 1.9 MB"_s << u"20%"_s << false;
        QTest::newRow("bytes of kilobytes")
            << 0.33 << qint64(512) << qint64(1536) << u"0.5 / 1.5 KB"_s << u"33%"_s << false;
        QTest::newRow("beyond the end") << 1.7 << qint64(10) << qint64(10) << u"10 / 10 B"_s << u"100%"_s << false;
        QTest::newRow("not a number") << std::nan("") << qint64(0) << qint64(10) << u"0 / 10 B"_s << u"0%"_s << true;
    }

    void progressCard()
    {
        QFETCH(double, progress);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, bytes);
        QFETCH(QString, percent);
        QFETCH(bool, moving);
        LanTransferProgress card;
        // No status is given, so the status text must stay empty.
        card.setProgress(progress, done, total, u"a.mp4"_s, std::nullopt);
        QCOMPARE(card.bytesText(), bytes);
        QCOMPARE(card.percentText(), percent);
        QCOMPARE(card.bar()->maximum() == 0, moving);
        QCOMPARE(card.fileName(), u"a.mp4"_s);
        QCOMPARE(card.statusText(), QString());
    }

    // A window composed through OpenGL presents the whole window for each
    // repaint, on the thread that also moves the bytes: a new figure is
    // drawn in the one repaint the event loop makes, none during the call,
    // and once bytes have come, however few, the bar's moving without a
    // value stops asking for frames.
    void aFigureIsDrawnInOneRepaint()
    {
        // A plain window holds the card alone, so any repaint counted comes from the card.
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* card = new LanTransferProgress(&window);
        column->addWidget(card);
        window.resize(640, 240);
        // Zero of 1 GiB, with nothing yet taken, starts the busy animation the loop below must
        // stop.
        card->setProgress(0, 0, 1 << 30, u"a.mp4"_s, std::nullopt);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto animating = [card] {
            for (QAbstractAnimation* animation : card->bar()->findChildren<QAbstractAnimation*>()) {
                if (animation->state() == QAbstractAnimation::Running)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(animating());
        // The counters are installed once the animation runs, so they count only what each new
        // figure causes.
        FrameCounter frames(&window);
        PaintCounter painted(&window);
        // The first figure is 64 KiB of 1 GiB, about 0.006 %, the "however few" case; the second
        // is half.
        for (const qint64 done : {qint64(64 * 1024), qint64(512) << 20}) {
            const int before = frames.count;
            const int barBefore = painted.painted.value(card->bar());
            card->setProgress(double(done) / double(1 << 30), done, 1 << 30, u"a.mp4"_s, std::nullopt);
            // No window repaint may happen inside setProgress; the bar's paint comes later from
            // the event loop.
            QCOMPARE(frames.count, before);
            QTRY_VERIFY(painted.painted.value(card->bar()) > barBefore);
            QVERIFY(!animating());
        }
    }

    // ---- sign-in guard --------------------------------------------------------------------------

    void signedOutAsksToSignIn_data()
    {
        // Four rows: each of the two LAN routes with the sign-in button and with the back button.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("landsOn");
        for (const QString& route : {routes::lanShareSender, routes::lanShareReceiver}) {
            QTest::addRow("%s, login", qPrintable(route)) << route << u"loginButton"_s << routes::login;
            QTest::addRow("%s, back", qPrintable(route)) << route << u"backButton"_s << kHome;
        }
    }

    void signedOutAsksToSignIn()
    {
        QFETCH(QString, route);
        QFETCH(QString, button);
        QFETCH(QString, landsOn);
        // Both routes open on the sender screen; for the receiver route senderPage() is null,
        // hence the check below.
        m_signedIn = false;
        open(m_sender, route, QVariant::fromValue(m_video));
        QTRY_VERIFY(dialogButton(u"lanAuthRequiredDialog"_s, button));
        CompactAlertDialog* dialog = shownDialog(u"lanAuthRequiredDialog"_s);
        QCOMPARE(dialog->title(), u"需要登录"_s);
        auto* sender = senderPage();
        if (sender)
            QCOMPARE(sender->notifier()->state().phase, SenderPhase::idle);
        dialogButton(u"lanAuthRequiredDialog"_s, button)->click();
        QTRY_COMPARE(m_sender.route(), landsOn);
        // The LAN page is gone: the sign-in page replaced it, or back left it.
        const QStringList stack = landsOn == kHome ? QStringList{kHome} : QStringList{kHome, landsOn};
        QCOMPARE(m_sender.navigator->routeNames(), stack);
        // The event loop is drained first so a late session event would already have been posted.
        QVERIFY(drainEventLoop());
        QVERIFY(analyticsEvents(u"library_lan_share_session_created"_s).isEmpty());
    }

    // Escape leaves a page that holds no transfer, as its back arrow does.
    void escapeLeavesAPageWithoutATransfer_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("sender") << routes::lanShareSender;
        QTest::newRow("receiver") << routes::lanShareReceiver;
    }
    void escapeLeavesAPageWithoutATransfer()
    {
        QFETCH(QString, route);
        // The sender waits for its session first, so Escape is tested while no receiver is
        // connected.
        if (route == routes::lanShareSender)
            openSenderAndWaitForSession();
        else
            open(m_receiver, route);
        Screen& screen = route == routes::lanShareSender ? m_sender : m_receiver;
        QWidget* page = screen.navigator->currentPage();
        // The key goes to the page itself, the way the back arrow reaches it.
        QTest::keyClick(page, Qt::Key_Escape);
        QTRY_COMPARE(screen.route(), kHome);
        QCOMPARE(screen.navigator->routeNames(), QStringList{kHome});
    }

    // ---- sender ---------------------------------------------------------------------------------

    void senderOffersTheSessionAsQrAndCode()
    {
        open(m_sender, routes::lanShareSender, QVariant::fromValue(m_video));
        // Checked right after open(), before any event runs: the loading view is up and the
        // session is still to be created.
        QCOMPARE(senderPage()->currentView()->objectName(), u"loadingView"_s);
        QCOMPARE(viewLabelText(senderPage()->currentView(), "loadingText"), u"正在创建分享会话…"_s);
        auditBeforeAnyEvent(m_sender, u"sender loading"_s);
        QTRY_COMPARE_WITH_TIMEOUT(senderPage()->notifier()->state().phase, SenderPhase::waitingReceiver, 10000);
        QTRY_VERIFY(senderPage()->qrDisplay());
        const LanSession session = *senderPage()->notifier()->state().session;
        LanQrDisplay* qr = senderPage()->qrDisplay();
        // The code is shown as its first and last three characters with a blank between.
        QCOMPARE(qr->codeLabel()->text(), session.code.left(3) + u" "_s + session.code.right(3));
        // Only the prefix is compared, so the seconds already passed since the session was made do
        // not matter.
        QVERIFY(qr->countdown()->text().startsWith(u"剩余 4:5"_s));
        QVERIFY(qr->countdown()->isTicking());
        QWidget* view = senderPage()->currentView();
        QCOMPARE(viewLabelText(view, "videoTitle"), u"Lesson"_s);
        // 300 KiB plus 17 bytes formats as 300.0 KB, and the one subtitle track is counted.
        QCOMPARE(viewLabelText(view, "videoDetails"), u"300.0 KB · 1 条字幕"_s);
        audit(m_sender, u"sender waiting"_s);

        // The code on the clipboard without the blank.
        qr->codeChip()->click();
        QCOMPARE(QApplication::clipboard()->text(), session.code);
        QTRY_COMPARE(m_sender.snacks, QStringList{u"已复制会话码："_s + session.code});

        QTRY_COMPARE(analyticsEvents(u"library_lan_share_session_created"_s).size(), 1);
        const Json created = analyticsEvents(u"library_lan_share_session_created"_s).first();
        QCOMPARE(text(created, "video_id"), m_video.id);
        QCOMPARE(text(created, "session_id"), session.sessionId);

        // What a scanner reads from the card is the payload, exactly.
        const QString zbarimg = QStandardPaths::findExecutable(u"zbarimg"_s);
        if (zbarimg.isEmpty())
            QSKIP("zbarimg (zbar-tools, installed by scripts/setup) is missing: the QR code was not read back");
        const QString png = m_env->home.temp() + u"/qr.png"_s;
        QDir().mkpath(m_env->home.temp());
        // As the window shows it, the page around the card's corners.
        QWidget* window = m_sender.navigator.get();
        // The grab takes the card's rectangle from the whole window, so the pixels are what the
        // screen shows, page included.
        const QRect card(qr->qrCard()->mapTo(window, QPoint(0, 0)), qr->qrCard()->size());
        QVERIFY(window->grab(card).save(png));
        QProcess zbar;
        zbar.start(zbarimg, {u"--raw"_s, u"-q"_s, png});
        QVERIFY(zbar.waitForFinished(20000));
        QCOMPARE(zbar.exitCode(), 0);
        // The reader's raw output, trimmed of its newline, must equal the payload bytes exactly.
        QCOMPARE(zbar.readAllStandardOutput().trimmed(), session.toQrPayload());
    }

    void senderEndsAndSharesAgain_data()
    {
        QTest::addColumn<bool>("expire");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("phase");
        // Stopped by the button and expired by a short lifetime both end on the ending view and
        // report the same failure event with their own phase.
        QTest::newRow("stopped") << false << u"分享已停止"_s << u"cancelled"_s;
        QTest::newRow("expired") << true << u"会话已过期"_s << u"expired"_s;
    }

    void senderEndsAndSharesAgain()
    {
        QFETCH(bool, expire);
        QFETCH(QString, heading);
        QFETCH(QString, phase);
        // 1500 ms lets the session expire inside the five-second wait below.
        if (expire)
            m_lifetime = 1500ms;
        openSenderAndWaitForSession();
        const LanSession first = *senderPage()->notifier()->state().session;
        if (!expire)
            click(senderPage()->currentView(), "stopShareButton");
        QTRY_COMPARE_WITH_TIMEOUT(senderPage()->currentView()->objectName(), u"endingView"_s, 5000);
        QCOMPARE(viewLabelText(senderPage()->currentView(), "headingText"), heading);
        QVERIFY(!viewLabelText(senderPage()->currentView(), "messageText").isEmpty());
        audit(m_sender, u"sender ending "_s + phase);
        QTRY_COMPARE(analyticsEvents(u"library_lan_share_transfer_failed"_s).size(), 1);
        const Json failed = analyticsEvents(u"library_lan_share_transfer_failed"_s).first();
        QCOMPARE(text(failed, "phase"), phase);
        QCOMPARE(text(failed, "video_id"), m_video.id);
        QVERIFY(!text(failed, "reason").isEmpty());

        // A new session with a new code, QR code and countdown.
        m_lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(LanSession::kLifetime);
        click(senderPage()->currentView(), "shareAgainButton");
        QTRY_COMPARE_WITH_TIMEOUT(senderPage()->currentView()->objectName(), u"waitingView"_s, 10000);
        QTRY_VERIFY(senderPage()->qrDisplay());
        const LanSession second = *senderPage()->notifier()->state().session;
        // A new session id proves a new session, not the old one shown again.
        QVERIFY(second.sessionId != first.sessionId);
        QCOMPARE(senderPage()->qrDisplay()->payload(), QString::fromUtf8(second.toQrPayload()));
        QVERIFY(senderPage()->qrDisplay()->countdown()->text().startsWith(u"剩余 "_s));

        // Back while waiting: the share is cancelled without a question.
        senderPage()->requestBack();
        QTRY_COMPARE(m_sender.route(), kHome);
        QVERIFY(!shownDialog(u"lanStopTransferDialog"_s));
    }

    // The sender's figure is what the receiver's end has taken, not what was
    // queued for it, and it reaches 100 % only with the receiver's verdict.
    void senderFigureFollowsWhatTheReceiverTook()
    {
        // Less than the sender queues: all of it is written while the
        // receiver reads nothing.
        writeVideo(1536 * 1024);
        openSenderAndWaitForSession();
        SenderNotifier* notifier = senderPage()->notifier();
        StallingReceiver peer;
        // The port and code come from the sender's own state, as a scanner would read them.
        QVERIFY(peer.admit(notifier->serverPort(), notifier->state().session->code));
        QTRY_VERIFY(peer.types.contains(LanMessageType::manifest));
        peer.askAndStall();
        QTRY_COMPARE(notifier->state().phase, SenderPhase::transferring);
        QTRY_COMPARE(senderPage()->currentView()->objectName(), u"transferView"_s);
        LanTransferProgress* card = senderPage()->transferProgress();
        // Everything is written: the sender says it waits for the receiver,
        // whose buffers hold only a small part of the video.
        QTRY_VERIFY_WITH_TIMEOUT(notifier->state().statusMessage != u"正在传输…"_s, 10000);
        QTRY_COMPARE(card->statusText(), u"已全部发出，等待对方接收…"_s);
        // While the peer reads nothing, the sent count stays at or below 512 KiB, far short of the
        // 1.5 MiB written.
        QVERIFY2(notifier->state().bytesSent <= 512 * 1024, qPrintable(QString::number(notifier->state().bytesSent)));
        QVERIFY(notifier->state().transferProgress < 0.5);
        QVERIFY(card->percentText() != u"100%"_s);
        // The total shows as 1.5 MB whatever has been taken.
        QVERIFY(card->bytesText().endsWith(u" / 1.5 MB"_s));

        // The receiver reads on: the figure follows, short of the end until
        // the verdict.
        peer.resume();
        QTRY_VERIFY(peer.types.contains(LanMessageType::allComplete));
        QTRY_COMPARE(card->statusText(), u"等待对方校验…"_s);
        QCOMPARE(card->bytesText(), u"1.5 / 1.5 MB"_s);
        // Every byte is taken, yet without the verdict the card stops at 99%.
        QCOMPARE(card->percentText(), u"99%"_s);
        QCOMPARE(notifier->state().bytesSent, notifier->state().totalBytes);
        // The verdict frame alone moves the sender to completed and the progress to 1.0.
        peer.socket.write(LanProtocol::frame(LanMessageType::verified));
        QTRY_COMPARE(notifier->state().phase, SenderPhase::completed);
        QCOMPARE(notifier->state().transferProgress, 1.0);
        QTRY_COMPARE(senderPage()->currentView()->objectName(), u"completedView"_s);
    }

    // A new figure repaints the progress card alone, about ten times a
    // second however many chunks pass: the rest of the screen (the video
    // and receiver cards, the buttons, the bar above) is left as it was.
    void aFigureRepaintsOnlyTheProgressCard()
    {
        // 48 MiB keeps the transfer going over many chunks while the test counts repaints.
        writeVideo(48 * 1024 * 1024);
        openSenderAndWaitForSession();
        SenderNotifier* notifier = senderPage()->notifier();
        StallingReceiver peer;
        QVERIFY(peer.admit(notifier->serverPort(), notifier->state().session->code));
        QTRY_VERIFY(peer.types.contains(LanMessageType::manifest));
        peer.askAndStall();
        QTRY_COMPARE(senderPage()->currentView()->objectName(), u"transferView"_s);
        LanTransferProgress* card = senderPage()->transferProgress();
        // Bytes are flowing and the loop is drained before counting, so the paints of building the
        // view are left out.
        QTRY_VERIFY(notifier->state().bytesSent > 0);
        QVERIFY(drainEventLoop());
        PaintCounter counter(m_sender.navigator.get());
        auto* bytes = card->findChild<QLabel*>(u"bytesLabel"_s);
        QVERIFY(bytes);
        // Each step lets the peer take 2 MiB more; the figure must change and the byte label must
        // have been painted at least once more each time.
        for (int step = 0; step < 3; ++step) {
            const QString before = card->bytesText();
            peer.readOn(2 * 1024 * 1024);
            QTRY_VERIFY(card->bytesText() != before);
            QTRY_VERIFY(counter.painted.value(bytes) > step);
        }
        // The rest of the video at full speed, hundreds of chunks: the card
        // is repainted about ten times a second, not per chunk.
        const int paintedBefore = counter.painted.value(bytes);
        QElapsedTimer clock;
        clock.start();
        peer.resume();
        QTRY_VERIFY_WITH_TIMEOUT(peer.types.contains(LanMessageType::allComplete), 30000);
        const qint64 ms = clock.elapsed();
        QTRY_COMPARE(card->statusText(), u"等待对方校验…"_s);
        const int repaints = counter.painted.value(bytes) - paintedBefore;
        QVERIFY2(repaints <= 3 + 3 * ms / 200, qPrintable(u"%1 repaints in %2 ms"_s.arg(repaints).arg(ms)));
        QVERIFY(drainEventLoop());
        QStringList others;
        // Each painted widget that is not the card, inside it or around it is listed by class and
        // object name.
        for (auto it = counter.painted.cbegin(); it != counter.painted.cend(); ++it) {
            auto* widget = qobject_cast<QWidget*>(it.key());
            if (widget && !onTheWayTo(widget, card))
                others << QString::fromLatin1(widget->metaObject()->className()) + u'#' + widget->objectName();
        }
        QVERIFY2(others.isEmpty(), qPrintable(others.join(u", "_s)));
    }

    void senderAsksBeforeLeavingATransfer()
    {
        writeVideo(48 * 1024 * 1024);
        openSenderAndWaitForSession();
        SenderNotifier* notifier = senderPage()->notifier();
        StallingReceiver peer;
        QVERIFY(peer.admit(notifier->serverPort(), notifier->state().session->code));
        // The sender waits for approval once the connect request arrives, and reports the
        // receiver's platform taken from that request.
        QTRY_COMPARE(notifier->state().phase, SenderPhase::awaitingApproval);
        QTRY_VERIFY(peer.types.contains(LanMessageType::manifest));
        QTRY_COMPARE(analyticsEvents(u"library_lan_share_request_confirmed"_s).size(), 1);
        QCOMPARE(text(analyticsEvents(u"library_lan_share_request_confirmed"_s).first(), "receiver_platform"),
                 u"Windows"_s);
        peer.askAndStall();
        QTRY_COMPARE(notifier->state().phase, SenderPhase::transferring);
        QTRY_COMPARE(senderPage()->currentView()->objectName(), u"transferView"_s);
        // The receiver's name, as the connect request gave it, is shown on the transfer view.
        QCOMPARE(viewLabelText(senderPage()->currentView(), "receiverName"), u"Windows PC"_s);
        QTRY_VERIFY(notifier->state().bytesSent > 0);
        // Real time: the sender fills the socket up to the stalled receiver;
        // nothing marks when it stops.
        QTest::qWait(300);
        const qint64 sentBeforeQuestion = notifier->state().bytesSent;
        // Less than the whole file was sent, so the peer is still holding the transfer when the
        // question is asked.
        QVERIFY(sentBeforeQuestion < m_video.fileSize); // held by the receiver
        QVERIFY(senderPage()->transferProgress()->bytesText().endsWith(u" / 48.0 MB"_s));
        audit(m_sender, u"sender transfer"_s);

        // "继续传输" keeps the transfer; the peer reads on and it moves.
        // Escape asks as the back arrow does.
        QTest::keyClick(senderPage(), Qt::Key_Escape);
        QTRY_VERIFY(dialogButton(u"lanStopTransferDialog"_s, u"keepButton"_s));
        QCOMPARE(shownDialog(u"lanStopTransferDialog"_s)->title(), u"正在传输"_s);
        QCOMPARE(dialogButton(u"lanStopTransferDialog"_s, u"keepButton"_s)->text(), u"继续传输"_s);
        dialogButton(u"lanStopTransferDialog"_s, u"keepButton"_s)->click();
        QTRY_VERIFY(!shownDialog(u"lanStopTransferDialog"_s));
        QCOMPARE(m_sender.route(), routes::lanShareSender);
        QCOMPARE(notifier->state().phase, SenderPhase::transferring);
        // The peer reads 2 MiB more to show the kept transfer still moves.
        peer.readOn(2 * 1024 * 1024);
        QTRY_VERIFY(notifier->state().bytesSent > sentBeforeQuestion);

        // "中断" cancels: the receiver is told and the page goes. The first
        // question ends a turn after its dialog hides, and a back asked
        // before that is ignored: ask until the question is up again.
        QTRY_VERIFY((senderPage()->requestBack(), dialogButton(u"lanStopTransferDialog"_s, u"stopButton"_s)));
        dialogButton(u"lanStopTransferDialog"_s, u"stopButton"_s)->click();
        QTRY_COMPARE(m_sender.route(), kHome);
        // The peer reads again so it can receive the cancel frame; a closed socket is accepted
        // too.
        peer.resume();
        QTRY_VERIFY(peer.types.contains(LanMessageType::senderCancel)
                    || peer.socket.state() != QTcpSocket::ConnectedState);
        QTRY_COMPARE(analyticsEvents(u"library_lan_share_transfer_failed"_s).size(), 1);
        QCOMPARE(text(analyticsEvents(u"library_lan_share_transfer_failed"_s).first(), "phase"), u"cancelled"_s);
    }

    void senderShowsTheReceiversFailedCheck()
    {
        openSenderAndWaitForSession();
        SenderNotifier* notifier = senderPage()->notifier();
        StallingReceiver peer;
        QVERIFY(peer.admit(notifier->serverPort(), notifier->state().session->code));
        QTRY_VERIFY(peer.types.contains(LanMessageType::manifest));
        // The ready frame is written with reading still on, so the peer takes the whole video and
        // sees allComplete.
        peer.socket.write(LanProtocol::jsonFrame(LanMessageType::ready, LanProtocol::ready(u"b2"_s, {0})));
        QTRY_VERIFY_WITH_TIMEOUT(peer.types.contains(LanMessageType::allComplete), 10000);
        // The failed check frame is sent with an empty payload in place of the verdict.
        peer.socket.write(LanProtocol::frame(LanMessageType::verificationFailed, {}));
        QTRY_COMPARE(senderPage()->currentView()->objectName(), u"endingView"_s);
        // The same text is shown on the page and sent as the failure event's reason.
        const QString message = u"对方校验文件失败，请重新传输。"_s;
        QCOMPARE(viewLabelText(senderPage()->currentView(), "headingText"), u"分享失败"_s);
        QCOMPARE(viewLabelText(senderPage()->currentView(), "messageText"), message);
        audit(m_sender, u"sender failed"_s);
        QTRY_COMPARE(analyticsEvents(u"library_lan_share_transfer_failed"_s).size(), 1);
        const Json failed = analyticsEvents(u"library_lan_share_transfer_failed"_s).first();
        QCOMPARE(text(failed, "phase"), u"failed"_s);
        QCOMPARE(text(failed, "reason"), message);
    }

    // ---- both pages -----------------------------------------------------------------------------

    void videoGoesFromOnePageToTheOther_data()
    {
        // serverStatus is what the library's server answers when the received video is registered;
        // a 500 must show the sync note on the completed view.
        QTest::addColumn<int>("serverStatus");
        QTest::addColumn<bool>("syncNote");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("registered on the server") << 201 << false << u"lesson one.mp4"_s;
        QTest::newRow("server registration failed") << 500 << true << u"lesson one.mp4"_s;
        // Names the file system cannot take as they are still arrive, made safe.
        QTest::newRow("emoji joiner in the name") << 201 << false << u"family 👨\u200d👩\u200d👧.mp4"_s;
        QTest::newRow("80 Chinese characters") << 201 << false << QString(80, QChar(0x8bfe)) + u".mp4"_s;
        QTest::newRow("characters Windows forbids") << 201 << false << u"a:b|c?.mp4"_s;
    }

    void videoGoesFromOnePageToTheOther()
    {
        QFETCH(int, serverStatus);
        QFETCH(bool, syncNote);
        QFETCH(QString, fileName);
        // The source file is renamed on disk so the row's name travels with the video.
        if (fileName != m_video.fileName) {
            const QString renamed = QFileInfo(m_video.filePath).absolutePath() + u'/' + fileName;
            QVERIFY(QFile::rename(m_video.filePath, renamed));
            m_video.fileName = fileName;
            m_video.filePath = renamed;
        }
        // Only failing rows replace the answer for the videos path; 201 rows keep the
        // environment's own handler.
        if (serverStatus != 201)
            m_env->server->on(u"POST"_s, StudyRepository::kVideosPath,
                              Response::text("{}", serverStatus, "application/json"));
        openSenderAndWaitForSession();
        const QString code = senderPage()->notifier()->state().session->code;
        // The receiver opens second, so the sender's session already exists to be found.
        open(m_receiver, routes::lanShareReceiver);
        QCOMPARE(receiverPage()->currentView()->objectName(), u"manualView"_s);
        QCOMPARE(receiverPage()->tabBar()->tabText(0), u"输入会话码"_s);
        QTRY_VERIFY(receiverPage()->codeInput()->field()->hasFocus());
        audit(m_receiver, u"receiver manual"_s);

        // The connecting and receiving views are audited as they first show,
        // and back while receiving asks; the answer keeps the transfer.
        QStringList audited;
        bool askedWhileReceiving = false;
        // The connection's context object, destroyed at the end of the test, which also drops the
        // lambda.
        QObject watching;
        connect(receiverPage()->notifier(), &ReceiverNotifier::stateChanged, &watching,
                [&](const ReceiverState&, const ReceiverState& next) {
                    const QString view = receiverPage()->currentView()->objectName();
                    if (audited.contains(view) || (view != u"connectingView"_s && view != u"receivingView"_s))
                        return;
                    audited << view;
                    if (next.phase == ReceiverPhase::receiving) {
                        receiverPage()->requestBack();
                        askedWhileReceiving = dialogButton(u"lanStopReceiveDialog"_s, u"keepButton"_s) != nullptr;
                        if (askedWhileReceiving) {
                            QCOMPARE(shownDialog(u"lanStopReceiveDialog"_s)->title(), u"正在接收"_s);
                            dialogButton(u"lanStopReceiveDialog"_s, u"keepButton"_s)->click();
                        }
                    }
                    audit(m_receiver, u"receiver "_s + view);
                });
        // Typing the sixth digit connects at once.
        QTest::keyClicks(receiverPage()->codeInput()->field(), code);
        // Allows twenty seconds for discovery, the transfer and the receiver's check.
        QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->notifier()->state().phase, ReceiverPhase::completed, 20000);
        // Both views were seen, connecting first.
        QCOMPARE(audited, (QStringList{u"connectingView"_s, u"receivingView"_s}));
        QVERIFY(askedWhileReceiving);
        QCOMPARE(m_receiver.route(), routes::lanShareReceiver);
        QCOMPARE(receiverPage()->currentView()->objectName(), u"completedView"_s);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "headingText"), u"接收完成"_s);
        QCOMPARE(receiverPage()->currentView()->findChild<QLabel*>(u"syncNote"_s)->isVisible(), syncNote);
        audit(m_receiver, u"receiver completed"_s);

        QTRY_COMPARE_WITH_TIMEOUT(senderPage()->currentView()->objectName(), u"completedView"_s, 5000);
        QCOMPARE(viewLabelText(senderPage()->currentView(), "messageText"), u"对方已成功接收 "_s + fileName + u"。"_s);
        audit(m_sender, u"sender completed"_s);
        // The receiver keeps the whole file under a name its file system takes.
        const QList<Video> received = awaitTask(m_env->repository().getAllVideos(DataSpace::forProfile(kProfile)));
        QCOMPARE(received.size(), 1);
        QVERIFY2(QFileInfo(received.first().filePath).size() == m_video.fileSize,
                 qPrintable(received.first().filePath));
        QVERIFY(QFileInfo(received.first().filePath).fileName().toUtf8().size() <= 255);

        QTRY_COMPARE(analyticsEvents(u"library_lan_scan_manual_code_submitted"_s).size(), 1);
        QCOMPARE(text(analyticsEvents(u"library_lan_scan_manual_code_submitted"_s).first(), "entry_mode"),
                 u"manual_code"_s);
        QTRY_COMPARE(analyticsEvents(u"library_lan_scan_transfer_completed"_s).size(), 1);
        QTRY_COMPARE(analyticsEvents(u"library_lan_scan_branch_resolved"_s).size(), 1);
        const QList<Json> branches = analyticsEvents(u"library_lan_scan_branch_resolved"_s);
        QCOMPARE(branches.size(), 1);
        // A new video on the receiver resolves to the full_import branch, reported alike in both
        // events.
        QCOMPARE(text(branches.first(), "branch"), u"full_import"_s);
        QCOMPARE(text(analyticsEvents(u"library_lan_scan_transfer_completed"_s).first(), "branch"), u"full_import"_s);
        QTRY_COMPARE(analyticsEvents(u"library_lan_share_transfer_completed"_s).size(), 1);

        // Each side leaves by its own button and lands on home.
        click(receiverPage()->currentView(), "backToLibraryButton");
        QTRY_COMPARE(m_receiver.route(), kHome);
        click(senderPage()->currentView(), "backToLibraryButton");
        QTRY_COMPARE(m_sender.route(), kHome);
    }

    // ---- receiver -------------------------------------------------------------------------------

    void receiverFailureThenRetry()
    {
        // No sender announces this code: discovery gives up.
        open(m_receiver, routes::lanShareReceiver);
        QTest::keyClicks(receiverPage()->codeInput()->field(), u"424242"_s);
        QTRY_COMPARE_WITH_TIMEOUT(receiverPage()->currentView()->objectName(), u"errorView"_s, 10000);
        const ReceiverState state = receiverPage()->notifier()->state();
        QCOMPARE(state.phase, ReceiverPhase::failed);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "headingText"), u"接收失败"_s);
        const QString message = viewLabelText(receiverPage()->currentView(), "messageText");
        QVERIFY(!message.isEmpty());
        audit(m_receiver, u"receiver error"_s);
        QTRY_COMPARE(analyticsEvents(u"library_lan_scan_transfer_failed"_s).size(), 1);
        const Json failed = analyticsEvents(u"library_lan_scan_transfer_failed"_s).first();
        QCOMPARE(text(failed, "phase"), u"failed"_s);
        QCOMPARE(text(failed, "reason"), message);
        // Nothing was learned about the sender, so the branch is reported as unknown.
        QCOMPARE(text(failed, "branch"), u"unknown"_s);

        // Retry builds a new notifier; the pointer comparison shows the old one was replaced, not
        // reset.
        ReceiverNotifier* before = receiverPage()->notifier();
        click(receiverPage()->currentView(), "retryButton");
        // The manual view, the new notifier's idle state and the empty field are checked with no
        // wait.
        QCOMPARE(receiverPage()->currentView()->objectName(), u"manualView"_s);
        QVERIFY(receiverPage()->notifier() != before);
        QCOMPARE(receiverPage()->notifier()->state().phase, ReceiverPhase::idle);
        QCOMPARE(receiverPage()->codeInput()->field()->text(), QString());
    }

    // The sixth digit connects at once and the connecting view takes the
    // code entry's place, its "取消" about where "连接发送端" was. A click
    // meant for that, landing on "取消" as it appears, leaves the search
    // running, and so does Space there at once; once armed, the button
    // cancels as before, by mouse and by keyboard.
    void aClickMeantForConnectDoesNotCancel_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("mouse") << false;
        QTest::newRow("tab, then space") << true;
    }

    void aClickMeantForConnectDoesNotCancel()
    {
        QFETCH(bool, keyboard);
        // A search of sixty seconds keeps the connecting view up for the whole test.
        m_discovery = loopbackDiscovery(60s); // no sender: the search outlasts the test
        open(m_receiver, routes::lanShareReceiver);
        QTRY_VERIFY(receiverPage()->codeInput()->field()->hasFocus());
        QTest::keyClicks(receiverPage()->codeInput()->field(), u"424242"_s);
        // The connecting view replaces the code entry during the keyClicks call, before any event
        // runs.
        QCOMPARE(receiverPage()->currentView()->objectName(), u"connectingView"_s);
        auto* cancel = receiverPage()->currentView()->findChild<QPushButton*>(u"cancelButton"_s);
        QVERIFY(cancel && cancel->isVisible() && cancel->isEnabled());
        if (keyboard) {
            QVERIFY(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // A single Tab from where focus is puts it on the cancel button.
            QVERIFY(cancel->hasFocus());
        }
        const auto press = [&] {
            if (keyboard)
                QTest::keyClick(cancel, Qt::Key_Space);
            else
                QTest::mouseClick(cancel, Qt::LeftButton);
        };
        // The first press comes at once, while the button is not yet armed, and the drained loop
        // shows the search still running.
        press();
        QVERIFY(drainEventLoop());
        QCOMPARE(receiverPage()->currentView()->objectName(), u"connectingView"_s);
        QVERIFY(receiverPage()->notifier()->state().phase != ReceiverPhase::cancelled);

        // The button's armed property turns true after a delay, which QTRY waits for.
        QTRY_VERIFY(cancel->property("armed").toBool());
        press();
        // Once armed, the same press cancels and the error view says so.
        QTRY_COMPARE(receiverPage()->notifier()->state().phase, ReceiverPhase::cancelled);
        QCOMPARE(receiverPage()->currentView()->objectName(), u"errorView"_s);
        QCOMPARE(viewLabelText(receiverPage()->currentView(), "headingText"), u"已取消"_s);
    }

    void codeEntry_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pressConnect");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("submitted");
        QTest::addColumn<QStringList>("snacks");
        // Five digits and connect give a snack asking for six and no submit; letters are dropped
        // as typed; a pasted text keeps its digits only, up to six, and submits at six; a paste
        // with no digits leaves the field as it was.
        QTest::newRow("five digits and connect")
            << QString() << u"12345"_s << true << u"12345"_s << false << QStringList{u"请输入 6 位会话码"_s};
        QTest::newRow("letters are refused") << QString() << u"12a3"_s << false << u"123"_s << false << QStringList();
        QTest::newRow("paste eight digits with separators")
            << u"12-34 56 78"_s << QString() << false << u"123456"_s << true << QStringList();
        QTest::newRow("paste without digits") << u"abc-"_s << u"12"_s << false << u"12"_s << false << QStringList();
        QTest::newRow("paste three digits") << u"9 8 7"_s << QString() << false << u"987"_s << false << QStringList();
    }

    void codeEntry()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, typed);
        QFETCH(bool, pressConnect);
        QFETCH(QString, field);
        QFETCH(bool, submitted);
        QFETCH(QStringList, snacks);
        open(m_receiver, routes::lanShareReceiver);
        LanSessionCodeInput* input = receiverPage()->codeInput();
        QStringList codes;
        QObject watching;
        // An entry is added whenever the notifier leaves idle, which only a submitted code does
        // here.
        connect(receiverPage()->notifier(), &ReceiverNotifier::stateChanged, &watching,
                [&codes](const ReceiverState& previous, const ReceiverState&) {
                    if (previous.phase == ReceiverPhase::idle)
                        codes << u"left idle"_s;
                });
        if (!typed.isEmpty())
            QTest::keyClicks(input->field(), typed);
        if (!clipboard.isEmpty()) {
            QApplication::clipboard()->setText(clipboard);
            input->pasteAction()->trigger();
        }
        if (pressConnect)
            input->connectButton()->click();
        QCOMPARE(input->field()->text(), field);
        // Waits for the snacks, which the overlay shows after the calls above return.
        QTRY_COMPARE(m_receiver.snacks, snacks);
        QCOMPARE(!codes.isEmpty(), submitted);
        QTRY_COMPARE(analyticsEvents(u"library_lan_scan_manual_code_submitted"_s).size(), submitted ? 1 : 0);
        if (submitted) {
            // After a pasted code the cursor sits after the sixth digit.
            QCOMPARE(input->field()->cursorPosition(), 6);
            // Back while looking for the sender: no question, the search stops.
            receiverPage()->requestBack();
            QTRY_COMPARE(m_receiver.route(), kHome);
            QVERIFY(!shownDialog(u"lanStopReceiveDialog"_s));
        }
    }
};

// QTEST_MAIN makes the QApplication the widget tests need and runs every private slot as a test.
QTEST_MAIN(TstLanSharePages)
#include "tst_lan_share_pages.moc"
