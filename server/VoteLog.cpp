/*
 * Keeps the vote log in shared blocks of kLogBlockLines lines, each block storing its lines' text
 * back to back plus the end offset of every line. Add appends to the last block, opening a new one
 * when it is full, and calls DropOldest once the count passes the limit. DropOldest advances
 * first_ and frees blocks that have no live lines left. Snapshot shares the full blocks and copies
 * only the partly filled last one, so later writes never reach a snapshot.
 */
#include "VoteLog.h"

#include <algorithm>

namespace voxtal {

std::size_t LogSnapshot::TextBytes() const {
    std::size_t bytes = notice_.size();
    for (const auto& block : blocks_) bytes += block->text.size();
    // The first first_ lines of the first block are dropped; their text ends at ends[first_ - 1],
    // so that many bytes are taken off.
    return first_ == 0 ? bytes : bytes - blocks_.front()->ends[first_ - 1];
}

std::string VoteLog::DroppedNotice(std::size_t dropped) {
    return "… пропущено строк: " + std::to_string(dropped);
}

void VoteLog::SetMaxLines(std::size_t maxLines) {
    // A limit of 0 is raised to 1, so at least the newest line is kept.
    maxLines_ = std::max<std::size_t>(maxLines, 1);
    if (count_ > maxLines_) DropOldest(count_ - maxLines_);
}

void VoteLog::Add(std::string_view head, std::string_view tail) {
    if (blocks_.empty() || blocks_.back()->ends.size() == kLogBlockLines) {
        auto block = std::make_shared<LogBlock>();
        block->ends.reserve(kLogBlockLines);
        // Blocks of one log are much alike: reserve about what the last one took, so the
        // text is rarely moved while the block fills.
        if (!blocks_.empty()) {
            const std::size_t last = blocks_.back()->text.size();
            // For example, a last block of 64000 bytes makes the new one reserve 68000.
            block->text.reserve(last + last / 16);
        }
        blocks_.push_back(std::move(block));
    }
    LogBlock& block = *blocks_.back();
    block.text.append(head).append(tail);
    block.ends.push_back(block.text.size());
    ++count_;
    // A full block is final from here on (snapshots may share it): trim it now or never.
    if (block.ends.size() == kLogBlockLines && block.text.capacity() > block.text.size() * 5 / 4)
        block.text.shrink_to_fit();
    if (count_ > maxLines_) DropOldest(count_ - maxLines_);
}

void VoteLog::DropOldest(std::size_t n) {
    n = std::min(n, count_);
    if (n == 0) return;
    count_ -= n;
    first_ += n;
    dropped_ += n;
    notice_ = DroppedNotice(dropped_);
    // Example: first_ 4000 with 100 lines dropped gives first_ 4100, so one whole block goes and
    // first_ becomes 4.
    const std::size_t gone = std::min(first_ / kLogBlockLines, blocks_.size());
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(gone));
    first_ -= gone * kLogBlockLines;
    if (count_ == 0) {
        blocks_.clear();
        first_ = 0;
    }
}

std::string VoteLog::Text() const {
    // An upper bound: block sizes still count the text of lines already dropped from the first
    // block.
    std::size_t bytes = 2 * Count() + notice_.size();
    for (const auto& block : blocks_) bytes += block->text.size();
    std::string text;
    text.reserve(bytes);
    for (std::size_t i = 0; i < Count(); ++i) text.append(Line(i)).append("\r\n");
    return text;
}

LogSnapshot VoteLog::Snapshot() const {
    LogSnapshot snapshot;
    snapshot.count_ = count_;
    snapshot.first_ = first_;
    if (dropped_ != 0) snapshot.notice_ = notice_;
    snapshot.blocks_.reserve(blocks_.size());
    for (const auto& block : blocks_) {
        if (block->ends.size() == kLogBlockLines)
            snapshot.blocks_.push_back(block);  // full: never written again
        else
            snapshot.blocks_.push_back(std::make_shared<const LogBlock>(*block));
    }
    return snapshot;
}

}  // namespace voxtal
