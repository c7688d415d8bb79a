#include "core/errors/app_error.h"
#include "features/study/domain/favorite.h"
#include "support/json_text.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QTest>

#include <memory>

// Registers SqlValue so it can be a QTest data column.
Q_DECLARE_METATYPE(parlowen::SqlValue)

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

Json parse(const QByteArray& text)
{
    return test::parseJson(text);
}

QString compact(const Json& value)
{
    return QString::fromUtf8(dumpCompact(value));
}

// A row as the database hands it back: the map's columns and values.
SqlRecord recordOf(const SqlColumnValues& values)
{
    // Column names and values are appended in the same pass, so position i of the row belongs to
    // column i.
    auto columns = std::make_shared<QStringList>();
    QList<SqlValue> row;
    for (const auto& [column, value] : values) {
        columns->append(column);
        row.append(value);
    }
    return SqlRecord(std::move(columns), std::move(row));
}

// A full row with one column replaced.
SqlRecord rowWith(const QString& column, const SqlValue& value)
{
    // The base row decodes without error, as rowNullDates shows, so each rowFails case fails only
    // because of the one column it replaces.
    SqlColumnValues values = {
        {u"id"_s, u"f1"_s},
        {u"video_id"_s, u"v1"_s},
        {u"start_time_ms"_s, 1500},
        {u"type"_s, u"word"_s},
        {u"content"_s, u"你好"_s},
        {u"note"_s, SqlValue()},
        {u"extra"_s, SqlValue()},
        {u"archived"_s, 0},
        {u"created_at"_s, u"2025-03-04T09:05:07.250"_s},
        {u"updated_at"_s, u"2025-03-05T10:00:00.000Z"_s},
    };
    // A column name not in the list leaves the row unchanged.
    for (auto& [name, v] : values) {
        if (name == column)
            v = value;
    }
    return recordOf(values);
}

// "<none>" for the note or the extra leaves it out.
Favorite sampleFavorite(const QString& note = u"<none>"_s, const QString& extra = u"<none>"_s, bool archived = false)
{
    // The start time is 61'500'999 µs, so the body and the row, which both carry whole
    // milliseconds, show 61500.
    Favorite f;
    f.id = u"1735689600123"_s;
    f.videoId = u"v9"_s;
    f.startTime = 61'500'999us;
    f.type = FavoriteType::sentence;
    f.content = u"Good morning."_s;
    if (note != u"<none>"_s)
        f.note = note;
    if (extra != u"<none>"_s)
        f.extra = extra;
    f.archived = archived;
    return f;
}

QString optionalText(const std::optional<QString>& value)
{
    return value ? *value : u"<none>"_s;
}

QString dateText(const std::optional<IsoDateTime>& value)
{
    return value ? value->toIsoString() : u"<none>"_s;
}

} // namespace

class TstFavorite : public QObject {
    Q_OBJECT

private slots:
    // Each test function gets a new TempHome, and cleanup destroys it before the next one.
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void startTimeFromJson_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<qint64>("ms");
        // A millisecond key holding 0 still wins over start_time, and it wins whatever the key
        // order in the JSON.
        QTest::newRow("0 is a value") << QByteArray(R"({"start_time_ms":0,"start_time":5})") << 0LL;
        QTest::newRow("ms first") << QByteArray(R"({"start_time":5,"start_time_ms":1500})") << 1500LL;
        QTest::newRow("camel ms") << QByteArray(R"({"startTimeMs":1500.4})") << 1500LL;
        QTest::newRow("seconds as text") << QByteArray(R"({"start_time":"12.5"})") << 12500LL;
        // Seconds are multiplied by 1000 and rounded half away from zero: 1.0005 gives 1000.5, so
        // 1001; 1.2345 gives 1234.5, so 1235.
        QTest::newRow("start_seconds") << QByteArray(R"({"start_seconds":1.0005})") << 1001LL;
        QTest::newRow("start_time_sec") << QByteArray(R"({"start_time_sec":1.2345})") << 1235LL;
        QTest::newRow("start_time_seconds text") << QByteArray(R"({"start_time_seconds":" 3 "})") << 3000LL;
        // Text that is not a number gives 0 when no other key follows; with a later key, as in the
        // next two rows, reading falls through to it.
        QTest::newRow("non-numeric ms") << QByteArray(R"({"start_time_ms":"abc"})") << 0LL;
        QTest::newRow("non-numeric, next key") << QByteArray(R"({"start_time_ms":"abc","start_seconds":2})") << 2000LL;
        QTest::newRow("null, next key") << QByteArray(R"({"start_time_ms":null,"start_time":2})") << 2000LL;
        QTest::newRow("half away from zero") << QByteArray(R"({"start_time_ms":-1.5})") << -2LL;
        // Text in hex form is read as a number, so "0x10" is 16.
        QTest::newRow("hex text") << QByteArray(R"({"start_time_ms":"0x10"})") << 16LL;
        // Booleans, arrays, NaN and values too large for 64 bits all give 0 rather than an error.
        QTest::newRow("boolean") << QByteArray(R"({"start_time_ms":true})") << 0LL;
        QTest::newRow("array") << QByteArray(R"({"start_time_ms":[1]})") << 0LL;
        QTest::newRow("NaN text") << QByteArray(R"({"start_time":"NaN"})") << 0LL;
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"start_time":1e300})") << 0LL;
        QTest::newRow("none") << QByteArray(R"({"start":5})") << 0LL;
    }
    void startTimeFromJson()
    {
        QFETCH(QByteArray, object);
        QFETCH(qint64, ms);
        QCOMPARE(extractStartTimeMs(parse(object)), ms);
        // The decoded favorite must report the same start time as the standalone extractor.
        QCOMPARE(favoriteFromServer(parse(object)).startTimeMs(), ms);
    }

    void startTimeFromRow_data()
    {
        QTest::addColumn<SqlValue>("ms");
        QTest::addColumn<SqlValue>("seconds");
        QTest::addColumn<qint64>("expected");
        // A row's millisecond column holds milliseconds and is rounded (2.5 to 3, "12.5" to 13);
        // start_time is in seconds and is read only when the millisecond column is NULL.
        QTest::newRow("0 is a value") << SqlValue(0) << SqlValue(5) << 0LL;
        QTest::newRow("integer") << SqlValue(1500) << SqlValue() << 1500LL;
        QTest::newRow("real") << SqlValue(2.5) << SqlValue() << 3LL;
        QTest::newRow("text") << SqlValue(u"12.5"_s) << SqlValue() << 13LL;
        QTest::newRow("null, seconds") << SqlValue() << SqlValue(u"12.5"_s) << 12500LL;
        QTest::newRow("blob") << SqlValue(QByteArray("12")) << SqlValue() << 0LL;
        QTest::newRow("nothing") << SqlValue() << SqlValue() << 0LL;
    }
    void startTimeFromRow()
    {
        QFETCH(SqlValue, ms);
        QFETCH(SqlValue, seconds);
        QFETCH(qint64, expected);
        QCOMPARE(extractStartTimeMs(recordOf({{u"start_time_ms"_s, ms}, {u"start_time"_s, seconds}})), expected);
    }

    void fromServer_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("videoId");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("updatedAt");
        // A numeric id becomes text, the "video" key fills videoId, an extra object is stored as
        // compact JSON text, and an offset date is converted to UTC, so 10:00+02:00 becomes
        // 08:00Z.
        QTest::newRow("full") << QByteArray(
            R"({"id":42,"profile":7,"video":"v1","start_time_ms":1500,"type":"word","content":"hi","note":"n",)"
            R"("extra":{"meaning":"m","examples":["a"]},"archived":true,"created_at":"2025-03-04T09:05:07.250Z",)"
            R"("updated_at":"2025-03-05T10:00:00+02:00"})")
                              << u"42"_s << u"v1"_s << u"n"_s << uR"({"meaning":"m","examples":["a"]})"_s << true
                              << u"2025-03-04T09:05:07.250Z"_s << u"2025-03-05T08:00:00.000Z"_s;
        // Only a JSON boolean true sets archived; 1 and "true" both leave it false.
        QTest::newRow("number video, archived 1")
            << QByteArray(R"({"id":"abc","video":17,"archived":1})") << u"abc"_s << u"17"_s << u"<none>"_s
            << u"<none>"_s << false << u"<none>"_s << u"<none>"_s;
        QTest::newRow("archived as text") << QByteArray(R"({"archived":"true"})") << u""_s << u""_s << u"<none>"_s
                                          << u"<none>"_s << false << u"<none>"_s << u"<none>"_s;
        // An empty note is read as no note, and a null extra as no extra.
        QTest::newRow("empty note, null extra") << QByteArray(R"({"id":1,"note":"","extra":null})") << u"1"_s << u""_s
                                                << u"<none>"_s << u"<none>"_s << false << u"<none>"_s << u"<none>"_s;
        // An extra that is a JSON string is kept in its encoded form, quotes included.
        QTest::newRow("extra as text is encoded")
            << QByteArray(R"({"note":null,"extra":"plain"})") << u""_s << u""_s << u"<none>"_s << u"\"plain\""_s
            << false << u"<none>"_s << u"<none>"_s;
        // A date string that cannot be read gives no date, while a numeric date in the next test
        // throws.
        QTest::newRow("unreadable date gives none")
            << QByteArray(R"({"created_at":"yesterday","updated_at":null})") << u""_s << u""_s << u"<none>"_s
            << u"<none>"_s << false << u"<none>"_s << u"<none>"_s;
    }
    void fromServer()
    {
        QFETCH(QByteArray, object);
        const Favorite f = favoriteFromServer(parse(object));
        QTEST(f.id, "id");
        QTEST(f.videoId, "videoId");
        QTEST(optionalText(f.note), "note");
        QTEST(optionalText(f.extra), "extra");
        QTEST(f.archived, "archived");
        QTEST(dateText(f.createdAt), "createdAt");
        QTEST(dateText(f.updatedAt), "updatedAt");
    }

    void fromServerFails_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::newRow("note a number") << QByteArray(R"({"id":1,"note":5})");
        QTest::newRow("date a number") << QByteArray(R"({"id":1,"created_at":20250101})");
    }
    void fromServerFails()
    {
        QFETCH(QByteArray, object);
        QVERIFY_THROWS_EXCEPTION(AppError, favoriteFromServer(parse(object)));
    }

    void serverTextForms()
    {
        // Text and numbers give their text form, with a number keeping its written form (42.0
        // stays "42.0"); null or a missing member gives an empty string.
        const Json object = parse(R"({"a":42,"b":"42","c":42.0,"d":null,"e":true})");
        QCOMPARE(serverTextForm(json::findMember(object, "a")), u"42"_s);
        QCOMPARE(serverTextForm(json::findMember(object, "b")), u"42"_s);
        QCOMPARE(serverTextForm(json::findMember(object, "c")), u"42.0"_s);
        QCOMPARE(serverTextForm(json::findMember(object, "d")), u""_s);
        QCOMPARE(serverTextForm(json::findMember(object, "e")), u"true"_s);
        QCOMPARE(serverTextForm(nullptr), u""_s);
    }

    void tryParseExtra_data()
    {
        QTest::addColumn<QString>("extra"); // "<none>": no extra
        QTest::addColumn<QString>("parsed");
        // Only text that parses as a JSON object after trimming gives a value; arrays, strings,
        // null, blank or invalid text give none.
        QTest::newRow("none") << u"<none>"_s << u"<none>"_s;
        QTest::newRow("empty") << u""_s << u"<none>"_s;
        QTest::newRow("blank") << u" \n "_s << u"<none>"_s;
        QTest::newRow("object") << uR"( {"meaning":"意思"} )"_s << uR"({"meaning":"意思"})"_s;
        QTest::newRow("empty object") << u"{}"_s << u"{}"_s;
        QTest::newRow("array") << u"[1,2]"_s << u"<none>"_s;
        QTest::newRow("string") << u"\"x\""_s << u"<none>"_s;
        QTest::newRow("null") << u"null"_s << u"<none>"_s;
        QTest::newRow("not JSON") << u"meaning: to greet"_s << u"<none>"_s;
    }
    void tryParseExtra()
    {
        QFETCH(QString, extra);
        const std::optional<QString> input = extra == u"<none>"_s ? std::nullopt : std::optional<QString>(extra);
        const std::optional<Json> parsed = parlowen::tryParseExtra(input);
        QTEST(parsed ? compact(*parsed) : u"<none>"_s, "parsed");
    }

    void sentBody_data()
    {
        QTest::addColumn<QString>("note");  // "<none>": no note
        QTest::addColumn<QString>("extra"); // "<none>": no extra
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QByteArray>("body");
        // Profile 7 and video "s42" come from the call's arguments rather than the favorite,
        // start_time_ms is the truncated 61500, and client_id is the favorite's id.
        const QByteArray head = R"({"profile":7,"video":"s42","start_time_ms":61500,"type":"sentence",)"
                                R"("content":"Good morning.",)";
        QTest::newRow("plain") << u"<none>"_s << u"<none>"_s << false
                               << head + R"("archived":false,"client_id":"1735689600123"})";
        // The note is sent untrimmed and an object extra is embedded as JSON, both placed before
        // archived.
        QTest::newRow("note untrimmed, extra object") << u" mine "_s << uR"({"translation":"早上好"})"_s << true
                                                      << head
                + R"("note":" mine ","extra":{"translation":"早上好"},"archived":true,"client_id":"1735689600123"})";
        // Blank or empty notes and extras that are not JSON objects are left out of the body
        // entirely.
        QTest::newRow("blank note") << u"  "_s << u"<none>"_s << false
                                    << head + R"("archived":false,"client_id":"1735689600123"})";
        QTest::newRow("empty note") << u""_s << u"<none>"_s << false
                                    << head + R"("archived":false,"client_id":"1735689600123"})";
        QTest::newRow("extra array") << u"<none>"_s << u"[1,2]"_s << false
                                     << head + R"("archived":false,"client_id":"1735689600123"})";
        QTest::newRow("extra not JSON") << u"<none>"_s << u"just text"_s << false
                                        << head + R"("archived":false,"client_id":"1735689600123"})";
    }
    void sentBody()
    {
        QFETCH(QString, note);
        QFETCH(QString, extra);
        QFETCH(bool, archived);
        QFETCH(QByteArray, body);
        const Favorite f = sampleFavorite(note, extra, archived);
        QCOMPARE(dumpCompact(favoriteServerBody(f, 7, u"s42"_s)), body);
    }

    void rowKeysInOrder()
    {
        QStringList keys;
        for (const auto& [column, value] : sampleFavorite().toMap())
            keys << column;
        // The order is fixed, and rowRoundTrip relies on it by reading columns by position.
        QCOMPARE(keys,
                 QStringList({u"id"_s, u"video_id"_s, u"start_time_ms"_s, u"type"_s, u"content"_s, u"note"_s,
                              u"extra"_s, u"archived"_s, u"created_at"_s, u"updated_at"_s}));
    }

    void rowRoundTrip_data()
    {
        QTest::addColumn<QString>("note");  // "<none>": no note
        QTest::addColumn<QString>("extra"); // "<none>": no extra
        QTest::addColumn<bool>("archived");
        QTest::newRow("nothing optional") << u"<none>"_s << u"<none>"_s << false;
        QTest::newRow("empty note stays empty") << u""_s << u"<none>"_s << true;
        QTest::newRow("extra array kept") << u"n"_s << u"[1,2]"_s << false;
        QTest::newRow("extra text kept") << u"<none>"_s << u" not JSON "_s << true;
    }
    void rowRoundTrip()
    {
        QFETCH(QString, note);
        QFETCH(QString, extra);
        QFETCH(bool, archived);
        Favorite f = sampleFavorite(note, extra, archived);
        // A local time with 250 ms and 125 µs is written with six fraction digits and no Z; the
        // UTC time is written with milliseconds and Z.
        f.createdAt = IsoDateTime::local(2025, 3, 4, 9, 5, 7, 250, 125);
        f.updatedAt = IsoDateTime::utc(2025, 3, 5, 10);

        const SqlColumnValues row = f.toMap();
        QCOMPARE(row.at(2).second, SqlValue(61500)); // whole milliseconds, truncated
        QCOMPARE(row.at(7).second, SqlValue(archived ? 1 : 0));
        QCOMPARE(row.at(8).second, SqlValue(u"2025-03-04T09:05:07.250125"_s));
        QCOMPARE(row.at(9).second, SqlValue(u"2025-03-05T10:00:00.000Z"_s));

        // Reading the row back loses the sub-millisecond part of the start time, and note and
        // extra text are kept as stored, even when the extra is not JSON.
        const Favorite back = Favorite::fromMap(recordOf(row));
        QCOMPARE(back.id, f.id);
        QCOMPARE(back.videoId, f.videoId);
        QCOMPARE(back.startTime, 61'500ms);
        QCOMPARE(back.type, f.type);
        QCOMPARE(back.content, f.content);
        QCOMPARE(back.note, f.note);
        QCOMPARE(back.extra, f.extra);
        QCOMPARE(back.archived, archived);
        QCOMPARE(back.createdAt, f.createdAt);
        QCOMPARE(back.updatedAt, f.updatedAt);
    }

    void rowWithoutDatesGetsNow()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const SqlColumnValues row = sampleFavorite().toMap();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // Without dates, toMap fills created_at and updated_at with the same current local time.
        QCOMPARE(row.at(8).second, row.at(9).second);
        const QString created = row.at(8).second.toText();
        QVERIFY2(!created.endsWith(u'Z'), qPrintable(created)); // local time
        const Favorite back = Favorite::fromMap(recordOf(row));
        QVERIFY(back.createdAt && back.updatedAt);
        // The stored time must lie between the clock readings taken before and after toMap.
        QVERIFY(back.createdAt->toMsSinceEpoch() >= before && back.createdAt->toMsSinceEpoch() <= after);
    }

    void rowArchived_data()
    {
        QTest::addColumn<SqlValue>("value");
        QTest::addColumn<bool>("archived");
        // Only the integer 1 means archived; 2, NULL and the text "1" all read as false.
        QTest::newRow("1") << SqlValue(1) << true;
        QTest::newRow("0") << SqlValue(0) << false;
        QTest::newRow("NULL") << SqlValue() << false;
        QTest::newRow("2") << SqlValue(2) << false;
        QTest::newRow("text 1") << SqlValue(u"1"_s) << false;
    }
    void rowArchived()
    {
        QFETCH(SqlValue, value);
        QTEST(Favorite::fromMap(rowWith(u"archived"_s, value)).archived, "archived");
    }

    void rowFails_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<SqlValue>("value");
        // A wrong type in any column, or NULL in a required one, throws AppError; note and extra
        // may be NULL but not of the wrong type.
        QTest::newRow("id a number") << u"id"_s << SqlValue(5);
        QTest::newRow("video_id NULL") << u"video_id"_s << SqlValue();
        QTest::newRow("type a number") << u"type"_s << SqlValue(1);
        QTest::newRow("content NULL") << u"content"_s << SqlValue();
        QTest::newRow("note a number") << u"note"_s << SqlValue(3);
        QTest::newRow("extra a blob") << u"extra"_s << SqlValue(QByteArray("{}"));
        QTest::newRow("created_at malformed") << u"created_at"_s << SqlValue(u"2025-13x"_s);
        QTest::newRow("updated_at a number") << u"updated_at"_s << SqlValue(20250101);
    }
    void rowFails()
    {
        QFETCH(QString, column);
        QFETCH(SqlValue, value);
        QVERIFY_THROWS_EXCEPTION(AppError, Favorite::fromMap(rowWith(column, value)));
    }

    void rowNullDates()
    {
        // A NULL created_at gives no date without affecting the other columns.
        const Favorite f = Favorite::fromMap(rowWith(u"created_at"_s, SqlValue()));
        QVERIFY(!f.createdAt);
        QCOMPARE(f.updatedAt, IsoDateTime::utc(2025, 3, 5, 10));
        QCOMPARE(f.startTime, 1500ms);
    }

    void copyWithChangesOnlyTheVideo()
    {
        Favorite f = sampleFavorite();
        f.note = u"n"_s;
        f.extra = u"{}"_s;
        f.archived = true;
        f.createdAt = IsoDateTime::utc(2025, 1, 1);
        f.updatedAt = IsoDateTime::utc(2025, 1, 2);
        // copyWith replaces only the video id and leaves the source favorite untouched; comparing
        // the two maps checks every other column.
        const Favorite copy = f.copyWith(u"v10"_s);
        QCOMPARE(copy.videoId, u"v10"_s);
        QCOMPARE(f.videoId, u"v9"_s);
        Favorite expected = f;
        expected.videoId = u"v10"_s;
        QCOMPARE(copy.toMap(), expected.toMap());
    }

    void newIdsAreTimeAndUnique()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // Ids are millisecond-since-epoch numbers as text, and two calls in a row must give
        // strictly increasing values even within the same millisecond.
        const QString first = Favorite::newId();
        const QString second = Favorite::newId();
        bool ok = false;
        QVERIFY(first.toLongLong(&ok) >= before && ok);
        QVERIFY(second.toLongLong() > first.toLongLong());
    }

private:
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_GUILESS_MAIN(TstFavorite)
#include "tst_favorite.moc"
