// What the window benchmarks share: the load options, clocks, a paint counter and a settings
// folder whose ports the system chooses.
#pragma once

#include <time.h>

#include <QEvent>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts paint events of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Writes a settings file with ports of the system's choosing into dir, so the benchmark never
// collides with a running server, and returns the folder for DirForConfig.
inline std::string PrivatePortsFolder(const QTemporaryDir& dir) {
    std::ofstream(dir.filePath(QStringLiteral("Config.ini")).toStdString())
        << "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\n";
    return dir.path().toStdString();
}

}  // namespace voxtal::bench
