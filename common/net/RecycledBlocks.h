// Memory for objects of one kind that a thread makes and destroys at a high rate, as an event
// loop does its connections: a freed block waits in a short list of the freeing thread and
// the next object made there takes it, without the allocator's bookkeeping. At most Kept
// blocks wait per thread; the rest, and all of them when the thread ends, go back to the
// allocator. A block may be freed on another thread than the one that took it.
//
// A class uses it through its own operator new and delete:
//     static void* operator new(std::size_t n) { return RecycledBlocks<Foo>::Take(n); }
//     static void operator delete(void* p, std::size_t n) { RecycledBlocks<Foo>::Give(p, n); }
//
// Under AddressSanitizer every block goes straight to the allocator, so that a use after
// free is still found.
#pragma once

#include <array>
#include <cstddef>
#include <new>

namespace voxtal::net {

#if defined(__SANITIZE_ADDRESS__)
#define VOXTAL_RECYCLE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOXTAL_RECYCLE_BLOCKS 0
#endif
#endif
#ifndef VOXTAL_RECYCLE_BLOCKS
#define VOXTAL_RECYCLE_BLOCKS 1
#endif

template <class T, std::size_t Kept = 64>
class RecycledBlocks {
public:
    // size is the object's: a class derived from T without its own operator new asks for
    // more, and gets a block of its own.
    static void* Take(std::size_t size) {
        if (VOXTAL_RECYCLE_BLOCKS && size == sizeof(T) && !ended) {
            List& list = Blocks();
            if (list.count != 0) return list.blocks[--list.count];
        }
        return ::operator new(size);
    }
    static void Give(void* block, std::size_t size) noexcept {
        if (VOXTAL_RECYCLE_BLOCKS && size == sizeof(T) && !ended) {
            List& list = Blocks();
            if (list.count < Kept) {
                list.blocks[list.count++] = block;
                return;
            }
        }
        ::operator delete(block);
    }

private:
    struct List {
        std::size_t count = 0;
        std::array<void*, Kept> blocks;
        ~List() {
            while (count != 0) ::operator delete(blocks[--count]);
            ended = true;  // objects destroyed later in the thread's end free their own
        }
    };
    static List& Blocks() {
        thread_local List list;
        return list;
    }
    static inline thread_local bool ended = false;
};

}  // namespace voxtal::net
