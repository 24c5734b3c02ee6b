// Defences of the servers against a client that holds connections open: a cap on the
// connections of one address that makes room for its newcomers, a descriptor kept in reserve for
// when the process runs out, and the process's descriptor limit raised as far as it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace voxtal::net {

// A classroom computer needs a handful of connections at a time; this leaves ample room and
// still keeps one address from taking every descriptor of the process.
inline constexpr int32_t kDefaultMaxConnectionsPerAddress = 200;

// Raises the soft limit of open descriptors to the hard limit (desktops start programs with
// 1024, far below what a server holding idle connections may need). Returns the soft limit
// in force afterwards.
uint64_t RaiseDescriptorLimit();

// True when a connection waits to be accepted on the listening socket. Out of descriptors,
// accepting fails whether or not one waits; this tells the two apart without a descriptor.
bool ConnectionWaiting(int listenFd);

// One connection as the per-address cap sees it. The owning loop sets address, owner and tag
// before the entry is added and keeps lastActive up to date; index and leaving belong to the
// registry's lock.
struct AddressEntry {
    uint32_t address = 0;
    uint32_t owner = 0;  // the loop that holds the connection
    uint64_t tag = 0;    // the connection's name within that loop
    // When a byte last went in or out, in steady-clock ticks.
    std::atomic<int64_t> lastActive{0};
    std::size_t index = 0;  // place in its address's list
    bool leaving = false;   // picked to make room; closed soon by its loop
};

// The connection a newcomer replaces, named so that its own loop can close it.
struct Replacement {
    uint32_t owner;
    uint64_t tag;
};

// The connections open per peer address, shared by the loops of one server. An address at its
// limit makes room for a newcomer: its connection quiet longest is picked to be closed, so that
// one device behind a shared address (a school's NAT) holding connections cannot lock out the
// others. A connection picked is not picked again; while it is being closed the address may
// hold more than its limit, and when every connection it holds is already picked, a newcomer
// is refused.
class AddressRegistry {
public:
    // limit: connections one address may hold; 0 or less means the default.
    void SetLimit(int32_t limit) {
        limit_ = limit > 0 ? static_cast<uint32_t>(limit)
                           : static_cast<uint32_t>(kDefaultMaxConnectionsPerAddress);
    }
    uint32_t Limit() const { return limit_; }
    // Adds a newcomer; false, adding nothing, when it is refused. When its address was at its
    // limit, replaced names the connection the caller is to close.
    bool Add(AddressEntry& entry, std::optional<Replacement>& replaced);
    void Remove(AddressEntry& entry);
    // Connections the address holds, those being closed included.
    std::size_t Count(uint32_t address) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, std::vector<AddressEntry*>> entries_;
    uint32_t limit_ = kDefaultMaxConnectionsPerAddress;
};

// A descriptor held in reserve. When the process has run out, a listener that cannot accept
// leaves its clients waiting in the queue, and a request that waited there would be handled
// long after its client gave up. Releasing the reserve lets the listener take the waiting
// connection and close it at once, so the client learns at once that it was not served.
class SpareDescriptor {
public:
    SpareDescriptor() = default;
    ~SpareDescriptor() { Release(); }
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Takes the reserve (again, if it was used and could not be taken back then).
    void Acquire();
    void Release();
    bool Held() const { return fd_.load(std::memory_order_relaxed) >= 0; }
    // With the reserve released, takes one waiting connection off the listening socket and
    // closes it, then takes the reserve back. False when that could not be done (no reserve,
    // or the descriptor was taken meanwhile); true also when nothing was waiting.
    bool RefuseOne(int listenFd);

private:
    std::atomic<int> fd_{-1};
};

}  // namespace voxtal::net
