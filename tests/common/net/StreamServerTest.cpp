// The stream server's deadlines and drain, with a connection whose commands come from the
// test's client: "in N" sets a deadline N ms ahead, "clear" removes it, "ticks K" makes the
// next K deadlines answer "tick" and go on, "drain N" / "drainifmore N" answer "bye" and end
// with a drain of N ms.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "StreamServer.h"

namespace voxtal {
namespace {

using namespace std::chrono_literals;
using test::LoopbackClient;
using test::WaitUntil;

// The peers whose deadline the server reported, in order.
struct Log {
    std::mutex mutex;
    std::vector<std::string> expired;

    void Add(const std::string& who) {
        std::lock_guard lock(mutex);
        expired.push_back(who);
    }
    std::vector<std::string> Expired() {
        std::lock_guard lock(mutex);
        return expired;
    }
};

class CommandConnection final : public net::StreamConnection {
public:
    CommandConnection(Log& log, std::string name) : log_(log), name_(std::move(name)) {}

    void Feed(const char* data, std::size_t size) override {
        pending_.append(data, size);
        for (std::size_t lf; (lf = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            Command(line);
        }
    }
    void EndOfInput() override { closing_ = true; }
    bool Closing() const override { return closing_; }
    std::string& Output() override { return output_; }
    Clock::time_point Deadline() const override { return deadline_; }
    bool OnDeadline() override {
        log_.Add(name_);
        if (ticks_ == 0) return false;
        --ticks_;
        output_ += "tick\n";
        deadline_ = Clock::now() + 20ms;
        return true;
    }
    Drain DrainAfterOutput() const override { return drain_; }

private:
    void Command(const std::string& line) {
        const std::size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const long number = blank == std::string::npos ? 0 : std::stol(line.substr(blank + 1));
        if (word == "in") {
            deadline_ = Clock::now() + std::chrono::milliseconds(number);
        } else if (word == "clear") {
            deadline_ = kNoDeadline;
        } else if (word == "ticks") {
            ticks_ = static_cast<int>(number);
        } else if (word == "drain" || word == "drainifmore") {
            output_ += "bye\n";
            closing_ = true;
            drain_ = {std::chrono::milliseconds(number), word == "drainifmore"};
            return;
        }
        output_ += "ok\n";
    }

    Log& log_;
    const std::string name_;
    std::string pending_;
    std::string output_;
    bool closing_ = false;
    Clock::time_point deadline_ = kNoDeadline;
    int ticks_ = 0;
    Drain drain_;
};

class StreamServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.SetPort(0);
        server.Activate();
    }

    // A client from its own address, so the log tells the connections apart.
    std::unique_ptr<LoopbackClient> Client(const char* source) {
        const std::size_t before = server.OpenConnections();
        auto client = std::make_unique<LoopbackClient>(server.LocalPort(), source);
        EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() > before; }));
        return client;
    }
    // Sends a command and waits for its "ok".
    static void Command(LoopbackClient& client, const std::string& line) {
        ASSERT_TRUE(client.Send(line + "\n"));
        ASSERT_EQ(client.ReadLine(), "ok\n") << line;
    }

    Log log;
    net::StreamServer server{
        [this](std::string peer) { return std::make_unique<CommandConnection>(log, peer); }, 1};
};

TEST_F(StreamServerTest, NearestDeadlineWinsAndClosesItsConnection) {
    auto far = Client("127.0.0.2");
    auto near = Client("127.0.0.3");
    Command(*far, "in 3600000");
    Command(*near, "in 50");
    EXPECT_TRUE(near->WaitClosed());
    EXPECT_EQ(log.Expired(), std::vector<std::string>{"127.0.0.3"});
    EXPECT_EQ(server.OpenConnections(), 1u);
    // The far one is still served.
    Command(*far, "ticks 0");
}

TEST_F(StreamServerTest, ClearedDeadlineNeverExpires) {
    auto cleared = Client("127.0.0.2");
    auto later = Client("127.0.0.3");
    Command(*cleared, "in 30");
    Command(*cleared, "clear");
    Command(*later, "in 200");
    // Deadlines are heard of in their order: when the later one has passed, the cleared
    // one would have too.
    EXPECT_TRUE(later->WaitClosed());
    EXPECT_EQ(log.Expired(), std::vector<std::string>{"127.0.0.3"});
    EXPECT_EQ(server.OpenConnections(), 1u);
    Command(*cleared, "ticks 0");
}

TEST_F(StreamServerTest, ConnectionMayGoOnAfterItsDeadline) {
    auto client = Client("127.0.0.2");
    Command(*client, "ticks 2");
    Command(*client, "in 20");
    const std::optional<std::string> rest = client->ReadToClose();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "tick\ntick\n");
    EXPECT_EQ(log.Expired().size(), 3u);
}

TEST_F(StreamServerTest, DrainShutsSendingAndWaitsForThePeer) {
    auto client = Client("127.0.0.2");
    ASSERT_TRUE(client->Send("drain 3600000\n"));
    // The answer, then the end of the server's sending side.
    const std::optional<std::string> rest = client->ReadToClose();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "bye\n");
    EXPECT_FALSE(client->WasReset());
    // What the client still sends is read and dropped; the connection stays until it closes.
    ASSERT_TRUE(client->Send(std::string(100000, 'x')));
    EXPECT_EQ(server.OpenConnections(), 1u);
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
}

TEST_F(StreamServerTest, DrainEndsAtItsDeadlineOrAtOnceWhenNothingMoreCame) {
    // Neither client closes: the server ends both, one when its drain time is up, the other at
    // once since nothing more had arrived (its drain time is far away).
    auto timed = Client("127.0.0.2");
    auto quiet = Client("127.0.0.3");
    ASSERT_TRUE(timed->Send("drain 50\n"));
    ASSERT_TRUE(quiet->Send("drainifmore 3600000\n"));
    for (LoopbackClient* c : {timed.get(), quiet.get()}) {
        const std::optional<std::string> rest = c->ReadToClose();
        ASSERT_TRUE(rest.has_value());
        EXPECT_EQ(*rest, "bye\n");
    }
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
    EXPECT_TRUE(log.Expired().empty());
}

TEST_F(StreamServerTest, DeactivationClosesWaitingAndDrainingConnections) {
    auto waiting = Client("127.0.0.2");
    auto draining = Client("127.0.0.3");
    Command(*waiting, "in 3600000");
    ASSERT_TRUE(draining->Send("drain 3600000\n"));
    ASSERT_EQ(draining->ReadLine(), "bye\n");
    server.Deactivate();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.OpenConnections(), 0u);
    EXPECT_TRUE(waiting->WaitClosed());
    EXPECT_TRUE(draining->WaitClosed());
    EXPECT_TRUE(log.Expired().empty());
}

}  // namespace
}  // namespace voxtal
