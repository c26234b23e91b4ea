/*
 * Turns blocks of code and argument lists into compact records for the run loop. block_code and
 * call_record first look for a side buffer with their own tag on the series, and build and attach
 * one through new_side when there is none. refined_record starts from call_record's result, adds
 * the arguments of a path's refinements in path order, and keeps the outcome in a static table
 * instead, where its address stays valid across collections.
 */
#include "runtime/interpreter/decode.h"
#include <algorithm>
#include <cstring>
#include <iterator>
#include "runtime/core/stack.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/runtime_words.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/interpreter/walk.h"

namespace kem::interp {

namespace {

SiteKind site_kind(const Cell& c) {
    switch (type_of(&c)) {
    // An unbound word raises its error through the general walk.
    case TYPE_WORD: return c.data1 ? SITE_WORD : SITE_GENERAL;
    case TYPE_SET_WORD: return c.data1 ? SITE_SET_WORD : SITE_GENERAL;
    case TYPE_GET_WORD: return c.data1 ? SITE_GET_WORD : SITE_GENERAL;
    case TYPE_LIT_WORD: return SITE_LIT_WORD;
    case TYPE_PAREN: return SITE_PAREN;
    case TYPE_PATH: return SITE_PATH;
    case TYPE_SET_PATH: return SITE_SET_PATH;
    case TYPE_LIT_PATH: return SITE_LIT_PATH;
    case TYPE_GET_PATH:
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE:
    case TYPE_OP: return SITE_GENERAL;
    // #system before a block is refused, which the general walk knows.
    case TYPE_ISSUE:
        return c.data2 == rt_symbols.system || c.data2 == rt_symbols.system_global ? SITE_GENERAL : SITE_LITERAL;
    default: return SITE_LITERAL;
    }
}

} // namespace

uint8_t* new_side(NodeId series, uint32_t bytes, SideTag tag) {
    const NodeId side = alloc_series(bytes, 1, 0);
    SeriesBuffer* sb = node_buffer(side);
    sb->tail = sb->head + bytes;
    // Zero is also a site's empty state: epoch 0 marks its cache as unfilled, so block_code need
    // not set those fields.
    std::memset(sb->data(), 0, bytes);
    *reinterpret_cast<uint32_t*>(sb->data()) = tag;
    node_buffer(series)->side = side;
    return sb->data();
}

Code* block_code(NodeId block) {
    const uint32_t n = node_buffer(block)->used() / uint32_t(sizeof(Cell));
    if (auto* code = reinterpret_cast<Code*>(side_of(block, SIDE_CODE))) [[likely]] {
        // Cells added at the tail of a buffer with room leave the ones before
        // unchanged, and are found here.
        if (code->length == n) [[likely]]
            return code;
    }
    auto* code = reinterpret_cast<Code*>(new_side(block, uint32_t(sizeof(Code) + uint64_t(n) * sizeof(Site)), SIDE_CODE));
    code->length = n;
    // Allocation moves no buffer: the cells are where they were.
    const Cell* cells = node_buffer(block)->cell_head();
    Site* sites = code->sites();
    for (uint32_t i = 0; i < n; i++) {
        sites[i].kind = site_kind(cells[i]);
        // Such a word is mostly run in its function's body, where it is
        // found among the arguments; any other word through its site's slot.
        const Cell& c = cells[i];
        sites[i].local = (sites[i].kind == SITE_WORD || sites[i].kind == SITE_SET_WORD ||
                          sites[i].kind == SITE_GET_WORD) &&
                         int32_t(c.data3) >= 0 && context_kind(c.data1) == CONTEXT_FUNCTION;
#ifdef KEM_ASAN
        sites[i].decoded = cells[i];
#endif
    }
    // An operand, then words and operands in turn: the words may be operators.
    bool simple = n % 2 == 1;
    // Even positions must be operands and odd ones bound words: 1 or 3 cells give SIMPLE_ONE_STEP,
    // 5 give SIMPLE_STEPS, and an empty block or one of even length gives 0.
    for (uint32_t i = 0; simple && i < n; i++) simple = i % 2 == 0 ? sites[i].operand() : sites[i].kind == SITE_WORD;
    code->simple = simple ? uint32_t(n <= 3 ? SIMPLE_ONE_STEP : SIMPLE_STEPS) : 0;
    return code;
}

namespace {

// The typeset counts bits from the high end of each byte, the mask from its low end: type 10 is
// 0x20 of byte 1 there and bit 10 here, where record_accepts finds it with one shift.
uint64_t type_mask(const Cell& typeset) {
    uint64_t mask = 0;
    for (uint32_t t = 0; t < 64; t++)
        if (typeset_has(&typeset, uint8_t(t))) mask |= uint64_t(1) << t;
    return mask;
}

constexpr uint32_t REFINED_RECORDS = 512;
RefinedRecord refined_records[REFINED_RECORDS];
uint32_t refined_count = 0;

} // namespace

CallRecord* call_record(const Cell* callable) {
    const Cell list = callable_arg_list(callable);
    if (uint8_t* made = side_of(list.data2, SIDE_CALL)) [[likely]]
        return reinterpret_cast<CallRecord*>(made);
    SeriesBuffer* lb = node_buffer(list.data2);
    CallRecord r{};
    // Copying r into the side buffer at the end overwrites the tag new_side wrote there, so r must
    // carry it too, or side_of would not find the record.
    r.tag = SIDE_CALL;
    uint8_t kind = type_of(callable);
    if (kind == TYPE_OP) kind = op_wrapped_type(callable);
    r.kind = kind;
    const bool native_kind = kind == TYPE_NATIVE || kind == TYPE_ACTION;
    // A routine is called as a native is when it takes only its required
    // arguments (the loop pushes no other slot for it).
    bool usable = kind != TYPE_ROUTINE || type_of(callable) == TYPE_ROUTINE;
    bool required = true;
    uint32_t rest = 0, refinements = 0;
    const uint32_t n = lb->used() / uint32_t(sizeof(Cell));
    for (uint32_t i = 0; i < n; i++) {
        const Cell e = node_buffer(list.data2)->cell_head()[i];
        switch (type_of(&e)) {
        case TYPE_TYPESET:
            if (arg_kind(&e) == ARG_RETURN) break;
            // After the first refinement a typeset describes a refinement's argument: it takes a
            // slot but sets no rest_flags bit, so the slot gets none and not false.
            if (!required) {
                rest++;
                break;
            }
            if (r.required == 8) {
                usable = false;
                break;
            }
            r.arg_kind[r.required] = uint8_t(arg_kind(&e));
            r.types[r.required] = type_mask(e);
            r.arg_word[r.required] = r.required;
            r.required++;
            break;
        case TYPE_REFINEMENT:
            required = false;
            // For /only, then /part with one argument, the slots are 0, 1 and 2: rest_flags
            // becomes 3 and rest ends at 3. The guard avoids a shift by 64 or more, which is
            // undefined; such a list is refused below.
            if (rest < 64) r.rest_flags |= uint64_t(1) << rest;
            rest++;
            refinements++;
            break;
        case TYPE_INTEGER:
            if (!native_kind) r.locals = uint32_t(cell_int(&e));
            break;
        default: break;
        }
    }
    // The limits follow the fields: rest_flags has 64 bits, a path's refs has 64 entries, and
    // arg_word numbers words in one byte.
    if (rest > 64 || refinements > 64 || n > 255 || (kind == TYPE_ROUTINE && rest)) usable = false;
    r.rest_slots = native_kind ? 0 : uint8_t(rest);
    r.refinements = uint8_t(refinements);
    if (native_kind) r.number = native_number(callable);
    if (kind == TYPE_ROUTINE && type_of(callable) == TYPE_ROUTINE) {
        const int32_t tested = routine_type_test(callable);
        r.type_test = tested >= 0;
        r.tested_type = uint8_t(tested);
    }
    if (kind == TYPE_FUNCTION) {
        const Cell fn = type_of(callable) == TYPE_OP ? op_callable(callable) : *callable;
        const Cell body = *function_body(&fn);
        if (is_type(&body, TYPE_BLOCK)) {
            r.body = body.data2;
            r.body_index = body.data1;
        }
        r.system = function_is_system(&fn);
    }
    r.any_slots = r.rest_slots || r.locals;
    r.frame_top = kind != TYPE_FUNCTION ? FRAME_TOP_INTERP_NATIVE
                  : r.system             ? FRAME_TOP_FUNCTION
                                         : FRAME_TOP_INTERP_FUNCTION;
    r.usable = usable;
    r.quick_start = usable && kind == TYPE_FUNCTION && !r.system && r.body && tracks_position(r.body) &&
                    r.rest_slots + r.locals <= QUICK_START_SLOTS;
    // An unusable record is stored as well, so the next call learns this from the side buffer
    // without reading the list again.
    auto* out = reinterpret_cast<CallRecord*>(new_side(list.data2, sizeof(CallRecord), SIDE_CALL));
    *out = r;
    return out;
}

// Both symbols are resolved before they are compared. In a list of two arguments, /part with one
// argument and /only, a search for /only passes four words and one refinement, giving at 4, number
// 1 and word 4. When nothing matches, at stays -1.
RefinementPlace refinement_place(const Cell& list, uint32_t symbol) {
    const Cell* entries = node_buffer(list.data2)->cell_head();
    const uint32_t n = node_buffer(list.data2)->used() / uint32_t(sizeof(Cell));
    const uint32_t wanted = symbol_resolve(symbol);
    RefinementPlace place{-1, 0, 0};
    for (uint32_t i = 0; i < n; i++) {
        const Cell& x = entries[i];
        if (type_of(&x) == TYPE_REFINEMENT) {
            if (symbol_resolve(x.data2) == wanted) {
                place.at = int32_t(i);
                return place;
            }
            place.number++;
            place.word++;
        } else if (type_of(&x) == TYPE_TYPESET && arg_kind(&x) != ARG_RETURN) {
            place.word++;
        }
    }
    return place;
}

CallRecord* refined_record(const Cell* callee, const Cell* words, uint32_t count) {
    const uint8_t kind = type_of(callee);
    if ((kind != TYPE_NATIVE && kind != TYPE_ACTION) || count == 0 || count > REFINED_WORDS) return nullptr;
    for (uint32_t j = 0; j < count; j++)
        if (type_of(words + j) != TYPE_WORD) return nullptr;
    // Symbols are compared unresolved and in path order. The same refinements in another order
    // need an entry of their own, because the order decides where their arguments lie.
    for (uint32_t i = 0; i < refined_count; i++) {
        RefinedRecord& e = refined_records[i];
        if (e.count != count || !refined_callee_is(&e.rec, *callee)) continue;
        uint32_t j = 0;
        while (j < count && e.symbols[j] == words[j].data2) j++;
        if (j == count) return &e.rec;
    }
    if (refined_count == REFINED_RECORDS) return nullptr;
    const CallRecord* base = call_record(callee);
    if (!base->usable) return nullptr;
    RefinedRecord e{};
    // A copy is taken because the base lives in a side buffer, which a collection drops.
    e.rec = *base;
    std::fill(std::begin(e.refs), std::end(e.refs), -1);
    // The argument list is the native's own: nothing below allocates.
    const Cell list = callable_arg_list(callee);
    const Cell* entries = node_buffer(list.data2)->cell_head();
    const uint32_t n = node_buffer(list.data2)->used() / uint32_t(sizeof(Cell));
    uint64_t given = 0;
    for (uint32_t j = 0; j < count; j++) {
        const RefinementPlace place = refinement_place(list, words[j].data2);
        const uint32_t number = place.number;
        // The bits of given go by refinement number, so a repeat is caught even when two different
        // symbols resolve to the same one.
        if (place.at < 0 || number >= 64 || ((given >> number) & 1)) return nullptr;
        given |= uint64_t(1) << number;
        // With two required arguments, /part taking one and then /only taking none, refs becomes 2
        // for /part and 3 for /only, and required ends at 3. A refinement without arguments still
        // gets an index, since -1 means absent.
        e.refs[number] = int32_t(e.rec.required);
        uint32_t word = place.word + 1;
        for (uint32_t i = uint32_t(place.at) + 1; i < n; i++) {
            const Cell& x = entries[i];
            if (type_of(&x) != TYPE_TYPESET || arg_kind(&x) == ARG_RETURN) break;
            if (e.rec.required == 8) return nullptr;
            e.rec.arg_kind[e.rec.required] = uint8_t(arg_kind(&x));
            e.rec.types[e.rec.required] = type_mask(x);
            e.rec.arg_word[e.rec.required] = uint8_t(word++);
            e.rec.required++;
        }
    }
    e.callee = *callee;
    e.count = count;
    for (uint32_t j = 0; j < count; j++) e.symbols[j] = words[j].data2;
    // The entry is taken only now, so a refusal above leaves the table unchanged.
    RefinedRecord& kept = refined_records[refined_count++];
    kept = e;
    // refs must point into the kept entry, since the local e it was copied from ends with this
    // call.
    kept.rec.refs = kept.refs;
    return &kept.rec;
}

// The addresses are compared as integers because rec may point into a side buffer, and C++ leaves
// the order of pointers to unrelated objects unspecified.
bool refined(const CallRecord* rec) {
    const auto p = reinterpret_cast<uintptr_t>(rec);
    return p >= reinterpret_cast<uintptr_t>(refined_records) &&
           p < reinterpret_cast<uintptr_t>(refined_records + REFINED_RECORDS);
}

} // namespace kem::interp
