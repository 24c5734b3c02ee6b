// The server side of the vote protocol as a state machine: lines in, actions out.
#pragma once

#include <string>
#include <string_view>

#include "LineSplitter.h"
#include "RecycledBlocks.h"
#include "StreamServer.h"

namespace voxtal {

class VoteCore;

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

// One vote connection without its socket: the bytes received go in, the answers to send come
// out, and it tells when the connection is to be closed. Lines are split and run through the
// protocol; the requests completed by one Feed are recorded together.
class VoteConnection final : public net::StreamConnection {
public:
    // peerAddress: the peer's IPv4 address as dotted text, as recorded with each vote;
    // maxLine: the longest line accepted (the protocol's limit; tests use shorter ones).
    VoteConnection(VoteCore& core, std::string peerAddress,
                   std::size_t maxLine = VoteProtocol::kMaxLine);

    // Handles received bytes. Every vote request completed by them is recorded and its "OK"
    // appended to Output(). After a "QUIT", a line over the limit or EndOfInput() nothing
    // further is handled and Closing() is true: the answers already produced are sent, then
    // the connection is closed.
    void Feed(const char* data, std::size_t size) override;
    // The peer has closed its sending side.
    void EndOfInput() override { closing_ = true; }

    bool Closing() const override { return closing_; }
    // Answers not sent yet; the caller removes what it has sent.
    std::string& Output() override { return answers_; }
    // The part of a line that waits for its end.
    std::size_t PendingBytes() const override { return lines_.Held(); }

    // A loop makes one for every connection and destroys it when the connection closes.
    static void* operator new(std::size_t size) {
        return net::RecycledBlocks<VoteConnection>::Take(size);
    }
    static void operator delete(void* block, std::size_t size) {
        net::RecycledBlocks<VoteConnection>::Give(block, size);
    }

private:
    VoteCore& core_;
    const std::string peerAddress_;
    text::LineSplitter lines_;
    VoteProtocol protocol_;
    std::string answers_;
    bool closing_ = false;
};

}  // namespace voxtal
