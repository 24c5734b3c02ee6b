// The server program: the results window with the vote listener and the web server, and the
// hidden log window.
#include <QApplication>

#include "CommonUnit.h"
#include "Config.h"
#include "LogUnit.h"
#include "Resources.h"
#include "VoxtalSever.h"
#include "net/ConnectionLimits.h"

int main(int argc, char* argv[]) {
    // Connections held open by many pupils (or by one misbehaving client) must not run the
    // servers out of descriptors at the desktop's usual low limit.
    voxtal::net::RaiseDescriptorLimit();
    QApplication app(argc, argv);
    // The language comes first: the window's texts are set as it is built. The window reads
    // the settings again and reports a file it cannot open.
    voxtal::ServerConfig settings;
    voxtal::SetDefaultConfig(settings);
    try {
        voxtal::LoadConfig(settings);
    } catch (const voxtal::ConfigFileError&) {
    }
    voxtal::SetUpApplication(QStringLiteral("VoxtalServer"), voxtal::ServerIconPaths(),
                             settings.Language);

    // Created first, the results window is the main window; its creation starts the servers.
    voxtal::TVoxtalSeverForm VoxtalSeverForm;
    VoxtalSeverForm.LogWindow();  // the log window exists from now on, hidden
    VoxtalSeverForm.show();
    return QApplication::exec();
}
