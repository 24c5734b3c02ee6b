// Ending a program the orderly way when the system asks it to (SIGTERM at shutdown or from
// `kill`, SIGHUP when the session ends, SIGINT from a terminal), rather than dying mid-way.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace voxtal {

// While it lives, SIGTERM, SIGHUP and SIGINT no longer end the process: the handler only
// writes the signal's number into a pipe, and onSignal runs with that number in the event
// loop of the thread that made this object (a nested loop of a modal box included). One at a
// time; the destructor gives the signals their default action back. Should the event loop not
// come round within 10 s of a signal, SIGALRM ends the process as the signal would have.
class EndSignals : public QObject {
public:
    explicit EndSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    void ReadPipe();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

// A write past the file-size limit then fails with EFBIG like any other failed write, instead
// of SIGXFSZ ending the process and leaving a temporary file behind.
void IgnoreFileSizeSignal();

}  // namespace voxtal
