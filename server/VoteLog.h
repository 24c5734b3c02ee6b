// The vote log: lines in arrival order, kept in blocks of a fixed number of lines.
//
// A full block is never changed again, so a snapshot of the log shares the full blocks and
// copies only the last, partly filled one: taking it costs next to nothing however long the
// log is, and it stays valid while the log grows. Growing the log never moves lines already
// written, so no vote ever waits for the whole log to be copied.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voxtal {

struct LogBlock {
    std::string text;               // the lines back to back, without line ends
    std::vector<std::size_t> ends;  // end of each line's text

    std::string_view Line(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text).substr(begin, ends[i] - begin);
    }
};

inline constexpr std::size_t kLogBlockLines = 4096;

// The log as it was at one moment; it never changes. Copies are cheap and share the lines.
class LogSnapshot {
public:
    std::size_t Count() const { return count_; }
    std::string_view Line(std::size_t i) const {  // i < Count()
        const std::size_t j = first_ + i;
        return blocks_[j / kLogBlockLines]->Line(j % kLogBlockLines);
    }
    // Bytes of the lines' text, without line ends.
    std::size_t TextBytes() const;

private:
    friend class VoteLog;
    std::vector<std::shared_ptr<const LogBlock>> blocks_;
    std::size_t first_ = 0;  // lines of the first block that are not part of the log
    std::size_t count_ = 0;
};

class VoteLog {
public:
    void Add(std::string_view line);
    // Drops the n oldest lines (all of them when n >= Count()); a block is freed as soon as
    // none of its lines is left, unless a snapshot still shows it.
    void DropOldest(std::size_t n);
    std::size_t Count() const { return count_; }
    std::string_view Line(std::size_t i) const {
        const std::size_t j = first_ + i;
        return blocks_[j / kLogBlockLines]->Line(j % kLogBlockLines);
    }
    std::string Text() const;  // every line followed by CR LF
    LogSnapshot Snapshot() const;

private:
    // Every block but the last holds exactly kLogBlockLines lines, the first of them from
    // first_ on.
    std::vector<std::shared_ptr<LogBlock>> blocks_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace voxtal
