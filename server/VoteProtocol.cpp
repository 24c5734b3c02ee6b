#include "VoteProtocol.h"

#include "text/Text.h"

namespace voxtal {

VoteProtocol::Action VoteProtocol::OnLine(std::string_view rawLine) {
    // Trimming the bytes first equals trimming the decoded text: the trimmed characters are
    // all single bytes in UTF-8 and a replacement character is never trimmed.
    const std::string_view line = text::Trim(rawLine);
    switch (state_) {
        case State::Command:
            if (line == "QUIT") return Action::Quit;
            if (line == "VOXTAL") state_ = State::Name;
            return Action::None;
        case State::Name:
            name_ = text::SanitizeUtf8(line);
            state_ = State::Grade;
            return Action::None;
        case State::Grade:
            grade_ = text::SanitizeUtf8(line);
            state_ = State::Command;
            return Action::Vote;
    }
    return Action::None;
}

}  // namespace voxtal
