/*
 * Tests the JSON helpers: `parseJsonObject`, `json::parse`, `dumpCompact` and the tolerant
 * getters. Each dump is compared byte for byte. The tests pin that keys keep insertion order, that
 * integers and doubles stay distinct kinds, that doubles are written in their shortest round-trip
 * form, and how strings are escaped. Parse failures show up as empty optionals.
 */
#include "core/utils/json.h"

#include <QTest>

#include <limits>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstJson : public QObject {
    Q_OBJECT

private slots:
    // "z" comes before "a" in the dump, so keys keep their order. 1 stays an integer and 1.0 a
    // double, and -0.0 keeps its sign.
    void keepsKeyOrderAndNumberKinds()
    {
        const QByteArray text = R"({"z":1,"a":1.0,"m":[2.5,-0.0,3],"n":null,"t":true,"s":"x"})";
        const auto parsed = parseJsonObject(text);
        QVERIFY(parsed.has_value());
        QVERIFY(json::isInteger((*parsed)["z"]));
        QVERIFY(!json::isDouble((*parsed)["z"]));
        QVERIFY(json::isDouble((*parsed)["a"]));
        QCOMPARE(dumpCompact(*parsed), text);

        // Keys assigned in code also keep the order of assignment, not alphabetical order.
        Json built;
        built["second"] = 1;
        built["first"] = 1.0;
        QCOMPARE(dumpCompact(built), QByteArray(R"({"second":1,"first":1.0})"));
    }

    // Whole doubles get ".0". Plain decimals cover 1e-6 up to 1e20, and outside that range the
    // exponent form is used, with "+" for large values. A value that is not finite is written as
    // null.
    void doublesAreWrittenShortest_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("whole") << 100.0 << QByteArray("100.0");
        QTest::newRow("zero") << 0.0 << QByteArray("0.0");
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
        QTest::newRow("shortest round trip") << 0.1 << QByteArray("0.1");
        QTest::newRow("sum keeps all digits") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
        QTest::newRow("speed") << 0.75 << QByteArray("0.75");
        QTest::newRow("small decimal") << 0.000001 << QByteArray("0.000001");
        QTest::newRow("smaller goes exponential") << 1e-7 << QByteArray("1e-7");
        QTest::newRow("exponential with digits") << -1.5e-7 << QByteArray("-1.5e-7");
        QTest::newRow("large decimal") << 1e20 << QByteArray("100000000000000000000.0");
        QTest::newRow("larger goes exponential") << 1e21 << QByteArray("1e+21");
        QTest::newRow("big with digits") << 1.2345e22 << QByteArray("1.2345e+22");
        QTest::newRow("not finite") << std::numeric_limits<double>::infinity() << QByteArray("null");
    }

    void doublesAreWrittenShortest()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(dumpCompact(Json(value)), expected);
        // Every number that is written reads back as a float with the identical value. Null is
        // left out because it carries no number.
        if (expected != "null") {
            const auto back = json::parse(expected);
            QVERIFY(back && back->is_number_float());
            QCOMPARE(back->get<double>(), value);
        }
    }

    void stringsKeepNonAsciiAndEscapeControls()
    {
        const QString text = u"字幕 \"q\" \\ / é 😀\t\n\r\b\f\u0001\u001F\u007F"_s;
        const QByteArray dumped = dumpCompact(Json(json::toStdString(text)));
        QCOMPARE(dumped,
                 QByteArray("\"") + u"字幕 \\\"q\\\" \\\\ / é 😀"_s.toUtf8()
                     + QByteArray("\\t\\n\\r\\b\\f\\u0001\\u001f\x7f\""));
        const auto back = json::parse(dumped);
        QVERIFY(back.has_value());
        QCOMPARE(json::toQString(back->get<std::string>()), text);
    }

    // `parseJsonObject` accepts only an object, so it rejects every row. `anyValue` says whether
    // `json::parse` accepts the text as some JSON value.
    void parseRejectsWithoutThrowing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("anyValue");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("broken") << QByteArray(R"({"a":)") << false;
        QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << false;
        // 0xff can never appear in UTF-8, so the text is rejected even though its structure is
        // complete.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\"}") << false;
        QTest::newRow("array") << QByteArray("[1,2]") << true;
        QTest::newRow("string") << QByteArray(R"("text")") << true;
        QTest::newRow("null") << QByteArray("null") << true;
    }

    void parseRejectsWithoutThrowing()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, anyValue);
        QVERIFY(!parseJsonObject(text).has_value());
        QCOMPARE(json::parse(text).has_value(), anyValue);
    }

    void duplicateKeysKeepTheLastValue()
    {
        const auto parsed = parseJsonObject(R"({"a":1,"b":2,"a":3})");
        QVERIFY(parsed.has_value());
        // The later "a":3 replaces the value, but the key keeps its first position, ahead of "b".
        QCOMPARE(dumpCompact(*parsed), QByteArray(R"({"a":3,"b":2})"));
    }

    // Each getter returns its fallback when the key is missing, null or of the wrong kind.
    // `getInt` refuses the double 2.0 and an unsigned value beyond int64. `getDouble` accepts an
    // integer.
    void gettersTolerateWrongTypes()
    {
        const auto obj = *parseJsonObject(
            R"({"s":"text","i":42,"big":18446744073709551615,"d":2.5,"whole":2.0,"b":true,"n":null,"o":{}})");

        QCOMPARE(json::getString(obj, "s"), u"text"_s);
        QCOMPARE(json::getString(obj, "i", u"fallback"_s), u"fallback"_s);
        QCOMPARE(json::getString(obj, "missing", u"fallback"_s), u"fallback"_s);
        QCOMPARE(json::getString(obj, "n", u"fallback"_s), u"fallback"_s);

        QCOMPARE(json::getInt(obj, "i"), 42);
        QCOMPARE(json::getInt(obj, "whole", -1), -1);
        QCOMPARE(json::getInt(obj, "s", -1), -1);
        QCOMPARE(json::getInt(obj, "big", -1), -1); // beyond a signed 64-bit integer

        QCOMPARE(json::getDouble(obj, "d"), 2.5);
        QCOMPARE(json::getDouble(obj, "i"), 42.0);
        QCOMPARE(json::getDouble(obj, "b", -1.0), -1.0);

        QCOMPARE(json::getBool(obj, "b"), true);
        QCOMPARE(json::getBool(obj, "i", false), false);

        // Not an object at all.
        QCOMPARE(json::getInt(Json::array({1, 2}), "0", 9), 9);
        // `findMember` returns null rather than failing when it is given something that is not an
        // object.
        QVERIFY(json::findMember(obj, "o") != nullptr);
        QVERIFY(json::findMember(Json("text"), "s") == nullptr);
    }
};

QTEST_GUILESS_MAIN(TstJson)
#include "tst_json.moc"
