// The server program: the results window with the vote listener and the web server.
#include <QApplication>

#include "CommonUnit.h"
#include "VoxtalSever.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VoxtalServer"));
    QApplication::setFont(QFont(voxtal::RegisterAppFont(), 8));
    voxtal::TVoxtalSeverForm form;
    form.show();
    return QApplication::exec();
}
