// The client program: three faces, one click sends that grade to the server.
#include <QApplication>
#include <QFont>

#include "CommonUnit.h"
#include "VoxtalClient.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Voxtal"));
    QFont font(voxtal::RegisterAppFont());
    font.setPixelSize(11);  // Tahoma 8 points at 96 dots per inch
    QApplication::setFont(font);
    voxtal::TVoxtalClientForm VoxtalClientForm;
    QApplication::setWindowIcon(VoxtalClientForm.windowIcon());
    VoxtalClientForm.show();
    return QApplication::exec();
}
