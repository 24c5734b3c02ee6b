// The server program without a window: settings, both servers on loopback, keeping and
// saving lessons, stopping.
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "FileErrorBox.h"
#include "HttpAnswer.h"
#include "LessonFiles.h"
#include "LessonJournal.h"
#include "LoopbackClient.h"
#include "ScratchDir.h"
#include "VoteListener.h"
#include "VoteServer.h"
#include "WebServer.h"

namespace voxtal {
namespace {

using test::LoopbackClient;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VoteServerTest : public ::testing::Test {
protected:
    // An application reading the given lines of its settings file from the scratch folder.
    void Make(const std::string& settings) {
        dir.WriteFile("Config.ini", "[Voxtal]\n" + settings);
        const std::string folder = dir.Path();
        const std::string keyFile = keyFile_;
        server = std::make_unique<VoteServer>([folder, keyFile](ServerConfig& c) {
            c.DirForConfig = folder;
            c.DeviceKeyFile = keyFile;
            c.JournalFile = folder + "/journal.bin";
        });
    }
    void Start(const std::string& settings) {
        Make("TCPServerPort=0\nHTTPServerPort=0\n" + settings);
        const std::optional<std::string> error = server->Start();
        ASSERT_FALSE(error) << *error;
    }

    // One vote request through the vote listener, from a loopback address of its own.
    void VoteByListener(const char* source, const char* grade) {
        LoopbackClient c(server->Listener().LocalPort(), source);
        ASSERT_TRUE(c.Send(std::string("VOXTAL\r\nPC\r\n") + grade + "\r\n"));
        ASSERT_EQ(c.ReadLine(), "OK\r\n");
    }
    // One vote through the web server's voting page.
    void VoteByWeb(const char* source, const char* grade) {
        const std::string answer = test::Exchange(
            server->Web().LocalPort(),
            std::string("GET /m") + grade + ".htm HTTP/1.1\r\nHost: x\r\n\r\n", source);
        ASSERT_EQ(test::ParseAnswer(answer).statusLine, "HTTP/1.1 200 OK");
    }

    std::vector<HistoryEntry> History(const std::string& path) const {
        std::string text;
        const FileStatus error = ReadHistoryFile(path, text);
        EXPECT_FALSE(error) << error->reason;
        return ParseHistory(text);
    }

    test::ScratchDir dir;
    std::string keyFile_ = dir / "device-key";
    std::unique_ptr<VoteServer> server;
};

// A phone's token, issued by one run of the server, still votes in the next, also after
// MaxDevicesPerAddress phones counted in the first; where the key cannot be kept, the
// server starts all the same and its tokens vote until it ends.
TEST_F(VoteServerTest, APhonesTokenOutlivesARestartAndTheKeyNeverStopsTheStart) {
    const auto load = [this] {
        const test::ParsedAnswer a = test::ParseAnswer(test::Exchange(
            server->Web().LocalPort(), "GET /p HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const std::string cookie = test::Header(a, "set-cookie");
        return cookie.substr(0, cookie.find(';'));
    };
    const auto vote = [this](const std::string& cookie) {
        return test::ParseAnswer(
                   test::Exchange(server->Web().LocalPort(),
                                  "POST /p/vote/5 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                                      cookie + "\r\n\r\n"))
            .body;
    };
    const std::string counted = "Оценка «5» учтена. Спасибо!";
    const std::string renew = "Обновите страницу и проголосуйте ещё раз.";

    Start("HistoryFile=-\nMaxDevicesPerAddress=1\n");
    const std::string first = load();
    const std::string second = load();
    EXPECT_EQ(vote(first), counted);
    EXPECT_EQ(vote(second), "С этой сети уже проголосовало слишком много устройств.");
    server.reset();
    struct stat st {};
    ASSERT_EQ(::stat(keyFile_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Start("HistoryFile=-\nMaxDevicesPerAddress=1\n");
    EXPECT_EQ(vote(second), counted);
    EXPECT_EQ(vote(first), "С этой сети уже проголосовало слишком много устройств.");
    server.reset();

    // Another key: the old tokens are not this server's any more.
    keyFile_ = dir / "other-key";
    Start("HistoryFile=-\n");
    EXPECT_EQ(vote(second), renew);
    server.reset();

    // Below a plain file no key can be kept.
    keyFile_ = dir / "device-key/below";
    Start("HistoryFile=-\n");
    const std::string unkept = load();
    EXPECT_EQ(vote(unkept), counted);
    EXPECT_EQ(vote(first), renew);
}

TEST_F(VoteServerTest, VotesThroughBothServersReachTheCoreAndTheNotice) {
    Make("TCPServerPort=0\nHTTPServerPort=0\nIsOneIPOneVoice=1\nHistoryFile=-\n");
    std::atomic<int> notices{0};
    server->SetRefreshNotice([&notices] { ++notices; });
    ASSERT_FALSE(server->Start());
    EXPECT_TRUE(server->Config().IsOneIPOneVoice);
    ASSERT_TRUE(server->Listener().Active());
    ASSERT_TRUE(server->Web().Active());
    EXPECT_FALSE(server->ListenerPortTaken());
    EXPECT_FALSE(server->WebPortTaken());

    VoteByListener("127.0.0.2", "5");
    VoteByWeb("127.0.0.3", "4");
    VoteByWeb("127.0.0.2", "3");  // the address has voted by the listener
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 1, 1}));
    EXPECT_EQ(server->Votes().CurrentLesson().records.Size(), 3u);
    EXPECT_GE(notices.load(), 1);
}

struct TakenPortCase {
    const char* name;
    bool listenerTaken;  // its port held by another program
    bool webTaken;
};

void PrintTo(const TakenPortCase& c, std::ostream* os) {
    *os << c.name;
}

class TakenPort : public VoteServerTest, public ::testing::WithParamInterface<TakenPortCase> {};

// Each server whose port is taken stays down and is named with its port in the interface's
// words; the other one runs all the same.
TEST_P(TakenPort, LeavesThatServerDownAndSaysSo) {
    const TakenPortCase& c = GetParam();
    // Another program holding the ports.
    VoteCore otherCore;
    VoteListener squatter5{otherCore};
    VoteListener squatter7{otherCore};
    std::string settings = "HistoryFile=-\n";
    std::string expected;
    const auto take = [&](VoteListener& squatter, bool taken, const char* key) {
        squatter.SetPort(0);
        if (taken) squatter.Activate();
        const uint16_t port = taken ? squatter.LocalPort() : 0;
        settings += std::string(key) + "=" + std::to_string(port) + "\n";
        if (!taken) return;
        if (!expected.empty()) expected += "\r\n";
        expected += "Порт " + std::to_string(port) + " уже занят другой программой.";
    };
    take(squatter5, c.listenerTaken, "TCPServerPort");
    take(squatter7, c.webTaken, "HTTPServerPort");
    Make(settings);

    const std::optional<std::string> error = server->Start();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, expected);
    EXPECT_EQ(server->Listener().Active(), !c.listenerTaken);
    EXPECT_EQ(server->Web().Active(), !c.webTaken);
    EXPECT_EQ(server->ListenerPortTaken(), c.listenerTaken);
    EXPECT_EQ(server->WebPortTaken(), c.webTaken);
    if (!c.listenerTaken) VoteByListener("127.0.0.1", "4");
    if (!c.webTaken) VoteByWeb("127.0.0.2", "4");
    EXPECT_EQ(server->Votes().Snapshot()[1], (c.listenerTaken ? 0 : 1) + (c.webTaken ? 0 : 1));
    EXPECT_EQ(otherCore.Snapshot(), (VoteCore::Counts{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Ports, TakenPort,
                         ::testing::Values(TakenPortCase{"VotePort", true, false},
                                           TakenPortCase{"WebPort", false, true},
                                           TakenPortCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoteServerTest, UnreadableSettingsFileIsReportedAndStartsNothing) {
    Make("");
    // A link to itself where the file should be: it exists but cannot be opened, even by root.
    const std::string path = dir / "Config.ini";
    std::filesystem::remove(path);
    ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
    const std::string folder = dir.Path();
    server = std::make_unique<VoteServer>([folder](ServerConfig& c) { c.DirForConfig = folder; });

    ASSERT_TRUE(server->SettingsError());
    EXPECT_EQ(server->SettingsError()->path, path);
    EXPECT_EQ(server->SettingsError()->code, ELOOP);
    EXPECT_EQ(FileErrorText(FileTask::ReadSettings, *server->SettingsError()).toStdString(),
              "Cannot open file \"" + path + "\". Too many levels of symbolic links");
    EXPECT_EQ(server->Start(), std::nullopt);
    EXPECT_FALSE(server->Listener().Active());
    EXPECT_FALSE(server->Web().Active());
    EXPECT_EQ(server->Config().TCPServerPort, 5123);
}

TEST_F(VoteServerTest, ClearKeepsTheLessonInTheHistoryAndStartsANewOne) {
    const std::string history = dir / "история.csv";
    Start("IsOneIPOneVoice=1\nHistoryFile=" + history + "\n");
    EXPECT_EQ(server->HistoryPath(), history);
    VoteByListener("127.0.0.2", "5");
    VoteByWeb("127.0.0.3", "4");

    EXPECT_FALSE(server->ClearLesson());
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 0, 0}));
    EXPECT_EQ(server->Votes().AddressCount(), 0u);
    const auto lessons = History(history);
    ASSERT_EQ(lessons.size(), 1u);
    EXPECT_EQ(CountOf(lessons[0].counts, 5), 1);
    EXPECT_EQ(CountOf(lessons[0].counts, 4), 1);
    EXPECT_TRUE(std::filesystem::exists(LessonResultsPath(history, lessons[0])));

    // A new lesson: the same address votes again; a clear of it writes its own row, and one
    // without a counted vote writes none.
    VoteByListener("127.0.0.2", "3");
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{1, 0, 0}));
    EXPECT_FALSE(server->ClearLesson());
    EXPECT_FALSE(server->ClearLesson());
    EXPECT_EQ(History(history).size(), 2u);
}

TEST_F(VoteServerTest, UnwritableHistoryLeavesTheLessonAsItWas) {
    // The history file's name is taken by a folder until the teacher mends it.
    const std::string history = dir / "taken.csv";
    ASSERT_TRUE(std::filesystem::create_directory(history));
    Start("IsOneIPOneVoice=1\nHistoryFile=" + history + "\n");
    VoteByListener("127.0.0.2", "5");
    VoteByWeb("127.0.0.3", "3");

    const FileStatus failure = server->ClearLesson();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, history);
    EXPECT_EQ(failure->code, EISDIR);
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{1, 0, 1}));
    EXPECT_EQ(server->Votes().AddressCount(), 2u);
    const auto log = server->Votes().LogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(VoteCore::kSeparator)), 0);
    // Both pupils have still voted, by either way in.
    VoteByWeb("127.0.0.2", "4");
    VoteByListener("127.0.0.3", "4");
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{1, 0, 1}));

    std::filesystem::remove(history);
    EXPECT_FALSE(server->ClearLesson());
    const auto lessons = History(history);
    ASSERT_EQ(lessons.size(), 1u);
    EXPECT_EQ(lessons[0].total, 2);
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 0, 0}));
}

TEST_F(VoteServerTest, SavingResultsWritesTheFileOrNamesThePlace) {
    Start("HistoryFile=-\n");
    VoteByListener("127.0.0.2", "4");
    struct Case {
        const char* title;
        std::string path;
        bool saved;
    };
    const Case cases[] = {{"a writable place", dir / "r.csv", true},
                          {"a missing folder", dir / "no/such/folder/r.csv", false},
                          {"a folder's name", dir.Path(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const FileStatus failure = server->SaveResults(c.path);
        ASSERT_EQ(!failure, c.saved);
        if (c.saved) {
            const auto rows = ParseCsv(ReadFile(c.path));
            const bool hasVote = std::any_of(rows.begin(), rows.end(), [](const auto& row) {
                return std::find(row.begin(), row.end(), "127.0.0.2") != row.end();
            });
            EXPECT_TRUE(hasVote) << ReadFile(c.path);
        } else {
            EXPECT_EQ(failure->path, c.path);
            EXPECT_NE(failure->code, 0);
        }
    }
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 1, 0}));
}

TEST_F(VoteServerTest, StopClosesBothServersThenTheLessonIsKeptWhole) {
    const std::string history = dir / "h.csv";
    Start("HistoryFile=" + history + "\n");
    VoteByListener("127.0.0.2", "5");
    const uint16_t listenerPort = server->Listener().LocalPort();
    const uint16_t webPort = server->Web().LocalPort();
    // Connections left open: an idle one and one half through its request.
    LoopbackClient idle(listenerPort);
    LoopbackClient half(webPort);
    ASSERT_TRUE(half.Send("GET / HTTP/1.1\r\n"));

    server->Stop();
    EXPECT_FALSE(server->Listener().Active());
    EXPECT_FALSE(server->Web().Active());
    EXPECT_TRUE(idle.ReadToClose());
    EXPECT_TRUE(half.ReadToClose());
    EXPECT_FALSE(LoopbackClient().Connect(listenerPort));
    EXPECT_FALSE(LoopbackClient().Connect(webPort));

    EXPECT_FALSE(server->KeepLesson(server->Votes().CurrentLesson()));
    const auto lessons = History(history);
    ASSERT_EQ(lessons.size(), 1u);
    EXPECT_EQ(CountOf(lessons[0].counts, 5), 1);
}

// The journal as the disk holds it at a moment: what a kill would leave.
std::string JournalNow(VoteServer& server) {
    server.Journal()->Flush();
    return ReadFile(server.Journal()->Path());
}

// A run that ends without keeping its lesson (killed) leaves the journal; the next start
// rebuilds the lesson, counts on into it, and a clear starts the journal anew; an end that
// kept the lesson removes the journal, one that did not leaves it.
TEST_F(VoteServerTest, JournalRestoresAKilledRunsLessonUntilItIsKept) {
    const std::string settings = "IsOneIPOneVoice=1\nHistoryFile=" + (dir / "history.csv") + "\n";
    const std::string path = dir / "journal.bin";
    Start(settings);
    ASSERT_NE(server->Journal(), nullptr);
    VoteByListener("127.0.0.2", "5");
    VoteByListener("127.0.0.3", "4");
    VoteByWeb("127.0.0.3", "3");  // the address voted: refused
    const std::string killed = JournalNow(*server);
    const auto counts = server->Votes().Snapshot();
    const auto lines = server->Votes().LogLines();
    server->EndJournal(false);
    server.reset();
    // As the kill left it.
    dir.WriteFile("journal.bin", killed);

    Start(settings);
    ASSERT_TRUE(server->RestoredLesson());
    EXPECT_EQ(server->RestoredLesson()->Total(), 2);
    EXPECT_EQ(server->Votes().Snapshot(), counts);
    EXPECT_EQ(server->Votes().LogLines(), lines);
    VoteByListener("127.0.0.2", "3");  // the rule's list came back too
    EXPECT_EQ(server->Votes().Snapshot(), counts);
    server->ContinueRestoredLesson();
    VoteByListener("127.0.0.4", "5");

    ASSERT_FALSE(server->ClearLesson());
    EXPECT_EQ(History(dir / "history.csv").size(), 1u);
    VoteByListener("127.0.0.2", "4");  // a new lesson: the address votes again
    {
        VoteCore fresh;
        fresh.RestoreJournal(JournalNow(*server));
        EXPECT_EQ(fresh.Snapshot(), (VoteCore::Counts{0, 1, 0}));
    }
    server->EndJournal(true);
    EXPECT_FALSE(std::filesystem::exists(path));
    server.reset();

    // An end that could not keep its lesson leaves the journal for the next start.
    Start(settings);
    EXPECT_FALSE(server->RestoredLesson());
    VoteByListener("127.0.0.2", "4");
    server->EndJournal(false);
    server.reset();
    Start(settings);
    ASSERT_TRUE(server->RestoredLesson());
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 1, 0}));
}

// Journal=0 keeps no journal and restores none.
TEST_F(VoteServerTest, JournalOffKeepsNone) {
    dir.WriteFile("journal.bin", "");
    {
        LessonJournal journal;
        VoteCore core;
        journal.Start(dir / "journal.bin", 0, 1 << 20, [&core] { core.RestartJournal(); });
        core.AttachJournal(&journal);
        core.RecordVote("A", "10.0.0.1", "5");
        journal.Flush();
        core.AttachJournal(nullptr);
    }
    Start("Journal=0\n");
    EXPECT_EQ(server->Journal(), nullptr);
    EXPECT_FALSE(server->RestoredLesson());
    EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 0, 0}));
}

// A port free on loopback at the moment.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

// Two servers of one user on different vote ports each journal their own lesson in the data
// folder and restore only their own; a second copy on a port whose journal is in use neither
// restores nor touches it.
TEST_F(VoteServerTest, EachVotePortHasAJournalOfItsOwn) {
    test::EnvOverride env;
    env.Set("XDG_DATA_HOME", dir / "data");
    uint16_t ports[] = {FreePort(), FreePort()};
    ASSERT_NE(ports[0], ports[1]);
    const auto start = [this](uint16_t port) {
        dir.WriteFile("Config.ini",
                      "[Voxtal]\nHTTPServerPort=0\nTCPServerPort=" + std::to_string(port) + "\n");
        auto s = std::make_unique<VoteServer>([this](ServerConfig& c) {
            c.DirForConfig = dir.Path();
            c.DeviceKeyFile = keyFile_;
        });
        const bool started = !s->Start();
        return std::make_pair(std::move(s), started);
    };
    const auto run = [&start](uint16_t port) {
        auto [s, started] = start(port);
        EXPECT_TRUE(started);
        return std::move(s);
    };
    std::unique_ptr<VoteServer> servers[2];
    for (int i = 0; i < 2; ++i) {
        // A test running beside this one may take a free port first: then another one.
        bool started = false;
        for (int attempt = 0; !started && attempt < 10; ++attempt) {
            if (attempt != 0) ports[i] = FreePort();
            std::tie(servers[i], started) = start(ports[i]);
        }
        ASSERT_TRUE(started);
        ASSERT_NE(servers[i]->Journal(), nullptr);
        for (int n = 0; n <= i; ++n) {
            LoopbackClient c(ports[i], "127.0.0.2");
            ASSERT_TRUE(c.Send(std::string("VOXTAL\r\nPC\r\n") + (i ? "4" : "5") + "\r\n"));
            ASSERT_EQ(c.ReadLine(), "OK\r\n");
        }
        servers[i]->Journal()->Flush();
    }
    EXPECT_NE(servers[0]->Journal()->Path(), servers[1]->Journal()->Path());

    // The first port's copy again, while the first one runs: its lesson stays the first's.
    const std::string first = ReadFile(servers[0]->Journal()->Path());
    dir.WriteFile("Config.ini",
                  "[Voxtal]\nHTTPServerPort=0\nTCPServerPort=" + std::to_string(ports[0]) + "\n");
    auto second = std::make_unique<VoteServer>([this](ServerConfig& c) {
        c.DirForConfig = dir.Path();
        c.DeviceKeyFile = keyFile_;
    });
    EXPECT_TRUE(second->Start());  // the port is taken
    EXPECT_EQ(second->Journal(), nullptr);
    EXPECT_FALSE(second->RestoredLesson());
    EXPECT_EQ(second->Votes().Snapshot(), (VoteCore::Counts{0, 0, 0}));
    second.reset();
    EXPECT_EQ(ReadFile(servers[0]->Journal()->Path()), first);

    // Both killed: each port's next start restores that port's lesson.
    for (auto& s : servers) {
        s->EndJournal(false);
        s.reset();
    }
    for (int i = 0; i < 2; ++i) {
        servers[i] = run(ports[i]);
        ASSERT_TRUE(servers[i]->RestoredLesson());
        const VoteCore::Counts expected = i ? VoteCore::Counts{0, 2, 0} : VoteCore::Counts{0, 0, 1};
        EXPECT_EQ(servers[i]->Votes().Snapshot(), expected);
    }
}

// A history that cannot be written, by every kind of fault: the failure that ClearLesson
// returns comes to the teacher's box as one text, naming the history file, with the reason in
// the interface's words where it has them and in the system's otherwise.
struct HistoryFault {
    const char* title;
    // Makes the fault; returns the history file's path.
    std::function<std::string(const test::ScratchDir&)> history;
    bool asNobody;  // cleared by an unprivileged user (root writes anywhere)
    const char* reason;
};

void PrintTo(const HistoryFault& c, std::ostream* os) {
    *os << c.title;
}

class HistoryFaults : public VoteServerTest, public ::testing::WithParamInterface<HistoryFault> {
protected:
    // The text of ClearLesson's failure, as the user nobody when asked; empty when it did not
    // fail.
    std::string ClearedText(bool asNobody) {
        if (!asNobody) {
            const FileStatus failure = server->ClearLesson();
            return failure ? FileErrorText(FileTask::KeepLesson, *failure).toStdString() : "";
        }
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return "no pipe";
        server->Stop();  // no thread of the servers is left for the child
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            const FileStatus failure = server->ClearLesson();
            const std::string text =
                failure ? FileErrorText(FileTask::KeepLesson, *failure).toStdString() : "";
            (void)!::write(pipeFds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cannot become nobody";
        return text;
    }
};

TEST_P(HistoryFaults, ReachTheBoxAsOneTextNamingTheHistory) {
    const HistoryFault& c = GetParam();
    // Only the folder "locked" is closed to writing; nobody may pass through the rest.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
    const std::string history = c.history(dir);
    Start("HistoryFile=" + history + "\n");
    VoteByListener("127.0.0.2", "5");

    EXPECT_EQ(ClearedText(c.asNobody),
              "Не удалось записать итоги урока в файл истории\r\n" + history + "\r\n" + c.reason);
    if (!c.asNobody) {
        EXPECT_EQ(server->Votes().Snapshot(), (VoteCore::Counts{0, 0, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clear, HistoryFaults,
    ::testing::Values(HistoryFault{"AFolder",
                                   [](const test::ScratchDir& d) {
                                       std::filesystem::create_directory(d / "folder.csv");
                                       return d / "folder.csv";
                                   },
                                   false, "это папка, а не файл"},
                      HistoryFault{"AMissingFolder",
                                   [](const test::ScratchDir& d) { return d / "no/h.csv"; }, false,
                                   "папка не найдена"},
                      HistoryFault{"AFileInThePath",
                                   [](const test::ScratchDir& d) {
                                       d.WriteFile("plain", "x");
                                       return d / "plain/h.csv";
                                   },
                                   false, "в пути есть файл вместо папки"},
                      HistoryFault{"APipe",
                                   [](const test::ScratchDir& d) {
                                       ::mkfifo((d / "pipe.csv").c_str(), 0644);
                                       return d / "pipe.csv";
                                   },
                                   false, "No such device or address"},
                      HistoryFault{"NoPermission",
                                   [](const test::ScratchDir& d) { return d / "locked/h.csv"; },
                                   true, "нет доступа"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace voxtal
