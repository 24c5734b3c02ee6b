// The voting address of the class screen: the choice of host over tables of interfaces, the
// kernel's routing table, the address text, and a look at the real machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Config.h"
#include "JoinAddress.h"

namespace voxtal {
namespace {

// Packs four octets with the first in the top byte: Ip(192, 168, 1, 23) is 0xC0A80117, the form
// the address functions below take and return.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Builds an interface that is up and running with the loopback flag clear, so only its name and
// addresses decide a case; OnePrivate shows such an interface's address is picked.
NetInterface Up(std::string name, std::vector<uint32_t> addresses) {
    return {std::move(name), true, true, false, std::move(addresses)};
}

const NetInterface kLoopback{"lo", true, true, true, {Ip(127, 0, 0, 1)}};

// One row of the table: the interfaces, the default route's interface name (empty for none), the
// JoinHost setting and the host expected; name also becomes the test's name.
struct HostCase {
    const char* name;
    std::vector<NetInterface> interfaces;
    std::string defaultRoute;
    std::string joinHost;
    std::string expected;
};

class ChooseHost : public testing::TestWithParam<HostCase> {};

TEST_P(ChooseHost, PicksTheAddressPupilsCanReach) {
    const HostCase& c = GetParam();
    EXPECT_EQ(ChooseJoinHost(c.interfaces, c.defaultRoute, c.joinHost, "127.0.0.1"), c.expected);
}

// Clears both flags, as for an interface switched off; DefaultRouteInterfaceDown shows the route's
// interface is then passed over for another one that is up.
NetInterface Down(NetInterface i) {
    i.up = false;
    i.running = false;
    return i;
}
// Up but not running, as with no cable: NoCarrierSkipped expects such an interface to be ignored
// even with a private address.
NetInterface NoCarrier(NetInterface i) {
    i.running = false;
    return i;
}

// Read together, the cases give the order of choice: a trimmed JoinHost beats everything, even
// with no interfaces; then an address on the default route's interface if it is up and running,
// private before public, skipping link-local and 127.x; then any other up, running, non-loopback
// interface, private before public; then the fallback.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, ChooseHost,
    testing::Values(
        HostCase{
            "OnePrivate", {kLoopback, Up("eth0", {Ip(192, 168, 1, 23)})}, "", "", "192.168.1.23"},
        HostCase{"SeveralDefaultRouteWins",
                 {kLoopback, Up("docker0", {Ip(172, 17, 0, 1)}), Up("wlan0", {Ip(10, 5, 0, 7)})},
                 "wlan0",
                 "",
                 "10.5.0.7"},
        HostCase{"SeveralNoRoutePrivateBeforePublic",
                 {Up("eth1", {Ip(203, 0, 113, 5)}), Up("wlan0", {Ip(172, 20, 3, 4)})},
                 "",
                 "",
                 "172.20.3.4"},
        HostCase{"OnlyLoopback", {kLoopback}, "lo", "", "127.0.0.1"},
        HostCase{"LinkLocalOnly",
                 {kLoopback, Up("eth0", {Ip(169, 254, 10, 20)})},
                 "eth0",
                 "",
                 "127.0.0.1"},
        HostCase{"JoinHostSet",
                 {Up("eth0", {Ip(192, 168, 1, 23)})},
                 "eth0",
                 "  teacher-pc.local ",
                 "teacher-pc.local"},
        HostCase{"JoinHostAddress", {}, "", "10.1.2.3", "10.1.2.3"},
        HostCase{"DefaultRouteOnPublicAddress",
                 {kLoopback, Up("docker0", {Ip(172, 17, 0, 1)}), Up("eth0", {Ip(192, 0, 2, 2)})},
                 "eth0",
                 "",
                 "192.0.2.2"},
        HostCase{"DefaultRouteInterfaceDown",
                 {Down(Up("eth0", {Ip(192, 168, 0, 2)})), Up("wlan0", {Ip(10, 0, 0, 9)})},
                 "eth0",
                 "",
                 "10.0.0.9"},
        HostCase{"NoCarrierSkipped",
                 {NoCarrier(Up("eth0", {Ip(192, 168, 0, 2)})), Up("wlan0", {Ip(10, 0, 0, 9)})},
                 "",
                 "",
                 "10.0.0.9"},
        HostCase{"DefaultRoutePrefersItsPrivateAddress",
                 {Up("eth0", {Ip(169, 254, 1, 1), Ip(198, 51, 100, 4), Ip(192, 168, 7, 1)})},
                 "eth0",
                 "",
                 "192.168.7.1"},
        HostCase{"LoopbackFlagSkipsAnyAddress",
                 {NetInterface{"lo", true, true, true, {Ip(10, 9, 9, 9)}}},
                 "",
                 "",
                 "127.0.0.1"},
        HostCase{"OnlyPublicWithoutRoute",
                 {kLoopback, Up("eth0", {Ip(198, 51, 100, 4)})},
                 "",
                 "",
                 "198.51.100.4"},
        HostCase{"NoAddressesAtAll", {Up("eth0", {}), Up("tun0", {})}, "eth0", "", "127.0.0.1"},
        HostCase{"LoopbackRangeOnOrdinaryInterface",
                 {Up("veth0", {Ip(127, 0, 1, 1)}), Up("eth0", {Ip(192, 168, 2, 2)})},
                 "veth0",
                 "",
                 "192.168.2.2"}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// With nothing to choose, the fallback comes back exactly as given, and a JoinHost of only spaces
// counts as unset rather than as a host.
TEST(ChooseHost, FallsBackToTheWebServerHostAsSet) {
    EXPECT_EQ(ChooseJoinHost({kLoopback}, "", "", "192.168.1.10"), "192.168.1.10");
    EXPECT_EQ(ChooseJoinHost({}, "", "   ", ""), "");
}

TEST(Ipv4Ranges, PrivateAndUsableBoundaries) {
    struct Case {
        uint32_t address;
        bool privateRange;
        bool usable;
    };
    const Case cases[] = {
        {Ip(10, 0, 0, 0), true, true},      {Ip(10, 255, 255, 255), true, true},
        {Ip(11, 0, 0, 1), false, true},     {Ip(172, 15, 255, 255), false, true},
        {Ip(172, 16, 0, 0), true, true},    {Ip(172, 31, 255, 255), true, true},
        {Ip(172, 32, 0, 0), false, true},   {Ip(192, 167, 255, 255), false, true},
        {Ip(192, 168, 0, 0), true, true},   {Ip(192, 169, 0, 0), false, true},
        {Ip(127, 0, 0, 1), false, false},   {Ip(127, 255, 255, 254), false, false},
        {Ip(169, 254, 0, 1), false, false}, {Ip(169, 253, 255, 255), false, true},
        {Ip(169, 255, 0, 0), false, true},  {0, false, false},
        {Ip(224, 0, 0, 251), false, false}, {Ip(255, 255, 255, 255), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPrivateIpv4(c.address), c.privateRange) << Ipv4Text(c.address);
        // The address text in the message is the only label a failing row has.
        EXPECT_EQ(IsUsableIpv4(c.address), c.usable) << Ipv4Text(c.address);
    }
    // Dotted text in octet order, the inverse of Ip.
    EXPECT_EQ(Ipv4Text(Ip(192, 0, 2, 254)), "192.0.2.254");
}

TEST(DefaultRoute, ReadsTheKernelsRoutingTable) {
    // The header line as the kernel's /proc/net/route writes it, tabs and padding included; the
    // parser must skip it as the first line.
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
        "\t\t                                                       \n";
    struct Case {
        const char* name;
        std::string rows;
        std::string expected;
    };
    // Fields are Iface, Destination, Gateway, Flags, RefCnt, Use, Metric, Mask and more, numbers
    // in hex; a default route has destination and mask both 00000000 and bit 1 set in Flags, so
    // 0002 fails, and among several the lowest Metric wins: 100 on eth0 beats 600 and 900.
    const Case cases[] = {
        {"one default route",
         "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         "eth0"},
        {"lowest metric wins",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "tun0\t00000000\t00000000\t0001\t0\t0\t900\t00000000\t0\t0\t0\n",
         "eth0"},
        {"no default route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        {"route not up", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
        {"zero destination with a mask is no default route",
         "eth0\t00000000\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n", ""},
        {"garbage and short lines skipped",
         "eth0 zz 0 1\n\n\xff\xfe\t\t\n"
         "eth1\t00000000\t010200C0\t0003\t0\t0\tx\t00000000\t0\t0\t0\n"
         "eth2   00000000   010200C0   0003   0   0   5   00000000   0   0   0",
         "eth2"},
        {"header only", "", ""},
    };
    // In the garbage case, short, blank and non-text lines are skipped, as is eth1 with a metric
    // that is not a number, while eth2, split by spaces and lacking a final newline, is still
    // read.
    for (const Case& c : cases)
        EXPECT_EQ(DefaultRouteInterface(header + c.rows), c.expected) << c.name;
    // The first line is the header even when it looks like a route.
    EXPECT_EQ(DefaultRouteInterface("eth9\t00000000\t0\t0003\t0\t0\t0\t00000000\n"), "");
    // Empty text has no header and no rows, so no route.
    EXPECT_EQ(DefaultRouteInterface(""), "");
}

// The voting page is /p on the given port; an IPv6 literal is bracketed once whether or not it
// came bracketed, and the port is written with no range check.
TEST(JoinUrlText, HostAndPortAsStored) {
    EXPECT_EQ(JoinUrl("192.168.1.23", 7123), "http://192.168.1.23:7123/p");
    EXPECT_EQ(JoinUrl("teacher-pc.local", 80), "http://teacher-pc.local:80/p");
    EXPECT_EQ(JoinUrl("fe80::1", 7123), "http://[fe80::1]:7123/p");
    EXPECT_EQ(JoinUrl("[fe80::1]", 7123), "http://[fe80::1]:7123/p");
    // As the results window's voting page address: the number as written.
    EXPECT_EQ(JoinUrl("10.0.0.1", 70000), "http://10.0.0.1:70000/p");
}

// Runs on the real machine, so it checks relations, not fixed values: the host must be the
// fallback or a usable address of a non-loopback interface.
TEST(ThisMachine, DetectedHostIsOneOfItsAddressesOrTheFallback) {
    const std::vector<NetInterface> interfaces = SystemInterfaces();
    const auto lo = std::find_if(interfaces.begin(), interfaces.end(),
                                 [](const NetInterface& i) { return i.loopback; });
    ASSERT_NE(lo, interfaces.end()) << "no loopback interface seen";
    EXPECT_NE(std::find(lo->ipv4.begin(), lo->ipv4.end(), Ip(127, 0, 0, 1)), lo->ipv4.end());

    ServerConfig config;
    SetDefaultConfig(config);
    config.HTTPServerHost = "fallback.invalid";
    config.HTTPServerPort = 7123;
    const std::string url = DetectJoinUrl(config);
    ASSERT_EQ(url.rfind("http://", 0), 0u) << url;
    // The two fixed parts are 14 characters, so this keeps the unsigned size - 14 below from
    // wrapping round.
    ASSERT_GE(url.size(), 14u);
    ASSERT_EQ(url.substr(url.size() - 7), ":7123/p") << url;
    const std::string host = url.substr(7, url.size() - 14);
    // True at once only for the fallback; in the loop a matching address counts only when it is
    // usable and not on a loopback interface.
    bool found = host == "fallback.invalid";
    for (const NetInterface& i : interfaces)
        for (uint32_t a : i.ipv4)
            if (Ipv4Text(a) == host) found = found || (!i.loopback && IsUsableIpv4(a));
    EXPECT_TRUE(found) << host;
    // The interface of the default route, when there is one, carries the chosen address.
    const std::string route = SystemDefaultRouteInterface();
    // Only checked when the route's interface is up, running and has a usable address, since the
    // table cases otherwise pass the choice to another interface or the fallback.
    for (const NetInterface& i : interfaces) {
        if (i.name != route || !i.up || !i.running) continue;
        const bool hasUsable = std::any_of(i.ipv4.begin(), i.ipv4.end(), IsUsableIpv4);
        if (hasUsable) {
            EXPECT_TRUE(std::any_of(i.ipv4.begin(), i.ipv4.end(),
                                    [&](uint32_t a) { return Ipv4Text(a) == host; }))
                << host << " is not on " << route;
        }
    }

    // A set JoinHost replaces detection entirely and keeps the configured port.
    config.JoinHost = "teacher-pc.local";
    EXPECT_EQ(DetectJoinUrl(config), "http://teacher-pc.local:7123/p");
}

}  // namespace
}  // namespace voxtal
