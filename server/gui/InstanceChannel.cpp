#include "InstanceChannel.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace voxtal {
namespace {

constexpr QByteArrayView kShow = "show\n";
constexpr int kConnectMs = 2000;

}  // namespace

QString InstanceChannel::NameFor(uint16_t port) {
    const QString name = QStringLiteral("VoxtalServer-%1-%2").arg(::getuid()).arg(port);
    // The runtime folder is the user's alone; the temporary folder is shared, and the socket
    // there is made for its owner only.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(name);
    return name;
}

InstanceChannel::InstanceChannel(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::AskRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kConnectMs)) return false;
    // The running copy reads the request when its event loop comes round; its window may be
    // busy, so no answer is awaited.
    socket.write(kShow.data(), kShow.size());
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    return true;
}

bool InstanceChannel::Listen() {
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, [this] { Serve(); });
    }
    if (server_->listen(name_)) return true;
    // No copy answered on it: a socket left behind.
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

void InstanceChannel::Serve() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A peer sending more than a request is not ours.
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            if (socket->readLine(64) == kShow) emit ShowRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace voxtal
