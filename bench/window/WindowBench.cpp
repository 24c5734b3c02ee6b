// Load benchmark of the results window.
//
//   voxtal_bench_window [--rate VOTES_PER_SECOND] [--seconds S] [--threads N]
//
// The real results window runs offscreen in this process while worker threads cast votes
// into the core at a steady rate, as the network servers would. It reports how much of
// a core the window thread spends refreshing the counters and the chart, how far the counter
// labels ever fall behind the core, and whether they show the exact totals after the load.
// Targets: at 20 000 votes/s the window thread uses at most 10 % of a core and the labels are
// never more than 50 ms behind. Exit status 1 when a target is missed.
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "PaintCounter.h"
#include "ServerProgram.h"
#include "VoxtalSever.h"
#include "WindowBenchSupport.h"

using namespace voxtal::bench;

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

    const auto* label5 = form.findChild<QLabel*>(QStringLiteral("Label5"));
    const auto* label4 = form.findChild<QLabel*>(QStringLiteral("Label4"));
    const auto* label3 = form.findChild<QLabel*>(QStringLiteral("Label3"));
    voxtal::test::PaintCounter chartPaints(form.findChild<QWidget*>(QStringLiteral("PaintBox")));

    const auto total = static_cast<std::size_t>(options.rate * options.seconds);
    const RunFigures run = RunPacedLoad(
        options, total, 200, &form, &voxtal::TVoxtalSeverForm::ResultsShown,
        [&] { return label5->text().toLong() + label4->text().toLong() + label3->text().toLong(); },
        [&](const std::string& address, const char* grade) {
            program.server->Core().RecordVote("BENCH", address, grade);
        },
        [&] { chartPaints.count = 0; });
    const double wall = run.wallSeconds;
    const double load = run.loadSeconds;
    const int refreshes = run.refreshes;

    const auto counts = program.server->Votes().Snapshot();
    const long coreTotal = static_cast<long>(counts[0]) + counts[1] + counts[2];
    const bool exact =
        label3->text().toLong() == counts[0] && label4->text().toLong() == counts[1] &&
        label5->text().toLong() == counts[2] && coreTotal == static_cast<long>(total);
    const double cpuPercent = 100.0 * run.cpuSeconds / wall;
    const double lagMs = static_cast<double>(run.maxLagNs) / 1e6;

    std::printf("votes                 %zu in %.2f s (%.0f votes/s, %d threads)\n", total, load,
                static_cast<double>(total) / load, options.threads);
    std::printf("window thread CPU     %.1f %% of a core   (target <= 10 %%)\n", cpuPercent);
    std::printf("labels behind core    %.1f ms at most     (target <= 50 ms)\n", lagMs);
    std::printf("label refreshes       %d (%.0f/s), chart paints %d (%.0f/s)\n", refreshes,
                refreshes / wall, chartPaints.count, chartPaints.count / wall);
    std::printf("exact totals shown    %s (%ld / %ld / %ld)\n", exact ? "yes" : "NO",
                static_cast<long>(counts[2]), static_cast<long>(counts[1]),
                static_cast<long>(counts[0]));
    const bool ok = exact && cpuPercent <= 10.0 && lagMs <= 50.0;
    std::printf("result                %s\n", ok ? "ok" : "TARGET MISSED");
    return ok ? 0 : 1;
}
