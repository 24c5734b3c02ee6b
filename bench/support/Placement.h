// Where the processes of a side-by-side comparison run. The server under test, ours and the
// yardstick alike, gets the last CPU to itself and the load generator the others, so that a
// ratio measures the servers rather than where the scheduler happened to put them (a server
// sharing a CPU with its load, or moved between CPUs, spends more per answer on waking up).
// With one CPU nothing is pinned.
#pragma once

#include <sched.h>

#include <thread>

namespace voxtal::bench {

inline unsigned CpuCount() {
    return std::thread::hardware_concurrency();
}

// The calling thread, and every thread and process it starts afterwards, runs on the CPUs
// from `first` to `last`.
inline void RunOn(unsigned first, unsigned last) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The load generator: every CPU but the servers'. Called first in main, before any thread.
inline void PlaceLoadGenerator() {
    if (CpuCount() > 1) RunOn(0, CpuCount() - 2);
}

// The calling thread moves to the servers' CPU, so that a server process it starts lives
// there; it goes back with PlaceLoadGenerator once the process has started.
inline void PlaceNextServer() {
    if (CpuCount() > 1) RunOn(CpuCount() - 1, CpuCount() - 1);
}

}  // namespace voxtal::bench
