#include "ConnectionLimits.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace voxtal::net {

uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

bool ConnectionWaiting(int listenFd) {
    pollfd p{listenFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool AddressCounter::TryAdd(uint32_t address) {
    std::lock_guard lock(mutex_);
    uint32_t& count = counts_[address];
    if (count >= limit_) return false;
    ++count;
    return true;
}

void AddressCounter::Remove(uint32_t address) {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(address);
    if (it == counts_.end()) return;
    if (--it->second == 0) counts_.erase(it);
}

void SpareDescriptor::Release() {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void SpareDescriptor::Acquire() {
    if (Held()) return;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int expected = -1;
    if (!fd_.compare_exchange_strong(expected, fd)) ::close(fd);
}

bool SpareDescriptor::RefuseOne(int listenFd) {
    const int spare = fd_.exchange(-1);
    if (spare < 0) return false;
    ::close(spare);
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    Acquire();
    return fd >= 0 || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED;
}

}  // namespace voxtal::net
