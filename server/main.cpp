// The server program: the results window with the vote listener and the web server, and the
// hidden log window.
#include <QApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "CommonUnit.h"
#include "ConnectionLimits.h"
#include "EndSignals.h"
#include "InstanceChannel.h"
#include "LogUnit.h"
#include "Resources.h"
#include "VoteServer.h"
#include "VoxtalSever.h"

namespace {

voxtal::TVoxtalSeverForm* gLiveForm = nullptr;

// Losing the display ends the program by exit() from inside the event loop, with the window
// still alive: the lesson is kept on the way out, as on a signal.
void KeepLessonOnExit() {
    if (gLiveForm) gLiveForm->EndBySignal();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Connections held open by many pupils (or by one misbehaving client) must not run the
    // servers out of descriptors at the desktop's usual low limit.
    voxtal::net::RaiseDescriptorLimit();
    voxtal::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    // The settings come first, for the language: the window's texts are set as it is built.
    // A file that cannot be read is reported by the window.
    voxtal::VoteServer server;
    voxtal::SetUpApplication(QStringLiteral("VoxtalServer"), voxtal::ServerIconPaths(),
                             server.Config().Language);

    // This user's copy already counting votes on the port comes to the front instead of a
    // second window whose counters would stay at 0. A port the system chooses is never shared.
    const auto votePort = static_cast<uint16_t>(server.Config().TCPServerPort & 0xFFFF);
    std::unique_ptr<voxtal::InstanceChannel> channel;
    if (votePort != 0 && !server.SettingsError()) {
        channel =
            std::make_unique<voxtal::InstanceChannel>(voxtal::InstanceChannel::NameFor(votePort));
        if (channel->AskRunningCopy()) return 0;
        channel->Listen();
    }

    // Shutdown, the session's end or Ctrl+C: the servers stop and the lesson is kept, as
    // with "Выход" but without the question; any open box is left with the event loops.
    // Caught from before the servers start; one that comes during start-up ends the program
    // once the window exists.
    voxtal::TVoxtalSeverForm* form = nullptr;
    bool isEndAsked = false;
    voxtal::EndSignals endSignals([&form, &isEndAsked](int) {
        isEndAsked = true;
        if (form) form->EndBySignal();
        // Also leaves a box open during start-up, which then goes on to the end below.
        QCoreApplication::exit(0);
    });

    // Created first, the results window is the main window; its creation starts the servers.
    voxtal::TVoxtalSeverForm VoxtalSeverForm(server);
    form = &VoxtalSeverForm;
    // A lesson left unsaved at an unattended end makes the status say so.
    const auto status = [&VoxtalSeverForm](int loopStatus) {
        return VoxtalSeverForm.LessonLeftUnsaved() ? EXIT_FAILURE : loopStatus;
    };
    if (isEndAsked) {
        VoxtalSeverForm.EndBySignal();
        return status(0);
    }
    if (channel)
        QObject::connect(channel.get(), &voxtal::InstanceChannel::ShowRequested, &VoxtalSeverForm,
                         &voxtal::TVoxtalSeverForm::BringToFront);
    // Votes arrive from here on, and showing the window is the first talk with the display
    // that may find it gone.
    gLiveForm = &VoxtalSeverForm;
    std::atexit(KeepLessonOnExit);
    VoxtalSeverForm.LogWindow();  // the log window exists from now on, hidden
    VoxtalSeverForm.show();
    // A lesson a former run left in its journal, then lessons it could not keep where they
    // belong, offered once the window is up.
    QMetaObject::invokeMethod(
        &VoxtalSeverForm, [&VoxtalSeverForm] { VoxtalSeverForm.OfferRestoredLesson(); },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &VoxtalSeverForm, [&VoxtalSeverForm] { VoxtalSeverForm.OfferUnsavedLessons(); },
        Qt::QueuedConnection);
    const int loopStatus = QApplication::exec();
    gLiveForm = nullptr;
    return status(loopStatus);
}
