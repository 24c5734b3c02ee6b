// Ending a program the orderly way when the system asks it to (SIGTERM at shutdown or from
// `kill`, SIGHUP when the session ends, SIGINT from a terminal), rather than dying mid-way.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>

class QSocketNotifier;

namespace voxtal {

// While it lives, SIGTERM, SIGHUP and SIGINT no longer end the process: the handler only
// writes the signal's number into a pipe, and onSignal runs with that number in the event
// loop of the thread that made this object (a nested loop of a modal box included). Only the
// first signal counts: once onSignal has been called, further end signals are ignored, so a
// second one cannot cut the orderly end short. Should the event loop not come round within
// `grace` of a signal, SIGALRM ends the process as the signal would have; that bound is for
// a loop that hangs, never for a write in progress (see WriteInProgress). The destructor gives
// the signals their default action back.
class EndSignals : public QObject {
public:
    static constexpr std::chrono::seconds kGrace{10};

    explicit EndSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr,
                        std::chrono::seconds grace = kGrace);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // Held around a write that may take long (a lesson's files): while any lives, no alarm
    // ends the process; an end signal that came meanwhile waits in the pipe, and its grace
    // starts when the last one goes. Cheap, and harmless without an EndSignals.
    class WriteInProgress {
    public:
        WriteInProgress();
        ~WriteInProgress();
        WriteInProgress(const WriteInProgress&) = delete;
        WriteInProgress& operator=(const WriteInProgress&) = delete;
    };

private:
    void ReadPipe();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

// A write past the file-size limit then fails with EFBIG like any other failed write, instead
// of SIGXFSZ ending the process and leaving a temporary file behind.
void IgnoreFileSizeSignal();

}  // namespace voxtal
