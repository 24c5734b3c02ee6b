// The server program: the results window with the vote listener and the web server, and the
// hidden log window.
#include <QApplication>
#include <QIcon>

#include "CommonUnit.h"
#include "LogUnit.h"
#include "Resources.h"
#include "VoxtalSever.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VoxtalServer"));
    QFont font(voxtal::RegisterAppFont());
    font.setPixelSize(11);  // Tahoma 8 points at 96 dots per inch
    QApplication::setFont(font);
    QIcon icon;
    for (const QString& path : voxtal::ServerIconPaths()) icon.addFile(path);
    QApplication::setWindowIcon(icon);

    // Created first, the results window is the main window; its creation starts the servers.
    voxtal::TVoxtalSeverForm VoxtalSeverForm;
    VoxtalSeverForm.LogWindow();  // the log window exists from now on, hidden
    VoxtalSeverForm.show();
    return QApplication::exec();
}
