// The vote listener announced on the local network, against an mDNS daemon of the test's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSysInfo>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AvahiSandbox.h"
#include "Discovery.h"
#include "ScratchDir.h"
#include "Slowdown.h"
#include "VoteListener.h"
#include "VoteServer.h"
#include "WebServer.h"

namespace voxtal {
namespace {

using discovery::FoundService;
using discovery::ServiceBrowser;

// A single wait bound, 15 seconds stretched by the test slowdown factor, used both for the servers
// to appear and for the marker to vanish.
constexpr int kWaitMs = static_cast<int>(15000 * test::kSlowdown);

// A port held by a socket of the test, so that a server cannot take it.
class HeldPort {
public:
    // The zeroed address binds to any interface on port 0, so the kernel picks a free port. listen
    // keeps it occupied for the fixture's whole life, and getsockname reads back which port was
    // chosen.
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct ServerSetup {
    std::string settings;  // lines of its settings file
    // When set, Start writes the held port as TCPServerPort and leaves out the HTTPServerPort line
    // altogether.
    bool portTaken = false;
};

struct AnnouncementCase {
    const char* title;
    std::vector<ServerSetup> servers;
    // The names listed once every server has started; "=host" stands for the short host name.
    std::vector<std::string> listed;
};

// Lets gtest print a case by its title instead of dumping its bytes.
void PrintTo(const AnnouncementCase& c, std::ostream* os) {
    *os << c.title;
}

class AnnouncementTest : public testing::TestWithParam<AnnouncementCase> {
protected:
    void SetUp() override {
        // A non-empty reason skips the test, since the sandbox cannot run here. The bus is started
        // before the daemon, and either failure stops SetUp.
        const std::string reason = test::AvahiSandbox::Unsupported();
        if (!reason.empty()) GTEST_SKIP() << reason;
        sandbox_.emplace();
        ASSERT_TRUE(sandbox_->StartBus());
        ASSERT_TRUE(sandbox_->StartDaemon());
    }

    VoteServer& Start(const ServerSetup& setup) {
        // Each server gets a scratch directory of its own, so two servers never share a config
        // file or device key.
        auto& dir = dirs_.emplace_back(std::make_unique<test::ScratchDir>());
        // Port 0 on both lines lets the system choose free ports, so parallel servers never
        // collide.
        std::string ports = "TCPServerPort=0\nHTTPServerPort=0\n";
        if (setup.portTaken) ports = "TCPServerPort=" + std::to_string(held_.Port()) + "\n";
        dir->WriteFile("Config.ini", "[Voxtal]\n" + ports + setup.settings);
        const std::string folder = dir->Path();
        const std::string key = *dir / "device-key";
        auto& server =
            servers_.emplace_back(std::make_unique<VoteServer>([folder, key](ServerConfig& c) {
                c.DirForConfig = folder;
                c.DeviceKeyFile = key;
            }));
        server->Start();
        return *server;
    }

    std::optional<test::AvahiSandbox> sandbox_;
    HeldPort held_;
    // Both vectors hold unique_ptr, so the reference Start returns stays valid when later
    // emplace_back calls reallocate the vector.
    std::vector<std::unique_ptr<test::ScratchDir>> dirs_;
    std::vector<std::unique_ptr<VoteServer>> servers_;
};

TEST_P(AnnouncementTest, ListedServers) {
    const AnnouncementCase& c = GetParam();
    for (const ServerSetup& s : c.servers) Start(s);
    // A last server announced under a name of its own: once it is listed, the others have had
    // their turn.
    VoteServer& marker = Start({"ServerName=marker\n"});

    // The "=host" entry becomes the first label of the machine name; for example "lab.example"
    // gives "lab".
    const QString host = QSysInfo::machineHostName();
    std::vector<QString> expected;
    for (const std::string& name : c.listed)
        expected.push_back(name == "=host" ? host.section(u'.', 0, 0)
                                           : QString::fromStdString(name));
    expected.push_back(QStringLiteral("marker"));
    // Names are compared element by element in the browser's order, so the check passes only when
    // the browser also lists them in this sorted order.
    std::sort(expected.begin(), expected.end());

    ServiceBrowser browser(discovery::kVoxtalServiceType);
    browser.Start();
    std::vector<QString> names;
    const bool listed = QTest::qWaitFor(
        [&] {
            // Each poll rebuilds names from scratch, so after a timeout it holds the last listing
            // seen, which goes into the failure message.
            names.clear();
            for (const FoundService& s : browser.Services()) names.push_back(s.name);
            return names == expected;
        },
        kWaitMs);
    EXPECT_TRUE(listed) << "listed: "
                        << QStringList(names.begin(), names.end()).join(u", ").toStdString();

    // Each listed one carries its vote port and the TXT items a client reads.
    for (const FoundService& s : browser.Services()) {
        // Servers with no announcement, because discovery is off or their port was taken, never
        // match here. A listed name that matches none of them fails the ASSERT below.
        const auto server = std::find_if(servers_.begin(), servers_.end(), [&](const auto& v) {
            return v->Announcement() &&
                   QString::fromStdString(v->Announcement()->PublishedName()) == s.name;
        });
        ASSERT_NE(server, servers_.end()) << s.name.toStdString();
        // The advertised port is the vote listener's, while the web server's port travels in the
        // "http" TXT item.
        EXPECT_EQ(s.port, (*server)->Listener().LocalPort());
        const std::vector<std::pair<QString, QString>> txt{
            {"v", "1"}, {"http", QString::number((*server)->Web().LocalPort())}, {"host", host}};
        EXPECT_EQ(s.txt, txt);
    }
    // Stopping withdraws the announcement.
    marker.Stop();
    // Stop drops the announcement object at once; its withdrawal from the network is only seen
    // later, hence the wait.
    EXPECT_EQ(marker.Announcement(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = browser.Services();
            return std::none_of(now.begin(), now.end(),
                                [](const FoundService& s) { return s.name == "marker"; });
        },
        kWaitMs));
}

// 60 ASCII bytes plus two 2-byte letters make 64 bytes. Cutting to 63 would split the last letter,
// so it is dropped whole and 62 bytes remain.
const std::string kLong = std::string(60, 'a') + "ЖЖ";  // 64 bytes: the last letter goes

// Each case is named by its title in test output.
INSTANTIATE_TEST_SUITE_P(
    Servers, AnnouncementTest,
    testing::Values(
        AnnouncementCase{"DefaultNameIsTheShortHostName", {{""}}, {"=host"}},
        AnnouncementCase{"SameNameTwiceBothListedOneWithNumberTwo",
                         {{"ServerName=Кабинет 12\n"}, {"ServerName=Кабинет 12\n"}},
                         {"Кабинет 12", "Кабинет 12 #2"}},
        AnnouncementCase{"LongNameCutToSixtyThreeBytes",
                         {{"ServerName=" + kLong + "\n"}},
                         {std::string(60, 'a') + "Ж"}},
        AnnouncementCase{"DiscoveryOffAnnouncesNothing", {{"ServerName=off\nDiscovery=0\n"}}, {}},
        AnnouncementCase{"TakenVotePortAnnouncesNothing", {{"ServerName=taken\n", true}}, {}}),
    [](const testing::TestParamInfo<AnnouncementCase>& info) { return info.param.title; });

}  // namespace
}  // namespace voxtal
