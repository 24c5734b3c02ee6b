// The log's lines, byte for byte, for every kind of entry the store keeps: votes from the
// client program, the voting page and the phone page, refused ones, separators, the
// dropped-lines notice, and names long and not ASCII. The expected lines are written out.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ClearLesson.h"
#include "Config.h"
#include "DeviceTokens.h"
#include "HttpServer.h"
#include "LocalTime.h"
#include "VoteCore.h"
#include "VoteProtocol.h"
#include "WebPages.h"

namespace voxtal {
namespace {

// The time of "14.11.2023 22:13:20" here.
std::time_t LineTime() {
    return test::LocalTime(2023, 11, 14, 22, 13, 20);
}

// What a test does to the core: the real ways in for each kind of vote.
struct Ways {
    // The core and pages the cases act on; token is issued by the test's DeviceTokens, so phone
    // votes carry a token it issued.
    VoteCore& core;
    WebPages& pages;
    std::string token;  // one the pages issued

    // Feeds the whole stream into one VoteConnection as a single chunk, with no socket.
    void Client(const std::string& address, const std::string& stream) {
        VoteConnection connection(core, address);
        connection.Feed(stream.data(), stream.size());
    }
    void Web(const std::string& address, const std::string& path) {
        net::HttpResponse response;
        pages.IdHTTPServerCommandGet({"GET", path, address}, response);
    }
    // POSTs /p/vote/N with the issued token in the device cookie.
    void Phone(const std::string& address, int grade) {
        net::HttpResponse response;
        const std::string path = "/p/vote/" + std::to_string(grade);
        const std::string cookie = "voxtal_device=" + token;
        pages.IdHTTPServerCommandGet({"POST", path, address, cookie}, response);
    }
};

struct LinesCase {
    const char* name;
    bool oneVotePerAddress;
    // Zero leaves the core's default log limit untouched.
    int64_t maxLines;  // 0: no limit
    std::function<void(Ways&)> run;
    std::vector<std::string> lines;
};

// A 16000-byte name, used both as a name and as a grade, to show that long text is logged whole.
const std::string kLongName(16'000, 'n');

const LinesCase kCases[] = {
    {"client vote",
     false,
     0,
     [](Ways& w) { w.Client("192.168.1.23", "VOXTAL\r\nCLASS-PC-07\r\n4\r\n"); },
     {"14.11.2023 22:13:20 - CLASS-PC-07(192.168.1.23): 4."}},
    {"client votes not counted, as sent",
     false,
     0,
     [](Ways& w) {
         // The grades 7, "abc" and "05" are logged exactly as sent, even though they are not
         // counted; the empty name leaves only the address before the colon.
         w.Client("10.0.0.1", "VOXTAL\r\nPC\r\n7\r\nVOXTAL\r\nPC\r\nabc\r\nVOXTAL\r\n\r\n05\r\n");
     },
     {"14.11.2023 22:13:20 - PC(10.0.0.1): 7.", "14.11.2023 22:13:20 - PC(10.0.0.1): abc.",
      "14.11.2023 22:13:20 - (10.0.0.1): 05."}},
    {"web votes",
     false,
     0,
     [](Ways& w) {
         w.Web("192.168.1.40", "/m5.htm");
         // An IPv4-mapped IPv6 address is logged as given.
         w.Web("::ffff:10.0.0.9", "/m3.htm");
     },
     {"14.11.2023 22:13:20 - (192.168.1.40): 5.", "14.11.2023 22:13:20 - (::ffff:10.0.0.9): 3."}},
    {"phone votes, counted and refused alike",
     true,
     0,
     [](Ways& w) {
         // The second vote from the same token is refused, yet still logged.
         w.Phone("192.168.1.41", 4);
         w.Phone("192.168.1.41", 5);
     },
     {"14.11.2023 22:13:20 - (192.168.1.41): 4.", "14.11.2023 22:13:20 - (192.168.1.41): 5."}},
    {"refused by the address rule",
     true,
     0,
     [](Ways& w) {
         // With one vote per address, only A counts, but all three requests are logged.
         w.Client("10.0.0.2", "VOXTAL\r\nA\r\n5\r\n");
         w.Web("10.0.0.2", "/m4.htm");
         w.Client("10.0.0.2", "VOXTAL\r\nB\r\n3\r\n");
     },
     {"14.11.2023 22:13:20 - A(10.0.0.2): 5.", "14.11.2023 22:13:20 - (10.0.0.2): 4.",
      "14.11.2023 22:13:20 - B(10.0.0.2): 3."}},
    {"separators",
     false,
     0,
     [](Ways& w) {
         w.Client("10.0.0.3", "VOXTAL\r\nPC\r\n5\r\n");
         test::ClearLesson(w.core);
         // Two clears in a row give two separators, even with no votes between them.
         test::ClearLesson(w.core);
     },
     {"14.11.2023 22:13:20 - PC(10.0.0.3): 5.", "---------------", "---------------"}},
    {"a vote while the lesson is kept comes before the separator",
     false,
     0,
     [](Ways& w) {
         // A vote between BeginClear and EndClear is logged before the separator.
         const Lesson kept = w.core.BeginClear();
         w.Web("10.0.0.4", "/m4.htm");
         w.core.EndClear(kept);
     },
     {"14.11.2023 22:13:20 - (10.0.0.4): 4.", "---------------"}},
    {"dropped-lines notice",
     false,
     2,
     [](Ways& w) {
         // With a limit of 2, votes A and B are replaced by a single notice counting the two
         // dropped lines, ahead of the separator and vote C.
         w.Client("10.0.0.5", "VOXTAL\r\nA\r\n5\r\nVOXTAL\r\nB\r\n4\r\n");
         test::ClearLesson(w.core);
         w.Client("10.0.0.5", "VOXTAL\r\nC\r\n3\r\n");
     },
     {"… пропущено строк: 2", "---------------", "14.11.2023 22:13:20 - C(10.0.0.5): 3."}},
    {"names not ASCII, a broken one mended",
     false,
     0,
     [](Ways& w) {
         // The invalid byte 0xFF becomes U+FFFD (EF BF BD), and the non-numeric grade is kept as
         // text.
         w.Client("10.0.0.6", "VOXTAL\r\nУченик 5А\r\n5\r\nVOXTAL\r\nbad\xFF\r\nпять\r\n");
     },
     {"14.11.2023 22:13:20 - Ученик 5А(10.0.0.6): 5.",
      "14.11.2023 22:13:20 - bad\xEF\xBF\xBD(10.0.0.6): пять."}},
    {"a name that looks like the rest of a line",
     false,
     0,
     [](Ways& w) { w.Client("10.0.0.7", "VOXTAL\r\nA(1.2.3.4): 3. \r\n4\r\n"); },
     {"14.11.2023 22:13:20 - A(1.2.3.4): 3.(10.0.0.7): 4."}},
    {"the longest name",
     false,
     0,
     [](Ways& w) { w.Client("10.0.0.8", "VOXTAL\r\n" + kLongName + "\r\n" + kLongName + "\r\n"); },
     {"14.11.2023 22:13:20 - " + kLongName + "(10.0.0.8): " + kLongName + "."}},
};

// Lets the framework print the case's name instead of its bytes.
void PrintTo(const LinesCase& c, std::ostream* out) {
    *out << c.name;
}

class LogLines : public testing::TestWithParam<LinesCase> {};

TEST_P(LogLines, AreTheTextTheyAlwaysWere) {
    const LinesCase& c = GetParam();
    VoteCore core;
    // A fixed clock gives every vote line the same timestamp.
    core.SetClock([] { return LineTime(); });
    core.SetOneIPOneVoice(c.oneVotePerAddress);
    if (c.maxLines) core.SetMaxLogLines(c.maxLines);
    ServerConfig config;
    SetDefaultConfig(config);
    // A random secret, with the token issued from it, so the phone votes are accepted.
    const DeviceTokens tokens(DeviceTokens::RandomSecret());
    WebPages pages(core, config, tokens);
    Ways ways{core, pages, tokens.Issue()};
    c.run(ways);

    EXPECT_EQ(core.LogLines(), c.lines);
    std::string text;
    for (const std::string& line : c.lines) text += line + "\r\n";
    // LogText is each line followed by CRLF, including the last one.
    EXPECT_EQ(core.LogText(), text);
}

// Test names may hold only letters, digits and underscores, so each case name keeps only its
// alphanumeric characters; for example, "client vote" becomes "clientvote".
INSTANTIATE_TEST_SUITE_P(Store, LogLines, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LinesCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
}  // namespace voxtal
