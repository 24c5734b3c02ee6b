// Finding the teacher's server when TCPServerHost is "auto": the rule that picks one from the
// services seen, the remembered last choice, and the manual address. No widgets here.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxtal {

// The settings value of TCPServerHost that asks for the search.
bool IsAutoHost(const std::string& host);

// A server to send votes to: a service seen on the network (name set) or an address typed in
// (name empty).
struct ServerAddress {
    QString name;
    QString host;
    int port = 0;

    bool operator==(const ServerAddress&) const = default;
};

// The last choice, kept in the user's configuration folder (never in Config.ini).
std::optional<ServerAddress> LoadLastServer();
void SaveLastServer(const ServerAddress& server);

// "host" or "host:port" as typed (blanks around it ignored); a bare host takes defaultPort.
// nullopt for an empty host, a port outside 1..65535 or anything else after the colon.
std::optional<ServerAddress> ParseManualAddress(const QString& text, int defaultPort);

// The choice among the services seen, in order:
// 1. a manual address chosen last time is used at once;
// 2. the service chosen last time is used as soon as it is seen (never before);
// 3. at the deadline (3 s after the start) exactly one service seen is used, several open the
//    chooser once; after the deadline the first single service that appears is used;
// 4. a chosen service seen at another address is followed there.
class ServerSearch {
public:
    enum class Action { None, Chosen, OpenChooser };

    explicit ServerSearch(std::optional<ServerAddress> last);

    Action ServicesSeen(std::vector<ServerAddress> seen);
    Action DeadlinePassed();
    void Choose(const ServerAddress& server) { chosen_ = server; }

    const std::optional<ServerAddress>& Chosen() const { return chosen_; }
    const std::optional<ServerAddress>& Last() const { return last_; }
    const std::vector<ServerAddress>& Seen() const { return seen_; }
    bool IsPastDeadline() const { return pastDeadline_; }

private:
    Action Pick();

    std::optional<ServerAddress> last_;
    std::optional<ServerAddress> chosen_;
    std::vector<ServerAddress> seen_;
    bool pastDeadline_ = false;
    bool chooserOffered_ = false;
};

// Where the window learns of the services: the network's DNS-SD browser, or a test's own.
class ServerSource : public QObject {
    Q_OBJECT

public:
    virtual void Start() = 0;
    virtual bool Available() const = 0;
    virtual std::vector<ServerAddress> Services() const = 0;

signals:
    void Changed();
};

// The browser of the local network.
std::unique_ptr<ServerSource> MakeNetworkServerSource();

// Tests replace the source and the 3 s of the first look.
struct ServerSearchHooks {
    std::function<std::unique_ptr<ServerSource>()> makeSource;
    int deadlineMs = 3000;
};
ServerSearchHooks& SearchHooks();

}  // namespace voxtal
