// block!: the default sort of records keyed by one field that holds an
// integer! in every record, or a string of one kind in every record.
//
// Each record's key is resolved once before sorting: two 64-bit numbers whose
// order agrees with the values' order (an integer exactly; a string by its
// first code points, case-folded unless /case), the string's length and its
// units, so that keys that tie on longer strings compare the texts without
// looking the strings up again. The keys are sorted by the same record sorts
// as cells, with the same answers to the same comparisons, so the result is
// the order the cell comparator gives; the records are then moved into that
// order in place. Nothing here runs Kem code or allocates a series, so the
// records and their texts stay where they are meanwhile. The keys are the
// only memory the sort takes, in a task buffer: fresh pages cost more than
// the sorting.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/registry.h"
#include "runtime/core/errors.h"
#include "runtime/datatypes/string.h"
#include "runtime/platform/vm.h"
#include "runtime/services/sort_impl.h"
#include "runtime/services/unicode/text.h"

namespace kem {

namespace {

struct Key {
    uint64_t order[2];     // compares as the values do, but for ties
    const uint8_t* units;  // a string's first code point
    uint32_t index;        // the record's place before sorting
    uint32_t length;       // a string's code points, 0 for an integer
};

struct Text {
    const uint8_t* units;
    uint32_t length;
    uint32_t unit;
};

// Case folding of the code points 0..255 (which fold within 0..255), and the
// identity that stands in for it with /case.
struct ByteFold {
    uint8_t to[256];
    uint8_t same[256];
    bool fits = true;
    bool ascii_lowers = true;  // ASCII folds A-Z to a-z and nothing else
    ByteFold() {
        for (int32_t c = 0; c < 256; c++) {
            const int32_t f = string_fold(c);
            fits = fits && f < 256;
            if (c < 128) ascii_lowers = ascii_lowers && f == (c >= 'A' && c <= 'Z' ? c + 32 : c);
            to[c] = uint8_t(f);
            same[c] = uint8_t(c);
        }
    }
};

// The order of two texts of 1-byte units as string_compare_series gives it
// for sort and case_sort, knowing that their first `from` code points are
// equal. fold is the byte folding table, null for /case; lower says that it
// maps ASCII by lowering A-Z alone. Inlined where keys tie, which long shared
// beginnings make common.
[[gnu::always_inline]] inline int compare_bytes(const uint8_t* x, uint32_t x_length, const uint8_t* y,
                                                uint32_t y_length, uint32_t from, const uint8_t* fold, bool lower) {
    const uint32_t n = std::min(x_length, y_length);
    uint32_t i = from;
    // Eight bytes at a time, the last eight when fewer are left (the bytes
    // before i are equal once folded): words read high byte first order as
    // their texts do, so the first word that differs decides unless folding
    // makes it equal. A word with bytes past ASCII that need folding goes
    // byte by byte.
    constexpr uint64_t HIGH = 0x8080808080808080ull;
    if (std::endian::native == std::endian::little && n >= 8) {
        while (i < n) {
            const uint32_t at = std::min(i, n - 8);
            uint64_t a, b;
            std::memcpy(&a, x + at, 8);
            std::memcpy(&b, y + at, 8);
            if (a != b) {
                if (fold) {
                    if (!lower || ((a | b) & HIGH)) break;
                    a |= ascii_bytes_within(a, 'A', 'Z') >> 2;
                    b |= ascii_bytes_within(b, 'A', 'Z') >> 2;
                }
                if (a != b) return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1;
            }
            i = at + 8;
        }
    }
    for (; i < n; i++) {
        uint32_t a = x[i], b = y[i];
        if (a == b) continue;
        if (fold) {
            a = fold[a];
            b = fold[b];
            if (a == b) continue;
        }
        return a < b ? -1 : 1;
    }
    return x_length < y_length ? -1 : (x_length > y_length ? 1 : 0);
}

// The same for texts of any units; string_fold stands in for the table with
// wider ones.
int compare_texts(const Text& x, const Text& y, uint32_t from, const uint8_t* fold, bool lower) {
    if (x.unit == 1 && y.unit == 1) return compare_bytes(x.units, x.length, y.units, y.length, from, fold, lower);
    const uint32_t n = std::min(x.length, y.length);
    for (uint32_t i = from; i < n; i++) {
        int32_t a = read_unit(x.units + size_t(i) * x.unit, x.unit);
        int32_t b = read_unit(y.units + size_t(i) * y.unit, y.unit);
        if (fold) {
            a = string_fold(a);
            b = string_fold(b);
        }
        if (a != b) return a < b ? -1 : 1;
    }
    return x.length < y.length ? -1 : (x.length > y.length ? 1 : 0);
}

// Code points packed into a key, first one highest: 16 of one byte when every
// text has 1-byte units, else 6 of 21 bits, 8 or 3 to a word. A shorter text
// is padded with 0. When two keys tie and either text is no longer than the
// packed code points, those as far as the shorter text reaches are equal (a
// padding 0 only ties with a NUL), so the lengths decide.
struct Packing {
    uint32_t per_word, bits;
    uint32_t count() const { return 2 * per_word; }
    // How many of a text's first code points (it has `length`) word w packs.
    uint32_t in_word(uint32_t length, uint32_t w) const {
        const uint32_t from = w * per_word;
        return length > from ? std::min(length - from, per_word) : 0;
    }
};

constexpr Packing NARROW{8, 8}, WIDE{3, 21};

// Texts with wider units, folded by string_fold unless /case (fold null).
void text_order(const Text& t, const uint8_t* fold, uint64_t* order) {
    for (uint32_t w = 0; w < 2; w++) {
        const uint32_t from = w * WIDE.per_word, n = WIDE.in_word(t.length, w);
        uint64_t word = 0;
        for (uint32_t i = from; i < from + n; i++) {
            int32_t c = read_unit(t.units + size_t(i) * t.unit, t.unit);
            if (fold) c = string_fold(c);
            word = word << WIDE.bits | uint32_t(c);
        }
        order[w] = n ? word << (WIDE.bits * (WIDE.per_word - n)) : 0;
    }
}

// How the bytes of 1-byte texts go into keys: through the table (the folding
// or the identity), and a word of eight ASCII bytes all at once when the table
// maps ASCII as ascii says.
struct ByteMap {
    enum Ascii { by_table, kept, lowered };
    const uint8_t* table;
    Ascii ascii;
};

uint64_t narrow_word(const uint8_t* p, uint32_t n, ByteMap map) {
    constexpr uint64_t HIGH = 0x8080808080808080ull;
    if (n == 8 && map.ascii != ByteMap::by_table && std::endian::native == std::endian::little) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if (!(v & HIGH)) {
            if (map.ascii == ByteMap::lowered) {
                v |= ascii_bytes_within(v, 'A', 'Z') >> 2;
            }
            return __builtin_bswap64(v);
        }
    }
    uint64_t word = 0;
    for (uint32_t i = 0; i < n; i++) word = word << 8 | map.table[p[i]];
    return n ? word << (8 * (NARROW.per_word - n)) : 0;
}

void narrow_order(const uint8_t* units, uint32_t length, ByteMap map, uint64_t* order) {
    for (uint32_t w = 0; w < 2; w++) order[w] = narrow_word(units + w * NARROW.per_word, NARROW.in_word(length, w), map);
}

// Room for n records of T in a task buffer made in place.
template <class T>
T* task_buffer(std::optional<platform::TaskBuffer>& buffer, size_t n) {
    try {
        buffer.emplace(n * sizeof(T));
    } catch (const PlatformFault&) {
        fire(Err::internal_no_memory);
    }
    return static_cast<T*>(buffer->data());
}

Text text_of(const Cell* value) {
    const TextRange range = string_text_range(value);
    return {node_buffer(range.node)->head_ptr() + size_t(range.pos) * range.unit, range.length, range.unit};
}

// Keys in the order of their values; for strings, the packed code points
// (covered of them, 0 when the texts did not pack) and then the strings at
// field of each record of cells break the ties.
struct KeyOrder {
    const Cell* cells;
    uint32_t size, field;
    const uint8_t* fold;
    uint32_t covered;
    bool narrow;
    bool lower;  // fold maps ASCII by lowering A-Z alone

    int operator()(const Key& x, const Key& y) const {
        if (x.order[0] != y.order[0]) return x.order[0] < y.order[0] ? -1 : 1;
        if (x.order[1] != y.order[1]) return x.order[1] < y.order[1] ? -1 : 1;
        if (x.length <= covered || y.length <= covered)
            return x.length < y.length ? -1 : (x.length > y.length ? 1 : 0);
        if (narrow) return compare_bytes(x.units, x.length, y.units, y.length, covered, fold, lower);
        return compare_texts(text_of(cells + size_t(x.index) * size + field),
                             text_of(cells + size_t(y.index) * size + field), covered, fold, lower);
    }
    // A key the partition will compare with its pivot: when they tie, the
    // comparison reads the text past the packed code points, which is
    // seldom in the cache; the read starts now.
    void ahead(const Key& x, const Key& pivot) const {
        if (narrow && x.order[0] == pivot.order[0] && x.order[1] == pivot.order[1] && x.length > covered &&
            pivot.length > covered)
            __builtin_prefetch(x.units + std::min(covered, std::min(x.length, pivot.length) - 8));
    }
};

// The order reversed, reading ahead as the order does.
struct AgainstKeyOrder {
    KeyOrder order;
    int operator()(const Key& x, const Key& y) const { return order(y, x); }
    void ahead(const Key& x, const Key& pivot) const { order.ahead(x, pivot); }
};

// The record sorts over the keys, in the order or (reversed) against it. The
// direction is part of the comparison the sorts inline, not a test made at
// every comparison.
template <class Order>
void sort_keys(Key* keys, uint32_t records, bool stable, const Order& order) {
    if (stable) {
        std::optional<platform::TaskBuffer> scratch;
        sorting::merge_sort_typed(keys, records, task_buffer<Key>(scratch, records / 2 + 1), order);
    } else {
        sorting::quick_sort_typed(keys, records, order);
    }
}

} // namespace

bool block_sort_by_keys(Cell* cells, uint32_t records, uint32_t size, uint32_t field, bool reverse, bool case_,
                        bool stable) {
    if (records < 2) return records == 1;
    const uint8_t type = type_of(cells + field);
    const bool integers = type == TYPE_INTEGER;
    static const ByteFold folding;
    if (!integers && (action_entry_as<ACT_COMPARE>(type) != string_compare || !folding.fits)) return false;
    for (uint32_t r = 0; r < records; r++)
        if (type_of(cells + size_t(r) * size + field) != type) return false;

    std::optional<platform::TaskBuffer> buffer;
    Key* keys = task_buffer<Key>(buffer, records);
    KeyOrder order{cells, size, field, nullptr, 0, false, false};
    if (integers) {
        for (uint32_t r = 0; r < records; r++) {
            const uint32_t v = uint32_t(cell_int(cells + size_t(r) * size + field));
            keys[r] = {{uint64_t(v ^ 0x80000000u), 0}, nullptr, r, 0};
        }
    } else {
        // Each string is looked up once: when all are narrow, the key's units
        // and length are all the packing needs.
        bool narrow = true, packable = true;
        for (uint32_t r = 0; r < records; r++) {
            const Text t = text_of(cells + size_t(r) * size + field);
            keys[r] = {{0, 0}, t.units, r, t.length};
            if (t.unit == 1) continue;
            narrow = false;
            // Wide code points beyond 21 bits would not pack: then the texts
            // are compared whole.
            for (uint32_t i = 0; i < std::min(t.length, 6u); i++)
                packable = packable && read_unit(t.units + size_t(i) * t.unit, t.unit) < (1 << 21);
        }
        // Folding without /case: a table for 1-byte units, which string_fold
        // stands in for with wider ones.
        order.fold = case_ ? nullptr : folding.to;
        order.covered = packable ? (narrow ? NARROW : WIDE).count() : 0;
        order.narrow = narrow;
        order.lower = !case_ && folding.ascii_lowers;
        if (narrow) {
            const ByteMap map = case_ ? ByteMap{folding.same, ByteMap::kept}
                                      : ByteMap{folding.to, folding.ascii_lowers ? ByteMap::lowered : ByteMap::by_table};
            for (uint32_t r = 0; r < records; r++) narrow_order(keys[r].units, keys[r].length, map, keys[r].order);
        } else if (packable) {
            for (uint32_t r = 0; r < records; r++)
                text_order(text_of(cells + size_t(r) * size + field), order.fold, keys[r].order);
        }
    }
    if (reverse) sort_keys(keys, records, stable, AgainstKeyOrder{order});
    else sort_keys(keys, records, stable, order);

    if (size == 1) {
        // Records of one cell are gathered into the keys' own buffer, which
        // they fit, each read by its key before it overwrites any key not
        // read yet: the reads are independent of each other, so the memory
        // serves them side by side. Bytes, not typed access, since the two
        // kinds of records overlap.
        static_assert(sizeof(Key) >= sizeof(Cell));
        uint8_t* bytes = reinterpret_cast<uint8_t*>(keys);
        for (uint32_t j = 0; j < records; j++) {
            uint32_t from;
            std::memcpy(&from, bytes + size_t(j) * sizeof(Key) + offsetof(Key, index), sizeof from);
            std::memcpy(bytes + size_t(j) * sizeof(Cell), cells + from, sizeof(Cell));
        }
        std::memcpy(cells, bytes, size_t(records) * sizeof(Cell));
        return true;
    }
    // Longer records, cycle by cycle: place j takes the record keys[j].index
    // names, and a key whose index is its own place is done.
    const size_t bytes = size_t(size) * sizeof(Cell);
    std::vector<Cell> held(size);
    for (uint32_t i = 0; i < records; i++) {
        if (keys[i].index == i) continue;
        std::memcpy(held.data(), cells + size_t(i) * size, bytes);
        for (uint32_t j = i;;) {
            const uint32_t from = keys[j].index;
            keys[j].index = j;
            if (from == i) {
                std::memcpy(cells + size_t(j) * size, held.data(), bytes);
                break;
            }
            std::memcpy(cells + size_t(j) * size, cells + size_t(from) * size, bytes);
            j = from;
        }
    }
    return true;
}

} // namespace kem
