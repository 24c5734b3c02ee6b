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
    voxtal::TVoxtalClientForm VoxtalClientForm;
    // Shutdown, the session's end or Ctrl+C end the client quietly.
    voxtal::EndSignals endSignals([](int) { QCoreApplication::exit(0); });
    VoxtalClientForm.show();
    return QApplication::exec();
}
