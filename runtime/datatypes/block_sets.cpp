// block!: union, intersect, unique, difference and exclude over records of
// cells. A record is known by its first cell; the others follow it.
#include <algorithm>
#include <cstring>
#include <vector>
#include "runtime/core/errors.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hash.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/services/hash_keys.h"
#include "runtime/services/unicode/case.h"
#include "runtime/services/unicode/text.h"

namespace kem {

namespace {

// The hash of a record's first cell, and a second one to look under too
// (the same when there is none).
struct KeyHash {
    uint32_t hash;
    uint32_t near;
};

// Whether a text type's compare looks at the whole range string_text_range
// gives (a symbol's or a lookup slice's compare differs there).
bool plain_text(uint8_t type) { return type != TYPE_SYMBOL && type != TYPE_LOOKUP_SLICE; }

// A hash of a record's first cell such that cells of one type that compare
// equal (op 2 when case_, else op 12) hash alike, or one as the other's near
// hash. Where a type's equality is not known here, the whole type shares one
// hash: its cells are then compared one by one, in order, as a plain scan would.
KeyHash key_hash(const Cell& c, bool case_) {
    const uint8_t type = type_of(&c);
    const auto compare = action_entry_as<ACT_COMPARE>(type);
    uint32_t h = 0;
    uint32_t near = 0;
    bool has_near = false;
    if (compare == integer_compare || compare == char_compare) {
        h = hash_int(c.data2);
    } else if (compare == float_compare) {
        // Equality is exact under both ops; adding 0.0 makes -0.0 hash as 0.0.
        double d = cell_float(&c) + 0.0;
        h = murmur3_hash(&d, sizeof d);
    } else if (compare == string_compare) {
        // Folds as the string compare does (to lower case), not as the table
        // keys do, so that every pair it finds equal hashes alike, whatever
        // the width of their units.
        TextRange r = string_text_range(&c);
        const uint8_t* p = node_buffer(r.node)->head_ptr() + size_t(r.pos) * r.unit;
        h = r.length;
        if (r.unit == 1) {
            for (uint32_t i = 0; i < r.length; i++) h = (h ^ uint32_t(case_ ? p[i] : change_case(p[i], false))) * 0x01000193u;
        } else {
            for (uint32_t i = 0; i < r.length; i++) {
                int32_t cp = read_unit(p + size_t(i) * r.unit, r.unit);
                h = (h ^ uint32_t(case_ ? cp : change_case(cp, false))) * 0x01000193u;
            }
        }
        h = hash_int(h);
    } else if (compare == word_compare || type == TYPE_ISSUE) {
        // issue! asks word_compare once both sides are issues.
        h = hash_int(case_ ? c.data2 : symbol_resolve(c.data2));
    } else if (type == TYPE_LOGIC) {
        h = hash_int(c.data1);
    } else if (type == TYPE_TUPLE || type == TYPE_MONEY || type == TYPE_PAIR || type == TYPE_BINARY) {
        // The table keys' hashes: trailing zero bytes and the currency left
        // out, a pair by both axes, a binary by its bytes from its position.
        h = hash_value(&c, case_);
    } else if (type == TYPE_DATE) {
        // Equal times need not be identical: they may fall in the next second.
        h = date_equal_hash(&c, &near);
        has_near = true;
    }
    const uint32_t mix = uint32_t(type) * 0x9E3779B9u;
    return KeyHash{h ^ mix, (has_near ? near : h) ^ mix};
}

// Whether two cells of one type are equal (op 2 when case_, else op 12).
// Integers and two 1-byte texts are compared here, as their compares would;
// the rest through the type's compare, on copies it may adjust.
bool same_key(const Cell& x, const Cell& y, bool case_) {
    const uint8_t type = type_of(&x);
    if (type == TYPE_INTEGER) return cell_int(&x) == cell_int(&y);
    if (action_entry_as<ACT_COMPARE>(type) == string_compare && plain_text(type)) {
        const TextRange a = string_text_range(&x), b = string_text_range(&y);
        if (a.unit == 1 && b.unit == 1) {
            if (a.length != b.length) return false;
            const uint8_t* p = node_buffer(a.node)->head_ptr() + a.pos;
            const uint8_t* q = node_buffer(b.node)->head_ptr() + b.pos;
            if (case_) return std::memcmp(p, q, a.length) == 0;
            for (uint32_t i = 0; i < a.length; i++)
                if (p[i] != q[i] && change_case(p[i], false) != change_case(q[i], false)) return false;
            return true;
        }
    }
    Cell a = x, b = y;
    return compare_values(&a, &b, case_ ? CompareOp::strict_equal : CompareOp::find) == 0;
}

// Record starts by the hash of their cells: an open table probed slot by
// slot, which keeps a hash's entries in the order of adding, so cells sharing
// one hash are visited in that order. A slot holds the hash beside the
// position, so most probes read nothing else.
class RecordIndex {
public:
    // Room for at most `most` entries, at most half full so that a probe
    // for a missing hash ends soon and always ends.
    explicit RecordIndex(size_t most) {
        size_t n = 16;
        while (n < most * 2) n *= 2;
        slots_.assign(n, Slot{});
    }

    // Starts reading the slot a probe for hash begins at.
    void ahead(uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

    void add(uint32_t hash, size_t position) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].position) i = (i + 1) & mask;
        slots_[i] = Slot{hash, uint32_t(position) + 1};
    }

    // Whether match(position) holds for some entry of this hash.
    template <class Match> bool any(uint32_t hash, Match&& match) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i].position; i = (i + 1) & mask)
            if (slots_[i].hash == hash && match(slots_[i].position - 1)) return true;
        return false;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t position = 0;  // + 1; 0 marks a free slot
    };

    std::vector<Slot> slots_;
};

} // namespace

// unique (8), union (9), intersect (10), exclude (11), difference (12) of the
// current call's two block arguments; the result replaces the first.
Cell* block_do_set_op(bool case_, Cell* skip, int32_t op) {
    int32_t size = 1;
    if (skip) {
        size = is_type(skip, TYPE_INTEGER) ? cell_int(skip) : 0;
        if (size < 1) fire(Err::script_invalid_refine_arg, word_load("skip"), *skip);
    }
    if (op < 8 || op > 12) fire(Err::script_invalid_arg, Cell{TYPE_INTEGER, 0, uint32_t(op), 0});
    Cell set1 = stack::arguments[0];
    Cell set2 = op == 8 ? set1 : stack::arguments[1];
    for (Cell* s : {&set1, &set2})
        set_series_position(s, std::clamp<int64_t>(series_position(s), 0, block_full_length(s)));
    // The operands' cells are read where they lie: nothing below grows their
    // buffers, and no collection runs inside a native. A cell is known by
    // its number: those of the first operand, then those of the second.
    const size_t length1 = block_full_length(&set1) - size_t(series_position(&set1));
    const size_t length2 = op == 8 ? 0 : block_full_length(&set2) - size_t(series_position(&set2));
    auto cells_of = [&](const Cell* set) { return block_rs_abs_at(set, uint32_t(series_position(set))); };
    const Cell* cells1 = cells_of(&set1);
    const Cell* cells2 = cells_of(&set2);
    auto cell = [&](size_t number) -> const Cell& {
        return number < length1 ? cells1[number] : cells2[number - length1];
    };
    const size_t step = size_t(size);

    // The most record starts the result can have (a short record included):
    // only union and difference take records of the second operand.
    const size_t most = (op == 9 || op == 12 ? length1 + length2 : length1) / step + 2;
    // The result: the numbers of its records' first cells, and its length in cells.
    std::vector<uint32_t> out;
    size_t out_length = 0;
    out.reserve(most);
    // Record starts of the result are every size-th cell even after a short
    // last record, as a plain walk of it would take them; the index keeps the
    // numbers of their cells.
    RecordIndex out_index(most);

    // Whether some record start of an index (of the same type) is equal to c.
    auto holds = [&](const RecordIndex& index, const Cell& c, KeyHash hash) {
        auto equal = [&](uint32_t number) {
            const Cell& other = cell(number);
            return type_of(&c) == type_of(&other) && same_key(c, other, case_);
        };
        return index.any(hash.hash, equal) || (hash.near != hash.hash && index.any(hash.near, equal));
    };
    // The hashes of each operand's record starts, computed once in a pass of
    // their own: the cells' texts are read side by side rather than each
    // between two probes of a table.
    auto hashes_of = [&](size_t base, size_t length) {
        std::vector<KeyHash> hashes((length + step - 1) / step);
        for (size_t i = 0; i < length; i += step) hashes[i / step] = key_hash(cell(base + i), case_);
        return hashes;
    };
    const std::vector<KeyHash> hashes1 = hashes_of(0, length1), hashes2 = hashes_of(length1, length2);
    // The index of one operand's record starts (base: its first cell's number).
    auto index_of = [&](size_t base, size_t length, const std::vector<KeyHash>& hashes) {
        RecordIndex index((length + step - 1) / step);
        for (size_t i = 0; i < length; i += step) index.add(hashes[i / step].hash, base + i);
        return index;
    };
    // Slots are read this many records ahead of their probes.
    constexpr size_t PROBE_AHEAD = 8;
    auto pass = [&](size_t base, size_t length, const std::vector<KeyHash>& hashes, const RecordIndex* other,
                    bool want_in_other) {
        const size_t records = hashes.size();
        for (size_t i = 0; i < length; i += step) {
            if (i / step + PROBE_AHEAD < records) {
                const uint32_t next = hashes[i / step + PROBE_AHEAD].hash;
                if (other) other->ahead(next);
                out_index.ahead(next);
            }
            const Cell& c = cell(base + i);
            const KeyHash hash = hashes[i / step];
            if (other && holds(*other, c, hash) != want_in_other) continue;
            if (holds(out_index, c, hash)) continue;
            const size_t start = out_length;
            out.push_back(uint32_t(base + i));
            out_length += std::min(step, length - i);
            for (size_t p = (start + step - 1) / step * step; p < out_length; p += step)
                out_index.add(p == start ? hash.hash : key_hash(cell(base + i + (p - start)), case_).hash,
                              base + i + (p - start));
        }
    };
    switch (op) {
    case 8: pass(0, length1, hashes1, nullptr, false); break;
    case 9:
        pass(0, length1, hashes1, nullptr, false);
        pass(length1, length2, hashes2, nullptr, false);
        break;
    case 10: {
        RecordIndex index2 = index_of(length1, length2, hashes2);
        pass(0, length1, hashes1, &index2, true);
        break;
    }
    case 11: {
        RecordIndex index2 = index_of(length1, length2, hashes2);
        pass(0, length1, hashes1, &index2, false);
        break;
    }
    default: {
        RecordIndex index1 = index_of(0, length1, hashes1), index2 = index_of(length1, length2, hashes2);
        pass(0, length1, hashes1, &index2, false);
        pass(length1, length2, hashes2, &index1, false);
        break;
    }
    }
    // Copied in runs of records that lay side by side in their operand.
    Cell* result = block_make_at(stack::push_slot(), int32_t(std::max<size_t>(out_length, 1)));
    block_set_tail_at(result, uint32_t(out_length));
    cells1 = cells_of(&set1);
    cells2 = cells_of(&set2);
    Cell* to = block_rs_abs_at(result, 0);
    for (size_t r = 0; r < out.size();) {
        const size_t first = out[r];
        const size_t end1 = first < length1 ? length1 : length1 + length2;
        size_t last = first;  // the number past the run's last cell, within one operand
        do {
            last = std::min(end1, size_t(out[r]) + step);
            r++;
        } while (r < out.size() && out[r] == last && last != end1);
        const Cell* from = &cell(first);
        to = std::copy(from, from + (last - first), to);
    }
    stack::arguments[0] = Cell{type_of(&set1), 0, series_node(result), 0};
    set_series_position(stack::arguments, 0);
    // Either operand a hash!: so is the result, with its own index.
    if (is_type(&set1, TYPE_HASH) || is_type(&set2, TYPE_HASH)) hash_index_block(stack::arguments);
    stack::top = stack::arguments + 1;
    return stack::arguments;
}

} // namespace kem
