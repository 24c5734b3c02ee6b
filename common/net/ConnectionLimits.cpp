/*
 * Implements the per-address connection cap, the reserve descriptor and two descriptor helpers.
 * AddressRegistry keeps, under one mutex, a vector of entry pointers per address. Each entry
 * stores its own place in that vector, so removal is constant time. Add marks the quietest entry
 * as leaving and hands it back for its loop to close. SpareDescriptor holds one /dev/null
 * descriptor in an atomic; RefuseOne closes it to free a slot, accepts and closes one waiting
 * connection, then opens it again.
 */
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
        // If setrlimit fails the old soft limit stays in force and is returned; 0 comes back only
        // when getrlimit itself fails.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

bool ConnectionWaiting(int listenFd) {
    pollfd p{listenFd, POLLIN, 0};
    // A timeout of 0 makes poll a check that never blocks.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool AddressRegistry::Add(AddressEntry& entry, std::optional<Replacement>& replaced) {
    replaced.reset();
    std::lock_guard lock(mutex_);
    std::vector<AddressEntry*>& held = entries_[entry.address];
    if (held.size() >= limit_) {
        AddressEntry* quietest = nullptr;
        for (AddressEntry* e : held) {
            if (e->leaving) continue;
            if (!quietest || e->lastActive.load(std::memory_order_relaxed) <
                                 quietest->lastActive.load(std::memory_order_relaxed))
                quietest = e;
        }
        // Those being closed still count until their loops have closed them, up to the limit
        // once more: a burst of newcomers cannot take the address far past it meanwhile.
        if (!quietest || held.size() >= std::size_t{limit_} * 2) return false;
        quietest->leaving = true;
        replaced = Replacement{quietest->owner, quietest->tag};
    }
    entry.leaving = false;
    entry.index = held.size();
    held.push_back(&entry);
    return true;
}

void AddressRegistry::Remove(AddressEntry& entry) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(entry.address);
    if (it == entries_.end()) return;
    std::vector<AddressEntry*>& held = it->second;
    // Ignores an entry that was already removed or never added, so a second Remove is harmless.
    if (entry.index >= held.size() || held[entry.index] != &entry) return;
    // Moves the last entry into the freed slot and updates its index, so nothing has to shift.
    held[entry.index] = held.back();
    held[entry.index]->index = entry.index;
    held.pop_back();
    if (held.empty()) entries_.erase(it);
}

std::size_t AddressRegistry::Count(uint32_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(address);
    return it == entries_.end() ? 0 : it->second.size();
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
    // Another thread may have stored a reserve meanwhile; the later descriptor is closed, so only
    // one is ever held.
    if (!fd_.compare_exchange_strong(expected, fd)) ::close(fd);
}

bool SpareDescriptor::RefuseOne(int listenFd) {
    const int spare = fd_.exchange(-1);
    if (spare < 0) return false;
    ::close(spare);
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // errno is saved before close and Acquire can overwrite it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    Acquire();
    return fd >= 0 || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED;
}

}  // namespace voxtal::net
