// The start of the application removes what runs killed with it left: the
// temporary file of an MKV export beside its target, a LAN transfer's folder
// in the private temporary root. The user's files stay.

#include "app/start_up.h"
#include "core/storage/app_path_service.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/library/application/mkv_export_service.h"
#include "host_api/host_interface.h"
#include "host_api/method_channel.h"
#include "host_api/platform_service_registry.h"
#include "support/service_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>
#include <QWidget>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

} // namespace

class TstStartUpLeftovers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // libmpv refuses to start unless numbers are formatted the C way.
        std::setlocale(LC_NUMERIC, "C");
    }

    void startRemovesWhatKilledRunsLeft()
    {
        test::ServiceSandbox sandbox;
        const QString videos = sandbox.home().documents() + u"/videos"_s;
        // An export killed while it wrote: its hidden file, and its record
        // that no running export holds (tst_leftover_files kills a real one).
        const QString leftover = videos + u"/.movie.parlowen-1765870000000000.tmp.mkv"_s;
        writeFile(leftover, QByteArray(4096, 'x'));
        writeFile(MkvExportService::defaultRecordsFolder(AppPathService::instance()) + u"/killed.path"_s,
                  QFile::encodeName(leftover));
        const QString transfer = ReceiverNotifier::defaultTemporaryRoot() + u'/'
            + QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeFile(transfer + u"/0-clip.mp4"_s, QByteArray(4096, 'v'));
        const QStringList usersFiles{videos + u"/movie.mkv"_s, videos + u"/.other.parlowen-2.tmp.mkv"_s,
                                     ReceiverNotifier::defaultTemporaryRoot() + u"/notes/a.txt"_s};
        for (const QString& path : usersFiles)
            writeFile(path, "the user's");

        QWidget window;
        MethodChannelRegistry channels;
        PlatformServiceRegistry services;
        HostInterface host;
        host.window = &window;
        host.channels = &channels;
        host.platformServices = &services;
        auto startUp = std::make_unique<StartUp>(host);
        QCOMPARE(startUp->run(), kAppStarted);

        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(leftover) && !QFileInfo::exists(transfer), 10000);
        for (const QString& path : usersFiles)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        startUp.reset();
    }
};

QTEST_MAIN(TstStartUpLeftovers)
#include "tst_start_up_leftovers.moc"
