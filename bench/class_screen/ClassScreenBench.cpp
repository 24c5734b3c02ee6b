// Load benchmark of the class screen.
//
//   voxtal_bench_class_screen [--rate VOTES_PER_SECOND] [--seconds S] [--threads N]
//
// The real results window runs offscreen in this process with the class screen open at
// 1920 x 1080, while worker threads cast votes through RecordVote at a steady rate, as the
// network servers would. It reports how much of a core the window thread spends (both windows
// together), how far the class screen's total ever falls behind the core, how often the class
// screen is painted, and whether it shows the exact totals after the load.
// Targets: at 20 000 votes/s the window thread uses at most 15 % of a core and the class
// screen's total is never more than 50 ms behind. Exit status 1 when a target is missed.
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "ClassScreen.h"
#include "PaintCounter.h"
#include "ServerProgram.h"
#include "VoxtalSever.h"
#include "WindowBenchSupport.h"

using namespace voxtal::bench;

namespace {

long TotalShown(const QLabel* total) {
    // "Голосов: N"
    const QString text = total->text();
    return text.mid(text.lastIndexOf(u' ') + 1).toLong();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--rate VOTES_PER_SECOND] [--seconds S] [--threads N]\n",
                     argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const std::string folder = PrivatePortsFolder(dir);
    const voxtal::test::ServerProgram program(folder);
    voxtal::TVoxtalSeverForm& form = *program.form;
    form.show();
    form.miClassScreenClick();
    voxtal::ClassScreen* screen = form.ClassScreenWindow();
    // The offscreen display is smaller than a projector: the window is given the size itself.
    screen->showNormal();
    screen->setGeometry(0, 0, 1920, 1080);

    const auto* total = screen->findChild<QLabel*>(QStringLiteral("Total"));
    voxtal::test::PaintCounter chartPaints(screen->findChild<QWidget*>(QStringLiteral("Chart")));
    voxtal::test::PaintCounter windowPaints(screen);

    const auto count = static_cast<std::size_t>(options.rate * options.seconds);
    const RunFigures run = RunPacedLoad(
        options, count, 300, screen, &voxtal::ClassScreen::ResultsShown,
        [&] { return TotalShown(total); },
        [&](const std::string& address, const char* grade) {
            program.server->Core().RecordVote("BENCH", address, grade);
        },
        [&] {
            chartPaints.count = 0;
            windowPaints.count = 0;
        });
    const double wall = run.wallSeconds;
    const double load = run.loadSeconds;
    const int refreshes = run.refreshes;

    const auto counts = program.server->Votes().Snapshot();
    const long coreTotal = static_cast<long>(counts[0]) + counts[1] + counts[2];
    const auto label = [&](const char* name) {
        return screen->findChild<QLabel*>(QString::fromLatin1(name))->text().toLong();
    };
    const bool exact = label("Count3") == counts[0] && label("Count4") == counts[1] &&
                       label("Count5") == counts[2] && TotalShown(total) == coreTotal &&
                       coreTotal == static_cast<long>(count);
    const double cpuPercent = 100.0 * run.cpuSeconds / wall;
    const double lagMs = static_cast<double>(run.maxLagNs) / 1e6;

    std::printf("class screen          %dx%d\n", screen->width(), screen->height());
    std::printf("votes                 %zu in %.2f s (%.0f votes/s, %d threads)\n", count, load,
                static_cast<double>(count) / load, options.threads);
    std::printf("window thread CPU     %.1f %% of a core   (target <= 15 %%)\n", cpuPercent);
    std::printf("total behind core     %.1f ms at most     (target <= 50 ms)\n", lagMs);
    std::printf("screen refreshes      %d (%.0f/s), window paints %d (%.0f/s), chart paints %d\n",
                refreshes, refreshes / wall, windowPaints.count, windowPaints.count / wall,
                chartPaints.count);
    std::printf("exact totals shown    %s (%ld / %ld / %ld)\n", exact ? "yes" : "NO",
                static_cast<long>(counts[2]), static_cast<long>(counts[1]),
                static_cast<long>(counts[0]));
    const bool ok = exact && cpuPercent <= 15.0 && lagMs <= 50.0;
    std::printf("result                %s\n", ok ? "ok" : "TARGET MISSED");
    return ok ? 0 : 1;
}
