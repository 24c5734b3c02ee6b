// Resident memory of this process, read once pending work of the event loop is done.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <fstream>

namespace voxtal::bench {

inline double RssMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// Runs the event loop for a while, so that pending work (first paints, deferred deletes) is
// done before memory is read.
inline void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace voxtal::bench
