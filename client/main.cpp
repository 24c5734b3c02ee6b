// The client program: three faces, one click sends that grade to the server.
#include <QApplication>

#include "CommonUnit.h"
#include "Config.h"
#include "Resources.h"
#include "VoxtalClient.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The language comes first: the window's texts are set as it is built. The window reads
    // the settings again and reports a file it cannot open.
    voxtal::ClientConfig settings;
    voxtal::SetDefaultConfig(settings);
    try {
        voxtal::LoadConfig(settings);
    } catch (const voxtal::ConfigFileError&) {
    }
    voxtal::SetUpApplication(QStringLiteral("Voxtal"), voxtal::ClientIconPaths(),
                             settings.Language);
    voxtal::TVoxtalClientForm VoxtalClientForm;
    VoxtalClientForm.show();
    return QApplication::exec();
}
