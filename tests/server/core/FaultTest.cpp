// Load and fault behaviour of the two servers: many pupils at once, hostile or broken peers
// mixed into good votes, and stopping with many connections open.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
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

std::size_t CountEntries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

std::size_t OpenDescriptors() {
    return CountEntries("/proc/self/fd");
}
std::size_t Threads() {
    return CountEntries("/proc/self/task");
}

TEST(LoadTest, TwoHundredPupilsFromTwoHundredAddressesVoteOnceEach) {
    VoteCore core;
    core.SetOneIPOneVoice(true);
    VoteListener listener(core);
    listener.SetPort(0);
    listener.Activate();
    const uint16_t port = listener.LocalPort();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // All connect first, then all send together, to have every vote in flight at once.
        std::vector<LoopbackClient> pupils;
        for (int i = 0; i < 200; ++i) {
            const std::string source = "127.0.1." + std::to_string(i + 1);
            pupils.emplace_back(port, source.c_str());
            ASSERT_TRUE(pupils.back().IsOpen());
        }
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(pupils[static_cast<std::size_t>(i)].Send(
                "VOXTAL\r\nPC-" + std::to_string(i) + "\r\n" + std::to_string(3 + i % 3) +
                "\r\nQUIT\r\n"));
        for (auto& p : pupils) {
            EXPECT_EQ(p.ReadLine(), "OK\r\n");
            EXPECT_TRUE(p.WaitClosed());
        }
        const auto c = core.Snapshot();
        EXPECT_EQ(c[0] + c[1] + c[2], 200);  // the second round adds none
        EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(200 * (round + 1)));
    }
    listener.Deactivate();
}

TEST(FaultTest, BrokenPeersNeverCostAGoodVoteNorLeaveAnythingBehind) {
    VoteCore core;
    VoteListener listener(core);
    listener.SetPort(0);
    listener.Activate();
    const uint16_t port = listener.LocalPort();
    // Each event loop sets up its polling on its first connection: warm them all up first.
    for (int i = 0; i < 8; ++i) {
        LoopbackClient warm(port);
        ASSERT_TRUE(warm.Send("QUIT\r\n"));
        ASSERT_TRUE(warm.WaitClosed());
    }
    ASSERT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 0; }));
    const std::size_t fdsBefore = OpenDescriptors();
    const std::size_t threadsBefore = Threads();

    constexpr int kGood = 300;
    std::atomic<int> goodOk{0};
    std::thread good([&] {
        for (int i = 0; i < kGood; ++i) {
            LoopbackClient c(port);
            if (c.Send("VOXTAL\r\nPC\r\n5\r\nQUIT\r\n") && c.ReadLine() == "OK\r\n") ++goodOk;
        }
    });
    std::thread bad([&] {
        std::mt19937 rng(7);
        const std::string hostile[] = {
            "GET / HTTP/1.1\r\nHost: x\r\n\r\n",             // a browser at the wrong port
            "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS greeting
            "VOXTAL\r\nPC",                                  // half a request
            "VOXTAL\r\n" + std::string(16385, 'A'),          // an oversized line
            std::string(100000, '\0'),                       // binary noise
            "VOXTAL\r\nPC\r\n",                              // no grade
        };
        for (int i = 0; i < 300; ++i) {
            LoopbackClient c(port);
            c.Send(hostile[static_cast<std::size_t>(i) % std::size(hostile)]);
            if (rng() % 2)
                c.Reset();
            else
                c.Close();
        }
    });
    good.join();
    bad.join();
    EXPECT_EQ(goodOk.load(), kGood);
    EXPECT_EQ(core.Snapshot(), (VoteCore::Counts{0, 0, kGood}));
    EXPECT_EQ(core.LogLineCount(), static_cast<std::size_t>(kGood));
    EXPECT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 0; }));
    // A connection leaves the count just before its socket is closed.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == fdsBefore; }))
        << OpenDescriptors() << " descriptors open, " << fdsBefore << " before";
    EXPECT_EQ(Threads(), threadsBefore);
    listener.Deactivate();
}

TEST(FaultTest, StoppingWithAThousandOpenConnectionsIsQuick) {
    VoteCore core;
    ServerConfig config;
    SetDefaultConfig(config);
    VoteListener listener(core);
    WebServer web(core, config);
    listener.SetPort(0);
    web.SetPort(0);
    listener.Activate();
    web.Activate();
    const std::size_t threadsRunning = Threads();
    std::vector<LoopbackClient> open;
    for (int i = 0; i < 500; ++i) {
        // From five machines: one may hold only so many connections.
        const std::string source = "127.0.2." + std::to_string(i / 100 + 1);
        open.emplace_back(listener.LocalPort(), source.c_str());
        open.emplace_back(web.LocalPort(), source.c_str());
        open.back().Send("GET / HT");  // an unfinished request keeps the connection waiting
    }
    ASSERT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 500; }));
    const auto start = std::chrono::steady_clock::now();
    listener.Deactivate();
    web.Deactivate();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, Scaled(1s));
    EXPECT_LT(Threads(), threadsRunning);
    for (auto& c : open) EXPECT_TRUE(c.WaitClosed(Scaled(2s)));
}

}  // namespace
}  // namespace voxtal
