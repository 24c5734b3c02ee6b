#include "VoteProtocol.h"

#include "LineSplitter.h"
#include "Text.h"
#include "VoteCore.h"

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
            // Mostly the name of the request before; name_ is well-formed, so an equal line
            // is too.
            if (line != name_) text::SanitizeUtf8(line, name_);
            state_ = State::Grade;
            return Action::None;
        case State::Grade:
            if (line != grade_) text::SanitizeUtf8(line, grade_);
            state_ = State::Command;
            return Action::Vote;
    }
    return Action::None;
}

VoteConnection::VoteConnection(VoteCore& core, std::string peerAddress, std::size_t maxLine)
    : core_(core), peerAddress_(std::move(peerAddress)), lines_(maxLine) {}

void VoteConnection::Feed(const char* data, std::size_t size) {
    if (closing_) return;
    // The requests these bytes complete are recorded together, after the split. The batch is
    // only scratch within this call, so one per thread serves every connection without
    // allocating for each.
    thread_local VoteBatch batch;
    batch.Reset(peerAddress_);
    const auto result = lines_.Feed(data, size, [this](std::string_view line) {
        switch (protocol_.OnLine(line)) {
            case VoteProtocol::Action::Vote:
                batch.Add(protocol_.SenderName(), protocol_.GradeText());
                return true;
            case VoteProtocol::Action::Quit:
                return false;
            case VoteProtocol::Action::None:
                return true;
        }
        return true;
    });
    if (result != text::LineSplitter::Result::More) closing_ = true;
    if (batch.Empty()) return;
    core_.RecordVotes(batch);
    // One answer per request, in order, once it is recorded.
    constexpr std::string_view kOk = "OK\r\n";
    const std::size_t at = answers_.size();
    answers_.resize(at + kOk.size() * batch.Size());
    for (std::size_t i = at; i < answers_.size(); i += kOk.size())
        kOk.copy(answers_.data() + i, kOk.size());
}

}  // namespace voxtal
