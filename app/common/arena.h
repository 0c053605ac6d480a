#pragma once
// Small blocks for work that makes hundreds of thousands of them at once, such as one person's
// extraction: while an ArenaScope is open on a thread, the program's small allocations (up to
// 1 KiB) of that thread come from its own pool instead of the C library's allocator.
//
// A block freed on its own thread while a scope is open there is kept for that thread's next
// block of its size; a block freed on another thread, or after the scope ended, goes back to the
// chunk it came from, which is reused by any thread once all its blocks are free. When a
// thread's outermost scope ends, the blocks it kept go back to their chunks too, so that its
// next scope starts on whole chunks rather than on blocks strewn over many; free chunks give
// their pages back once no chunk was taken for a second.
// Blocks outlive the scope that made them (a result handed to its caller) and may be freed
// anywhere, at any time. Outside a scope nothing changes: allocations go to the C library as
// before. With OVRA_ARENA=off in the environment (for comparisons) no scope opens a pool.

#include <cstddef>
#include <cstdint>
#include <new>

// The sanitizers bring their own allocator, which must see every block.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVRA_ARENA_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OVRA_ARENA_OFF 1
#endif
#endif

namespace ovra::common {

class ArenaScope {
public:
    ArenaScope() noexcept;
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
};

// What the pool holds: chunks taken from the reserved room, and those free for any thread.
struct ArenaFigures {
    std::size_t chunks_in_use = 0;
    std::size_t chunks_free = 0;
    std::size_t chunks_free_with_pages = 0;  // of the free chunks, those still holding memory
};
ArenaFigures arena_figures();

// Frees many blocks of operator new at once, as the teardown of a large tree of small blocks
// does (a person's result): a pool's block is counted against its chunk, and each chunk takes
// its count in one step when the batch ends, instead of one free of each block. Such blocks are
// not kept for the thread's next blocks: a chunk whose blocks are all free is reused whole. Any
// other block goes to operator delete at once. Only for blocks made before the batch; any thread.
class FreeBatch {
public:
    FreeBatch() noexcept;
    ~FreeBatch();
    FreeBatch(const FreeBatch&) = delete;
    FreeBatch& operator=(const FreeBatch&) = delete;

    void free(void* block) noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (at - room_base_ >= room_bytes_) [[unlikely]]
            return ::operator delete(block);  // null as well
        const std::uintptr_t chunk = at >> kChunkShift;
        const std::size_t slot = chunk % kSlots;
        if (chunks_[slot] != chunk) [[unlikely]]
            change_slot(slot, chunk);
        ++counts_[slot];
    }

    static constexpr int kChunkShift = 16;  // chunks of 64 KiB, on multiples of their size

private:
    static constexpr std::size_t kSlots = 128;
    void change_slot(std::size_t slot, std::uintptr_t chunk) noexcept;

    std::uintptr_t room_base_ = 0;  // the pools' room; empty before the first pool or without pools
    std::uintptr_t room_bytes_ = 0;
    // Per slot, the blocks counted so far of one chunk (its address >> kChunkShift; 0 for none);
    // two lists of words, so that a slot is found by one scaled index.
    std::uintptr_t chunks_[kSlots] = {};
    std::int64_t counts_[kSlots] = {};
};

}  // namespace ovra::common
