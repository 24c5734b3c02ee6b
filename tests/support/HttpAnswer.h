// HTTP on top of the loopback client: one whole exchange, and an answer split into status
// line, headers and body.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "LoopbackClient.h"

namespace voxtal::test {

// Sends a whole request on a new connection and returns everything the server wrote before
// it closed. Throws when the server keeps the connection open.
inline std::string Exchange(uint16_t port, std::string_view request,
                            const char* sourceAddress = "127.0.0.1") {
    LoopbackClient c(port, sourceAddress);
    c.Send(request);
    const std::optional<std::string> answer = c.ReadToClose();
    if (!answer) throw std::runtime_error("the server did not close the connection");
    return *answer;
}

struct ParsedAnswer {
    std::string statusLine;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool complete = false;  // head ended with an empty line
};

inline ParsedAnswer ParseAnswer(const std::string& answer) {
    ParsedAnswer parsed;
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return parsed;
    parsed.complete = true;
    parsed.body = answer.substr(headEnd + 4);
    const std::string head = answer.substr(0, headEnd + 2);
    std::size_t at = head.find("\r\n");
    parsed.statusLine = head.substr(0, at);
    at += 2;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
        parsed.headers[name] = colon == std::string::npos ? "" : line.substr(valueStart);
        at = end + 2;
    }
    return parsed;
}

inline std::string Header(const ParsedAnswer& a, const std::string& name) {
    const auto it = a.headers.find(name);
    return it == a.headers.end() ? std::string("<none>") : it->second;
}

}  // namespace voxtal::test
