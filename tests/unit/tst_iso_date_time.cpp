/*
 * Tests IsoDateTime, an instant held in microseconds together with a flag that says UTC or local.
 * The tests cover ISO 8601 output, many accepted and rejected input forms, local clock gaps and
 * overlaps, zone conversion and comparison, millisecond truncation, and the current time. The
 * whole case runs under fixed Central European rules set through TZ. `initTestCase` installs them
 * and `cleanupTestCase` puts back the previous environment. Expected instants are built with
 * `IsoDateTime::utc` through `utcMicros`.
 */
#include "core/utils/duration.h"
#include "core/utils/iso_date_time.h"

#include <QDateTime>
#include <QTest>

#include <ctime>

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// Central European rules as a POSIX TZ string, so no time zone database is needed:
// UTC+1, summer time UTC+2 from the last Sunday of March 01:00 UTC to the last
// Sunday of October 01:00 UTC.
constexpr char kBerlinRules[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Returns the microseconds since the epoch for a UTC calendar time. The argument before `us` is
// passed as 0.
qint64 utcMicros(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0)
{
    return IsoDateTime::utc(y, mo, d, h, mi, s, 0, us).microsecondsSinceEpoch();
}
} // namespace

class TstIsoDateTime : public QObject {
    Q_OBJECT

private:
    // Holds the previous TZ text. `m_hadTz` separates "unset" from "set to empty" when TZ is
    // restored.
    QByteArray m_savedTz;
    bool m_hadTz = false;

private slots:
    void initTestCase()
    {
        // Both values are read before TZ is overwritten.
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        m_savedTz = qgetenv("TZ");
        qputenv("TZ", kBerlinRules);
        // `tzset` makes the C library reread TZ. The check that follows confirms that Qt's local
        // time follows it too.
        tzset();
        // Qt must see the zone: 2025-07-01 12:00 UTC is 14:00 here.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(1751371200000, Qt::LocalTime).time().hour(), 14);
    }

    void cleanupTestCase()
    {
        // TZ is restored only if it was set before. Otherwise it is removed, and `tzset` applies
        // the change.
        if (m_hadTz)
            qputenv("TZ", m_savedTz);
        else
            qunsetenv("TZ");
        tzset();
    }

    // UTC text ends in Z and local text carries no zone. Milliseconds always show, and six
    // fraction digits appear only when the part below a millisecond is not zero.
    void writesText_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("isUtc");
        QTest::addColumn<QString>("expected");

        QTest::newRow("epoch utc") << qint64(0) << true << u"1970-01-01T00:00:00.000Z"_s;
        QTest::newRow("micro part only when not zero")
            << utcMicros(2025, 3, 4, 9, 5, 7, 250'001) << true << u"2025-03-04T09:05:07.250001Z"_s;
        // -1 µs is the last microsecond of 1969, so times before the epoch round down, not toward
        // zero.
        QTest::newRow("before the epoch") << qint64(-1) << true << u"1969-12-31T23:59:59.999999Z"_s;
        // In March the offset is UTC+1, so 08:05:07 UTC is written as 09:05:07 local.
        QTest::newRow("local winter, no zone")
            << utcMicros(2025, 3, 4, 8, 5, 7, 250'000) << false << u"2025-03-04T09:05:07.250"_s;
        // In July the offset is UTC+2, so 10:00 UTC reads 12:00. The 42 µs force six fraction
        // digits.
        QTest::newRow("local summer") << utcMicros(2025, 7, 1, 10, 0, 0, 42) << false
                                      << u"2025-07-01T12:00:00.000042"_s;
        QTest::newRow("short year") << utcMicros(12, 1, 2) << true << u"0012-01-02T00:00:00.000Z"_s;
        // Year -1 is written "-0001". A year past 9999 takes a sign and six digits.
        QTest::newRow("negative year") << utcMicros(-1, 12, 31) << true << u"-0001-12-31T00:00:00.000Z"_s;
        QTest::newRow("five-digit year") << utcMicros(10000, 1, 1) << true << u"+010000-01-01T00:00:00.000Z"_s;
        QTest::newRow("leap day") << utcMicros(2024, 2, 29, 23, 59, 59) << true << u"2024-02-29T23:59:59.000Z"_s;
    }

    void writesText()
    {
        QFETCH(qint64, micros);
        QFETCH(bool, isUtc);
        QFETCH(QString, expected);
        const auto value = IsoDateTime::fromMicrosecondsSinceEpoch(micros, isUtc);
        // The text is compared exactly, then parsed back. Both the instant and the UTC flag must
        // survive the round trip.
        QCOMPARE(value.toIsoString(), expected);
        // What is written reads back as the same value.
        const auto back = IsoDateTime::parse(expected);
        QVERIFY(back.has_value());
        QCOMPARE(back->microsecondsSinceEpoch(), micros);
        QCOMPARE(back->isUtc(), isUtc);
    }

    void readsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("isUtc");

        // 09:05:07 UTC on 2025-03-04 is the instant that most rows must produce.
        const qint64 t = utcMicros(2025, 3, 4, 9, 5, 7);
        QTest::newRow("space for T") << u"2025-03-04 09:05:07Z"_s << true << t << true;
        QTest::newRow("lower-case z") << u"2025-03-04T09:05:07z"_s << true << t << true;
        QTest::newRow("compact") << u"20250304T090507Z"_s << true << t << true;
        QTest::newRow("one fraction digit") << u"2025-03-04T09:05:07.5Z"_s << true << t + 500'000 << true;
        QTest::newRow("comma fraction") << u"2025-03-04T09:05:07,25Z"_s << true << t + 250'000 << true;
        QTest::newRow("digits past six dropped") << u"2025-03-04T09:05:07.1234569Z"_s << true << t + 123'456 << true;
        // An offset is folded into UTC: 10:35:07 at +01:30 is 09:05:07Z, and the result counts as
        // UTC.
        QTest::newRow("offset with colon") << u"2025-03-04T10:35:07+01:30"_s << true << t << true;
        // 04:35:07 at -04:30 is also 09:05:07 UTC.
        QTest::newRow("negative offset no colon") << u"2025-03-04T04:35:07-0430"_s << true << t << true;
        QTest::newRow("offset hours only") << u"2025-03-04T11:05:07+02"_s << true << t << true;
        QTest::newRow("space before zone") << u"2025-03-04T09:05:07 Z"_s << true << t << true;
        QTest::newRow("hour only") << u"2025-03-04T09Z"_s << true << utcMicros(2025, 3, 4, 9) << true;
        // Text without a zone is local: 09:05:07 in winter is 08:05:07 UTC, and the result is not
        // flagged UTC.
        QTest::newRow("local time") << u"2025-03-04T09:05:07"_s << true << utcMicros(2025, 3, 4, 8, 5, 7) << false;
        // Midnight of 1 July local, at UTC+2, is 22:00 UTC on 30 June.
        QTest::newRow("date only is local midnight") << u"2025-07-01"_s << true << utcMicros(2025, 6, 30, 22) << false;
        // Out-of-range fields roll forward instead of failing. Month 13 becomes January of the
        // next year, and hour 24 becomes the following midnight.
        QTest::newRow("month carries over") << u"2025-13-01T00:00:00Z"_s << true << utcMicros(2026, 1, 1) << true;
        QTest::newRow("hour 24 is the next day") << u"2025-02-28T24:00:00Z"_s << true << utcMicros(2025, 3, 1) << true;
        // 8.64e18 µs is 100,000,000 days after the epoch. One millisecond more appears among the
        // rejected rows.
        QTest::newRow("last supported instant")
            << u"+275760-09-13T00:00:00.000Z"_s << true << qint64(8'640'000'000'000'000'000) << true;

        // Rejected forms include short fields, a dangling T or dot, a zone on a bare date, a
        // one-digit offset, surrounding blanks, slashes, a seven-digit year and the instant past
        // the limit. Each row name quotes its text.
        for (const auto& bad : {u""_s, u"2025-3-4"_s, u"2025-03-04T"_s, u"2025-03-04T09:05:07.Z"_s, u"2025-03-04Z"_s,
                                u"2025-03-04T09:05:07+1"_s, u" 2025-03-04"_s, u"2025-03-04T09:05:07Z "_s,
                                u"2025/03/04"_s, u"+1000000-01-01"_s, u"\u0662\u0660\u0662\u0665-03-04"_s,
                                u"+275760-09-13T00:00:00.001Z"_s, u"not a date"_s})
            QTest::newRow(qPrintable(u"invalid: '"_s + bad + u"'"_s)) << bad << false << qint64(0) << false;
    }

    void readsText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, micros);
        QFETCH(bool, isUtc);
        const auto value = IsoDateTime::parse(text);
        // Validity is compared first, and instant and flag are checked only for text that parses.
        QCOMPARE(value.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(value->microsecondsSinceEpoch(), micros);
        QCOMPARE(value->isUtc(), isUtc);
    }

    void localClockChanges()
    {
        // 02:30 on the day clocks go forward does not exist: read with the
        // winter offset, it is 01:30 UTC, which the clock shows as 03:30.
        const auto gap = IsoDateTime::local(2025, 3, 30, 2, 30);
        QCOMPARE(gap.microsecondsSinceEpoch(), utcMicros(2025, 3, 30, 1, 30));
        QCOMPARE(gap.toIsoString(), u"2025-03-30T03:30:00.000"_s);

        // 02:30 on the day clocks go back happens twice: the earlier one counts.
        const auto twice = IsoDateTime::local(2025, 10, 26, 2, 30);
        QCOMPARE(twice.microsecondsSinceEpoch(), utcMicros(2025, 10, 26, 0, 30));
        // 01:30 UTC on 26 October comes after the switch, so it is read at UTC+1 and also shows
        // 02:30: the second pass through that hour.
        QCOMPARE(IsoDateTime::fromMicrosecondsSinceEpoch(utcMicros(2025, 10, 26, 1, 30), false).toIsoString(),
                 u"2025-10-26T02:30:00.000"_s);
    }

    // Converting between zones keeps the instant. `==` also compares the zone, while `<` and
    // `isAtSameMomentAs` compare only the instant, and `fields` reports the hour in the value's
    // own zone.
    void zoneConversionKeepsTheInstant()
    {
        const auto utc = *IsoDateTime::parse(u"2025-07-01T10:00:00.000Z");
        const auto local = utc.toLocal();
        QCOMPARE(local.toIsoString(), u"2025-07-01T12:00:00.000"_s);
        QCOMPARE(local.toUtc(), utc);
        QVERIFY(local != utc);
        QVERIFY(local.isAtSameMomentAs(utc));
        QVERIFY(!(local < utc) && !(utc < local));
        QCOMPARE(local.fields().hour, 12);
        QCOMPARE(utc.fields().hour, 10);

        // Adding a microsecond duration moves the instant, and subtracting two values returns a
        // duration.
        const auto later = utc + 1us;
        QVERIFY(utc < later && later > local);
        QVERIFY(later.isAfter(local) && local.isBefore(later));
        QCOMPARE(later - utc, 1us);
    }

    // Conversion to milliseconds truncates toward zero: -1500 µs gives -1, not -2.
    void millisecondsAreTruncated_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("positive") << qint64(1999) << qint64(1);
        QTest::newRow("negative toward zero") << qint64(-1500) << qint64(-1);
        QTest::newRow("exact") << qint64(-3000) << qint64(-3);
    }

    void millisecondsAreTruncated()
    {
        QFETCH(qint64, micros);
        QFETCH(qint64, ms);
        QCOMPARE(IsoDateTime::fromMicrosecondsSinceEpoch(micros, true).toMsSinceEpoch(), ms);
        QCOMPARE(toWholeMilliseconds(std::chrono::microseconds(micros)), ms);
        // Going from milliseconds back to microseconds multiplies by 1000 with no rounding.
        QCOMPARE(IsoDateTime::fromMsSinceEpoch(ms).microsecondsSinceEpoch(), ms * 1000);
    }

    void now()
    {
        // The two values are read between two clock reads of Qt's own, and local is read before
        // UTC, so UTC cannot come before it.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto local = IsoDateTime::nowLocal();
        const auto utc = IsoDateTime::nowUtc();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!local.isUtc());
        QVERIFY(utc.isUtc());
        QVERIFY(local.toMsSinceEpoch() >= before && utc.toMsSinceEpoch() <= after);
        QVERIFY(!utc.isBefore(local));
        QVERIFY(utc.toIsoString().endsWith(u'Z'));
    }
};

QTEST_GUILESS_MAIN(TstIsoDateTime)
#include "tst_iso_date_time.moc"
