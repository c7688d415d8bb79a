// Cleaning a log message (masking secrets, folding line breaks, escaping
// control characters) against encoding the same message to UTF-8, which the
// writer does for every line anyway, in the same run. Messages of several
// shapes, each at 64 KB and at 1 MB: per-byte time that grows with the size
// means masking is not linear.
//
//   growth   per-byte time at 1 MB / per-byte time at 64 KB (linear: about 1;
//            target <= 1.15 for every shape)
//   vs_utf8  time of cleaning 1 MB / time of encoding it to UTF-8

#include "bench_support.h"
#include "core/logging/app_log_service.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

using namespace parlowen;

namespace {

struct Shape {
    const char* name;
    QString unit;
};

QString messageOf(const QString& unit, qsizetype size)
{
    return unit.repeated(size / unit.size());
}

template <typename F>
double medianMs(int runs, F&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(bench::timeMs(body));
    return bench::median(times);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Shape shapes[] = {
        {"tool_output",
         QStringLiteral("  Stream #0:1(eng): Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s\n"
                        "    Metadata:\n      handler_name    : SoundHandler\n")},
        {"key_value", QStringLiteral("key: value, other=thing; ")},
        {"open_quotes", QStringLiteral("password: \"abc ")},
        {"colons", QStringLiteral("a:")},
        {"json", QStringLiteral("{\"name\":\"x\",\"id\":12,\"token\":\"abc\",\"list\":[1,2]},")},
        {"map_debug", QStringLiteral("(\"token\", QVariant(QString, \"a\"))(\"n\", QVariant(int, 1))")},
        {"prose", QStringLiteral("lorem ipsum dolor sit amet ")},
    };
    constexpr qsizetype kSmall = 64 * 1024;
    constexpr qsizetype kLarge = 1024 * 1024;
    constexpr double kMostGrowth = 1.15;
    double worstGrowth = 0;
    double worstVsUtf8 = 0;
    for (const Shape& shape : shapes) {
        const QString small = messageOf(shape.unit, kSmall);
        const QString large = messageOf(shape.unit, kLarge);
        (void)AppLogService::cleanMessage(small); // compiles the patterns
        const double smallMs = medianMs(9, [&] { (void)AppLogService::cleanMessage(small); });
        const double largeMs = medianMs(5, [&] { (void)AppLogService::cleanMessage(large); });
        const double utf8Ms = medianMs(5, [&] { (void)large.toUtf8(); });
        const double growth = (largeMs / double(large.size())) / (smallMs / double(small.size()));
        const double vsUtf8 = largeMs / utf8Ms;
        std::printf("%-12s 64KB %8.2f ms  1MB %8.2f ms  utf8 %6.2f ms  growth %5.2f (target <= %.2f)  vs_utf8 %7.1f\n",
                    shape.name, smallMs, largeMs, utf8Ms, growth, kMostGrowth, vsUtf8);
        worstGrowth = std::max(worstGrowth, growth);
        worstVsUtf8 = std::max(worstVsUtf8, vsUtf8);
    }
    bench::report("log_masking",
                  {{"worst_growth", bench::format(worstGrowth)},
                   {"target_growth", "<=" + bench::format(kMostGrowth)},
                   {"worst_vs_utf8", bench::format(worstVsUtf8)}});
    return 0;
}
