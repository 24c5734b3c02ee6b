// The server program: the results window with the vote listener and the web server, and the
// hidden log window.
#include <QApplication>
#include <cstdlib>

#include "CommonUnit.h"
#include "ConnectionLimits.h"
#include "EndSignals.h"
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
    if (isEndAsked) {
        VoxtalSeverForm.EndBySignal();
        return 0;
    }
    // Votes arrive from here on, and showing the window is the first talk with the display
    // that may find it gone.
    gLiveForm = &VoxtalSeverForm;
    std::atexit(KeepLessonOnExit);
    VoxtalSeverForm.LogWindow();  // the log window exists from now on, hidden
    VoxtalSeverForm.show();
    const int status = QApplication::exec();
    gLiveForm = nullptr;
    return status;
}
