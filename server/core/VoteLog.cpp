#include "VoteLog.h"

#include <QCoreApplication>
#include <algorithm>

namespace voxtal {

std::size_t LogSnapshot::TextBytes() const {
    std::size_t bytes = notice_.size();
    for (const auto& block : blocks_) bytes += block->text.size();
    return first_ == 0 ? bytes : bytes - blocks_.front()->ends[first_ - 1];
}

std::string VoteLog::DroppedNotice(std::size_t dropped) {
    return QCoreApplication::translate("VoteLog", "… пропущено строк: %1")
        .arg(static_cast<qulonglong>(dropped))
        .toStdString();
}

void VoteLog::SetMaxLines(std::size_t maxLines) {
    maxLines_ = std::max<std::size_t>(maxLines, 1);
    if (count_ > maxLines_) DropOldest(count_ - maxLines_);
}

namespace {
// What malloc adds to every allocation, about.
constexpr std::size_t kAllocOverhead = 16;
}  // namespace

std::size_t VoteLog::BlockBytes(const LogBlock& block) {
    // make_shared: the block and its reference counts in one allocation; the text and the
    // line ends in one each.
    return sizeof(LogBlock) + 2 * sizeof(long) + block.text.capacity() + 1 +
           block.ends.capacity() * sizeof(std::size_t) + 3 * kAllocOverhead;
}

std::size_t VoteLog::Bytes() const {
    return fullBytes_ + (blocks_.empty() ? 0 : BlockBytes(*blocks_.back())) +
           blocks_.capacity() * sizeof(blocks_[0]) + starts_.capacity() * sizeof(starts_[0]) +
           notice_.capacity();
}

void VoteLog::Add(std::string_view head, std::string_view tail) {
    if (blocks_.empty() || LogBlockFull(*blocks_.back())) {
        auto block = std::make_shared<LogBlock>();
        // Blocks of one log are much alike: reserve about what the last one took, so the
        // text and the line ends are rarely moved while the block fills.
        if (!blocks_.empty()) {
            const LogBlock& last = *blocks_.back();
            block->text.reserve(last.text.size() + last.text.size() / 16);
            block->ends.reserve(last.ends.size());
            fullBytes_ += BlockBytes(last);
        }
        blocks_.push_back(std::move(block));
        starts_.push_back(next_);
    }
    LogBlock& block = *blocks_.back();
    block.text.append(head).append(tail);
    block.ends.push_back(block.text.size());
    ++count_;
    ++next_;
    // A full block is final from here on (snapshots may share it): trim it now or never.
    if (LogBlockFull(block)) {
        if (block.text.capacity() > block.text.size() * 5 / 4) block.text.shrink_to_fit();
        if (block.ends.capacity() > block.ends.size() * 5 / 4) block.ends.shrink_to_fit();
    }
    if (count_ > maxLines_) DropOldest(count_ - maxLines_);
}

void VoteLog::DropOldest(std::size_t n) {
    n = std::min(n, count_);
    if (n == 0) return;
    count_ -= n;
    first_ += n;
    dropped_ += n;
    notice_ = noticePrefix_ + std::to_string(dropped_);
    if (count_ == 0) {
        blocks_.clear();
        starts_.clear();
        first_ = 0;
        fullBytes_ = 0;
        return;
    }
    // Some line is kept, so the last block stays.
    std::size_t gone = 0;
    while (first_ >= blocks_[gone]->ends.size()) {
        first_ -= blocks_[gone]->ends.size();
        fullBytes_ -= BlockBytes(*blocks_[gone]);
        ++gone;
    }
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(gone));
    starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(gone));
}

std::string VoteLog::Text() const {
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
    snapshot.starts_ = starts_;
    if (dropped_ != 0) snapshot.notice_ = notice_;
    snapshot.blocks_.reserve(blocks_.size());
    for (const auto& block : blocks_) {
        if (LogBlockFull(*block))
            snapshot.blocks_.push_back(block);  // full: never written again
        else
            snapshot.blocks_.push_back(std::make_shared<const LogBlock>(*block));
    }
    return snapshot;
}

}  // namespace voxtal
