// Load benchmark of the vote listener.
//
// The program starts a copy of itself as the server (the real results window, offscreen, with
// its listener) and drives it over loopback from this process: the real client's pattern
// (new connection, one request, "QUIT"), persistent request/response connections, a pipelined
// stream on one connection, a normal voter beside a client that streams without pause, ten
// thousand idle connections, and 9800 connections from 49 addresses holding unfinished lines
// (then unfinished request heads on the web port), with the server's memory while they are held
// and after they closed. After every scenario it asks the server for its counters and log size
// and checks that no vote was lost.
//
// First it compares the server with a minimal epoll server (voxtal_bench_minimal, built beside
// it) in the same run, three rounds taking turns, the median of each figure counting: server CPU
// per vote (from /proc/PID/stat, all threads), system calls per vote (strace -c -f attached to the
// server while 2000 one-vote connections run), throughput at 8 and 50 clients and pipelined on one
// connection 100 deep into a fresh lesson, each beside its target as a ratio to the yardstick.
// Every server process, ours and the yardstick, runs on the last CPU and the load on the others.
// Then the lesson journal's share of the server's CPU, pipelined votes with the journal beside
// the minimal server, and its bytes per vote.
//
// Parts alone: --store, --journal, --compare; for profiling a server started apart (--server),
// --load PORT SECONDS and --load-pipelined PORT VOTES; --vote-path for the vote path in this
// process, to count its instructions.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommonUnit.h"
#include "CpuTime.h"
#include "LessonJournal.h"
#include "LineSplitter.h"
#include "Placement.h"
#include "ServerProgram.h"
#include "VoteCore.h"
#include "VoteListener.h"
#include "VoteProtocol.h"
#include "VoteServer.h"
#include "VoxtalSever.h"
#include "WebServer.h"

namespace asio = boost::asio;
namespace bp = boost::process;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using voxtal::bench::PlaceLoadGenerator;
using voxtal::bench::PlaceNextServer;
using voxtal::bench::ProcessCpuSeconds;
using voxtal::bench::ThreadCpuSeconds;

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

// How many lines the log has dropped, from its first line "… пропущено строк: N".
long long DroppedLines(const voxtal::LogSnapshot& log) {
    if (log.Count() == 0) return 0;
    const std::string first = log.Line(0);
    const std::string notice = voxtal::VoteStore::DroppedNotice(0);
    const std::string prefix = notice.substr(0, notice.size() - 1);
    return first.starts_with(prefix) ? std::atoll(first.c_str() + prefix.size()) : 0;
}

// Server role: the results window offscreen; answers "STATS" and "QUIT" on stdin.
int RunServer(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // "--journal=0": the lesson is kept in memory only.
    const bool journal = !(argc > 2 && std::strcmp(argv[2], "--journal=0") == 0);
    QTemporaryDir dir;
    // The journal goes to the temporary folder too.
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    QApplication app(argc, argv);
    std::ofstream(dir.path().toStdString() + "/Config.ini")
        << "[Voxtal]\nTCPServerPort=0\nHTTPServerPort=0\n"
        // The idle-connection scenario holds ten thousand from this one address.
        << "MaxConnectionsPerAddress=20000\n"
        << "Journal=" << (journal ? 1 : 0) << "\n";
    voxtal::SetMessageBoxHook([](const QString& m, const QString&, uint32_t) {
        std::cerr << "server: " << m.toStdString() << "\n";
        return voxtal::IDYES;  // start-up errors are reported; closing is allowed
    });
    const voxtal::test::ServerProgram program(dir.path().toStdString());
    voxtal::VoteServer& server = *program.server;
    program.form->show();
    std::cout << "PORT " << server.Listener().LocalPort() << std::endl;
    std::thread commands([&] {
        std::string cmd;
        while (std::getline(std::cin, cmd)) {
            if (cmd == "STATS") {
                const auto c = server.Votes().Snapshot();
                std::cout << "STATS " << c[0] << ' ' << c[1] << ' ' << c[2] << ' '
                          << server.Votes().LogLineCount() << ' ' << RssKb() << ' '
                          << ProcessCpuSeconds() << ' ' << server.Config().MaxLogLines << ' '
                          << DroppedLines(server.Votes().SnapshotLog()) << ' '
                          << server.Listener().OpenConnections() + server.Web().OpenConnections()
                          << ' ' << server.Web().LocalPort() << std::endl;
            } else if (cmd == "JOURNAL") {
                // Everything counted so far, written.
                if (server.Journal()) server.Journal()->Flush();
                std::cout << "JOURNAL " << (server.Journal() ? server.Journal()->WrittenBytes() : 0)
                          << ' ' << server.Votes().Summary().Total() << std::endl;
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
    long long counted = 0, logLines = 0, rssKb = 0, maxLogLines = 0, droppedLines = 0;
    long long open = 0, webPort = 0;
    double cpuSeconds = 0;
};

// A server program run as a child: prints "PORT n" first; the vote server also answers
// "STATS" on its standard input and ends on "QUIT", the yardstick is killed.
class ServerProcess {
public:
    ServerProcess(const std::string& exe, std::vector<std::string> args, bool commands)
        : commands_((PlaceNextServer(), commands)),
          child_(exe, bp::args(args), bp::std_out > out_, bp::std_in < in_) {
        PlaceLoadGenerator();
        std::string word;
        out_ >> word >> port_;
        if (word != "PORT" || port_ == 0) throw std::runtime_error("server did not start");
    }
    ~ServerProcess() {
        if (commands_) {
            in_ << "QUIT" << std::endl;
        } else {
            ::kill(child_.id(), SIGTERM);
        }
        child_.wait();
    }
    uint16_t Port() const { return port_; }
    int Pid() { return child_.id(); }
    double CpuSeconds() { return ProcessCpuSeconds(Pid()); }
    // The journal's bytes once everything counted is written, and the votes counted.
    std::pair<long long, long long> JournalBytes() {
        in_ << "JOURNAL" << std::endl;
        std::string word;
        long long bytes = 0, votes = 0;
        out_ >> word >> bytes >> votes;
        return {bytes, votes};
    }
    Stats Query() {
        in_ << "STATS" << std::endl;
        std::string word;
        long long c3, c4, c5;
        Stats s;
        out_ >> word >> c3 >> c4 >> c5 >> s.logLines >> s.rssKb >> s.cpuSeconds >> s.maxLogLines >>
            s.droppedLines >> s.open >> s.webPort;
        s.counted = c3 + c4 + c5;
        return s;
    }

private:
    bool commands_;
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
    long long limit = -1;         // stop after this many votes (-1: only the time counts)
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
    while (Clock::now() < end && (r.limit < 0 || r.votes < r.limit)) {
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
Result RunConcurrent(int clients, std::chrono::seconds duration, Make make, long long limit = -1) {
    asio::io_context io(1);
    Result r;
    r.limit = limit;
    const auto start = Clock::now();
    const auto end = start + duration;
    for (int i = 0; i < clients; ++i)
        asio::co_spawn(io, make(i, end, r), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    const double cpu0 = ProcessCpuSeconds();
    io.run();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.loadCpuPerVoteUs =
        (ProcessCpuSeconds() - cpu0) * 1e6 / static_cast<double>(std::max(1LL, r.votes));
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
    // The log keeps at most MaxLogLines lines (fewer when its byte limit is reached first);
    // once lines are dropped, a first line tells how many.
    const long long kept = s.logLines - (s.droppedLines != 0 ? 1 : 0);
    const bool ok = s.counted == sent && kept + s.droppedLines == sent && kept <= s.maxLogLines;
    std::printf("  %-52s counted %lld, log %lld, sent %lld: %s\n", scenario, s.counted, s.logLines,
                sent, ok ? "none lost" : "MISMATCH");
    return ok;
}

Result ClientPattern(tcp::endpoint endpoint, int clients, std::chrono::seconds duration,
                     long long limit = -1) {
    return RunConcurrent(
        clients, duration,
        [&](int, Clock::time_point end, Result& res) {
            return ClientPatternLoop(endpoint, end, res);
        },
        limit);
}

// System calls of every thread of a process while `load` runs, counted by strace -c -f.
// Returns the total and the biggest entries ("accept4 2000, epoll_wait 6400, ...").
template <class Load>
std::pair<long long, std::string> CountSystemCalls(int pid, Load load) {
    char file[] = "/tmp/voxtal-strace-XXXXXX";
    const int fd = ::mkstemp(file);
    if (fd < 0) return {-1, "no scratch file"};
    ::close(fd);
    bp::child strace(std::string("/usr/bin/strace"), "-f", "-c", "-q", "-o", std::string(file),
                     "-p", std::to_string(pid), bp::std_err > bp::null);
    // Attached once every thread of the process has strace as its tracer.
    const auto attached = [pid] {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream status(task.path() / "status");
            std::string key, value;
            bool traced = false;
            while (status >> key) {
                if (key == "TracerPid:") {
                    status >> value;
                    traced = value != "0";
                    break;
                }
                status.ignore(1 << 20, '\n');
            }
            if (!traced) return false;
        }
        return !ec;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!attached() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    load();
    ::kill(strace.id(), SIGINT);
    strace.wait();
    std::ifstream in(file);
    std::string line;
    long long total = -1;
    std::vector<std::pair<long long, std::string>> calls;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 5 || !std::isdigit(static_cast<unsigned char>(f[0][0]))) continue;
        const long long n = std::stoll(f[3]);
        if (f.back() == "total") {
            total = n;
        } else {
            calls.emplace_back(n, f.back());
        }
    }
    std::remove(file);
    std::sort(calls.rbegin(), calls.rend());
    std::string top;
    for (std::size_t i = 0; i < calls.size() && i < 7; ++i)
        top += (i ? ", " : "") + calls[i].second + " " + std::to_string(calls[i].first);
    return {total, top};
}

struct Figures {
    double cpuPerVoteUs = 0;
    double rate50 = 0, rate8 = 0, pipelined = 0;
    double syscallsPerVote = 0;
    std::string syscallTop;
    long long votes = 0;
};

long long RunPipelinedDeep(tcp::endpoint server, long long votes, int depth);

// The figures of the side-by-side comparison for one server, started for this round: the
// pipelined votes go first, into a fresh lesson.
Figures Measure(ServerProcess& server, std::chrono::seconds secs) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), server.Port());
    Figures f;
    const auto t0 = Clock::now();
    const long long deep = RunPipelinedDeep(endpoint, 1'000'000, 100);
    f.pipelined =
        static_cast<double>(deep) / std::chrono::duration<double>(Clock::now() - t0).count();
    f.votes += deep;
    const double cpu0 = server.CpuSeconds();
    Result r = ClientPattern(endpoint, 50, secs);
    f.cpuPerVoteUs =
        (server.CpuSeconds() - cpu0) * 1e6 / static_cast<double>(std::max(1LL, r.votes));
    f.rate50 = static_cast<double>(r.votes) / r.seconds;
    f.votes += r.votes;
    r = ClientPattern(endpoint, 8, secs);
    f.rate8 = static_cast<double>(r.votes) / r.seconds;
    f.votes += r.votes;
    long long counted = 0;
    const auto [calls, top] = CountSystemCalls(server.Pid(), [&] {
        counted = ClientPattern(endpoint, 50, std::chrono::seconds(60), 2000).votes;
    });
    f.votes += counted;
    f.syscallsPerVote = static_cast<double>(calls) / static_cast<double>(std::max(1LL, counted));
    f.syscallTop = top;
    return f;
}

// The median of each figure over the rounds (the rounds' own system-call lists: the median's).
Figures Median(std::vector<Figures> rounds) {
    const auto median = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : rounds) v.push_back(f.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Figures m;
    m.cpuPerVoteUs = median(&Figures::cpuPerVoteUs);
    m.rate50 = median(&Figures::rate50);
    m.rate8 = median(&Figures::rate8);
    m.pipelined = median(&Figures::pipelined);
    m.syscallsPerVote = median(&Figures::syscallsPerVote);
    for (const Figures& f : rounds) {
        if (f.syscallsPerVote == m.syscallsPerVote) m.syscallTop = f.syscallTop;
        m.votes += f.votes;
    }
    return m;
}

void Compare(const char* what, double ours, double minimal, const char* unit, bool lowerIsBetter,
             double targetRatio, const char* target, bool& allOk) {
    const double ratio = minimal > 0 ? ours / minimal : 0;
    const bool ok = lowerIsBetter ? ratio <= targetRatio : ratio >= targetRatio;
    std::printf("  %-34s %11.1f %11.1f %-8s %6.2fx  target %-9s %s\n", what, ours, minimal, unit,
                ratio, target, ok ? "ok" : "MISSED");
    allOk &= ok;
}

// The vote path without sockets, in this process: a pipelined stream handed over in 16 KiB
// reads, as the server's loop reads it. `batched` records the requests of each read together
// (VoteConnection); otherwise each goes to RecordVote as it is parsed. Unless `growing`, the
// log is capped at 16 MiB and filled first, so both run with the log dropping its oldest lines
// as a long lesson does; `growing` starts a fresh lesson under the default limits, where every
// line takes new memory. With `journalPath` the lesson is journalled there (JournalSyncMs 1000),
// the journal's thread and its last write counted too. CPU ns per vote, of this thread or, with
// `wholeProcess`, of every thread.
// A journal file of this run's own in the temporary folder.
std::string ScratchJournalPath() {
    return (std::filesystem::temp_directory_path() /
            ("voxtal-bench-journal-" + std::to_string(::getpid()) + ".bin"))
        .string();
}

double RecordingCost(bool batched, long long votes, bool growing = false,
                     const std::string& journalPath = {}, bool wholeProcess = false) {
    voxtal::VoteCore core;
    if (!growing) core.SetMaxLogMegabytes(16);
    core.SetRefreshNotice([] {});
    voxtal::LessonJournal journal;
    if (!journalPath.empty()) {
        journal.Start(journalPath, 1000, std::size_t{1} << 40, [&core] { core.RestartJournal(); });
        core.AttachJournal(&journal);
        journal.Flush();
    }
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += kRequest;
    voxtal::VoteConnection connection(core, "127.0.0.1");
    voxtal::text::LineSplitter lines(voxtal::VoteProtocol::kMaxLine);
    voxtal::VoteProtocol protocol;
    std::string answers;
    const std::string peer = "127.0.0.1";
    const auto feed = [&](const char* data, std::size_t size) {
        if (batched) {
            connection.Feed(data, size);
            const std::size_t n = connection.Output().size() / 4;
            connection.Output().clear();
            return n;
        }
        lines.Feed(data, size, [&](std::string_view line) {
            if (protocol.OnLine(line) == voxtal::VoteProtocol::Action::Vote) {
                core.RecordVote(protocol.SenderName(), peer, protocol.GradeText());
                answers.append("OK\r\n");
            }
            return true;
        });
        const std::size_t n = answers.size() / 4;
        answers.clear();
        return n;
    };
    const auto run = [&](long long count) {
        long long done = 0;
        std::size_t at = 0;
        while (done < count) {
            const std::size_t n = std::min<std::size_t>(16384, chunk.size() - at);
            done += static_cast<long long>(feed(chunk.data() + at, n));
            at = at + n == chunk.size() ? 0 : at + n;
        }
        return done;
    };
    if (!growing) run(400'000);  // past the cap
    const auto cpu = [wholeProcess] {
        return wholeProcess ? ProcessCpuSeconds() : ThreadCpuSeconds();
    };
    const double cpu0 = cpu();
    const long long done = run(votes);
    journal.Flush();
    const double cost = (cpu() - cpu0) * 1e9 / static_cast<double>(done);
    core.AttachJournal(nullptr);
    journal.Remove();
    return cost;
}

// Votes on one connection with at most `depth` unanswered: each round sends `depth` requests
// and reads their answers. Returns the votes answered.
long long RunPipelinedDeep(tcp::endpoint server, long long votes, int depth) {
    asio::io_context io(1);
    tcp::socket s(io);
    s.connect(server);
    s.set_option(tcp::no_delay(true));
    std::string round;
    for (int i = 0; i < depth; ++i) round += kRequest;
    std::vector<char> buf(static_cast<std::size_t>(depth) * 4);
    long long answered = 0;
    while (answered < votes) {
        asio::write(s, asio::buffer(round));
        asio::read(s, asio::buffer(buf));
        answered += depth;
    }
    return answered;
}

// The store's memory and speed: resident bytes a fresh lesson keeps per vote, and the vote
// path's cost while the lesson grows beside its cost with the log at its byte limit.
bool StoreFigures(const std::string& exe) {
    bool ok = true;
    std::printf("Vote store\n");
    {
        ServerProcess fresh(exe, {"--server"}, true);
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), fresh.Port());
        RunPipelinedDeep(endpoint, 100, 100);  // the connection's buffers, the first pages
        const Stats before = fresh.Query();
        const long long votes = RunPipelinedDeep(endpoint, 2'000'000, 100);
        const Stats after = fresh.Query();
        const long long counted = after.counted - before.counted;
        const double perVote = static_cast<double>(after.rssKb - before.rssKb) * 1024.0 /
                               static_cast<double>(std::max(1LL, counted));
        Line("resident bytes kept per vote, fresh lesson (2 M)", perVote, "bytes", "<= 24",
             perVote <= 24);
        ok &= perVote <= 24 && counted == votes;
        if (counted != votes)
            std::printf("  votes lost: %lld sent, %lld counted\n", votes, counted);
    }
    {
        const double atLimit = RecordingCost(true, 2'000'000);
        const double growing = RecordingCost(true, 2'000'000, true);
        const double ratio = growing / atLimit;
        Line("CPU per vote, per read, log at its byte limit", atLimit, "ns", "(info)", true);
        Line("CPU per vote, per read, fresh lesson", growing, "ns", "(info)", true);
        Line("fresh lesson beside the log at its limit", ratio, "x", "<= 1.3x", ratio <= 1.3);
        ok &= ratio <= 1.3;
    }
    std::printf("\n");
    return ok;
}

}  // namespace

// The journal's cost: server CPU per vote under the client's pattern (one vote per connection,
// 50 clients) with the journal and without, pipelined votes with the journal beside the minimal
// server (100 deep into a fresh lesson, as in the comparison above, and streamed without pause),
// and the journal's bytes per vote. Servers take turns over three rounds, the median of each
// figure counting: single runs of a few seconds swing by more than the targets' margins.
bool JournalFigures(const std::string& exe) {
    const std::string minimalExe =
        (std::filesystem::path(exe).parent_path() / "voxtal_bench_minimal").string();
    const auto secs = std::chrono::seconds(5);
    // CPU per vote with the journal and without; votes a second with it, without, minimal.
    std::array<std::vector<double>, 2> cpuRuns;
    std::array<std::vector<double>, 3> deepRuns, streamedRuns;
    double bytesPerVote = 0;
    bool ok = true;
    const auto deepRate = [](const tcp::endpoint& endpoint) {
        const auto t0 = Clock::now();
        const long long votes = RunPipelinedDeep(endpoint, 1'000'000, 100);
        return std::pair(votes, static_cast<double>(votes) /
                                    std::chrono::duration<double>(Clock::now() - t0).count());
    };
    for (int round = 0; round < 3; ++round) {
        for (const bool journal : {true, false}) {
            ServerProcess server(exe, {"--server", journal ? "--journal=1" : "--journal=0"}, true);
            const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), server.Port());
            const std::size_t which = journal ? 0 : 1;
            const auto [deepVotes, rate] = deepRate(endpoint);
            deepRuns[which].push_back(rate);
            const double cpu0 = server.CpuSeconds();
            const Result r = ClientPattern(endpoint, 50, secs);
            const double perVote =
                (server.CpuSeconds() - cpu0) * 1e6 / static_cast<double>(std::max(1LL, r.votes));
            cpuRuns[which].push_back(perVote);
            const Result p = RunPipelined(endpoint, 2'000'000);
            streamedRuns[which].push_back(static_cast<double>(p.votes) / p.seconds);
            const long long sent = deepVotes + r.votes + p.votes;
            if (journal) {
                const auto [bytes, votes] = server.JournalBytes();
                bytesPerVote =
                    static_cast<double>(bytes) / static_cast<double>(std::max(1LL, votes));
            }
            ok &= server.Query().counted == sent;
        }
        ServerProcess yardstick(minimalExe, {}, false);
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), yardstick.Port());
        deepRuns[2].push_back(deepRate(endpoint).second);
        const Result p = RunPipelined(endpoint, 2'000'000);
        streamedRuns[2].push_back(static_cast<double>(p.votes) / p.seconds);
    }
    const double cpuOn = Percentile(cpuRuns[0], 0.5), cpuOff = Percentile(cpuRuns[1], 0.5);
    std::array<double, 3> deep{}, streamed{};
    for (std::size_t i = 0; i < deep.size(); ++i) {
        deep[i] = Percentile(deepRuns[i], 0.5);
        streamed[i] = Percentile(streamedRuns[i], 0.5);
    }
    // The vote path without sockets, a fresh lesson, every thread's CPU: the median of three.
    const std::string journalPath = ScratchJournalPath();
    std::array<std::vector<double>, 2> inProcess;
    for (int round = 0; round < 3; ++round) {
        inProcess[0].push_back(RecordingCost(true, 2'000'000, true, journalPath, true));
        inProcess[1].push_back(RecordingCost(true, 2'000'000, true, {}, true));
    }
    const double nsOn = Percentile(inProcess[0], 0.5), nsOff = Percentile(inProcess[1], 0.5);
    std::printf("Lesson journal (Journal=1 against Journal=0, JournalSyncMs=1000)\n");
    const double share = cpuOn > 0 ? (cpuOn - cpuOff) / cpuOn * 100 : 0;
    std::printf("  server CPU per vote, 50 clients: %.1f us with the journal, %.1f us without\n",
                cpuOn, cpuOff);
    Line("journal's share of the vote path's CPU", share, "%", "<= 10 %", share <= 10);
    std::printf(
        "  vote path in this process, fresh lesson: %.0f ns per vote with the journal, %.0f "
        "without\n",
        nsOn, nsOff);
    Line("journal's share, vote path in this process", nsOn > 0 ? (nsOn - nsOff) / nsOn * 100 : 0,
         "%", "(info)", true);
    std::printf(
        "  pipelined 100 deep, fresh lesson: %.0f votes/s with the journal, %.0f without, %.0f "
        "minimal\n",
        deep[0], deep[1], deep[2]);
    const double ratio = deep[2] > 0 ? deep[0] / deep[2] : 0;
    Line("pipelined with the journal / minimal server", ratio, "x", ">= 0.7x", ratio >= 0.7);
    std::printf(
        "  pipelined, streamed: %.0f votes/s with the journal, %.0f without, %.0f minimal\n",
        streamed[0], streamed[1], streamed[2]);
    Line("streamed with the journal / without it", streamed[1] > 0 ? streamed[0] / streamed[1] : 0,
         "x", "(info)", true);
    Line("journal bytes per vote", bytesPerVote, "bytes", "(info)", true);
    if (!ok) std::printf("  votes lost\n");
    std::printf("\n");
    return ok && share <= 10 && ratio >= 0.7;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--server") == 0) return RunServer(argc, argv);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PlaceLoadGenerator();
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 1;
    // --store: only the store's figures.
    if (argc > 1 && std::strcmp(argv[1], "--store") == 0) return StoreFigures(exe) ? 0 : 1;
    // --journal: only the journal's figures.
    if (argc > 1 && std::strcmp(argv[1], "--journal") == 0) return JournalFigures(exe) ? 0 : 1;
    // --load PORT SECONDS: only the client pattern, 50 clients, against a server started apart
    // (to profile it).
    const auto portArgument = [&] {
        return tcp::endpoint(asio::ip::address_v4::loopback(),
                             static_cast<uint16_t>(std::atoi(argv[2])));
    };
    if (argc > 3 && std::strcmp(argv[1], "--load") == 0) {
        const tcp::endpoint target = portArgument();
        const Result r = ClientPattern(target, 50, std::chrono::seconds(std::atoi(argv[3])));
        std::printf("%lld votes in %.1f s\n", r.votes, r.seconds);
        return 0;
    }
    // --load-pipelined PORT VOTES: only votes 100 deep on one connection, likewise.
    if (argc > 3 && std::strcmp(argv[1], "--load-pipelined") == 0) {
        const tcp::endpoint target = portArgument();
        const auto start = Clock::now();
        const long long votes = RunPipelinedDeep(target, std::atoll(argv[3]), 100);
        std::printf("%lld votes in %.2f s\n", votes,
                    std::chrono::duration<double>(Clock::now() - start).count());
        return 0;
    }
    // --vote-path: only the vote path in this process, a fresh lesson, with the journal and
    // without (to count its instructions).
    if (argc > 1 && std::strcmp(argv[1], "--vote-path") == 0) {
        const std::string journalPath = ScratchJournalPath();
        const double on = RecordingCost(true, 1'000'000, true, journalPath, true);
        const double off = RecordingCost(true, 1'000'000, true, {}, true);
        std::printf("%.0f ns per vote with the journal, %.0f without\n", on, off);
        return 0;
    }
    const bool compareOnly = argc > 1 && std::strcmp(argv[1], "--compare") == 0;
    bool allOk = compareOnly || StoreFigures(exe);
    if (!compareOnly) allOk &= JournalFigures(exe);
    const auto secs = std::chrono::seconds(5);

    // Side by side with the yardstick, one after the other so that they never share the CPU.
    {
        const std::string minimalExe =
            (std::filesystem::path(exe).parent_path() / "voxtal_bench_minimal").string();
        // Three rounds taking turns, each server started afresh for its round, and the median
        // of each figure: a machine busy with other work for a while then slows both alike
        // instead of deciding the ratio.
        std::vector<Figures> minimalRounds, ourRounds;
        bool counted = true;
        for (int round = 0; round < 3; ++round) {
            {
                ServerProcess yardstick(minimalExe, {}, false);
                minimalRounds.push_back(Measure(yardstick, secs));
            }
            ServerProcess fresh(exe, {"--server"}, true);
            ourRounds.push_back(Measure(fresh, secs));
            counted &= CheckCounts(fresh, ourRounds.back().votes, "this round:");
        }
        const Figures minimal = Median(minimalRounds);
        const Figures ours = Median(ourRounds);
        std::printf(
            "Vote listener beside a minimal epoll server (one thread, no recording), medians of\n"
            "3 rounds of 5 s, each server on a CPU of its own; the client pattern is one vote\n"
            "per connection; pipelined is 100 requests deep on one connection into a fresh\n"
            "lesson; system calls of all server threads counted by strace -c -f over 2000\n"
            "one-vote connections\n");
        std::printf("  %-34s %11s %11s %-8s %7s\n", "", "VoxtalServer", "minimal", "", "ratio");
        Compare("server CPU per vote, 50 clients", ours.cpuPerVoteUs, minimal.cpuPerVoteUs, "us",
                true, 1.05, "<= 1.05x", allOk);
        Compare("system calls per vote", ours.syscallsPerVote, minimal.syscallsPerVote, "calls",
                true, 1.0, "<= 1.0x", allOk);
        Compare("throughput, 8 clients", ours.rate8, minimal.rate8, "votes/s", false, 0.95,
                ">= 0.95x", allOk);
        Compare("throughput, 50 clients", ours.rate50, minimal.rate50, "votes/s", false, 0.95,
                ">= 0.95x", allOk);
        Compare("pipelined, 100 deep, fresh lesson", ours.pipelined, minimal.pipelined, "votes/s",
                false, 0.8, ">= 0.8x", allOk);
        std::printf("  system calls, VoxtalServer: %s\n", ours.syscallTop.c_str());
        std::printf("  system calls, minimal:      %s\n", minimal.syscallTop.c_str());
        allOk &= counted;
        std::printf("\n");
    }
    // --compare: only the side-by-side figures.
    if (compareOnly) return allOk ? 0 : 1;
    ServerProcess server(exe, {"--server"}, true);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), server.Port());
    long long sent = 0;

    {
        const double single = RecordingCost(false, 2'000'000);
        std::printf("Vote path without sockets, pipelined (in this process)\n");
        Line("CPU per vote, one by one, log at its byte limit", single, "ns", "(info)", true);
        std::printf("\n");
    }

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
        Line("client pattern, 50 concurrent: votes/s", rate, "votes/s", "(info)", true);
        Line("client pattern, 50 concurrent: p99 latency", p99, "ms", "<= 10", p99 <= 10);
        allOk &= p99 <= 10;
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
        Line("50 persistent connections, request/response", rate, "votes/s", "(info)", true);
        Line("50 persistent connections: p99 latency", Percentile(r.latenciesMs, 0.99), "ms",
             "(info)", true);
        allOk &= CheckCounts(server, sent, "after persistent:");
    }
    {
        Result r = RunPipelined(endpoint, 4'000'000);
        sent += r.votes;
        const double rate = static_cast<double>(r.votes) / r.seconds;
        Line("pipelined on one connection, streamed", rate, "votes/s", "(info)", true);
        allOk &= CheckCounts(server, sent, "after pipelined:");
    }
    {
        // A client streaming requests without pause beside a normal voter.
        asio::io_context io(1);
        tcp::socket streamer(io);
        streamer.connect(endpoint);
        std::string chunk;
        for (int i = 0; i < 4096; ++i) chunk += kRequest;
        std::atomic<bool> stop{false};
        long long streamed = 0;
        std::thread writer([&] {
            boost::system::error_code ec;
            while (!stop.load() && !ec) {
                asio::write(streamer, asio::buffer(chunk), ec);
                if (!ec) streamed += 4096;
            }
            streamer.shutdown(tcp::socket::shutdown_send, ec);
        });
        long long answered = 0;
        std::thread reader([&] {
            std::vector<char> buf(1 << 16);
            boost::system::error_code ec;
            while (!ec)
                answered += static_cast<long long>(streamer.read_some(asio::buffer(buf), ec));
        });
        Result r =
            RunConcurrent(1, std::chrono::seconds(2), [&](int, Clock::time_point end, Result& res) {
                return ClientPatternLoop(endpoint, end, res);
            });
        stop.store(true);
        writer.join();
        reader.join();
        sent += r.votes + streamed;
        const double p99 = Percentile(r.latenciesMs, 0.99);
        Line("normal vote beside a streaming client (p99)", p99, "ms", "<= 50", p99 <= 50);
        Line("streamer: answers per request sent",
             static_cast<double>(answered) / 4.0 / static_cast<double>(std::max(1LL, streamed)), "",
             "1.0", answered == 4 * streamed);
        allOk &= p99 <= 50 && answered == 4 * streamed;
        allOk &= CheckCounts(server, sent, "after the streamer:");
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
    for (const bool web : {false, true}) {
        // 9800 connections from 49 addresses, each holding an unfinished line (or request
        // head): what they cost the server while held, and what is left once they closed.
        const Stats start = server.Query();
        const tcp::endpoint target(asio::ip::address_v4::loopback(),
                                   web ? static_cast<uint16_t>(start.webPort) : server.Port());
        const std::string part = web ? "GET / HTTP/1.1\r\nX-Filler: " + std::string(8000, 'v')
                                     : "VOXTAL\r\n" + std::string(16000, 'n');
        asio::io_context io(1);
        std::vector<tcp::socket> holders;
        holders.reserve(9800);
        boost::system::error_code ec;
        for (int i = 0; i < 9800; ++i) {
            holders.emplace_back(io);
            tcp::socket& h = holders.back();
            h.open(tcp::v4());
            h.bind(tcp::endpoint(
                asio::ip::make_address_v4("127.0.1." + std::to_string(10 + i / 200)), 0));
            h.connect(target);
            asio::write(h, asio::buffer(part), ec);
        }
        // Every connection accepted and read: the connection count stops moving.
        long long open = -1;
        Stats held = server.Query();
        for (int settled = 0; settled < 5; held.open == open ? ++settled : settled = 0) {
            open = held.open;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            held = server.Query();
        }
        holders.clear();
        Stats after = server.Query();
        for (int i = 0; i < 100 && after.open > start.open; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            after = server.Query();
        }
        const double heldMb = static_cast<double>(held.rssKb - start.rssKb) / 1024.0;
        const double leftMb = static_cast<double>(after.rssKb - start.rssKb) / 1024.0;
        const char* what = web ? "9800 unfinished 8 KB request heads" : "9800 unfinished lines";
        std::printf("%s (%lld still open)\n", what, held.open - start.open);
        Line("  server RSS growth while held", heldMb, "MB", "< 64", heldMb < 64);
        Line("  server RSS growth after they closed", leftMb, "MB", "< 8", leftMb < 8);
        allOk &= heldMb < 64 && leftMb < 8;
    }
    std::printf("%s\n", allOk ? "listener: all targets met" : "listener: some targets MISSED");
    return allOk ? 0 : 1;
}
