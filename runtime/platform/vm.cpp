#include "runtime/platform/vm.h"
#include <sys/mman.h>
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
}

void* virtual_alloc(size_t size, bool executable) {
    int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    if (size < HUGE_PAGE) {
        void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw PlatformFault(THROW_CODE_OS_NO_MEMORY);
        return p;
    }
    // From 2 MB on, the memory starts on a huge page boundary and asks for
    // huge pages: each is filled at one fault instead of 512.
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

void virtual_free(void* address, size_t size) {
    if (munmap(address, size) != 0) throw PlatformFault(THROW_CODE_OS_FREE_FAILED);
}

void* virtual_grow(void* address, size_t size, size_t new_size) {
    auto* p = static_cast<uint8_t*>(virtual_alloc(new_size));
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
