// Benchmark of the log window on long logs.
//
//   voxtal_bench_logwindow [--lines N]...    (default: 150 000, 1 000 000 and 5 000 000)
//
// For each size, a real results window (offscreen, ports of the system's choosing) gets N
// vote lines into the core; then F5 opens the log window. Reported: the time from F5 to
// the first paint of the log's text area, the longest the window thread went without
// handling its events between F5 and a moment after that paint, the process memory the open
// log window takes beside the log's own, and what of it is still held after the window has
// closed. Targets: painted within 300 ms at 1 M lines and 1 s at 5 M; the window thread
// never blocked more than 100 ms; the open window's memory at most 10 % above the log's own
// size, and given back on close. Then the log window opens again and Ctrl+A, Ctrl+C copy all
// of it: reported are the longest the window thread was blocked by that (target 300 ms at
// 1 M lines), what reached the clipboard (the text, or the hint to save the log instead) and
// how long closing the window takes afterwards (target: at once, 100 ms). 150 000 lines is
// about the largest log the copy takes whole.
// Exit status 1 when a target is missed.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CommonUnit.h"
#include "LogUnit.h"
#include "ServerProgram.h"
#include "SettledMemory.h"
#include "VoxtalSever.h"
#include "WindowBenchSupport.h"

namespace {

// The window thread's pulse: a 1 ms timer; the longest gap between its ticks while measuring
// is the longest the thread was kept from its events.
class ThreadPulse {
public:
    ThreadPulse() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (measuring_ && lastTick_ >= 0) maxGap_ = std::max(maxGap_, now - lastTick_);
            lastTick_ = now;
        });
    }
    void Start() {
        clock_.start();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    void Measure(bool on) {
        measuring_ = on;
        if (on) lastTick_ = clock_.elapsed();
    }
    qint64 Elapsed() const { return clock_.elapsed(); }
    qint64 MaxGapMs() const { return maxGap_; }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 lastTick_ = -1;
    qint64 maxGap_ = 0;
    bool measuring_ = false;
};

using voxtal::bench::RssMb;
using voxtal::bench::Settle;

struct Result {
    double openMs = 0;
    double maxBlockMs = 0;
    double logMb = 0;
    double openExtraMb = 0;
    double keptMb = 0;
    double copyBlockMs = 0;
    double copiedMb = 0;  // what the clipboard took
    int copyHints = 0;    // boxes shown instead of copying
    double closeMs = 0;
};

// F5, then Ctrl+A and Ctrl+C in the log window once it is up, then the window is closed.
void MeasureCopy(voxtal::TVoxtalSeverForm& form, voxtal::TLogForm& logForm, Result& r) {
    voxtal::SetMessageBoxHook([&](const QString&, const QString&, uint32_t) {
        ++r.copyHints;
        return voxtal::IDOK;
    });
    QApplication::clipboard()->clear();
    ThreadPulse pulse;
    qint64 closeAt = -1;
    const auto press = [&](Qt::Key key, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::ControlModifier, text);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::ControlModifier, text);
        QApplication::sendEvent(logForm.Memo1, &down);
        QApplication::sendEvent(logForm.Memo1, &up);
    };
    QTimer up;  // waits for the window to be shown
    up.setInterval(5);
    QObject::connect(&up, &QTimer::timeout, [&] {
        if (!logForm.isVisible()) return;
        up.stop();
        QTimer::singleShot(200, [&] {
            pulse.Measure(true);
            press(Qt::Key_A, QStringLiteral("\x01"));
            press(Qt::Key_C, QStringLiteral("\x03"));
            // The thread must stay free after the copy too.
            QTimer::singleShot(300, [&] {
                pulse.Measure(false);
                closeAt = pulse.Elapsed();
                logForm.close();
            });
        });
    });
    pulse.Start();
    up.start();
    QTimer::singleShot(20, [&] {
        form.N2Click();  // returns when the log window has closed
        r.closeMs = static_cast<double>(pulse.Elapsed() - closeAt);
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    pulse.Stop();
    r.copyBlockMs = static_cast<double>(pulse.MaxGapMs());
    r.copiedMb = static_cast<double>(QApplication::clipboard()->text().size()) * 2 / (1024 * 1024);
    QApplication::clipboard()->clear();
    voxtal::SetMessageBoxHook({});
}

Result Measure(long lines, const std::string& folder) {
    Result r;
    voxtal::test::ServerProgram program(folder);
    auto& form = program.form;
    form->show();
    voxtal::TLogForm& logForm = form->LogWindow();
    Settle(200);

    // A log of the usual shape: about 50 bytes a line, a few dozen machines.
    const double rssEmpty = RssMb();
    static const char* grades[] = {"5", "4", "3", "5"};
    std::string name = "CLASS-PC-00";
    std::string address = "192.168.1.100";
    for (long i = 0; i < lines; ++i) {
        const int pc = static_cast<int>(i % 32);
        name[9] = static_cast<char>('0' + pc / 10);
        name[10] = static_cast<char>('0' + pc % 10);
        address[10] = static_cast<char>('1' + pc / 10);
        address[11] = static_cast<char>('0' + pc % 10);
        program.server->Core().RecordVote(name, address, grades[i % 4]);
    }
    Settle(100);
    const double rssFilled = RssMb();
    r.logMb = rssFilled - rssEmpty;

    QWidget* viewport =
        logForm.findChild<QAbstractScrollArea*>(QStringLiteral("Memo1"))->viewport();
    ThreadPulse pulse;
    qint64 f5At = -1, paintedAt = -1;
    bool paintSeen = false;

    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && onPaint) onPaint();
            return false;
        }
    } watch;
    watch.onPaint = [&] {
        if (f5At < 0 || paintSeen) return;
        paintSeen = true;
        // The paint itself is done when the loop comes back.
        QTimer::singleShot(0, [&] {
            paintedAt = pulse.Elapsed();
            // Stay open a moment: the thread must stay free after the first paint too.
            QTimer::singleShot(300, [&] {
                pulse.Measure(false);
                r.openExtraMb = RssMb() - rssFilled;
                logForm.close();
            });
        });
    };
    viewport->installEventFilter(&watch);

    pulse.Start();
    QTimer::singleShot(20, [&] {
        pulse.Measure(true);
        f5At = pulse.Elapsed();
        form->N2Click();  // returns when the log window has closed
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    pulse.Stop();
    viewport->removeEventFilter(&watch);

    Settle(200);
    r.openMs = static_cast<double>(paintedAt - f5At);
    r.maxBlockMs = static_cast<double>(pulse.MaxGapMs());
    r.keptMb = RssMb() - rssFilled;
    MeasureCopy(*form, logForm, r);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--lines" && i + 1 < argc && std::atol(argv[i + 1]) > 0) {
            sizes.push_back(std::atol(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--lines N]...\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {150'000, 1'000'000, 5'000'000};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const std::string folder = voxtal::bench::PrivatePortsFolder(dir);

    bool ok = true;
    for (const long lines : sizes) {
        const Result r = Measure(lines, folder);
        const double openTarget = lines <= 1'000'000 ? 300 : 1000;
        const double memoryRatio = r.logMb > 0 ? 100.0 * r.openExtraMb / r.logMb : 0;
        // "Given back": what stays is small beside the log (allocator slack, caches).
        const double keptLimit = std::max(4.0, 0.02 * r.logMb);
        const bool openOk = r.openMs >= 0 && r.openMs <= openTarget;
        const bool blockOk = r.maxBlockMs <= 100;
        const bool memoryOk = r.openExtraMb <= 1.10 * r.logMb;
        const bool keptOk = r.keptMb <= keptLimit;
        // Every size must copy or refuse quickly; 1 M lines is the size the target names.
        const bool copyOk = r.copyBlockMs <= 300 && (r.copiedMb > 0) != (r.copyHints > 0);
        const bool closeOk = r.closeMs >= 0 && r.closeMs <= 100;
        std::printf("log lines             %ld (the log takes %.0f MB)\n", lines, r.logMb);
        std::printf("F5 to painted window  %.0f ms            (target <= %.0f ms)\n", r.openMs,
                    openTarget);
        std::printf("window thread blocked %.0f ms at most     (target <= 100 ms)\n", r.maxBlockMs);
        std::printf(
            "log window memory     %.1f MB while open = %.1f %% of the log's size "
            "(target <= 110 %%)\n",
            r.openExtraMb, memoryRatio);
        std::printf("kept after closing    %.1f MB              (target <= %.1f MB: released)\n",
                    r.keptMb, keptLimit);
        std::printf("copy all blocked      %.0f ms              (target <= 300 ms): %s\n",
                    r.copyBlockMs,
                    r.copyHints > 0 ? "refused, the hint to save the log shown"
                                    : QStringLiteral("%1 MB of text on the clipboard")
                                          .arg(r.copiedMb, 0, 'f', 1)
                                          .toUtf8()
                                          .constData());
        std::printf("closed after copying  %.0f ms              (target <= 100 ms)\n", r.closeMs);
        const bool all = openOk && blockOk && memoryOk && keptOk && copyOk && closeOk;
        std::printf("result                %s\n\n", all ? "ok" : "TARGET MISSED");
        ok = ok && all;
    }
    return ok ? 0 : 1;
}
