// Load benchmark of the vote listener.
//
// The program starts a copy of itself as the server (the real results window, offscreen, with
// its listener) and drives it over loopback from this process: the real client's pattern
// (new connection, one request, "QUIT"), persistent request/response connections, a pipelined
// stream on one connection, and ten thousand idle connections. After every scenario it asks
// the server for its counters and log size and checks that no vote was lost.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "CommonUnit.h"
#include "VoteCore.h"
#include "VoteListener.h"
#include "VoxtalSever.h"

namespace asio = boost::asio;
namespace bp = boost::process;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Server role: the results window offscreen; answers "STATS" and "QUIT" on stdin.
int RunServer(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    std::ofstream(dir.path().toStdString() + "/Config.ini")
        << "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\n";
    voxtal::SetMessageBoxHook([](const QString& m, const QString&, uint32_t) {
        std::cerr << "server: " << m.toStdString() << "\n";
        return voxtal::IDYES;  // start-up errors are reported; closing is allowed
    });
    const std::string path = dir.path().toStdString();
    voxtal::TVoxtalSeverForm form(nullptr,
                                  [path](voxtal::ServerConfig& c) { c.DirForConfig = path; });
    form.show();
    std::cout << "PORT " << form.Listener().LocalPort() << std::endl;
    std::thread commands([&] {
        std::string cmd;
        while (std::getline(std::cin, cmd)) {
            if (cmd == "STATS") {
                const auto c = form.Votes().Snapshot();
                std::cout << "STATS " << c[0] << ' ' << c[1] << ' ' << c[2] << ' '
                          << form.Votes().LogLineCount() << ' ' << RssKb() << ' ' << CpuSeconds()
                          << std::endl;
            } else if (cmd == "QUIT") {
                break;
            }
        }
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    const int rc = QApplication::exec();
    commands.join();
    return rc;
}

struct Stats {
    long long counted = 0, logLines = 0, rssKb = 0;
    double cpuSeconds = 0;
};

class ServerProcess {
public:
    explicit ServerProcess(const std::string& self)
        : child_(self, "--server", bp::std_out > out_, bp::std_in < in_) {
        std::string word;
        out_ >> word >> port_;
        if (word != "PORT" || port_ == 0) throw std::runtime_error("server did not start");
    }
    ~ServerProcess() {
        in_ << "QUIT" << std::endl;
        child_.wait();
    }
    uint16_t Port() const { return port_; }
    Stats Query() {
        in_ << "STATS" << std::endl;
        std::string word;
        long long c3, c4, c5;
        Stats s;
        out_ >> word >> c3 >> c4 >> c5 >> s.logLines >> s.rssKb >> s.cpuSeconds;
        s.counted = c3 + c4 + c5;
        return s;
    }

private:
    bp::ipstream out_;
    bp::opstream in_;
    bp::child child_;
    uint16_t port_ = 0;
};

const std::string kRequest = "VOXTAL\r\nbench\r\n5\r\n";

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Result {
    long long votes = 0;
    double loadCpuPerVoteUs = 0;  // CPU the load generator itself spent per vote
    double seconds = 0;
    std::vector<double> latenciesMs;
};

// Connection per vote, as the client program does: connect, request, read "OK", "QUIT",
// then wait for the server to close.
// The server closes first, so its side keeps the closed connections' ports and the client's
// ports are free again at once.
asio::awaitable<void> ClientPatternLoop(tcp::endpoint server, Clock::time_point end, Result& r) {
    auto ex = co_await asio::this_coro::executor;
    std::string reply;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        tcp::socket s(ex);
        co_await s.async_connect(server, asio::use_awaitable);
        co_await asio::async_write(s, asio::buffer(kRequest), asio::use_awaitable);
        reply.clear();
        co_await asio::async_read_until(s, asio::dynamic_buffer(reply), "\r\n",
                                        asio::use_awaitable);
        if (reply != "OK\r\n") throw std::runtime_error("unexpected reply");
        r.latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++r.votes;
        co_await asio::async_write(s, asio::buffer("QUIT\r\n", 6), asio::use_awaitable);
        char b;
        boost::system::error_code ec;
        co_await s.async_read_some(asio::buffer(&b, 1),
                                   asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> PersistentLoop(tcp::endpoint server, Clock::time_point end, Result& r) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket s(ex);
    co_await s.async_connect(server, asio::use_awaitable);
    s.set_option(tcp::no_delay(true));
    std::string reply;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        co_await asio::async_write(s, asio::buffer(kRequest), asio::use_awaitable);
        reply.clear();
        co_await asio::async_read_until(s, asio::dynamic_buffer(reply), "\r\n",
                                        asio::use_awaitable);
        if (reply != "OK\r\n") throw std::runtime_error("unexpected reply");
        r.latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++r.votes;
    }
}

template <class Make>
Result RunConcurrent(int clients, std::chrono::seconds duration, Make make) {
    asio::io_context io(1);
    Result r;
    const auto start = Clock::now();
    const auto end = start + duration;
    for (int i = 0; i < clients; ++i)
        asio::co_spawn(io, make(i, end, r), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    const double cpu0 = CpuSeconds();
    io.run();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.loadCpuPerVoteUs = (CpuSeconds() - cpu0) * 1e6 / static_cast<double>(std::max(1LL, r.votes));
    return r;
}

// Votes written back to back on one connection while the answers are read.
Result RunPipelined(tcp::endpoint server, long long votes) {
    asio::io_context io(1);
    tcp::socket s(io);
    s.connect(server);
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += kRequest;
    const long long chunks = votes / 4096;
    Result r;
    const auto start = Clock::now();
    std::thread writer([&] {
        for (long long i = 0; i < chunks; ++i) asio::write(s, asio::buffer(chunk));
    });
    std::vector<char> buf(1 << 16);
    long long bytes = 0;
    const long long expected = chunks * 4096 * 4;
    while (bytes < expected) bytes += static_cast<long long>(s.read_some(asio::buffer(buf)));
    writer.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.votes = chunks * 4096;
    return r;
}

void Line(const char* what, double value, const char* unit, const char* target, bool ok) {
    std::printf("  %-52s %12.1f %-8s target %-14s %s\n", what, value, unit, target,
                ok ? "ok" : "MISSED");
}

bool CheckCounts(ServerProcess& server, long long sent, const char* scenario) {
    const Stats s = server.Query();
    const bool ok = s.counted == sent && s.logLines == sent;
    std::printf("  %-52s counted %lld, log %lld, sent %lld: %s\n", scenario, s.counted, s.logLines,
                sent, ok ? "none lost" : "MISMATCH");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--server") == 0) return RunServer(argc, argv);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    const std::string self = argc > 0 ? std::string("/proc/self/exe") : std::string();
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 1;
    ServerProcess server(exe);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), server.Port());
    long long sent = 0;
    bool allOk = true;
    const auto secs = std::chrono::seconds(3);

    std::printf("Vote listener (server with its window offscreen, load from this process)\n");
    double cpuBefore = server.Query().cpuSeconds;
    const auto serverCost = [&](long long votes) {
        const double now = server.Query().cpuSeconds;
        const double perVote = (now - cpuBefore) * 1e6 / static_cast<double>(std::max(1LL, votes));
        cpuBefore = now;
        return perVote;
    };
    {
        Result r = RunConcurrent(50, secs, [&](int, Clock::time_point end, Result& res) {
            return ClientPatternLoop(endpoint, end, res);
        });
        Line("client pattern: server CPU per vote", serverCost(r.votes), "us", "(info)", true);
        Line("client pattern: load generator CPU per vote", r.loadCpuPerVoteUs, "us", "(info)",
             true);
        sent += r.votes;
        const double rate = static_cast<double>(r.votes) / r.seconds;
        const double p99 = Percentile(r.latenciesMs, 0.99);
        Line("client pattern, 50 concurrent: votes/s", rate, "votes/s", ">= 25000", rate >= 25000);
        Line("client pattern, 50 concurrent: p99 latency", p99, "ms", "<= 10", p99 <= 10);
        allOk &= rate >= 25000 && p99 <= 10;
        allOk &= CheckCounts(server, sent, "after client pattern:");
    }
    {
        Result r = RunConcurrent(50, secs, [&](int, Clock::time_point end, Result& res) {
            return PersistentLoop(endpoint, end, res);
        });
        Line("persistent: server CPU per vote", serverCost(r.votes), "us", "(info)", true);
        Line("persistent: load generator CPU per vote", r.loadCpuPerVoteUs, "us", "(info)", true);
        sent += r.votes;
        const double rate = static_cast<double>(r.votes) / r.seconds;
        Line("50 persistent connections, request/response", rate, "votes/s", ">= 100000",
             rate >= 100000);
        Line("50 persistent connections: p99 latency", Percentile(r.latenciesMs, 0.99), "ms",
             "(info)", true);
        allOk &= rate >= 100000;
        allOk &= CheckCounts(server, sent, "after persistent:");
    }
    {
        Result r = RunPipelined(endpoint, 4'000'000);
        sent += r.votes;
        const double rate = static_cast<double>(r.votes) / r.seconds;
        Line("pipelined on one connection", rate, "votes/s", ">= 1000000", rate >= 1e6);
        allOk &= rate >= 1e6;
        allOk &= CheckCounts(server, sent, "after pipelined:");
    }
    {
        const long before = server.Query().rssKb;
        asio::io_context io(1);
        std::vector<tcp::socket> idle;
        idle.reserve(10000);
        for (int i = 0; i < 10000; ++i) {
            idle.emplace_back(io);
            idle.back().connect(endpoint);
        }
        // Let the server accept them all: a vote on a fresh connection is answered only
        // after every earlier connection was accepted.
        Result probe =
            RunConcurrent(1, std::chrono::seconds(1), [&](int, Clock::time_point end, Result& res) {
                return PersistentLoop(endpoint, end, res);
            });
        sent += probe.votes;
        const long after = server.Query().rssKb;
        const double growMb = static_cast<double>(after - before) / 1024.0;
        Line("10000 idle connections: server RSS growth", growMb, "MB", "< 64", growMb < 64);
        const double p99 = Percentile(probe.latenciesMs, 0.99);
        Line("vote latency while they are held (p99)", p99, "ms", "<= 10", p99 <= 10);
        allOk &= growMb < 64 && p99 <= 10;
        allOk &= CheckCounts(server, sent, "after idle connections:");
    }
    std::printf("%s\n", allOk ? "listener: all targets met" : "listener: some targets MISSED");
    return allOk ? 0 : 1;
}
