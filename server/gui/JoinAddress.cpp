/*
 * Works out the host for the pupils' voting address. ChooseJoinHost ranks the given interface
 * descriptions in a fixed order, using InNet through IsPrivateIpv4 and IsUsableIpv4, and writes
 * the winner with Ipv4Text. DefaultRouteInterface parses routing-table text without touching the
 * machine. Only SystemInterfaces and SystemDefaultRouteInterface read the live system, and
 * DetectJoinUrl calls them only when the settings name no host, then passes the host to JoinUrl.
 */
#include "JoinAddress.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <charconv>
#include <climits>
#include <utility>

#include "Config.h"
#include "Files.h"

namespace voxtal {
namespace {

// Compares only the top prefix bits. Prefix 0 is handled apart because shifting a 32-bit value by
// 32 is undefined in C++. Prefix 12 gives the mask 0xFFF00000, so 172.31.x.x falls in 172.16/12
// and 172.32.x.x does not.
bool InNet(uint32_t address, uint32_t net, int prefix) {
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (address & mask) == (net & mask);
}

std::string_view Trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool Eligible(const NetInterface& i) {
    return i.up && i.running && !i.loopback;
}

// Splits a line of the routing table at blanks and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
    // Runs of blanks count as one separator, so no empty field is ever produced and a blank line
    // yields none.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Succeeds only when the whole text is one number in the base. Empty text, a trailing character, a
// "0x" prefix or a value beyond unsigned long all fail.
bool ParseNumber(std::string_view text, int base, unsigned long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string Ipv4Text(uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
           std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF);
}

bool IsPrivateIpv4(uint32_t a) {
    return InNet(a, 0x0A000000, 8) || InNet(a, 0xAC100000, 12) || InNet(a, 0xC0A80000, 16);
}

bool IsUsableIpv4(uint32_t a) {
    return a != 0 && !InNet(a, 0x7F000000, 8) && !InNet(a, 0xA9FE0000, 16) &&
           !InNet(a, 0xE0000000, 4) && a != 0xFFFFFFFF;
}

std::string ChooseJoinHost(const std::vector<NetInterface>& interfaces,
                           std::string_view defaultRouteInterface, std::string_view joinHost,
                           std::string_view fallbackHost) {
    if (const std::string_view set = Trimmed(joinHost); !set.empty()) return std::string(set);

    // A named interface with no usable address does not end the search; the later steps still run
    // over every interface.
    if (!defaultRouteInterface.empty()) {
        for (const NetInterface& i : interfaces) {
            if (!Eligible(i) || i.name != defaultRouteInterface) continue;
            // Two passes over the same list, so a private address beats a public one listed before
            // it.
            for (const uint32_t a : i.ipv4)
                if (IsUsableIpv4(a) && IsPrivateIpv4(a)) return Ipv4Text(a);
            for (const uint32_t a : i.ipv4)
                if (IsUsableIpv4(a)) return Ipv4Text(a);
        }
    }
    for (const NetInterface& i : interfaces) {
        if (!Eligible(i)) continue;
        for (const uint32_t a : i.ipv4)
            if (IsUsableIpv4(a) && IsPrivateIpv4(a)) return Ipv4Text(a);
    }
    for (const NetInterface& i : interfaces) {
        if (!Eligible(i)) continue;
        for (const uint32_t a : i.ipv4)
            if (IsUsableIpv4(a)) return Ipv4Text(a);
    }
    return std::string(Trimmed(fallbackHost));
}

std::string JoinUrl(std::string_view host, int32_t port) {
    std::string out = "http://";
    const bool ipv6 = host.find(':') != std::string_view::npos && host.front() != '[';
    if (ipv6) out += '[';
    out += host;
    if (ipv6) out += ']';
    out += ':' + std::to_string(port) + "/p";
    return out;
}

// Example: the line "eth0 00000000 … 0003 0 0 100 00000000" has destination and mask 0, flag 0x1
// set in 0003 and metric 100. So eth0 wins unless a later default route has a smaller metric. On
// equal metrics the first one stays.
std::string DefaultRouteInterface(std::string_view table) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; the
    // addresses in hexadecimal, the first line a header.
    constexpr unsigned long kRouteUp = 0x1;
    std::string best;
    unsigned long bestMetric = ULONG_MAX;
    bool first = true;
    while (!table.empty()) {
        // A last line without a newline is still read; a trailing newline leaves an empty rest and
        // ends the loop.
        const std::size_t nl = table.find('\n');
        const std::string_view line = table.substr(0, nl);
        table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
        if (std::exchange(first, false)) continue;
        const std::vector<std::string_view> f = Fields(line);
        // Short lines and lines with a non-numeric field are skipped instead of ending the parse.
        if (f.size() < 8) continue;
        unsigned long destination = 0, flags = 0, metric = 0, mask = 0;
        if (!ParseNumber(f[1], 16, destination) || !ParseNumber(f[3], 16, flags) ||
            !ParseNumber(f[6], 10, metric) || !ParseNumber(f[7], 16, mask))
            continue;
        if (destination != 0 || mask != 0 || !(flags & kRouteUp)) continue;
        if (best.empty() || metric < bestMetric) {
            best = std::string(f[0]);
            bestMetric = metric;
        }
    }
    return best;
}

// Every interface is kept, eligible or not, with its IPv4 addresses only; ChooseJoinHost does the
// filtering.
std::vector<NetInterface> SystemInterfaces() {
    std::vector<NetInterface> out;
    for (const QNetworkInterface& qi : QNetworkInterface::allInterfaces()) {
        NetInterface i;
        i.name = qi.name().toStdString();
        const auto flags = qi.flags();
        i.up = flags.testFlag(QNetworkInterface::IsUp);
        i.running = flags.testFlag(QNetworkInterface::IsRunning);
        i.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : qi.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                i.ipv4.push_back(ip.toIPv4Address());
        }
        out.push_back(std::move(i));
    }
    return out;
}

std::string SystemDefaultRouteInterface() {
    // The table is a few lines per interface; the limit only guards against a strange system.
    std::string text;
    // When ReadWholeFile returns true, the name is empty, so ChooseJoinHost skips the
    // default-route step.
    if (ReadWholeFile("/proc/net/route", text, {1u << 20})) return {};
    return DefaultRouteInterface(text);
}

// With a host in the settings, the empty interface list and route name stop ChooseJoinHost at step
// 1 without querying the machine.
std::string DetectJoinUrl(const ServerConfig& config) {
    // A name or address from the settings needs no look at the machine.
    const std::string host = Trimmed(config.JoinHost).empty()
                                 ? ChooseJoinHost(SystemInterfaces(), SystemDefaultRouteInterface(),
                                                  {}, config.HTTPServerHost)
                                 : ChooseJoinHost({}, {}, config.JoinHost, config.HTTPServerHost);
    return JoinUrl(host, config.HTTPServerPort);
}

}  // namespace voxtal
