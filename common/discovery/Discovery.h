// DNS-SD through the system's mDNS daemon: announcing a service and finding the services of a
// type. Both keep working across the daemon's restarts: when it goes away, its client is freed
// and a new one waits for it to come back. Objects of this file live on one thread, whose Qt
// event loop drives them.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace voxtal::discovery {
struct AvahiCallbacks;
}

namespace voxtal::discovery {

class QtAvahiPoll;

// The service type of the vote listener.
inline constexpr const char* kVoxtalServiceType = "_voxtal._tcp";

// DNS-SD's limit of a service name, in bytes of UTF-8.
inline constexpr std::size_t kMaxServiceNameBytes = 63;

// The name cut to kMaxServiceNameBytes on a character boundary (malformed UTF-8 is replaced
// first).
std::string FitServiceName(std::string_view name);

// One connection to the daemon. Running() is emitted each time the daemon is ready for
// requests; Lost() when it no longer is: what was made through Client() is gone with it.
class AvahiSession : public QObject {
    Q_OBJECT

public:
    explicit AvahiSession(QObject* parent = nullptr);
    ~AvahiSession() override;

    // Makes the daemon's client; without a bus, tries again every RetryInterval.
    void Start();
    bool IsRunning() const { return running_; }
    // Only while running.
    AvahiClient* Client() const { return client_; }
    void SetRetryInterval(int ms) { retry_.setInterval(ms); }

    // Clients of the daemon made by every session of the process so far.
    static int ClientsMade() { return clientsMade_.load(); }

signals:
    void Running();
    void Lost();

private:
    friend struct AvahiCallbacks;
    void OnState(AvahiClient* client, int state);
    void SetRunning(bool running);
    void Restart();

    std::unique_ptr<QtAvahiPoll> poll_;
    AvahiClient* client_ = nullptr;
    bool running_ = false;
    bool restartScheduled_ = false;
    QTimer retry_;
    static std::atomic<int> clientsMade_;
};

// Announces one service while it exists. A name already taken on the network is replaced by
// the daemon's alternative ("Name #2", then "#3", ...).
class ServicePublisher : public QObject {
    Q_OBJECT

public:
    struct Service {
        std::string name;  // cut by FitServiceName
        std::string type;  // "_voxtal._tcp"
        uint16_t port = 0;
        std::vector<std::string> txt;  // "key=value" items
    };

    explicit ServicePublisher(Service service, QObject* parent = nullptr);
    ~ServicePublisher() override;

    // The name the network accepted; empty until then.
    const std::string& PublishedName() const { return published_; }
    AvahiSession& Session() { return session_; }

signals:
    void Established(const QString& name);

private:
    friend struct AvahiCallbacks;
    void Publish();
    void TakeAlternativeName();
    void Drop();

    Service service_;
    std::string name_;
    std::string published_;
    AvahiSession session_;
    AvahiEntryGroup* group_ = nullptr;
};

// A resolved service as the browser shows it.
struct FoundService {
    QString name;
    QString address;  // IPv4, dotted
    uint16_t port = 0;
    QString hostName;  // the host's mDNS name
    std::vector<std::pair<QString, QString>> txt;

    bool operator==(const FoundService&) const = default;
};

// Finds the services of one type and resolves them to IPv4 addresses. Each service is listed
// once, however many interfaces report it, and only once resolved; a resolved one that changes
// address is updated.
class ServiceBrowser : public QObject {
    Q_OBJECT

public:
    explicit ServiceBrowser(std::string type, QObject* parent = nullptr);
    ~ServiceBrowser() override;

    // Starts looking; a process that never calls it never talks to the daemon.
    void Start();
    // Whether the daemon answers: false without a bus, without a daemon and before Start.
    bool Available() const { return session_.IsRunning(); }
    // Sorted by name.
    std::vector<FoundService> Services() const;
    AvahiSession& Session() { return session_; }

signals:
    // The list or the availability changed.
    void Changed();

private:
    struct Instance {
        AvahiServiceResolver* resolver = nullptr;
        bool resolved = false;
        FoundService service;
    };
    // (interface, protocol) of one report of a service.
    using Report = std::pair<int, int>;
    // (name, domain) of a service.
    using Key = std::pair<std::string, std::string>;

    friend struct AvahiCallbacks;
    void Browse();
    void Drop();

    std::string type_;
    AvahiSession session_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, std::map<Report, Instance>> services_;
};

}  // namespace voxtal::discovery
