// The client program: three faces, one click sends that grade to the server.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Вокстал"));
    window.show();
    return QApplication::exec();
}
