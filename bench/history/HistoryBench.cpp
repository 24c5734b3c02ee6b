// Benchmark of the lesson history window on long and damaged history files.
//
//   voxtal_bench_history [--rows N]...    (default: 100 000, 300 000)
//
// For each size, a history file of N lessons (about 58 bytes a row) is written; then a second
// file of the same lessons with a damaged row after each one (N garbage rows more). The
// history window ("Файл → История уроков…") opens on each. Reported: the time from opening to
// the first paint of its table, the process memory the open window takes, and what of it is
// still held after the window has closed. Targets: painted within 300 ms and at most 50 MB
// more memory while open, for 100 000 lessons and for any larger or damaged file, of which the
// window reads only the newest 8 MiB. Exit status 1 when a target is missed.
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HistoryWindow.h"
#include "LessonFiles.h"
#include "SettledMemory.h"

namespace {

using voxtal::bench::RssMb;
using voxtal::bench::Settle;

// A history of `rows` lessons of about 30 votes, one an hour; with `damaged`, a garbage row
// after each.
std::string HistoryText(long rows, bool damaged) {
    std::string text = std::string(voxtal::kUtf8Bom) + voxtal::HistoryHeaderRow();
    text.reserve(static_cast<std::size_t>(rows) * (damaged ? 90 : 60));
    const std::time_t t0 = 1'500'000'000;
    for (long i = 0; i < rows; ++i) {
        const std::time_t start = t0 + i * 3600;
        const int five = static_cast<int>(5 + i % 20), four = static_cast<int>(3 + i % 10),
                  three = static_cast<int>(i % 7);
        text += voxtal::HistoryRow({{three, four, five}, start, start + 2400});
        if (damaged) text += "\x01garbage;;row " + std::to_string(i) + "\r\n";
    }
    return text;
}

struct Result {
    double fileMb = 0;
    double openMs = -1;
    double openExtraMb = 0;
    double keptMb = 0;
    int lessonsShown = 0;
    bool notice = false;
};

Result Measure(const QString& path) {
    Result r;
    r.fileMb = static_cast<double>(QFileInfo(path).size()) / (1024 * 1024);
    Settle(100);
    const double before = RssMb();
    QElapsedTimer clock;
    {
        struct PaintWatch : QObject {
            bool painted = false;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) painted = true;
                return false;
            }
        } watch;
        clock.start();
        voxtal::HistoryWindow window(nullptr, path);
        if (window.Table) window.Table->viewport()->installEventFilter(&watch);
        window.show();
        while (!watch.painted && clock.elapsed() < 10'000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // The paint itself is done when the loop comes back.
        QApplication::processEvents();
        r.openMs = watch.painted ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : -1;
        r.openExtraMb = RssMb() - before;
        r.lessonsShown = window.Table ? window.Table->model()->rowCount() : 0;
        r.notice = window.Notice != nullptr;
        if (window.Table) window.Table->viewport()->removeEventFilter(&watch);
        window.close();
    }
    Settle(200);
    r.keptMb = RssMb() - before;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rows" && i + 1 < argc && std::atol(argv[i + 1]) > 0) {
            sizes.push_back(std::atol(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rows N]...\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {100'000, 300'000};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;

    bool ok = true;
    for (const long rows : sizes) {
        for (const bool damaged : {false, true}) {
            const QString path = dir.filePath(QStringLiteral("history.csv"));
            std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc)
                << HistoryText(rows, damaged);
            const Result r = Measure(path);
            const bool openOk = r.openMs >= 0 && r.openMs <= 300;
            const bool memoryOk = r.openExtraMb <= 50;
            std::printf("history               %ld lessons%s, %.1f MB\n", rows,
                        damaged ? " and as many damaged rows" : "", r.fileMb);
            std::printf("opened and painted    %.0f ms             (target <= 300 ms)\n", r.openMs);
            std::printf("window memory         %.1f MB while open   (target <= 50 MB)\n",
                        r.openExtraMb);
            std::printf("kept after closing    %.1f MB\n", r.keptMb);
            std::printf("lessons shown         %d%s\n", r.lessonsShown,
                        r.notice ? ", with the notice of a file read in part" : "");
            const bool all = openOk && memoryOk;
            std::printf("result                %s\n\n", all ? "ok" : "TARGET MISSED");
            ok = ok && all;
        }
    }
    return ok ? 0 : 1;
}
