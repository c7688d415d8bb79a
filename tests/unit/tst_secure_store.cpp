/*
 * Exercises SecureStoreImpl over an owner-only JSON file, SecureStoreDocument's key-by-key
 * merging, and the device identifier's separate copy. init gives each test function a fresh
 * temporary home and resets the preferences and path singletons, and cleanup undoes this in
 * reverse. makeStore builds a new store over the same m_path on every call. Opening a second store
 * therefore checks what the first one persisted, not what it holds in memory. The legacy
 * preferences file lives in the same support folder, and the store reads moved values from it and
 * removes them.
 */
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store.h"
#include "core/storage/secure_store_document.h"
#include "core/storage/secure_store_file_backend.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file-type bits.
// A directory with mode 041777 yields 01777. When stat fails it returns 0, which matches none of
// the modes the tests expect.
mode_t fileMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace

class TstSecureStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    // init does not create this file; the first write through a store does.
    QString m_path;
    // Each store receives this by reference, so it must outlive every store made in a test
    // function.
    std::unique_ptr<PreferencesStore> m_preferences;

    // Returns a fresh store on every call; reopening through a new instance is how persistence is
    // checked.
    std::unique_ptr<SecureStoreImpl> makeStore()
    {
        return std::make_unique<SecureStoreImpl>(
            *m_preferences, std::make_unique<FileSecureStoreBackend>(m_path, makePlainSecureStoreCodec()));
    }

private slots:
    // The singletons are reset after the temporary home exists, so the path service and
    // PreferencesStore::instance() are built again inside this home. The first test depends on
    // that.
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        QVERIFY(m_home->isValid());
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        m_path = m_home->root() + u"/support/secure_store.json"_s;
        m_preferences = std::make_unique<PreferencesStore>(m_home->root() + u"/support/preferences.json"_s);
    }

    // Tears down in the reverse order of init, with the singletons reset again before the home is
    // removed.
    void cleanup()
    {
        m_preferences.reset();
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        m_home.reset();
    }

    void defaultFileLivesInTheApplicationSupportFolder()
    {
        QCOMPARE(SecureStoreImpl::defaultFilePath(),
                 AppPathService::applicationSupportDirectory() + u"/secure_store.json"_s);
        QVERIFY(SecureStoreImpl::defaultFilePath().startsWith(m_home->root()));
        // A store given only the preferences picks a backend itself; here it chooses "file" at the
        // default path.
        SecureStoreImpl store(PreferencesStore::instance());
        QCOMPARE(store.backend().name(), u"file"_s);
        store.write(u"k"_s, u"v"_s);
        QVERIFY(QFileInfo::exists(SecureStoreImpl::defaultFilePath()));
    }

    // Overwriting keeps the last value, "def". An empty text is stored as present, not as absent.
    // Removing a key that was never written raises nothing. Both remove and clear reach the disk,
    // and the file itself remains after clear.
    void valuesRoundTripAndPersist()
    {
        {
            auto store = makeStore();
            QCOMPARE(store->read(u"auth_token"_s), std::nullopt);
            store->write(u"auth_token"_s, u"tok-中文"_s);
            store->write(u"device_uuid"_s, u"abc"_s);
            store->write(u"device_uuid"_s, u"def"_s);
            store->write(u"empty"_s, QString());
            QCOMPARE(store->read(u"auth_token"_s), std::optional<QString>(u"tok-中文"_s));
            QCOMPARE(store->read(u"empty"_s), std::optional<QString>(QString()));
        }
        auto reopened = makeStore();
        QCOMPARE(reopened->read(u"auth_token"_s), std::optional<QString>(u"tok-中文"_s));
        QCOMPARE(reopened->read(u"device_uuid"_s), std::optional<QString>(u"def"_s));
        reopened->remove(u"auth_token"_s);
        reopened->remove(u"never_written"_s);
        QCOMPARE(makeStore()->read(u"auth_token"_s), std::nullopt);
        reopened->clear();
        QCOMPARE(makeStore()->read(u"device_uuid"_s), std::nullopt);
        QVERIFY(QFileInfo::exists(m_path));
    }

    void fileIsOwnerOnlyWhateverTheUmask()
    {
        // With umask 0, a plain create would take whatever mode it asks for, so a 0600 result must
        // come from the store itself. The umask is restored before the checks, so a failing
        // QCOMPARE cannot leave the process at 0.
        const mode_t previous = ::umask(0);
        auto store = makeStore();
        store->write(u"auth_token"_s, u"secret"_s);
        ::umask(previous);
        QCOMPARE(fileMode(m_path), mode_t(0600));
        store->write(u"auth_token"_s, u"secret2"_s);
        QCOMPARE(fileMode(m_path), mode_t(0600));
    }

    // Whatever an older build, a backup tool or the user left, reading the
    // store makes the file and its folder the user's alone again.
    void looseModesAreTightenedOnRead_data()
    {
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("expectedFolderMode");
        QTest::newRow("readable by all") << 0644 << 0755 << 0700;
        QTest::newRow("writable by all") << 0666 << 0777 << 0700;
        QTest::newRow("executable, group folder") << 0700 << 0770 << 0700;
        QTest::newRow("already tight") << 0600 << 0700 << 0700;
        // For every row, including this one, the file is still set to 0600; only a sticky folder
        // keeps its own mode.
        QTest::newRow("shared sticky folder left alone") << 0640 << 01777 << 01777;
    }
    // The file is written by hand and loosened before any store exists, so the tightening can only
    // happen while the new store reads.
    void looseModesAreTightenedOnRead()
    {
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(int, expectedFolderMode);
        const QString folder = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"auth_token":"tok"})");
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(fileMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);

        QCOMPARE(makeStore()->read(u"auth_token"_s), std::optional<QString>(u"tok"_s));
        // Qualified because the fetched int named fileMode hides the helper function inside this
        // scope.
        QCOMPARE(::fileMode(m_path), mode_t(0600));
        QCOMPARE(::fileMode(folder), mode_t(expectedFolderMode));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    void writesReplaceTheFileAtomically()
    {
        auto store = makeStore();
        store->write(u"a"_s, u"1"_s);
        const QByteArray before = readAll(m_path);
        // A second name for the old file: an in-place write would change it,
        // a replacement by rename leaves it alone.
        const QString link = m_home->root() + u"/old-store-link"_s;
        QCOMPARE(::link(QFile::encodeName(m_path).constData(), QFile::encodeName(link).constData()), 0);
        store->write(u"b"_s, u"2"_s);
        QCOMPARE(readAll(link), before);
        QVERIFY(readAll(m_path).contains("\"b\":\"2\""));
        // No temporary files are left behind.
        const QStringList leftovers = QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files);
        // Only files are listed, so any temporary file left beside the store after the rename
        // makes this list longer than one.
        QCOMPARE(leftovers, (QStringList{u"secure_store.json"_s}));
    }

    // A throwing write leaves the store's values as they were: "a" still reads "1" and "b" stays
    // absent. The folder in the file's place is not removed.
    void failedWriteChangesNothing()
    {
        auto store = makeStore();
        store->write(u"a"_s, u"1"_s);
        // The file's place taken by a folder: the replacement cannot land.
        QVERIFY(QFile::remove(m_path));
        QVERIFY(QDir().mkpath(m_path + u"/blocker"_s));
        QVERIFY_THROWS_EXCEPTION(AppError, store->write(u"b"_s, u"2"_s));
        QCOMPARE(store->read(u"a"_s), std::optional<QString>(u"1"_s));
        QCOMPARE(store->read(u"b"_s), std::nullopt);
        QVERIFY(QFileInfo(m_path).isDir());
    }

    void corruptFileIsMovedAsideNotOverwritten()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A JSON text cut off mid-string, so it cannot be parsed.
            file.write("{\"auth_token\": \"half");
        }
        // Set before the store is made and read, because the warning is expected during that step.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"unreadable store moved aside"_s));
        auto store = makeStore();
        QCOMPARE(store->read(u"auth_token"_s), std::nullopt);
        const QStringList aside =
            QDir(QFileInfo(m_path).absolutePath()).entryList({u"secure_store.json.corrupt-*"_s}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QFileInfo(m_path).absolutePath() + u'/' + aside.first()),
                 QByteArray("{\"auth_token\": \"half"));
        store->write(u"auth_token"_s, u"new"_s);
        QCOMPARE(makeStore()->read(u"auth_token"_s), std::optional<QString>(u"new"_s));
    }

    // Only text members are values; the number 2 and the null both read as absent.
    void nonTextEntriesAreIgnored()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"a":"1","b":2,"c":null})");
        file.close();
        auto store = makeStore();
        QCOMPARE(store->read(u"a"_s), std::optional<QString>(u"1"_s));
        QCOMPARE(store->read(u"b"_s), std::nullopt);
    }

    // A legacy string moves on the first read of its key: it leaves the preferences and is written
    // to the file. A key that is never read, here the API key, stays in the preferences.
    void legacyValueMovesOnFirstRead()
    {
        m_preferences->setString(u"auth_token"_s, u"old-token"_s);
        m_preferences->setString(u"openai_api_key"_s, u"sk-old"_s);
        auto store = makeStore();
        QCOMPARE(store->read(u"auth_token"_s), std::optional<QString>(u"old-token"_s));
        QVERIFY(!m_preferences->contains(u"auth_token"_s));
        QVERIFY(readAll(m_path).contains("old-token"));
        // Later reads come from the protected store.
        QCOMPARE(makeStore()->read(u"auth_token"_s), std::optional<QString>(u"old-token"_s));
        // Untouched keys stay where they are until read.
        QVERIFY(m_preferences->contains(u"openai_api_key"_s));
    }

    // Once the store holds its own value, the legacy copy in the preferences is not consulted for
    // that key.
    void protectedValueWinsOverLegacy()
    {
        m_preferences->setString(u"device_uuid"_s, u"legacy"_s);
        auto store = makeStore();
        store->write(u"device_uuid"_s, u"current"_s);
        QCOMPARE(store->read(u"device_uuid"_s), std::optional<QString>(u"current"_s));
    }

    // A legacy value that is not a string is neither returned nor moved, and it stays in the
    // preferences.
    void legacyValueOfAnotherTypeIsNotMoved()
    {
        m_preferences->setInt(u"auth_token"_s, 5);
        auto store = makeStore();
        QCOMPARE(store->read(u"auth_token"_s), std::nullopt);
        QVERIFY(m_preferences->contains(u"auth_token"_s));
    }

    // After remove, a read cannot revive the old preference. clear drops the legacy copy of a
    // store key as well, but leaves other preferences alone.
    void removeAndClearDropLegacyCopies()
    {
        m_preferences->setString(u"auth_token"_s, u"old"_s);
        m_preferences->setString(u"init_data_raw_json"_s, u"{}"_s);
        m_preferences->setString(u"unrelated"_s, u"keep"_s);
        auto store = makeStore();
        store->remove(u"auth_token"_s);
        QCOMPARE(store->read(u"auth_token"_s), std::nullopt); // cannot come back
        store->clear();
        QCOMPARE(store->read(u"init_data_raw_json"_s), std::nullopt);
        QCOMPARE(m_preferences->getString(u"unrelated"_s), std::optional<QString>(u"keep"_s));
    }

    // The keyring's copy and the file's joined key by key: the later write
    // or removal wins, the file's on equal times; values of older builds
    // (no times) count as written at the time given for their copy.
    void copiesJoinKeyByKey_data()
    {
        QTest::addColumn<QByteArray>("keyring");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("file later") << QByteArray(R"({"t":"k","~meta":{"written":{"t":100}}})")
                                    << QByteArray(R"({"t":"f","~meta":{"written":{"t":200}}})") << u"f"_s;
        QTest::newRow("keyring later") << QByteArray(R"({"t":"k","~meta":{"written":{"t":300}}})")
                                       << QByteArray(R"({"t":"f","~meta":{"written":{"t":200}}})") << u"k"_s;
        QTest::newRow("removed later") << QByteArray(R"({"t":"k","~meta":{"written":{"t":100}}})")
                                       << QByteArray(R"({"~meta":{"removed":{"t":200}}})") << QString();
        QTest::newRow("removed earlier") << QByteArray(R"({"t":"k","~meta":{"written":{"t":300}}})")
                                         << QByteArray(R"({"~meta":{"removed":{"t":200}}})") << u"k"_s;
        QTest::newRow("same time") << QByteArray(R"({"t":"k","~meta":{"written":{"t":100}}})")
                                   << QByteArray(R"({"t":"f","~meta":{"written":{"t":100}}})") << u"f"_s;
        // Neither copy has times, so the keyring's value counts as time 0 and the file's as 50.
        // The file wins.
        QTest::newRow("older builds") << QByteArray(R"({"t":"k"})") << QByteArray(R"({"t":"f"})") << u"f"_s;
        QTest::newRow("older build's file, keyring later")
            << QByteArray(R"({"t":"k","~meta":{"written":{"t":300}}})") << QByteArray(R"({"t":"f"})") << u"k"_s;
        QTest::newRow("only the keyring has it")
            << QByteArray(R"({"t":"k"})") << QByteArray(R"({"u":"f","~meta":{"written":{"u":200}}})") << u"k"_s;
    }

    void copiesJoinKeyByKey()
    {
        QFETCH(QByteArray, keyring);
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        // The second argument is the time given to untimed values: 0 for the keyring and 50 for
        // the file.
        const std::optional<SecureStoreDocument> inKeyring = SecureStoreDocument::parse(keyring, 0);
        const std::optional<SecureStoreDocument> inFile = SecureStoreDocument::parse(file, 50);
        QVERIFY(inKeyring && inFile);
        SecureStoreDocument joined = SecureStoreDocument::merge(*inKeyring, *inFile);
        QCOMPARE(joined.value(u"t"_s), expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
        // The join survives its own round trip, removals included.
        const std::optional<SecureStoreDocument> reread = SecureStoreDocument::parse(joined.toJson(), 0);
        QVERIFY(reread);
        // Equality must hold after serialising and parsing again, so removal records survive
        // toJson as well as values do.
        QVERIFY(*reread == joined);
        // A later change beats both copies whatever their times were.
        QVERIFY(joined.set(u"t"_s, u"n"_s));
        QCOMPARE(SecureStoreDocument::merge(joined, *inFile).value(u"t"_s), std::optional<QString>(u"n"_s));
        QCOMPARE(SecureStoreDocument::merge(*inKeyring, joined).value(u"t"_s), std::optional<QString>(u"n"_s));
    }

    // The file stays what older builds read: every value a text member of
    // one JSON object; the times sit in one member that is no text.
    void olderBuildsStillReadTheFile()
    {
        auto store = makeStore();
        store->write(u"auth_token"_s, u"tok-1"_s);
        store->write(u"device_uuid"_s, u"uuid-1"_s);
        store->remove(u"device_uuid"_s);
        const QJsonObject object = QJsonDocument::fromJson(readAll(m_path)).object();
        QCOMPARE(object.value(u"auth_token"_s).toString(), u"tok-1"_s);
        QVERIFY(!object.contains(u"device_uuid"_s));
        // Every member other than the one text value must be a non-text, so the removal of
        // device_uuid and the times leave no stray text behind.
        for (auto it = object.begin(); it != object.end(); ++it)
            QVERIFY(it.key() == u"auth_token"_s || !it.value().isString());
        QCOMPARE(makeStore()->read(u"device_uuid"_s), std::nullopt);
    }

    // The device identifier keeps a copy of its own, read first: a store in
    // another place (a start without the keyring) that lacks it, or holds
    // another one, still gives the first. Removing it removes the copy.
    void deviceIdentifierHasACopyOfItsOwn()
    {
        const QString copyPath = m_home->root() + u"/support/device_id.json"_s;
        const QString elsewhere = m_home->root() + u"/support/elsewhere.json"_s;
        // Each store gets a main backend at the given path and a second backend at the shared
        // copyPath, where the device identifier's copy lives.
        const auto storeAt = [&](const QString& path) {
            return std::make_unique<SecureStoreImpl>(
                *m_preferences, std::make_unique<FileSecureStoreBackend>(path, makePlainSecureStoreCodec()),
                std::make_unique<FileSecureStoreBackend>(copyPath, makePlainSecureStoreCodec()));
        };
        // Reads a file directly through its own backend, bypassing every store.
        const auto inFile = [](const QString& path) {
            return FileSecureStoreBackend(path, makePlainSecureStoreCodec()).read(SecureStoreKeys::deviceUuid);
        };
        const QString first = u"0123456789abcdef0123456789abcdef"_s;
        const QString later = u"feedfeedfeedfeedfeedfeedfeedfeed"_s;
        storeAt(m_path)->write(SecureStoreKeys::deviceUuid, first);
        QCOMPARE(inFile(copyPath), std::optional<QString>(first));
        QCOMPARE(fileMode(copyPath), mode_t(0600));

        QCOMPARE(storeAt(elsewhere)->read(SecureStoreKeys::deviceUuid), std::optional<QString>(first));
        // Reading the identifier from the copy does not write it into the elsewhere store's main
        // file.
        QCOMPARE(inFile(elsewhere), std::nullopt);
        FileSecureStoreBackend(elsewhere, makePlainSecureStoreCodec()).write(SecureStoreKeys::deviceUuid, later);
        QCOMPARE(storeAt(elsewhere)->read(SecureStoreKeys::deviceUuid), std::optional<QString>(first));
        // The conflicting identifier is replaced by the copy's value, so the main file now holds
        // the first identifier too.
        QCOMPARE(inFile(elsewhere), std::optional<QString>(first));

        // A store of an earlier version, without a copy: the copy is made.
        QVERIFY(QFile::remove(copyPath));
        QCOMPARE(storeAt(m_path)->read(SecureStoreKeys::deviceUuid), std::optional<QString>(first));
        QCOMPARE(inFile(copyPath), std::optional<QString>(first));

        storeAt(m_path)->remove(SecureStoreKeys::deviceUuid);
        QCOMPARE(inFile(copyPath), std::nullopt);
        // The elsewhere file still holds the first identifier from the line above, so removal
        // through the m_path store reaches only its own file and the copy.
        QCOMPARE(storeAt(elsewhere)->read(SecureStoreKeys::deviceUuid), std::optional<QString>(first));
        storeAt(m_path)->write(SecureStoreKeys::deviceUuid, later);
        // clear removes the identifier and its copy, just as remove does.
        storeAt(m_path)->clear();
        QCOMPARE(inFile(copyPath), std::nullopt);
        QCOMPARE(storeAt(m_path)->read(SecureStoreKeys::deviceUuid), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstSecureStore)
#include "tst_secure_store.moc"
