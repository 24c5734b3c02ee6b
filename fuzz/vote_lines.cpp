// The vote listener's handling of one connection (VoteConnection, the code the listener runs):
// the bytes arrive in pieces of any size, are split into lines, run through the protocol state
// machine, and complete requests go to RecordVote.
//
// Input: byte 0 chooses the mode (bit 0: one vote per address; bit 1: a short line limit;
// bit 2: the stream sent by three addresses one after another; bit 3: the stream in one piece),
// byte 1 the line limit and byte 2 the sizes of the pieces; the rest is the stream. Checked
// against a plain model of the same rules:
// - the answers and the end of reading do not depend on how the stream was cut into pieces;
// - each logged request is the protocol's name and grade, trimmed and valid UTF-8;
// - the counters are the votes with a grade of 3 to 5 that the address rule lets through,
//   one log line per vote request, and one refresh notice once something is counted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "LineSplitter.h"
#include "Text.h"
#include "VoteCore.h"
#include "VoteProtocol.h"

namespace {

using voxtal::VoteConnection;
using voxtal::VoteCore;
using voxtal::VoteProtocol;

struct WholeSplit {
    std::vector<std::string> lines;
    bool tooLong = false;
};

// The lines of the whole stream at once: LF ends a line, one CR before it is dropped, and a
// line (or the unfinished rest) of more than maxLine bytes ends the reading.
WholeSplit SplitWhole(std::string_view data, std::size_t maxLine) {
    WholeSplit split;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = data.find('\n', start);
        const std::size_t length = (lf == std::string_view::npos ? data.size() : lf) - start;
        if (length > maxLine) {
            split.tooLong = true;
            return split;
        }
        if (lf == std::string_view::npos) return split;
        std::string_view line = data.substr(start, length);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        split.lines.emplace_back(line);
        start = lf + 1;
    }
}

using voxtal::text::Trim;

// Checks one logged vote request against the raw name and grade lines it came from.
void CheckLogTail(std::string_view tail, std::string_view rawName, const std::string& peer,
                  std::string_view rawGrade) {
    FUZZ_CHECK(voxtal::text::IsValidUtf8(tail));
    const std::string_view name = Trim(rawName);
    const std::string_view grade = Trim(rawGrade);
    const bool nameValid = voxtal::text::IsValidUtf8(name);
    const bool gradeValid = voxtal::text::IsValidUtf8(grade);
    if (nameValid && gradeValid) {
        FUZZ_CHECK(tail ==
                   " - " + std::string(name) + "(" + peer + "): " + std::string(grade) + ".");
        return;
    }
    FUZZ_CHECK(tail.substr(0, 3) == " - ");
    if (nameValid) FUZZ_CHECK(tail.substr(3, name.size() + 1) == std::string(name) + "(");
    if (gradeValid) {
        const std::string end = "(" + peer + "): " + std::string(grade) + ".";
        FUZZ_CHECK(tail.size() >= end.size() + 3 && tail.substr(tail.size() - end.size()) == end);
    }
    // A replacement character stands for the malformed bytes, never a blank at either end.
    FUZZ_CHECK(tail.size() > 3 && static_cast<unsigned char>(tail[3]) > 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const bool oneIPOneVoice = mode & 1;
    const std::size_t maxLine = (mode & 2) ? 1 + data[1] % 40 : VoteProtocol::kMaxLine;
    const bool manyAddresses = mode & 4;
    uint32_t rng = data[2] * 2654435761u + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 3, size - 3);

    VoteCore core;
    core.SetOneIPOneVoice(oneIPOneVoice);
    int notices = 0;
    core.SetRefreshNotice([&notices] { ++notices; });

    // The model: the lines of the whole stream, where reading ends, the vote requests.
    const WholeSplit whole = SplitWhole(stream, maxLine);
    enum class State { Command, Name, Grade } state = State::Command;
    std::vector<std::pair<std::string_view, std::string_view>> modelVotes;  // raw name, grade
    bool quit = false;
    for (std::size_t i = 0; i < whole.lines.size(); ++i) {
        const std::string_view t = Trim(whole.lines[i]);
        if (state == State::Command) {
            if (t == "QUIT") {
                quit = true;
                break;
            }
            if (t == "VOXTAL") state = State::Name;
        } else if (state == State::Name) {
            state = State::Grade;
        } else {
            state = State::Command;
            modelVotes.emplace_back(whole.lines[i - 1], whole.lines[i]);
        }
    }
    // Reading ends at a QUIT or a line over the limit; otherwise it goes on.
    const bool modelClosing = quit || whole.tooLong;

    // The real path: pieces of 1 to 16 bytes, or the whole stream at once, through one
    // connection per address.
    const int addresses = manyAddresses ? 3 : 1;
    std::vector<std::string> votePeers;
    std::vector<std::string_view> voteGrades;
    for (int a = 0; a < addresses; ++a) {
        const std::string peer = "127.0.0." + std::to_string(a + 1);
        VoteConnection connection(core, peer, maxLine);
        std::size_t pos = 0;
        std::size_t okCount = 0;
        while (pos < stream.size() && !connection.Closing()) {
            rng = rng * 1103515245u + 12345u;
            const std::size_t piece = (mode & 8) ? stream.size() : 1 + (rng >> 16) % 16;
            const std::size_t n = std::min(piece, stream.size() - pos);
            connection.Feed(stream.data() + pos, n);
            pos += n;
            // The answers so far: only "OK" lines, never more than the requests in the stream.
            std::string& answers = connection.Output();
            FUZZ_CHECK(answers.size() % 4 == 0);
            for (std::size_t i = 0; i < answers.size(); i += 4)
                FUZZ_CHECK(answers.compare(i, 4, "OK\r\n") == 0);
            okCount += answers.size() / 4;
            answers.clear();
            FUZZ_CHECK(okCount <= modelVotes.size());
        }
        FUZZ_CHECK(connection.Closing() == modelClosing);
        FUZZ_CHECK(okCount == modelVotes.size());
        for (const auto& v : modelVotes) {
            votePeers.push_back(peer);
            voteGrades.push_back(v.second);
        }
    }

    // Counting: grades 3 to 5, once per address when the rule is on; every request logged.
    VoteCore::Counts expected{0, 0, 0};
    std::vector<std::string> voted;
    for (std::size_t i = 0; i < voteGrades.size(); ++i) {
        const bool refused =
            oneIPOneVoice && std::find(voted.begin(), voted.end(), votePeers[i]) != voted.end();
        const auto grade = voxtal::fuzz::ReferenceInt32(Trim(voteGrades[i]));
        if (!refused && grade && *grade >= 3 && *grade <= 5)
            ++expected[static_cast<std::size_t>(*grade - 3)];
        if (oneIPOneVoice) voted.push_back(votePeers[i]);
    }
    const VoteCore::Counts counts = core.Snapshot();
    FUZZ_CHECK(counts == expected);
    const int64_t counted = int64_t{counts[0]} + counts[1] + counts[2];
    FUZZ_CHECK(counted <= static_cast<int64_t>(voteGrades.size()));
    FUZZ_CHECK(notices == (counted > 0 ? 1 : 0));

    const std::vector<std::string> log = core.LogLines();
    FUZZ_CHECK(log.size() == voteGrades.size());
    FUZZ_CHECK(core.LogLineCount() == log.size());
    std::string text;
    for (std::size_t i = 0; i < log.size(); ++i) {
        FUZZ_CHECK(log[i].size() > 19);
        const auto& v = modelVotes[i % std::max<std::size_t>(1, modelVotes.size())];
        CheckLogTail(std::string_view(log[i]).substr(19), v.first, votePeers[i], v.second);
        text += log[i] + "\r\n";
    }
    FUZZ_CHECK(core.LogText() == text);
    FUZZ_CHECK(core.AddressCount() ==
               (oneIPOneVoice ? std::min<std::size_t>(voted.size(), addresses) : 0));
    return 0;
}
