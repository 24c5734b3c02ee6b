// The vote listener's reading of one connection: the bytes arrive in pieces of any size, are
// split into lines, run through the protocol state machine, and complete requests go to
// RecordVote, as the listener does.
//
// Input: byte 0 chooses the mode (bit 0: one vote per address; bit 1: a short line limit;
// bit 2: votes from three addresses in turn; bit 3: the stream in one piece), byte 1 the line
// limit and byte 2 the sizes of the pieces; the rest is the stream. Checked against a plain model
// of the same rules:
// - the lines and the end of reading do not depend on how the stream was cut into pieces;
// - each vote request is the protocol's name and grade, trimmed and valid UTF-8;
// - the counters are the votes with a grade of 3 to 5 that the address rule lets through,
//   one log line per vote request, and one refresh notice once something is counted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "VoteCore.h"
#include "VoteProtocol.h"
#include "net/TextUtil.h"

namespace {

using voxtal::VoteCore;
using voxtal::VoteProtocol;
using voxtal::net::LineSplitter;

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

// Checks one protocol text (sender name or grade) against the raw line it came from.
void CheckProtocolText(const std::string& text, std::string_view rawLine) {
    FUZZ_CHECK(voxtal::net::IsValidUtf8(text));
    FUZZ_CHECK(Trim(text).size() == text.size());
    const std::string_view trimmed = Trim(rawLine);
    if (voxtal::net::IsValidUtf8(trimmed)) FUZZ_CHECK(text == trimmed);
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

    // The real path: pieces of 1 to 16 bytes, or the whole stream at once.
    LineSplitter splitter(maxLine);
    VoteProtocol protocol;
    std::vector<std::string> seenLines;
    std::vector<std::string> votePeers;
    std::vector<std::string> voteGrades;
    std::vector<std::string> voteNames;
    LineSplitter::Result result = LineSplitter::Result::More;
    std::size_t pos = 0;
    while (pos < stream.size() && result == LineSplitter::Result::More) {
        rng = rng * 1103515245u + 12345u;
        const std::size_t piece = (mode & 8) ? stream.size() : 1 + (rng >> 16) % 16;
        const std::size_t n = std::min(piece, stream.size() - pos);
        result = splitter.Feed(stream.data() + pos, n, [&](std::string_view line) {
            seenLines.emplace_back(line);
            switch (protocol.OnLine(line)) {
                case VoteProtocol::Action::Vote: {
                    const std::string peer =
                        manyAddresses ? "127.0.0." + std::to_string(votePeers.size() % 3 + 1)
                                      : std::string("127.0.0.1");
                    CheckProtocolText(protocol.SenderName(), seenLines[seenLines.size() - 2]);
                    CheckProtocolText(protocol.GradeText(), line);
                    core.RecordVote(protocol.SenderName(), peer, protocol.GradeText());
                    votePeers.push_back(peer);
                    voteGrades.push_back(protocol.GradeText());
                    voteNames.push_back(protocol.SenderName());
                    return true;
                }
                case VoteProtocol::Action::Quit:
                    return false;
                case VoteProtocol::Action::None:
                    return true;
            }
            return true;
        });
        pos += n;
    }

    // The model: the same lines, the same end, the same vote requests.
    const WholeSplit whole = SplitWhole(stream, maxLine);
    enum class State { Command, Name, Grade } state = State::Command;
    std::size_t modelVotes = 0;
    bool quit = false;
    std::size_t used = 0;
    for (const std::string& line : whole.lines) {
        ++used;
        const std::string_view t = Trim(line);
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
            ++modelVotes;
        }
    }
    FUZZ_CHECK(seenLines.size() == used);
    for (std::size_t i = 0; i < used; ++i) FUZZ_CHECK(seenLines[i] == whole.lines[i]);
    if (quit) {
        FUZZ_CHECK(result == LineSplitter::Result::Stopped);
    } else if (whole.tooLong) {
        FUZZ_CHECK(result == LineSplitter::Result::TooLong);
    } else {
        FUZZ_CHECK(result == LineSplitter::Result::More);
    }
    FUZZ_CHECK(voteGrades.size() == modelVotes);

    // Counting: grades 3 to 5, once per address when the rule is on; every request logged.
    VoteCore::Counts expected{0, 0, 0};
    std::vector<std::string> voted;
    for (std::size_t i = 0; i < voteGrades.size(); ++i) {
        const bool refused =
            oneIPOneVoice && std::find(voted.begin(), voted.end(), votePeers[i]) != voted.end();
        const auto grade = voxtal::fuzz::ReferenceInt32(voteGrades[i]);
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
        const std::string tail =
            " - " + voteNames[i] + "(" + votePeers[i] + "): " + voteGrades[i] + ".";
        FUZZ_CHECK(log[i].size() == 19 + tail.size());
        FUZZ_CHECK(log[i].compare(19, std::string::npos, tail) == 0);
        text += log[i] + "\r\n";
    }
    FUZZ_CHECK(core.LogText() == text);
    FUZZ_CHECK(core.AddressCount() ==
               (oneIPOneVoice ? std::min<std::size_t>(voted.size(), manyAddresses ? 3 : 1) : 0));
    return 0;
}
