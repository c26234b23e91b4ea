/*
 * Tests the hash tables that serve hash! and map! blocks, pointer keys, symbols and integers,
 * together with the hashing under them. A table stores no values itself: its buckets hold indexes
 * into a block of cells, so tests change the block and the table in step, in the order the helpers
 * show. Large parts run random operations against a simple model built on standard containers and
 * then check every lookup and the bucket accounting. Hash hooks, the seed and the collector's
 * state are globals that tests overwrite, which is why the fixture resets them around each test.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "runtime/core/errors.h"
#include "runtime/core/memory.h"
#include "runtime/core/value.h"
#include "runtime/services/hashtable.h"
#include "runtime/services/hashtable_impl.h"

using namespace kem;

namespace {

// SetUp gives a test fresh memory and defaults, and TearDown puts the hooks and the collector's
// state back so that replaced callbacks do not outlive the test that set them.
class Hash : public ::testing::Test {
protected:
    void SetUp() override {
        memory_init();
        // The seed is set here because the Murmur3 test leaves another one behind.
        hash_seed = HASH_SEED_AT_START;
        hash_keys_reset();
        node_evacuation = NodeEvacuation{};
        collector_switch = CollectorSwitch{};
    }
    void TearDown() override {
        hash_keys_reset();
        node_evacuation = NodeEvacuation{};
        collector_switch = CollectorSwitch{};
    }
};

// Buffers count bytes, and a cell takes 16 of them.
uint32_t block_length(NodeId b) { return node_buffer(b)->used() / 16; }
Cell* cell_at(NodeId b, uint32_t i) { return node_buffer(b)->cell_head() + i; }
// Appending may grow the buffer and move its cells, so a cell pointer taken earlier must be
// fetched again afterwards.
void push_cell(NodeId b, const Cell& c) { *alloc_tail(node_buffer(b)) = c; }
Cell integer(int32_t v) {
    Cell c;
    make_integer(&c, v);
    return c;
}

// A string series of the given unit holding the code points.
NodeId text(const std::u32string& s, uint32_t unit) {
    NodeId n = alloc_string_buffer(uint32_t(s.size()), unit);
    SeriesBuffer* b = node_buffer(n);
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        std::memcpy(b->head_ptr() + i * unit, &c, unit);  // little-endian: the low bytes
    }
    // The characters were written past the tail, so the tail is moved by hand. It counts bytes:
    // three characters of unit 2 make 6.
    b->tail = b->head + uint32_t(s.size()) * unit;
    return n;
}
Cell string_value(const std::u32string& s, uint32_t unit = 1, uint8_t type = TYPE_STRING) {
    Cell c;
    make_series(&c, type, text(s, unit));
    return c;
}

// States are packed into flag words apart from the keys, so they are read through the same
// accessors the table uses.
uint32_t state_of(NodeId table, uint32_t bucket) {
    return hash_detail::bucket_state(hash_detail::flag_words(hash_record(table)), bucket);
}
uint32_t count_buckets(NodeId table, uint32_t state) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < uint32_t(hash_record(table)->n_buckets); i++) n += state_of(table, i) == state;
    return n;
}
// Bucket accounting, one bucket per stored key, and (hash!, map!) the hash
// kept beside each key is the stored key's own (a group's: its first member's).
void expect_sound_buckets(NodeId table) {
    const HashRecord* r = hash_record(table);
    uint32_t live = count_buckets(table, hash_detail::BUCKET_LIVE);
    // A deleted bucket stays occupied, because probing must step over it; only a rebuild gives it
    // back.
    EXPECT_EQ(live + count_buckets(table, hash_detail::BUCKET_DELETED), uint32_t(r->n_occupied));
    // Removing a map! pair keeps its bucket live and lowers only size. For a map the live buckets
    // are therefore compared with n_occupied, for the other kinds with size.
    EXPECT_EQ(live, uint32_t(r->kind == HASH_MAP ? r->n_occupied : r->size));
    // Tables with stride 2 keep key and hash side by side, so that growing does not need to hash
    // cells again; the others hold the key alone.
    const uint32_t stride = hash_detail::key_stride(r->kind);
    std::vector<int32_t> keys;
    for (uint32_t i = 0; i < uint32_t(r->n_buckets); i++) {
        if (state_of(table, i) != hash_detail::BUCKET_LIVE) continue;
        const int32_t k = hash_detail::key_words(r)[stride * i];
        keys.push_back(k);
        if (stride == 2) {
            // In a hash! table the key may name a group of equal cells instead of one cell. Its
            // members hash alike, so the first one can speak for the group.
            const int32_t first = r->kind == HASH_VALUES ? hash_detail::group_first(r, k) : k;
            ASSERT_GE(first, 0) << "bucket " << i;
            EXPECT_EQ(hash_detail::bucket_hash(r, i), hash_value(hash_detail::block_cells(r) + first, false))
                << "bucket " << i;
        }
    }
    // Sorting brings equal keys together, so one pass over neighbours finds a key stored twice.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "a key held by two buckets";
}
// Searches return a pointer into the block; turned into an index, with -1 for not found, it can be
// compared with the model.
int32_t found_index(NodeId block, const Cell* found) { return found ? int32_t(found - cell_at(block, 0)) : -1; }

// ---------------------------------------------------------------------------
// Hashing

TEST_F(Hash, Murmur3MatchesPublishedVectors) {
    struct { const char* text; uint32_t seed, expected; } cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"abc", 0, 0xB3DD93FA},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
    };
    for (auto& c : cases) {
        // murmur3_hash takes its seed from this global and not from an argument.
        hash_seed = c.seed;
        EXPECT_EQ(murmur3_hash(c.text, uint32_t(std::strlen(c.text))), c.expected) << c.text;
    }
    // The last case left the seed at 0x9747B28C, so this also shows that hash_int does not depend
    // on it.
    EXPECT_EQ(hash_int(1), 0x514E28B7u);  // the finaliser alone, as the empty input with seed 1 shows
}

TEST_F(Hash, StringsHashTheirCodePointsUpperCasedWhateverTheUnit) {
    // Blocks are 32-bit code points upper-cased, the length mixed in is 4 per code point.
    uint32_t words[] = {'A', 'B', 0xE9};
    // Three code points of 4 bytes make 12 bytes of input. 0xE9 stays as it is, because the hooks
    // are at their defaults here and do not fold it.
    uint32_t expected = murmur3_hash(words, sizeof words);
    Cell s1 = string_value(U"ab\u00e9", 1), s2 = string_value(U"Ab\u00e9", 2), s4 = string_value(U"aB\u00e9", 4);
    for (const Cell* c : {&s1, &s2, &s4}) EXPECT_EQ(hash_value(c, false), expected);
    // The case-sensitive hash must keep "ab" and "Ab" apart, which the folded one above does not.
    EXPECT_NE(hash_string(&s1, true), hash_string(&s2, true));

    // From the position; a slice only its length, clipped at the tail.
    Cell tail = string_value(U"xxAB\u00e9", 1);
    // data1 is the position: skipping two characters leaves the same three as in the other
    // strings.
    tail.data1 = 2;
    EXPECT_EQ(hash_value(&tail, false), expected);
    Cell slice = string_value(U"ab\u00e9zzz", 1, TYPE_LOOKUP_SLICE);
    // A slice keeps its length in data3, so only the first 3 of 6 characters are hashed.
    slice.data3 = 3;
    EXPECT_EQ(hash_value(&slice, false), expected);
    // 99 runs past the end, so the hash must be that of the 6 characters present.
    slice.data3 = 99;
    Cell whole = string_value(U"AB\u00e9ZZZ", 2);
    EXPECT_EQ(hash_value(&slice, false), hash_value(&whole, false));
}

// Strings longer than a few code points, in one-byte units: the letters at the
// ends of each case range, the characters just outside them, and a byte past
// ASCII at each place within a group of four.
TEST_F(Hash, LongStringsHashEveryCodePointUpperCased) {
    // The neighbours of the letter ranges, @ [ ` {, catch a range test that is off by one. The
    // accented letter moves through the first five places, so it meets a group of four at each
    // offset and then starts the next group.
    const std::u32string cases[] = {U"",
                                    U"azAZ",
                                    U"@[`{@[`{",
                                    U"key123456",
                                    U"abcdefghijklmnopqrstuvwxyz",
                                    U"\u00e9bcdefgh",
                                    U"a\u00e9cdefgh",
                                    U"ab\u00e9defgh",
                                    U"abc\u00e9efgh",
                                    U"abcd\u00e9fgh",
                                    U"abcdefg\u00ff",
                                    U"zzzzz{{{{{`````",
                                    U"\x7f\u0080aZ\u00e0\u00c0"};
    // Latin-1 letters fold as well, so that a byte past ASCII takes the hooks.
    hash_key_hooks.lower_case = [](uint32_t c) { return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? c + 32 : c; };
    // 0xF7 and 0xD7 lie inside the letter ranges but are signs without case, so they are left
    // alone. 0xFF is outside the range and stays too.
    hash_key_hooks.upper_case = [](uint32_t c) { return c >= 0xE0 && c <= 0xFE && c != 0xF7 ? c - 32 : c; };
    // A slow reference: one character at a time, ASCII folded by arithmetic and the rest by
    // lowering and then raising through the hooks.
    auto expected = [](const std::u32string& s, bool case_sensitive) {
        std::vector<uint32_t> words;
        for (char32_t c : s) {
            uint32_t w = c;
            if (!case_sensitive && w < 0x80) w -= w >= 'a' && w <= 'z' ? 32 : 0;
            else if (!case_sensitive) w = hash_key_hooks.upper_case(hash_key_hooks.lower_case(w));
            words.push_back(w);
        }
        return murmur3_hash(words.data(), uint32_t(4 * words.size()));
    };
    for (const auto& s : cases) {
        for (uint32_t unit : {1u, 2u}) {
            Cell c = string_value(s, unit);
            // This narrowed copy is for failure messages only; the hash is taken from the cell.
            std::string shown(s.begin(), s.end());
            EXPECT_EQ(hash_string(&c, false), expected(s, false)) << shown << " unit " << unit;
            EXPECT_EQ(hash_string(&c, true), expected(s, true)) << shown << " unit " << unit;
        }
    }
}

TEST_F(Hash, ValuesHashAsTheirTypeSays) {
    // The hook is a plain function pointer, so the alias is written into the lambda: symbol 7
    // resolves to 3, which makes get-word 7 hash like word 3.
    hash_key_hooks.resolve_symbol = [](uint32_t id) { return id == 7 ? 3u : id; };  // 7 is a case variant of 3
    auto with = [](uint32_t header, uint32_t d1, uint32_t d2, uint32_t d3) { return Cell{header, d1, d2, d3}; };
    // Each row says whether two cells must hash alike. Words that do not take part in the hash are
    // given different values on purpose: the tuple of length 3 has 0xFF as its fourth byte, which
    // must be ignored.
    struct { Cell a, b; bool same; const char* what; } cases[] = {
        {with(TYPE_WORD, 1, 3, 0), with(TYPE_GET_WORD, 9, 7, 4), true, "word kinds by canonical symbol"},
        {with(TYPE_WORD, 1, 3, 0), with(TYPE_WORD, 1, 4, 0), false, "other symbol"},
        {with(TYPE_INTEGER, 5, 42, 6), with(TYPE_CHAR, 0, 42, 0), true, "payload word 2 only"},
        {with(TYPE_MONEY, 1, 2, 3), with(TYPE_MONEY | HEADER_NEW_LINE, 1, 2, 3), true, "money: flags other than sign"},
        {with(TYPE_MONEY, 1, 2, 3), with(TYPE_MONEY | 0x4000, 1, 2, 3), false, "money: the sign counts"},
        {with(TYPE_MONEY, 0x100, 2, 3), with(TYPE_MONEY, 0x105, 2, 3), true, "money: the currency does not count"},
        {with(TYPE_TUPLE | (3u << 19), 0x030201, 0, 0), with(TYPE_TUPLE | (3u << 19), 0xFF030201, 7, 7), true,
         "tuple: its length's bytes"},
        {with(TYPE_BLOCK, 0, 10, 1), with(TYPE_BLOCK, 0, 10, 2), true, "block: position and node"},
        {with(TYPE_BLOCK, 0, 10, 0), with(TYPE_BLOCK, 0, 11, 0), false, "block: another node"},
        {with(TYPE_NATIVE, 1, 2, 3), with(TYPE_ACTION, 4, 5, 3), true, "natives by word 3"},
    };
    for (auto& c : cases) EXPECT_EQ(hash_value(&c.a, false) == hash_value(&c.b, false), c.same) << c.what;
    Cell unset = with(TYPE_UNSET, 1, 2, 3), none = with(TYPE_NONE, 1, 2, 3);
    // unset! and none! hash to constants, so their leftover data words do not matter.
    EXPECT_EQ(hash_value(&unset, false), uint32_t(-2));
    EXPECT_EQ(hash_value(&none, false), uint32_t(-1));

    NodeId bytes = text(U"\x01\x02\x03\x04", 1);
    Cell bin;
    // Position 1 skips the first byte, and the remaining three are hashed raw, without widening to
    // code points.
    make_series(&bin, TYPE_BINARY, bytes, 1);
    uint8_t expected[] = {2, 3, 4};
    EXPECT_EQ(hash_value(&bin, false), murmur3_hash(expected, 3));
}

TEST_F(Hash, SymbolNamesFoldAsciiOnly) {
    auto h = [](const char* s) { return hash_symbol_name(reinterpret_cast<const uint8_t*>(s), uint32_t(std::strlen(s))); };
    EXPECT_EQ(h("Print"), h("pRINT"));
    // Symbol names are folded to lower case and hashed as bytes, unlike string values, which are
    // folded to upper case and hashed as code points.
    EXPECT_EQ(h("Print"), murmur3_hash("print", 5));
    EXPECT_NE(h("\xC3\xA9"), h("\xC3\x89"));  // e acute and E acute stay apart
    std::string longer(1000, 'Q');           // past the first scratch buffer
    EXPECT_EQ(h(longer.c_str()), murmur3_hash(std::string(1000, 'q').data(), 1000));
}

TEST_F(Hash, StringOfAnUnknownUnitEndsTheProcess) {
    Cell s = string_value(U"abc", 1);
    // The unit bits are overwritten with 3, which is none of the valid sizes 1, 2 and 4.
    node_buffer(s.data2)->flags = (node_buffer(s.data2)->flags & ~SERIES_UNIT_MASK) | 3;
    // The death test runs the call in a child process, so the exit with code 101 does not end the
    // test program.
    EXPECT_EXIT(hash_value(&s, false), ::testing::ExitedWithCode(101), "");
}

// ---------------------------------------------------------------------------
// Sizing

TEST_F(Hash, TablesAreSizedForTheirEntries) {
    for (uint32_t n : {0u, 4u}) {
        // Asking for 0 or for 4 entries ends at the same smallest table of 8 buckets, with room
        // for 6 before it grows.
        NodeId t = hash_make(n, nullptr, HASH_VALUES, 0);
        EXPECT_EQ(hash_record(t)->n_buckets, 8);
        EXPECT_EQ(hash_record(t)->upper_bound, 6);
    }
    NodeId symbols = hash_make(4000, nullptr, HASH_SYMBOLS, 0);
    EXPECT_EQ(hash_record(symbols)->n_buckets, 16384);
    // Both bounds fit 0.77 of the bucket count rounded down: 8 gives 6.16 and so 6, 16384 gives
    // 12615.68 and so 12615.
    EXPECT_EQ(hash_record(symbols)->upper_bound, 12615);
    IntTable* it = int_table_make(4);
    EXPECT_EQ(it->n_buckets, 8);
    EXPECT_EQ(it->upper_bound, 6);
    int_table_free(it);
}

TEST_F(Hash, TheSeventhInsertionGrowsASmallTable) {
    for (int32_t kind : {HASH_VALUES, HASH_MAP}) {
        NodeId block = alloc_cells(16);
        Cell series;
        make_series(&series, TYPE_BLOCK, block);
        NodeId t = hash_make(0, &series, kind, 0);
        // A map! block alternates keys and values, so its keys stand two cells apart.
        int step = kind == HASH_MAP ? 2 : 1;
        for (int i = 0; i < 7; i++) {
            // The size is checked before the insertion, so six keys must fit into 8 buckets and
            // the seventh must be the one that doubles them.
            EXPECT_EQ(hash_record(t)->n_buckets, 8) << kind << " before insertion " << i + 1;
            for (int j = 0; j < step; j++) push_cell(block, integer(i * 10 + j));
            // The cells go in first, since the table is given only the index of the key and reads
            // the key from the block.
            hash_insert_cell(t, block_length(block) - step);
        }
        EXPECT_EQ(hash_record(t)->n_buckets, 16) << kind;
        for (int i = 0; i < 7; i++) {
            Cell key = integer(i * 10);
            // Growing moves buckets but not cells, so key i is still found at index i * step.
            EXPECT_EQ(found_index(block, hash_find_options(t, &key, 0, 1, CompareOp::equal, false, false)), i * step)
                << kind;
        }
    }
}

// ---------------------------------------------------------------------------
// hash! tables against a model

// A hash! block kept current the way the block actions keep it.
struct HashBlock {
    NodeId block, table;
    HashBlock() {
        block = alloc_cells(4);
        Cell s;
        make_series(&s, TYPE_HASH, block);
        // The cell given to hash_make names the block, so table and block stay tied together from
        // here on.
        table = hash_make(0, &s, HASH_VALUES, 0);
    }
    uint32_t length() const { return block_length(block); }
    void append(const Cell& c) {
        push_cell(block, c);
        hash_insert_cell(table, length() - 1);
    }
    void insert_at(uint32_t p, const Cell& c) {
        uint32_t n = length();
        // Appending first makes room and may move the buffer; the addresses for the move below are
        // taken after it.
        push_cell(block, c);
        std::memmove(cell_at(block, p + 1), cell_at(block, p), size_t(n - p) * 16);
        *cell_at(block, p) = c;
        // The table is told that n - p cells from p moved up by one. If it declines, the rebuild
        // indexes the new cell along with the others, so the single insertion is needed only when
        // the shift was done.
        if (hash_shift_indexes(table, 1, p, n - p, true)) hash_rebuild(table, n + 1);
        else hash_insert_cell(table, p);
    }
    // Covers the two ways a removal can be reported: the key is taken out before the shift, or,
    // with drop, the shift discards the overwritten cell itself.
    void remove_at(uint32_t p, bool drop) {
        uint32_t n = length();
        // This must run while the cell is still at p, because the table identifies the key through
        // it.
        if (!drop) hash_remove_range(table, p, 1);
        std::memmove(cell_at(block, p), cell_at(block, p + 1), size_t(n - p - 1) * 16);
        node_buffer(block)->tail -= 16;
        // The cells behind p, n - p - 1 of them from p + 1, moved down by one.
        if (hash_shift_indexes(table, -1, p + 1, n - p - 1, drop)) hash_rebuild(table, n - 1);
    }
    void poke(uint32_t p, const Cell& c) {
        *cell_at(block, p) = c;
        // Inserting at an index that is already in use replaces its old key, so no removal comes
        // before it.
        hash_insert_cell(table, p);
    }
    // count cells from first land before dest (counted before the move).
    void move(uint32_t first, uint32_t count, uint32_t dest) {
        std::vector<Cell> cells(cell_at(block, 0), cell_at(block, 0) + length());
        std::vector<Cell> moved(cells.begin() + first, cells.begin() + first + count);
        cells.erase(cells.begin() + first, cells.begin() + first + count);
        // dest was counted before the cells were taken out. Moving 2 cells from 1 to before 5
        // therefore inserts at 3, while a dest in front of the range needs no correction.
        cells.insert(cells.begin() + (dest < first ? dest : dest - count), moved.begin(), moved.end());
        std::copy(cells.begin(), cells.end(), cell_at(block, 0));
        // The table learns of the move after the block has its new order, and gets dest as it was
        // counted before.
        hash_move_range(table, dest, first, count);
    }
    int32_t find(const Cell& key, int32_t start, int32_t skip, CompareOp op, bool last, bool reverse) {
        return found_index(block, hash_find_options(table, &key, start, skip, op, last, reverse));
    }
};

// Two keys with the same folded text belong to one group; exact tells the members apart for strict
// searches.
struct Key {
    std::string folded, exact;
    Cell cell;
};

// Random keys with many duplicates. Strings come in every unit and in both
// cases, so groups (equal ignoring case) hold members that strict equality tells apart.
Key random_int_key(std::mt19937& rng) {
    // 81 possible values over thousands of steps give many duplicates. One key in 16 is replaced
    // by an arbitrary 32-bit number to spread the hashes.
    int32_t v = std::uniform_int_distribution<int32_t>(-40, 40)(rng);
    if (rng() % 16 == 0) v = int32_t(rng());
    return Key{std::to_string(v), std::to_string(v), integer(v)};
}
Key random_string_key(std::mt19937& rng) {
    // The accented letters come in both cases but do not fold under the default hooks, so they
    // form separate groups.
    static const char32_t alphabet[] = {U'a', U'A', U'b', U'B', 0xE9, 0xC9};
    std::u32string s;
    // At most two characters, so that equal strings turn up often.
    size_t n = rng() % 3;
    for (size_t i = 0; i < n; i++) s += alphabet[rng() % 6];
    Key k;
    for (char32_t c : s) {
        // The comma ends each number; without it the characters 1, 11 and 11, 1 would give the
        // same text.
        k.exact += std::to_string(uint32_t(c)) + ",";
        k.folded += std::to_string(uint32_t(c >= U'a' && c <= U'z' ? c - 32 : c)) + ",";
    }
    static const uint32_t units[] = {1, 2, 4};
    k.cell = string_value(s, units[rng() % 3]);
    return k;
}

// Runs one random sequence on a HashBlock and on a vector of keys, and compares the two every ten
// steps. The index in the vector is the index in the block, so answers can be compared as numbers.
void run_differential(Key (*random_key)(std::mt19937&), uint32_t seed) {
    std::mt19937 rng(seed);
    HashBlock h;
    std::vector<Key> model;
    auto check = [&](int step) {
        SCOPED_TRACE("after step " + std::to_string(step));
        std::unordered_multimap<std::string, uint32_t> by_key;
        for (uint32_t i = 0; i < model.size(); i++) by_key.emplace(model[i].folded, i);
        size_t groups = 0;
        // equal_range jumps to the end of the current group, so the loop counts distinct keys; the
        // table's count must be that number and not the number of cells.
        for (auto it = by_key.begin(); it != by_key.end(); it = by_key.equal_range(it->first).second) groups++;
        ASSERT_EQ(h.length(), model.size());
        EXPECT_EQ(size_t(hash_count(h.table)), groups);
        // At least one bucket has to stay empty, or a search for an absent key would not end.
        EXPECT_LT(hash_record(h.table)->n_occupied, hash_record(h.table)->n_buckets);
        expect_sound_buckets(h.table);
        for (int probe = 0; probe < 12; probe++) {
            // One probe in four uses a fresh key that may be absent; the others take one known to
            // be in the block.
            Key k = model.empty() || probe % 4 == 3 ? random_key(rng) : model[rng() % model.size()];
            // start may equal the length, which is the position at the tail.
            int32_t start = model.empty() ? 0 : int32_t(rng() % (model.size() + 1));
            int32_t skip = 1 + int32_t(rng() % 3);
            int32_t first = -1, last = -1, before = -1, strict = -1;
            auto range = by_key.equal_range(k.folded);
            for (auto it = range.first; it != range.second; ++it) {
                int32_t l = int32_t(it->second);
                // A forward search accepts start, start + skip and so on, and wants the lowest of
                // them.
                if (l >= start && (l - start) % skip == 0 && (first < 0 || l < first)) first = l;
                // The last match is tracked without skip, because that search is made with a step
                // of 1 below.
                if (l >= start && l > last) last = l;
                // A reverse search begins one cell before start: from 5 with skip 2 it accepts 4,
                // 2 and 0, and wants the highest.
                if (l < start && (start - l - 1) % skip == 0 && l > before) before = l;
                // The strict search runs from the head, so this ignores start and keeps the lowest
                // index spelt exactly alike.
                if (model[size_t(l)].exact == k.exact && (strict < 0 || l < strict)) strict = l;
            }
            EXPECT_EQ(h.find(k.cell, start, skip, CompareOp::equal, false, false), first)
                << k.exact << " from " << start;
            EXPECT_EQ(h.find(k.cell, start, 1, CompareOp::equal, true, false), last) << k.exact;
            EXPECT_EQ(h.find(k.cell, start, skip, CompareOp::equal, false, true), before) << k.exact;
            EXPECT_EQ(h.find(k.cell, 0, 1, CompareOp::strict_equal, false, false), strict) << k.exact;
        }
    };
    for (int step = 0; step < 3000; step++) {
        uint32_t n = uint32_t(model.size());
        uint32_t op = rng() % 20;
        // Eight in twenty operations append, three insert, five remove, two overwrite and two
        // move, so the block grows slowly through constant change. An empty block can only take an
        // append.
        if (op < 8 || n == 0) {
            Key k = random_key(rng);
            h.append(k.cell);
            model.push_back(k);
        } else if (op < 11) {
            Key k = random_key(rng);
            uint32_t p = rng() % (n + 1);
            h.insert_at(p, k.cell);
            model.insert(model.begin() + p, k);
        } else if (op < 16) {
            uint32_t p = rng() % n;
            // The remove operations are 11 to 15, so the even ones, 12 and 14, take the drop path
            // and the odd ones the explicit removal.
            h.remove_at(p, op % 2 == 0);
            model.erase(model.begin() + p);
        } else if (op < 18) {
            Key k = random_key(rng);
            uint32_t p = rng() % n;
            h.poke(p, k.cell);
            model[p] = k;
        } else {
            uint32_t first = rng() % n, count = 1 + rng() % std::min<uint32_t>(n - first, 5);
            uint32_t dest = rng() % (n + 1);
            // A destination inside the range or at its edges would move nothing. The continue also
            // passes over the check for this step.
            if (dest >= first && dest <= first + count) continue;
            h.move(first, count, dest);
            std::vector<Key> moved(model.begin() + first, model.begin() + first + count);
            model.erase(model.begin() + first, model.begin() + first + count);
            model.insert(model.begin() + (dest < first ? dest : dest - count), moved.begin(), moved.end());
        }
        if (step % 10 == 9) {
            check(step);
            // After a first mismatch, later steps would only repeat it, so the run stops where the
            // trace names the step.
            if (::testing::Test::HasFailure()) return;
        }
        // Now and then the block empties, leaving every bucket empty.
        if (step % 1000 == 999) {
            // The keys are removed while their cells still exist; only then is the tail drawn back
            // to the head.
            hash_remove_range(h.table, 0, h.length());
            node_buffer(h.block)->tail = node_buffer(h.block)->head;
            model.clear();
            // Emptying a table turns its deleted buckets into empty ones too, so the next round
            // starts with none left over.
            EXPECT_EQ(count_buckets(h.table, hash_detail::BUCKET_EMPTY), uint32_t(hash_record(h.table)->n_buckets));
        }
    }
    check(-1);
}

TEST_F(Hash, ValueTablesAgreeWithAModelOnIntegerKeys) { run_differential(random_int_key, 1); }
TEST_F(Hash, ValueTablesAgreeWithAModelOnStringKeys) { run_differential(random_string_key, 2); }

TEST_F(Hash, EqualValuesShareOneBucketAndChain) {
    HashBlock h;
    h.append(string_value(U"abc"));
    h.append(integer(7));
    h.append(string_value(U"ABC", 2));
    h.append(string_value(U"Abc", 4));
    EXPECT_EQ(hash_count(h.table), 2);
    HashRecord* r = hash_record(h.table);
    // Cells 0 and 2 differ in case and unit but are equal, so their index entries name the same
    // bucket. Entries are the bucket number plus 1, hence the subtraction below.
    EXPECT_EQ(hash_detail::index_entry(r, 0), hash_detail::index_entry(r, 2));
    int32_t key = hash_detail::bucket_key(r, hash_detail::index_entry(r, 0) - 1);
    // A negative key marks a group with a chain of members instead of a single cell index.
    ASSERT_LT(key, 0);
    NodeId chain = hash_detail::chain_of(r, key);
    // Three members of 4 bytes each: cells 0, 2 and 3.
    EXPECT_EQ(node_buffer(chain)->used(), 12u);

    Cell upper = string_value(U"ABC");
    EXPECT_EQ(h.find(upper, 0, 1, CompareOp::equal, false, false), 0);
    EXPECT_EQ(h.find(upper, 0, 1, CompareOp::strict_equal, false, false), 2);  // strict: only the member spelt so
    EXPECT_EQ(h.find(upper, 1, 1, CompareOp::equal, false, false), 2);

    // A copy is independent of its source, chains included.
    NodeId copy_block = copy_series_buffer(node_buffer(h.block));
    NodeId copy = hash_duplicate(h.table, copy_block);
    // The removal changes the source only. There "Abc" moves from 3 to 2, while the copy must
    // still answer with the old positions.
    h.remove_at(0, false);
    EXPECT_EQ(found_index(copy_block, hash_find_options(copy, &upper, 0, 1, CompareOp::strict_equal, false, false)), 2);
    EXPECT_EQ(found_index(copy_block, hash_find_options(copy, &upper, 0, 1, CompareOp::equal, true, false)), 3);
    EXPECT_EQ(h.find(upper, 0, 1, CompareOp::equal, true, false), 2);
}

TEST_F(Hash, ShiftingManyCellsAsksForARebuild) {
    HashBlock h;
    for (int i = 0; i < 5; i++) h.append(integer(i));
    // 32 bytes cover four buckets of key and hash, enough to see whether a refused shift has
    // touched the table.
    std::vector<uint8_t> before(node_buffer(hash_record(h.table)->keys)->data(),
                                node_buffer(hash_record(h.table)->keys)->data() + 32);
    // A result of 1 asks the caller to rebuild. Above some number of cells a rebuild is preferred
    // to changing the entries one by one, and the table is left as it was.
    EXPECT_EQ(hash_shift_indexes(h.table, 1, 0, 30001, true), 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), node_buffer(hash_record(h.table)->keys)->data()));
    EXPECT_EQ(hash_shift_indexes(h.table, -3, 1, 4, false), 1);  // would move cells before the head
}

// A hash! that keeps its length while values come and go (a queue, a window)
// leaves deleted buckets behind; the rebuilds that clear them must not grow it.
TEST_F(Hash, AHashOfSteadyLengthKeepsItsSizeThroughChurn) {
    HashBlock h;
    for (int32_t i = 0; i < 100; i++) h.append(integer(i));
    // The size at 100 entries is the yardstick for the limit after the churn.
    const int32_t buckets = hash_record(h.table)->n_buckets;
    for (int32_t i = 100; i < 20000; i++) {
        // Odd steps imitate a queue and use the explicit removal, even steps take from the middle
        // with drop. Each is followed by one append, so the length stays at 100.
        if (i % 2) h.remove_at(0, false);  // taken from the head
        else h.remove_at(h.length() / 2, true);  // removed from the middle
        h.append(integer(i));
    }
    // One doubling is tolerated; growing with the number of rebuilds is not.
    EXPECT_LE(hash_record(h.table)->n_buckets, 2 * buckets);
    EXPECT_LE(node_buffer(hash_record(h.table)->indexes)->size, 4096u);
    // The values are distinct, so each cell must be found at its own position and nowhere earlier.
    for (uint32_t p = 0; p < h.length(); p++)
        EXPECT_EQ(h.find(*cell_at(h.block, p), 0, 1, CompareOp::equal, false, false), int32_t(p));
    expect_sound_buckets(h.table);
}

// ---------------------------------------------------------------------------
// map! tables

TEST_F(Hash, MapKeepsOnePairPerKeyWithTheLaterValue) {
    NodeId block = alloc_cells(8);
    // Key 1 comes twice. The pair keeps its first place and takes the later value, so the block
    // shrinks from 8 cells to 1 11 2 20 3 30.
    for (int32_t v : {1, 10, 2, 20, 1, 11, 3, 30}) push_cell(block, integer(v));
    Cell series;
    make_series(&series, TYPE_BLOCK, block);
    NodeId t = hash_make(4, &series, HASH_MAP, 0);
    ASSERT_EQ(block_length(block), 6u);
    EXPECT_EQ(hash_count(t), 3);
    EXPECT_EQ(cell_int(cell_at(block, 1)), 11);
    EXPECT_EQ(cell_int(cell_at(block, 4)), 3);

    // Word keys are stored as set-words and looked up in any word kind.
    push_cell(block, Cell{TYPE_SET_WORD, 0, 5, 0});
    push_cell(block, integer(50));
    // 6 is the index of the set-word, the key of the new pair; the value cell is not entered in
    // the table.
    hash_insert_cell(t, 6);
    Cell word{TYPE_GET_WORD, 0, 5, 0};
    EXPECT_EQ(found_index(block, hash_find_options(t, &word, 0, 1, CompareOp::equal, false, false)), 6);

    // Removing marks the pair: the count drops once, the bucket stays.
    int32_t occupied = hash_record(t)->n_occupied;
    // The argument is the index of the key cell. The pair is marked as removed by a value cell
    // whose header is 0, and the second call must not lower the count again: 4 pairs less 1 leaves
    // 3.
    hash_delete(t, 2);
    hash_delete(t, 2);
    EXPECT_EQ(hash_count(t), 3);
    EXPECT_EQ(cell_at(block, 3)->header, 0u);
    EXPECT_EQ(hash_record(t)->n_occupied, occupied);
    Cell two = integer(2);
    // The key is still found after its removal, so a caller has to look at the value's header to
    // know whether the pair exists.
    EXPECT_EQ(found_index(block, hash_find_options(t, &two, 0, 1, CompareOp::strict_equal, false, false)), 2);

    // The probe keeps its place between calls: the first call gives the match, and later ones
    // continue behind it and find nothing.
    HashProbe probe;
    Cell one = integer(1);
    EXPECT_EQ(found_index(block, hash_compare_maps(t, &one, probe)), 0);
    EXPECT_EQ(hash_compare_maps(t, &one, probe), nullptr);
    EXPECT_EQ(hash_compare_maps(t, &one, probe), nullptr);
}

TEST_F(Hash, MapAgreesWithAModelThroughGrowth) {
    std::mt19937 rng(3);
    NodeId block = alloc_cells(4);
    Cell series;
    make_series(&series, TYPE_BLOCK, block);
    NodeId t = hash_make(0, &series, HASH_MAP, 0);
    std::unordered_map<int32_t, int32_t> model;
    for (int step = 0; step < 6000; step++) {
        // 1500 possible keys over 6000 steps make removing and storing the same key again common.
        Cell key = integer(int32_t(rng() % 1500));
        Cell* found = hash_find_options(t, &key, 0, 1, CompareOp::equal, false, false);
        int32_t at = found_index(block, found);
        if (rng() % 4 == 0) {
            // The key may be found although its pair was removed before; deleting it again must
            // have no effect on the count.
            if (at >= 0) hash_delete(t, uint32_t(at));
            model.erase(cell_int(&key));
            continue;
        }
        int32_t value = int32_t(rng());
        if (at < 0) {
            push_cell(block, key);
            push_cell(block, integer(value));
            hash_insert_cell(t, block_length(block) - 2);
        } else {
            // Storing under a removed key revives its pair. The bucket is still there, so nothing
            // is inserted, and the count has to be raised by hand.
            if (cell_at(block, uint32_t(at) + 1)->header == 0) hash_record(t)->size++;
            *cell_at(block, uint32_t(at) + 1) = integer(value);
        }
        model[cell_int(&key)] = value;
    }
    EXPECT_EQ(size_t(hash_count(t)), model.size());
    // Removed pairs keep their buckets, so the size follows the number of different keys stored so
    // far and not those alive.
    EXPECT_GE(hash_record(t)->n_buckets, 2048);
    expect_sound_buckets(t);
    for (int32_t k = 0; k < 1500; k++) {
        Cell key = integer(k);
        Cell* found = hash_find_options(t, &key, 0, 1, CompareOp::equal, false, false);
        // Found alone does not mean present; a removed pair has a value header of 0.
        bool live = found && found[1].header != 0;
        ASSERT_EQ(live, model.count(k) == 1) << k;
        if (live) {
            EXPECT_EQ(cell_int(found + 1), model[k]);
        }
    }
}

// A map! table grown in place puts every key where the displacement loop
// does: old buckets taken lowest first, a key still waiting in the bucket
// another lands on evicted and placed next. Tables under 16 buckets fill
// part of a flag word only.
TEST_F(Hash, MapGrowthPlacesKeysAsTheDisplacementLoopDoes) {
    // A plain copy of the buckets, so that a layout predicted by the model can be compared with
    // the real one.
    struct Layout {
        std::vector<uint32_t> state;
        std::vector<int32_t> key, hash;
    };
    auto snapshot = [](NodeId t) {
        const HashRecord* r = hash_record(t);
        Layout l;
        for (uint32_t i = 0; i < uint32_t(r->n_buckets); i++) {
            l.state.push_back(state_of(t, i));
            l.key.push_back(hash_detail::key_words(r)[2 * i]);
            l.hash.push_back(hash_detail::key_words(r)[2 * i + 1]);
        }
        return l;
    };
    int evictions = 0;
    // old is taken by value because the simulation uses it as working storage, just as growth in
    // place reuses the key array.
    auto displaced = [&](Layout old, uint32_t nb) {
        const uint32_t old_nb = uint32_t(old.state.size()), mask = nb - 1;
        old.key.resize(std::max(nb, old_nb));
        old.hash.resize(std::max(nb, old_nb));
        Layout n{std::vector<uint32_t>(nb, hash_detail::BUCKET_EMPTY), {}, {}};
        for (uint32_t j = 0; j < old_nb; j++) {
            if (old.state[j] != hash_detail::BUCKET_LIVE) continue;
            int32_t k = old.key[j], kh = old.hash[j];
            // The bucket is given up as soon as its key is in hand, so no later key is evicted
            // from it.
            old.state[j] = hash_detail::BUCKET_DELETED;
            for (;;) {
                // The step grows by one each time, giving offsets 1, 3, 6 from the first bucket.
                // The mask wraps them round, which works because the bucket count is a power of
                // two.
                uint32_t i = uint32_t(kh) & mask, step = 0;
                while (n.state[i] != hash_detail::BUCKET_EMPTY) i = (i + ++step) & mask;
                n.state[i] = hash_detail::BUCKET_LIVE;
                // The target still holds a key that has not been moved. The two change places, and
                // the evicted key goes through the same search next.
                if (i < old_nb && old.state[i] == hash_detail::BUCKET_LIVE) {
                    std::swap(k, old.key[i]);
                    std::swap(kh, old.hash[i]);
                    old.state[i] = hash_detail::BUCKET_DELETED;
                    evictions++;
                    continue;
                }
                old.key[i] = k;
                old.hash[i] = kh;
                break;
            }
        }
        // Old keys may linger in buckets that are not live in the new table; they are set to 0 so
        // that they do not take part in the comparison.
        for (uint32_t i = 0; i < nb; i++) {
            const bool live = n.state[i] == hash_detail::BUCKET_LIVE;
            n.key.push_back(live ? old.key[i] : 0);
            n.hash.push_back(live ? old.hash[i] : 0);
        }
        return n;
    };
    std::mt19937 rng(5);
    // The counts give tables from the smallest size up to several flag words.
    for (uint32_t pairs : {2u, 5u, 12u, 24u, 49u, 390u}) {
        NodeId block = alloc_cells(2 * pairs);
        for (uint32_t p = 0; p < pairs; p++) {
            push_cell(block, integer(int32_t(rng())));
            push_cell(block, integer(int32_t(p)));
        }
        Cell series;
        make_series(&series, TYPE_BLOCK, block);
        NodeId t = hash_make(pairs, &series, HASH_MAP, 0);
        // The second factor is applied to the table already grown by the first, so it starts from
        // a layout that growth itself has made.
        for (uint32_t factor : {2u, 8u}) {
            const Layout before = snapshot(t);
            const uint32_t nb = uint32_t(before.state.size()) * factor;
            Layout expected = displaced(before, nb);
            hash_resize_map(t, nb);
            Layout got = snapshot(t);
            for (uint32_t i = 0; i < nb; i++) {
                // The real table may leave old keys behind as well, so they are cleared like those
                // of the model.
                if (got.state[i] != hash_detail::BUCKET_LIVE) got.key[i] = got.hash[i] = 0;
            }
            ASSERT_EQ(got.state, expected.state) << pairs << " pairs into " << nb << " buckets";
            EXPECT_EQ(got.key, expected.key) << pairs << " pairs into " << nb << " buckets";
            EXPECT_EQ(got.hash, expected.hash) << pairs << " pairs into " << nb << " buckets";
            expect_sound_buckets(t);
        }
    }
    // Guards the test itself: without an eviction the difficult branch would not have been
    // compared.
    EXPECT_GT(evictions, 0);
}

// Two keys searched before either is inserted: the second one's spot may be
// the bucket the first took, or lie in a table that grew since; the insertion
// then walks the probe itself. Every key stays found, in a sound table.
TEST_F(Hash, MapInsertionTakesTheSearchSpotOnlyWhileItHolds) {
    NodeId block = alloc_cells(4);
    Cell series;
    make_series(&series, TYPE_BLOCK, block);
    NodeId t = hash_make(0, &series, HASH_MAP, 0);
    int taken = 0, grown = 0;
    for (int32_t k = 0; k < 3000; k += 2) {
        Cell keys[2] = {integer(k), integer(k + 1)};
        // A search that fails fills in the spot where its key could go, together with the bucket
        // count it was valid for.
        HashSpot spots[2];
        for (int j = 0; j < 2; j++)
            ASSERT_EQ(hash_find_options(t, &keys[j], 0, 1, CompareOp::equal, false, false, &spots[j]), nullptr);
        // Both searches ran before either insertion, so they may point to the same empty bucket;
        // the second key then needs another one.
        taken += spots[0].bucket == spots[1].bucket;
        for (int j = 0; j < 2; j++) {
            // A changed bucket count means that the first insertion made the table grow, so the
            // second spot names a place in the old layout.
            grown += spots[j].n_buckets != hash_record(t)->n_buckets;
            push_cell(block, keys[j]);
            push_cell(block, integer(-k - j));
            hash_insert_cell(t, block_length(block) - 2, &spots[j]);
        }
    }
    // Both situations must have occurred, or the run would say nothing about outdated spots.
    EXPECT_GT(taken, 0);
    EXPECT_GT(grown, 0);
    EXPECT_EQ(hash_count(t), 3000);
    expect_sound_buckets(t);
    for (int32_t k = 0; k < 3000; k++) {
        Cell key = integer(k);
        Cell* found = hash_find_options(t, &key, 0, 1, CompareOp::equal, false, false);
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(cell_int(found + 1), -k) << k;
    }
}

// ---------------------------------------------------------------------------
// Pointer-keyed tables

TEST_F(Hash, PointerTablesAgreeWithAModel) {
    std::mt19937 rng(4);
    NodeId t = hash_make(0, nullptr, HASH_OWNERSHIP, 3);
    // An entry is one key cell plus three value cells, 4 times 16 bytes. In this kind of table
    // `indexes` holds that size and not a node.
    EXPECT_EQ(hash_record(t)->indexes, 64u);
    std::unordered_map<uint32_t, uint32_t> model;
    for (int step = 0; step < 8000; step++) {
        uint32_t key = 1 + rng() % 2000;
        if (rng() % 3 == 0) {
            // The result points at the first value cell, with the key cell just before it at -1. A
            // header of 0 there marks the entry as free.
            Cell* v = hash_remove_key(t, key);
            ASSERT_EQ(v != nullptr, model.erase(key) == 1);
            if (v) {
                EXPECT_EQ(v[-1].header, 0u);
            }
            continue;
        }
        bool fresh = !model.count(key);
        Cell* v = hash_put(t, key);
        if (fresh) {
            // A new entry must not show values of an earlier owner, so its key cell and its three
            // value cells start as unset.
            for (int c = -1; c < 3; c++) EXPECT_EQ(v[c].header, uint32_t(TYPE_UNSET));
        }
        v[1] = integer(int32_t(step));
        model[key] = uint32_t(step);
    }
    EXPECT_EQ(size_t(hash_count(t)), model.size());
    expect_sound_buckets(t);
    for (uint32_t key = 1; key <= 2000; key++) {
        Cell* v = hash_get(t, key);
        ASSERT_EQ(v != nullptr, model.count(key) == 1) << key;
        if (v) {
            EXPECT_EQ(uint32_t(cell_int(v + 1)), model[key]);
        }
    }
}

TEST_F(Hash, ARemovedKeysEntryIsReused) {
    NodeId t = hash_make(0, nullptr, HASH_POINTERS, 1);
    hash_put(t, 11);
    Cell* first = hash_put(t, 22);
    // The position is kept as an offset, since a later put could move the block.
    ptrdiff_t offset = first - cell_at(hash_record(t)->block, 0);
    uint32_t used = node_buffer(hash_record(t)->block)->used();
    hash_remove_key(t, 22);
    EXPECT_EQ(hash_get(t, 22), nullptr);
    Cell* again = hash_put(t, 22);
    EXPECT_EQ(again - cell_at(hash_record(t)->block, 0), offset);
    // The block has not grown, so the new entry took the freed cells and was not appended behind
    // them.
    EXPECT_EQ(node_buffer(hash_record(t)->block)->used(), used);
}

TEST_F(Hash, PointerTablesReindexAfterNodesMovedButNotDuringACollection) {
    NodeId t = hash_make(0, nullptr, HASH_POINTERS, 1);
    collector_switch.active = true;
    for (uint32_t k = 1; k <= 40; k++) hash_put(t, k)->data2 = k * 100;
    // A collection re-pointed the keys (here: to k + 1000) while evacuating nodes.
    const HashRecord* r = hash_record(t);
    // The key cells are changed directly and the buckets are left alone, so the table is out of
    // date in the way a collection would leave it.
    for (uint32_t i = 0; i < uint32_t(r->n_buckets); i++)
        if (state_of(t, i) == hash_detail::BUCKET_LIVE) hash_detail::entry_at(r, hash_detail::key_words(r)[i])->data1 += 1000;
    // A table notices moved nodes by comparing its stamp with this count.
    node_evacuation.count++;

    collector_switch.running = true;  // no re-indexing inside the collection
    // The answer is not looked at, because the table is known to be stale here; what counts is
    // that the lookup leaves the stamp alone.
    hash_get(t, 1001);
    EXPECT_EQ(hash_record(t)->stamp, 1);
    collector_switch.running = false;

    // The first lookup after the collection re-indexes, and from then on the new keys lead to the
    // old values.
    for (uint32_t k = 1; k <= 40; k++) {
        Cell* v = hash_get(t, k + 1000);
        ASSERT_NE(v, nullptr) << k;
        EXPECT_EQ(v->data2, k * 100);
    }
    EXPECT_EQ(hash_record(t)->stamp, 2);
}

TEST_F(Hash, HashOfBlocksRebuildsAtFirstLookupAfterNodesMoved) {
    HashBlock h;
    std::vector<NodeId> series;
    // Blocks stand at even indexes and integers at odd ones. Blocks are hashed by their node,
    // integers are not, so only half of the keys change.
    for (int i = 0; i < 20; i++) {
        series.push_back(alloc_cells(1));
        Cell b;
        make_series(&b, TYPE_BLOCK, series.back());
        h.append(b);
        h.append(integer(i));
    }
    EXPECT_EQ(hash_record(h.table)->stamp, 1);
    collector_switch.active = true;
    // Nodes moved: every block cell now names another node id.
    for (uint32_t i = 0; i < 40; i += 2) cell_at(h.block, i)->data2 += 100000;
    // The count must rise along with the changed ids, since it is the only sign the table gets.
    node_evacuation.count++;
    collector_switch.running = true;
    h.find(*cell_at(h.block, 10), 0, 1, CompareOp::equal, false, false);
    EXPECT_EQ(hash_record(h.table)->stamp, 1);  // stale until the collection is over
    collector_switch.running = false;
    for (uint32_t i = 0; i < 40; i += 2)
        EXPECT_EQ(h.find(*cell_at(h.block, i), 0, 1, CompareOp::equal, false, false), int32_t(i));
    EXPECT_EQ(hash_record(h.table)->stamp, 2);
    // The rebuild must leave evacuation switched on when it ends.
    EXPECT_TRUE(node_evacuation.enabled);
}

TEST_F(Hash, AThrowDuringARebuildRestoresEvacuation) {
    HashBlock h;
    for (char32_t c : std::u32string(U"abcdef")) h.append(string_value(std::u32string(1, c)));
    h.append(string_value(U"C"));  // a group, so the rebuild compares
    // Strings get a comparison that throws. fire does not return, which is why the lambda has no
    // return statement.
    hash_compare_slots[TYPE_STRING] = [](Cell* a, Cell*, CompareOp) -> int32_t {
        fire(Err::script_invalid_compare, *a, *a);
    };
    // Resizing files the cells again, and "C" has to be compared with "c" to join its group, so
    // the throw comes in the middle of the work.
    EXPECT_THROW(hash_resize(h.table, 64), KemError);
    EXPECT_TRUE(node_evacuation.enabled);
}

// ---------------------------------------------------------------------------
// Collector support

std::vector<uint32_t> marked;
bool test_mark_node(uint32_t* slot) {
    // Ids from 50000000 up play the part of nodes that moved. Writing the real id back through the
    // slot shows that the marker is given the place of the reference and not a copy.
    if (*slot >= 50000000) *slot -= 50000000;  // a relocated node
    SeriesBuffer* b = node_buffer(*slot);
    // False tells the caller that the series was reached before and need not be scanned again.
    if (b->flags & SERIES_MARK) return false;
    b->flags |= SERIES_MARK;
    marked.push_back(*slot);
    return true;
}
void test_mark_cells(NodeId node) { marked.push_back(~node); }
// The relocation callback further down cannot capture, so it reads the id from here.
NodeId owned_block_id = 0;

TEST_F(Hash, MarkingReachesEverySeriesOfATable) {
    HashBlock h;
    // The three 1s form a group, so the table also owns a chain, which the marking has to reach.
    for (int32_t v : {1, 2, 1, 3, 1}) h.append(integer(v));
    HashRecord* r = hash_record(h.table);
    std::vector<uint32_t> expected = {h.table, r->indexes, r->chains, r->flags, r->keys, h.block,
                                      hash_detail::chain_list(r)[0]};
    marked.clear();
    NodeId slot = h.table;
    hash_mark(&slot, HashMarker{test_mark_node, test_mark_cells});
    for (uint32_t n : expected) EXPECT_NE(std::find(marked.begin(), marked.end(), n), marked.end()) << n;
    EXPECT_NE(std::find(marked.begin(), marked.end(), ~h.block), marked.end());

    // Ownership: keys are not marked (an owned series that holds its owner
    // would keep both alive); after marking, entries whose series or owner
    // died are swept, and the keys kept are re-pointed.
    NodeId own = hash_make(0, nullptr, HASH_OWNERSHIP, 3);
    // One entry will have a living series and owner, one a dead owner, and one a series nobody
    // reaches.
    NodeId owned_block = owned_block_id = alloc_cells(1), owned_text = alloc_bytes(4), unreached = alloc_cells(1),
           owner_alive = alloc_cells(1), owner_dead = alloc_cells(1);
    // The owner is kept in value cell 1; the series itself is the key.
    hash_put(own, owned_block)[1] = Cell{TYPE_OBJECT, owner_alive, 0, 0};
    hash_put(own, owned_text)[1] = Cell{TYPE_OBJECT, owner_dead, 0, 0};
    hash_put(own, unreached)[1] = Cell{TYPE_OBJECT, owner_alive, 0, 0};
    hash_record(own)->stamp = 0;  // relocation below must not trigger a re-index in this test
    Cell* entry = hash_get(own, owned_block) - 1;
    // If the marking visited this key, test_mark_node would rewrite the id, so an unchanged id
    // proves that it was left alone.
    entry->data1 += 50000000;
    marked.clear();
    slot = own;
    hash_mark(&slot, HashMarker{test_mark_node, test_mark_cells});
    EXPECT_EQ(entry->data1, owned_block + 50000000) << "the key is left to the sweep";
    for (NodeId n : {owned_block, owned_text, unreached, owner_alive, owner_dead}) {
        EXPECT_EQ(std::find(marked.begin(), marked.end(), n), marked.end()) << n;
        EXPECT_EQ(std::find(marked.begin(), marked.end(), ~n), marked.end()) << n;
    }
    // What the rest of the program holds: the block, the text and one owner.
    for (NodeId n : {owned_block, owned_text, owner_alive}) node_buffer(n)->flags |= SERIES_MARK;
    entry->data1 -= 50000000;  // the old id still names the buffer while the collection runs
    // The callback stands for the collector's relocation: it moves the one surviving key by 7, and
    // the sweep has to store the result in the entry.
    hash_sweep(own, nullptr, [](NodeId n) { return n == owned_block_id ? n + 7 : n; });
    EXPECT_EQ(hash_count(own), 1) << "the text's owner died; nothing else holds the third series";
    EXPECT_EQ(entry->data1, owned_block + 7) << "the key kept is re-pointed";
    // The text is marked but its owner is not; the third series has a marked owner but is not
    // marked itself. Either lack is enough to drop an entry.
    EXPECT_EQ(hash_get(own, owned_text), nullptr);
    EXPECT_EQ(hash_get(own, unreached), nullptr);
}

// ---------------------------------------------------------------------------
// Symbols and context words

NodeId symbol_table = 0;
// Symbol ids start at 1, so cell id - 1 describes the symbol. A positive data1 names its canonical
// spelling; otherwise the symbol is canonical itself.
uint32_t resolve_in_table(uint32_t id) {
    int32_t alias = int32_t(cell_at(hash_record(symbol_table)->block, id - 1)->data1);
    return alias > 0 ? uint32_t(alias) : id;
}
uint32_t intern(const std::string& s, bool any_case = false) {
    return symbol_table_find(symbol_table, reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()), any_case);
}

TEST_F(Hash, SymbolsInternOnceAndAliasTheirCaseVariants) {
    symbol_table = hash_make(16, nullptr, HASH_SYMBOLS, 0);
    hash_key_hooks.resolve_symbol = resolve_in_table;
    // The spelling interned first becomes the canonical one, so the order of these three calls
    // matters to the checks below.
    uint32_t print = intern("print"), Print = intern("Print"), PRINT = intern("PRINT");
    EXPECT_EQ(print, 1u);
    EXPECT_EQ(intern("print"), print);
    EXPECT_EQ(resolve_in_table(Print), print);
    EXPECT_EQ(resolve_in_table(PRINT), print);
    EXPECT_EQ(resolve_in_table(intern("pRiNt", true)), print);  // any spelling will do
    // Three spellings and no more: the lookup that accepts any case found an existing symbol and
    // did not add "pRiNt".
    EXPECT_EQ(block_length(hash_record(symbol_table)->block), 3u);
    // A rehash may put a variant before its canonical spelling in the chain;
    // a new variant still aliases the canonical one.
    {
        HashRecord* r = hash_record(symbol_table);
        std::vector<uint32_t> at;
        for (uint32_t i = 0; i < uint32_t(r->n_buckets); i++)
            if (state_of(symbol_table, i) == hash_detail::BUCKET_LIVE) at.push_back(i);
        ASSERT_EQ(at.size(), 3u);  // the three spellings, which hash alike
        int32_t* keys = hash_detail::key_words(r);
        // Swapping the first and last bucket changes which spelling a probe meets first. The new
        // variant must then still point to the canonical symbol and not to another alias.
        std::swap(keys[at[0]], keys[at[2]]);
        EXPECT_EQ(int32_t(cell_at(r->block, intern("PRInt") - 1)->data1), int32_t(print));
    }
    // The two names differ only in a letter outside ASCII, which symbol names do not fold, so
    // neither becomes an alias of the other.
    uint32_t e_small = intern("\xC3\xA9t\xC3\xA9"), e_capital = intern("\xC3\x89t\xC3\xA9");
    EXPECT_EQ(resolve_in_table(e_capital), e_capital);
    EXPECT_NE(e_small, e_capital);
    uint32_t empty = intern("");
    Cell* sym = cell_at(hash_record(symbol_table)->block, empty - 1);
    EXPECT_EQ(sym->header, uint32_t(TYPE_SYMBOL));
    EXPECT_EQ(node_buffer(sym->data3)->used(), 0u);

    // Through several 16-fold growths every name keeps its id.
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3000; i++) ids.push_back(intern("name" + std::to_string(i)));
    EXPECT_GT(hash_record(symbol_table)->n_buckets, 4096);
    expect_sound_buckets(symbol_table);
    // Asked for in capitals with any case allowed, a name must give the id it got in lower case,
    // without a new symbol being made.
    for (int i = 0; i < 3000; i++) ASSERT_EQ(intern("NAME" + std::to_string(i), true), ids[size_t(i)]);
    EXPECT_EQ(intern("Print"), Print);
    const char* stored = reinterpret_cast<const char*>(node_buffer(cell_at(hash_record(symbol_table)->block, Print - 1)->data3)->head_ptr());
    EXPECT_STREQ(stored, "Print");  // zero byte after the name

    // Context words: exact lookups tell case variants apart, caseless ones do not.
    NodeId words = hash_make(0, nullptr, HASH_SYMBOLS, 0);
    const NodeId context = 77;
    int32_t at = -5;
    // -1 says that the word was not there before. As a context was given it was added, and its
    // index is left in `at`.
    EXPECT_EQ(hash_symbol_find(words, print, false, context, &at), -1);
    EXPECT_EQ(at, 0);
    // With context 0 the call only looks: the other spelling is reported missing and nothing is
    // added, so the index 0 below still belongs to `print`.
    EXPECT_EQ(hash_symbol_find(words, Print, false, 0, &at), -1);
    EXPECT_EQ(hash_symbol_find(words, Print, true, 0, &at), 0);
    for (uint32_t i = 0; i < 50; i++) hash_symbol_find(words, ids[i], false, context, &at);
    // `print` holds index 0, so the 50 names take 1 to 50.
    EXPECT_EQ(at, 50);
    Cell* word = cell_at(hash_record(words)->block, 50);
    // A word cell records its context, its symbol and its own index, which lets it be used as a
    // bound word.
    EXPECT_EQ(word->header, uint32_t(TYPE_WORD));
    EXPECT_EQ(word->data1, context);
    EXPECT_EQ(word->data2, ids[49]);
    EXPECT_EQ(word->data3, 50u);
    for (uint32_t i = 0; i < 50; i++) EXPECT_EQ(hash_symbol_find(words, ids[i], false, 0, nullptr), int32_t(i + 1));

    // A copied context table has its own word block.
    Cell source;
    make_series(&source, TYPE_BLOCK, words);
    // Given a source, the new table copies the words instead of sharing them, so adding to one
    // must not show in the other.
    NodeId copy = hash_make(0, &source, HASH_SYMBOLS, 2);
    hash_symbol_find(copy, Print, false, context, &at);
    EXPECT_EQ(hash_symbol_find(words, Print, false, 0, nullptr), -1);
    EXPECT_EQ(hash_symbol_find(copy, ids[10], false, 0, nullptr), 11);
}

// ---------------------------------------------------------------------------
// Integer tables

TEST_F(Hash, IntegerTablesAgreeWithAModel) {
    std::mt19937 rng(5);
    // Made for 20 entries and then filled with tens of thousands, so the table grows several times
    // on the way.
    IntTable* t = int_table_make(20);
    std::unordered_map<uint32_t, uint32_t> model;
    // More puts than possible keys, so many of them overwrite a value and must not raise the size.
    for (int i = 0; i < 100000; i++) {
        uint32_t key = rng() % 60000, value = rng();
        int_table_put(t, key, value);
        model[key] = value;
    }
    EXPECT_EQ(size_t(t->size), model.size());
    EXPECT_LT(t->n_occupied, t->upper_bound + 1);
    // The keys from 60000 on were not put in, so the loop ends with lookups that must fail.
    for (uint32_t key = 0; key < 61000; key++) {
        uint32_t* v = int_table_get(t, key);
        ASSERT_EQ(v != nullptr, model.count(key) == 1) << key;
        if (v) {
            EXPECT_EQ(*v, model[key]);
        }
        // The two lookups must agree on absence: one answers with a null pointer, the other with a
        // negative index.
        EXPECT_EQ(int_table_find(t, key) >= 0, v != nullptr);
    }
    int_table_free(t);
}

// ---------------------------------------------------------------------------
// Debug listing

TEST_F(Hash, DumpListsDeletedThenLiveBuckets) {
    NodeId t = hash_make(0, nullptr, HASH_POINTERS, 2);
    hash_put(t, 5)[0] = integer(1);
    hash_put(t, 6);
    // The removed key has to be listed in the deleted section, so its entry must still be readable
    // after the removal.
    hash_remove_key(t, 6);
    char* text_out = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text_out, &size);
    hash_dump(t, out);
    // Closing the stream completes the buffer and its size; the text belongs to the caller, who
    // frees it after the comparison.
    std::fclose(out);
    EXPECT_STREQ(text_out, "\n== Deleted keys ==\n6 2 2\n== Alive keys ==\n5 11 2\n");
    std::free(text_out);
}

} // namespace
