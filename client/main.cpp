// The client program: three faces, one click sends that grade to the server.
#include <QApplication>

#include "CommonUnit.h"
#include "EndSignals.h"
#include "Resources.h"
#include "VoxtalClient.h"

int main(int argc, char* argv[]) {
    voxtal::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    voxtal::SetUpApplication(QStringLiteral("Voxtal"), voxtal::ClientIconPaths());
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
