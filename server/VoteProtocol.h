// The server side of the vote protocol as a state machine: lines in, actions out.
#pragma once

#include <string>
#include <string_view>

namespace voxtal {

class VoteProtocol {
public:
    // Longest line accepted before its LF, in bytes.
    static constexpr std::size_t kMaxLine = 16384;

    enum class Action {
        None,  // nothing to do
        Vote,  // a complete vote request: SenderName() and GradeText() hold it; answer "OK"
        Quit,  // close the connection now; nothing further of it is handled
    };

    // Takes one raw line (without its LF and the CR before it): decodes it as UTF-8 with
    // U+FFFD for malformed bytes and trims characters with codes up to 32.
    Action OnLine(std::string_view rawLine);

    const std::string& SenderName() const { return name_; }
    const std::string& GradeText() const { return grade_; }

private:
    enum class State { Command, Name, Grade };
    State state_ = State::Command;
    std::string name_;
    std::string grade_;
};

}  // namespace voxtal
