/*
 * Tests PreferencesStore, a JSON file of typed key/value pairs, and the services built on it:
 * language pair, playback speed presets, theme mode with its notifier, non-speech subtitle filter
 * mode, and per-user profile choice. Each test gets a fresh TempHome, with the process-wide
 * instance and app paths reset in init and cleanup, so instance() resolves a new file every time.
 * Tests either build a store on storePath() or use instance(). Many re-read the file or reset the
 * instance to show that a value survives a restart. storeValue and storedValue map QVariant types
 * onto the typed setters and getters, so data rows can vary the stored type.
 */
#include "core/errors/app_error.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/language_preferences_service.h"
#include "playback/playback_speed_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"
#include "features/settings/data/theme_preferences_service.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace parlowen;
using Json = nlohmann::ordered_json;

// These declarations let the types serve as QTest data columns and QFETCH targets.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QVariantMap>)
Q_DECLARE_METATYPE(parlowen::NonSpeechFilterMode)

namespace {

// Gives empty bytes when the file cannot be opened, so a comparison against a missing file sees an
// empty array.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The parent folder is created first. A failing QVERIFY or QCOMPARE here records the failure and
// returns from this helper only.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// nlohmann's parse throws on text that is not JSON, so this is used only on files the store has
// written.
Json fileJson(const QString& path)
{
    return Json::parse(readAll(path).toStdString());
}

// Stores a value of the variant's type; an invalid variant removes the key.
void storeValue(PreferencesStore& store, const QString& key, const QVariant& value)
{
    // Int and LongLong both go through setInt as a 64-bit value; any other type fails the running
    // test.
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        store.remove(key);
        break;
    case QMetaType::Bool:
        store.setBool(key, value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        store.setInt(key, value.toLongLong());
        break;
    case QMetaType::Double:
        store.setDouble(key, value.toDouble());
        break;
    case QMetaType::QString:
        store.setString(key, value.toString());
        break;
    case QMetaType::QStringList:
        store.setStringList(key, value.toStringList());
        break;
    default:
        QFAIL("unsupported value type");
    }
}

// The value under the key, whatever its type; invalid when absent.
QVariant storedValue(const PreferencesStore& store, const QString& key)
{
    // Each getter gives nothing for a value of another type, so the first one that answers names
    // the stored type. null or a mixed array falls through to an invalid variant.
    if (auto v = store.getBool(key))
        return *v;
    if (auto v = store.getInt(key))
        return QVariant::fromValue(*v);
    if (auto v = store.getDouble(key))
        return *v;
    if (auto v = store.getString(key))
        return *v;
    if (auto v = store.getStringList(key))
        return *v;
    return {};
}

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

private:
    // The temporary home for each test, created in init and dropped in cleanup; one test replaces
    // it midway.
    std::unique_ptr<test::TempHome> m_home;

    // A private file used by tests that build their own store, apart from the process-wide
    // instance's folder.
    QString storePath() const { return m_home->root() + QStringLiteral("/prefs/preferences.json"); }
    // An unreadable file is renamed next to the original with a corrupt- suffix; this lists such
    // copies.
    QStringList corruptCopies() const
    {
        return QDir(m_home->root() + QStringLiteral("/prefs"))
            .entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
    }

private slots:
    void init()
    {
        // The home exists before the resets, so the instance and app paths resolve inside it.
        m_home = std::make_unique<test::TempHome>();
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
    }

    void cleanup()
    {
        // The cached instance and paths are dropped before the home goes, so the next test caches
        // nothing from this one.
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        m_home.reset();
    }

    // ---- the store ---------------------------------------------------------

    void processWideStoreLivesInTheApplicationSupportFolder()
    {
        // instance() places its file in an app folder under the home's data folder; the first
        // write creates the file there.
        const QString expected = m_home->data() + QStringLiteral("/com.quorza/禾风听/preferences.json");
        QCOMPARE(PreferencesStore::instance().filePath(), expected);
        PreferencesStore::instance().setString(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(QFile::exists(expected));
        QCOMPARE(AppPathService::applicationSupportDirectory(), m_home->data() + QStringLiteral("/com.quorza/禾风听"));
    }

    void typedValuesKeepTheirTypeInTheFile()
    {
        {
            PreferencesStore store(storePath());
            store.setInt(QStringLiteral("int"), 1);
            store.setDouble(QStringLiteral("double"), 1.0);
            store.setString(QStringLiteral("string"), QStringLiteral("1"));
            store.setBool(QStringLiteral("bool"), true);
            // The list holds non-ASCII text, a null QString and embedded quotes, to show that each
            // round-trips through the JSON file.
            store.setStringList(QStringLiteral("list"), {QStringLiteral("一"), QString(), QStringLiteral("b \"q\"")});
            store.setStringList(QStringLiteral("empty list"), {});
            // The qint64 minimum must come back exactly, which a double could not hold.
            store.setInt(QStringLiteral("big"), std::numeric_limits<qint64>::min());
            store.setString(QStringLiteral("中文键"), QStringLiteral("禾风听"));
        }
        const QByteArray text = readAll(storePath());
        // int 1, double 1.0 and string "1" are written in three different forms, so a fresh store
        // can tell their types apart.
        QVERIFY2(text.contains(R"("int":1,)"), text.constData());
        QVERIFY2(text.contains(R"("double":1.0,)"), text.constData());
        QVERIFY2(text.contains(R"("string":"1",)"), text.constData());

        PreferencesStore reread(storePath());
        QCOMPARE(reread.getInt(QStringLiteral("int")), std::optional<qint64>(1));
        QCOMPARE(reread.getDouble(QStringLiteral("double")), std::optional<double>(1.0));
        QCOMPARE(reread.getString(QStringLiteral("string")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(reread.getBool(QStringLiteral("bool")), std::optional<bool>(true));
        QCOMPARE(reread.getStringList(QStringLiteral("list")),
                 std::optional<QStringList>({QStringLiteral("一"), QString(), QStringLiteral("b \"q\"")}));
        QCOMPARE(reread.getStringList(QStringLiteral("empty list")), std::optional<QStringList>(QStringList()));
        QCOMPARE(reread.getInt(QStringLiteral("big")), std::optional<qint64>(std::numeric_limits<qint64>::min()));
        QCOMPARE(reread.getString(QStringLiteral("中文键")), std::optional<QString>(QStringLiteral("禾风听")));
        // keys() gives the keys in the order they were first set, including the non-ASCII one.
        QCOMPARE(reread.keys(),
                 QStringList({QStringLiteral("int"), QStringLiteral("double"), QStringLiteral("string"),
                              QStringLiteral("bool"), QStringLiteral("list"), QStringLiteral("empty list"),
                              QStringLiteral("big"), QStringLiteral("中文键")}));
    }

    // Crosses five stored types with five getters, giving 25 rows; only the row whose getter
    // matches the stored type should find a value.
    void getterOfAnotherTypeGivesNothing_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("getter");
        const QList<std::pair<const char*, QVariant>> values = {
            {"bool", QVariant(true)},
            {"int", QVariant(qint64(1))},
            {"double", QVariant(1.0)},
            {"string", QVariant(QStringLiteral("1"))},
            {"list", QVariant(QStringList{QStringLiteral("1")})},
        };
        for (const auto& [storedName, value] : values) {
            for (const auto& [getterName, unused] : values) {
                Q_UNUSED(unused);
                QTest::addRow("%s read as %s", storedName, getterName) << value << QString::fromLatin1(getterName);
            }
        }
    }

    void getterOfAnotherTypeGivesNothing()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, getter);
        PreferencesStore store(storePath());
        storeValue(store, QStringLiteral("k"), stored);
        const QString key = QStringLiteral("k");
        bool found = false;
        QString storedType;
        if (getter == QLatin1String("bool"))
            found = store.getBool(key).has_value();
        else if (getter == QLatin1String("int"))
            found = store.getInt(key).has_value();
        else if (getter == QLatin1String("double"))
            found = store.getDouble(key).has_value();
        else if (getter == QLatin1String("string"))
            found = store.getString(key).has_value();
        else
            found = store.getStringList(key).has_value();
        // Maps each variant's metatype to the getter of its own type; the qint64 rows are
        // LongLong, so they match "int".
        const QHash<int, QString> typeNames = {{QMetaType::Bool, QStringLiteral("bool")},
                                               {QMetaType::LongLong, QStringLiteral("int")},
                                               {QMetaType::Double, QStringLiteral("double")},
                                               {QMetaType::QString, QStringLiteral("string")},
                                               {QMetaType::QStringList, QStringLiteral("list")}};
        // A getter of the wrong type gives nullopt, while contains still reports the key as
        // present.
        QCOMPARE(found, typeNames.value(stored.metaType().id()) == getter);
        QVERIFY(store.contains(key));
    }

    void keysInTheFileAreTheCallersKeys()
    {
        // Members of a type no getter gives are held but read as absent;
        // clearing leaves an empty object.
        writeAll(storePath(),
                 R"({"pw_theme_mode":"dark","player_fast_play_speed":2.0,)"
                 R"("n":null,"mixed":["a",1],"huge":18446744073709551615})");
        // The key names here are the ones the theme and speed services use, so a file written
        // elsewhere is read the same way.
        PreferencesStore store(storePath());
        QCOMPARE(store.getString(QStringLiteral("pw_theme_mode")), std::optional<QString>(QStringLiteral("dark")));
        QCOMPARE(store.getDouble(QStringLiteral("player_fast_play_speed")), std::optional<double>(2.0));
        QVERIFY(!store.getStringList(QStringLiteral("mixed")));
        // This number exceeds qint64's range, so getInt gives nothing for it.
        QVERIFY(!store.getInt(QStringLiteral("huge")));
        QVERIFY(!storedValue(store, QStringLiteral("n")).isValid());
        QCOMPARE(store.keys(),
                 QStringList({QStringLiteral("pw_theme_mode"), QStringLiteral("player_fast_play_speed"),
                              QStringLiteral("n"), QStringLiteral("mixed"), QStringLiteral("huge")}));

        store.setInt(QStringLiteral("added"), 3);
        // Each setter saves at once, so "added" is already in the file.
        QCOMPARE(fileJson(storePath()).at("added").get<int>(), 3);
        store.clear();
        QVERIFY(store.keys().isEmpty());
        // clear() leaves an empty JSON object on disk, not an empty file.
        QCOMPARE(QString::fromStdString(fileJson(storePath()).dump()), QStringLiteral("{}"));
    }

    void removeAndClear()
    {
        PreferencesStore store(storePath());
        store.setInt(QStringLiteral("a"), 1);
        store.setInt(QStringLiteral("b"), 2);
        store.remove(QStringLiteral("a"));
        // Removing a key that was never stored changes nothing and does not throw.
        store.remove(QStringLiteral("never stored"));
        QCOMPARE(store.keys(), QStringList{QStringLiteral("b")});
        // A second store on the same path shows that the removal was saved to disk.
        QCOMPARE(PreferencesStore(storePath()).keys(), QStringList{QStringLiteral("b")});
        store.clear();
        QVERIFY(PreferencesStore(storePath()).keys().isEmpty());
    }

    void writesLeaveNoTemporaryFiles()
    {
        PreferencesStore store(storePath());
        for (int i = 0; i < 30; ++i)
            store.setInt(QStringLiteral("counter"), i);
        store.remove(QStringLiteral("counter"));
        const QStringList entries = QDir(QFileInfo(storePath()).absolutePath())
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                   | QDir::NoDotAndDotDot);
        // After 31 saves the folder holds only preferences.json; the listing includes hidden and
        // system entries, so no other file is left behind.
        QCOMPARE(entries, QStringList{QStringLiteral("preferences.json")});
    }

    void concurrentWritesAreSerialised()
    {
        PreferencesStore store(storePath());
        constexpr int threads = 8;
        constexpr int perThread = 40;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // 8 threads each write 40 distinct keys to one store. All 320 must reach the file, and
            // t7_39 holds 7*1000+39 = 7039.
            workers.emplace_back([&store, t] {
                for (int i = 0; i < perThread; ++i)
                    store.setInt(QStringLiteral("t%1_%2").arg(t).arg(i), t * 1000 + i);
            });
        }
        for (auto& worker : workers)
            worker.join();
        PreferencesStore reread(storePath());
        QCOMPARE(reread.keys().size(), threads * perThread);
        QCOMPARE(reread.getInt(QStringLiteral("t7_39")), std::optional<qint64>(7039));
    }

    void failedWriteThrowsAndChangesNothing()
    {
        PreferencesStore store(storePath());
        store.setInt(QStringLiteral("a"), 1);
        const QByteArray before = readAll(storePath());

        // Replace the folder by a plain file so that nothing can be written.
        const QString folder = QFileInfo(storePath()).absolutePath();
        // The rename keeps the real file aside in folder.away, so it can be restored unchanged.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
        writeAll(folder, "not a folder");
        try {
            store.setInt(QStringLiteral("a"), 2);
            QFAIL("the write should have failed");
        } catch (const AppError& error) {
            // The failure surfaces as an AppError whose message names the file's path.
            QVERIFY2(error.message().contains(storePath()), qPrintable(error.message()));
        }
        QVERIFY_THROWS_EXCEPTION(AppError, store.remove(QStringLiteral("a")));
        // After both failed saves the in-memory value is still 1, so a failed save leaves the
        // store's state as it was.
        QCOMPARE(store.getInt(QStringLiteral("a")), std::optional<qint64>(1));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
        // Once the folder is back, the bytes and a fresh read both match the state before the
        // failures.
        QCOMPARE(readAll(storePath()), before);
        QCOMPARE(PreferencesStore(storePath()).getInt(QStringLiteral("a")), std::optional<qint64>(1));
    }

    void nonFiniteNumbersAreRefused()
    {
        PreferencesStore store(storePath());
        // NaN and infinity are refused with AppError, and neither leaves the key behind.
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 store.setDouble(QStringLiteral("x"), std::numeric_limits<double>::quiet_NaN()));
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 store.setDouble(QStringLiteral("x"), std::numeric_limits<double>::infinity()));
        QVERIFY(!store.contains(QStringLiteral("x")));
    }

    void corruptFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Four kinds of unreadable content: plain text, cut-short JSON, a top-level array, and a
        // string holding bytes that are not valid UTF-8.
        QTest::newRow("not JSON") << QByteArray("this is not json");
        QTest::newRow("cut short") << QByteArray(R"({"a":1,"b":)");
        QTest::newRow("array") << QByteArray(R"(["a",1])");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\xfe\"}");
    }

    void corruptFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        writeAll(storePath(), content);

        // Opening such a file logs this warning; the test expects it and keeps it out of the
        // output.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^\\[PreferencesStore\\] Unreadable preferences file .*moved to .*corrupt-")));
        PreferencesStore store(storePath());
        QVERIFY(store.keys().isEmpty());
        // The original is renamed aside, so nothing sits at storePath until the next write.
        QVERIFY(!QFile::exists(storePath()));
        const QStringList copies = corruptCopies();
        QCOMPARE(copies.size(), 1);
        const QString copy = QFileInfo(storePath()).absolutePath() + QLatin1Char('/') + copies.first();
        QCOMPARE(readAll(copy), content);

        store.setString(QStringLiteral("a"), QStringLiteral("fresh"));
        // Writing a fresh value creates a new file and leaves the corrupt copy untouched.
        QCOMPARE(readAll(copy), content);
        QCOMPARE(PreferencesStore(storePath()).getString(QStringLiteral("a")),
                 std::optional<QString>(QStringLiteral("fresh")));
    }

    void fileThatCannotBeMovedAsideIsNeverOverwritten()
    {
        // A folder under the file's name can be neither read nor replaced.
        QVERIFY(QDir().mkpath(storePath()));
        writeAll(storePath() + QStringLiteral("/inside"), "kept");
        // Here the warning says saving is impossible rather than naming a moved-aside copy, and
        // the store starts empty.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[PreferencesStore\\] Cannot save preferences: ")));
        PreferencesStore store(storePath());
        QVERIFY(store.keys().isEmpty());
        // The write throws, the key is not kept in memory, and the folder's contents stay as they
        // were.
        QVERIFY_THROWS_EXCEPTION(AppError, store.setBool(QStringLiteral("k"), true));
        QVERIFY(!store.contains(QStringLiteral("k")));
        QCOMPARE(readAll(storePath() + QStringLiteral("/inside")), QByteArray("kept"));
    }

    void emptyFileIsAnEmptyStore()
    {
        // Whitespace alone counts as an empty store: no keys and no corrupt copy.
        writeAll(storePath(), "  \n");
        PreferencesStore store(storePath());
        QVERIFY(store.keys().isEmpty());
        QVERIFY(corruptCopies().isEmpty());
    }

    void storesShareTheFileThroughReload()
    {
        PreferencesStore first(storePath());
        PreferencesStore second(storePath());
        first.setString(QStringLiteral("k"), QStringLiteral("from first"));
        // Stores on one file do not see each other's writes until reload() reads the file again.
        QVERIFY(!second.contains(QStringLiteral("k")));
        second.reload();
        QCOMPARE(second.getString(QStringLiteral("k")), std::optional<QString>(QStringLiteral("from first")));
        QCOMPARE(PreferencesStore(storePath()).getString(QStringLiteral("k")),
                 std::optional<QString>(QStringLiteral("from first")));
    }

    void resetInstanceResolvesTheFileAgain()
    {
        PreferencesStore::instance().setInt(QStringLiteral("k"), 1);
        const QString firstPath = PreferencesStore::instance().filePath();
        m_home.reset(); // the old home gives the environment back before the new one takes it
        m_home = std::make_unique<test::TempHome>();
        // resetInstance drops the cached store, so the next instance() resolves a path in the new
        // home, and that store starts empty.
        PreferencesStore::resetInstance();
        QVERIFY(PreferencesStore::instance().filePath() != firstPath);
        QVERIFY(!PreferencesStore::instance().contains(QStringLiteral("k")));
    }

    // ---- language pair -------------------------------------------------------

    void languageTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("locale");
        // Ten rows in table order with code, English name and TTS locale; the row index must equal
        // the table position.
        const char* rows[][3] = {{"zh", "Chinese", "zh-CN"}, {"en", "English", "en-US"}, {"es", "Spanish", "es-ES"},
                                 {"fr", "French", "fr-FR"},  {"de", "German", "de-DE"},  {"ja", "Japanese", "ja-JP"},
                                 {"ko", "Korean", "ko-KR"},  {"it", "Italian", "it-IT"}, {"pt", "Portuguese", "pt-PT"},
                                 {"ru", "Russian", "ru-RU"}};
        int index = 0;
        for (const auto& row : rows) {
            QTest::newRow(row[0]) << index++ << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1])
                                  << QString::fromLatin1(row[2]);
        }
    }

    void languageTable()
    {
        QFETCH(int, index);
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, locale);
        const auto& table = LanguagePreferencesService::supportedLanguages();
        // supportedLanguages holds exactly these ten entries, in this order.
        QCOMPARE(table.size(), 10);
        QCOMPARE(table.at(index).code, code);
        QCOMPARE(table.at(index).englishName, name);
        QCOMPARE(table.at(index).ttsLocale, locale);
        // Each table code also maps through displayNameForCode and isoToTtsLocale to the same name
        // and locale.
        QCOMPARE(LanguagePreferencesService::displayNameForCode(code), name);
        QCOMPARE(LanguagePreferencesService::isoToTtsLocale(code), std::optional<QString>(locale));
    }

    void displayNameForCode_data()
    {
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        const QString english = QStringLiteral("English");
        // Missing, empty or whitespace-only codes give the fallback, including an ideographic
        // space and a byte-order mark. A code not in the table, or one that differs by padding or
        // case, comes back as given.
        QTest::newRow("missing") << std::optional<QString>() << english << english;
        QTest::newRow("empty") << std::optional<QString>(QString()) << english << english;
        QTest::newRow("blank with BOM") << std::optional<QString>(QStringLiteral(" \t\u3000\uFEFF")) << english
                                        << english;
        QTest::newRow("blank, other fallback")
            << std::optional<QString>(QStringLiteral("  ")) << QStringLiteral("Chinese") << QStringLiteral("Chinese");
        QTest::newRow("ja") << std::optional<QString>(QStringLiteral("ja")) << english << QStringLiteral("Japanese");
        QTest::newRow("padded table code")
            << std::optional<QString>(QStringLiteral(" ja ")) << english << QStringLiteral(" ja ");
        QTest::newRow("unknown") << std::optional<QString>(QStringLiteral("xx")) << english << QStringLiteral("xx");
        QTest::newRow("upper case") << std::optional<QString>(QStringLiteral("JA")) << english << QStringLiteral("JA");
    }

    void displayNameForCode()
    {
        QFETCH(std::optional<QString>, code);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QCOMPARE(LanguagePreferencesService::displayNameForCode(code, fallback), expected);
    }

    void ttsLocaleNeedsTheExactCode_data()
    {
        QTest::addColumn<QString>("code");
        // Only the exact lower-case table code maps to a locale; case, padding, a region suffix or
        // emptiness give nullopt.
        QTest::newRow("upper case") << QStringLiteral("EN");
        QTest::newRow("padded") << QStringLiteral(" en");
        QTest::newRow("region") << QStringLiteral("en-US");
        QTest::newRow("empty") << QString();
    }

    void ttsLocaleNeedsTheExactCode()
    {
        QFETCH(QString, code);
        QCOMPARE(LanguagePreferencesService::isoToTtsLocale(code), std::optional<QString>());
    }

    void languagePairKeys()
    {
        LanguagePreferencesService service(PreferencesStore::instance());
        // The fresh instance holds no language keys, so both lookups give nothing.
        QCOMPARE(service.getNativeLanguageCode(), std::optional<QString>());
        QCOMPARE(service.getEffectiveTargetLanguageCode(), std::optional<QString>());

        service.setLanguagePair(QStringLiteral("zh"), QStringLiteral("en"));
        service.setVideoLanguagePair(QStringLiteral("v42"), QStringLiteral("de"), QStringLiteral("ja"));
        const Json onDisk = fileJson(PreferencesStore::instance().filePath());
        // The global pair is stored under learning_ keys and the per-video pair under video_<id>_
        // keys, in write order.
        QCOMPARE(QString::fromStdString(onDisk.dump()),
                 QStringLiteral(R"({"learning_native_language_code":"zh","learning_target_language_code":"en",)"
                                R"("video_v42_native_language_code":"de","video_v42_target_language_code":"ja"})"));

        QCOMPARE(service.getVideoNativeLanguageCode(QStringLiteral("v42")),
                 std::optional<QString>(QStringLiteral("de")));
        // A video's own target wins for that video; any other video falls back to the global
        // target.
        QCOMPARE(service.getEffectiveTargetLanguageCode(QStringLiteral("v42")),
                 std::optional<QString>(QStringLiteral("ja")));
        QCOMPARE(service.getEffectiveTargetLanguageCode(QStringLiteral("other")),
                 std::optional<QString>(QStringLiteral("en")));
        // The video's native code never replaces the global one.
        QCOMPARE(service.getEffectiveNativeLanguageCode(), std::optional<QString>(QStringLiteral("zh")));

        // An empty target for the video makes its effective target fall back to the global en.
        service.setVideoLanguagePair(QStringLiteral("v42"), QStringLiteral("de"), QString());
        QCOMPARE(service.getEffectiveTargetLanguageCode(QStringLiteral("v42")),
                 std::optional<QString>(QStringLiteral("en")));

        service.clearVideoLanguagePair(QStringLiteral("v42"));
        QCOMPARE(service.getVideoNativeLanguageCode(QStringLiteral("v42")), std::optional<QString>());
        QCOMPARE(service.getVideoTargetLanguageCode(QStringLiteral("v42")), std::optional<QString>());
        // Clearing the video pair removes both of its keys and leaves the global pair in place.
        QCOMPARE(PreferencesStore::instance().keys(),
                 QStringList({QStringLiteral("learning_native_language_code"),
                              QStringLiteral("learning_target_language_code")}));
    }

    // ---- speed presets -------------------------------------------------------

    void speedRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("expected");
        // Slow speed accepts only 0.5 or 0.75, and fast only 1.25, 1.5 or 2.0. Anything else reads
        // as the default, 0.5 slow or 1.5 fast, including a non-listed double, an integer, text or
        // a bool.
        const QString slow = PlaybackSpeedPreferencesService::kSlowPlaySpeedKey;
        const QString fast = PlaybackSpeedPreferencesService::kFastPlaySpeedKey;
        QCOMPARE(slow, QStringLiteral("player_slow_play_speed"));
        QCOMPARE(fast, QStringLiteral("player_fast_play_speed"));
        QTest::newRow("slow absent") << slow << QVariant() << 0.5;
        QTest::newRow("slow 0.5") << slow << QVariant(0.5) << 0.5;
        QTest::newRow("slow 0.75") << slow << QVariant(0.75) << 0.75;
        QTest::newRow("slow 0.6") << slow << QVariant(0.6) << 0.5;
        QTest::newRow("slow fast preset") << slow << QVariant(1.25) << 0.5;
        // An integer is stored as an int, so the double getter finds nothing and the default
        // applies.
        QTest::newRow("slow integer 1") << slow << QVariant(qint64(1)) << 0.5;
        QTest::newRow("slow text") << slow << QVariant(QStringLiteral("0.75")) << 0.5;
        QTest::newRow("fast absent") << fast << QVariant() << 1.5;
        QTest::newRow("fast 1.25") << fast << QVariant(1.25) << 1.25;
        QTest::newRow("fast 1.5") << fast << QVariant(1.5) << 1.5;
        QTest::newRow("fast 2.0") << fast << QVariant(2.0) << 2.0;
        QTest::newRow("fast 1.75") << fast << QVariant(1.75) << 1.5;
        QTest::newRow("fast integer 2") << fast << QVariant(qint64(2)) << 1.5;
        QTest::newRow("fast bool") << fast << QVariant(true) << 1.5;
    }

    void speedRead()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(double, expected);
        storeValue(PreferencesStore::instance(), key, stored);
        PlaybackSpeedPreferencesService service(PreferencesStore::instance());
        const double actual = key == PlaybackSpeedPreferencesService::kSlowPlaySpeedKey ? service.getSlowPlaySpeed()
                                                                                        : service.getFastPlaySpeed();
        QCOMPARE(actual, expected);
    }

    void speedWrite_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("accepted");
        // 1.5 is a valid fast speed but is refused as slow, and 0.75 is valid slow but refused as
        // fast; zero, negative and out-of-list values are refused too.
        for (double s : {0.5, 0.75})
            QTest::addRow("slow %g", s) << true << s << true;
        for (double s : {0.6, 1.0, 1.5, 0.0, -0.5})
            QTest::addRow("slow %g", s) << true << s << false;
        for (double s : {1.25, 1.5, 2.0})
            QTest::addRow("fast %g", s) << false << s << true;
        for (double s : {1.75, 1.0, 0.75, 3.0})
            QTest::addRow("fast %g", s) << false << s << false;
    }

    void speedWrite()
    {
        QFETCH(bool, slow);
        QFETCH(double, speed);
        QFETCH(bool, accepted);
        PlaybackSpeedPreferencesService service(PreferencesStore::instance());
        const QString key = slow ? PlaybackSpeedPreferencesService::kSlowPlaySpeedKey
                                 : PlaybackSpeedPreferencesService::kFastPlaySpeedKey;
        // A refused speed writes nothing, so the key stays absent.
        slow ? service.setSlowPlaySpeed(speed) : service.setFastPlaySpeed(speed);
        if (!accepted) {
            QVERIFY(!PreferencesStore::instance().contains(key));
            return;
        }
        QCOMPARE(PreferencesStore::instance().getDouble(key), std::optional<double>(speed));
        // Resetting the instance makes the new service read from the file, as after a restart.
        PreferencesStore::resetInstance();
        const PlaybackSpeedPreferencesService restarted(PreferencesStore::instance());
        QCOMPARE(slow ? restarted.getSlowPlaySpeed() : restarted.getFastPlaySpeed(), speed);
    }

    void rejectedSpeedLeavesTheStoredOne()
    {
        PlaybackSpeedPreferencesService service(PreferencesStore::instance());
        service.setSlowPlaySpeed(0.75);
        const QByteArray before = readAll(PreferencesStore::instance().filePath());
        // 0.6 is refused: the file's bytes are unchanged and 0.75 is still read.
        service.setSlowPlaySpeed(0.6);
        QCOMPARE(readAll(PreferencesStore::instance().filePath()), before);
        QCOMPARE(service.getSlowPlaySpeed(), 0.75);
    }

    // ---- theme ---------------------------------------------------------------

    void themeRead_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<ThemeMode>("mode");
        // Only the exact lower-case strings select a mode; anything else gives system.
        // getThemeModeString returns a stored string as it is, including a wrong case or an empty
        // string, and gives "system" only when no string is stored.
        QTest::newRow("absent") << QVariant() << QStringLiteral("system") << ThemeMode::system;
        QTest::newRow("light") << QVariant(QStringLiteral("light")) << QStringLiteral("light") << ThemeMode::light;
        QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << QStringLiteral("dark") << ThemeMode::dark;
        QTest::newRow("system") << QVariant(QStringLiteral("system")) << QStringLiteral("system") << ThemeMode::system;
        QTest::newRow("Dark") << QVariant(QStringLiteral("Dark")) << QStringLiteral("Dark") << ThemeMode::system;
        QTest::newRow("LIGHT") << QVariant(QStringLiteral("LIGHT")) << QStringLiteral("LIGHT") << ThemeMode::system;
        QTest::newRow("padded") << QVariant(QStringLiteral(" dark")) << QStringLiteral(" dark") << ThemeMode::system;
        QTest::newRow("empty") << QVariant(QString()) << QString() << ThemeMode::system;
        QTest::newRow("integer") << QVariant(qint64(1)) << QStringLiteral("system") << ThemeMode::system;
    }

    void themeRead()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, text);
        QFETCH(ThemeMode, mode);
        QCOMPARE(ThemePreferencesService::kThemeModeKey, QStringLiteral("pw_theme_mode"));
        storeValue(PreferencesStore::instance(), ThemePreferencesService::kThemeModeKey, stored);
        QCOMPARE(ThemePreferencesService(PreferencesStore::instance()).getThemeModeString(), text);
        ThemePreferencesService notifierPreferences(PreferencesStore::instance());
        // The notifier takes its state from the store when it is constructed.
        ThemeModeNotifier notifier(notifierPreferences);
        QCOMPARE(notifier.state(), mode);
    }

    void themeNotifierEmitsOnlyOnChange()
    {
        ThemePreferencesService notifierPreferences(PreferencesStore::instance());
        ThemeModeNotifier notifier(notifierPreferences);
        QCOMPARE(notifier.state(), ThemeMode::system);
        QSignalSpy spy(&notifier, &ThemeModeNotifier::stateChanged);

        // Choosing system while already in system emits no stateChanged.
        notifier.setSystem();
        QCOMPARE(spy.count(), 0);
        // Choosing is still remembered, even without a change.
        QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("pw_theme_mode")),
                 std::optional<QString>(QStringLiteral("system")));

        notifier.setDark();
        QCOMPARE(spy.count(), 1);
        // stateChanged carries the old mode first and the new mode second.
        QCOMPARE(spy.at(0).at(0).value<ThemeMode>(), ThemeMode::system);
        QCOMPARE(spy.at(0).at(1).value<ThemeMode>(), ThemeMode::dark);
        notifier.setDark();
        QCOMPARE(spy.count(), 1);
        notifier.setLight();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<ThemeMode>(), ThemeMode::dark);
        QCOMPARE(spy.at(1).at(1).value<ThemeMode>(), ThemeMode::light);
        QCOMPARE(notifier.state(), ThemeMode::light);
    }

    void themeNotifierChangesStateBeforeStoring()
    {
        ThemePreferencesService notifierPreferences(PreferencesStore::instance());
        ThemeModeNotifier notifier(notifierPreferences);
        QString storedWhenNotified = QStringLiteral("unset");
        connect(&notifier, &ThemeModeNotifier::stateChanged, this, [&] {
            storedWhenNotified = ThemePreferencesService(PreferencesStore::instance()).getThemeModeString();
        });
        notifier.setDark();
        // The slot ran while the store still held system, so the notifier changes its state and
        // emits before it saves.
        QCOMPARE(storedWhenNotified, QStringLiteral("system"));
        QCOMPARE(ThemePreferencesService(PreferencesStore::instance()).getThemeModeString(), QStringLiteral("dark"));
    }

    void themeChoiceSurvivesARestart_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("light") << QStringLiteral("light") << ThemeMode::light;
        QTest::newRow("dark") << QStringLiteral("dark") << ThemeMode::dark;
        QTest::newRow("system") << QStringLiteral("system") << ThemeMode::system;
    }

    void themeChoiceSurvivesARestart()
    {
        QFETCH(QString, choice);
        QFETCH(ThemeMode, mode);
        {
            ThemePreferencesService notifierPreferences(PreferencesStore::instance());
            ThemeModeNotifier notifier(notifierPreferences);
            notifier.setDark(); // something else first, so "system" is a real change
            if (choice == QLatin1String("light"))
                notifier.setLight();
            else if (choice == QLatin1String("dark"))
                notifier.setDark();
            else
                notifier.setSystem();
        }
        // Resetting both the instance and the app paths imitates a restart; the new notifier must
        // read the saved choice.
        PreferencesStore::resetInstance();
        AppPathService::resetForTests();
        ThemePreferencesService restartedPreferences(PreferencesStore::instance());
        ThemeModeNotifier restarted(restartedPreferences);
        QCOMPARE(restarted.state(), mode);
        // The file holds the choice as its lower-case name.
        QCOMPARE(fileJson(PreferencesStore::instance().filePath()).at("pw_theme_mode").get<std::string>(),
                 choice.toStdString());
    }

    // ---- non-speech filter ---------------------------------------------------

    void filterModeRead_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<NonSpeechFilterMode>("mode");
        // The stored forms are none, square and square_round. An absent value, a different case,
        // the enum's own name, an empty string or an integer all read as squareAndRound.
        QTest::newRow("absent") << QVariant() << NonSpeechFilterMode::squareAndRound;
        QTest::newRow("none") << QVariant(QStringLiteral("none")) << NonSpeechFilterMode::none;
        QTest::newRow("square") << QVariant(QStringLiteral("square")) << NonSpeechFilterMode::squareOnly;
        QTest::newRow("square_round") << QVariant(QStringLiteral("square_round"))
                                      << NonSpeechFilterMode::squareAndRound;
        QTest::newRow("Square") << QVariant(QStringLiteral("Square")) << NonSpeechFilterMode::squareAndRound;
        QTest::newRow("squareOnly") << QVariant(QStringLiteral("squareOnly")) << NonSpeechFilterMode::squareAndRound;
        QTest::newRow("empty") << QVariant(QString()) << NonSpeechFilterMode::squareAndRound;
        QTest::newRow("integer") << QVariant(qint64(0)) << NonSpeechFilterMode::squareAndRound;
    }

    void filterModeRead()
    {
        QFETCH(QVariant, stored);
        QFETCH(NonSpeechFilterMode, mode);
        QCOMPARE(SubtitleFilterPreferencesService::kFilterModeKey, QStringLiteral("subtitle_non_speech_filter_mode"));
        storeValue(PreferencesStore::instance(), SubtitleFilterPreferencesService::kFilterModeKey, stored);
        QCOMPARE(SubtitleFilterPreferencesService(PreferencesStore::instance()).getFilterMode(), mode);
    }

    void filterModeWrite_data()
    {
        QTest::addColumn<NonSpeechFilterMode>("mode");
        QTest::addColumn<QString>("stored");
        QTest::newRow("none") << NonSpeechFilterMode::none << QStringLiteral("none");
        QTest::newRow("squareOnly") << NonSpeechFilterMode::squareOnly << QStringLiteral("square");
        QTest::newRow("squareAndRound") << NonSpeechFilterMode::squareAndRound << QStringLiteral("square_round");
    }

    void filterModeWrite()
    {
        QFETCH(NonSpeechFilterMode, mode);
        QFETCH(QString, stored);
        // Each mode is written as its stored string; after an instance reset it reads back as the
        // same mode.
        SubtitleFilterPreferencesService(PreferencesStore::instance()).setFilterMode(mode);
        QCOMPARE(PreferencesStore::instance().getString(SubtitleFilterPreferencesService::kFilterModeKey),
                 std::optional<QString>(stored));
        PreferencesStore::resetInstance();
        QCOMPARE(SubtitleFilterPreferencesService(PreferencesStore::instance()).getFilterMode(), mode);
    }

    // ---- profile choice ------------------------------------------------------

    void profileKeys_data()
    {
        QTest::addColumn<std::optional<QVariantMap>>("user");
        QTest::addColumn<QStringList>("keys");
        // Inserts only the valid parts, so a row can leave out the id, the name or both.
        const auto user = [](QVariant id, QVariant name) {
            QVariantMap map;
            if (id.isValid())
                map.insert(QStringLiteral("id"), id);
            if (name.isValid())
                map.insert(QStringLiteral("username"), name);
            return std::optional<QVariantMap>(map);
        };
        // The profile goes under an id key and a name key when each is usable. A 64-bit id keeps
        // all its digits, a whole double 42.0 prints as 42, and a text id is used as it is. An
        // empty name or a null id adds no key, and an empty or missing record stores nothing.
        QTest::newRow("id and name") << user(42, QStringLiteral("amy"))
                                     << QStringList{QStringLiteral("pw_selected_profile_id:42"),
                                                    QStringLiteral("pw_selected_profile_name:amy")};
        QTest::newRow("64-bit id") << user(qint64(9007199254740993), QVariant())
                                   << QStringList{QStringLiteral("pw_selected_profile_id:9007199254740993")};
        QTest::newRow("id as JSON double")
            << user(42.0, QVariant()) << QStringList{QStringLiteral("pw_selected_profile_id:42")};
        QTest::newRow("id as text") << user(QStringLiteral("u-7"), QVariant())
                                    << QStringList{QStringLiteral("pw_selected_profile_id:u-7")};
        QTest::newRow("name only") << user(QVariant(), QStringLiteral("禾风"))
                                   << QStringList{QStringLiteral("pw_selected_profile_name:禾风")};
        QTest::newRow("empty name") << user(7, QString()) << QStringList{QStringLiteral("pw_selected_profile_id:7")};
        QTest::newRow("null id") << user(QVariant::fromValue(nullptr), QStringLiteral("amy"))
                                 << QStringList{QStringLiteral("pw_selected_profile_name:amy")};
        QTest::newRow("empty record") << std::optional<QVariantMap>(QVariantMap()) << QStringList();
        QTest::newRow("no record") << std::optional<QVariantMap>() << QStringList();
    }

    void profileKeys()
    {
        QFETCH(std::optional<QVariantMap>, user);
        QFETCH(QStringList, keys);
        ProfilePreferencesService service(PreferencesStore::instance());
        service.saveForUser(5, user);
        // The store must hold exactly the expected keys, each as the int 5.
        QCOMPARE(PreferencesStore::instance().keys(), keys);
        for (const QString& key : keys)
            QCOMPARE(PreferencesStore::instance().getInt(key), std::optional<qint64>(5));
        // getForUser finds 5 when any key was written and nothing otherwise; clearForUser removes
        // every key written.
        QCOMPARE(service.getForUser(user), keys.isEmpty() ? std::optional<qint64>() : std::optional<qint64>(5));
        service.clearForUser(user);
        QVERIFY(PreferencesStore::instance().keys().isEmpty());
    }

    void profileLookupPrefersTheIdKey()
    {
        PreferencesStore& prefs = PreferencesStore::instance();
        ProfilePreferencesService service(PreferencesStore::instance());
        const QVariantMap amy{{QStringLiteral("id"), 7}, {QStringLiteral("username"), QStringLiteral("amy")}};

        prefs.setInt(QStringLiteral("pw_selected_profile_name:amy"), 11);
        // With only the name key set, it is used; once the id key holds an int, the id key wins.
        QCOMPARE(service.getForUser(amy), std::optional<qint64>(11));
        prefs.setInt(QStringLiteral("pw_selected_profile_id:7"), 22);
        QCOMPARE(service.getForUser(amy), std::optional<qint64>(22));
        // A value of another type under the id key is no value.
        prefs.setString(QStringLiteral("pw_selected_profile_id:7"), QStringLiteral("22"));
        // The id key now holds a string, so the lookup falls back to the name key's 11.
        QCOMPARE(service.getForUser(amy), std::optional<qint64>(11));

        // An empty user name never reaches a name key.
        prefs.setInt(QStringLiteral("pw_selected_profile_name:"), 33);
        const QVariantMap nameless{{QStringLiteral("id"), 8}, {QStringLiteral("username"), QString()}};
        // No key exists for id 8, so nothing is found despite the 33 stored under the bare name
        // prefix, and clearing leaves that key alone.
        QCOMPARE(service.getForUser(nameless), std::optional<qint64>());
        service.clearForUser(nameless);
        QVERIFY(prefs.contains(QStringLiteral("pw_selected_profile_name:")));
    }

    void profileChoiceSurvivesARestart()
    {
        const QVariantMap amy{{QStringLiteral("id"), 7}, {QStringLiteral("username"), QStringLiteral("amy")}};
        ProfilePreferencesService(PreferencesStore::instance()).saveForUser(3, amy);
        PreferencesStore::resetInstance();
        QCOMPARE(ProfilePreferencesService(PreferencesStore::instance()).getForUser(amy), std::optional<qint64>(3));
        const QVariantMap onlyName{{QStringLiteral("username"), QStringLiteral("amy")}};
        // After the restart, a user with only a name still finds 3 through the name key saved with
        // amy.
        QCOMPARE(ProfilePreferencesService(PreferencesStore::instance()).getForUser(onlyName),
                 std::optional<qint64>(3));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
