// block!: accessors, append and insert helpers, making, form and mold,
// comparison, path access and the registration of the block! row.
#include "runtime/datatypes/block.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "runtime/collector/collector.h"
#include "runtime/core/cycle.h"
#include "runtime/core/errors.h"
#include "runtime/core/roots.h"
#include "runtime/core/stack.h"
#include "runtime/core/value.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/hash.h"
#include "runtime/datatypes/loader.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/modules.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/runtime_words.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/vector.h"
#include "runtime/services/unicode/text.h"

namespace kem {

// --- accessors ---------------------------------------------------------------

Cell* block_rs_head(Cell* blk) {
    // Repairs the position in the caller's cell before using it: below zero becomes 0, and past
    // the end becomes the tail. The pointer may therefore stand at the tail, where there is no
    // cell to read.
    int32_t count = int32_t(block_full_length(blk));
    int32_t pos = series_position(blk);
    if (pos > count || pos < 0) set_series_position(blk, pos < 0 ? 0 : count);
    return block_rs_abs_at(blk, uint32_t(series_position(blk)));
}

void block_set_tail_at(const Cell* blk, uint32_t index) {
    SeriesBuffer* b = series_buffer(blk);
    // The index counts cells from the buffer's head, while head, tail and size are byte offsets.
    // The sum is made in 64 bits so that a large index is cut to the size and does not wrap.
    uint64_t tail = uint64_t(b->head) + uint64_t(index) * 16;
    b->tail = uint32_t(std::min<uint64_t>(tail, b->size));
}

// --- appending and inserting ---------------------------------------------------

SeriesBuffer* block_buffer_grow(SeriesBuffer* b, uint64_t more, bool doubled) {
    // Sizes are in bytes: with 160 used, one more cell wants 176, and doubling makes that 352.
    // Past half the maximum the doubling is dropped and the exact need is asked for, so a large
    // block can still grow up to the limit.
    uint64_t want = uint64_t(b->used()) + more * 16;
    if (doubled && want <= 0x7FFFFF00 / 2) want *= 2;
    if (want > 0x7FFFFF00) fire(Err::internal_no_memory);
    // A big buffer with its cells from the start grows where its pages are:
    // a block built by appends is not copied at each doubling.
    if (b->head == 0) return grow_series(b, int64_t(want));
    return expand_series(b, int64_t(want));
}

namespace {

// Room for `more` cells after the tail; the buffer may move.
SeriesBuffer* reserve_cells(NodeId node, uint64_t more, bool doubled) {
    SeriesBuffer* b = node_buffer(node);
    // Compares against the tail and not the used length, since space before the head is of no use
    // for appending.
    if (uint64_t(b->tail) + more * 16 <= b->size) return b;
    return block_buffer_grow(b, more, doubled);
}

} // namespace

namespace {
// The cells from the position to the tail where they stand now (until the
// next allocation), and how many there are.
uint32_t cells_from_position(const Cell* blk) { return uint32_t(std::max(block_rs_length(blk), 0)); }
const Cell* position_cell(const Cell* blk) {
    return block_rs_abs_at(blk, uint32_t(std::max(series_position(blk), 0)));
}
} // namespace

std::vector<Cell> block_cells_copy(const Cell* blk, int64_t limit) {
    uint32_t n = cells_from_position(blk);
    // A negative limit means no limit, zero gives an empty vector, and a limit past the tail takes
    // what there is. The result is detached from the buffer, so it stays good across later
    // allocations.
    if (limit >= 0 && limit < n) n = uint32_t(limit);
    if (n == 0) return {};
    const Cell* from = position_cell(blk);
    return std::vector<Cell>(from, from + n);
}

Cell* block_append_cell_grown(const Cell* blk, const Cell* value) {
    // Read before the buffer grows: the value may lie in it.
    const Cell v = *value;
    // Doubles the room, so a run of single appends does not grow the buffer each time. The
    // returned pointer holds only until the buffer moves again.
    SeriesBuffer* b = block_buffer_grow(series_buffer(blk), 1, true);
    Cell* c = b->cell_tail();
    *c = v;
    b->tail += 16;
    return c;
}

void block_remove_last(Cell* blk) {
    SeriesBuffer* b = series_buffer(blk);
    // An empty block is left as it is. The position is then pulled back if the removed cell was
    // the last one before it, so that it does not stand past the new tail.
    if (b->used() >= 16) b->tail -= 16;
    if (series_position(blk) > int32_t(block_full_length(blk))) set_series_position(blk, block_full_length(blk));
}

void block_append_all(const Cell* target, const Cell* source) {
    // Counted before anything is written. When source and target share a buffer this fixes the
    // number of cells, so [a b c] at position 1 appended to itself gives [a b c b c] and stops
    // there.
    const uint32_t n = cells_from_position(source);
    if (n == 0) return;
    SeriesBuffer* b = reserve_cells(series_node(target), n, false);
    // Room for the cells may have moved the target's buffer, which may be
    // the source's: its cells are found after it.
    const Cell* from = position_cell(source);
    std::memmove(b->tail_ptr(), from, size_t(n) * 16);
    b->tail += n * 16;
}

Cell* block_insert_value(Cell* blk, const Cell* value, bool advance, bool at_head) {
    // Copied because the value may lie in the buffer that is about to grow or shift.
    Cell v = *value;
    NodeId node = series_node(blk);
    uint32_t count = block_full_length(blk);
    // The position is clamped here without touching the cell; only `advance` writes a new one,
    // just after the inserted value.
    uint32_t at = at_head ? 0 : uint32_t(std::clamp<int32_t>(series_position(blk), 0, int32_t(count)));
    SeriesBuffer* b = node_buffer(node);
    if (b->tail + 16 > b->size) b = block_buffer_grow(b, 1, true);
    Cell* p = b->cell_head() + at;
    // Opens a gap of one cell by moving those from `at` to the tail. The regions overlap, so this
    // has to be memmove, and it must come before the value is stored.
    std::memmove(p + 1, p, size_t(count - at) * 16);
    *p = v;
    b->tail += 16;
    if (advance) set_series_position(blk, int64_t(at) + 1);
    return blk;
}

void block_insert_all(Cell* blk, const Cell* source) {
    // Copied out first: the source may lie in the target's own buffer.
    const std::vector<Cell> cells = block_cells_copy(source);
    const uint32_t n = uint32_t(cells.size());
    if (n == 0) return;
    const uint32_t count = block_full_length(blk);
    // Both count and at are numbers, not pointers, so they stay right when reserve_cells moves the
    // buffer.
    const uint32_t at = uint32_t(std::clamp<int32_t>(series_position(blk), 0, int32_t(count)));
    // One move of the cells after the position, not one per inserted cell.
    SeriesBuffer* b = reserve_cells(series_node(blk), n, true);
    Cell* p = b->cell_head() + at;
    std::memmove(p + n, p, size_t(count - at) * 16);
    std::memcpy(p, cells.data(), size_t(n) * 16);
    b->tail += n * 16;
    // The position ends after the inserted cells: putting [b c] into [a d] at position 1 gives [a
    // b c d] at position 3.
    set_series_position(blk, int64_t(at) + n);
}

// --- making ----------------------------------------------------------------------

Cell* block_make_at(Cell* c, int32_t n) {
    // The cell is given a plain header first, so it does not look like a series while the
    // allocation runs. At least one cell of room is asked for, even when n is zero or negative.
    c->header = TYPE_UNSET;
    NodeId node = alloc_cells(uint32_t(n < 1 ? 1 : n));
    make_series(c, TYPE_BLOCK, node, 0);
    return c;
}

Cell* block_make_filled_at(Cell* c, int32_t n, bool heap) {
    c->header = TYPE_UNSET;
    uint32_t count = uint32_t(n < 1 ? 1 : n);
    NodeId node;
    if (heap) {
        node = alloc_heap_series(count, 16, 0);
        SeriesBuffer* b = node_buffer(node);
        Cell* cells = reinterpret_cast<Cell*>(b->data());
        // Goes by the buffer's real size and not by count, so any extra room the allocation gave
        // holds proper cells too.
        for (uint32_t i = 0; i < b->size / 16; i++) make_unset(&cells[i]);
    } else {
        node = alloc_unset_cells(count);
    }
    make_series(c, TYPE_BLOCK, node, 0);
    return c;
}

namespace {
Cell* make_in(const Cell* parent, int32_t n, bool filled) {
    NodeId pnode = series_node(parent);
    alloc_tail(node_buffer(pnode));
    // The new cell is remembered by index. Making the child block allocates and may move the
    // parent's buffer, so the pointer is worked out only after that.
    uint32_t index = (node_buffer(pnode)->used() >> 4) - 1;
    Cell made;
    if (filled) block_make_filled_at(&made, n, true);
    else block_make_at(&made, n);
    Cell* c = node_buffer(pnode)->cell_head() + index;
    *c = made;
    return c;
}
} // namespace

Cell* block_make_in(const Cell* parent, int32_t n) { return make_in(parent, n, false); }

Cell* block_push_only(int32_t n) { return block_make_at(stack::push_slot(), n == 0 ? 1 : n); }

Cell* block_clone_at(Cell* out, const Cell* blk, bool deep, bool any_block, uint32_t series_flags) {
    // Taken by value, so out may be the same cell as blk.
    Cell source = *blk;
    const uint32_t n = cells_from_position(&source);
    Cell made;
    block_make_at(&made, int32_t(n));
    // Making the copy moves no buffer: the source's cells are where they were.
    SeriesBuffer* b = series_buffer(&made);
    // The copy holds only the cells from the source's position on and starts at position 0: [a b
    // c] at position 1 is copied as [b c]. It keeps the source's type, and the given flags go on
    // nested copies as well.
    b->flags |= series_flags;
    if (n) std::memcpy(b->cell_head(), position_cell(&source), size_t(n) * 16);
    b->tail = b->head + n * 16;
    set_type(&made, type_of(&source));
    if (deep) {
        // A node that is still open further up means the block contains itself, and a deep copy
        // would never end. The cycle record is reset before the error leaves, because the levels
        // above are abandoned.
        if (cycle_find(series_node(&source))) {
            cycle_reset();
            fire(Err::internal_no_cycle);
        }
        CycleScope open(series_node(&source));
        for (uint32_t i = 0; i < n; i++) {
            // The cells were copied flat above, so a nested one still refers to the source's
            // series until it is replaced below. Without any_block only block! cells are replaced;
            // parens, hashes and paths stay shared.
            const Cell item = *block_rs_abs_at(&made, i);
            uint8_t t = type_of(&item);
            bool nested = t == TYPE_BLOCK || (any_block && (t == TYPE_PAREN || t == TYPE_HASH ||
                                                            (t >= TYPE_PATH && t <= TYPE_GET_PATH)));
            if (!nested) continue;
            Cell copy;
            block_clone_at(&copy, &item, true, any_block, series_flags);
            // The whole header is taken over, so marks such as HEADER_NEW_LINE survive and the
            // copy molds with the same line breaks.
            copy.header = item.header;
            // The copy of a hash! gets an index of its own cells.
            if (t == TYPE_HASH) hash_index_block(&copy);
            *block_rs_abs_at(&made, i) = copy;
        }
    }
    *out = made;
    return out;
}

Cell* block_clone(const Cell* blk, bool deep, bool any_block) {
    Cell source = *blk;
    Cell* out = stack::push_slot();
    out->header = TYPE_UNSET;
    return block_clone_at(out, &source, deep, any_block);
}

namespace {
// A map's body, the key/value pairs, in a new block on the stack.
Cell* map_body_block(const Cell* spec) {
    Cell map = *spec;
    Cell* result = stack::push_slot();
    make_none(result);
    return map_reflect_into(&map, MapField::body, result);
}

// An object's body, its fields as set-words and values, in a new block on the stack.
Cell* object_body_block(const Cell* spec) {
    Cell obj = *spec;
    return object_reflect(&obj, int32_t(rt_symbols.body));
}
} // namespace

Cell* block_make(Cell* proto, Cell* spec, int32_t type) {
    uint8_t st = type_of(spec);
    Cell* result;
    if (st == TYPE_INTEGER || st == TYPE_FLOAT) {
        // A number is room, not content: 5 gives an empty block with space for five cells, and
        // anything below 1 is treated as 1. Compare block_to, where 5 becomes [5].
        int32_t n = to_int_checked(spec);
        result = block_push_only(n < 1 ? 1 : n);
    } else if (any_block_type(st)) {
        // A shallow copy: nested blocks are shared with the spec.
        result = block_clone(spec, false, false);
    } else if (st == TYPE_MAP) {
        result = map_body_block(spec);
    } else if (st == TYPE_VECTOR) {
        result = vector_to_block(spec, stack::push_slot());
    } else if (st == TYPE_OBJECT) {
        result = object_body_block(spec);
    } else {
        Cell dt;
        make_datatype(&dt, uint8_t(type));
        fire(Err::script_bad_make_arg, dt, *spec);
    }
    // The branches mostly build a block!, and the wanted type is stamped on at the end. That is
    // how one routine can make other block-like types as well.
    set_type(result, uint32_t(type));
    return result;
}

Cell* block_to(Cell* proto, Cell* spec, int32_t type) {
    uint8_t st = type_of(spec);
    Cell* result;
    if (st == TYPE_MAP) {
        result = map_body_block(spec);
    } else if (st == TYPE_STRING) {
        // The spec is copied before the push, and the new slot is given a valid value before the
        // loader runs.
        Cell text = *spec;
        result = stack::push_slot();
        make_none(result);
        lexer_load_string(result, &text, -1, false, true, true, true, nullptr, nullptr, nullptr);
    } else if (st == TYPE_TYPESET) {
        Cell set = *spec;
        result = stack::push_slot();
        make_none(result);
        typeset_to_block(&set, result);
    } else if (st == TYPE_VECTOR) {
        result = vector_to_block(spec, stack::push_slot());
    } else if (st == TYPE_OBJECT) {
        result = object_body_block(spec);
    } else if (any_block_type(st)) {
        result = block_clone(spec, false, false);
    } else {
        Cell value = *spec;
        // A value with no conversion of its own becomes the single cell of a new block. It is
        // copied first because pushing and allocating come before it is stored.
        result = block_push_only(1);
        block_append_cell(result, &value);
    }
    set_type(result, uint32_t(type));
    return result;
}

// --- form and mold ---------------------------------------------------------------

namespace {

bool ends_with_break(const Cell* buffer) {
    SeriesBuffer* b = series_buffer(buffer);
    uint32_t unit = unit_bytes(b);
    // Nothing written yet counts as no break; the test also keeps the read below from going before
    // the start of the buffer.
    if (b->used() < unit) return false;
    int32_t c = read_unit(b->tail_ptr() - unit, unit);
    // A tab counts as well as the line ends, so block_form puts no space after any of them.
    return c == '\n' || c == '\r' || c == '\t';
}

} // namespace

int32_t block_form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
    // A block already being written further up is dealt with by mold_cycle, and its cells are not
    // walked again.
    if (mold_cycle(value, series_node(buffer), part, false)) return part;
    Cell blk = *value;
    CycleScope open(series_node(&blk));
    // The length and the cell are looked up on each turn, so no pointer into the block is held
    // while form_direct runs.
    for (int32_t i = std::max(series_position(&blk), 0); i < int32_t(block_full_length(&blk)); i++) {
        // The count is obeyed only when a limit was given. Without one, part may fall below zero
        // and the loop goes on.
        if (arg && part < 1) break;
        part = form_direct(block_rs_abs_at(&blk, uint32_t(i)), buffer, arg, part);
        if (i + 1 < int32_t(block_full_length(&blk)) && !ends_with_break(buffer)) {
            string_append_ascii(buffer, " ");
            part--;
        }
    }
    return part;
}

int32_t block_mold(Cell* value, Cell* buffer, const MoldArgs& refs, int32_t part, int32_t indent) {
    if (mold_cycle(value, series_node(buffer), part, true)) return part;
    // With `only` the brackets are left out, and each bracket written costs one of part, like any
    // other character.
    if (!refs.only) {
        string_append_ascii(buffer, "[");
        part--;
    }
    part = block_mold_each(value, buffer, refs, part, indent);
    if (!refs.only) {
        string_append_ascii(buffer, "]");
        part--;
    }
    return part;
}

int32_t block_mold_each(Cell* value, Cell* buffer, const MoldArgs& refs, int32_t part, int32_t indent) {
    Cell blk = *value;
    NodeId out = series_node(buffer);
    bool opened_with_break = false;
    CycleScope open(series_node(&blk));
    int32_t start = std::max(series_position(&blk), 0);
    for (int32_t i = start; i < int32_t(block_full_length(&blk)); i++) {
        if (refs.limit && part < 1) break;
        bool first = i == start;
        if (!refs.flat && (block_rs_abs_at(&blk, uint32_t(i))->header & HEADER_NEW_LINE)) {
            // A line break before the first value puts the contents one level deeper and the
            // closing bracket on its own line. A break that first appears at a later value starts
            // a new line at the present indent and changes neither.
            if (first && !refs.only) {
                opened_with_break = true;
                indent++;
            }
            // Under `only` there is no opening bracket to break away from, so the first value gets
            // no newline, just the indent.
            if (!(first && refs.only)) {
                string_append_ascii(buffer, "\n");
                part--;
            }
            part = mold_indent(out, uint32_t(indent), part);
        } else if (!first) {
            string_append_ascii(buffer, " ");
            part--;
        }
        part = mold_direct(block_rs_abs_at(&blk, uint32_t(i)), buffer, mold_nested(refs), part, indent);
    }
    // Undoes the deeper level, so the bracket that block_mold adds next lines up with the indent
    // the block started at. The final - 1 pays for the newline.
    if (opened_with_break) {
        indent--;
        string_append_ascii(buffer, "\n");
        part = mold_indent(out, uint32_t(indent), part) - 1;
    }
    return part;
}

// --- compare ----------------------------------------------------------------------

namespace {

bool word_kind(uint8_t t) { return t >= TYPE_WORD && t <= TYPE_ISSUE; }
bool number_kind(uint8_t t) { return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT; }

} // namespace

int32_t block_compare(Cell* value1, Cell* value2, CompareOp op) {
    uint8_t t1 = type_of(value1), t2 = type_of(value2);
    if (t1 != t2) {
        // Different types answer -2 with one exception: a path! and a lit-path! are compared by
        // their cells when the op is spelling or caseless.
        bool paths = (t1 == TYPE_PATH && t2 == TYPE_LIT_PATH) || (t1 == TYPE_LIT_PATH && t2 == TYPE_PATH);
        if (!(paths && (op == CompareOp::spelling || op == CompareOp::caseless))) return -2;
    }
    return block_compare_each(value1, value2, op);
}

int32_t block_compare_each(Cell* value1, Cell* value2, CompareOp op) {
    Cell a = *value1, b = *value2;
    NodeId na = series_node(&a), nb = series_node(&b);
    // The same series at the same position is equal without a walk, which also settles a block
    // compared with itself when it contains itself.
    if (na == nb && series_position(&a) == series_position(&b)) return 0;
    if (op == CompareOp::same) return -1;
    // A first block that is already open further up is not entered again: the pair counts as equal
    // if the second is open as well, and as different if not. This ends the walk for blocks that
    // contain themselves.
    if (cycle_find(na)) return cycle_find(nb) ? 0 : -1;
    int32_t l1 = std::max(block_rs_length(&a), 0);
    int32_t l2 = std::max(block_rs_length(&b), 0);
    // For these ops different lengths are enough to decide. The 1 only means unequal and does not
    // say which block is longer.
    if (l1 != l2 && (op <= CompareOp::strict_equal || op >= CompareOp::spelling)) return 1;
    // The shorter block is the lesser, an empty one included.
    if (l1 == 0) return l2 == 0 ? 0 : -1;
    CycleScope open(na);
    open.push(nb);
    uint32_t p1 = uint32_t(std::max(series_position(&a), 0));
    uint32_t p2 = uint32_t(std::max(series_position(&b), 0));
    int32_t r = 0;
    for (int32_t i = 0; i < std::min(l1, l2) && r == 0; i++) {
        // Both cells are looked up again on each turn, so no pointer from an earlier
        // compare_values call is reused.
        Cell* c1 = block_rs_abs_at(&a, p1 + uint32_t(i));
        Cell* c2 = block_rs_abs_at(&b, p2 + uint32_t(i));
        uint8_t t1 = type_of(c1), t2 = type_of(c2);
        // Words of different kinds, and numbers of different kinds, still go to compare_values.
        // Any other mix of types is ordered by type number, whatever the values are.
        if (t1 != t2 && !(word_kind(t1) && word_kind(t2)) && !(number_kind(t1) && number_kind(t2)))
            return t1 < t2 ? -1 : 1;
        r = compare_values(c1, c2, op);
    }
    if (r != 0) return r;
    // The common part was equal, so the longer block is greater: [1 2] comes before [1 2 3].
    return l1 < l2 ? -1 : (l1 > l2 ? 1 : 0);
}

// --- path access ------------------------------------------------------------------

namespace {

// blk/key: value writes the value after the key. The owner's handler runs
// between the search and the write and may move or remove the key: it is
// looked up again afterwards, so no other key's value is overwritten.
Cell* poke_after_key(Cell* parent, Cell* key, Cell* value, Cell* path, bool case_) {
    // parent may be a cell of an outer buffer that the handler moves.
    Cell held[4] = {*parent, *key, *value, none_value};
    // The four cells are rooted together because the handler can run other code between the search
    // and the write. The references below name these held copies, not the caller's cells.
    RootedCells keep(held, 4);
    Cell &blk = held[0], &k = held[1], &v = held[2], &found = held[3];
    auto locate = [&]() -> int64_t {
        // block_find may leave cells on the stack. The top is put back after its answer is copied
        // out, so a second search does not pile up more.
        Cell* saved_top = stack::top;
        found = *block_find(&blk, &k, FindArgs{.case_ = case_});
        stack::top = saved_top;
        // The answer is the index of the value cell, counted from the head of the series: in [a 1
        // b 2] the key b is found at 2 and gives 3. A missing key gives -1.
        return is_type(&found, TYPE_NONE) ? -1 : int64_t(series_position(&found)) + 1;
    };
    int64_t offset = locate();
    // Writing never adds a key: a missing one is an error, and so is a key in the last cell, which
    // has no value after it.
    if (offset < 0) fire(Err::script_bad_path_set, path ? *path : none_value, k);
    if (offset >= int64_t(block_full_length(&blk))) {
        Cell n;
        make_integer(&n, 2);
        fire(Err::script_out_of_range, n);
    }
    // Kept because the search after the handler overwrites found, with none when the key is gone.
    const Cell target = found;
    bool told = series_notify_owner(&found, ChangeWord::poke, &v, int32_t(offset), 1);
    if (told) offset = locate();
    // Tested again since the handler may have removed the key or the value after it; then nothing
    // is written.
    if (offset >= 0 && offset < int64_t(block_full_length(&blk))) {
        *block_rs_abs_at(&blk, uint32_t(offset)) = v;
        // Reports the changed cell after the store, so that an index over these cells can follow
        // it.
        hash_cells_changed(&blk, uint32_t(offset), 1);
    }
    if (told) {
        // At the key found again; where it stood when the handler removed it.
        if (offset < 0) found = target;
        series_notify_owner(&found, ChangeWord::poked, &v, int32_t(offset), 1);
    }
    return value;
}

} // namespace

Cell* block_eval_path_case(Cell* parent, Cell* element, Cell* value, Cell* path, bool case_) {
    // An integer! element is a position and not a key, so an integer stored in the block cannot be
    // looked up this way.
    if (is_type(element, TYPE_INTEGER)) {
        if (!value) return series_pick(parent, cell_int(element), element);
        return series_poke(parent, cell_int(element), value, element);
    }
    if (!value) {
        // A word is looked up through block_select_word, except in a hash!, which goes through
        // block_select_cell like the other key types.
        if (is_type(element, TYPE_WORD) && !is_type(parent, TYPE_HASH))
            return const_cast<Cell*>(block_select_word(parent, element, case_));
        return const_cast<Cell*>(block_select_cell(parent, element, case_));
    }
    return poke_after_key(parent, element, value, path, case_);
}

Cell* block_eval_path(Cell* parent, Cell* element, Cell* value, const PathStep& step) {
    return block_eval_path_case(parent, element, value, step.path, step.case_);
}

// --- registration -------------------------------------------------------------------

void register_block() {
    // Starts from an inherited row, so actions not set here come from the parent type given to
    // register_datatype, TYPE_SERIES. Append and insert share block_append.
    ActionRow row = ActionRow::inherit_all();
    row.set<ACT_MAKE>(block_make)
        .set<ACT_TO>(block_to)
        .set<ACT_FORM>(block_form)
        .set<ACT_MOLD>(block_mold)
        .set<ACT_EVAL_PATH>(block_eval_path)
        .set<ACT_COMPARE>(block_compare)
        .set<ACT_APPEND>(block_append)
        .set<ACT_CHANGE>(block_change)
        .set<ACT_COPY>(block_copy)
        .set<ACT_FIND>(block_find)
        .set<ACT_INSERT>(block_append)
        .set<ACT_PUT>(block_put)
        .set<ACT_SELECT>(block_select)
        .set<ACT_SORT>(block_sort)
        .set<ACT_SWAP>(block_swap)
        .set<ACT_TAKE>(block_take)
        .set<ACT_TRIM>(block_trim);
    register_datatype(TYPE_BLOCK, TYPE_SERIES, "block!", row);
    collector::set_mark_kind(TYPE_BLOCK, collector::MK_CELLS2);
}

} // namespace kem
