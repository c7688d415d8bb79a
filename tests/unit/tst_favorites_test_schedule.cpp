// The favorites test's scheduling: the draw weight of a graded favorite, the
// age factor, the weighted walk and the order of picks over a visit.
#include "features/study/domain/favorites_test_schedule.h"

#include <QTest>

#include <chrono>
#include <cmath>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(parlowen::QuizStats)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

const IsoDateTime kNow = IsoDateTime::local(2026, 6, 15, 12, 0, 0);

QuizStats graded(int confident, int hesitant, int incorrect, std::optional<std::chrono::microseconds> ago)
{
    QuizStats stats;
    stats.confident = confident;
    stats.hesitant = hesitant;
    stats.incorrect = incorrect;
    stats.answers = confident + hesitant + incorrect;
    if (ago)
        stats.lastAnswered = kNow - *ago;
    return stats;
}

Favorite favorite(const QString& id, std::chrono::microseconds createdAgo)
{
    Favorite f;
    f.id = id;
    f.videoId = u"v1"_s;
    f.type = FavoriteType::sentence;
    f.content = id;
    f.createdAt = kNow - createdAgo;
    return f;
}

} // namespace

class TstFavoritesTestSchedule : public QObject {
    Q_OBJECT

private slots:
    void weight_data()
    {
        QTest::addColumn<QuizStats>("stats");
        // How long ago the favorite was made, in hours; none: no creation time.
        QTest::addColumn<std::optional<qint64>>("createdHoursAgo");
        QTest::addColumn<double>("weight");
        // (3 x 1 x 1 x 1.1) + 0.8 + 0.6
        QTest::newRow("incorrect once, created today") << graded(0, 0, 1, 0us) << std::optional<qint64>(2) << 4.7;
        // (1 x 1 x 1/1.7 x 1.1) + 0.8
        QTest::newRow("confident once, created 30 days ago")
            << graded(1, 0, 0, 0us) << std::optional<qint64>(30 * 24) << 1.1 / 1.7 + 0.8;
        // The confidence factor stops at 0.4 (not 1/8); no bonus past two grades.
        QTest::newRow("confident ten times") << graded(10, 0, 0, 0us) << std::optional<qint64>(30 * 24) << 0.4 * 1.1;
        // Counted from the last grade one day ago: age 1.6; two grades: bonus 0.4.
        QTest::newRow("hesitant twice, a day ago")
            << graded(0, 2, 0, 24h) << std::optional<qint64>(8 * 24) << 2.6 * 1.6 + 0.4;
        // Never graded, no creation time: 72 hours back, bonus 1.2 + 0.3.
        QTest::newRow("never graded, no creation time")
            << QuizStats{} << std::optional<qint64>() << std::sqrt(3.0) + 0.6 + 1.5;
        // Never graded, counted from creation: 7 whole days still earns 0.6.
        QTest::newRow("never graded, created 7 days ago")
            << QuizStats{} << std::optional<qint64>(7 * 24 + 23) << std::sqrt((7 * 24 + 23) / 24.0) + 0.6 + 1.8;
        QTest::newRow("never graded, created 8 days ago")
            << QuizStats{} << std::optional<qint64>(8 * 24) << std::sqrt(8.0) + 0.6 + 1.2;
        // Past the 1,440-hour limit the age factor stays 3.5.
        QTest::newRow("incorrect twice, 100 days ago")
            << graded(0, 0, 2, 2400h) << std::optional<qint64>(2400) << 5 * 3.5 + 0.4;
        // A creation time in the future counts as now.
        QTest::newRow("created in the future") << QuizStats{} << std::optional<qint64>(-5) << 1.1 + 1.8;
    }
    void weight()
    {
        QFETCH(QuizStats, stats);
        QFETCH(std::optional<qint64>, createdHoursAgo);
        QFETCH(double, weight);
        std::optional<IsoDateTime> createdAt;
        if (createdHoursAgo)
            createdAt = kNow - std::chrono::hours(*createdHoursAgo);
        const double actual = FavoritesTestSchedule::weight(stats, createdAt, kNow);
        QVERIFY2(std::abs(actual - weight) < 1e-9, qPrintable(u"%1 != %2"_s.arg(actual).arg(weight)));
    }

    void weightsOfTheExamples()
    {
        // The rounded figures as they are usually quoted.
        QCOMPARE(qRound(FavoritesTestSchedule::weight(graded(1, 0, 0, 0us), kNow - 720h, kNow) * 1000), 1447);
        QCOMPARE(FavoritesTestSchedule::weight(graded(0, 0, 1, 0us), kNow - 1h, kNow), 4.7);
    }

    void ageFactor_data()
    {
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<double>("factor");
        QTest::newRow("just graded") << qint64(0) << 1.1;
        QTest::newRow("six hours (the floor)") << qint64(6) << 1.1;
        QTest::newRow("one day") << qint64(24) << 1.6;
        QTest::newRow("201 hours") << qint64(201) << std::sqrt(201 / 24.0) + 0.6;
        QTest::newRow("202 hours") << qint64(202) << 3.5;
        QTest::newRow("1440 hours") << qint64(1440) << 3.5;
    }
    void ageFactor()
    {
        QFETCH(qint64, hours);
        QFETCH(double, factor);
        QCOMPARE(FavoritesTestSchedule::ageFactor(hours), factor);
        if (hours == 201)
            QCOMPARE(qRound(factor * 1000), 3494);
    }

    void wholeHoursRoundDown()
    {
        // 201 h 59 min is 201 whole hours; 2,000 hours are cut to 1,440.
        // (No grade counted: the bonus is 1.2.)
        const QuizStats stats = graded(0, 0, 0, 201h + 59min);
        const double at201 = FavoritesTestSchedule::weight(stats, kNow - 9000h, kNow);
        QCOMPARE(at201, std::sqrt(201 / 24.0) + 0.6 + 1.2);
        QCOMPARE(FavoritesTestSchedule::weight(graded(0, 0, 0, 2000h), kNow - 9000h, kNow), 3.5 + 1.2);
    }

    void weightedIndex_data()
    {
        QTest::addColumn<QList<double>>("weights");
        QTest::addColumn<double>("random");
        QTest::addColumn<qsizetype>("index");
        const QList<double> w{1.0, 2.0, 3.0};
        QTest::newRow("zero") << w << 0.0 << qsizetype(0);
        QTest::newRow("end of the first") << w << 1.0 / 6.0 << qsizetype(0);
        QTest::newRow("into the second") << w << 0.17 << qsizetype(1);
        QTest::newRow("end of the second") << w << 0.5 << qsizetype(1);
        QTest::newRow("last") << w << 0.999 << qsizetype(2);
        QTest::newRow("rounding past the sum") << w << 1.0000001 << qsizetype(2);
        QTest::newRow("none") << QList<double>{} << 0.5 << qsizetype(-1);
    }
    void weightedIndex()
    {
        QFETCH(QList<double>, weights);
        QFETCH(double, random);
        QFETCH(qsizetype, index);
        QCOMPARE(FavoritesTestSchedule::weightedIndex(weights, random), index);
    }

    void recordGrade()
    {
        QuizStats stats;
        stats = FavoritesTestSchedule::recordGrade(stats, AnswerGrade::incorrect, kNow - 1h);
        stats = FavoritesTestSchedule::recordGrade(stats, AnswerGrade::hesitant, kNow);
        stats = FavoritesTestSchedule::recordGrade(stats, AnswerGrade::incorrect, kNow);
        QCOMPARE(stats.incorrect, 2);
        QCOMPARE(stats.hesitant, 1);
        QCOMPARE(stats.confident, 0);
        QCOMPARE(stats.answers, 3);
        QCOMPARE(stats.lastAnswered, std::optional<IsoDateTime>(kNow));
        QCOMPARE(answerGradeName(AnswerGrade::hesitant), u"hesitant"_s);
        QCOMPARE(favoritesTestModeName(FavoritesTestMode::linkedOnly), u"linkedOnly"_s);
    }

    // A visit over five favorites made 30 days ago: each pick is graded at
    // once (f0 incorrect, the others confident), a minute apart.
    void pickOrder_data()
    {
        QTest::addColumn<QList<double>>("randoms");
        QTest::addColumn<QStringList>("order");
        // Never-graded first, each of them with equal chances; then by
        // weight: f0 4.1, the others 1.447 each (sum 9.888), and after its
        // second miss f0 5.9 (sum 11.688).
        QTest::newRow("five new, then weights")
            << QList<double>{0.5, 0.5, 0.0, 0.99, 0.3, 0.3, 0.6, 0.5}
            << QStringList{u"f2"_s, u"f3"_s, u"f0"_s, u"f4"_s, u"f1"_s, u"f0"_s, u"f1"_s, u"f0"_s};
        QTest::newRow("always the first slot")
            << QList<double>{0, 0, 0, 0, 0, 0} << QStringList{u"f0"_s, u"f1"_s, u"f2"_s, u"f3"_s, u"f4"_s, u"f0"_s};
        QTest::newRow("always the end") << QList<double>{0.999, 0.999, 0.999, 0.999, 0.999, 0.999}
                                        << QStringList{u"f4"_s, u"f3"_s, u"f2"_s, u"f1"_s, u"f0"_s, u"f4"_s};
    }
    void pickOrder()
    {
        QFETCH(QList<double>, randoms);
        QFETCH(QStringList, order);
        QList<Favorite> pool;
        for (int i = 0; i < 5; ++i)
            pool << favorite(u"f%1"_s.arg(i), 720h);
        QuizStatsMap stats;
        qsizetype next = 0;
        const UnitRandom random = [&] { return randoms.at(next++); };
        IsoDateTime now = kNow;
        QStringList picked;
        for (qsizetype i = 0; i < order.size(); ++i) {
            const qsizetype index = FavoritesTestSchedule::pickNext(pool, stats, now, random);
            QVERIFY(index >= 0);
            const QString id = pool[index].id;
            picked << id;
            const AnswerGrade grade = id == u"f0"_s ? AnswerGrade::incorrect : AnswerGrade::confident;
            stats.insert(id, FavoritesTestSchedule::recordGrade(stats.value(id), grade, now));
            now = now + 1min;
        }
        QCOMPARE(picked, order);
        QCOMPARE(next, order.size()); // one draw per pick
    }

    void emptyPoolPicksNothing()
    {
        const UnitRandom random = [] { return 0.5; };
        QCOMPARE(FavoritesTestSchedule::pickNext({}, {}, kNow, random), qsizetype(-1));
    }
};

QTEST_GUILESS_MAIN(TstFavoritesTestSchedule)
#include "tst_favorites_test_schedule.moc"
