/*
 * Exercises the runtime's memory manager through its global `memory` state: node frames, series
 * frames, big frames, heap series, expansion, sweeping and compaction. A series is reached through
 * a node, whose slot holds the address of the current buffer, so the tests keep the node id and
 * look the buffer up again after anything that may move it. Frames are linked in lists, and the
 * tests read the list ends, the current-frame pointers and the byte totals directly to check the
 * bookkeeping after each operation. The exact totals depend on the fixture emptying those lists
 * before and after a test. Collection is not run as a whole here: tests set mark flags by hand and
 * call the sweep, compaction and after-collection steps themselves.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <vector>
#include "runtime/core/errors.h"
#include "runtime/core/memory.h"
#include "runtime/platform/exit.h"

using namespace kem;

namespace {

// Every test starts with no frames at all and the collector switched off, so
// frame counts, sizes and the memory total are exact whatever ran before.
class Memory : public ::testing::Test {
protected:
    // memory_init comes first, then everything is released, so the test body starts with null
    // frame pointers and a total of 0. The switch is replaced by a default-constructed one so that
    // a request recorded by an earlier test cannot satisfy an expectation here.
    void SetUp() override {
        memory_init();
        memory_free_all();
        collector_switch = CollectorSwitch{};
        // Every new frame asks for a collection unless a test says otherwise.
        memory.allocated = 0;
        memory.budget = 0;
    }
    void TearDown() override {
        // The limit is cleared here because SetUp does not touch it. A test that stops early at a
        // failed assertion would otherwise leave later tests running under its limit.
        memory.series_limit = 0;
        memory_free_all();
        collector_switch = CollectorSwitch{};
    }
};

constexpr uint64_t MB = 0x100000;
// The amount memory.total rises by when one node frame is made. A frame is measured in
// pointer-sized words, hence the multiplication.
constexpr uint64_t NODE_FRAME_BYTES = uint64_t(NODE_FRAME_STRIDE) * sizeof(uintptr_t);

// Works because 4096 is a power of two: adding 4095 carries into the next page unless n is already
// a multiple. 1 gives 4096, 4096 stays 4096, and 4097 gives 8192.
uint64_t page_round(uint64_t n) { return (n + 4095) & ~uint64_t(4095); }
// A series frame hands out memory by advancing `free` towards `end`, so the distance between them
// is what a new buffer and its header can still take.
uint64_t frame_room(SeriesFrame* f) { return uint64_t(f->end - f->free); }
// Counts from first(), past the frame's own header, so a fresh first frame measures exactly 1 MB
// although f->size is larger by sizeof(SeriesFrame).
uint64_t frame_data_size(SeriesFrame* f) { return uint64_t(f->end - f->first()); }

int count_node_frames() {
    int n = 0;
    for (NodeFrame* f = memory.first_node_frame; f; f = f->next) n++;
    return n;
}

// Collects the frames in list order, which lets tests check the sorting by address as well as the
// number of frames.
std::vector<SeriesFrame*> series_frames() {
    std::vector<SeriesFrame*> v;
    for (SeriesFrame* f = memory.first_series_frame; f; f = f->next) v.push_back(f);
    return v;
}

// The range is half open: a pointer equal to `end` is outside. Testing the address of a buffer's
// header is enough to tell which frame it lives in.
bool frame_holds(SeriesFrame* f, const void* p) {
    auto* b = static_cast<const uint8_t*>(p);
    return b >= f->first() && b < f->end;
}

// Fills the current series frame with one buffer so that exactly `left` bytes stay free.
void fill_current_frame(uint64_t left) {
    // The buffer uses up its header as well as its bytes, so both are subtracted from the room.
    // With 1048552 bytes free and 40000 to be left, the buffer is 1048552 - 40000 - 24 = 1008528
    // bytes. A failed ASSERT returns from this helper only; the calling test goes on.
    uint64_t room = frame_room(memory.current_series_frame);
    ASSERT_GE(room, left + SERIES_OVERHEAD);
    uint64_t bytes = room - left - SERIES_OVERHEAD;
    // Buffer sizes are rounded up to 16, so any other remainder would take more than was computed
    // and leave less than `left`.
    ASSERT_EQ(bytes % 16, 0u) << "choose a remainder that keeps the buffer a multiple of 16";
    alloc_series(bytes, 1, 0);
    ASSERT_EQ(frame_room(memory.current_series_frame), left);
}

// Receives the nodes reported by a sweep or compaction, in the order reported. It outlives a test,
// so one that compares the whole vector has to clear it first. The callback only records the id;
// it does not give the node back to its frame.
std::vector<NodeId> freed_by_sweep;
void record_freed(NodeId n) { freed_by_sweep.push_back(n); }

} // namespace

// --- Node frames --------------------------------------------------------------

TEST_F(Memory, NodesComeFromFramesOfTenThousand) {
    // The set proves that ids are distinct, also across the frame boundary: its final size is one
    // more than a frame's capacity only if no id was handed out twice.
    std::set<NodeId> seen;
    NodeId first = alloc_node();
    NodeFrame* f1 = memory.current_node_frame;
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->capacity, NODES_PER_FRAME);
    EXPECT_EQ(first, f1->first_id());
    EXPECT_NE(first, 0u) << "node 0 means no node";
    EXPECT_EQ(node_slots[first], 0u) << "a taken node is cleared";
    EXPECT_FALSE(node_is_free(first));
    EXPECT_TRUE(node_is_free(first + 1));
    seen.insert(first);
    for (uint32_t i = 1; i < NODES_PER_FRAME; i++) {
        NodeId n = alloc_node();
        EXPECT_TRUE(f1->owns(n));
        seen.insert(n);
    }
    EXPECT_EQ(f1->used, NODES_PER_FRAME);
    // Id 0 doubles as the end of the free list, which is why no real node may have it.
    EXPECT_EQ(f1->free_head, 0u);
    EXPECT_EQ(count_node_frames(), 1);

    // The first frame has nothing left, so this one allocation has to append a second frame and
    // make it current.
    NodeId next = alloc_node();
    NodeFrame* f2 = memory.current_node_frame;
    EXPECT_NE(f2, f1);
    EXPECT_TRUE(f2->owns(next));
    EXPECT_EQ(node_frame_of(next), f2);
    EXPECT_EQ(node_frame_of(first), f1);
    EXPECT_EQ(memory.first_node_frame, f1);
    EXPECT_EQ(memory.last_node_frame, f2);
    EXPECT_EQ(f1->next, f2);
    EXPECT_EQ(f2->prev, f1);
    EXPECT_TRUE(seen.insert(next).second);
    EXPECT_EQ(seen.size(), NODES_PER_FRAME + 1);
}

// The order of search is: the current frame while it has a free node, then the list from its first
// frame, skipping condemned ones, and only then a new frame. The test forces each step by filling
// the frame that would otherwise serve.
TEST_F(Memory, FreedNodesAreReusedFromTheFirstFrameWithRoom) {
    std::vector<NodeId> a;
    for (uint32_t i = 0; i < NODES_PER_FRAME; i++) a.push_back(alloc_node());
    NodeFrame* f1 = memory.current_node_frame;
    NodeId in_f2 = alloc_node();
    NodeFrame* f2 = memory.current_node_frame;

    EXPECT_TRUE(f2->owns(in_f2));

    // f1 was completely full, so this node becomes the only entry on its free list. That is what
    // lets the last step expect exactly a[500] back.
    node_free(f1, a[500]);
    EXPECT_TRUE(node_is_free(a[500]));
    EXPECT_EQ(f1->used, NODES_PER_FRAME - 1);
    EXPECT_EQ(f1->free_head, a[500]);
    // The current frame still has room, so it keeps serving.
    EXPECT_TRUE(f2->owns(alloc_node()));
    while (f2->free_head) alloc_node();

    // Current frame full: a condemned frame is passed over even with a free node.
    f1->condemned = 1;
    // f2 is full and f1 is condemned, so neither can serve and a third frame has to be made, even
    // though f1 has a free node.
    NodeId n = alloc_node();
    NodeFrame* f3 = memory.current_node_frame;
    EXPECT_TRUE(f3->owns(n));
    EXPECT_NE(f3, f1);
    EXPECT_NE(f3, f2);

    // Otherwise the search from the first frame finds the freed node.
    f1->condemned = 0;
    while (f3->free_head) alloc_node();
    // Finding the node in f1 also makes f1 the current frame, and no fourth frame appears.
    EXPECT_EQ(alloc_node(), a[500]);
    EXPECT_EQ(memory.current_node_frame, f1);
    EXPECT_EQ(f1->used, NODES_PER_FRAME);
    EXPECT_EQ(count_node_frames(), 3);
}

// Each of the three frames meets a different fate: one is kept because it still has nodes and is
// not condemned, one goes because it is empty, and one goes because it is condemned, although
// every node in it is taken.
TEST_F(Memory, NodeFramesAfterCollectionReleaseEmptyAndCondemnedFrames) {
    std::vector<NodeId> nodes;
    for (uint32_t i = 0; i < 3 * NODES_PER_FRAME; i++) nodes.push_back(alloc_node());
    NodeFrame* f1 = memory.first_node_frame;
    NodeFrame* f2 = f1->next;
    NodeFrame* f3 = f2->next;
    ASSERT_EQ(memory.current_node_frame, f3);
    // f1 keeps 5 nodes, f2 is emptied, f3 stays full but is condemned.
    for (NodeId n : nodes)
        if (f2->owns(n) || (f1->owns(n) && n >= f1->first_id() + 5)) node_free(node_frame_of(n), n);
    f3->condemned = 1;
    // Read before the call, so that the later comparisons show exactly two node frames leaving the
    // total.
    uint64_t total = memory.total;
    uint32_t f2_first = f2->first_id();

    // The call also has to move the current pointer: it was f3, which is released here.
    node_frames_after_collection();
    EXPECT_EQ(count_node_frames(), 1);
    EXPECT_EQ(memory.first_node_frame, f1);
    EXPECT_EQ(memory.last_node_frame, f1);
    EXPECT_EQ(memory.current_node_frame, f1) << "the first frame with a free node";
    EXPECT_EQ(memory.total, total - 2 * NODE_FRAME_BYTES);
    EXPECT_EQ(f1->stability, 0u) << "used count changed since the last collection (0)";
    EXPECT_EQ(f1->used_at_last, 5u);

    node_frames_after_collection();
    EXPECT_EQ(f1->stability, 1u);
    // A change from 5 to 6 used nodes still raises the stability, while the earlier jump from 0 to
    // 5 set it to 0. A difference of a single node therefore does not count as a disturbance.
    alloc_node();
    node_frames_after_collection();
    EXPECT_EQ(f1->stability, 2u);
    EXPECT_EQ(f1->used_at_last, 6u);

    // A released frame's range of ids is taken again by the next new frame;
    // the stress build lets released ranges wait, so that a stale id faults.
    while (f1->free_head) alloc_node();
    NodeId again = alloc_node();
    NodeFrame* f = memory.current_node_frame;
    EXPECT_NE(f, f1);
#ifdef KEM_GC_STRESS
    EXPECT_FALSE(f->first_id() == f2_first || f->first_id() == f3->first_id());
#else
    EXPECT_TRUE(f->first_id() == f2_first || f->first_id() == f3->first_id());
#endif
    EXPECT_EQ(again, f->first_id());
    // A frame made in a released range must start with fresh counters; keeping the old condemned
    // mark would make the allocator pass over it.
    EXPECT_EQ(f->used, 1u);
    EXPECT_EQ(f->condemned, 0u);
    EXPECT_EQ(f->stability, 0u);
    // Two frames were released and one has been made since, so the total is one frame below where
    // it started.
    EXPECT_EQ(memory.total, total - NODE_FRAME_BYTES);
}

// With its only node freed, the one frame is released and the current pointer must become null
// instead of pointing at it. The last allocation shows that a null current pointer simply leads to
// a new frame.
TEST_F(Memory, ReleasingEveryNodeFrameLeavesNoCurrentFrame) {
    NodeId n = alloc_node();
    node_free(memory.current_node_frame, n);
    node_frames_after_collection();
    EXPECT_EQ(memory.first_node_frame, nullptr);
    EXPECT_EQ(memory.current_node_frame, nullptr);
    EXPECT_NE(alloc_node(), 0u);
}

// --- Buffers ------------------------------------------------------------------

TEST_F(Memory, BufferSizesAreRoundedToSixteen) {
    // The size is count times unit, rounded up to a multiple of 16: 9 x 2 is 18 and becomes 32, 3
    // x 4 is 12 and becomes 16, and 1000 becomes 1008. Zero stays zero, so a buffer may consist of
    // a header alone.
    struct { uint64_t count; uint32_t unit; uint32_t size; } cases[] = {
        {0, 1, 0}, {1, 1, 16}, {16, 1, 16}, {17, 1, 32}, {9, 2, 32}, {3, 4, 16},
        {5, 4, 32}, {0, 16, 0}, {1, 16, 16}, {7, 16, 112}, {1000, 1, 1008},
    };
    for (auto& c : cases) {
        NodeId n = alloc_series(c.count, c.unit, 0);
        SeriesBuffer* b = node_buffer(n);
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.unit);
        EXPECT_EQ(b->size, c.size);
        // The unit is kept in the flags word next to the flag bits. Comparing the whole word also
        // proves that no other flag is set on a new buffer.
        EXPECT_EQ(b->flags, c.unit | SERIES_IN_USE | SERIES_NEW);
        EXPECT_EQ(b->node, n);
        EXPECT_EQ(b->head, 0u);
        EXPECT_EQ(b->tail, 0u);
        EXPECT_EQ(b->unit(), c.unit);
    }
}

// The byte and string helpers raise an empty request to 16 bytes, whereas alloc_cells(0) keeps
// size 0 as alloc_series does. Code that writes into a new buffer without checking its size can
// rely on this only for the first group.
TEST_F(Memory, SizeHelpersTurnZeroIntoSixteenBytes) {
    EXPECT_EQ(node_buffer(alloc_bytes(0))->size, 16u);
    EXPECT_EQ(node_buffer(alloc_bytes(20))->size, 32u);
    for (uint32_t unit : {1u, 2u, 4u}) {
        SeriesBuffer* b = node_buffer(alloc_string_buffer(0, unit));
        EXPECT_EQ(b->size, 16u) << unit;
        EXPECT_EQ(b->unit(), unit);
    }
    EXPECT_EQ(node_buffer(alloc_string_buffer(5, 4))->size, 32u);
    SeriesBuffer* c = node_buffer(alloc_cells(3));
    EXPECT_EQ(c->size, 48u);
    EXPECT_EQ(c->unit(), 16u);
    EXPECT_EQ(node_buffer(alloc_cells(0))->size, 0u);
}

TEST_F(Memory, HeadOffsets) {
    // An offset of -1 puts the head at half the rounded size, not half the requested one: 100 x 2
    // is 200, rounds to 208 and gives 104. An offset of 0 or more is taken as the head itself and
    // does not set SERIES_HEAD_MIDDLE.
    struct { uint64_t count; uint32_t unit; int64_t offset; uint32_t head; bool middle; } cases[] = {
        {10, 1, -1, 8, true},  {100, 2, -1, 104, true}, {64, 4, -1, 128, true},
        {4, 16, -1, 32, true}, {16, 1, 4, 4, false},    {0, 1, -1, 0, true},
    };
    for (auto& c : cases) {
        SeriesBuffer* b = node_buffer(alloc_series(c.count, c.unit, c.offset));
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.unit << " @" << c.offset);
        EXPECT_EQ(b->head, c.head);
        // A new buffer is empty wherever its head lies, so the tail starts at the head and not at
        // 0.
        EXPECT_EQ(b->tail, c.head);
        EXPECT_EQ((b->flags & SERIES_HEAD_MIDDLE) != 0, c.middle);
        EXPECT_EQ(b->head % c.unit, 0u) << "the head stays on a unit boundary";
    }
}

// Traced with the 24-byte header: a takes 40 bytes rounded to 48, so b starts at 72; b has no
// data, so c starts at 96; c holds 32 bytes, so the free pointer ends at 152. Nothing is padded
// between buffers, which is what lets a frame be walked from one header to the next.
TEST_F(Memory, BuffersArePackedWithTheHeaderStride) {
    SeriesBuffer* a = node_buffer(alloc_series(40, 1, 0));
    SeriesBuffer* b = node_buffer(alloc_series(0, 1, 0));
    SeriesBuffer* c = node_buffer(alloc_cells(2));
    auto* pa = reinterpret_cast<uint8_t*>(a);
    EXPECT_EQ(pa, memory.current_series_frame->first());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b), pa + 48 + SERIES_OVERHEAD);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c), reinterpret_cast<uint8_t*>(b) + SERIES_OVERHEAD);
    EXPECT_EQ(memory.current_series_frame->free, reinterpret_cast<uint8_t*>(c) + 32 + SERIES_OVERHEAD);
    // Node slots hold buffer addresses, which never carry the free tag.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) & 1, 0u);
}

TEST_F(Memory, OversizedRequestsRaiseNoMemory) {
    // The fixture leaves no node frame, so the count starts from 0 in that case. The failing calls
    // may make a frame, and it stays in place afterwards with no node taken.
    uint32_t used = memory.current_node_frame ? memory.current_node_frame->used : 0;
    try {
        alloc_series(0x80000000ull, 1, 0);
        FAIL() << "no error";
    } catch (const KemError& e) {
        EXPECT_EQ(e.id, Err::internal_no_memory);
    }
    try {
        // 0x10000000 x 16 is 0x100000000, which would wrap to 0 in 32 bits. The product has to be
        // judged in 64 bits, or this request would pass as an empty buffer.
        alloc_series(0x10000000ull, 16, 0);
        FAIL() << "no error";
    } catch (const KemError& e) {
        EXPECT_EQ(e.id, Err::internal_no_memory);
    }
    // The node taken for the failed buffer went back.
    EXPECT_EQ(memory.current_node_frame->used, used);
}

TEST_F(Memory, ASeriesLimitTurnsLargerRequestsIntoNoMemory) {
    // Looks the buffer up through the node at each call, because the buffer this node refers to is
    // replaced before the last use below.
    auto grow = [](NodeId n) { return expand_series(node_buffer(n), int64_t(4 * MB)); };
    auto no_memory = [](auto&& f) {
        try {
            f();
        } catch (const KemError& e) {
            return e.id == Err::internal_no_memory;
        }
        return false;
    };
    // The four bytes are content to compare later: they show that a refused growth has not touched
    // the buffer and that a successful one has copied it.
    NodeId n = alloc_series(16, 1, 0);
    SeriesBuffer* b = node_buffer(n);
    std::memcpy(b->head_ptr(), "abcd", 4);
    b->tail += 4;
    memory.series_limit = 3 * MB;
    uint32_t used = memory.current_node_frame->used;
    // Three ways of asking for 4 MB: growing a series, a new series and a heap series. All of them
    // have to respect the limit of 3 MB.
    EXPECT_TRUE(no_memory([&] { grow(n); }));
    EXPECT_TRUE(no_memory([&] { alloc_series(4 * MB, 1, 0); }));
    EXPECT_TRUE(no_memory([&] { alloc_heap_series(4 * MB / 16, 16, 0); }));
    // Nothing was taken and the series is as it was; requests within the
    // limit go on being served.
    EXPECT_EQ(memory.current_node_frame->used, used);
    EXPECT_EQ(node_buffer(n), b);
    EXPECT_EQ(std::memcmp(b->head_ptr(), "abcd", 4), 0);
    // The limit is inclusive: a request of exactly 3 MB is served. This growth moves the series,
    // so `b` is no longer its buffer from here on.
    EXPECT_EQ(expand_series(b, int64_t(3 * MB))->size, 3 * MB);
    EXPECT_NE(alloc_series(MB, 1, 0), 0u);
    // Without a limit the same growth succeeds.
    memory.series_limit = 0;
    SeriesBuffer* grown = grow(n);
    EXPECT_EQ(grown->size, 4 * MB);
    EXPECT_EQ(std::memcmp(grown->head_ptr(), "abcd", 4), 0);
}

// --- Big frames and series frames -------------------------------------------------

// Whatever is allocated counts, and the collection is asked for once the
// budget is spent, also while the frames still have room: where the room
// happens to be does not decide when a collection runs.
TEST_F(Memory, EveryKindOfAllocationCountsTowardTheBudget) {
    struct {
        const char* kind;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*allocate)();
        uint32_t bytes;  // what one allocation counts, its node included
    } cases[] = {
        {"small buffers in a frame with room", [] { alloc_series(1000, 1, 0); }, 1008 + SERIES_OVERHEAD + NODE_BYTES},
        {"buffers without a node", [] { alloc_series_buffer(1000, 1, 0); }, 1008 + SERIES_OVERHEAD},
        {"nodes", [] { alloc_node(); }, NODE_BYTES},
        {"heap series", [] { alloc_heap_series(100, 16, 0); }, 1600 + SERIES_OVERHEAD + NODE_BYTES},
        {"memory outside the frames", [] { note_external_alloc(5000); }, 5000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.kind);
        memory_free_all();
        collector_switch = CollectorSwitch{};
        // With the collector inactive no request would be recorded, and the check after the last
        // allocations could not succeed.
        collector_switch.active = true;
        // Makes the frames the small cases need before counting starts; the counter is set back to
        // 0 right after, so this allocation is not part of the sums.
        alloc_series(16, 1, 0);  // the first frame, 1 MB
        memory.allocated = 0;
        memory.budget = 256 * 1024;
        collector_switch.requested = false;
        const uint64_t rounds = memory.budget / c.bytes;
        // Starting at 1 leaves the count at (rounds - 1) x bytes, below the budget. For 5000
        // bytes: 262144 / 5000 is 52 rounds, so 51 calls count 255000.
        for (uint64_t i = 1; i < rounds; i++) c.allocate();
        EXPECT_FALSE(collector_switch.requested);
        EXPECT_EQ(memory.allocated, (rounds - 1) * c.bytes);
        // Two calls are needed because the division rounds down. With 5000 bytes the first reaches
        // 260000, still under 262144, and the second reaches 265000 and passes it.
        c.allocate();
        c.allocate();
        EXPECT_TRUE(collector_switch.requested);
        EXPECT_EQ(series_frames().size(), 1u) << "no new frame was needed";
    }
    // Memory noted as external has no frame behind it, so it is given back through its own call to
    // keep the count from reaching the next test.
    note_external_free(memory.external);
}

TEST_F(Memory, TheBudgetGrowsWithWhatSurvived) {
    // live before, allocated since, live now -> the next budget
    struct { const char* heap; uint64_t before, allocated, live, budget; } cases[] = {
        {"small: still collected after the floor", 0, 8 * MB, MB, BUDGET_FLOOR},
        {"churned: as much again as survived", 100 * MB, 100 * MB, 100 * MB, 100 * MB},
        {"shrinking", 100 * MB, 100 * MB, 60 * MB, 60 * MB},
        {"grew by less than half the allocation", 100 * MB, 100 * MB, 149 * MB, 149 * MB},
        {"built up: twice what survived", 100 * MB, 100 * MB, 150 * MB, 300 * MB},
        {"built up from nothing", 0, 8 * MB, 8 * MB, 16 * MB},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.heap);
        memory.live = c.before;
        memory.allocated = c.allocated;
        set_budget_after_collection(c.live);
        EXPECT_EQ(memory.budget, c.budget);
        EXPECT_EQ(memory.allocated, 0u);
        EXPECT_EQ(memory.live, c.live);
    }
}

TEST_F(Memory, RequestsReachingTwoMegabytesGetBigFrames) {
    // need = bytes + 24: 0x1FFFE0 bytes need 0x1FFFF8, just below 2 MB;
    // 0x1FFFE1 bytes round to 0x1FFFF0 and need 0x200008.
    // The budget is 0: every allocation asks for a collection when the
    // collector is enabled.
    struct { uint64_t bytes; bool active; bool big; bool requested; } cases[] = {
        {0x1FFFE0, true, false, true},
        {0x1FFFE1, false, true, false},
        {0x1FFFE1, true, true, true},
        {0x300000, true, true, true},
    };
    for (auto& c : cases) {
        memory_free_all();
        // A request stays recorded in the switch, so without a fresh one the second case, which
        // expects none, would see the request of the first.
        collector_switch = CollectorSwitch{};
        memory.budget = 0;
        collector_switch.active = c.active;
        SCOPED_TRACE(testing::Message() << std::hex << c.bytes << " active " << c.active);
        NodeId n = alloc_series(c.bytes, 1, 0);
        SeriesBuffer* b = node_buffer(n);
        EXPECT_EQ((b->flags & SERIES_BIG) != 0, c.big);
        EXPECT_EQ(collector_switch.requested, c.requested);
        EXPECT_EQ(b->size, (c.bytes + 15) & ~15ull);
        b->data()[b->size - 1] = 1;  // the whole capacity is writable
        if (c.big) {
            EXPECT_EQ(memory.big_frames->buffer(), b);
            EXPECT_EQ(memory.last_big_frame, memory.big_frames);
            // A big request gets a frame of its own and must not cause a series frame to be made
            // on the side.
            EXPECT_EQ(memory.first_series_frame, nullptr);
        } else {
            EXPECT_EQ(frame_data_size(memory.current_series_frame), 2 * MB)
                << "a request as large as the next frame raises it to the largest size";
        }
    }
}

TEST_F(Memory, BigFramesAreListedInOrderAndFreedOneByOne) {
    // What one such frame adds to the total: the data, the buffer header, the frame header and 16
    // further bytes, rounded up to whole pages.
    const uint64_t frame_bytes = page_round(3 * MB + SERIES_OVERHEAD + sizeof(BigFrame) + 16);
    SeriesBuffer* a = node_buffer(alloc_series(3 * MB, 1, 0));
    SeriesBuffer* b = node_buffer(alloc_series(3 * MB, 1, 0));
    SeriesBuffer* c = node_buffer(alloc_series(3 * MB, 1, 0));
    EXPECT_EQ(memory.big_frames->buffer(), a);
    EXPECT_EQ(memory.big_frames->next->buffer(), b);
    EXPECT_EQ(memory.last_big_frame->buffer(), c);
    uint64_t total = memory.total;
    // Freeing the last frame has to pull the list end back to b, and freeing the first has to move
    // the list start forward to b. With a single frame left, both ends meet there.
    big_frame_free(c);
    EXPECT_EQ(memory.last_big_frame->buffer(), b);
    big_frame_free(a);
    EXPECT_EQ(memory.big_frames->buffer(), b);
    EXPECT_EQ(memory.total, total - 2 * frame_bytes);
    // New frames go to the end of the list even when memory released earlier is available, so the
    // list follows the order of allocation and not that of addresses.
    SeriesBuffer* d = node_buffer(alloc_series(3 * MB, 1, 0));
    EXPECT_EQ(memory.big_frames->next->buffer(), d);
    EXPECT_EQ(memory.last_big_frame->buffer(), d);
}

uint64_t big_frame_bytes(uint64_t bytes) { return page_round(bytes + SERIES_OVERHEAD + sizeof(BigFrame) + 16); }

TEST_F(Memory, AReleasedBigFrameServesTheNextBigRequestOfAboutItsSize) {
    // The frame released is kept out of the total; a request it holds, and
    // that takes at least half of it, gets it back instead of fresh pages.
    struct { uint64_t released, asked; bool reused; } cases[] = {
        {3 * MB, 3 * MB, true},
        {3 * MB, 3 * MB - 4096, true},
        {5 * MB, 3 * MB, true},
        {5 * MB, 2 * MB + 4096, false},  // it would hold more than twice the request
        {3 * MB, 3 * MB + 8192, false},  // too small
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.released << " then " << c.asked);
        // Releasing everything also drops the frames kept for reuse; otherwise one left by the
        // previous case could serve this one.
        memory_free_all();
        SeriesBuffer* old = node_buffer(alloc_series(c.released, 1, 0));
        const uint64_t total = memory.total;
        // Makes the old content recognisably dirty. The checks on size, head, tail and flags below
        // then concern a header that is written anew for a reused frame.
        std::memset(old->data(), 0xAB, old->size);
        big_frame_free(old);
        EXPECT_EQ(memory.total, total - big_frame_bytes(c.released));
        SeriesBuffer* b = node_buffer(alloc_series(c.asked, 1, 0));
        EXPECT_EQ(b == old, c.reused);
        // A reused frame counts in full: after 5 MB released and 3 MB asked, the total rises by
        // the 5 MB frame, while the buffer's size is still only the 3 MB asked for.
        EXPECT_EQ(memory.total, total - big_frame_bytes(c.released) + (c.reused ? big_frame_bytes(c.released)
                                                                                : big_frame_bytes(c.asked)));
        EXPECT_EQ(b->size, c.asked);
        EXPECT_EQ(b->head, 0u);
        EXPECT_EQ(b->tail, 0u);
        EXPECT_EQ(b->flags & SERIES_BIG, SERIES_BIG);
        std::memset(b->data(), 1, b->size);  // the whole capacity is writable
        EXPECT_EQ(memory.big_frames->buffer(), b);
        EXPECT_EQ(memory.last_big_frame, memory.big_frames);
    }
}

TEST_F(Memory, ReleasedBigFramesAreKeptUpToSixtyFourMegabytesUntilTheNextCollection) {
    SeriesBuffer* four = node_buffer(alloc_series(4 * MB, 1, 0));
    SeriesBuffer* three = node_buffer(alloc_series(3 * MB, 1, 0));
    alloc_series(60 * MB, 1, 0);
    const uint64_t total = memory.total;
    // A sweep releases all three: 3 and 4 MB are kept, the 60 MB frame would
    // pass the limit and goes back to the system.
    freed_by_sweep.clear();
    // No buffer is marked, so the sweep treats all three as dead. Taken in list order, 4 and 3 MB
    // make 7 MB kept, and another 60 would make 67, over the 64 allowed.
    big_frames_sweep(record_freed);
    EXPECT_EQ(freed_by_sweep.size(), 3u);
    EXPECT_EQ(memory.big_frames, nullptr);
    EXPECT_EQ(memory.total, total - big_frame_bytes(3 * MB) - big_frame_bytes(4 * MB) - big_frame_bytes(60 * MB));
    // The smallest that fits comes first, then the other.
    SeriesBuffer* a = node_buffer(alloc_series(3 * MB, 1, 0));
    SeriesBuffer* b = node_buffer(alloc_series(3 * MB, 1, 0));
    EXPECT_EQ(a, three);
    EXPECT_EQ(b, four);
    EXPECT_EQ(memory.total, total - big_frame_bytes(60 * MB));
    std::memset(b->data(), 1, b->size);
    // Kept frames go back when the next collection starts or when everything is released.
    std::memset(a->data(), 1, 16);
    big_frame_free(a);
    // Releases b too, as it is not marked. Both frames are now kept and start with bytes of 1, so
    // the 0 expected after parked_frames_release can only come from new pages.
    big_frames_sweep(record_freed);
    EXPECT_EQ(memory.big_frames, nullptr);
    parked_frames_release();
    EXPECT_EQ(node_buffer(alloc_series(3 * MB, 1, 0))->data()[0], 0) << "fresh pages, not a kept frame";
    memory_free_all();
    EXPECT_EQ(memory.total, 0u);
}

TEST_F(Memory, SeriesAndBigFramesShareTheReleasedFramesUntilTheNextCollection) {
    // What is released first, then what asks; a frame is given back with
    // its bytes as they were, until a collection starts and frees it.
    enum Kind { series_frame, big_buffer };
    // Big to big is left out because the test of reuse by size covers it.
    struct { Kind released; Kind asked; } cases[] = {
        {series_frame, series_frame},
        {series_frame, big_buffer},
        {big_buffer, series_frame},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.released << " then " << c.asked);
        for (bool collected : {false, true}) {
            memory_free_all();
            // Frames are normally first made at 1 MB. Forcing 2 MB makes a series frame and a 2 MB
            // big buffer close enough in size for one to serve as the other; it is set again
            // before the second request for the same reason.
            memory.next_series_frame_size = 2 * MB;
            uint8_t* data;
            if (c.released == series_frame) {
                SeriesFrame* f = series_frame_make();
                data = f->first();
                data[100] = 0xAB;
                series_frame_release(f);
            } else {
                SeriesBuffer* b = node_buffer(alloc_series(2 * MB, 1, 0));
                // The two kinds of frame have headers of different types. Stepping back over the
                // big header to the start of the frame and forward over a series header gives the
                // address first() would return, so both kinds can be compared by one pointer.
                data = reinterpret_cast<uint8_t*>(b) - sizeof(BigFrame) + sizeof(SeriesFrame);
                data[100] = 0xAB;
                big_frame_free(b);
            }
            // alloc_series also takes a node, whose frame remains after the buffer is gone;
            // series_frame_make takes no node and leaves the total at 0.
            EXPECT_EQ(memory.total, c.released == big_buffer ? NODE_FRAME_BYTES : 0u);
            if (collected) parked_frames_release();
            memory.next_series_frame_size = 2 * MB;
            uint8_t* again;
            if (c.asked == series_frame) {
                again = series_frame_make()->first();
            } else {
                SeriesBuffer* b = node_buffer(alloc_series(2 * MB, 1, 0));
                again = reinterpret_cast<uint8_t*>(b) - sizeof(BigFrame) + sizeof(SeriesFrame);
            }
            if (!collected) {
                EXPECT_EQ(again, data);
            }
            // A reused frame still shows the mark, so a caller must not expect zeroed data. After
            // the kept frames are released, the same position reads 0.
            EXPECT_EQ(again[100], collected ? 0 : 0xAB);
            EXPECT_EQ(memory.total - (c.released == big_buffer || c.asked == big_buffer ? NODE_FRAME_BYTES : 0u),
                      page_round(2 * MB + sizeof(SeriesFrame) + 16));
        }
    }
}

TEST_F(Memory, GrowingABigBufferMovesItsPagesAndKeepsItsPlace) {
    // Three big frames, one grown: the first, middle or last of the list.
    // The size leaves part of a page after the last whole huge page.
    const uint64_t size = 2 * MB + 4096 + 48;
    for (int which = 0; which < 3; which++) {
        SCOPED_TRACE(which);
        memory_free_all();
        NodeId nodes[3];
        for (auto& n : nodes) n = alloc_series(size, 1, 0);
        SeriesBuffer* b = node_buffer(nodes[which]);
        for (uint64_t i = 0; i < size; i++) b->data()[i] = uint8_t(i * 7 + 1);
        // A head other than 0 shows that growing in this way keeps head and tail at their offsets.
        // expand_series, in contrast, places the content at a new head.
        b->head = 32;
        b->tail = uint32_t(size);
        const uint64_t total = memory.total;
        const uint64_t allocated = memory.allocated;
        SeriesBuffer* nb = grow_series(b, 5 * MB);
        EXPECT_EQ(node_buffer(nodes[which]), nb);
        EXPECT_EQ(nb->node, nodes[which]);
        EXPECT_EQ(nb->size, 5 * MB);
        EXPECT_EQ(nb->head, 32u);
        EXPECT_EQ(nb->tail, size);
        EXPECT_NE(nb->flags & SERIES_BIG, 0u);
        // Mismatches are counted so that a failure is reported once and not for each of two
        // million bytes.
        uint64_t differ = 0;
        for (uint64_t i = 0; i < size; i++) differ += nb->data()[i] != uint8_t(i * 7 + 1);
        EXPECT_EQ(differ, 0u);
        // The first byte beyond the old data reads 0: the added part does not show leftovers.
        EXPECT_EQ(nb->data()[size], 0);
        nb->data()[nb->size - 1] = 1;  // the whole capacity is writable
        // The old frame's bytes must leave the total as the new frame's enter it; the growth
        // replaces the frame and leaves no dead one in the list.
        EXPECT_EQ(memory.total, total - big_frame_bytes(size) + big_frame_bytes(5 * MB));
        EXPECT_EQ(memory.allocated - allocated, 5 * MB + SERIES_OVERHEAD) << "counted as an expansion is";
        std::vector<SeriesBuffer*> listed;
        for (BigFrame* f = memory.big_frames; f; f = f->next) listed.push_back(f->buffer());
        // The grown frame may lie at another address, so its neighbours' links and possibly the
        // list ends have to be updated. Running this for the first, middle and last position
        // covers each of those links.
        EXPECT_EQ(listed, (std::vector<SeriesBuffer*>{node_buffer(nodes[0]), node_buffer(nodes[1]),
                                                      node_buffer(nodes[2])}));
        EXPECT_EQ(memory.last_big_frame->buffer(), node_buffer(nodes[2]));
    }
    // A buffer of a series frame moves as an expansion moves it, leaving the old one behind.
    NodeId n = alloc_series(64, 1, 0);
    SeriesBuffer* b = node_buffer(n);
    SeriesBuffer* nb = grow_series(b, 4096);
    EXPECT_NE(nb, b);
    EXPECT_EQ(b->node, 0u);
    EXPECT_EQ(node_buffer(n), nb);
}

TEST_F(Memory, SeriesFramesGrowFromOneToTwoMegabytesInAddressOrder) {
    alloc_series(16, 1, 0);
    SeriesFrame* f1 = memory.current_series_frame;
    EXPECT_EQ(frame_data_size(f1), 1 * MB);
    EXPECT_EQ(f1->size, 1 * MB + sizeof(SeriesFrame));
    EXPECT_EQ(memory.next_series_frame_size, 2 * MB);
    // Buffers of 256 KB (plus header): three fit in the first frame, seven in a 2 MB frame.
    std::vector<SeriesBuffer*> bufs;
    // Each buffer takes 262144 + 24 = 262168 bytes. A fourth would need 1048672 of the 1048576 in
    // the first frame, and an eighth 2097344 of the 2097152 in a larger one. So 17 buffers split
    // into 3 + 7 + 7, which gives the three frames expected.
    for (int i = 0; i < 17; i++) bufs.push_back(node_buffer(alloc_series(256 * 1024, 1, 0)));
    auto frames = series_frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(memory.last_series_frame, frames.back());
    for (size_t i = 0; i < frames.size(); i++) {
        if (i > 0) {
            // As the list is sorted by address, a new frame may be inserted anywhere in it. The
            // last frame in the list is therefore not necessarily the current one.
            EXPECT_LT(frames[i - 1], frames[i]) << "the list is sorted by address";
            EXPECT_EQ(frames[i]->prev, frames[i - 1]);
        }
        if (frames[i] != f1) {
            EXPECT_EQ(frame_data_size(frames[i]), 2 * MB);
        }
    }
    EXPECT_EQ(memory.next_series_frame_size, 2 * MB);
    EXPECT_TRUE(frame_holds(memory.current_series_frame, bufs.back()))
        << "the newest frame is where buffers are taken";
    int in_first = 0;
    for (auto* b : bufs) in_first += frame_holds(f1, b);
    EXPECT_EQ(in_first, 3);
    EXPECT_EQ(memory.total, NODE_FRAME_BYTES + page_round(MB + sizeof(SeriesFrame) + 16) +
                                2 * page_round(2 * MB + sizeof(SeriesFrame) + 16));
}

TEST_F(Memory, FullCurrentFrameLooksBackButNotIntoANearlyFullFrame) {
    // remainder in the first frame; whether the next small request settles there
    struct { uint64_t left_in_first; uint64_t opener; bool reuse; } cases[] = {
        {40000, 50000, false},   // below 0xCCCC: a new frame even though it fits
        {60000, 70000, true},
    };
    for (auto& c : cases) {
        memory_free_all();
        collector_switch = CollectorSwitch{};
        SCOPED_TRACE(c.left_in_first);
        alloc_series(0, 1, 0);
        SeriesFrame* a = memory.current_series_frame;
        fill_current_frame(c.left_in_first);
        // A request the first frame cannot take: nothing has room, so a
        // second frame is made.
        alloc_series(c.opener, 1, 0);
        SeriesFrame* b = memory.current_series_frame;
        EXPECT_NE(a, b);
        // The next request needs 2000 + 24 = 2024 bytes and finds only 1008 here, so the current
        // frame cannot serve it and the search over the others has to decide.
        fill_current_frame(1008);
        uint64_t a_room = frame_room(a);

        SeriesBuffer* x = node_buffer(alloc_series(2000, 1, 0));
        if (c.reuse) {
            EXPECT_EQ(memory.current_series_frame, a);
            EXPECT_TRUE(frame_holds(a, x));
            EXPECT_EQ(frame_room(a), a_room - 2000 - SERIES_OVERHEAD);
            EXPECT_EQ(series_frames().size(), 2u);
        } else {
            SeriesFrame* n = memory.current_series_frame;
            EXPECT_NE(n, a);
            EXPECT_NE(n, b);
            EXPECT_TRUE(frame_holds(n, x));
            // The passed-over frame must be left exactly as it was, although its 40000 free bytes
            // could have held the 2024 needed.
            EXPECT_EQ(frame_room(a), a_room);
            EXPECT_EQ(series_frames().size(), 3u);
        }
    }
}

// --- Expansion and copies ---------------------------------------------------------

TEST_F(Memory, ExpansionMovesTheBufferBehindTheSameNode) {
    NodeId n = alloc_series(4, 4, 0);
    set_series_flags(n, SERIES_OWNED);
    SeriesBuffer* old = node_buffer(n);
    uint32_t words[3] = {0x11111111, 0x22222222, 0x33333333};
    std::memcpy(old->tail_ptr(), words, 12);
    old->tail += 12;
    // Taken before the move, because the old buffer loses SERIES_IN_USE when it is abandoned. The
    // copy must carry the full set, including SERIES_OWNED.
    uint32_t flags = old->flags;

    // A size of 0 means twice the current one: 16 becomes 32.
    SeriesBuffer* b = expand_series(old, 0);
    EXPECT_NE(b, old);
    EXPECT_EQ(node_buffer(n), b);
    EXPECT_EQ(b->node, n);
    EXPECT_EQ(b->size, 32u);
    EXPECT_EQ(b->flags, flags);
    EXPECT_EQ(b->used(), 12u);
    EXPECT_EQ(std::memcmp(b->head_ptr(), words, 12), 0);
    // Node 0 and the cleared in-use flag mark the old buffer as garbage. It stays in its frame
    // until a compaction, so a pointer kept across an expansion still reads memory but no longer
    // reaches the series.
    EXPECT_EQ(old->node, 0u);
    EXPECT_EQ(old->flags & SERIES_IN_USE, 0u);

    // 100 bytes round to 112. The content is counted by what is in use, so it is still 12 bytes
    // after the second move.
    SeriesBuffer* c = expand_series(b, 100);  // 25 units of 4
    EXPECT_EQ(c->size, 112u);
    EXPECT_EQ(c->used(), 12u);
    EXPECT_EQ(std::memcmp(c->head_ptr(), words, 12), 0);
}

TEST_F(Memory, ExpansionOfAMiddleHeadKeepsTheContentAtTheNewHead) {
    // Size 32 with the head in the middle leaves 16 bytes after it, which the text fills exactly.
    // After doubling to 64 the head is 0, not 32: the content moves to the front and all the new
    // room lies behind it.
    NodeId n = alloc_series(32, 1, -1);
    SeriesBuffer* b = node_buffer(n);
    ASSERT_EQ(b->head, 16u);
    std::memcpy(b->tail_ptr(), "abcdefghijklmnop", 16);
    b->tail += 16;
    SeriesBuffer* nb = expand_series(b, 0);
    EXPECT_EQ(nb->size, 64u);
    EXPECT_EQ(nb->head, 0u);
    EXPECT_EQ(nb->used(), 16u);
    EXPECT_EQ(std::memcmp(nb->head_ptr(), "abcdefghijklmnop", 16), 0);
}

TEST_F(Memory, ExpansionToANonPositiveSizeRaisesNoMemory) {
    // The first case asks for doubling, but twice 0 is still 0, so it fails like the negative
    // sizes. A caller that may hold an empty buffer has to pass an explicit size.
    struct { uint64_t count; int64_t size; } cases[] = {{0, 0}, {4, -16}, {0, -1}};
    for (auto& c : cases) {
        NodeId n = alloc_series(c.count, 1, 0);
        SeriesBuffer* b = node_buffer(n);
        try {
            expand_series(b, c.size);
            ADD_FAILURE() << "no error for " << c.count << " " << c.size;
        } catch (const KemError& e) {
            EXPECT_EQ(e.id, Err::internal_no_memory);
        }
        EXPECT_EQ(node_buffer(n), b) << "a failed expansion leaves the series alone";
        EXPECT_NE(b->flags & SERIES_IN_USE, 0u);
    }
}

TEST_F(Memory, ShrinkingKeepsWhatFits) {
    NodeId n = alloc_series(64, 1, 0);
    SeriesBuffer* b = node_buffer(n);
    std::memset(b->data(), 'x', 64);
    b->tail = 64;
    // The 64 bytes in use do not fit into 16, so the content is cut and the tail is capped at the
    // new size. Anything past that is lost without an error.
    SeriesBuffer* nb = expand_series_buffer(b, 16);
    EXPECT_EQ(nb->size, 16u);
    EXPECT_EQ(nb->used(), 16u) << "the tail stays inside the data";
    nb = expand_series(nb, 8);
    EXPECT_EQ(nb->size, 16u);
}

TEST_F(Memory, ExpansionIntoABigFrameSetsTheBigFlag) {
    // 1536 KB with its header fits a 2 MB series frame; doubled it is 3072 KB and has to go to a
    // big frame. The flag must follow the place of the buffer and cannot simply be copied with the
    // others.
    NodeId n = alloc_series(1536 * 1024, 1, 0);
    SeriesBuffer* b = node_buffer(n);
    EXPECT_EQ(b->flags & SERIES_BIG, 0u);
    b->data()[0] = 7;
    b->tail = 1;
    SeriesBuffer* nb = expand_series(b, 0);
    EXPECT_NE(nb->flags & SERIES_BIG, 0u);
    EXPECT_EQ(nb->size, 3072u * 1024);
    EXPECT_EQ(nb->head_ptr()[0], 7);
    // Back from a big frame into a series frame: the flag goes.
    SeriesBuffer* small = expand_series(nb, 64);
    EXPECT_EQ(small->flags & SERIES_BIG, 0u);
    EXPECT_EQ(small->head_ptr()[0], 7);
}

TEST_F(Memory, ExpandFilledFillsFromTheOldSize) {
    NodeId n = alloc_bytes(16);
    SeriesBuffer* b = node_buffer(n);
    std::memcpy(b->data(), "0123456789", 10);
    b->tail = 10;
    SeriesBuffer* nb = expand_series_filled(b, 48, '.');
    EXPECT_EQ(nb->size, 48u);
    EXPECT_EQ(nb->used(), 10u);
    EXPECT_EQ(std::memcmp(nb->data(), "0123456789", 10), 0);
    // Filling starts at 16, the old size, and not at the tail of 10. The bytes from 10 to 15 are
    // left out of the check because the fill does not cover them.
    for (uint32_t i = 16; i < 48; i++) EXPECT_EQ(nb->data()[i], '.') << i;
}

TEST_F(Memory, CopySeriesBufferIsIndependent) {
    // The size is 64 and the head 32, so the two cells fill the buffer to its end, and the copy is
    // checked with a head that is not 0.
    NodeId n = alloc_series(4, 16, -1);
    set_series_flags(n, SERIES_COMPLEMENT);
    SeriesBuffer* b = node_buffer(n);
    Cell* c = b->cell_tail();
    make_integer(&c[0], 1);
    make_integer(&c[1], 2);
    b->tail += 32;
    NodeId m = copy_series_buffer(b);
    EXPECT_NE(m, n);
    SeriesBuffer* cb = node_buffer(m);
    EXPECT_EQ(cb->node, m);
    EXPECT_EQ(cb->size, b->size);
    EXPECT_EQ(cb->unit(), 16u);
    EXPECT_NE(cb->flags & SERIES_COMPLEMENT, 0u);
    EXPECT_NE(cb->flags & SERIES_IN_USE, 0u);
    EXPECT_EQ(cb->used(), 32u);
    EXPECT_EQ(std::memcmp(cb->head_ptr(), b->head_ptr(), 32), 0);
    // Changed after the copy was made: if both nodes shared the data, the copy would read 99 here.
    make_integer(&b->cell_head()[0], 99);
    EXPECT_EQ(cell_int(&cb->cell_head()[0]), 1);
}

TEST_F(Memory, FilledAllocations) {
    SeriesBuffer* u = node_buffer(alloc_unset_cells(3));
    EXPECT_EQ(u->size, 48u);
    // Filled does not mean used: the cells are written, but the series is still empty, and a
    // caller has to move the tail itself to count them as content.
    EXPECT_EQ(u->head, u->tail);
    for (int i = 0; i < 3; i++) {
        const Cell* c = reinterpret_cast<Cell*>(u->data()) + i;
        EXPECT_EQ(c->header, uint32_t(TYPE_UNSET));
        EXPECT_EQ(c->data1 | c->data2 | c->data3, 0u);
    }
    EXPECT_EQ(node_buffer(alloc_unset_cells(0))->size, 16u) << "at least one cell";
    EXPECT_EQ(reinterpret_cast<Cell*>(node_buffer(alloc_unset_cells(0))->data())->header, uint32_t(TYPE_UNSET));

    SeriesBuffer* f = node_buffer(alloc_bytes_filled(5, 0xAB));
    EXPECT_EQ(f->size, 16u);
    EXPECT_EQ(f->used(), 0u);
    // The fill covers the rounded capacity of 16 bytes, not only the 5 requested.
    for (uint32_t i = 0; i < f->size; i++) EXPECT_EQ(f->data()[i], 0xAB);
    EXPECT_EQ(node_buffer(alloc_bytes_filled(0, 1))->data()[15], 1);
}

TEST_F(Memory, HeapSeriesLiveOutsideTheFrames) {
    uint64_t total = memory.total;
    NodeId n = alloc_heap_series(10, 2, -1);
    SeriesBuffer* b = node_buffer(n);
    // 10 x 2 is 20 bytes, rounded to 32, with the head at half of that. SERIES_HEAP is the only
    // sign on the buffer that it lies outside the frames.
    EXPECT_EQ(b->flags, 2u | SERIES_IN_USE | SERIES_NEW | SERIES_HEAP | SERIES_HEAD_MIDDLE);
    EXPECT_EQ(b->size, 32u);
    EXPECT_EQ(b->head, 16u);
    EXPECT_EQ(b->node, n);
    for (SeriesFrame* f : series_frames()) EXPECT_FALSE(frame_holds(f, b));
    // The bytes of the heap series itself do not enter memory.total, so this figure understates
    // what is in use when such series exist.
    EXPECT_EQ(memory.total, total + NODE_FRAME_BYTES) << "only the node frame came from the frames";
    // Growing moves it into the frames like any buffer.
    SeriesBuffer* nb = expand_series(b, 0);
    EXPECT_EQ(nb->flags & SERIES_HEAP, 0u);
    EXPECT_EQ(node_buffer(n), nb);
}

// --- Sweeping and releasing ---------------------------------------------------------

TEST_F(Memory, BigFramesSweepKeepsMarkedAndQueuesTheNodesOfTheRest) {
    NodeId kept = alloc_series(3 * MB, 1, 0);
    NodeId dead = alloc_series(3 * MB, 1, 0);
    NodeId grown = alloc_series(3 * MB, 1, 0);
    NodeId last = alloc_series(3 * MB, 1, 0);
    SeriesBuffer* abandoned = node_buffer(grown);
    // The expansion appends a new 6 MB buffer at the end of the list and leaves the old one where
    // it was. The order is now kept, dead, abandoned, last, grown, which explains the order
    // expected after the sweep.
    expand_series(abandoned, 0);  // leaves a dead big buffer with node 0 behind
    uint64_t frame_total = memory.total;
    node_buffer(kept)->flags |= SERIES_MARK;
    node_buffer(grown)->flags |= SERIES_MARK;
    node_buffer(last)->flags |= SERIES_MARK;

    freed_by_sweep.clear();
    big_frames_sweep(record_freed);
    // The abandoned buffer is released as well, but it has node 0 and is not reported. Reporting
    // it would hand a node that does not exist to the callback.
    EXPECT_EQ(freed_by_sweep, std::vector<NodeId>{dead});
    std::vector<SeriesBuffer*> left;
    for (BigFrame* f = memory.big_frames; f; f = f->next) left.push_back(f->buffer());
    EXPECT_EQ(left, (std::vector<SeriesBuffer*>{node_buffer(kept), node_buffer(last), node_buffer(grown)}));
    for (SeriesBuffer* b : left) EXPECT_EQ(b->flags & SERIES_MARK, 0u);
    EXPECT_EQ(memory.last_big_frame->buffer(), node_buffer(grown));
    EXPECT_LT(memory.total, frame_total);

    // An unmarked last frame goes too, and the list end follows.
    node_buffer(kept)->flags |= SERIES_MARK;
    node_buffer(last)->flags |= SERIES_MARK;
    big_frames_sweep(record_freed);
    EXPECT_EQ(memory.last_big_frame->buffer(), node_buffer(last));
    EXPECT_EQ(freed_by_sweep.back(), grown);
    SeriesBuffer* fresh = node_buffer(alloc_series(3 * MB, 1, 0));
    EXPECT_EQ(memory.last_big_frame->buffer(), fresh);
    EXPECT_EQ(memory.big_frames->next->next->buffer(), fresh);
}

// Which buffers compaction moves out of a frame: a later frame's live
// buffers go into the room an earlier frame has left only when the later one
// is sparse (some dead, under three quarters live); one with a little garbage
// slides them down within itself, and one with none leaves them in place, so
// a heap that is only built up does not have its survivors moved again.
TEST_F(Memory, CompactionMovesBuffersOutOfSparseFramesOnly) {
    enum class Goes { stays, slides, leaves };
    constexpr uint32_t KB = 1024;
    // Two live buffers of this many bytes with their headers fill three
    // quarters of a 2 MB frame.
    constexpr uint32_t QUARTERS = 3 * 2 * MB / 4 / 2 - SERIES_OVERHEAD;
    // Three quarters of 2 MB is 1572864 bytes, or 786432 for each buffer with its header, so
    // QUARTERS is 786408. Adding 8 gives 786416 and subtracting 8 gives 786400, both multiples of
    // 16. The two buffers then take 1572880 or 1572848 bytes, 16 over or 16 under the threshold.
    struct Case {
        const char* name;
        uint32_t dead_before;  // bytes dead at the start of the later frame
        uint32_t live_each;    // bytes of each of its two live buffers
        Goes goes;
    } cases[] = {
        {"nothing dead, little live", 0, 300 * KB, Goes::stays},
        {"nothing dead, nearly full", 0, 900 * KB, Goes::stays},
        {"a little dead", 100 * KB, 800 * KB, Goes::slides},
        {"dead, just over three quarters live", 100 * KB, QUARTERS + 8, Goes::slides},
        {"dead, just under three quarters live", 100 * KB, QUARTERS - 8, Goes::leaves},
        {"mostly dead", 1000 * KB, 100 * KB, Goes::leaves},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_free_all();
        collector_switch = CollectorSwitch{};
        // Two frames of 2 MB (the first frame, of 1 MB, is set aside), in
        // address order.
        SeriesFrame* small = series_frame_make();
        SeriesFrame* a = series_frame_make();
        SeriesFrame* b = series_frame_make();
        series_frame_release(small);
        // Compaction fills earlier frames from later ones, and earlier means the lower address.
        // The system may place the frames either way round, so the names are swapped to fit.
        if (b < a) std::swap(a, b);
        ASSERT_EQ(series_frames(), (std::vector<SeriesFrame*>{a, b}));
        // The earlier frame: 500 KB live, then 400 KB dead.
        memory.current_series_frame = a;
        // Setting the current frame by hand steers the allocations that follow into it; the
        // assertion below confirms that each buffer landed where the case needs it.
        const NodeId first_live = alloc_series(500 * KB, 1, 0);
        const NodeId first_dead = alloc_series(400 * KB, 1, 0);
        memory.current_series_frame = b;
        const NodeId dead = c.dead_before ? alloc_series(c.dead_before, 1, 0) : 0;
        const NodeId x = alloc_series(c.live_each, 1, 0);
        const NodeId y = alloc_series(c.live_each, 1, 0);
        for (NodeId n : {first_dead, dead, x, y})
            if (n) ASSERT_TRUE(frame_holds(n == first_dead ? a : b, node_buffer(n)));
        std::memset(node_buffer(y)->data(), 'y', node_buffer(y)->size);
        SeriesBuffer* x_was = node_buffer(x);
        // Only these three are marked, which makes the other buffers dead. Their nodes must then
        // be reported, those of the earlier frame first.
        for (NodeId n : {first_live, x, y}) node_buffer(n)->flags |= SERIES_MARK;

        freed_by_sweep.clear();
        uint64_t freed = 0;
        const uint64_t live = series_frames_compact(record_freed, &freed);
        std::vector<NodeId> gone{first_dead};
        if (dead) gone.push_back(dead);
        EXPECT_EQ(freed_by_sweep, gone);
        // Both sums include the headers: each dead or live buffer adds its 24 bytes to its data.
        EXPECT_EQ(freed, 400 * KB + c.dead_before + (dead ? 2 : 1) * SERIES_OVERHEAD);
        EXPECT_EQ(live, 500 * KB + 2 * c.live_each + 3 * SERIES_OVERHEAD);
        SeriesBuffer* x_is = node_buffer(x);
        switch (c.goes) {
        case Goes::stays: EXPECT_EQ(x_is, x_was); break;
        // The dead buffer lay at the start of the frame, so sliding down brings x to the very
        // first position.
        case Goes::slides: EXPECT_EQ(reinterpret_cast<uint8_t*>(x_is), b->first()); break;
        case Goes::leaves:
            // The earlier frame keeps 500 KB and a header, which leaves 1585128 bytes. The larger
            // of the two sparse cases needs 1572848, so both buffers fit.
            EXPECT_TRUE(frame_holds(a, x_is));
            EXPECT_TRUE(frame_holds(a, node_buffer(y)));
            EXPECT_EQ(b->free, b->first()) << "the last frame is kept, empty";
            break;
        }
        for (NodeId n : {first_live, x, y}) {
            // Wherever a buffer ended up, its node slot and its own node field must agree, and its
            // mark must be cleared for the next collection.
            EXPECT_EQ(node_buffer(n)->node, n);
            EXPECT_EQ(node_buffer(n)->flags & SERIES_MARK, 0u);
        }
        // The last byte is the one an incomplete or overlapping move would most easily get wrong.
        EXPECT_EQ(node_buffer(y)->data()[node_buffer(y)->size - 1], 'y');
        EXPECT_EQ(reinterpret_cast<uint8_t*>(node_buffer(first_live)), a->first());
    }
}

TEST_F(Memory, FreeAllReturnsEveryFrameAndTheTotalToZero) {
    EXPECT_EQ(memory.total, 0u);
    alloc_series(16, 1, 0);
    EXPECT_EQ(memory.total, NODE_FRAME_BYTES + page_round(MB + sizeof(SeriesFrame) + 16));
    for (int i = 0; i < 3; i++) alloc_series(700 * 1024, 1, 0);
    // Four nodes are already taken by the series above, so this overflows into a second node frame
    // with plenty of room. The 5 MB series can then take its node without a new frame, and the
    // difference measured is the big frame alone.
    for (uint32_t i = 0; i < NODES_PER_FRAME; i++) alloc_node();
    uint64_t before_big = memory.total;
    alloc_series(5 * MB, 1, 0);
    EXPECT_EQ(memory.total - before_big, page_round(5 * MB + SERIES_OVERHEAD + sizeof(BigFrame) + 16));

    memory_free_all();
    EXPECT_EQ(memory.total, 0u);
    EXPECT_EQ(memory.first_node_frame, nullptr);
    EXPECT_EQ(memory.last_node_frame, nullptr);
    EXPECT_EQ(memory.current_node_frame, nullptr);
    EXPECT_EQ(memory.first_series_frame, nullptr);
    EXPECT_EQ(memory.last_series_frame, nullptr);
    EXPECT_EQ(memory.current_series_frame, nullptr);
    EXPECT_EQ(memory.big_frames, nullptr);
    EXPECT_EQ(memory.last_big_frame, nullptr);
    // The growing frame size is reset as well; otherwise the next first frame would be 2 MB.
    EXPECT_EQ(memory.next_series_frame_size, MB);

    // And allocation starts over from a first frame of 1 MB.
    alloc_bytes(0);
    EXPECT_EQ(frame_data_size(memory.current_series_frame), MB);
}

TEST_F(Memory, OsFramesCountRoundedPages) {
    uint64_t total = memory.total;
    void* a = os_frame_alloc(1);
    void* b = os_frame_alloc(4096);
    // A request of 4096 bytes counts two pages because a few bytes are added to it before
    // rounding; 1 byte still fits into one page.
    EXPECT_EQ(memory.total, total + 4096 + 8192);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // The whole requested range is overwritten before freeing. os_frame_free is given no size, yet
    // it must still subtract exactly what was added.
    std::memset(b, 0xFF, 4096);
    os_frame_free(a);
    os_frame_free(b);
    EXPECT_EQ(memory.total, total);
}
