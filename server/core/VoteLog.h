// The vote log: lines in arrival order, kept in blocks of at most a fixed number of lines
// and about a fixed number of bytes.
//
// A full block is never changed again, so a snapshot of the log shares the full blocks and
// copies only the last, partly filled one: taking it costs next to nothing however long the
// log is, and it stays valid while the log grows. Growing the log never moves lines already
// written, so no vote ever waits for the whole log to be copied.
//
// The log holds at most a given number of lines; past that the oldest are dropped (whole
// blocks are freed once every line of theirs is gone) and a first line
// "… пропущено строк: N" says how many went. Bytes() is the memory the log holds, so an
// owner can bound it by bytes as well.
#pragma once

#include <algorithm>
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
// A block also ends once its text reaches this size, so a log of long lines is freed in small
// steps and a snapshot never copies much of an unfinished block.
inline constexpr std::size_t kLogBlockBytes = std::size_t{256} << 10;

inline bool LogBlockFull(const LogBlock& block) {
    return block.ends.size() == kLogBlockLines || block.text.size() >= kLogBlockBytes;
}

// The block holding line `at` (numbered over the log's life) when starts[k] numbers block k's
// first line; most blocks hold kLogBlockLines lines, so the guess is usually right at once.
inline std::size_t LogBlockOf(const std::vector<std::size_t>& starts, std::size_t at) {
    const std::size_t k = (at - starts.front()) / kLogBlockLines;
    if (k < starts.size() && starts[k] <= at && (k + 1 == starts.size() || at < starts[k + 1]))
        return k;
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                    starts.begin()) -
           1;
}

// The log as it was at one moment; it never changes. Copies are cheap and share the lines.
// Its lines are the log's as shown: the dropped-lines notice (if any) first.
class LogSnapshot {
public:
    std::size_t Count() const { return count_ + (notice_.empty() ? 0 : 1); }
    std::string_view Line(std::size_t i) const {  // i < Count()
        if (!notice_.empty()) {
            if (i == 0) return notice_;
            --i;
        }
        const std::size_t at = starts_.front() + first_ + i;
        const std::size_t k = LogBlockOf(starts_, at);
        return blocks_[k]->Line(at - starts_[k]);
    }
    // Bytes of the lines' text, without line ends.
    std::size_t TextBytes() const;

private:
    friend class VoteLog;
    std::vector<std::shared_ptr<const LogBlock>> blocks_;
    std::vector<std::size_t> starts_;  // number of each block's first line
    std::size_t first_ = 0;            // lines of the first block that are not part of the log
    std::size_t count_ = 0;            // kept lines, without the notice
    std::string notice_;
};

class VoteLog {
public:
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

    explicit VoteLog(std::size_t maxLines = kUnlimited)
        : noticePrefix_(DroppedNotice(0)), maxLines_(maxLines) {
        noticePrefix_.resize(noticePrefix_.size() - 1);  // without the "0"
    }

    // The most lines kept (at least 1); drops the oldest at once when there are more.
    void SetMaxLines(std::size_t maxLines);
    void Add(std::string_view line) { Add(line, {}); }
    // The line made of two parts, so a caller need not join them first.
    void Add(std::string_view head, std::string_view tail);
    // Drops the n oldest kept lines (all of them when there are fewer); they count as dropped.
    void DropOldest(std::size_t n);

    // Lines as shown: the dropped-lines notice (if any) first, then the kept lines.
    std::size_t Count() const { return count_ + (dropped_ != 0 ? 1 : 0); }
    std::string_view Line(std::size_t i) const {
        if (dropped_ != 0) {
            if (i == 0) return notice_;
            --i;
        }
        const std::size_t at = starts_.front() + first_ + i;
        const std::size_t k = LogBlockOf(starts_, at);
        return blocks_[k]->Line(at - starts_[k]);
    }
    std::string Text() const;                         // every line followed by CR LF
    std::size_t KeptLines() const { return count_; }  // without the notice
    // Kept lines of the oldest block: dropping them frees it, unless it is the last one.
    std::size_t FirstBlockLines() const {
        return blocks_.empty() ? 0 : std::min(count_, blocks_.front()->ends.size() - first_);
    }
    // The memory the log holds: text, line ends, blocks and allocation overhead.
    std::size_t Bytes() const;
    LogSnapshot Snapshot() const;

    // "… пропущено строк: N"
    static std::string DroppedNotice(std::size_t dropped);

private:
    static std::size_t BlockBytes(const LogBlock& block);

    // Every block but the last is full (LogBlockFull), the first of them from first_ on.
    std::vector<std::shared_ptr<LogBlock>> blocks_;
    std::vector<std::size_t> starts_;  // number of each block's first line
    std::size_t next_ = 0;             // number of the next line added
    std::size_t fullBytes_ = 0;        // BlockBytes of every block but the last
    std::size_t first_ = 0;
    std::size_t count_ = 0;  // kept lines
    std::size_t dropped_ = 0;
    std::string notice_;  // DroppedNotice(dropped_) once a line was dropped
    // The notice's words in the interface language, taken once: lines drop many to a second.
    std::string noticePrefix_;
    std::size_t maxLines_;
};

}  // namespace voxtal
