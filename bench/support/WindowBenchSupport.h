// What the window benchmarks share: the load options, clocks, a settings
// folder whose ports the system chooses, and the measured run itself.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CpuTime.h"

namespace voxtal::bench {

// Votes cast through RecordVote by worker threads at a steady rate.
struct Options {
    double rate = 20000;
    double seconds = 5;
    int threads = 4;
};

// Reads --rate, --seconds and --threads; false on anything else.
inline bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rate" && hasValue)
            options.rate = std::atof(argv[++i]);
        else if (arg == "--seconds" && hasValue)
            options.seconds = std::atof(argv[++i]);
        else if (arg == "--threads" && hasValue)
            options.threads = std::atoi(argv[++i]);
        else
            return false;
    }
    return options.rate > 0 && options.seconds > 0 && options.threads > 0;
}

// Starts options.threads workers that together cast total votes at options.rate a second,
// paced in steps of one millisecond; vote(address, grade) casts one. running counts the
// workers still casting.
template <class Vote>
void StartPacedVotes(const Options& options, std::size_t total, Vote vote,
                     std::vector<std::thread>& workers, std::atomic<int>& running) {
    running = options.threads;
    for (int t = 0; t < options.threads; ++t) {
        workers.emplace_back([&options, &running, total, vote, t] {
            static const char* grades[] = {"5", "4", "3", "5"};
            const std::string address = "10.0.0." + std::to_string(t + 1);
            const auto threads = static_cast<std::size_t>(options.threads);
            const std::size_t mine =
                total / threads + (static_cast<std::size_t>(t) < total % threads ? 1 : 0);
            const double perMs = options.rate / options.threads / 1000.0;
            const auto start = std::chrono::steady_clock::now();
            std::size_t sent = 0;
            for (int step = 1; sent < mine; ++step) {
                const auto due = std::min(mine, static_cast<std::size_t>(perMs * step));
                for (; sent < due; ++sent) vote(address, grades[sent % 4]);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(step));
            }
            --running;
        });
    }
}

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a paced run measured on the window thread.
struct RunFigures {
    double cpuSeconds = 0;   // of the window thread, from the start of the load to the end
    double wallSeconds = 0;  // from the start of the load to the end
    double loadSeconds = 0;  // while votes were cast
    int64_t maxLagNs = 0;    // the longest a recorded vote waited to be shown
    int refreshes = 0;       // times the window showed new results
};

// Runs the event loop while votes are cast at options.rate through record(address, grade)
// from worker threads, starting after startDelayMs (the window's first paint), and ends it
// 250 ms after the load so the window can catch up. `refreshed` is a signal of `window` that
// the window has shown new results; shown() then reads the total it shows. atStart() runs
// when the load starts (to reset counters of its own).
template <class Window, class Signal, class Shown, class Record, class AtStart>
RunFigures RunPacedLoad(const Options& options, std::size_t count, int startDelayMs, Window* window,
                        Signal refreshed, Shown shown, Record record, AtStart atStart) {
    using Clock = std::chrono::steady_clock;
    // reached[k]: when the (k + 1)-th vote had been recorded.
    std::vector<std::atomic<int64_t>> reached(count + 1);
    std::atomic<std::size_t> recorded{0};
    RunFigures figures;

    // Every time the window shows new results: how long ago did the core first hold a vote
    // the window did not show until now?
    long shownTotal = 0;
    const QMetaObject::Connection connection = QObject::connect(window, refreshed, [&] {
        const int64_t now = NowNs();
        const long total = shown();
        ++figures.refreshes;
        if (total > shownTotal && static_cast<std::size_t>(shownTotal) < count) {
            const int64_t first =
                reached[static_cast<std::size_t>(shownTotal)].load(std::memory_order_relaxed);
            if (first != 0) figures.maxLagNs = std::max(figures.maxLagNs, now - first);
        }
        shownTotal = total;
    });

    double cpuStart = 0;
    Clock::time_point wallStart, loadEnd;
    std::vector<std::thread> workers;
    std::atomic<int> running{0};
    QTimer::singleShot(startDelayMs, [&] {
        cpuStart = ThreadCpuSeconds();
        wallStart = Clock::now();
        figures.refreshes = 0;
        atStart();
        StartPacedVotes(
            options, count,
            [&](const std::string& address, const char* grade) {
                record(address, grade);
                const std::size_t k = recorded.fetch_add(1);
                reached[k].store(NowNs(), std::memory_order_relaxed);
            },
            workers, running);
    });

    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (workers.empty() || running > 0) return;
        if (loadEnd == Clock::time_point{}) loadEnd = Clock::now();
        if (Clock::now() - loadEnd >= std::chrono::milliseconds(250))
            QCoreApplication::exit(0);  // quit() would ask the close confirmation
    });
    watch.start();
    QCoreApplication::exec();
    QObject::disconnect(connection);
    figures.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    figures.wallSeconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
    figures.loadSeconds = std::chrono::duration<double>(loadEnd - wallStart).count();
    for (auto& w : workers) w.join();
    return figures;
}

// Writes a settings file with ports of the system's choosing into dir, so the benchmark never
// collides with a running server, and returns the folder for DirForConfig.
inline std::string PrivatePortsFolder(const QTemporaryDir& dir) {
    std::ofstream(dir.filePath(QStringLiteral("Config.ini")).toStdString())
        << "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\n";
    return dir.path().toStdString();
}

}  // namespace voxtal::bench
