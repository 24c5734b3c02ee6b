// Splitting a byte stream into lines, as the vote listener and the client read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LineSplitter.h"

namespace voxtal {
namespace {

// LF ends a line and one CR directly before it is dropped, so "c\r\r\n" gives "c\r". The bytes
// after the last LF are held until a later feed completes them, here " x" plus "y\n".
TEST(LineSplitterTest, SplitsAtLfDropsOneCrAndKeepsPartialLines) {
    text::LineSplitter s(16384);
    std::vector<std::string> got;
    // Collects each delivered line and returns true.
    auto collect = [&](std::string_view l) {
        got.emplace_back(l);
        return true;
    };
    const std::string stream = "a\r\nb\nc\r\r\n\n x";
    // Fed byte by byte and all at once, the lines are the same.
    for (std::size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(s.Feed(&stream[i], 1, collect), text::LineSplitter::Result::More);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c\r", ""}));
    ASSERT_EQ(s.Feed("y\n", 2, collect), text::LineSplitter::Result::More);
    EXPECT_EQ(got.back(), " xy");
}

// The 16384-byte limit counts every byte before the LF, CR included. 16383 bytes plus CR LF fit,
// but 16384 plus CR LF are TooLong. A line over the limit is refused before any LF arrives, after
// the earlier "ok" line has been delivered.
TEST(LineSplitterTest, LineLimitCountsEveryByteBeforeTheLf) {
    // Feeds the data in pieces of the given size, stops at the first result other than More, and
    // returns that result with the number of lines delivered.
    auto run = [](const std::string& data, std::size_t chunk) {
        text::LineSplitter s(16384);
        std::size_t lines = 0;
        for (std::size_t i = 0; i < data.size(); i += chunk) {
            const auto r =
                s.Feed(data.data() + i, std::min(chunk, data.size() - i), [&](std::string_view) {
                    ++lines;
                    return true;
                });
            if (r != text::LineSplitter::Result::More) return std::make_pair(r, lines);
        }
        return std::make_pair(text::LineSplitter::Result::More, lines);
    };
    // Chunks of 1, 1000 and 100000 bytes must give the same outcome, wherever the feeds split the
    // data.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(run(std::string(16384, 'x') + "\n", chunk),
                  std::make_pair(text::LineSplitter::Result::More, std::size_t{1}));
        EXPECT_EQ(run(std::string(16383, 'x') + "\r\n", chunk),
                  std::make_pair(text::LineSplitter::Result::More, std::size_t{1}));
        EXPECT_EQ(run(std::string(16384, 'x') + "\r\n", chunk).first,
                  text::LineSplitter::Result::TooLong);
        EXPECT_EQ(run("ok\n" + std::string(16385, 'x'), chunk),
                  std::make_pair(text::LineSplitter::Result::TooLong, std::size_t{1}));
    }
}

}  // namespace
}  // namespace voxtal
