#include "runtime/platform/vm.h"
#include "runtime/platform/platform.h"
#include <sys/mman.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kem::platform {

namespace {
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// The last large task buffer, kept mapped for the next: a program that sorts
// again and again would otherwise have the system clear the same pages each
// time. Beyond SPARE_LIMIT the memory goes back at once.
constexpr size_t SPARE_LIMIT = size_t(64) << 20;
std::mutex spare_lock;
void* spare_data = nullptr;
size_t spare_size = 0;

// Whether fresh memory of 2 MB and more still asks for huge pages. One huge
// page is cleared at one fault, for less than its 512 small pages cost, as
// long as the system has it at hand. Where freed memory goes back to a
// hypervisor, a free huge page may be one the host dropped and fills again
// page by page at its first touch, while small pages may still come from
// memory it backs, at a fraction of that cost. The first huge page that is
// slow to fault shows the system is in that state, and memory mapped after
// it takes small pages.
std::atomic<bool> huge_pages_cheap{true};
constexpr uint64_t SLOW_HUGE_PAGE_NS = 2'000'000;  // a cheap one faults in well under 0.5 ms

// Faults the first page of fresh memory in, timed; the caller writes there at
// once anyway. Unchecked by the address sanitizer: the range may have held
// memory poisoned before it was released, which the caller unpoisons after.
[[gnu::no_sanitize_address]] void time_first_fault(uint8_t* p) {
    const uint64_t start = perf_counter_ns();
    *reinterpret_cast<volatile uint8_t*>(p) = 0;
    if (perf_counter_ns() - start > SLOW_HUGE_PAGE_NS) huge_pages_cheap.store(false, std::memory_order_relaxed);
}

// Memory as virtual_alloc gives it, left untouched.
uint8_t* map_pages(size_t size, int prot) {
    const bool huge = size >= HUGE_PAGE && huge_pages_cheap.load(std::memory_order_relaxed);
    if (!huge) {
        void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw PlatformFault(THROW_CODE_OS_NO_MEMORY);
        return static_cast<uint8_t*>(p);
    }
    // The memory starts on a huge page boundary, so that its first 2 MB can
    // be one huge page.
    const size_t mapped = size + HUGE_PAGE;
    auto* raw = static_cast<uint8_t*>(mmap(nullptr, mapped, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (raw == MAP_FAILED) throw PlatformFault(THROW_CODE_OS_NO_MEMORY);
    auto* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    const size_t after = (size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    if (p > raw) munmap(raw, size_t(p - raw));
    if (raw + mapped > p + after) munmap(p + after, size_t(raw + mapped - (p + after)));
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}
} // namespace

void* virtual_alloc(size_t size, bool executable) {
    uint8_t* p = map_pages(size, PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0));
    if (size >= HUGE_PAGE && huge_pages_cheap.load(std::memory_order_relaxed)) time_first_fault(p);
    return p;
}

void virtual_free(void* address, size_t size) {
    if (munmap(address, size) != 0) throw PlatformFault(THROW_CODE_OS_FREE_FAILED);
}

void* virtual_grow(void* address, size_t size, size_t new_size) {
    auto* p = map_pages(new_size, PROT_READ | PROT_WRITE);
    // Whole huge pages move; the few pages after them are copied, so that the
    // fresh part starts on a huge page boundary and still gets huge pages.
    const size_t moved = size & ~(HUGE_PAGE - 1);
    if (moved && mremap(address, moved, moved, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED) {
        munmap(p, new_size);
        throw PlatformFault(THROW_CODE_OS_NO_MEMORY);
    }
    std::memcpy(p + moved, static_cast<uint8_t*>(address) + moved, size - moved);
    munmap(static_cast<uint8_t*>(address) + moved, size - moved);
    return p;
}

void virtual_populate(void* address, size_t size) { madvise(address, size, MADV_POPULATE_WRITE); }

void* virtual_reserve(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw PlatformFault(THROW_CODE_OS_NO_MEMORY);
    return p;
}

void virtual_commit(void* address, size_t size) {
    if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0) throw PlatformFault(THROW_CODE_OS_NO_MEMORY);
}

void virtual_decommit(void* address, size_t size) {
    // Give the pages back but keep the range reserved for later frames.
    madvise(address, size, MADV_DONTNEED);
    virtual_guard(address, size);
}

void virtual_guard(void* address, size_t size) {
    if (mprotect(address, size, PROT_NONE) != 0) throw PlatformFault(THROW_CODE_OS_FREE_FAILED);
}

TaskBuffer::TaskBuffer(size_t size) {
    if (size < HUGE_PAGE) {
        data_ = std::malloc(size ? size : 1);
        if (!data_) throw PlatformFault(THROW_CODE_OS_NO_MEMORY);
        return;
    }
    void* old = nullptr;
    size_t old_size = 0;
    {
        std::lock_guard<std::mutex> hold(spare_lock);
        std::swap(old, spare_data);
        std::swap(old_size, spare_size);
    }
    if (old_size >= size) {
        data_ = old;
        mapped_ = old_size;
        return;
    }
    if (old) munmap(old, old_size);
    data_ = virtual_alloc(size);
    // The task writes all of it at once.
    virtual_populate(data_, size);
    mapped_ = size;
}

TaskBuffer::~TaskBuffer() {
    if (!mapped_) {
        std::free(data_);
        return;
    }
    void* drop = data_;
    size_t drop_size = mapped_;
    if (mapped_ <= SPARE_LIMIT) {
        std::lock_guard<std::mutex> hold(spare_lock);
        if (spare_size < mapped_) {
            std::swap(drop, spare_data);
            std::swap(drop_size, spare_size);
        }
    }
    if (drop) munmap(drop, drop_size);
}

} // namespace kem::platform
