#include "EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace voxtal {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// An event loop that never comes back (a hung call during start-up) cannot end the program
// the orderly way; then SIGALRM's default action ends it after this long.
constexpr unsigned kGraceSeconds = 10;

// Written only while an EndSignals lives; the handler reads it once per signal.
volatile std::sig_atomic_t gWriteEnd = -1;

extern "C" void OnEndSignal(int signal) {
    // Only async-signal-safe calls here: one write; errno is the interrupted code's.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (gWriteEnd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(gWriteEnd, &number, 1);
        ::alarm(kGraceSeconds);
    }
    errno = savedErrno;
}

int gReadEnd = -1;

}  // namespace

EndSignals::EndSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    int fds[2];
    // Non-blocking both ways: a burst of signals can never block the handler on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gReadEnd = fds[0];
    gWriteEnd = fds[1];
    notifier_ = new QSocketNotifier(gReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadPipe(); });
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) ::sigaction(s, &action, nullptr);
}

EndSignals::~EndSignals() {
    if (!notifier_) return;
    for (const int s : kSignals) std::signal(s, SIG_DFL);
    const int writeEnd = gWriteEnd;
    gWriteEnd = -1;
    ::close(writeEnd);
    ::close(gReadEnd);
    gReadEnd = -1;
}

void EndSignals::ReadPipe() {
    unsigned char numbers[64];
    const ssize_t n = ::read(gReadEnd, numbers, sizeof numbers);
    // A second signal while the first is being handled changes nothing.
    // The loop came round: the orderly end may take its time (a large results file).
    if (n > 0) ::alarm(0);
    if (n > 0 && onSignal_) {
        auto onSignal = std::move(onSignal_);
        onSignal_ = nullptr;
        onSignal(numbers[0]);
    }
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace voxtal
