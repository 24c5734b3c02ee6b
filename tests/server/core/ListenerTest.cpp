// The vote listener over real loopback connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Config.h"
#include "Listening.h"
#include "LoopbackClient.h"
#include "Slowdown.h"
#include "VoteCore.h"
#include "VoteListener.h"
#include "WebServer.h"

namespace voxtal {
namespace {

using test::LoopbackClient;
using test::Scaled;
using test::WaitUntil;
using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, and LocalPort reads back the one actually bound. An
// assertion failure in SetUp skips the test body.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener.SetPort(0);
        listener.Activate();
        port = listener.LocalPort();
        ASSERT_NE(port, 0);
    }
    // Deactivation runs in TearDown, while the listener and the core still exist.
    void TearDown() override { listener.Deactivate(); }

    // The log line without its timestamp.
    std::string LogTail(std::size_t i) const { return core.LogLines().at(i).substr(19); }

    // Declared before the listener, which holds a reference to it, so the core is built first and
    // destroyed last.
    VoteCore core;
    VoteListener listener{core};
    uint16_t port = 0;
};

TEST_F(ListenerTest, AnswersEveryCompleteRequestWithOk) {
    struct Case {
        const char* name;
        std::string sent;
        std::string answer;
        std::vector<std::string> log;
    };
    // Cases include a name of "QUIT", which is taken as a name and not a command, a grade of 7,
    // which is answered and logged, and an empty name.
    const Case cases[] = {
        {"CR LF", "VOXTAL\r\nPC-1\r\n4\r\n", "OK\r\n", {" - PC-1(127.0.0.1): 4."}},
        {"LF alone", "VOXTAL\nPC-1\n5\n", "OK\r\n", {" - PC-1(127.0.0.1): 5."}},
        {"blanks and tabs",
         " \tVOXTAL \r\n  PC-1\t\r\n5   \r\n",
         "OK\r\n",
         {" - PC-1(127.0.0.1): 5."}},
        {"two requests",
         "VOXTAL\r\na\r\n5\r\nVOXTAL\r\nb\r\n3\r\n",
         "OK\r\nOK\r\n",
         {" - a(127.0.0.1): 5.", " - b(127.0.0.1): 3."}},
        {"QUIT as a name", "VOXTAL\r\nQUIT\r\n5\r\n", "OK\r\n", {" - QUIT(127.0.0.1): 5."}},
        {"grade outside the range", "VOXTAL\r\nPC\r\n7\r\n", "OK\r\n", {" - PC(127.0.0.1): 7."}},
        {"empty name", "VOXTAL\r\n\r\n3\r\n", "OK\r\n", {" - (127.0.0.1): 3."}},
        {"UTF-8 name",
         "VOXTAL\r\n\xD0\x9F\xD0\x9A-5\r\n4\r\n",
         "OK\r\n",
         {" - \xD0\x9F\xD0\x9A-5(127.0.0.1): 4."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting the lines first lets each case check only the lines it added.
        const std::size_t before = core.LogLineCount();
        LoopbackClient client(port);
        ASSERT_TRUE(client.Send(c.sent));
        EXPECT_EQ(client.ReadBytes(c.answer.size()), c.answer);
        // The connection stays open after a request.
        EXPECT_TRUE(client.StaysSilent(50ms));
        ASSERT_EQ(core.LogLineCount(), before + c.log.size());
        for (std::size_t i = 0; i < c.log.size(); ++i) EXPECT_EQ(LogTail(before + i), c.log[i]);
    }
    // The totals across all cases, for grades 3, 4 and 5. Grade 3 comes from "two requests" b and
    // "empty name", so 2. Grade 4 comes from "CR LF" and "UTF-8 name", so 2. Grade 5 comes from
    // "LF alone", "blanks and tabs", a and the "QUIT" name, so 4. The grade-7 vote counts nowhere.
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{2, 2, 4}));
}

TEST_F(ListenerTest, IgnoresOtherLinesWithoutAnswering) {
    LoopbackClient client(port);
    // The keyword and QUIT are matched case-sensitively; these lines and the blank ones are
    // skipped with no answer and no log line.
    ASSERT_TRUE(client.Send("voxtal\r\nQuit\r\n\r\nhello\r\n  \r\n"));
    EXPECT_TRUE(client.StaysSilent(200ms));
    EXPECT_EQ(core.LogLineCount(), 0u);
    // The connection still works afterwards.
    ASSERT_TRUE(client.Send("VOXTAL\r\nx\r\n4\r\n"));
    EXPECT_EQ(client.ReadLine(), "OK\r\n");
}

TEST_F(ListenerTest, QuitClosesAndLaterLinesAreNotHandled) {
    LoopbackClient client(port);
    // The vote after QUIT is already sent, but the connection closes first: one answer and one log
    // line.
    ASSERT_TRUE(client.Send("VOXTAL\r\na\r\n5\r\nQUIT\r\nVOXTAL\r\nb\r\n4\r\n"));
    const std::optional<std::string> rest = client.ReadToClose();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "OK\r\n");
    EXPECT_EQ(core.LogLineCount(), 1u);
    // The server closes on its own side, so the test polls until its connection count reaches
    // zero.
    EXPECT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 0; }));
}

TEST_F(ListenerTest, LineLimitIs16384BytesBeforeTheLf) {
    LoopbackClient ok(port);
    // The name line is 16382 letters plus CR, which is 16383 bytes before the LF, so it is
    // accepted. In the log line the CR is gone: 19 timestamp bytes, " - " (3 bytes), the name,
    // then the address and grade.
    ASSERT_TRUE(ok.Send("VOXTAL\r\n" + std::string(16382, 'n') + "\r\n4\r\n"));
    EXPECT_EQ(ok.ReadLine(), "OK\r\n");
    EXPECT_EQ(core.LogLines().at(0).size(), 19 + 3 + 16382 + std::string("(127.0.0.1): 4.").size());

    LoopbackClient tooLong(port);
    // 16385 bytes before the LF is over the limit: the connection is closed and nothing is logged.
    ASSERT_TRUE(tooLong.Send("VOXTAL\r\n" + std::string(16385, 'n') + "\n4\r\n"));
    EXPECT_TRUE(tooLong.WaitClosed());
    EXPECT_EQ(core.LogLineCount(), 1u);
}

TEST_F(ListenerTest, IncompleteRequestsAreDroppedWhenThePeerLeaves) {
    // The half request, which lacks its grade, is abandoned once by an orderly close and once by a
    // reset. Neither leaves a log line.
    for (bool reset : {false, true}) {
        LoopbackClient client(port);
        ASSERT_TRUE(client.Send("VOXTAL\r\nPC\r\n"));
        // The test waits until the server holds the connection, so the close happens on an
        // accepted connection.
        ASSERT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 1; }));
        reset ? client.Reset() : client.Close();
        EXPECT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 0; }));
    }
    EXPECT_EQ(core.LogLineCount(), 0u);

    // A complete request sent just before closing is still recorded.
    LoopbackClient last(port);
    // The client closes without reading the answer, and the complete vote is still recorded as
    // grade 3.
    ASSERT_TRUE(last.Send("VOXTAL\r\nPC\r\n3\r\n"));
    last.Close();
    EXPECT_TRUE(
        WaitUntil([&] { return core.LogLineCount() == 1 && listener.OpenConnections() == 0; }));
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{1, 0, 0}));
}

// Holds 20 idle connections open, then shows they neither block another voter nor survive
// deactivation.
TEST_F(ListenerTest, IdleConnectionsStayUntilDeactivationClosesThem) {
    std::vector<LoopbackClient> idle;
    for (int i = 0; i < 20; ++i) idle.emplace_back(port);
    ASSERT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 20; }));
    // An idle connection does not delay another.
    LoopbackClient voter(port);
    ASSERT_TRUE(voter.Send("VOXTAL\r\nPC\r\n5\r\n"));
    EXPECT_EQ(voter.ReadLine(), "OK\r\n");
    EXPECT_TRUE(idle[0].StaysSilent(100ms));

    listener.Deactivate();
    EXPECT_FALSE(listener.Active());
    EXPECT_EQ(listener.OpenConnections(), 0u);
    // Every idle client must see its connection closed.
    for (auto& c : idle) EXPECT_TRUE(c.WaitClosed(Scaled(1s)));
    LoopbackClient refused;
    // After deactivation nothing listens on the port, so a fresh connect fails.
    EXPECT_FALSE(refused.Connect(port));
}

TEST_F(ListenerTest, OneVotePerAddressAcrossConnectionsFromManyAddresses) {
    core.SetOneIPOneVoice(true);
    for (int round = 0; round < 2; ++round) {
        for (int i = 2; i < 12; ++i) {
            const std::string source = "127.0.0." + std::to_string(i);
            LoopbackClient client(port, source.c_str());
            ASSERT_TRUE(client.IsOpen());
            ASSERT_TRUE(client.Send("VOXTAL\r\nPC\r\n5\r\n"));
            EXPECT_EQ(client.ReadLine(), "OK\r\n");
        }
    }
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, 10}));
    EXPECT_EQ(core.LogLineCount(), 20u);
    EXPECT_EQ(LogTail(19), " - PC(127.0.0.11): 5.");
}

// Votes written back to back on one connection arrive in reads of any size; every one of them
// is answered and logged in the order sent, whatever read it ended in.
TEST_F(ListenerTest, PipelinedVotesAreAllAnsweredAndLoggedInOrder) {
    // Grades cycle 2, 3, 4, 5. Grade 2 is outside the counted range, so 15000 of the 20000 count,
    // yet every vote is answered and logged.
    constexpr int kVotes = 20000;
    std::string stream;
    for (int i = 0; i < kVotes; ++i)
        stream += "VOXTAL\r\nv" + std::to_string(i) + "\r\n" + std::to_string(2 + i % 4) + "\r\n";
    stream += "QUIT\r\n";
    LoopbackClient client(port);
    // Sending on another thread while this one reads keeps both directions draining. Writing the
    // whole stream before reading could stall once the unread answers fill the socket buffers.
    std::thread sender([&] { client.Send(stream); });
    // Each answer is "OK\r\n", which is 4 bytes.
    const std::string answers = client.ReadBytes(4 * kVotes, Scaled(30s));
    sender.join();
    EXPECT_EQ(answers.size(), std::size_t{4} * kVotes);
    std::string expected;
    for (int i = 0; i < kVotes; ++i) expected += "OK\r\n";
    // Compared with == so that a failure does not print both 80000-byte strings.
    EXPECT_TRUE(answers == expected);
    // An empty line means the server closed after QUIT.
    EXPECT_EQ(client.ReadLine(), "");  // closed after the QUIT
    const auto c = core.Snapshot();
    EXPECT_EQ(c[0] + c[1] + c[2], kVotes / 4 * 3);  // every grade but 2
    const auto lines = core.LogLines();
    ASSERT_EQ(lines.size(), std::size_t{kVotes});
    // ASSERT stops at the first out-of-order line instead of reporting thousands.
    for (int i = 0; i < kVotes; ++i)
        ASSERT_EQ(lines[static_cast<std::size_t>(i)].substr(19),
                  " - v" + std::to_string(i) + "(127.0.0.1): " + std::to_string(2 + i % 4) + ".");
}

// The second listener's Activate must throw net::BindError with address_in_use and leave it
// inactive.
TEST(ListenerStartTest, PortInUseFailsWithTheUserText) {
    VoteCore core;
    VoteListener first(core);
    first.SetPort(0);
    first.Activate();
    VoteListener second(core);
    second.SetPort(first.LocalPort());
    try {
        second.Activate();
        // Reached only if Activate did not throw.
        FAIL() << "a second listener on the same port must not start";
    } catch (const net::BindError& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use) << e.what();
    }
    EXPECT_FALSE(second.Active());
}

// The web server fails the same way on a port another server holds, and stays down.
TEST(ListenerStartTest, PortInUseFailsTheWebServerWithAddressInUse) {
    VoteCore core;
    VoteListener holder(core);
    holder.SetPort(0);
    holder.Activate();
    ServerConfig config;
    SetDefaultConfig(config);
    WebServer web(core, config);
    web.SetPort(holder.LocalPort());
    try {
        web.Activate();
        FAIL() << "the web server must not start on a taken port";
    } catch (const net::BindError& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use) << e.what();
    }
    EXPECT_FALSE(web.Active());
}

// Port settings are reduced to their low 16 bits. For example, a free port of 40000 requested as
// 0x70000 + 40000 binds 40000. The probe is deactivated first to free that port.
TEST(ListenerStartTest, PortSettingUsesItsLow16BitsAndIPv4Only) {
    VoteCore core;
    VoteListener listener(core);
    // Find a free port, then ask for it with bits above the low 16 set.
    VoteListener probe(core);
    probe.SetPort(0);
    probe.Activate();
    const uint16_t free = probe.LocalPort();
    probe.Deactivate();
    listener.SetPort(0x70000 + free);
    listener.Activate();
    EXPECT_EQ(listener.LocalPort(), free);

    int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd6, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(free);
    addr.sin6_addr = in6addr_loopback;
    // A connect over IPv6 loopback must fail, so the listener is bound on IPv4 only.
    EXPECT_NE(::connect(fd6, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd6);
}

// Three activate, vote, deactivate cycles on one object, each with grade 4, give a count of 3 for
// that grade.
TEST(ListenerStartTest, ReactivatesAfterDeactivation) {
    VoteCore core;
    VoteListener listener(core);
    listener.SetPort(0);
    for (int i = 0; i < 3; ++i) {
        listener.Activate();
        LoopbackClient client(listener.LocalPort());
        ASSERT_TRUE(client.Send("VOXTAL\r\nPC\r\n4\r\n"));
        EXPECT_EQ(client.ReadLine(), "OK\r\n");
        listener.Deactivate();
    }
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 3, 0}));
}

TEST(ListenerStartTest, ManyClientsAtOnceLoseNoVote) {
    VoteCore core;
    VoteListener listener(core);
    listener.SetPort(0);
    listener.Activate();
    constexpr int kThreads = 8, kVotes = 200;
    std::vector<std::thread> threads;
    // Atomic because all eight threads increment it at once.
    std::atomic<int> oks{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kVotes; ++i) {
                LoopbackClient c(listener.LocalPort());
                // Each connection sends one vote and QUIT. It counts only if the send succeeds and
                // the OK is read; grades cycle 3, 4, 5.
                if (c.Send("VOXTAL\r\nPC\r\n" + std::to_string(3 + i % 3) + "\r\nQUIT\r\n") &&
                    c.ReadLine() == "OK\r\n")
                    ++oks;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(oks.load(), kThreads * kVotes);
    const auto c = core.Snapshot();
    EXPECT_EQ(c[0] + c[1] + c[2], kThreads * kVotes);
    // There is no fixture here, so the listener is deactivated explicitly.
    listener.Deactivate();
}

}  // namespace
}  // namespace voxtal
