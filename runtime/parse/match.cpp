// Matching one rule value against the input of parse.
#include "runtime/parse/match.h"
#include <cstring>
#include "runtime/core/errors.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/lexer/lexer.h"
#include "runtime/services/unicode/case.h"

namespace kem::parse {

namespace {

// Case folding as text comparison does it, with ASCII decided inline.
inline int32_t fold(int32_t cp) {
    // The unsigned cast sends a negative code to change_case along with everything from 0x80 up;
    // 'A' (65) becomes 97 here without a call.
    if (uint32_t(cp) < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return change_case(cp, false);
}

// The literal borrows the bit array instead of copying it. The complement flag is kept apart
// because it answers only for codes beyond the array, as Literal::member shows.
void prepare_bitset(Literal& lit, const Cell* rule) {
    SeriesBuffer* b = series_buffer(rule);
    lit.kind = Literal::bitset;
    lit.bits = b->head_ptr();
    lit.bit_bytes = b->used();
    lit.complement = (b->flags & SERIES_COMPLEMENT) != 0;
}

// Text from a string kind's (or a binary's) position, in its own units.
void prepare_text(Literal& lit, const Cell* rule, bool fold_case) {
    TextRange r = string_text_range(rule);
    lit.kind = Literal::text;
    // The position counts units, so it is scaled to bytes: position 3 in two-byte text starts 6
    // bytes past the head.
    lit.units = node_buffer(r.node)->head_ptr() + size_t(r.pos) * r.unit;
    lit.unit = r.unit;
    lit.length = r.length;
    lit.fold = fold_case;
    lit.tag = is_type(rule, TYPE_TAG);
}

inline bool text_rule(uint8_t t) { return any_string_type(t); }

} // namespace

// Whatever is neither a block type nor binary! counts as text, so callers must pass only series
// types.
Family family_of(uint8_t type) {
    if (any_block_type(type)) return Family::cells;
    if (type == TYPE_BINARY) return Family::bytes;
    return Family::text;
}

InputView view_of(const Cell* input) {
    SeriesBuffer* b = series_buffer(input);
    InputView v;
    v.family = family_of(type_of(input));
    v.head = b->head_ptr();
    // used() counts bytes, and the shift turns them into units: 48 bytes are 3 cells of 16 bytes,
    // or 24 units of two-byte text. The view starts at the buffer's head, not at the input's
    // position, so indexes into it are absolute.
    const uint32_t shift = v.family == Family::cells ? 4 : unit_shift(b);
    v.unit = 1u << shift;
    v.tail = b->used() >> shift;
    return v;
}

// Expects a freshly made Literal: a rule type that no branch takes leaves kind at never, which
// becomes the false answer, and fields a branch skips keep their defaults.
bool prepare_literal(Literal& lit, const Cell* rule, Family family, CompareOp mode, std::vector<uint8_t>& scratch,
                     bool search) {
    const uint8_t t = type_of(rule);
    const bool fold_case = mode != CompareOp::strict_equal;
    switch (family) {
    case Family::cells:
        lit.kind = Literal::value;
        lit.rule = *rule;
        // Quoted words and paths match their plain kinds by name.
        if (t == TYPE_LIT_WORD || t == TYPE_LIT_PATH) lit.op = fold_case ? CompareOp::caseless : CompareOp::spelling;
        else lit.op = mode;
        return true;
    case Family::text:
        if (t == TYPE_CHAR) {
            lit.kind = Literal::one_char;
            lit.fold = fold_case;
            // The rule's side is folded once here, so match_at has to fold only the input's side.
            lit.ch = fold_case ? fold(cell_int(rule)) : cell_int(rule);
        } else if (t == TYPE_BITSET) {
            prepare_bitset(lit, rule);
        } else if (text_rule(t) || (search && t == TYPE_BINARY)) {
            prepare_text(lit, rule, fold_case);
            // An empty tag is left out, since its two brackets still have to be found in the
            // input.
            lit.empty_ok = lit.length == 0 && (t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL);
        }
        break;
    case Family::bytes:
        if (t == TYPE_CHAR) {
            // No byte can equal such a code; the cast rejects negative ones too.
            if (uint32_t(cell_int(rule)) > 0xFF) return false;
            lit.kind = Literal::one_char;
            lit.ch = cell_int(rule);
        } else if (t == TYPE_BITSET) {
            prepare_bitset(lit, rule);
        } else if (t == TYPE_BINARY) {
            // Bytes are compared exactly even when the mode ignores case.
            prepare_text(lit, rule, false);
        } else if (text_rule(t)) {
            // Text meets bytes as its UTF-8, exactly; a tag with its brackets,
            // as in text.
            scratch = binary_text_bytes(rule);
            // The units point into scratch, so the caller must keep it alive and unchanged for as
            // long as the literal is used.
            lit.kind = Literal::text;
            lit.units = scratch.data();
            lit.length = uint32_t(scratch.size());
            lit.tag = t == TYPE_TAG;
        }
        break;
    }
    return lit.kind != Literal::never;
}

int32_t Literal::match_at(const InputView& in, uint32_t pos) const {
    switch (kind) {
    case one_char: {
        int32_t c = in.at(pos);
        if (fold) c = parse::fold(c);
        return c == ch ? 1 : -1;
    }
    case bitset: return member(in.at(pos)) ? 1 : -1;
    case text: {
        const uint32_t need = length + (tag ? 2 : 0);
        // The sum is taken in 64 bits so that it cannot wrap, and it covers every read below. A
        // tag rule of length 1 needs 3 units, as in <b>.
        if (uint64_t(pos) + need > in.tail) return -1;
        uint32_t p = pos;
        if (tag && in.at(p++) != '<') return -1;
        for (uint32_t k = 0; k < length; k++) {
            int32_t a = in.at(p + k), b = read_unit(units + size_t(k) * unit, unit);
            // Equal units pass without folding; only a difference under a caseless mode costs the
            // two calls.
            if (a != b && (!fold || parse::fold(a) != parse::fold(b))) return -1;
        }
        if (tag && in.at(p + length) != '>') return -1;
        // This is 0 for empty text, a match without progress that repeat_literal must treat
        // separately.
        return int32_t(need);
    }
    case value: {
        Cell a = *in.cell(pos), b = rule;
        return compare_values(&a, &b, op) == 0 ? 1 : -1;
    }
    default: return -1;
    }
}

namespace {

// The common runs over one-byte text and bytes, without a call per unit.
template <class Test>
uint32_t run_of(const uint8_t* head, uint32_t from, uint32_t limit, int64_t max, Test test) {
    // Comparing the remaining distance with max keeps the sum from overflowing: from 10 with limit
    // 50 and max 5 ends at 15, while a max of 40 or more ends at the limit. Needs from <= limit.
    const uint32_t end = max < 0 || int64_t(limit) - from <= max ? limit : from + uint32_t(max);
    uint32_t p = from;
    while (p < end && test(head[p])) p++;
    return p;
}

} // namespace

int64_t repeat_literal(const Literal& lit, const InputView& in, uint32_t* pos, uint32_t limit, int64_t max) {
    uint32_t p = *pos;
    if (in.unit == 1 && p < limit) {
        if (lit.kind == Literal::bitset) {
            const uint8_t* bits = lit.bits;
            const uint32_t bytes = lit.bit_bytes;
            const bool beyond = lit.complement;
            *pos = run_of(in.head, p, limit, max, [=](uint8_t c) {
                // The same test as Literal::member with the shift on the other side: code 10 looks
                // at byte 1, bit 0x20.
                return uint32_t(c >> 3) < bytes ? ((bits[c >> 3] << (c & 7)) & 0x80) != 0 : beyond;
            });
            return *pos - p;
        }
        // A folded character goes to the general loop, where match_at folds each unit.
        if (lit.kind == Literal::one_char && !lit.fold) {
            *pos = run_of(in.head, p, limit, max, [&](uint8_t c) { return c == lit.ch; });
            return *pos - p;
        }
    }
    int64_t n = 0;
    while (max < 0 || n < max) {
        // Limit bounds where a match starts, not where it ends. At the limit nothing is read; only
        // empty_ok can still succeed there.
        const int32_t m = p < limit ? lit.match_at(in, p) : (lit.empty_ok ? 0 : -1);
        if (m < 0) break;
        // Without this exit an unlimited repeat of an empty match would never end. *pos stays
        // unmoved.
        if (m == 0) return -1;
        p += uint32_t(m);
        n++;
    }
    *pos = p;
    return n;
}

int64_t find_literal(const Literal& lit, const InputView& in, uint32_t from, uint32_t limit, int32_t* length) {
    // Has to come before the memchr scan, which reads units[0] and so needs at least one unit once
    // its loop runs.
    if (lit.kind == Literal::text && lit.length == 0 && !lit.tag && (from < limit || lit.empty_ok)) {
        *length = 0;
        return from;
    }
    // A character without case in one-byte text: the C library's scan.
    if (lit.kind == Literal::one_char && in.unit == 1 && from < limit &&
        (!lit.fold || fold(lit.ch) == change_case(lit.ch, true))) {
        // Narrowing to a byte would otherwise turn 0x141 into 0x41 and find the wrong character.
        if (lit.ch > 0xFF) return -1;
        *length = 1;
        return find_byte(in, from, limit, uint8_t(lit.ch));
    }
    // Exact one-byte text in one-byte text: its first byte by the C library's
    // scan, then the rest compared whole.
    if (lit.kind == Literal::text && !lit.fold && !lit.tag && lit.unit == 1 && in.unit == 1) {
        const uint8_t* at = in.head + from;
        const uint8_t* const last = in.head + limit;
        // A match must start before last but may run on to end: with limit 5 and tail 8, three
        // bytes found at 4 are accepted.
        const uint8_t* const end = in.head + in.tail;
        while (at < last && (at = static_cast<const uint8_t*>(std::memchr(at, lit.units[0], size_t(last - at))))) {
            if (size_t(end - at) >= lit.length && std::memcmp(at, lit.units, lit.length) == 0) {
                *length = int32_t(lit.length);
                return at - in.head;
            }
            // Steps past the failed candidate, or memchr would return the same byte again.
            at++;
        }
        return -1;
    }
    if (lit.kind == Literal::bitset && in.unit == 1) {
        uint32_t p = from;
        while (p < limit && !lit.member(in.head[p])) p++;
        *length = 1;
        return p < limit ? int64_t(p) : -1;
    }
    // The general path for cells, wider units, tags and folded text, trying match_at at each
    // start.
    for (uint32_t p = from; p < limit; p++) {
        int32_t m = lit.match_at(in, p);
        if (m >= 0) {
            *length = m;
            return p;
        }
    }
    return -1;
}

// The caller keeps pos before the tail, because the cell there is read unchecked. For bytes a unit
// is one byte, so pos also serves as the offset handed to the lexer.
int32_t match_type(const Cell* rule, const Cell* input, uint32_t pos) {
    InputView in = view_of(input);
    if (in.family == Family::cells) return block_types_match(rule, type_of(in.cell(pos))) ? 1 : -1;
    // Bytes: one value as the lexer reads it; bytes that read as nothing
    // valid simply do not match. The value is only looked at, so the words
    // of random data do not pile up in the symbol table.
    Cell value{TYPE_NONE, 0, 0, 0};
    uint32_t consumed = 0;
    int32_t type = 0;
    try {
        type = lexer_probe(&value, in.head + pos, in.tail - pos, &consumed);
    } catch (const KemError&) {
        return -1;
    }
    // A value that took no bytes is refused, so a success from binary input always moves forward.
    if (type <= 0 || consumed == 0 || !block_types_match(rule, type_of(&value))) return -1;
    return int32_t(consumed);
}

} // namespace kem::parse
