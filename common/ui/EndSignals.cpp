#include "EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace voxtal {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The handlers run on whichever thread the signal meets; lock-free atomics are safe there.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Written only while an EndSignals lives; the handler reads it once per signal.
std::atomic<int> gWriteEnd{-1};
int gReadEnd = -1;
std::atomic<unsigned> gGraceSeconds{10};
// A signal has reached the pipe and the event loop has not read it yet.
std::atomic<bool> gPending{false};
// The first signal has been handed over; the others change nothing.
std::atomic<bool> gTaken{false};
// Writes in progress (WriteInProgress objects alive).
std::atomic<int> gWrites{0};

extern "C" void OnEndSignal(int signal) {
    // Only async-signal-safe calls here; errno is the interrupted code's.
    const int savedErrno = errno;
    const int writeEnd = gWriteEnd.load();
    if (writeEnd >= 0 && !gTaken.load()) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(writeEnd, &number, 1);
        gPending.store(true);
        if (gWrites.load() == 0) ::alarm(gGraceSeconds.load());
    }
    errno = savedErrno;
}

extern "C" void OnAlarm(int) {
    // A write that began as the alarm was being set arms it again when it is over.
    if (gWrites.load() > 0) return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGALRM, &fallback, nullptr);
    ::raise(SIGALRM);
}

void SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

EndSignals::EndSignals(std::function<void(int)> onSignal, QObject* parent,
                       std::chrono::seconds grace)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    int fds[2];
    // Non-blocking both ways: a burst of signals can never block the handler on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gReadEnd = fds[0];
    gGraceSeconds = static_cast<unsigned>(grace.count());
    gPending = false;
    gTaken = false;
    gWriteEnd = fds[1];
    notifier_ = new QSocketNotifier(gReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadPipe(); });
    SetHandler(SIGALRM, &OnAlarm);
    for (const int s : kSignals) SetHandler(s, &OnEndSignal);
}

EndSignals::~EndSignals() {
    if (!notifier_) return;
    for (const int s : kSignals) std::signal(s, SIG_DFL);
    ::alarm(0);
    std::signal(SIGALRM, SIG_DFL);
    const int writeEnd = gWriteEnd.exchange(-1);
    ::close(writeEnd);
    ::close(gReadEnd);
    gReadEnd = -1;
}

void EndSignals::ReadPipe() {
    unsigned char numbers[64];
    const ssize_t n = ::read(gReadEnd, numbers, sizeof numbers);
    if (n <= 0) return;
    // The loop came round: the orderly end may take its time (a large results file), and a
    // second signal while it runs changes nothing.
    gTaken = true;
    gPending = false;
    ::alarm(0);
    if (onSignal_) {
        auto onSignal = std::move(onSignal_);
        onSignal_ = nullptr;
        onSignal(numbers[0]);
    }
}

EndSignals::WriteInProgress::WriteInProgress() {
    if (gWrites.fetch_add(1) == 0) ::alarm(0);
}

EndSignals::WriteInProgress::~WriteInProgress() {
    // A signal that came during the write gives the loop its grace from now on.
    if (gWrites.fetch_sub(1) == 1 && gPending.load() && !gTaken.load())
        ::alarm(gGraceSeconds.load());
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace voxtal
