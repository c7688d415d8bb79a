// Cost of a navigator push and pop of one page against the bare stacked
// layout operations it is built on, measured in the same run.

#include "app/app_router.h"
#include "shared/navigation/navigator.h"
#include "bench_support.h"

#include <QApplication>
#include <QLabel>
#include <QStackedLayout>

using namespace parlowen;

int main(int argc, char** argv)
{
    // The platform has to be chosen before QApplication is constructed, so it is set first;
    // offscreen lets widgets run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int rounds = 15;
    constexpr int perRound = 2000;

    // Each call makes a new parentless label, owned by whichever stack it is handed to.
    auto makePage = [] { return new QLabel(QStringLiteral("page")); };
    std::vector<double> navigatorMs, baselineMs;
    for (int r = 0; r < rounds; ++r) {
        {
            QWidget host;
            auto* stack = new QStackedLayout(&host);
            QWidget* first = makePage();
            stack->addWidget(first);
            baselineMs.push_back(bench::timeMs([&] {
                for (int i = 0; i < perRound; ++i) {
                    QWidget* page = makePage();
                    stack->addWidget(page);
                    stack->setCurrentWidget(page);
                    stack->removeWidget(page);
                    stack->setCurrentWidget(first);
                    // Deletion is only queued here; the flush after the loop runs it inside the
                    // timed region, so both sides pay for destroying their pages.
                    page->deleteLater();
                }
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }));
        }
        {
            // Every route name resolves, so "/page" always builds a fresh label.
            Navigator nav([&](const RouteSettings& s) -> std::optional<Route> { return Route{s, makePage}; });
            nav.setInitialRoute(QStringLiteral("/first"));
            navigatorMs.push_back(bench::timeMs([&] {
                for (int i = 0; i < perRound; ++i) {
                    // The returned task is kept until the end of the iteration, after pop has run.
                    auto task = nav.pushNamed(QStringLiteral("/page"));
                    nav.pop();
                }
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }));
        }
    }
    // Median milliseconds per round become microseconds per push and pop pair: 10 ms over 2000
    // pairs gives 5 us.
    const double nav = bench::median(navigatorMs) * 1000.0 / perRound;
    const double base = bench::median(baselineMs) * 1000.0 / perRound;
    bench::report("navigator_push",
                  {{"push_pop_us", bench::format(nav)},
                   {"baseline_us", bench::format(base)},
                   {"ratio", bench::format(base > 0 ? nav / base : 0)}});
    return 0;
}
