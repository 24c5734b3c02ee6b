// Load benchmark of the results window.
//
//   voxtal_bench_window [--rate VOTES_PER_SECOND] [--seconds S] [--threads N]
//
// The real results window runs offscreen in this process while worker threads cast votes
// through RecordVote at a steady rate, as the network servers would. It reports how much of
// a core the window thread spends refreshing the counters and the chart, how far the counter
// labels ever fall behind the core, and whether they show the exact totals after the load.
// Targets: at 20 000 votes/s the window thread uses at most 10 % of a core and the labels are
// never more than 50 ms behind. Exit status 1 when a target is missed.
#include <time.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VoxtalSever.h"
#include "WindowBenchSupport.h"

using Clock = std::chrono::steady_clock;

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
    voxtal::TVoxtalSeverForm form(nullptr,
                                  [folder](voxtal::TConfig& c) { c.DirForConfig = folder; });
    form.show();

    const auto* label5 = form.findChild<QLabel*>(QStringLiteral("Label5"));
    const auto* label4 = form.findChild<QLabel*>(QStringLiteral("Label4"));
    const auto* label3 = form.findChild<QLabel*>(QStringLiteral("Label3"));
    PaintCounter chartPaints;
    form.findChild<QWidget*>(QStringLiteral("PaintBox"))->installEventFilter(&chartPaints);

    const auto total = static_cast<std::size_t>(options.rate * options.seconds);
    // reached[k]: when the (k + 1)-th vote had been recorded.
    std::vector<std::atomic<int64_t>> reached(total + 1);
    std::atomic<std::size_t> recorded{0};

    // Every time the labels take new values: how long ago did the core first hold a vote the
    // labels did not show until now?
    long shownTotal = 0;
    int64_t maxLagNs = 0;
    int refreshes = 0;
    QObject::connect(&form, &voxtal::TVoxtalSeverForm::ResultsShown, [&] {
        const int64_t now = NowNs();
        const long shown =
            label5->text().toLong() + label4->text().toLong() + label3->text().toLong();
        ++refreshes;
        if (shown > shownTotal && static_cast<std::size_t>(shownTotal) < total) {
            const int64_t first =
                reached[static_cast<std::size_t>(shownTotal)].load(std::memory_order_relaxed);
            if (first != 0) maxLagNs = std::max(maxLagNs, now - first);
        }
        shownTotal = shown;
    });

    double cpuStart = 0;
    Clock::time_point wallStart, loadEnd;
    std::vector<std::thread> workers;
    std::atomic<int> running{0};

    QTimer::singleShot(200, &app, [&] {
        cpuStart = ThreadCpuSeconds();
        wallStart = Clock::now();
        refreshes = 0;
        chartPaints.paints = 0;
        StartPacedVotes(
            options, total,
            [&](const std::string& address, const char* grade) {
                form.RecordVote("BENCH", address, grade);
                const std::size_t k = recorded.fetch_add(1);
                reached[k].store(NowNs(), std::memory_order_relaxed);
            },
            workers, running);
    });

    // Ends a moment after the load, once the labels have had the chance to catch up.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (workers.empty() || running > 0) return;
        if (loadEnd == Clock::time_point{}) loadEnd = Clock::now();
        if (Clock::now() - loadEnd >= std::chrono::milliseconds(250))
            QCoreApplication::exit(0);  // quit() would ask the close confirmation
    });
    watch.start();
    app.exec();
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double load = std::chrono::duration<double>(loadEnd - wallStart).count();
    for (auto& w : workers) w.join();

    const auto counts = form.Votes().Snapshot();
    const long coreTotal = static_cast<long>(counts[0]) + counts[1] + counts[2];
    const bool exact =
        label3->text().toLong() == counts[0] && label4->text().toLong() == counts[1] &&
        label5->text().toLong() == counts[2] && coreTotal == static_cast<long>(total);
    const double cpuPercent = 100.0 * cpu / wall;
    const double lagMs = static_cast<double>(maxLagNs) / 1e6;

    std::printf("votes                 %zu in %.2f s (%.0f votes/s, %d threads)\n", total, load,
                static_cast<double>(total) / load, options.threads);
    std::printf("window thread CPU     %.1f %% of a core   (target <= 10 %%)\n", cpuPercent);
    std::printf("labels behind core    %.1f ms at most     (target <= 50 ms)\n", lagMs);
    std::printf("label refreshes       %d (%.0f/s), chart paints %d (%.0f/s)\n", refreshes,
                refreshes / wall, chartPaints.paints, chartPaints.paints / wall);
    std::printf("exact totals shown    %s (%ld / %ld / %ld)\n", exact ? "yes" : "NO",
                static_cast<long>(counts[2]), static_cast<long>(counts[1]),
                static_cast<long>(counts[0]));
    const bool ok = exact && cpuPercent <= 10.0 && lagMs <= 50.0;
    std::printf("result                %s\n", ok ? "ok" : "TARGET MISSED");
    return ok ? 0 : 1;
}
