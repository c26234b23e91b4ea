/*
 * Exercises the interpreter's two global stacks: the data stack of cells, tracked by `bottom`,
 * `arguments`, `top` and `limit`, and the call stack of frames between `frames_bottom` and
 * `frames_top`. The tests push frames and cells by hand in the order a running call would, trigger
 * a pop, an unwind or an overflow, then compare the pointers, the frame header or the id of the
 * raised KemError. All of this state outlives a single test, so the fixture initializes runtime
 * and stack again before each case. Tests that unwind successfully also put `last_throw_code` back
 * to 0 themselves.
 */
#include <gtest/gtest.h>
#include "environment/startup.h"
#include "runtime/core/errors.h"
#include "runtime/core/memory.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/runtime_words.h"
#include "runtime/datatypes/stack_words.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"

using namespace kem;

namespace {

// The symbol id lands in the field read back as data2, which is how later tests identify the word
// that names a frame.
Cell word_cell(uint32_t sym, NodeId ctx = 0) { return Cell{TYPE_WORD, ctx, sym, 0xFFFFFFFF}; }

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_runtime();
        stack::init();
    }
    Cell w = word_cell(7);
};

} // namespace

TEST_F(StackTest, EmptyStackTopValueIsBottom) {
    EXPECT_EQ(stack::top_value(), stack::bottom);
    // Popping three cells from an empty stack has to stop at bottom; otherwise top would point
    // below the stack's first cell.
    stack::pop(3);
    EXPECT_EQ(stack::top, stack::bottom);
}

TEST_F(StackTest, BalancedCallRestoresPointersAndKeepsResult) {
    Cell one{TYPE_INTEGER, 0, 1, 0};
    stack::push(&one);
    Cell* args_before = stack::arguments;
    stack::push_native_frame(&w);
    // A new frame's arguments start where top stood, so the cell pushed before the frame stays
    // outside it.
    EXPECT_EQ(stack::arguments, stack::top);
    Cell* arg = stack::push(&one);
    // The mark 42 tells the frame's first cell apart from the other pushed cells, which hold 1.
    // That first cell is the result that survives the pop, and the second cell is dropped.
    arg->data2 = 42;
    stack::push(&one);
    stack::pop_frame_keep_result();
    EXPECT_EQ(stack::arguments, args_before);
    EXPECT_EQ(stack::top, arg + 1);
    EXPECT_EQ(cell_int(stack::top - 1), 42);
}

TEST_F(StackTest, PopOfLastFrameEmptiesBothPointers) {
    Cell v{TYPE_INTEGER, 0, 1, 0};
    // This cell lies below the frame, yet popping the last frame discards it too: with no frame
    // left, both pointers go back to bottom and not to the frame's own base.
    stack::push(&v);
    stack::push_native_frame(&w);
    stack::push(&v);
    stack::pop_frame();
    EXPECT_EQ(stack::arguments, stack::bottom);
    EXPECT_EQ(stack::top, stack::bottom);
}

TEST_F(StackTest, FramesKeepSymbolIdsPastSixteenBits) {
    // A long session interns more than 65535 spellings: its later words still
    // name their frames, and a frame is not taken for an unnamed one.
    for (uint32_t sym : {65535u, 65536u, 70000u, 0x10000u + stack::anon_symbol, 0xFFFFFFu}) {
        // 65535 and 65536 sit on either side of the 16-bit edge. 0x10000 + anon_symbol shares its
        // low 16 bits with the unnamed marker, so a header keeping just 16 bits would report it as
        // unnamed. 0xFFFFFF is the largest id that fits 24 bits.
        Cell named = word_cell(sym);
        stack::push_native_frame(&named);
        EXPECT_EQ(frame_symbol(stack::top_frame()), sym);
        EXPECT_TRUE(stack::frame_named(stack::top_frame()));
        stack::pop_frame();
    }
    // Past the header's room a frame goes unnamed, never named after another word.
    Cell far = word_cell(0x1000000u + 5);
    // Cut to 24 bits, 0x1000005 would become 5, the id of an unrelated word.
    stack::push_native_frame(&far);
    EXPECT_FALSE(stack::frame_named(stack::top_frame()));
    stack::pop_frame();
}

TEST_F(StackTest, FrameHeaderCarriesSymbolKindAndFlags) {
    // An interpreted native call has the same kind as a plain native one; the eval bit in the
    // header is what sets it apart.
    stack::push_interp_native_frame(&w);
    CallFrame* f = stack::top_frame();
    EXPECT_EQ(frame_symbol(f), 7u);
    EXPECT_EQ(frame_kind(f), FRAME_NATIVE);
    EXPECT_TRUE(f->header & FRAME_EVAL_BIT);
    stack::push_loop_frame(&w);
    // A loop frame starts without the return-target bit, which lets a return pass over it to the
    // function outside.
    EXPECT_FALSE(stack::top_frame()->header & FRAME_RETURN_TARGET);
    EXPECT_FALSE(stack::eval_q(nullptr, true));   // only the current call's frame
    EXPECT_TRUE(stack::eval_q(nullptr, false));   // the walk finds the evaluator's frame
    stack::pop_frame();
    stack::pop_frame();
}

TEST_F(StackTest, CallStackHoldsExactlyItsFrames) {
    for (uint32_t i = 0; i < stack::CALL_FRAMES; i++) stack::push_native_frame(&w);
    try {
        stack::push_native_frame(&w);
        FAIL() << "no overflow";
    } catch (const KemError& e) {
        EXPECT_EQ(e.id, Err::internal_stack_overflow);
    }
    // The refused push must leave frames_top where it was, so the count is still exactly
    // CALL_FRAMES.
    EXPECT_EQ(stack::frames_top - stack::frames_bottom, int(stack::CALL_FRAMES));
}

TEST_F(StackTest, DataStackNeverUsesItsLastCell) {
    Cell v{TYPE_NONE, 0, 0, 0};
    uint32_t capacity = uint32_t(stack::limit - stack::bottom);
    // Pushes capacity - 1 cells: with a capacity of 8 that would be 7. The next push has to throw
    // although one cell is still free.
    for (uint32_t i = 0; i + 1 < capacity; i++) stack::push(&v);
    EXPECT_THROW(stack::push(&v), KemError);
    // The top was lowered so the error can be built.
    EXPECT_EQ(stack::top, stack::limit - 1 - 5);
}

TEST_F(StackTest, BreakUnwindsToTheLoopFrame) {
    Cell v{TYPE_INTEGER, 0, 5, 0};
    stack::push_loop_frame(&w);
    Cell* loop_base = stack::arguments;
    stack::push_native_frame(&w);   // a native inside the loop body
    stack::push_native_frame(&w);   // break's own frame
    stack::push(&v);
    // The first flag carries the value on top of the stack down to the loop frame's base; the
    // second chooses continue instead of break. Both native frames go, while the loop frame stays
    // for the loop to handle.
    stack::break_loop(true, false);
    EXPECT_EQ(last_throw_code, THROW_CODE_BREAK);
    EXPECT_EQ(stack::frames_top - stack::frames_bottom, 1);
    EXPECT_EQ(frame_kind(stack::top_frame()), FRAME_LOOP);
    EXPECT_EQ(stack::arguments, loop_base);
    EXPECT_EQ(cell_int(loop_base), 5);
    last_throw_code = 0;
}

TEST_F(StackTest, BreakAcrossTryAllIsAnError) {
    stack::push_loop_frame(&w);
    stack::push_try_barrier_frame(&w);
    stack::push_native_frame(&w);
    // A refused break must not unwind anything, so both tops are saved for comparison. The
    // continue attempt further down relies on this, since it runs on the same frames.
    CallFrame* frames = stack::frames_top;
    Cell* top = stack::top;
    try {
        stack::break_loop(false, false);
        FAIL();
    } catch (const KemError& e) {
        EXPECT_EQ(e.id, Err::throw__break);
    }
    EXPECT_EQ(stack::frames_top, frames);
    EXPECT_EQ(stack::top, top);
    try {
        stack::break_loop(false, true);
        FAIL();
    } catch (const KemError& e) {
        EXPECT_EQ(e.id, Err::throw__continue);
    }
}

TEST_F(StackTest, ReturnPassesOverLoopsToTheReturnTarget) {
    Cell v{TYPE_INTEGER, 0, 9, 0};
    stack::push_native_frame(&w);          // the function's frame
    Cell* fn_base = stack::arguments;
    // Marks the frame on top at this moment, so it has to run before the loop frame is pushed.
    stack::set_return_target(true);
    stack::push_loop_frame(&w);
    stack::push_native_frame(&w);          // return's own frame
    stack::push(&v);
    stack::unwind_return(true, false);
    EXPECT_EQ(last_throw_code, THROW_CODE_RETURN);
    EXPECT_EQ(stack::frames_top - stack::frames_bottom, 1);
    EXPECT_EQ(stack::arguments, fn_base);
    EXPECT_EQ(cell_int(fn_base), 9);
    last_throw_code = 0;
}

// The one frame present was not marked as a return target, so the search runs out of frames and
// raises.
TEST_F(StackTest, ExitWithoutTargetIsAnError) {
    stack::push_native_frame(&w);
    EXPECT_THROW(stack::unwind_return(false, false), KemError);
}

TEST_F(StackTest, ThrowReachesTheCatchWithValueAndName) {
    Cell v{TYPE_INTEGER, 0, 3, 0};
    Cell name{TYPE_WORD, 0, 11, 0};
    stack::push_catch_frame(&w);
    Cell* catch_base = stack::arguments;
    stack::push_native_frame(&w);   // throw's frame
    // The value goes first and the name second; the unwind moves the pair to the catch frame's
    // base in that order.
    stack::push(&v);
    stack::push(&name);
    // Taken before the throw, because unwinding lowers frames_top while throw_origin must still
    // tell where the throw began.
    CallFrame* thrower_top = stack::frames_top;
    stack::throw_value(THROW_CODE_THROW);
    EXPECT_EQ(last_throw_code, THROW_CODE_THROW);
    EXPECT_EQ(stack::arguments, catch_base);
    EXPECT_EQ(stack::top, catch_base + 2);
    EXPECT_EQ(cell_int(catch_base), 3);
    EXPECT_EQ(catch_base[1].data2, 11u);
    // The origin stays for the catch to clear, or to keep when it passes the throw on.
    EXPECT_EQ(stack::throw_origin, thrower_top);
    stack::throw_origin = nullptr;
    last_throw_code = 0;
}

TEST_F(StackTest, UncaughtThrowNamesTheThrower) {
    Cell v{TYPE_INTEGER, 0, 3, 0};
    Cell thrower = word_cell(21);
    stack::push_native_frame(&w);
    stack::push_native_frame(&thrower);
    stack::push(&v);
    EXPECT_THROW(stack::throw_value(THROW_CODE_THROW), KemError);
    // The raised error leaves the thrower's frame on top, so the caller is word 21 and not the
    // outer frame's 7. With no catch to clear throw_origin, the failing throw has to do it.
    EXPECT_EQ(stack::caller_word().data2, 21u);
    EXPECT_EQ(stack::throw_origin, nullptr);
}

TEST_F(StackTest, ThrowWithoutCatchNamesTheValue) {
    Cell v{TYPE_INTEGER, 0, 3, 0};
    stack::push_native_frame(&w);
    stack::push(&v);
    try {
        stack::throw_value(THROW_CODE_THROW);
        FAIL();
    } catch (const KemError& e) {
        EXPECT_EQ(e.id, Err::throw__throw);
        EXPECT_EQ(e.argc, 1);
        EXPECT_EQ(cell_int(&e.args[0]), 3);
    }
}

TEST_F(StackTest, PopFramesToKindStopsAtTryAll) {
    stack::push_try_frame(&w);
    stack::push_try_barrier_frame(&w);
    // Points at the barrier frame itself, so `barrier + 1` below means that it is still on the
    // stack and the plain try frame under it was not reached.
    CallFrame* barrier = stack::frames_top - 1;
    stack::push_native_frame(&w);
    stack::push_native_frame(&w);
    stack::pop_frames_to_kind(FRAME_TRY, true);
    EXPECT_EQ(stack::frames_top, barrier + 1);
}

// Uses no fixture, so it initializes the runtime and the stack itself, and resets the stack at the
// end because its frames are not popped.
TEST(StackReports, CollectCallsAndFrameWords) {
    init_runtime();
    stack::init();
    Cell outer = word_load("outer-call");
    Cell inner = word_load("inner-call");
    stack::push_native_frame(&outer);            // the bottom frame is never listed by collect-calls
    stack::push_native_frame(&outer);
    stack::push_frame(&rt_words.anon_frame, FRAME_TOP_NATIVE);  // skipped
    stack::push_native_frame(&inner);
    Cell blk;
    block_make_at(&blk, 8);
    // Of the four frames, the bottom one and the anonymous one are left out. The other two give a
    // word and an integer each, innermost call first, which makes four elements.
    stack::collect_calls(&blk);
    ASSERT_EQ(block_full_length(&blk), 4u);
    EXPECT_EQ(symbol_name(block_rs_abs_at(&blk, 0)->data2), "inner-call");
    EXPECT_EQ(type_of(block_rs_abs_at(&blk, 1)), TYPE_INTEGER);
    EXPECT_EQ(symbol_name(block_rs_abs_at(&blk, 2)->data2), "outer-call");
    EXPECT_EQ(symbol_name(stack::caller_word().data2), "inner-call");

    Cell words;
    block_make_at(&words, 8);
    stack::frame_words(2, &words, stack::frames_top);
    EXPECT_EQ(block_full_length(&words), 3u);   // bottom frame included, anon skipped
    Cell none;
    block_make_at(&none, 8);
    stack::frame_words(1, &none, stack::frames_top);
    EXPECT_EQ(block_full_length(&none), 0u);    // level 1 lists only words whose value is a function
    stack::init();
}
