// The client program: three faces, one click sends that grade to the server.
#include <QApplication>

#include "CommonUnit.h"
#include "Config.h"
#include "EndSignals.h"
#include "Resources.h"
#include "VoxtalClient.h"

int main(int argc, char* argv[]) {
    voxtal::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    // The language comes first: the window's texts are set as it is built. The window reads
    // the settings again and reports a file it cannot open.
    voxtal::ClientConfig settings;
    voxtal::SetDefaultConfig(settings);
    (void)voxtal::LoadConfig(settings);
    voxtal::SetUpApplication(QStringLiteral("Voxtal"), voxtal::ClientIconPaths(),
                             settings.Language);
    // Shutdown, the session's end or Ctrl+C end the client quietly, also during start-up.
    bool isEndAsked = false;
    voxtal::EndSignals endSignals([&isEndAsked](int) {
        isEndAsked = true;
        QCoreApplication::exit(0);
    });
    voxtal::TVoxtalClientForm VoxtalClientForm;
    if (isEndAsked) return 0;
    VoxtalClientForm.show();
    return QApplication::exec();
}
