#include "app/common/arena.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>

namespace ovra::common {

#ifdef OVRA_ARENA_OFF

ArenaScope::ArenaScope() noexcept = default;
ArenaScope::~ArenaScope() = default;
ArenaFigures arena_figures() {
    return {};
}
FreeBatch::FreeBatch() noexcept = default;
FreeBatch::~FreeBatch() = default;
void FreeBatch::change_slot(std::size_t, std::uintptr_t) noexcept {}

#else

namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;  // one size of block each
static_assert(kChunkBytes == std::size_t{1} << FreeBatch::kChunkShift);
constexpr std::size_t kLargestBlock = 1024;
constexpr std::size_t kGrain = 16;  // the alignment operator new promises
// Requests of n bytes take the size (n + kGrain - 1) / kGrain, whose blocks are that many grains
// (size 0, for requests of no bytes, has blocks of one grain).
constexpr std::size_t kSizes = kLargestBlock / kGrain + 1;
// Address room reserved once; pages are committed a step at a time as chunks are first used.
constexpr std::size_t kRoomBytes = std::size_t{16} << 30;
constexpr std::size_t kCommitStep = std::size_t{2} << 20;
// Free chunks beyond these keep their addresses but give their pages back.
constexpr std::size_t kKeptFreeChunks = 512;
// Free chunks give their pages back once no chunk was taken for this long.
constexpr std::chrono::milliseconds kIdleBeforeGivingPagesBack{1000};

struct ThreadPool;

// While a chunk is a thread's current chunk of its size, its count holds this much more than its
// blocks: the blocks handed out are counted by the thread alone, and added when it moves on.
constexpr std::int64_t kCurrentBias = std::int64_t{1} << 40;

// At the start of every chunk, before its blocks.
struct alignas(64) ChunkHead {
    // Blocks handed out and not yet freed back to the chunk (see kCurrentBias): whoever takes it
    // to zero frees the chunk.
    std::atomic<std::int64_t> held{0};
    ThreadPool* owner = nullptr;  // the thread that takes blocks from it
    std::size_t size = 0;         // the size of its blocks (see kSizes)
    ChunkHead* next_free = nullptr;
    bool bare = false;  // free, with its pages given back
};

constexpr std::size_t kFirstBlock = sizeof(ChunkHead);

struct FreeBlock {
    FreeBlock* next;
};

// Where the reserved room lies, for the frees of any thread; empty until it is made.
std::atomic<std::uintptr_t> g_room_base{0};
std::atomic<std::uintptr_t> g_room_bytes{0};

bool in_room(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) - g_room_base.load(std::memory_order_relaxed) <
           g_room_bytes.load(std::memory_order_relaxed);
}

// The reserved room and the chunks free for any thread. Never destroyed: blocks may be freed
// while the program exits.
struct Room {
    char* base = nullptr;
    char* end = nullptr;
    char* next_chunk = nullptr;  // chunks below it have been used
    char* committed = nullptr;
    std::mutex lock;
    ChunkHead* free_chunks = nullptr;
    std::size_t free_count = 0;
    std::size_t free_with_pages = 0;  // of the free chunks
    std::size_t chunks_taken = 0;     // from the room, ever
    std::uint64_t takes = 0;          // chunks handed to threads, ever
    std::condition_variable pages_kept;

    Room() {
        void* at = mmap(nullptr, kRoomBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED)
            return;
        // Chunks start on a multiple of their size, so a block finds its chunk by its address.
        const auto raw = reinterpret_cast<std::uintptr_t>(at);
        const std::uintptr_t aligned = (raw + kChunkBytes - 1) & ~(kChunkBytes - 1);
        base = reinterpret_cast<char*>(aligned);
        end = static_cast<char*>(at) + kRoomBytes;
        next_chunk = committed = base;
        g_room_base.store(aligned, std::memory_order_relaxed);
        g_room_bytes.store(static_cast<std::uintptr_t>(end - base), std::memory_order_relaxed);
    }

    // A chunk for `owner`'s blocks of the size `size`, or null when the room is used up.
    ChunkHead* take(ThreadPool* owner, std::size_t size) {
        char* at = nullptr;
        {
            const std::lock_guard guard(lock);
            ++takes;
            if (free_chunks) {
                ChunkHead* chunk = free_chunks;
                free_chunks = chunk->next_free;
                --free_count;
                if (!chunk->bare)
                    --free_with_pages;
                at = reinterpret_cast<char*>(chunk);
            } else {
                if (!base || end - next_chunk < static_cast<std::ptrdiff_t>(kChunkBytes))
                    return nullptr;
                if (next_chunk == committed) {
                    const std::size_t step =
                        std::min<std::size_t>(kCommitStep, static_cast<std::size_t>(end - committed));
                    if (mprotect(committed, step, PROT_READ | PROT_WRITE) != 0)
                        return nullptr;
                    committed += step;
                }
                at = next_chunk;
                next_chunk += kChunkBytes;
                ++chunks_taken;
            }
        }
        auto* chunk = new (at) ChunkHead;
        chunk->held.store(kCurrentBias, std::memory_order_relaxed);
        chunk->owner = owner;
        chunk->size = size;
        return chunk;
    }

    void give_back(ChunkHead* chunk) {
        const std::lock_guard guard(lock);
        // The head is written after the pages went, which zeroes them.
        const bool bare = free_count >= kKeptFreeChunks;
        if (bare)
            madvise(chunk, kChunkBytes, MADV_DONTNEED);
        else if (free_with_pages++ == 0)
            pages_kept.notify_one();
        chunk->bare = bare;
        chunk->next_free = free_chunks;
        free_chunks = chunk;
        ++free_count;
    }

    // Run by a thread of its own: the pages of free chunks go back once the pools have been idle
    // (no chunk taken) for a while, so that idle threads keep no more than the C library would.
    [[noreturn]] void give_pages_back_when_idle() {
        std::unique_lock guard(lock);
        for (;;) {
            pages_kept.wait(guard, [&] { return free_with_pages > 0; });
            const std::uint64_t seen = takes;
            const auto until = std::chrono::steady_clock::now() + kIdleBeforeGivingPagesBack;
            while (pages_kept.wait_until(guard, until) != std::cv_status::timeout) {
            }
            if (takes != seen)
                continue;
            for (ChunkHead* chunk = free_chunks; chunk && free_with_pages > 0;) {
                ChunkHead* const next = chunk->next_free;
                if (!chunk->bare) {
                    madvise(chunk, kChunkBytes, MADV_DONTNEED);
                    chunk->next_free = next;
                    chunk->bare = true;
                    --free_with_pages;
                }
                chunk = next;
            }
        }
    }
};

Room& room() {
    // In place, without an allocation: the first one may come from within a scope.
    alignas(Room) static unsigned char storage[sizeof(Room)];
    static Room* const the_room = new (storage) Room;
    return *the_room;
}

ChunkHead* chunk_of(const void* p) {
    return reinterpret_cast<ChunkHead*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunkBytes - 1));
}

void release(ChunkHead* chunk, std::int64_t count) {
    // The frees of other threads happen before the chunk is reused.
    if (chunk->held.fetch_sub(count, std::memory_order_acq_rel) == count)
        room().give_back(chunk);
}

// One thread's part: for each block size its current chunk and the blocks freed on this thread.
struct ThreadPool {
    struct Size {
        ChunkHead* chunk = nullptr;
        char* next = nullptr;
        char* end = nullptr;
        std::size_t block = 0;
        std::int64_t handed = 0;  // blocks of `chunk` handed out
    };

    // The thread moves on from its current chunk of a size.
    static void leave(Size& size) {
        if (size.chunk)
            release(size.chunk, kCurrentBias - size.handed);
        size.chunk = nullptr;
        size.next = size.end = nullptr;
        size.handed = 0;
    }
    // First, so that the commonest step reads one word at the start of the pool.
    FreeBlock* free[kSizes] = {};  // per size, blocks freed on this thread
    Size sizes[kSizes];
    int open_scopes = 0;

    // The next block of a size whose current chunk is used up, from a new chunk.
    [[gnu::noinline]] void* refill(std::size_t index) {
        Size& size = sizes[index];
        ChunkHead* chunk = room().take(this, index);
        if (!chunk)
            return nullptr;
        leave(size);
        const std::size_t block = std::max<std::size_t>(index, 1) * kGrain;
        size.chunk = chunk;
        size.next = reinterpret_cast<char*>(chunk) + kFirstBlock;
        size.end = size.next + (kChunkBytes - kFirstBlock) / block * block;
        size.block = block;
        size.next += block;
        size.handed = 1;
        return size.next - block;
    }

    // A block of one of this thread's chunks, freed on this thread in a scope: kept for its next block.
    void keep(std::size_t index, void* p) {
        auto* block = static_cast<FreeBlock*>(p);
        block->next = free[index];
        free[index] = block;
    }

    // Every kept block goes back to its chunk and the current chunks are left, so that a chunk
    // whose blocks are all free returns to the room: the next scope starts on whole chunks rather
    // than on blocks strewn over many, and an idle thread holds none.
    void flush() {
        for (std::size_t index = 0; index < kSizes; ++index) {
            // Blocks freed one after another mostly share a chunk: one release per run of them.
            ChunkHead* run = nullptr;
            std::int64_t count = 0;
            for (FreeBlock* block = free[index]; block; block = block->next) {
                ChunkHead* const chunk = chunk_of(block);
                if (chunk != run) {
                    if (run)
                        release(run, count);
                    run = chunk;
                    count = 0;
                }
                ++count;
            }
            if (run)
                release(run, count);
            free[index] = nullptr;
            leave(sizes[index]);
        }
    }

    ~ThreadPool() { flush(); }
};

// Trivially destructible, so they can be read while the thread's other objects are destroyed:
// the thread's pool, made at its first scope, and the same pool while a scope is open (read on
// every allocation and free: the program's own thread data, found without a call).
[[gnu::tls_model("initial-exec")]] thread_local ThreadPool* t_pool = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local ThreadPool* t_open = nullptr;

struct PoolOwner {
    ThreadPool* pool = nullptr;
    ~PoolOwner() {
        ThreadPool* doomed = pool;
        t_pool = t_open = nullptr;  // frees from here on are those of another thread
        delete doomed;
    }
};
thread_local PoolOwner t_owner;

[[gnu::noinline]] void* allocate_outside(std::size_t bytes) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}

// A block of a size whose current chunk is used up, or one the pool cannot give.
[[gnu::noinline]] void* allocate_slowly(ThreadPool* pool, std::size_t index, std::size_t bytes) {
    if (void* p = pool->refill(index))
        return p;
    return allocate_outside(bytes);
}

[[gnu::always_inline]] inline void* allocate(std::size_t bytes) {
    ThreadPool* const pool = t_open;
    if (bytes > kLargestBlock || !pool)
        return allocate_outside(bytes);
    const std::size_t index = (bytes + kGrain - 1) / kGrain;
    if (FreeBlock* block = pool->free[index]) {
        pool->free[index] = block->next;
        return block;
    }
    ThreadPool::Size& size = pool->sizes[index];
    if (size.next == size.end)
        return allocate_slowly(pool, index, bytes);
    void* out = size.next;
    size.next += size.block;
    ++size.handed;
    return out;
}

// A block freed on another thread than its chunk's, or after its scope ended, goes back to it.
[[gnu::noinline]] void free_elsewhere(ChunkHead* chunk) noexcept {
    release(chunk, 1);
}

[[gnu::always_inline]] inline void deallocate(void* p) noexcept {
    if (!in_room(p))
        return std::free(p);  // null as well
    ChunkHead* const chunk = chunk_of(p);
    // A chunk in use always has an owner: a thread without an open scope never matches it. A
    // block freed after its scope ended (a result torn down by its caller) goes back to its chunk:
    // kept, it would be handed out first in the next scope, which would then build on the blocks
    // of the last result, strewn in the order they were freed, and more so with every run.
    ThreadPool* const pool = t_open;
    if (chunk->owner != pool)
        return free_elsewhere(chunk);
    pool->keep(chunk->size, p);
}

void* give_pages_back_when_idle(void*) {
    room().give_pages_back_when_idle();
}

// The thread that gives the pages of free chunks back, started with the first pool.
void start_giving_pages_back() {
    static std::once_flag started;
    std::call_once(started, [] {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        pthread_create(&thread, &attributes, &give_pages_back_when_idle, nullptr);
        pthread_attr_destroy(&attributes);
    });
}

// Set for comparisons with the C library's allocator: no scope opens a pool.
bool pools_off() {
    static const bool off = [] {
        const char* value = std::getenv("OVRA_ARENA");
        return value && std::string_view(value) == "off";
    }();
    return off;
}

}  // namespace

ArenaScope::ArenaScope() noexcept {
    if (!t_pool) {
        if (pools_off())
            return;
        // The pool is made outside any scope, from the C library.
        t_owner.pool = t_pool = new (std::nothrow) ThreadPool;
        start_giving_pages_back();
    }
    if (t_pool && t_pool->open_scopes++ == 0)
        t_open = t_pool;
}

ArenaScope::~ArenaScope() {
    if (t_pool && --t_pool->open_scopes == 0) {
        t_open = nullptr;
        t_pool->flush();
    }
}

FreeBatch::FreeBatch() noexcept
    : room_base_(g_room_base.load(std::memory_order_relaxed)),
      room_bytes_(g_room_bytes.load(std::memory_order_relaxed)) {}

FreeBatch::~FreeBatch() {
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (counts_[slot] > 0)
            release(reinterpret_cast<ChunkHead*>(chunks_[slot] << kChunkShift), counts_[slot]);
    }
}

void FreeBatch::change_slot(std::size_t slot, std::uintptr_t chunk) noexcept {
    if (counts_[slot] > 0)
        release(reinterpret_cast<ChunkHead*>(chunks_[slot] << kChunkShift), counts_[slot]);
    chunks_[slot] = chunk;
    counts_[slot] = 0;
}

ArenaFigures arena_figures() {
    Room& r = room();
    const std::lock_guard guard(r.lock);
    return {r.chunks_taken - r.free_count, r.free_count, r.free_with_pages};
}

#endif

}  // namespace ovra::common

#ifndef OVRA_ARENA_OFF

// The program's allocation functions, so that a block made in a scope can be freed by any code.
void* operator new(std::size_t bytes) {
    return ovra::common::allocate(bytes);
}
void* operator new[](std::size_t bytes) {
    return ovra::common::allocate(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return ovra::common::allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return ovra::common::allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    ovra::common::deallocate(p);
}
void operator delete[](void* p) noexcept {
    ovra::common::deallocate(p);
}
void operator delete(void* p, std::size_t) noexcept {
    ovra::common::deallocate(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    ovra::common::deallocate(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ovra::common::deallocate(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ovra::common::deallocate(p);
}

#endif
