// The vote sender: one grade to the server over a fresh TCP connection, on the window thread,
// with the window kept handling its events while the send waits on the network or on the
// lookup of the server's name.
#pragma once

#include <netinet/in.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace voxtal {

enum TSendResult {
    srAccepted,    // every step succeeded and the reply line is exactly "OK"
    srOtherReply,  // every step succeeded and the reply line is anything else
    srFailed,      // some step failed; no further detail
};

// Fixed limits of one send.
constexpr int32_t kConnectTimeoutMs = 120000;  // the name lookup; the connection attempt
constexpr int32_t kConnectStepMs = 125;        // event handling while looking up, connecting
constexpr int32_t kReadSliceMs = 250;          // event handling while waiting for data
constexpr std::size_t kMaxReplyLine = 16384;   // bytes before the LF of the reply
constexpr int32_t kDefaultReadTimeoutMs = 5000;
constexpr std::size_t kMaxCloseDrain = 65536;  // unread bytes taken in before closing

struct SendOptions {
    // Limit of the wait for the reply line (and of any write). Zero or less means the default:
    // a server that accepts and never answers must not hold the window forever. Only the
    // waits count: time spent handling events (a modal box opened meanwhile) does not.
    int32_t readTimeoutMs = kDefaultReadTimeoutMs;
    // Limit of the name lookup, and then of the connection attempt. The system's resolver
    // normally gives up much sooner; this bounds one that never answers.
    int32_t connectTimeoutMs = kConnectTimeoutMs;
    // Handles pending window events; called after every wait step, after the request and
    // "QUIT" are written, and once while closing. Empty: the application's event
    // processing, when there is an application.
    std::function<void()> processEvents;
    // Asked after each event handling step; true ends the send at once as srFailed (the
    // window is closing and the program must end).
    std::function<bool()> abandoned;
    // The sender name; empty: GetLocalComputerName, read anew for every send.
    std::function<QString()> computerName;
    // Looks a host name up to an IPv4 address; nullopt when it cannot. It runs on a thread of
    // its own, so it may block; a send that stops waiting for it leaves it running to its end.
    // Empty: the system's resolver. An address literal is never looked up.
    std::function<std::optional<in_addr>(const std::string& name)> resolve;
};

// One byte per UTF-16 code unit: up to U+007F the byte of that value, every other unit
// (each half of a surrogate pair too) "?".
std::string ToAscii7(const QString& text);

// Sends "VOXTAL", the computer name and the grade, reads one reply line, sends "QUIT" after
// any reply and closes the connection. Host: dotted IPv4 or a name resolved to IPv4 off the
// window thread; an empty host or port 0 fails without any traffic. Never throws.
TSendResult SendVote(const QString& host, uint16_t port, int32_t grade,
                     const SendOptions& options = {});

}  // namespace voxtal
