// A descriptor with one owner: closed when the owner goes, never twice.
#pragma once

#include <utility>

namespace voxtal {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes fd.
    void Reset(int fd = -1);
    // Closes now; false with errno set when close reports an error (EINTR counts as closed:
    // on Linux the descriptor is gone either way).
    bool Close();

private:
    int fd_ = -1;
};

}  // namespace voxtal
