/*
 * Keeps the rule that picks the teacher's server, the remembered last choice and the parsing of a
 * typed address, with no widgets involved. A ServerSearch is fed by its caller: ServicesSeen with
 * each new list and DeadlinePassed once. Each call returns an Action telling the window to save a
 * choice, open the chooser or do nothing. The last choice lives in an INI file in the
 * application's configuration folder. NetworkServerSource turns the discovery browser's services
 * into ServerAddress values and passes its Changed signal on. SearchHooks holds one program-wide
 * place where tests swap the source and the deadline.
 */
#include "ServerSearch.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "Discovery.h"
#include "Text.h"

namespace voxtal {

bool IsAutoHost(const std::string& host) {
    return text::EqualsNoCase(text::Trim(host), "auto");
}

namespace {

QString LastServerFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // With no writable configuration folder the path is empty, and both LoadLastServer and
    // SaveLastServer then do nothing.
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QStringLiteral("last-server.ini"));
}

}  // namespace

std::optional<ServerAddress> LoadLastServer() {
    const QString file = LastServerFile();
    if (file.isEmpty()) return std::nullopt;
    const QSettings s(file, QSettings::IniFormat);
    ServerAddress server{s.value(QStringLiteral("Server/Name")).toString(),
                         s.value(QStringLiteral("Server/Host")).toString(),
                         s.value(QStringLiteral("Server/Port")).toInt()};
    // A missing file or key reads as an empty host or port 0 and is rejected here. An empty name
    // is kept, and it marks a typed address.
    if (server.host.isEmpty() || server.port < 1 || server.port > 65535) return std::nullopt;
    return server;
}

void SaveLastServer(const ServerAddress& server) {
    const QString file = LastServerFile();
    if (file.isEmpty()) return;
    QSettings s(file, QSettings::IniFormat);
    s.setValue(QStringLiteral("Server/Name"), server.name);
    s.setValue(QStringLiteral("Server/Host"), server.host);
    s.setValue(QStringLiteral("Server/Port"), server.port);
}

std::optional<ServerAddress> ParseManualAddress(const QString& text, int defaultPort) {
    const QString trimmed = text.trimmed();
    QString host = trimmed;
    int port = defaultPort;
    const qsizetype colon = trimmed.lastIndexOf(u':');
    if (colon >= 0) {
        host = trimmed.left(colon).trimmed();
        const QString digits = trimmed.mid(colon + 1).trimmed();
        // The digit test rejects "+80" and "-1", which toInt alone would accept. Empty digits
        // ("host:") fail. A number too large for int makes toInt clear ok.
        bool ok = !digits.isEmpty() &&
                  std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
        port = ok ? digits.toInt(&ok) : 0;
        if (!ok) return std::nullopt;
    }
    if (host.isEmpty() || host.contains(u' ') || host.contains(u':')) return std::nullopt;
    // "host:99999" passes the digit test but ends here.
    if (port < 1 || port > 65535) return std::nullopt;
    return ServerAddress{{}, host, port};
}

ServerSearch::ServerSearch(std::optional<ServerAddress> last) : last_(std::move(last)) {
    // A typed address remembered from last time is used at once (rule 1). A named service waits in
    // last_ until it is seen.
    if (last_ && last_->name.isEmpty()) chosen_ = last_;
}

// The list is always stored, since the chooser shows it through Seen(). Once a manual address is
// chosen it never changes. A named choice moves only when a service of the same name appears with
// another host or port.
ServerSearch::Action ServerSearch::ServicesSeen(std::vector<ServerAddress> seen) {
    seen_ = std::move(seen);
    if (chosen_) {
        if (chosen_->name.isEmpty()) return Action::None;
        for (const ServerAddress& s : seen_)
            if (s.name == chosen_->name && !(s == *chosen_)) {
                chosen_ = s;
                return Action::Chosen;
            }
        return Action::None;
    }
    return Pick();
}

ServerSearch::Action ServerSearch::DeadlinePassed() {
    pastDeadline_ = true;
    // After a choice exists, the deadline changes nothing but the flag.
    return chosen_ ? Action::None : Pick();
}

ServerSearch::Action ServerSearch::Pick() {
    if (last_)
        for (const ServerAddress& s : seen_)
            if (s.name == last_->name) {
                chosen_ = s;
                return Action::Chosen;
            }
    // Before the deadline only the remembered service can be picked.
    if (!pastDeadline_ || seen_.empty()) return Action::None;
    // This check comes before the chooserOffered_ test. So after the chooser was offered, a later
    // list of exactly one service still picks it.
    if (seen_.size() == 1) {
        chosen_ = seen_.front();
        return Action::Chosen;
    }
    // Several services open the chooser only once per search. Later lists with several services
    // return None.
    if (chooserOffered_) return Action::None;
    chooserOffered_ = true;
    return Action::OpenChooser;
}

namespace {

class NetworkServerSource : public ServerSource {
public:
    NetworkServerSource() : browser_(discovery::kVoxtalServiceType) {
        // The browser's Changed is re-emitted as the source's Changed, which the window listens
        // to.
        connect(&browser_, &discovery::ServiceBrowser::Changed, this, &ServerSource::Changed);
    }
    void Start() override { browser_.Start(); }
    bool Available() const override { return browser_.Available(); }
    std::vector<ServerAddress> Services() const override {
        std::vector<ServerAddress> list;
        for (const discovery::FoundService& s : browser_.Services())
            list.push_back({s.name, s.address, s.port});
        return list;
    }

private:
    discovery::ServiceBrowser browser_;
};

}  // namespace

std::unique_ptr<ServerSource> MakeNetworkServerSource() {
    return std::make_unique<NetworkServerSource>();
}

ServerSearchHooks& SearchHooks() {
    // The object is made on first call and shared by the whole program. An empty makeSource means
    // the network source is used.
    static ServerSearchHooks hooks;
    return hooks;
}

}  // namespace voxtal
