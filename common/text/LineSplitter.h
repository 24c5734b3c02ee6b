// Splitting a byte stream into lines, as the line protocols of both programs need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxtal::text {

// Splits a byte stream into LF-terminated lines. One CR directly before the LF is dropped.
// A line may hold at most maxLine bytes before its LF (a CR before the LF included); a longer
// one stops the stream. Bytes of an unfinished line are kept until the rest arrives.
class LineSplitter {
public:
    enum class Result { More, Stopped, TooLong };

    explicit LineSplitter(std::size_t maxLine) : maxLine_(maxLine) {}

    // Calls onLine(std::string_view line) for every complete line in data, in order. onLine
    // returns false to stop: the remaining bytes are then ignored and Stopped is returned.
    template <class OnLine>
    Result Feed(const char* data, std::size_t size, OnLine&& onLine);

    // The memory held for the unfinished line, in bytes; 0 when there is none.
    std::size_t Held() const { return partial_.empty() ? 0 : partial_.capacity(); }

private:
    std::size_t maxLine_;
    std::string partial_;
};

template <class OnLine>
LineSplitter::Result LineSplitter::Feed(const char* data, std::size_t size, OnLine&& onLine) {
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        const void* found =
            std::char_traits<char>::find(p, static_cast<std::size_t>(end - p), '\n');
        if (!found) {
            if (partial_.size() + static_cast<std::size_t>(end - p) > maxLine_)
                return Result::TooLong;
            partial_.append(p, end);
            return Result::More;
        }
        const char* lf = static_cast<const char*>(found);
        std::string_view line;
        if (partial_.empty()) {
            if (static_cast<std::size_t>(lf - p) > maxLine_) return Result::TooLong;
            line = std::string_view(p, static_cast<std::size_t>(lf - p));
        } else {
            if (partial_.size() + static_cast<std::size_t>(lf - p) > maxLine_)
                return Result::TooLong;
            partial_.append(p, lf);
            line = partial_;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        p = lf + 1;
        const bool go = onLine(line);
        // A client that is between lines keeps no memory for them: what the next one needs
        // is allocated when it comes in parts.
        if (!partial_.empty()) std::string().swap(partial_);
        if (!go) return Result::Stopped;
    }
    return Result::More;
}

}  // namespace voxtal::text
