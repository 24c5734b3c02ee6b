#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "RecycledBlocks.h"

namespace voxtal::net {
namespace {

constexpr std::size_t kKept = 4;

struct Item {
    virtual ~Item() = default;
    std::array<char, 40> bytes{};

    static void* operator new(std::size_t size) { return RecycledBlocks<Item, kKept>::Take(size); }
    static void operator delete(void* block, std::size_t size) {
        RecycledBlocks<Item, kKept>::Give(block, size);
    }
};

// Larger than its base, without an operator new of its own.
struct BigItem : Item {
    std::array<char, 400> more{};
};

class RecycledBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VOXTAL_RECYCLE_BLOCKS) GTEST_SKIP() << "blocks go straight to the allocator here";
    }
};

TEST_F(RecycledBlocksTest, AFreedBlockIsTakenByTheNextObjectOfTheThread) {
    auto first = std::make_unique<Item>();
    const void* block = first.get();
    first.reset();
    const auto second = std::make_unique<Item>();
    EXPECT_EQ(second.get(), block);
}

TEST_F(RecycledBlocksTest, PastTheKeptNumberBlocksGoBackAndTheNewestWaitingAreTakenFirst) {
    std::vector<std::unique_ptr<Item>> items;
    for (std::size_t i = 0; i < kKept + 3; ++i) items.push_back(std::make_unique<Item>());
    std::vector<const void*> freed;
    for (auto& item : items) freed.push_back(item.get());
    items.clear();  // the first kKept freed wait, the rest went back to the allocator
    std::vector<std::unique_ptr<Item>> again;
    for (std::size_t i = 0; i < kKept; ++i) {
        again.push_back(std::make_unique<Item>());
        EXPECT_EQ(again.back().get(), freed[kKept - 1 - i]) << i;
    }
}

TEST_F(RecycledBlocksTest, ALargerDerivedObjectNeverGetsOrLeavesABlockOfTheBaseSize) {
    auto small = std::make_unique<Item>();
    const void* smallBlock = small.get();
    small.reset();
    std::unique_ptr<Item> big = std::make_unique<BigItem>();
    EXPECT_NE(static_cast<const void*>(big.get()), smallBlock);
    const void* bigBlock = big.get();
    big.reset();
    // The big block went back to the allocator: the next item gets the small one.
    const auto next = std::make_unique<Item>();
    EXPECT_EQ(next.get(), smallBlock);
    EXPECT_NE(static_cast<const void*>(next.get()), bigBlock);
}

TEST_F(RecycledBlocksTest, BlocksFreedOnAnotherThreadWaitThere) {
    std::vector<std::unique_ptr<Item>> made;
    for (std::size_t i = 0; i < kKept; ++i) made.push_back(std::make_unique<Item>());
    std::set<const void*> blocks;
    for (auto& item : made) blocks.insert(item.get());
    std::set<const void*> takenThere;
    std::thread other([&] {
        made.clear();
        for (std::size_t i = 0; i < kKept; ++i) {
            auto item = std::make_unique<Item>();
            takenThere.insert(item.get());
            item.release();  // freed below, after the thread has ended
        }
    });
    other.join();
    EXPECT_EQ(takenThere, blocks);
    // Freed on this thread after the other one ended: its list is gone, this one takes them.
    for (const void* block : takenThere) delete static_cast<const Item*>(block);
}

}  // namespace
}  // namespace voxtal::net
