// The per-address cap: which connection a newcomer replaces, and when it is refused.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "ConnectionLimits.h"

namespace voxtal {
namespace {

using net::AddressEntry;
using net::AddressRegistry;
using net::Replacement;

constexpr uint32_t kShared = 0x0A000001;  // one school's NAT
constexpr uint32_t kOther = 0x0A000002;

// Entries of one address, each named by its tag and last active at the given moment.
struct Entries {
    std::array<AddressEntry, 8> e;
    Entries(uint32_t address, std::array<int64_t, 8> active) {
        for (std::size_t i = 0; i < e.size(); ++i) {
            e[i].address = address;
            e[i].owner = static_cast<uint32_t>(i % 2);
            e[i].tag = 100 + i;
            e[i].lastActive = active[i];
        }
    }
};

uint64_t AddReplacing(AddressRegistry& registry, AddressEntry& entry) {
    std::optional<Replacement> replaced;
    EXPECT_TRUE(registry.Add(entry, replaced));
    return replaced ? replaced->tag : 0;
}

TEST(AddressRegistryTest, ANewcomerAtTheLimitReplacesTheQuietestOnceEach) {
    AddressRegistry registry;
    registry.SetLimit(3);
    Entries shared(kShared, {50, 10, 30, 90, 91, 92, 93, 94});
    Entries other(kOther, {1, 1, 1, 1, 1, 1, 1, 1});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AddReplacing(registry, shared.e[i]), 0u) << i;
    // Another address has a limit of its own.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AddReplacing(registry, other.e[i]), 0u) << i;

    // Quietest first (active at 10, then 30), each picked only once, with its loop named.
    std::optional<Replacement> replaced;
    ASSERT_TRUE(registry.Add(shared.e[3], replaced));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->tag, 101u);
    EXPECT_EQ(replaced->owner, 1u);
    EXPECT_EQ(AddReplacing(registry, shared.e[4]), 102u);
    EXPECT_EQ(registry.Count(kShared), 5u);  // those picked count until they are gone

    // Once they are gone, the next quietest is the oldest of those left.
    registry.Remove(shared.e[1]);
    registry.Remove(shared.e[2]);
    EXPECT_EQ(registry.Count(kShared), 3u);
    EXPECT_EQ(AddReplacing(registry, shared.e[5]), 100u);
    EXPECT_EQ(registry.Count(kOther), 3u);
}

TEST(AddressRegistryTest, RefusedOnlyWhileItsAddressIsFarPastTheLimit) {
    AddressRegistry registry;
    registry.SetLimit(2);
    Entries shared(kShared, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(AddReplacing(registry, shared.e[0]), 0u);
    EXPECT_EQ(AddReplacing(registry, shared.e[1]), 0u);
    // Newcomers faster than the loops close what they replace: each picks another one.
    EXPECT_EQ(AddReplacing(registry, shared.e[2]), 100u);
    EXPECT_EQ(AddReplacing(registry, shared.e[3]), 101u);
    // Twice the limit, half of it being closed: a further newcomer is refused and not counted.
    std::optional<Replacement> replaced;
    EXPECT_FALSE(registry.Add(shared.e[4], replaced));
    EXPECT_FALSE(replaced.has_value());
    EXPECT_EQ(registry.Count(kShared), 4u);

    for (int i = 0; i < 4; ++i) registry.Remove(shared.e[i]);
    EXPECT_EQ(registry.Count(kShared), 0u);
    // Removing twice, or what was never added, changes nothing.
    registry.Remove(shared.e[0]);
    registry.Remove(shared.e[4]);
    EXPECT_EQ(AddReplacing(registry, shared.e[4]), 0u);
    EXPECT_EQ(registry.Count(kShared), 1u);
}

}  // namespace
}  // namespace voxtal
