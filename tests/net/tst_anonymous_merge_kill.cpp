// The merge killed with SIGKILL at random points (a driver process against
// this test's server and database), then run again to completion: nothing
// local is lost and nothing reaches the server twice.
#include "support/anonymous_merge_world.h"
#include "support/library_test_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::StudyServerModel;

namespace {

constexpr qint64 kProfile = 5;

} // namespace

class TstAnonymousMergeKill : public QObject {
    Q_OBJECT

private slots:
    void killedAndRerun_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("strategy");
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
            QTest::addRow("seed %u", seed) << seed << int(seed % 2);
    }
    void killedAndRerun()
    {
        QFETCH(quint32, seed);
        QFETCH(int, strategy);
        test::LibraryTestEnv env;
        StudyServerModel model(*env.server);
        model.addProfile(kProfile, u"Main"_s, true);
        env.server->on(
            u"POST"_s, u"/api/accounts/login/username/"_s,
            test::Response::text(R"({"token":"tok","user":{"id":7,"username":"ann"}})", 200, "application/json"));
        const QString media = env.home.root() + u"/media"_s;
        test::seedMergeFixture(env.repository(), env.providers->read(databaseServiceProvider), media);
        env.providers.reset(); // the driver owns the database from here

        const QString driver = QCoreApplication::applicationDirPath() + u"/anonymous_merge_driver"_s;
        const QStringList args{
            env.server->baseUrl(),     env.home.root() + u"/library.db"_s,  QString::number(kProfile),
            QString::number(strategy), QCoreApplication::applicationName(), QCoreApplication::organizationName()};
        QRandomGenerator random(seed);
        int kills = 0;
        int exitCode = -1;
        for (int run = 0; run < 12 && exitCode != 0; ++run) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(driver, args);
            QVERIFY(process.waitForStarted(5000));
            // The first runs are cut off after a random number of requests
            // (a full run makes about a dozen) and a random moment more, so
            // the cuts fall between any two steps and inside local writes;
            // the last runs may finish.
            const int seen = env.server->requestCount();
            const int cutAfter = run < 5 ? int(random.bounded(1, 13)) : 1000;
            (void)QTest::qWaitFor(
                [&] {
                    return process.state() == QProcess::NotRunning || env.server->requestCount() >= seen + cutAfter;
                },
                20000);
            if (process.state() != QProcess::NotRunning)
                QTest::qWait(int(random.bounded(0, 6))); // the kill lands at a random moment: part of the scenario
            if (process.state() != QProcess::NotRunning) {
                ::kill(pid_t(process.processId()), SIGKILL);
                QVERIFY(process.waitForFinished(5000));
                ++kills;
                continue;
            }
            exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        }
        QCOMPARE(exitCode, 0);
        qInfo("seed %u: %d kills, %d requests", seed, kills, env.server->requestCount());
        QVERIFY(kills > 0);

        env.restart();
        const QStringList losses = test::mergeLosses(env.repository(), env.providers->read(databaseServiceProvider),
                                                     media, kProfile);
        QVERIFY2(losses.isEmpty(), qPrintable(losses.join(u"; "_s)));
        QCOMPARE(test::awaitTask(env.repository().getAllVideos(DataSpace::anon)).size(), 0);
        QCOMPARE(test::awaitTask(env.repository().getAllVideos(DataSpace::forProfile(kProfile))).size(), 3);
        const QStringList twice = test::mergeServerProblems(model, media, kProfile);
        QVERIFY2(twice.isEmpty(), qPrintable(twice.join(u"; "_s)));
    }
};

QTEST_GUILESS_MAIN(TstAnonymousMergeKill)
#include "tst_anonymous_merge_kill.moc"
#include "infra/db/database_providers.h"
