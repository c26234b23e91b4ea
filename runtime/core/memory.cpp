#include "runtime/core/memory.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#ifdef KEM_ASAN
#include <sanitizer/asan_interface.h>
#endif
#include "runtime/core/errors.h"
#include "runtime/platform/exit.h"
#include "runtime/platform/vm.h"

namespace kem {

MemoryState memory;
CollectorSwitch collector_switch;
uint32_t cache_epoch = 1;
uintptr_t* node_slots = nullptr;

#ifdef KEM_ASAN
void memory_poison(const void* p, size_t n) { __asan_poison_memory_region(p, n); }
void memory_unpoison(const void* p, size_t n) { __asan_unpoison_memory_region(p, n); }
#endif

namespace {

// Heap series (they never move): the collector frees those no value reaches.
std::vector<SeriesBuffer*>& heap_series() {
    static auto* list = new std::vector<SeriesBuffer*>;
    return *list;
}

NodeFrame node_frame_table[MAX_NODE_FRAMES];
uint32_t node_frame_count = 0;          // frame indexes ever used
uint32_t free_frame_indexes[MAX_NODE_FRAMES];
uint32_t free_frame_index_count = 0;
// GC-stress builds: released ranges of node ids wait here before they are
// used again, so a node id kept across a collection that moved its node
// names slots that fault when read.
uint32_t retired_frame_indexes[MAX_NODE_FRAMES];
uint32_t retired_frame_index_count = 0;
#ifdef KEM_GC_STRESS
constexpr uint32_t RETIRED_FRAME_INDEXES_KEPT = 64;
#else
constexpr uint32_t RETIRED_FRAME_INDEXES_KEPT = 0;
#endif

constexpr size_t OS_FRAME_PREFIX = 16;  // the frame's rounded size, keeping the rest 16-aligned
constexpr uint32_t SERIES_FRAME_MIN_FREE = 0xCCCC;
constexpr uint64_t MAX_BUFFER_BYTES = 0x7FFFFF00;

inline uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

size_t slot_range_bytes() { return size_t(NODE_FRAME_STRIDE) * sizeof(uintptr_t); }

void init_buffer(SeriesBuffer* b, uint32_t bytes, uint32_t unit, int64_t offset, uint32_t extra_flags) {
    b->size = bytes;
    b->node = 0;
    b->side = 0;
    b->flags = (unit & SERIES_UNIT_MASK) | SERIES_IN_USE | SERIES_NEW | extra_flags;
    uint32_t head = 0;
    if (offset < 0) {
        // Keep the middle on a unit boundary so the units before it stay whole.
        uint32_t u = unit ? unit : 1;
        head = (bytes / 2) / u * u;
        b->flags |= SERIES_HEAD_MIDDLE;
    } else {
        head = static_cast<uint32_t>(offset);
    }
    b->head = b->tail = head;
}

uint32_t checked_bytes(uint64_t count, uint32_t unit) {
    // A count below 2^31 times a 32-bit unit cannot overflow 64 bits.
    if (count > MAX_BUFFER_BYTES) fire(Err::internal_no_memory);
    uint64_t bytes = round16(count * unit);
    if (bytes > MAX_BUFFER_BYTES || (memory.series_limit && bytes > memory.series_limit))
        fire(Err::internal_no_memory);
    return static_cast<uint32_t>(bytes);
}

bool fits(SeriesFrame* f, uint64_t need) { return need < uint64_t(f->end - f->free); }

// A new frame for a request that no frame can take: a request at least as large
// as the next frame size gets the largest frame size instead.
SeriesFrame* series_frame_for(uint64_t need) {
    if (need >= memory.next_series_frame_size) memory.next_series_frame_size = memory.big_threshold;
    return series_frame_make();
}

} // namespace

bool memory_ready() { return node_slots != nullptr; }

void memory_init() {
    if (node_slots) return;
    memory = MemoryState{};
    // The range of node slots is address space only, but a process limited
    // to a few gigabytes may not have room for the largest: a smaller range
    // holds fewer nodes. Without room even for the smallest nothing can run.
    for (uint32_t frames = MAX_NODE_FRAMES; frames >= MIN_NODE_FRAMES; frames /= 2) {
        try {
            node_slots = static_cast<uintptr_t*>(platform::virtual_reserve(size_t(frames) * slot_range_bytes()));
        } catch (const PlatformFault&) {
            continue;
        }
        memory.node_frame_limit = frames;
        break;
    }
    if (!node_slots) report_runtime_error(94, __builtin_return_address(0));
    node_frame_count = 0;
    free_frame_index_count = 0;
    retired_frame_index_count = 0;
}

void* os_frame_alloc(size_t size, bool executable) {
    size_t rounded = (size + OS_FRAME_PREFIX + platform::PAGE_SIZE - 1) & ~(platform::PAGE_SIZE - 1);
    void* p;
    try {
        p = platform::virtual_alloc(rounded, executable);
    } catch (const PlatformFault&) {
        fire(Err::internal_no_memory);
    }
    // The range may have held a frame that was poisoned before it was released.
    memory_unpoison(p, rounded);
    *static_cast<uint64_t*>(p) = rounded;
    memory.total += rounded;
    return static_cast<uint8_t*>(p) + OS_FRAME_PREFIX;
}

void os_frame_free(void* address) {
    uint8_t* base = static_cast<uint8_t*>(address) - OS_FRAME_PREFIX;
    uint64_t rounded = *reinterpret_cast<uint64_t*>(base);
    memory.total -= rounded;
    try {
        platform::virtual_free(base, rounded);
    } catch (const PlatformFault&) {
        fire(Err::internal_wrong_mem);
    }
}

namespace {

// A larger frame holding the same bytes at its start, its pages moved rather
// than copied; the frame at address is gone.
void* os_frame_grow(void* address, size_t size) {
    uint8_t* base = static_cast<uint8_t*>(address) - OS_FRAME_PREFIX;
    const uint64_t old = *reinterpret_cast<uint64_t*>(base);
    const size_t rounded = (size + OS_FRAME_PREFIX + platform::PAGE_SIZE - 1) & ~(platform::PAGE_SIZE - 1);
    void* p;
    try {
        p = platform::virtual_grow(base, old, rounded);
    } catch (const PlatformFault&) {
        fire(Err::internal_no_memory);
    }
    memory_unpoison(p, rounded);
    *static_cast<uint64_t*>(p) = rounded;
    memory.total += rounded - old;
    return static_cast<uint8_t*>(p) + OS_FRAME_PREFIX;
}

} // namespace

// --- Parked frames ---------------------------------------------------------

namespace {

// Series and big frames released since the last collection, kept mapped for
// the next frames of about their size: a program that builds garbage frame
// after frame, or copies a large series again and again, would otherwise have
// the system clear the same pages each time. Parked, they are not counted in
// memory.total, and each collection returns those parked in the cycle before.
// A frame may be at most twice the size asked for, so that a buffer does not
// sit in far more memory than it needs. Only the link of a parked frame stays
// readable.
struct ParkedFrame {
    ParkedFrame* next;
    uint64_t padding;  // what follows stays 16-aligned
};
constexpr uint64_t PARKED_FRAMES_LIMIT = uint64_t(64) << 20;
ParkedFrame* parked_frames = nullptr;
uint64_t parked_bytes = 0;

uint64_t os_frame_bytes(const void* address) {
    return *reinterpret_cast<const uint64_t*>(static_cast<const uint8_t*>(address) - OS_FRAME_PREFIX);
}

// The smallest parked frame that fits, else fresh pages; with fill, fresh
// pages are faulted in at once, for a frame the caller fills from its start.
void* os_frame_take(uint64_t bytes, bool fill = false) {
    ParkedFrame** best = nullptr;
    uint64_t best_held = 0;
    for (ParkedFrame** p = &parked_frames; *p; p = &(*p)->next) {
        const uint64_t held = os_frame_bytes(*p);
        if (held - OS_FRAME_PREFIX < bytes || held / 2 > bytes || (best && held >= best_held)) continue;
        best = p;
        best_held = held;
    }
    if (!best) {
        void* p = os_frame_alloc(bytes);
        if (fill) platform::virtual_populate(static_cast<uint8_t*>(p) - OS_FRAME_PREFIX, os_frame_bytes(p));
        return p;
    }
    ParkedFrame* f = *best;
    *best = f->next;
    parked_bytes -= best_held;
    memory.total += best_held;
    memory_unpoison(f, best_held - OS_FRAME_PREFIX);
    return f;
}

void os_frame_park(void* address) {
    const uint64_t held = os_frame_bytes(address);
    if (parked_bytes + held > PARKED_FRAMES_LIMIT) {
        os_frame_free(address);
        return;
    }
    auto* f = static_cast<ParkedFrame*>(address);
    f->next = parked_frames;
    parked_frames = f;
    parked_bytes += held;
    memory.total -= held;
    memory_poison(f + 1, held - OS_FRAME_PREFIX - sizeof(ParkedFrame));
}

} // namespace

void parked_frames_release() {
    while (ParkedFrame* f = parked_frames) {
        parked_frames = f->next;
        memory.total += os_frame_bytes(f);
        os_frame_free(f);
    }
    parked_bytes = 0;
}

// --- Node frames -----------------------------------------------------------

NodeFrame* node_frame_of(NodeId n) {
    uint32_t index = n / NODE_FRAME_STRIDE;
    return index < node_frame_count ? &node_frame_table[index] : nullptr;
}

NodeFrame* node_frame_make(uint32_t n) {
    if (n == 0 || n > NODE_FRAME_STRIDE - 1) n = NODES_PER_FRAME;
    uint32_t index;
    if (free_frame_index_count > 0) {
        index = free_frame_indexes[--free_frame_index_count];
    } else {
        if (node_frame_count == memory.node_frame_limit) fire(Err::internal_no_memory);
        index = node_frame_count++;
    }
    uintptr_t* range = node_slots + size_t(index) * NODE_FRAME_STRIDE;
    try {
        platform::virtual_commit(range, slot_range_bytes());
    } catch (const PlatformFault&) {
        free_frame_indexes[free_frame_index_count++] = index;
        fire(Err::internal_no_memory);
    }
    // Every slot is written below, as the frame's free list.
    platform::virtual_populate(range, slot_range_bytes());
    memory.total += slot_range_bytes();

    NodeFrame* f = &node_frame_table[index];
    *f = NodeFrame{};
    f->index = index;
    f->capacity = n;
    f->made_at = collector_switch.count;
    NodeId first = f->first_id();
    for (uint32_t i = 0; i < n; i++) {
        NodeId next = (i + 1 < n) ? first + i + 1 : 0;
        node_slots[first + i] = (uintptr_t(next) << 1) | 1;
    }
    f->free_head = first;
    f->prev = memory.last_node_frame;
    if (memory.last_node_frame) memory.last_node_frame->next = f;
    else memory.first_node_frame = f;
    memory.last_node_frame = f;
    return f;
}

void node_frame_release(NodeFrame* f) {
    if (f->prev) f->prev->next = f->next;
    else memory.first_node_frame = f->next;
    if (f->next) f->next->prev = f->prev;
    else memory.last_node_frame = f->prev;
    if (memory.current_node_frame == f) memory.current_node_frame = memory.last_node_frame;
    uintptr_t* range = node_slots + size_t(f->index) * NODE_FRAME_STRIDE;
    memory.total -= slot_range_bytes();
    if (RETIRED_FRAME_INDEXES_KEPT) {
        retired_frame_indexes[retired_frame_index_count++] = f->index;
        if (retired_frame_index_count > RETIRED_FRAME_INDEXES_KEPT) {
            free_frame_indexes[free_frame_index_count++] = retired_frame_indexes[0];
            retired_frame_index_count--;
            std::memmove(retired_frame_indexes, retired_frame_indexes + 1, retired_frame_index_count * sizeof(uint32_t));
        }
    } else {
        free_frame_indexes[free_frame_index_count++] = f->index;
    }
    f->capacity = 0;
    f->condemned = 0;
    try {
        platform::virtual_decommit(range, slot_range_bytes());
    } catch (const PlatformFault&) {
        fire(Err::internal_wrong_mem);
    }
}

namespace {

// The frame a node is taken from when the current one has none free: the
// first with a free node that is not being emptied, else a new one.
[[gnu::noinline]] NodeFrame* node_frame_with_room() {
    NodeFrame* f = nullptr;
    for (NodeFrame* g = memory.first_node_frame; g; g = g->next)
        if (g->free_head != 0 && !g->condemned) {
            f = g;
            break;
        }
    if (!f) f = node_frame_make(NODES_PER_FRAME);
    memory.current_node_frame = f;
    return f;
}

// Takes a node without counting it: a new series counts its node with its
// buffer, in one step.
[[gnu::always_inline]] inline NodeId take_node() {
    NodeFrame* f = memory.current_node_frame;
    if (!f || f->free_head == 0) [[unlikely]] f = node_frame_with_room();
    NodeId n = f->free_head;
    f->free_head = static_cast<NodeId>(node_slots[n] >> 1);
    node_slots[n] = 0;
    f->used++;
    return n;
}

} // namespace

NodeId alloc_node() {
    NodeId n = take_node();
    note_allocation(NODE_BYTES);
    return n;
}

void node_keep_in_place(NodeId n) {
    if (NodeFrame* f = node_frame_of(n)) f->fixed = 1;
}

void node_frame_evacuate(NodeFrame* f, void (*moved)(NodeId from, NodeId to)) {
    f->condemned = 1;
    if (memory.current_node_frame == f) memory.current_node_frame = nullptr;
    const NodeId first = f->first_id();
    for (NodeId n = first; n < first + f->capacity && f->used > 0; n++) {
        if (node_is_free(n)) continue;
        const uintptr_t buffer = node_slots[n];
        const NodeId to = alloc_node();
        node_slots[to] = buffer;
        if (buffer) reinterpret_cast<SeriesBuffer*>(buffer)->node = to;
        f->used--;
        moved(n, to);
    }
}

void node_free(NodeFrame* f, NodeId n) {
    node_slots[n] = (uintptr_t(f->free_head) << 1) | 1;
    f->free_head = n;
    f->used--;
}

void node_frames_after_collection() {
    NodeFrame* f = memory.first_node_frame;
    while (f) {
        NodeFrame* next = f->next;
        if (f->used == 0 || f->condemned) node_frame_release(f);
        f = next;
    }
    for (f = memory.first_node_frame; f; f = f->next)
        if (f->free_head != 0) {
            memory.current_node_frame = f;
            break;
        }
    for (f = memory.first_node_frame; f; f = f->next) {
        f->stability = (f->stability << 1) | (f->used == f->used_at_last ? 1u : 0u);
        f->used_at_last = f->used;
        if (f->hold) f->hold--;
    }
}

// --- Series frames ---------------------------------------------------------

SeriesFrame* series_frame_make() {
    uint32_t size = memory.next_series_frame_size;
    if (size < memory.big_threshold) memory.next_series_frame_size = size * 2;
    auto* f = static_cast<SeriesFrame*>(os_frame_take(size + sizeof(SeriesFrame), true));
    f->size = size + sizeof(SeriesFrame);
    f->free = f->first();
    f->end = f->first() + size;
    f->reserved = 0;
    // Keep the list in address order.
    SeriesFrame* after = nullptr;
    for (SeriesFrame* g = memory.first_series_frame; g && g < f; g = g->next) after = g;
    f->prev = after;
    f->next = after ? after->next : memory.first_series_frame;
    if (after) after->next = f;
    else memory.first_series_frame = f;
    if (f->next) f->next->prev = f;
    else memory.last_series_frame = f;
    return f;
}

void series_frame_release(SeriesFrame* f) {
    if (f->prev) f->prev->next = f->next;
    else memory.first_series_frame = f->next;
    if (f->next) f->next->prev = f->prev;
    else memory.last_series_frame = f->prev;
    if (memory.current_series_frame == f) memory.current_series_frame = memory.first_series_frame;
    os_frame_park(f);
}

namespace {

// The frame a small buffer of `need` bytes goes into when the current one
// has no room: the first with room, else a new one.
[[gnu::noinline]] SeriesFrame* series_frame_with_room(uint64_t need) {
    SeriesFrame* f = nullptr;
    for (SeriesFrame* g = memory.first_series_frame; g; g = g->next)
        if (fits(g, need)) {
            f = g;
            break;
        }
    if (!f) {
        f = series_frame_for(need);
    } else if (uint64_t(f->end - f->free) < SERIES_FRAME_MIN_FREE) {
        // Do not settle in a nearly full frame.
        f = series_frame_for(need);
    }
    memory.current_series_frame = f;
    return f;
}

// Compiled into both makers of buffers: a new series is the most frequent
// allocation of all.
// also_counted: bytes allocated with the buffer (its node) that are counted
// with it.
[[gnu::always_inline]] inline SeriesBuffer* new_buffer(uint64_t count, uint32_t unit, int64_t offset,
                                                       uint32_t also_counted) {
    uint32_t bytes = checked_bytes(count, unit);
    uint64_t need = uint64_t(bytes) + SERIES_OVERHEAD;
    SeriesBuffer* b;
    note_allocation(need + also_counted);
    if (need >= memory.big_threshold) [[unlikely]] {
        b = big_frame_alloc(bytes);
        init_buffer(b, bytes, unit, offset, SERIES_BIG);
        return b;
    }
    SeriesFrame* f = memory.current_series_frame;
    if (!f || !fits(f, need)) [[unlikely]] f = series_frame_with_room(need);
    b = reinterpret_cast<SeriesBuffer*>(f->free);
    memory_unpoison(b, need);
    f->free += need;
    init_buffer(b, bytes, unit, offset, 0);
    return b;
}

} // namespace

SeriesBuffer* alloc_series_buffer(uint64_t count, uint32_t unit, int64_t offset) {
    return new_buffer(count, unit, offset, 0);
}

namespace {

// A buffer behind a new node. Compiled into each maker of a new series, so
// a copy pays no call of its own.
[[gnu::always_inline]] inline NodeId new_series(uint64_t count, uint32_t unit, int64_t offset) {
    NodeId n = take_node();
    SeriesBuffer* b;
    try {
        b = new_buffer(count, unit, offset, NODE_BYTES);
    } catch (...) {
        node_free(node_frame_of(n), n);
        throw;
    }
    b->node = n;
    set_node_buffer(n, b);
    return n;
}

} // namespace

NodeId alloc_series(uint64_t count, uint32_t unit, int64_t offset) { return new_series(count, unit, offset); }

NodeId alloc_cells(uint32_t n) { return alloc_series(n, 16, 0); }

NodeId alloc_unset_cells(uint32_t n) {
    NodeId node = alloc_cells(n ? n : 1);
    SeriesBuffer* b = node_buffer(node);
    Cell* c = reinterpret_cast<Cell*>(b->data());
    for (uint32_t i = 0; i < b->size / 16; i++) make_unset(&c[i]);
    return node;
}

NodeId alloc_bytes(uint32_t n) { return alloc_series(n ? n : 16, 1, 0); }

NodeId alloc_string_buffer(uint32_t n, uint32_t unit) {
    if (n == 0) n = 16 / (unit ? unit : 1);
    return alloc_series(n, unit, 0);
}

NodeId alloc_bytes_filled(uint32_t n, uint8_t byte) {
    NodeId node = alloc_bytes(n);
    SeriesBuffer* b = node_buffer(node);
    std::memset(b->data(), byte, b->size);
    return node;
}

NodeId alloc_heap_series(uint64_t count, uint32_t unit, int64_t offset) {
    uint32_t bytes = checked_bytes(count, unit);
    note_allocation(uint64_t(bytes) + SERIES_OVERHEAD);
    void* p = std::aligned_alloc(16, round16(uint64_t(bytes) + SERIES_OVERHEAD));
    if (!p) report_runtime_error(94, __builtin_return_address(0));
    auto* b = static_cast<SeriesBuffer*>(p);
    init_buffer(b, bytes, unit, offset, SERIES_HEAP);
    NodeId n = alloc_node();
    b->node = n;
    set_node_buffer(n, b);
    heap_series().push_back(b);
    return n;
}

void set_series_flags(NodeId node, uint32_t bits) { node_buffer(node)->flags |= bits; }

SeriesBuffer* expand_series_buffer(SeriesBuffer* b, int64_t new_size) {
    if (new_size == 0) new_size = int64_t(b->size) * 2;
    if (new_size <= 0) fire(Err::internal_no_memory);
    series_changed(b);
    uint32_t unit = b->unit() ? b->unit() : 1;
    SeriesBuffer* nb = alloc_series_buffer(uint64_t(new_size) / unit, unit, 0);
    NodeId node = b->node;
    uint32_t placement = nb->flags & SERIES_BIG;
    nb->flags = (b->flags & ~(SERIES_BIG | SERIES_HEAP)) | placement;
    nb->node = node;
    // A smaller size keeps what fits: the tail never passes the end of the data.
    nb->tail = nb->head + (b->used() < nb->size ? b->used() : nb->size);
    if (node) set_node_buffer(node, nb);
    b->node = 0;
    b->flags &= ~SERIES_IN_USE;
    return nb;
}

SeriesBuffer* expand_series(SeriesBuffer* b, int64_t new_size) {
    SeriesBuffer* nb = expand_series_buffer(b, new_size);
    std::memcpy(nb->head_ptr(), b->head_ptr(), nb->used());
    return nb;
}

SeriesBuffer* grow_series(SeriesBuffer* b, int64_t new_size) {
    if (!(b->flags & SERIES_BIG) || new_size <= int64_t(b->size)) return expand_series(b, new_size);
    const uint32_t unit = b->unit() ? b->unit() : 1;
    const uint32_t bytes = checked_bytes(uint64_t(new_size) / unit, unit);
    // Counted as a new buffer of that size, as an expansion is.
    note_allocation(uint64_t(bytes) + SERIES_OVERHEAD);
    series_changed(b);
    BigFrame* f = reinterpret_cast<BigFrame*>(b) - 1;
    BigFrame* prev = nullptr;
    for (BigFrame* g = memory.big_frames; g != f; g = g->next) prev = g;
    auto* g = static_cast<BigFrame*>(os_frame_grow(f, sizeof(BigFrame) + SERIES_OVERHEAD + bytes));
    if (prev) prev->next = g;
    else memory.big_frames = g;
    if (memory.last_big_frame == f) memory.last_big_frame = g;
    g->request = bytes;
    SeriesBuffer* nb = g->buffer();
    nb->size = bytes;
    if (nb->node) set_node_buffer(nb->node, nb);
    return nb;
}

SeriesBuffer* expand_series_filled(SeriesBuffer* b, int64_t new_size, uint8_t byte) {
    uint32_t old_size = b->size;
    SeriesBuffer* nb = grow_series(b, new_size);
    if (nb->size > old_size) std::memset(nb->data() + old_size, byte, nb->size - old_size);
    return nb;
}

namespace {
// A big buffer about to take `bytes` at its start at once: its pages are
// faulted in at one call rather than one fault at each (a no-op for pages
// already there, as in a frame parked after an earlier one).
void fill_pages(SeriesBuffer* b, uint32_t bytes) {
    if (!(b->flags & SERIES_BIG) || bytes < 16 * platform::PAGE_SIZE) return;
    const uintptr_t from = reinterpret_cast<uintptr_t>(b->data()) & ~uintptr_t(platform::PAGE_SIZE - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(b->data()) + bytes + platform::PAGE_SIZE - 1) &
                         ~uintptr_t(platform::PAGE_SIZE - 1);
    platform::virtual_populate(reinterpret_cast<void*>(from), to - from);
}
} // namespace

NodeId copy_series_buffer(SeriesBuffer* b) {
    NodeId n = alloc_series(b->size, 1, 0);
    SeriesBuffer* nb = node_buffer(n);
    uint32_t placement = nb->flags & SERIES_BIG;
    nb->flags = (b->flags & ~(SERIES_BIG | SERIES_HEAP | SERIES_MARK)) | placement | SERIES_IN_USE;
    fill_pages(nb, b->used());
    std::memcpy(nb->data(), b->head_ptr(), b->used());
    nb->tail = nb->head + b->used();
    return n;
}

// Allocation never moves a buffer: src stays valid across it.
NodeId copy_series_slice(NodeId node, uint32_t offset, uint32_t count) {
    SeriesBuffer* src = node_buffer(node);
    uint32_t unit = src->unit() ? src->unit() : 1;
    uint32_t bytes = count * unit;
    NodeId n = new_series(bytes, 1, 0);
    SeriesBuffer* dst = node_buffer(n);
    uint32_t placement = dst->flags & SERIES_BIG;
    dst->flags = (src->flags & ~(SERIES_OWNED | SERIES_BIG | SERIES_HEAP | SERIES_MARK)) | placement | SERIES_IN_USE;
    const uint8_t* from = src->head_ptr() + size_t(offset) * unit;
    fill_pages(dst, bytes);
    // A short piece (a word, a field) goes as one 16-byte block rather than a
    // call of memcpy: buffers hold whole 16-byte units, so when the source has
    // 16 bytes from there the block stays within both buffers.
    if (bytes - 1 < 16 && from + 16 <= src->end_ptr()) std::memcpy(dst->data(), from, 16);
    else std::memcpy(dst->data(), from, bytes);
    dst->tail = bytes;
    return n;
}

// --- Big frames ------------------------------------------------------------

SeriesBuffer* big_frame_alloc(uint64_t size) {
    const uint64_t bytes = sizeof(BigFrame) + SERIES_OVERHEAD + size;
    auto* f = static_cast<BigFrame*>(os_frame_take(bytes));
    f->next = nullptr;
    f->zero = 0;
    f->request = static_cast<uint32_t>(size);
    if (memory.last_big_frame) memory.last_big_frame->next = f;
    else memory.big_frames = f;
    memory.last_big_frame = f;
    return f->buffer();
}

void big_frame_free(SeriesBuffer* b) {
    BigFrame* prev = nullptr;
    for (BigFrame* f = memory.big_frames; f; prev = f, f = f->next) {
        if (f->buffer() != b) continue;
        if (prev) prev->next = f->next;
        else memory.big_frames = f->next;
        if (memory.last_big_frame == f) memory.last_big_frame = prev;
        os_frame_park(f);
        return;
    }
}

void big_frames_sweep(void (*free_node)(NodeId)) {
    BigFrame* prev = nullptr;
    BigFrame* f = memory.big_frames;
    while (f) {
        BigFrame* next = f->next;
        SeriesBuffer* b = f->buffer();
        if (b->flags & SERIES_MARK) {
            b->flags &= ~SERIES_MARK;
            prev = f;
        } else {
            if (b->node && free_node) free_node(b->node);
            if (prev) prev->next = next;
            else memory.big_frames = next;
            if (memory.last_big_frame == f) memory.last_big_frame = prev;
            os_frame_park(f);
        }
        f = next;
    }
}

uint64_t heap_series_sweep(void (*free_node)(NodeId)) {
    auto& list = heap_series();
    size_t kept = 0;
    uint64_t live = 0;
    for (SeriesBuffer* b : list) {
        if ((b->flags & SERIES_MARK) && b->node) {
            b->flags &= ~SERIES_MARK;
            list[kept++] = b;
            live += b->size + SERIES_OVERHEAD;
            continue;
        }
        if (b->node && free_node) free_node(b->node);
        std::free(b);
    }
    list.resize(kept);
    return live;
}

namespace {

constexpr uint64_t MIN_ROOM_TO_FILL = 52429;

// Where compaction puts the next live run.
struct CompactTarget {
    SeriesFrame* frame = nullptr;
    uint8_t* cursor = nullptr;
};

// Moves the buffers in [from, to) to dest and re-points their nodes. A run
// that stays where it is keeps its nodes: each live buffer's node already
// names it (marking reached it through that node).
void move_run(uint8_t* from, uint8_t* to, uint8_t* dest) {
    if (dest == from) return;
    size_t n = size_t(to - from);
    memory_unpoison(dest, n);
    std::memmove(dest, from, n);
    for (uint8_t* p = dest; p < dest + n;) {
        auto* b = reinterpret_cast<SeriesBuffer*>(p);
        set_node_buffer(b->node, b);
        p += b->size + SERIES_OVERHEAD;
    }
}

inline bool buffer_live(const SeriesBuffer* b) {
    return (b->flags & SERIES_MARK) && (b->flags & SERIES_IN_USE) && b->node != 0;
}

// A frame's live bytes and its first dead buffer (its end when none is
// dead). The live buffers before that one lose their marks on the way, so a
// frame with nothing dead is read once.
struct FrameCensus {
    uint64_t live = 0;
    uint8_t* first_dead = nullptr;
};

// Each step's address hangs on the size read in the step before, and the
// processor's own prefetching stops at page ends: the walk asks for the
// lines a page ahead of it, which halves what reading a large heap costs.
constexpr size_t CENSUS_PREFETCH = 4096;

FrameCensus frame_census(SeriesFrame* f) {
    uint8_t* p = f->first();
    for (; p < f->free;) {
        auto* b = reinterpret_cast<SeriesBuffer*>(p);
        __builtin_prefetch(p + CENSUS_PREFETCH, 1);
        if (!buffer_live(b)) break;
        b->flags &= ~SERIES_MARK;
        p += b->size + SERIES_OVERHEAD;
    }
    FrameCensus c{uint64_t(p - f->first()), p};
    while (p < f->free) {
        auto* b = reinterpret_cast<SeriesBuffer*>(p);
        __builtin_prefetch(p + CENSUS_PREFETCH);
        const uint64_t len = b->size + SERIES_OVERHEAD;
        if (buffer_live(b)) c.live += len;
        p += len;
    }
    return c;
}

// Whether a frame's live buffers may leave it for room before it: it holds
// dead ones, and its live bytes fill less than three quarters of it. Moving
// a fuller frame's buffers elsewhere would give back no frame, only move the
// same bytes again at the next collection; so while a heap is built up its
// buffers stay where they are, however often it is collected.
bool frame_sparse(uint64_t live, uint64_t capacity, bool any_dead) {
    return any_dead && live * 4 < capacity * 3;
}

} // namespace

uint64_t series_frames_compact(void (*free_node)(NodeId), uint64_t* freed) {
    uint64_t live = 0;
    CompactTarget target;
    SeriesFrame* f = memory.first_series_frame;
    while (f) {
        SeriesFrame* next = f->next;
        const FrameCensus census = frame_census(f);
        // Only a sparse frame's buffers leave it, for room before it; any
        // other frame keeps its buffers, sliding down over its own dead ones,
        // so the survivors of a heap being built up stay where they are.
        // A previous frame with little room left is not worth filling either.
        const bool any_dead = census.first_dead < f->free;
        if (!frame_sparse(census.live, uint64_t(f->end - f->first()), any_dead) || !target.frame ||
            uint64_t(target.frame->end - target.cursor) < MIN_ROOM_TO_FILL) {
            if (target.frame) target.frame->free = target.cursor;
            // The buffers before the first dead one stay where they are.
            live += uint64_t(census.first_dead - f->first());
            target = CompactTarget{f, census.first_dead};
        }
        uint8_t* p = target.frame == f ? census.first_dead : f->first();
        while (p < f->free) {
            // Gather a run of live buffers (those before the first dead one
            // have lost their marks already).
            uint8_t* run = p;
            while (p < f->free) {
                auto* b = reinterpret_cast<SeriesBuffer*>(p);
                if (p >= census.first_dead && !buffer_live(b)) break;
                b->flags &= ~SERIES_MARK;
                p += b->size + SERIES_OVERHEAD;
            }
            // Place it: into the target frame as far as whole buffers fit,
            // the rest at the start of the free space of its own frame.
            while (run < p) {
                if (target.frame != f) {
                    uint64_t room = uint64_t(target.frame->end - target.cursor);
                    uint8_t* cut = run;
                    while (cut < p) {
                        uint64_t len = reinterpret_cast<SeriesBuffer*>(cut)->size + SERIES_OVERHEAD;
                        if (uint64_t(cut - run) + len > room) break;
                        cut += len;
                    }
                    if (cut > run) {
                        move_run(run, cut, target.cursor);
                        live += uint64_t(cut - run);
                        target.cursor += cut - run;
                        run = cut;
                    }
                    if (run < p) {
                        target.frame->free = target.cursor;
                        target = CompactTarget{f, f->first()};
                    }
                    continue;
                }
                move_run(run, p, target.cursor);
                live += uint64_t(p - run);
                target.cursor += p - run;
                run = p;
            }
            // Skip the dead buffers that follow.
            while (p < f->free) {
                auto* b = reinterpret_cast<SeriesBuffer*>(p);
                if (buffer_live(b)) break;
                uint64_t len = b->size + SERIES_OVERHEAD;
                if (b->node && (b->flags & SERIES_IN_USE) && free_node && node_buffer(b->node) == b) free_node(b->node);
                *freed += len;
                p += len;
            }
        }
        if (target.frame != f) {
            // Everything moved out: the frame is empty.
            f->free = f->first();
            if (next) {
                series_frame_release(f);
            } else {
                memory_poison(f->first(), size_t(f->end - f->first()));
            }
        }
        f = next;
    }
    if (target.frame) {
        target.frame->free = target.cursor;
        memory_poison(target.cursor, size_t(target.frame->end - target.cursor));
    }
    // Frames between the target and the end that were compacted in place.
    for (SeriesFrame* g = memory.first_series_frame; g; g = g->next)
        if (g != target.frame) memory_poison(g->free, size_t(g->end - g->free));
    memory.current_series_frame = memory.first_series_frame;
    return live;
}

namespace {
// Retired frames stay mapped but inaccessible for a while; then their pages,
// still held, take later copies: fresh pages for each copy of the heap, at
// every collection, cost more than the rest of the collection together.
struct Retired {
    void* base;
    size_t size;
};
std::vector<Retired>& retired_frames() {
    static auto* list = new std::vector<Retired>;
    return *list;
}
std::vector<Retired>& aged_frames() {
    static auto* list = new std::vector<Retired>;
    return *list;
}
constexpr size_t RETIRED_KEPT = 24;

void retire_series_frame(SeriesFrame* f) {
    if (f->prev) f->prev->next = f->next;
    else memory.first_series_frame = f->next;
    if (f->next) f->next->prev = f->prev;
    else memory.last_series_frame = f->prev;
    uint8_t* base = reinterpret_cast<uint8_t*>(f) - OS_FRAME_PREFIX;
    size_t rounded = *reinterpret_cast<uint64_t*>(base);
    memory.total -= rounded;
    memory_unpoison(base, rounded);
    platform::virtual_guard(base, rounded);
    auto& list = retired_frames();
    list.push_back(Retired{base, rounded});
    if (list.size() > RETIRED_KEPT) {
        aged_frames().push_back(list.front());
        list.erase(list.begin());
    }
}

// Frames retired long enough ago are parked for this collection's copies.
void park_aged_frames() {
    for (const Retired& r : aged_frames()) {
        platform::virtual_commit(r.base, r.size);
        memory.total += r.size;
        os_frame_park(static_cast<uint8_t*>(r.base) + OS_FRAME_PREFIX);
    }
    aged_frames().clear();
}
} // namespace

void series_frames_relocate_all() {
    // No frame released just now takes a copy: a pointer kept into one must
    // fault, not read the frame given out again. Frames retired long ago do.
    parked_frames_release();
    park_aged_frames();
    std::vector<SeriesFrame*> old;
    for (SeriesFrame* f = memory.first_series_frame; f; f = f->next) old.push_back(f);
    memory.current_series_frame = nullptr;
    // New frames of the same sizes, so the copies always fit.
    std::vector<SeriesFrame*> fresh;
    for (SeriesFrame* f : old) {
        uint32_t saved = memory.next_series_frame_size;
        memory.next_series_frame_size = uint32_t(f->size - sizeof(SeriesFrame));
        fresh.push_back(series_frame_make());
        memory.next_series_frame_size = saved;
    }
    for (size_t i = 0; i < old.size(); i++) {
        SeriesFrame* f = old[i];
        SeriesFrame* g = fresh[i];
        for (uint8_t* p = f->first(); p < f->free;) {
            auto* b = reinterpret_cast<SeriesBuffer*>(p);
            size_t len = b->size + SERIES_OVERHEAD;
            if (b->node && (b->flags & SERIES_IN_USE) && node_buffer(b->node) == b) {
                std::memcpy(g->free, p, len);
                set_node_buffer(b->node, reinterpret_cast<SeriesBuffer*>(g->free));
                g->free += len;
            }
            p += len;
        }
    }
    for (SeriesFrame* f : old) retire_series_frame(f);
    for (SeriesFrame* g : fresh) memory_poison(g->free, size_t(g->end - g->free));
    memory.current_series_frame = memory.first_series_frame;
}

void memory_free_all() {
    while (memory.first_node_frame) node_frame_release(memory.first_node_frame);
    while (memory.first_series_frame) series_frame_release(memory.first_series_frame);
    while (memory.big_frames) {
        BigFrame* f = memory.big_frames;
        memory.big_frames = f->next;
        os_frame_free(f);
    }
    parked_frames_release();
    memory.last_big_frame = nullptr;
    memory.current_node_frame = nullptr;
    memory.current_series_frame = nullptr;
    memory.next_series_frame_size = memory.initial_series_frame_size;
    memory.live = 0;
}

} // namespace kem
