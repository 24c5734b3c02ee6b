// Benchmark of saving a lesson's results.
//
//   voxtal_bench_saving [--votes N] [--runs R]
//
// The core holds N recorded votes (1 000 000 by default) while another thread keeps voting
// (about 5 000 votes a second).
// Saving copies the lesson under the core's lock, formats the results file from the copy and
// writes it. It reports the whole save, the time the lock was held for the copy, and the
// longest a vote waited meanwhile; the worst of R runs counts.
// Targets: the save takes at most 2 s and holds the lock at most 50 ms. Exit status 1 when a
// target is missed.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "CpuTime.h"
#include "LessonFiles.h"
#include "VoteCore.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    long votes = 1'000'000;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--votes" && i + 1 < argc) {
            votes = std::atol(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--votes N] [--runs R]\n", argv[0]);
            return 2;
        }
    }
    if (votes <= 0 || runs <= 0) return 2;

    char folder[] = "/tmp/voxtal-bench-saving-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string path = std::string(folder) + "/Вокстал.csv";

    voxtal::VoteCore core;
    // The lesson stays at N votes: the late votes of the voter push the oldest out.
    core.SetMaxLogLines(votes);
    for (long i = 0; i < votes; ++i)
        core.RecordVote("CLASS-PC-" + std::to_string(i % 30),
                        "192.168." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
                        std::to_string(3 + i % 3));

    double worstSave = 0;
    double worstCopy = 0;
    double worstVoteWait = 0;
    std::size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        // A voter that measures how long each vote takes while the save runs.
        std::atomic<bool> stop{false};
        std::atomic<bool> started{false};
        double longestVote = 0;
        std::thread voter([&] {
            started = true;
            while (!stop.load()) {
                const auto t = Clock::now();
                core.RecordVote("LATE-PC", "10.0.0.1", "5");
                longestVote = std::max(longestVote, Ms(Clock::now() - t));
                // About 5 000 votes a second: a busy class, not a second core spent voting.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        while (!started.load()) std::this_thread::yield();

        const double cpu0 = voxtal::bench::ThreadCpuSeconds() * 1e3;
        const auto t0 = Clock::now();
        const voxtal::Lesson lesson = core.CurrentLesson();  // the lock is held inside
        const auto t1 = Clock::now();
        const std::string text = voxtal::ResultsCsv(lesson, std::time(nullptr));
        const auto tFormat = Clock::now();
        if (const voxtal::FileStatus error = voxtal::WriteFileAtomically(path, text)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error->reason.c_str());
            stop = true;
            voter.join();
            return 2;
        }
        const auto t2 = Clock::now();
        const double cpu = voxtal::bench::ThreadCpuSeconds() * 1e3 - cpu0;
        stop = true;
        voter.join();

        bytes = text.size();
        worstCopy = std::max(worstCopy, Ms(t1 - t0));
        worstSave = std::max(worstSave, Ms(t2 - t0));
        worstVoteWait = std::max(worstVoteWait, longestVote);
        std::printf(
            "run %d: %zu vote rows, save %.0f ms (copy %.2f ms, format %.0f ms, write "
            "%.0f ms; %.0f ms of CPU)\n",
            r + 1, lesson.records.Size(), Ms(t2 - t0), Ms(t1 - t0), Ms(tFormat - t1),
            Ms(t2 - tFormat), cpu);
    }
    ::unlink(path.c_str());
    ::rmdir(folder);

    const bool saveOk = worstSave <= 2000;
    const bool copyOk = worstCopy <= 50;
    std::printf("results file: %ld vote rows, %.1f MB\n", votes, static_cast<double>(bytes) / 1e6);
    std::printf("save %ld vote rows:          %8.0f ms   target <= 2000 ms  %s\n", votes, worstSave,
                saveOk ? "ok" : "MISSED");
    std::printf("core lock held for the copy: %8.2f ms   target <= 50 ms    %s\n", worstCopy,
                copyOk ? "ok" : "MISSED");
    std::printf("longest vote during a save:  %8.2f ms   (for information)\n", worstVoteWait);
    return saveOk && copyOk ? 0 : 1;
}
