// What the window benchmarks share: the load options, clocks, a paint counter and a settings
// folder whose ports the system chooses.
#pragma once

#include <time.h>

#include <QEvent>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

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
