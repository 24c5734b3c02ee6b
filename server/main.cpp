// The server program: the results window with the vote listener and the web server, and the
// hidden log window.
#include <QApplication>

#include "CommonUnit.h"
#include "EndSignals.h"
#include "LogUnit.h"
#include "Resources.h"
#include "VoxtalSever.h"

int main(int argc, char* argv[]) {
    voxtal::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    voxtal::SetUpApplication(QStringLiteral("VoxtalServer"), voxtal::ServerIconPaths());

    // Created first, the results window is the main window; its creation starts the servers.
    voxtal::TVoxtalSeverForm VoxtalSeverForm;
    VoxtalSeverForm.LogWindow();  // the log window exists from now on, hidden
    // Shutdown, the session's end or Ctrl+C: the servers stop and the lesson is kept, as
    // with "Выход" but without the question; any open box is left with the event loops.
    voxtal::EndSignals endSignals([&VoxtalSeverForm](int) {
        VoxtalSeverForm.EndBySignal();
        QCoreApplication::exit(0);
    });
    VoxtalSeverForm.show();
    return QApplication::exec();
}
