// The client program: three faces, one click sends that grade to the server.
#include <QApplication>

#include "CommonUnit.h"
#include "Resources.h"
#include "VoxtalClient.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    voxtal::SetUpApplication(QStringLiteral("Voxtal"), voxtal::ClientIconPaths());
    voxtal::TVoxtalClientForm VoxtalClientForm;
    VoxtalClientForm.show();
    return QApplication::exec();
}
