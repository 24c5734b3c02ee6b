/*
 * Tests the file helpers from Files.h inside scratch folders: whole-file reading, atomic
 * replacement, and appending under a lock. A FileStatus is false on success; otherwise it carries
 * an errno-style code, the path and a reason, and the tests check all three. Cases that need a
 * file-size limit or an unprivileged identity run in a forked child through CodeInChild. This
 * keeps those limits out of the test process, and the code comes back as the exit status. The
 * append tests race threads or processes against one file, then count its rows to show no row was
 * torn or doubled.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "ScratchDir.h"

namespace voxtal {
namespace {

using test::ScratchDir;

// Returns the bytes exactly. A missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted, so comparisons do not depend on folder order. Leftover temporary files show up here.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Success becomes 0, so each case compares a single int.
int CodeOf(const FileStatus& status) {
    return status ? status->code : 0;
}

// ---- Reading a file whole ----------------------------------------------------------------

struct ReadCase {
    const char* title;
    std::function<std::string(const ScratchDir&)> place;  // makes the place, gives its path
    // Shown by the cases: {4, false, false} keeps "0123" of ten bytes, {4, true, false} keeps
    // "6789", and a true third field refuses anything but a regular file.
    ReadLimits limits;
    int code;  // 0: read
    std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.title;
}

std::string TenBytes(const ScratchDir& dir) {
    dir.WriteFile("f", "0123456789");
    return dir / "f";
}

std::string Pipe(const ScratchDir& dir) {
    const std::string path = dir / "pipe";
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path;
}

class ReadWholeFileTest : public testing::TestWithParam<ReadCase> {
protected:
    ScratchDir dir;
};

TEST_P(ReadWholeFileTest, ReadsWhatTheLimitsKeepOrFailsWithTheCode) {
    const ReadCase& c = GetParam();
    const std::string path = c.place(dir);
    // Starts non-empty, so each case proves the output is replaced, and left empty on failure.
    std::string bytes = "stale";
    const FileStatus status = ReadWholeFile(path, bytes, c.limits);
    EXPECT_EQ(CodeOf(status), c.code) << (status ? status->reason : "");
    EXPECT_EQ(bytes, c.bytes);
    // Every failure names the path it was given and says why.
    if (status) {
        EXPECT_EQ(status->path, path);
        EXPECT_FALSE(status->reason.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWholeFileTest,
    testing::Values(
        ReadCase{"whole", TenBytes, {}, 0, "0123456789"},
        ReadCase{"empty",
                 [](const ScratchDir& d) {
                     d.WriteFile("e", "");
                     return d / "e";
                 },
                 {},
                 0,
                 ""},
        ReadCase{"first bytes", TenBytes, {4, false, false}, 0, "0123"},
        ReadCase{"last bytes", TenBytes, {4, true, false}, 0, "6789"},
        ReadCase{"limit above the size", TenBytes, {40, true, true}, 0, "0123456789"},
        ReadCase{"missing", [](const ScratchDir& d) { return d / "missing"; }, {}, ENOENT, ""},
        ReadCase{"a file as folder",
                 [](const ScratchDir& d) { return TenBytes(d) + "/x"; },
                 {},
                 ENOTDIR,
                 ""},
        ReadCase{"a folder", [](const ScratchDir& d) { return d.Path(); }, {}, EISDIR, ""},
        // Opened non-blocking: a pipe without a writer gives what has arrived, nothing.
        ReadCase{"a pipe", Pipe, {}, 0, ""},
        ReadCase{"a pipe where a file must be", Pipe, {16, true, true}, kNotRegularFile, ""},
        // A device that never ends stops at the limit.
        ReadCase{"an endless device",
                 [](const ScratchDir&) { return std::string("/dev/zero"); },
                 {5, true, false},
                 0,
                 std::string(5, '\0')},
        ReadCase{"an endless device where a file must be",
                 [](const ScratchDir&) { return std::string("/dev/zero"); },
                 {5, false, true},
                 kNotRegularFile,
                 ""}));

// A /proc file reports size zero yet has content. It must be read to its end, not by its reported
// size.
TEST(ReadWholeFileKernelTest, AKernelFileOfSizeZeroReadsWhole) {
    std::string bytes;
    ASSERT_FALSE(ReadWholeFile("/proc/self/status", bytes));
    // rfind at position 0 checks that the text starts with "Name:".
    EXPECT_EQ(bytes.rfind("Name:", 0), 0u);
    EXPECT_NE(bytes.find("\nPid:"), std::string::npos);
}

// ---- Writing a file atomically -----------------------------------------------------------

TEST(AtomicWriteTest, ReplacesTheWholeFileKeepingItsPermissions) {
    ScratchDir dir;
    const std::string path = dir / "f";
    // The old content is longer than the new, so any leftover tail would show.
    dir.WriteFile("f", std::string(100000, 'o'));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_FALSE(WriteFileAtomically(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits, 07777, are compared.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A new file gets the mode asked for, not the temporary file's private one.
    ASSERT_FALSE(WriteFileAtomically(dir / "g", "", 0640));
    ASSERT_EQ(::stat((dir / "g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the two files remain, so no temporary file was left behind.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"f", "g"}));
}

TEST(AtomicWriteTest, AWriterLeftUncommittedLeavesTheOldFileAndNoTemporary) {
    ScratchDir dir;
    const std::string path = dir / "f";
    dir.WriteFile("f", "old");
    {
        AtomicFile file;
        // Open makes a temporary file beside the target. The target itself is untouched until
        // Commit.
        ASSERT_FALSE(file.Open(path));
        ASSERT_FALSE(file.Write("new, "));
        EXPECT_EQ(Names(dir.Path()).size(), 2u);  // the temporary file beside it
        EXPECT_EQ(ReadFile(path), "old");
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"f"});

    AtomicFile file;
    ASSERT_FALSE(file.Open(path));
    for (const char* part : {"new", ", ", "in parts"}) ASSERT_FALSE(file.Write(part));
    // Only Commit makes the parts the file's content.
    ASSERT_FALSE(file.Commit());
    EXPECT_EQ(ReadFile(path), "new, in parts");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"f"});
}

// Runs body in a child process, unprivileged or under a file-size limit when asked (with
// SIGXFSZ ignored, as the programs do), and gives the error code it returned (0 for none).
// A code that does not come with its path and a reason counts as -2.
int CodeInChild(const std::string& path, bool unprivileged, off_t sizeLimit,
                const std::function<FileStatus()>& body) {
    // The child runs body and reports through _exit. The parent only waits and decodes the status.
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        if (sizeLimit > 0) {
            // Soft and hard limits are both sizeLimit bytes. With SIGXFSZ ignored, a write past
            // the limit fails with EFBIG instead of killing the child.
            const rlimit lim{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
            // Exit statuses 252 to 254 mark the child's own failures, and all of them come back as
            // -2.
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(254);
        }
        // Root writes in any folder: the permission is checked as nobody.
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(253);
        const FileStatus status = body();
        if (status && (status->path != path || status->reason.empty())) ::_exit(252);
        ::_exit(status ? status->code & 0xFF : 0);
    }
    int status = 0;
    // -1 when fork or waitpid fails, or when the child ended by a signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code >= 252 ? -2 : code;
}

struct WriteFault {
    const char* title;
    std::function<std::string(const ScratchDir&)> place;  // path; an "old" file may be there
    bool unprivileged;
    off_t sizeLimit;
    int code;
};

std::ostream& operator<<(std::ostream& out, const WriteFault& c) {
    return out << c.title;
}

class AtomicWriteFaultTest : public testing::TestWithParam<WriteFault> {
protected:
    void SetUp() override {
        dir.WriteFile("old", "old contents");
        // Only the folder "locked" is closed to writing; nobody may pass through the rest.
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
        dir.WriteFile("locked/old", "old contents");
        // The file inside stays writable, so only the folder's mode can cause EACCES.
        ASSERT_EQ(::chmod((dir / "locked/old").c_str(), 0666), 0);
        // Read and enter only: no new file, temporary or otherwise, can be made in "locked".
        ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
        // A snapshot taken before the case runs, to prove nothing was added or removed.
        before = Names(dir.Path());
    }
    // Gives write permission back so the scratch folder can be removed.
    void TearDown() override { ::chmod((dir / "locked").c_str(), 0755); }

    ScratchDir dir;
    std::vector<std::string> before;
};

TEST_P(AtomicWriteFaultTest, FailsWithTheCodeAndLeavesEverythingAsItWas) {
    const WriteFault& c = GetParam();
    const std::string path = c.place(dir);
    // Runs in a child, so the size limit and identity change affect only that child.
    EXPECT_EQ(CodeInChild(path, c.unprivileged, c.sizeLimit,
                          [&] { return WriteFileAtomically(path, std::string(10000, 'n')); }),
              c.code);
    EXPECT_EQ(ReadFile(dir / "old"), "old contents");
    EXPECT_EQ(ReadFile(dir / "locked/old"), "old contents");
    EXPECT_EQ(Names(dir.Path()), before);
    // No temporary file was left in "locked" either.
    EXPECT_EQ(Names(dir / "locked"), std::vector<std::string>{"old"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicWriteFaultTest,
    testing::Values(
        WriteFault{"a folder", [](const ScratchDir& d) { return d / "locked"; }, false, 0, EISDIR},
        WriteFault{"a missing folder", [](const ScratchDir& d) { return d / "no/f"; }, false, 0,
                   ENOENT},
        WriteFault{"a file as folder", [](const ScratchDir& d) { return d / "old/f"; }, false, 0,
                   ENOTDIR},
        // The file itself may be written, but no file may be made beside it.
        WriteFault{"a folder without write permission",
                   [](const ScratchDir& d) { return d / "locked/old"; }, true, 0, EACCES},
        WriteFault{"a file-size limit", [](const ScratchDir& d) { return d / "old"; }, false, 4096,
                   EFBIG}));

// ---- Appending under a lock --------------------------------------------------------------

// Rows long enough to take several writes each, so a torn row would show.
std::string RowOf(char c) {
    // 200001 bytes per row.
    return std::string(200000, c) + "\n";
}

// The rows of the text after its header, counted by their content; a torn or mixed row counts
// under "torn".
std::map<std::string, int> CountRows(const std::string& text, const std::string& header) {
    std::map<std::string, int> counts;
    // A missing header gives a single entry that can never match the expected map.
    if (text.rfind(header, 0) != 0) return {{"no header", 1}};
    std::istringstream in(text.substr(header.size()));
    for (std::string line; std::getline(in, line);) {
        // getline drops the newline, so a whole row is 200000 copies of one character. A row
        // mixing 'a' and 'b', a short row, or a second "header" line counts as torn.
        const bool whole =
            line.size() + 1 == RowOf('x').size() &&
            std::all_of(line.begin(), line.end(), [&](char c) { return c == line.front(); });
        ++counts[whole ? std::string(1, line.front()) : "torn"];
    }
    return counts;
}

struct Appenders {
    const char* title;
    bool processes;
};

std::ostream& operator<<(std::ostream& out, const Appenders& c) {
    return out << c.title;
}

class AppendLockedTest : public testing::TestWithParam<Appenders> {};

TEST_P(AppendLockedTest, AppendersAtOnceWriteOneHeaderAndWholeRows) {
    ScratchDir dir;
    const std::string path = dir / "h";
    const std::string header = "header\n";
    constexpr int kRows = 40;
    const auto append = [&](char c) {
        for (int i = 0; i < kRows; ++i)
            if (AppendLocked(path, header, RowOf(c))) return false;
        return true;
    };
    if (GetParam().processes) {
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (const char c : {'a', 'b'}) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char byte;
                ::close(go[1]);
                // read returns 0 only once every write end is closed, so neither child can start
                // before both exist. Any other result exits with 3.
                if (::read(go[0], &byte, 1) != 0) ::_exit(3);  // all start when the pipe closes
                ::_exit(append(c) ? 0 : 2);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    } else {
        bool ok[2] = {};
        std::thread a([&] { ok[0] = append('a'); });
        std::thread b([&] { ok[1] = append('b'); });
        a.join();
        b.join();
        EXPECT_TRUE(ok[0] && ok[1]);
    }
    // Exactly 40 whole rows each, no torn lines, and the header only at the start.
    EXPECT_EQ(CountRows(ReadFile(path), header),
              (std::map<std::string, int>{{"a", kRows}, {"b", kRows}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendLockedTest,
                         testing::Values(Appenders{"threads", false},
                                         Appenders{"processes", true}));

// "Empty, so the header first" is one step: two appenders let go at once on a missing file
// write one header between them, round after round.
TEST(AppendLockedRaceTest, AppendersStartingOnAMissingFileWriteOneHeader) {
    ScratchDir dir;
    const std::string path = dir / "h";
    // Many rounds give the race more chances to show a second header.
    for (int round = 0; round < 300; ++round) {
        // Both threads wait at the latch, then call AppendLocked together on a missing file.
        std::latch start(2);
        const auto append = [&](const char* row) {
            start.arrive_and_wait();
            return !AppendLocked(path, "header\n", row);
        };
        bool ok[2] = {};
        std::thread a([&] { ok[0] = append("a\n"); });
        std::thread b([&] { ok[1] = append("b\n"); });
        a.join();
        b.join();
        ASSERT_TRUE(ok[0] && ok[1]);
        const std::string text = ReadFile(path);
        // Either order of rows is allowed, but the header appears exactly once.
        ASSERT_TRUE(text == "header\na\nb\n" || text == "header\nb\na\n")
            << "round " << round << ": " << text;
        // Removed so the next round starts on a missing file again.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

// The data made from the head sees what the appender before it wrote: of two appenders let go
// at once on a missing file, exactly one finds it empty.
TEST(AppendLockedRaceTest, DataMadeFromTheHeadFollowsTheAppenderBefore) {
    ScratchDir dir;
    const std::string path = dir / "h";
    for (int round = 0; round < 200; ++round) {
        std::latch start(2);
        const auto append = [&] {
            start.arrive_and_wait();
            // Head is the file's content before this append. The first appender sees it empty and
            // writes the header and "first\n". The second sees "header\nfirst\n" and writes "after
            // header\nfirst\n".
            return !AppendLockedFromHead(path, "header\n", [](std::string_view head) {
                return head.empty() ? std::string("first\n") : "after " + std::string(head);
            });
        };
        bool ok[2] = {};
        std::thread a([&] { ok[0] = append(); });
        std::thread b([&] { ok[1] = append(); });
        a.join();
        b.join();
        ASSERT_TRUE(ok[0] && ok[1]);
        ASSERT_EQ(ReadFile(path), "header\nfirst\nafter header\nfirst\n") << "round " << round;
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    // Only the first headBytes are read.
    ASSERT_FALSE(AppendLocked(path, "", "0123456789\n"));
    // headBytes 4 gives the head "0123". The file is not empty, so the header is not written
    // again.
    ASSERT_FALSE(AppendLockedFromHead(
        path, "header\n", [](std::string_view head) { return "[" + std::string(head) + "]\n"; },
        4));
    EXPECT_EQ(ReadFile(path), "0123456789\n[0123]\n");
}

TEST(AppendLockedFaultTest, AFailedAppendLeavesTheFileAsItWas) {
    ScratchDir dir;
    const std::string path = dir / "h";
    ASSERT_FALSE(AppendLocked(path, "header\n", "row\n"));
    const std::string before = ReadFile(path);
    EXPECT_EQ(before, "header\nrow\n");

    // Room for a part of the row only.
    EXPECT_EQ(CodeInChild(path, false, static_cast<off_t>(before.size()) + 100,
                          [&] { return AppendLocked(path, "header\n", RowOf('x')); }),
              EFBIG);
    EXPECT_EQ(ReadFile(path), before);

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    const std::pair<std::string, int> places[] = {
        {dir / "pipe", ENXIO},  // opened non-blocking: without a reader refused, not waited for
        {dir / "folder", EISDIR},
        {dir / "no/h", ENOENT},
    };
    for (const auto& [place, code] : places) {
        SCOPED_TRACE(place);
        // Each place fails with its own code. None of them creates a file or folder.
        const FileStatus status = AppendLocked(place, "header\n", "row\n");
        EXPECT_EQ(CodeOf(status), code);
    }
    // No stray files were made: the "no" folder and the temporary or lock files are all absent.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "h", "pipe"}));
    EXPECT_EQ(ReadFile(path), before);
}

}  // namespace
}  // namespace voxtal
