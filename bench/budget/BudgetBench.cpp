// Benchmark of the memory the vote log and the lesson's records take under a flood.
//
//   voxtal_bench_budget [--unlimited]
//
// Each flood runs in a fresh process of this program, with the server's default settings
// (MaxLogLines, MaxLogMegabytes) applied to the vote core as the results window applies
// them:
//   - long: votes whose name (a different one each time) and grade are 16 000 bytes each (the
//     protocol allows 16 384), three times the byte limit in all;
//   - short: short votes, past the line limit and well past the byte limit.
// It prints the peak RSS of the process and its RSS half-way and at the end, beside the
// target: the byte limit plus a fixed overhead (the program itself, allocator slack, the
// block being filled). --unlimited leaves the byte limit unset, for comparison. Exit
// status 1 when a target is missed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Config.h"
#include "VoteCore.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr long kFixedOverheadMb = 48;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == std::string(key) + ":") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

struct FloodShape {
    const char* name;
    std::size_t nameBytes;
    std::size_t gradeBytes;
};

// Child: one flood; prints "RESULT startKb halfKb endKb peakKb keptLines seconds".
int RunFlood(const FloodShape& shape, bool unlimited) {
    voxtal::ServerConfig config;
    voxtal::SetDefaultConfig(config);
    voxtal::VoteCore core;
    core.SetMaxLogLines(config.MaxLogLines);
    if (!unlimited) core.SetMaxLogMegabytes(config.MaxLogMegabytes);

    // A long vote's grade is the same each time and kept once; its name is new each time.
    const std::size_t perVote = shape.nameBytes + 40;
    const std::size_t limit = static_cast<std::size_t>(config.MaxLogMegabytes) << 20;
    // Long votes: three times the byte limit. Short ones: past the line limit as well.
    const std::size_t votes = shape.nameBytes > 100
                                  ? 3 * limit / perVote
                                  : static_cast<std::size_t>(config.MaxLogLines) * 6 / 5;
    const std::string name(shape.nameBytes, 'n');
    const std::string grade = std::string(shape.gradeBytes - 1, '0') + "5";
    const long startKb = StatusKb("VmRSS");
    long halfKb = 0;
    const auto t0 = Clock::now();
    std::string distinct = name;
    for (std::size_t i = 0; i < votes; ++i) {
        // Long names differ from vote to vote: the same one is kept once.
        if (shape.nameBytes > 100) {
            const std::string number = std::to_string(i);
            std::copy(number.begin(), number.end(), distinct.begin());
        }
        core.RecordVote(distinct, "192.168.1.23", grade);
        if (i == votes / 2) halfKb = StatusKb("VmRSS");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (core.Snapshot()[2] != static_cast<int32_t>(votes)) {
        std::fprintf(stderr, "%s: %d of %zu votes counted\n", shape.name, core.Snapshot()[2],
                     votes);
        return 2;
    }
    std::printf("RESULT %ld %ld %ld %ld %zu %zu %.2f\n", startKb, halfKb, StatusKb("VmRSS"),
                StatusKb("VmHWM"), votes, core.LogLineCount(), seconds);
    return 0;
}

const FloodShape kShapes[] = {{"long", 16'000, 16'000}, {"short", 5, 1}};

// How many votes of a class of 30 (one computer each, grades 5, 4 and 3 in turn) the byte
// limit holds before lines are dropped, from the bytes the core counts after a million.
bool ClassFigure(const voxtal::ServerConfig& config) {
    voxtal::VoteCore core;
    constexpr int kPupils = 30;
    constexpr std::size_t kVotes = 1'000'000;
    std::string names[kPupils], addresses[kPupils];
    for (int p = 0; p < kPupils; ++p) {
        names[p].append("CLASS-PC-").append(std::to_string(10 + p));
        addresses[p].append("192.168.1.").append(std::to_string(100 + p));
    }
    const char* grades[] = {"5", "4", "3"};
    for (std::size_t i = 0; i < kVotes; ++i)
        core.RecordVote(names[i % kPupils], addresses[i % kPupils], grades[i % 3]);
    const double perVote = static_cast<double>(core.LogBytes()) / kVotes;
    const double holds =
        static_cast<double>(static_cast<std::size_t>(config.MaxLogMegabytes) << 20) / perVote / 1e6;
    const bool ok = holds >= 10;
    std::printf(
        "class of 30: %.1f bytes counted per vote; the %d MiB limit holds %.1f M votes"
        "   target >= 10 M  %s\n\n",
        perVote, config.MaxLogMegabytes, holds, ok ? "ok" : "MISSED");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool unlimited = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unlimited") == 0) {
            unlimited = true;
        } else if (std::strcmp(argv[i], "--flood") == 0 && i + 1 < argc) {
            const std::string which = argv[++i];
            for (const FloodShape& shape : kShapes)
                if (which == shape.name) return RunFlood(shape, unlimited);
            return 2;
        } else {
            std::fprintf(stderr, "usage: %s [--unlimited]\n", argv[0]);
            return 2;
        }
    }

    voxtal::ServerConfig config;
    voxtal::SetDefaultConfig(config);
    const long targetMb = unlimited ? 0 : config.MaxLogMegabytes + kFixedOverheadMb;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("readlink");
        return 2;
    }
    bool ok = unlimited || ClassFigure(config);
    for (const FloodShape& shape : kShapes) {
        std::string command = "'";
        command.append(self).append("'").append(unlimited ? " --unlimited" : "");
        command.append(" --flood ").append(shape.name);
        // A fresh process per flood, so its peak RSS is the flood's own.
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) {
            std::perror("popen");
            return 2;
        }
        long startKb = 0, halfKb = 0, endKb = 0, peakKb = 0;
        std::size_t votes = 0, lines = 0;
        double seconds = 0;
        char line[256];
        bool got = false;
        while (std::fgets(line, sizeof line, child)) {
            got = got || std::sscanf(line, "RESULT %ld %ld %ld %ld %zu %zu %lf", &startKb, &halfKb,
                                     &endKb, &peakKb, &votes, &lines, &seconds) == 7;
        }
        const int status = ::pclose(child);
        if (!got || status != 0) {
            std::printf("%s flood: failed (status %d)\n", shape.name, status);
            ok = false;
            continue;
        }
        const long peakMb = peakKb / 1024;
        const bool floodOk = unlimited || peakMb <= targetMb;
        ok = ok && floodOk;
        std::printf("%-5s flood: %zu votes of %zu + %zu bytes in %.1f s, %zu log lines kept\n",
                    shape.name, votes, shape.nameBytes, shape.gradeBytes, seconds, lines);
        std::printf("      RSS at start %ld MB, half-way %ld MB, at the end %ld MB\n",
                    startKb / 1024, halfKb / 1024, endKb / 1024);
        if (unlimited)
            std::printf("      peak RSS %6ld MB   (no byte limit, for comparison)\n", peakMb);
        else
            std::printf("      peak RSS %6ld MB   target <= %ld MB (limit %d + %ld)  %s\n", peakMb,
                        targetMb, config.MaxLogMegabytes, kFixedOverheadMb,
                        floodOk ? "ok" : "MISSED");
    }
    return ok ? 0 : 1;
}
