// One running copy of the server program per user and vote port. A later start reaches the
// running copy through a local socket named after the user and the port, asks it to come to
// the front, and ends before it opens a window or a port.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

class QLocalServer;

namespace voxtal {

class InstanceChannel : public QObject {
    Q_OBJECT

public:
    // The socket of this user's copy listening for votes on the port: in the user's runtime
    // folder when there is one, else in the temporary folder.
    static QString NameFor(uint16_t port);

    explicit InstanceChannel(QString name, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Asks a copy listening on the channel to come to the front; false when none listens
    // (a socket left behind by a copy that died counts as none).
    bool AskRunningCopy();
    // Listens for later starts, taking over a socket left behind; false when it cannot (the
    // program runs all the same, only without the channel).
    bool Listen();

signals:
    // A later start asked for the window.
    void ShowRequested();

private:
    void Serve();

    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace voxtal
