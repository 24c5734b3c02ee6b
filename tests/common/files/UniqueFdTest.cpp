/*
 * Tests that UniqueFd closes a descriptor once, when its last owner goes away after moves, and
 * that Close, Release and Reset hand over or close what it holds. Pipe ends serve as real
 * descriptors.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "UniqueFd.h"

namespace voxtal {
namespace {

bool IsOpen(int fd) {
    // A closed descriptor makes fcntl fail with EBADF; any other failure still counts as open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueFdTest, OnlyTheLastOwnerClosesAndOnlyOnce) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd keep(ends[1]);
    {
        UniqueFd first(ends[0]);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        UniqueFd third;
        third = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(third.Get(), ends[0]);
        EXPECT_TRUE(IsOpen(ends[0]));
    }
    EXPECT_FALSE(IsOpen(ends[0]));

    // A descriptor closed early is not closed again by the owner: the number, taken by the
    // next descriptor, stays open.
    {
        UniqueFd owner(keep.Release());
        EXPECT_TRUE(owner.Close());
        EXPECT_FALSE(owner);
        const UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const UniqueFd reused(::dup2(devNull.Get(), ends[1]));
        ASSERT_EQ(reused.Get(), ends[1]);
        owner = UniqueFd();  // nothing held: nothing closed
        EXPECT_TRUE(IsOpen(reused.Get()));
    }
    // Leaving the scope destroys reused, which closes the number dup2 placed at ends[1].
    EXPECT_FALSE(IsOpen(ends[1]));
}

TEST(UniqueFdTest, ReleaseGivesUpAndResetClosesTheOldOne) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int released = -1;
    {
        UniqueFd owner(ends[0]);
        owner.Reset(ends[1]);
        // Reset closes the old descriptor at once, not when the owner is destroyed.
        EXPECT_FALSE(IsOpen(ends[0]));
        released = owner.Release();
    }
    EXPECT_EQ(released, ends[1]);
    // Release left the descriptor open past the owner's scope, so the test must close it itself.
    EXPECT_TRUE(IsOpen(released));
    ::close(released);
}

}  // namespace
}  // namespace voxtal
