/*
 * Pops frames and carries out non-local exits, keeping the data stack and function contexts in
 * step with the call stack. A frame saves its caller's argument base, so a frame's own base is
 * read from the frame above it, or from arguments for the top frame. An exit looks for its target
 * without moving the stacks, then puts back the contexts of the frames above it and cuts both
 * stacks there. A try-all frame ends that search, and the exit is then raised as an error.
 */
#include "runtime/core/stack.h"
#include "runtime/core/cycle.h"
#include "runtime/core/errors.h"

namespace kem {

uint32_t last_throw_code = 0;

namespace stack {

Cell* bottom = nullptr;
Cell* top = nullptr;
// Pushes stop one cell short of this: with room for 20000 cells the highest one handed out is
// index 19998.
Cell* limit = nullptr;
Cell* arguments = nullptr;
CallFrame* frames_bottom = nullptr;
CallFrame* frames_top = nullptr;
CallFrame* frames_limit = nullptr;
CallFrame* throw_origin = nullptr;
uint32_t anon_symbol = 0;
uint32_t body_symbol = 0;

void overflow() {
    // The catcher builds the error on the data stack. A full data stack
    // gives up its last cells for that; when the frames or the run loop's
    // records ran out instead, the cells below the top are still live.
    if (top + 5 >= limit) top = (top - 5 > bottom) ? top - 5 : bottom;
    cycle_reset();
    fire(Err::internal_stack_overflow);
}

namespace {

const Cell unset_cell = {TYPE_UNSET, 0, 0, 0};
NodeId data_node = 0;
NodeId call_node = 0;

inline Cell* saved_base(const CallFrame* f) { return bottom + f->saved_args; }

// The argument base of frame f's own call: saved by the frame above it, or the
// current base when f is the top frame.
inline Cell* own_base(const CallFrame* f) { return f + 1 < frames_top ? saved_base(f + 1) : arguments; }

} // namespace

void init(uint32_t data_cells, uint32_t frames) {
    if (!data_node) {
        data_node = alloc_heap_series(data_cells, 16, 0);
        // Frames are 20 bytes: the call-stack block is sized in cells to hold them.
        call_node = alloc_heap_series((uint64_t(frames) * sizeof(CallFrame) + 15) / 16, 16, 0);
    }
    SeriesBuffer* d = node_buffer(data_node);
    bottom = top = arguments = d->cell_head();
    limit = bottom + d->size / 16;
    SeriesBuffer* c = node_buffer(call_node);
    frames_bottom = frames_top = reinterpret_cast<CallFrame*>(c->head_ptr());
    frames_limit = frames_bottom + frames;
    throw_origin = nullptr;
    last_throw_code = 0;
}

bool ready() { return bottom != nullptr; }
NodeId* data_buffer_slot() { return &data_node; }
NodeId* call_buffer_slot() { return &call_node; }

// Throws away the call's cells: the top returns to where it was at the push. Popping the last
// frame empties the data stack as well.
void pop_frame() {
    CallFrame* f = --frames_top;
    restore_function_context(f);
    top = arguments;
    arguments = saved_base(f);
    if (frames_top == frames_bottom) top = arguments = bottom;
}

// The result overwrites the caller's first argument cell, while the top stays just past the
// callee's result cell. A function context is not put back here.
void pop_frame_return_result() {
    Cell* result = arguments;
    pop_frame_keep_result();
    *arguments = *result;
}

// Drops the caller's cells too: with the caller's base at 10 and this call's at 14, pop_frame
// would leave the top at 14 and this leaves it at 10.
void pop_frame_drop() {
    CallFrame* f = --frames_top;
    arguments = saved_base(f);
    top = arguments;
}

void pop_function_frame_drop() {
    restore_function_context(frames_top - 1);
    pop_frame_drop();
}

void set_return_target(bool flag) {
    CallFrame* f = frames_top - 1;
    if (flag) f->header |= FRAME_RETURN_TARGET;
    else f->header &= ~FRAME_RETURN_TARGET;
}

// Looks at the frame below the current one. Null comes back when that frame is already a target,
// so release_return_target then leaves the flag to whoever set it.
CallFrame* claim_return_target() {
    CallFrame* f = frames_top - 2;
    if (f < frames_bottom || (f->header & FRAME_RETURN_TARGET)) return nullptr;
    f->header |= FRAME_RETURN_TARGET;
    return f;
}

void release_return_target(CallFrame* f) {
    if (f) f->header &= ~FRAME_RETURN_TARGET;
}

void mark_eval() { (frames_top - 1)->header |= FRAME_EVAL_BIT; }

bool eval_q(CallFrame* from, bool only_next) {
    CallFrame* f = (from ? from : frames_top) - 1;
    if (only_next) return f >= frames_bottom && (f->header & FRAME_EVAL_BIT);
    for (; f >= frames_bottom; f--)
        if (f->header & FRAME_EVAL_BIT) return true;
    return false;
}

void pop(uint32_t n) { top = (uint32_t(top - bottom) > n) ? top - n : bottom; }

// The bottom frame ends the walk whatever its kind and is not popped. With keep, arguments ends at
// the found frame's own base; without it, at the base of that frame's caller.
void pop_frames_to_kind(uint8_t kind, bool keep) {
    CallFrame* f = frames_top - 1;
    bool popped = false;
    while (f > frames_bottom) {
        uint8_t k = frame_kind(f);
        if (k == kind || k == FRAME_TRY_ALL) break;
        restore_function_context(f);
        arguments = saved_base(f);
        f--;
        popped = true;
    }
    if (f < frames_bottom) {
        frames_top = frames_bottom;
        top = arguments = bottom;
        return;
    }
    frames_top = f + 1;
    if (!keep) {
        arguments = saved_base(f);
        popped = true;
    }
    if (!popped) top = arguments + 1;
    if (frames_top == frames_bottom) top = arguments = bottom;
}

// Newest first matters for a recursive function, whose frames share one context. If the outer call
// saved 0 and the inner one 101, putting back 101 and then 0 leaves the context as it was before
// both; the other order would leave 101.
void unwind_to(CallFrame* frames_mark, Cell* args, Cell* data_top) {
    while (frames_top > frames_mark) restore_function_context(--frames_top);
    arguments = args;
    top = data_top;
}

void break_loop(bool with_value, bool is_continue) {
    Cell* saved_args = arguments;
    Cell* saved_top = top;
    CallFrame* saved_frames = frames_top;
    // Step below the native's own frame.
    CallFrame* f = frames_top - 2;
    for (; f >= frames_bottom; f--) {
        uint8_t k = frame_kind(f);
        if (k == FRAME_LOOP) break;
        if (k == FRAME_TRY_ALL) {
            f = nullptr;
            break;
        }
    }
    if (!f || f < frames_bottom) {
        arguments = saved_args;
        top = saved_top;
        frames_top = saved_frames;
        fire(is_continue ? Err::throw__continue : Err::throw__break);
    }
    for (CallFrame* p = frames_top - 1; p > f; p--) restore_function_context(p);
    // The search began below the top frame, so f + 1 is still a pushed frame and holds the loop's
    // own base.
    Cell* base = saved_base(f + 1);
    frames_top = f + 1;
    arguments = base;
    top = base;
    if (with_value && !is_continue) *base = *saved_args;
    else make_unset(base);
    last_throw_code = is_continue ? THROW_CODE_CONTINUE : THROW_CODE_BREAK;
}

void unwind_return(bool is_return, bool start_here, const Cell* word) {
    Cell* saved_args = arguments;
    Cell* saved_top = top;
    CallFrame* saved_frames = frames_top;
    CallFrame* f = frames_top - 1;
    // With start_here the top frame itself may be the target, and return_to then pops nothing.
    if (!start_here) f--;
    CallFrame* target = nullptr;
    for (; f >= frames_bottom; f--) {
        if (frame_kind(f) == FRAME_TRY_ALL) break;
        if (f->header & FRAME_RETURN_TARGET) {
            target = f;
            break;
        }
    }
    if (!target) {
        arguments = saved_args;
        top = saved_top;
        frames_top = saved_frames;
        if (word) push_native_frame(word);
        fire(Err::throw__return);
    }
    if (is_return) return_to(target, saved_args);
    else return_to(target, &unset_cell);
    last_throw_code = is_return ? THROW_CODE_RETURN : THROW_CODE_EXIT;
}

void return_to(CallFrame* target, const Cell* value) {
    const Cell v = *value;
    for (CallFrame* p = frames_top - 1; p > target; p--) restore_function_context(p);
    // Read before frames_top is lowered: afterwards target would be the top frame, and own_base
    // would give the innermost call's base instead.
    Cell* base = own_base(target);
    frames_top = target + 1;
    arguments = base;
    top = base;
    *base = v;
}

void throw_value(uint32_t code) {
    Cell* saved_args = arguments;
    Cell* saved_top = top;
    CallFrame* saved_frames = frames_top;
    if (!throw_origin) throw_origin = frames_top;
    CallFrame* target = nullptr;
    for (CallFrame* f = frames_top - 2; f >= frames_bottom; f--) {
        uint8_t k = frame_kind(f);
        if (k == FRAME_TRY_ALL) break;
        if (k == FRAME_CATCH) {
            target = f;
            break;
        }
    }
    if (!target) {
        Cell value = *saved_args;
        arguments = saved_args;
        top = saved_top;
        frames_top = saved_frames;
        fire(Err::throw__throw, value);
    }
    // The origin stays while the catch decides: one that passes the throw on
    // keeps naming the thrower, one that takes it clears it.
    Cell value = *saved_args;
    // The name is optional: with one argument the top is at saved_args + 1 and the name becomes
    // unset. Both cells are copied before the pushes below, which may land on these same cells.
    Cell name = (saved_top > saved_args + 1) ? saved_args[1] : Cell{TYPE_UNSET, 0, 0, 0};
    for (CallFrame* p = frames_top - 1; p > target; p--) restore_function_context(p);
    Cell* base = own_base(target);
    frames_top = target + 1;
    arguments = base;
    // The value lands at base and the name at base + 1, as the first two cells of the catch frame.
    top = base;
    *push_slot() = value;
    *push_slot() = name;
    last_throw_code = code;
}

} // namespace stack
} // namespace kem
