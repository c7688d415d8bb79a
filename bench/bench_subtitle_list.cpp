// Cost of the subtitle list with long cue lists: showing it aligned on a
// cue in the middle, taking a new list from the page, a width change (every
// row measured again) and painting one screen of rows. The show is compared
// with a plain widget-per-row column measured in the same run (show_ratio
// below 1: the list is faster).

#include "bench_support.h"
#include "features/player/presentation/subtitle_list_component.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace parlowen;

namespace {

QList<SubtitleCue> makeCues(int count, const QString& suffix = {})
{
    QList<SubtitleCue> cues;
    cues.reserve(count);
    for (int i = 0; i < count; ++i) {
        SubtitleCue cue;
        cue.id = QStringLiteral("custom_cue_%1").arg(i + 1);
        cue.startTime = std::chrono::microseconds(i * 3'000'000LL);
        cue.endTime = cue.startTime + std::chrono::seconds(2);
        cue.text = QStringLiteral("%1. We walked along the river until evening and then talked about home%2")
                       .arg(i + 1)
                       .arg(QString(i % 7, u'!'))
            + suffix;
        cues << cue;
    }
    return cues;
}

// Runs the event loop until the row sits at the inset (at most 2 s).
bool waitAligned(const SubtitleListComponent& list, int row)
{
    QElapsedTimer t;
    t.start();
    QListView* view = list.listView();
    while (t.elapsed() < 2000) {
        QCoreApplication::processEvents();
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        if (rect.top() == SubtitleListComponent::kAlignTopInset)
            return true;
    }
    return false;
}

// The baseline: the plain way, one word-wrapped label per cue in a scrolled
// column, shown and scrolled so the middle cue is at the top.
double baselineShowMs(const QList<SubtitleCue>& cues, int row)
{
    QWidget window;
    window.resize(420, 700);
    auto* outer = new QVBoxLayout(&window);
    return bench::timeMs([&] {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        QList<QLabel*> labels;
        for (const SubtitleCue& cue : cues) {
            auto* label = new QLabel(cue.text);
            label->setWordWrap(true);
            rows->addWidget(label);
            labels << label;
        }
        scroll->setWidget(column);
        outer->addWidget(scroll);
        window.show();
        QCoreApplication::processEvents();
        scroll->verticalScrollBar()->setValue(labels.at(row)->y());
        QCoreApplication::processEvents();
    });
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const int count : {500, 2000, 10000}) {
        std::vector<double> showMs, newListMs, resizeMs, paintMs, baselineMs;
        bool aligned = true;
        for (int round = 0; round < 5; ++round) {
            QWidget window;
            window.resize(420, 700);
            auto* layout = new QVBoxLayout(&window);
            SubtitleListComponent* list = nullptr;
            SubtitleListSettings settings;
            settings.allowEditing = true;
            settings.cues = makeCues(count);
            settings.currentIndex = count / 2;
            settings.hasCurrentCue = true;
            showMs.push_back(bench::timeMs([&] {
                list = new SubtitleListComponent(settings);
                layout->addWidget(list);
                window.show();
                aligned = waitAligned(*list, count / 2) && aligned;
            }));
            settings.cues = makeCues(count, QStringLiteral(" again"));
            newListMs.push_back(bench::timeMs([&] {
                list->setSettings(settings);
                list->listView()->visualRect(list->listView()->model()->index(count - 1, 0)); // lays out
            }));
            resizeMs.push_back(bench::timeMs([&] {
                window.resize(460, 700);
                QCoreApplication::processEvents();
            }));
            paintMs.push_back(bench::timeMs([&] { window.grab(); }));
            baselineMs.push_back(baselineShowMs(makeCues(count), count / 2));
        }
        const double show = bench::median(showMs);
        const double baseline = bench::median(baselineMs);
        bench::report("subtitle_list_" + std::to_string(count),
                      {{"show_aligned_ms", bench::format(show)},
                       {"baseline_show_ms", bench::format(baseline)},
                       {"show_ratio", bench::format(baseline > 0 ? show / baseline : 0)},
                       {"new_list_ms", bench::format(bench::median(newListMs))},
                       {"width_change_ms", bench::format(bench::median(resizeMs))},
                       {"paint_ms", bench::format(bench::median(paintMs))},
                       {"aligned", aligned ? "yes" : "no"}});
    }
    return 0;
}
