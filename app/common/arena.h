#pragma once
// Small blocks for work that makes hundreds of thousands of them at once, such as one person's
// extraction: while an ArenaScope is open on a thread, the program's small allocations (up to
// 1 KiB) of that thread come from its own pool instead of the C library's allocator.
//
// A block freed on its own thread is kept for that thread's next block of its size, and a block
// freed on another thread goes back to the chunk it came from, which is reused by any thread
// once all its blocks are free. When a thread's outermost scope ends, the blocks it kept go back
// to their chunks too, so that its next scope starts on whole chunks rather than on blocks
// strewn over many; free chunks give their pages back once no chunk was taken for a second.
// Blocks outlive the scope that made them (a result handed to its caller) and may be freed
// anywhere, at any time. Outside a scope nothing changes: allocations go to the C library as
// before. With OVRA_ARENA=off in the environment (for comparisons) no scope opens a pool.

#include <cstddef>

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

}  // namespace ovra::common
