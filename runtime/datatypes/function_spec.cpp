// function! specs: validation, attributes, type blocks, duplicates, the
// collection of locals for the function native, and local slots.
#include <algorithm>
#include <unordered_set>
#include <vector>
#include "runtime/core/cycle.h"
#include "runtime/core/errors.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/runtime_words.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"

namespace kem {

namespace {

// Words are compared by their resolved symbol and not by the raw id in data2, so that symbols
// which resolve alike count as one name.
inline uint32_t canonical(const Cell* word) { return symbol_resolve(word->data2); }
inline bool named(const Cell* word, uint32_t symbol) { return canonical(word) == symbol_resolve(symbol); }
inline bool is_local_refinement(const Cell* c) {
    return is_type(c, TYPE_REFINEMENT) && named(c, rt_refinements.local.data2);
}
// Set-words are left out: in a spec the one set-word allowed is return:, which names no argument.
inline bool argument_kind(uint8_t t) { return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD; }

// A negative position counts as the head, so callers may cast the result to uint32_t. A position
// past the tail makes their loops run zero times.
inline int32_t start_of(const Cell* blk) { return std::max(series_position(blk), 0); }

// The type of item k, or -1 past the tail.
int type_at(const Cell* blk, int32_t k) {
    // type_of gives a uint8_t, so -1 can't equal any type. Callers can look one or two items ahead
    // without a bounds test of their own.
    return k < int32_t(block_full_length(blk)) ? type_of(block_rs_abs_at(blk, uint32_t(k))) : -1;
}

// --- collecting locals ---------------------------------------------------------------

struct Collector {
    // The words found, in the order they were met; this block becomes the result of
    // function_collect_words.
    Cell collection;
    // A copy of the spec whose named items are turned into plain words; the symbols that seed the
    // set below are read from it.
    Cell ignore;
    // The canonical symbols of the ignore list's words, so that a body with
    // thousands of set-words is not scanned once per word.
    std::unordered_set<uint32_t> ignored;

    // function/collect-word: once per name, never an argument or extern word.
    void collect_word(const Cell* item) {
        Cell word = *item;
        // The whole header is replaced, so the set-word x: is stored as the word x.
        word.header = TYPE_WORD;
        // One insert both tests and records. The first x: is added to the collection, a second x:
        // finds its symbol present and stops here, and so does a name that was seeded from the
        // spec.
        if (!ignored.insert(canonical(&word)).second) return;
        block_append_cell(&collection, &word);
    }

    // function/collect-in-block: the loop words of foreach and remove-each.
    void collect_in_block(const Cell* block) {
        const Cell blk = *block;
        for (int32_t i = start_of(&blk); i < int32_t(block_full_length(&blk)); i++) {
            const Cell item = *block_rs_abs_at(&blk, uint32_t(i));
            // Items of other types are passed over, and nested blocks are not entered here.
            if (argument_kind(type_of(&item))) collect_word(&item);
        }
    }

    // function/collect-deep: set-words anywhere in the body, and loop words.
    void collect_deep(const Cell* block) {
        const Cell blk = *block;
        // A body that contains itself is walked once.
        if (cycle_find(series_node(&blk))) return;
        // The block counts as open until this call returns, so a nested call that meets the same
        // node stops at the test above.
        CycleScope open(series_node(&blk));
        for (int32_t i = start_of(&blk); i < int32_t(block_full_length(&blk)); i++) {
            const Cell item = *block_rs_abs_at(&blk, uint32_t(i));
            const uint8_t t = type_of(&item);
            if (t == TYPE_BLOCK || t == TYPE_PAREN) {
                collect_deep(&item);
            } else if (t == TYPE_SET_WORD) {
                collect_word(&item);
            } else if (t == TYPE_WORD) {
                const int next = type_at(&blk, i + 1);
                // The loop functions are recognised by the word's symbol alone; its value is not
                // looked up.
                const uint32_t sym = canonical(&item);
                // foreach and remove-each take one word or a block of words, repeat one word only,
                // hence the two branches below.
                const bool each = sym == symbol_resolve(rt_symbols.foreach) ||
                                  sym == symbol_resolve(rt_symbols.remove_each);
                if (each && next == TYPE_BLOCK) {
                    // i is not moved past the block. The next turn walks it as any nested block,
                    // so set-words inside it are collected too.
                    collect_in_block(block_rs_abs_at(&blk, uint32_t(i + 1)));
                } else if ((each || sym == symbol_resolve(rt_symbols.repeat)) &&
                           (next == TYPE_WORD || next == TYPE_SET_WORD)) {
                    // In foreach x data the plain word x becomes a local although no x: appears.
                    // If it is a set-word, the next turn meets it again and collect_word drops it
                    // as already known.
                    const Cell word = *block_rs_abs_at(&blk, uint32_t(i + 1));
                    collect_word(&word);
                }
            }
        }
    }
};

} // namespace

// --- validation -------------------------------------------------------------------------

void function_fire_bad_spec(const Cell* spec) { fire(Err::script_bad_func_def, *spec); }

// Returns the flag bits, or -1 when the block holds anything but words. A word that is neither
// attribute is accepted and adds no bit, and an empty block gives 0.
int32_t function_spec_attributes(const Cell* block) {
    const Cell blk = *block;
    int32_t flags = 0;
    for (int32_t i = start_of(&blk); i < int32_t(block_full_length(&blk)); i++) {
        const Cell* item = block_rs_abs_at(&blk, uint32_t(i));
        if (!is_type(item, TYPE_WORD)) return -1;
        if (named(item, rt_symbols.trace)) flags |= int32_t(FUNCTION_TRACE);
        else if (named(item, rt_symbols.no_trace)) flags |= int32_t(FUNCTION_NO_TRACE);
    }
    return flags;
}

void function_check_type_block(const Cell* block) {
    const Cell blk = *block;
    for (int32_t i = start_of(&blk); i < int32_t(block_full_length(&blk)); i++) {
        const Cell item = *block_rs_abs_at(&blk, uint32_t(i));
        const Cell* value = &item;
        // A word stands for its value, looked up one level deep; any other item is judged as it is
        // written.
        if (is_type(&item, TYPE_WORD)) {
            value = word_value_cell(&item);
            // A word without a value gets its own error, so that it is not reported as a bad type
            // below.
            if (is_type(value, TYPE_UNSET)) fire(Err::script_no_value, item);
        }
        const uint8_t t = type_of(value);
        // TYPE_WORD can only match here when a word's value is itself a word, since the item's own
        // word was replaced above. The error shows the item as written, not its value.
        if (t != TYPE_DATATYPE && t != TYPE_TYPESET && t != TYPE_WORD) fire(Err::script_invalid_type_spec, item);
    }
}

void function_check_duplicates(const Cell* spec) {
    const Cell blk = *spec;
    // Each name with its position, sorted: a name's items then stand together,
    // its first one first. The buffer is kept from one spec to the next, as
    // every function made checks one.
    static std::vector<uint64_t> names;
    // Cleared on entry, not on exit: when a duplicate is raised below, the buffer is left filled.
    names.clear();
    for (int32_t i = start_of(&blk); i < int32_t(block_full_length(&blk)); i++) {
        const Cell* item = block_rs_abs_at(&blk, uint32_t(i));
        // Refinements share one set of names with arguments and locals, so x and /x clash.
        // return:, doc strings and type blocks take no part.
        if (!argument_kind(type_of(item)) && !is_type(item, TYPE_REFINEMENT)) continue;
        // The symbol fills the high 32 bits and the index the low ones: symbol 7 at item 3 becomes
        // 7 << 32 | 3. Sorting the numbers then orders by name first and by position second.
        names.push_back(uint64_t(canonical(item)) << 32 | uint32_t(i));
    }
    std::sort(names.begin(), names.end());
    // The word named is the earliest one that some later item repeats.
    int32_t named_at = -1;
    for (size_t k = 1; k < names.size(); k++) {
        if (names[k] >> 32 != names[k - 1] >> 32) continue;
        // k - 1 is the first item of the run, because the loop below leaves k on the last item of
        // each run and the next comparison starts from there.
        size_t first = k - 1;
        while (k + 1 < names.size() && names[k + 1] >> 32 == names[first] >> 32) k++;
        // The cast to 32 bits drops the symbol and leaves the position.
        const int32_t at = int32_t(uint32_t(names[first]));
        // Runs come in symbol order, not spec order, so the smallest start has to be kept. In [a b
        // b a] the run of a starts at 0 and that of b at 1, and a is reported whichever symbol
        // sorts first.
        if (named_at < 0 || at < named_at) named_at = at;
    }
    if (named_at >= 0) fire(Err::script_dup_vars, *block_rs_abs_at(&blk, uint32_t(named_at)));
}

// Walks the spec once from its position, each case checking its item against the next one or two
// and moving i past what it consumed. Returns the attribute flags of a leading block, or 0 without
// one; any bad form raises an error.
uint32_t function_validate(const Cell* spec_in) {
    const Cell spec = *spec_in;
    const int32_t total = int32_t(block_full_length(&spec));
    auto item = [&](int32_t k) { return block_rs_abs_at(&spec, uint32_t(k)); };
    int32_t i = start_of(&spec);
    uint32_t flags = 0;
    // A block is read as attributes only in first place. Later ones must follow a word or return:,
    // whose cases consume them; a stray block ends in the default case.
    if (i < total && is_type(item(i), TYPE_BLOCK)) {
        int32_t attributes = function_spec_attributes(item(i));
        if (attributes < 0) function_fire_bad_spec(&spec);
        flags = uint32_t(attributes);
        i++;
    }
    // Both only ever turn true, and they fix the order of the parts: arguments and refinements,
    // then return:, then /local and its words.
    bool return_seen = false, local_seen = false;
    while (i < total) {
        const uint8_t t = type_of(item(i));
        const int next = type_at(&spec, i + 1);
        switch (t) {
        case TYPE_WORD:
        case TYPE_LIT_WORD:
        case TYPE_GET_WORD:
            // After /local only plain words may name locals, so 'x and :x are refused there.
            if (local_seen && t != TYPE_WORD) function_fire_bad_spec(&spec);
            // The type block comes before the doc string.
            if (next == TYPE_STRING && type_at(&spec, i + 2) == TYPE_BLOCK) function_fire_bad_spec(&spec);
            // Once return: was seen, words are accepted only after a /local.
            if (return_seen && !local_seen) function_fire_bad_spec(&spec);
            // The type block is taken together with its word: in [a [integer!] "doc"] i goes from
            // 0 to 2, and the string is consumed on its own.
            if (next == TYPE_BLOCK) {
                function_check_type_block(item(i + 1));
                i += 2;
            } else {
                i++;
            }
            break;
        case TYPE_SET_WORD: {
            if (!named(item(i), rt_symbols.return_) || return_seen || local_seen) function_fire_bad_spec(&spec);
            if (next != TYPE_BLOCK) function_fire_bad_spec(&spec);
            const int after = type_at(&spec, i + 2);
            // The type block of return: may be followed by the tail, a doc string or a refinement;
            // the refinement case then lets only /local through.
            if (after != -1 && after != TYPE_REFINEMENT && after != TYPE_STRING) function_fire_bad_spec(&spec);
            return_seen = true;
            i += 2;
            break;
        }
        case TYPE_REFINEMENT:
            // A second /local passes this test and is caught by the duplicate check at the end,
            // where refinements count as names.
            if (is_local_refinement(item(i))) local_seen = true;
            else if (local_seen || return_seen) function_fire_bad_spec(&spec);
            // The test for -1 must come first, as the cast would turn it into 255. A block
            // straight after a refinement is refused here.
            if (next != -1 && !argument_kind(uint8_t(next)) && next != TYPE_REFINEMENT && next != TYPE_SET_WORD &&
                next != TYPE_STRING)
                function_fire_bad_spec(&spec);
            i++;
            break;
        case TYPE_STRING: i++; break;
        // i is not advanced, which is sound only because the error leaves the function.
        default: function_fire_bad_spec(&spec);
        }
    }
    // Runs last, so a malformed spec is reported before a repeated name.
    function_check_duplicates(&spec);
    return flags;
}

// --- locals -----------------------------------------------------------------------------

Cell function_collect_words(Cell* spec, const Cell* body) {
    Collector c;
    block_make_at(&c.collection, 8);
    // The copy is taken before the spec is cut at /extern below, so the extern words are still in
    // it and get ignored too.
    block_clone_at(&c.ignore, spec, false, false);
    set_type(&c.ignore, TYPE_BLOCK);

    const int32_t first = start_of(spec);
    const int32_t total = int32_t(block_full_length(spec));
    int32_t extern_at = -1;
    for (int32_t i = first; i < total && extern_at < 0; i++) {
        const Cell* item = block_rs_abs_at(spec, uint32_t(i));
        if (is_type(item, TYPE_REFINEMENT) && named(item, rt_refinements.extern_.data2)) extern_at = i;
    }
    if (extern_at >= 0) {
        int32_t k = extern_at + 1;
        while (k < total && is_type(block_rs_abs_at(spec, uint32_t(k)), TYPE_WORD)) k++;
        // Locals declared after the extern words stay locals.
        if (k < total && is_local_refinement(block_rs_abs_at(spec, uint32_t(k)))) {
            // These words skip collect_word, since the ignore set is still empty. They enter it
            // later through the copy of the spec, so the body can't add them a second time.
            for (int32_t j = k + 1; j < total; j++) {
                Cell word = *block_rs_abs_at(spec, uint32_t(j));
                if (!is_type(&word, TYPE_WORD)) continue;
                word.header = TYPE_WORD;
                block_append_cell(&c.collection, &word);
            }
        }
        // Drops /extern and all after it; the locals saved above return at the end. [a /extern b
        // /local c] is cut to [a] and, with x: in the body, ends as [a /local c x].
        block_set_tail_at(spec, uint32_t(extern_at));
    }

    for (uint32_t i = 0; i < block_full_length(&c.ignore); i++) {
        Cell* item = block_rs_abs_at(&c.ignore, i);
        const uint8_t t = type_of(item);
        // Every named item becomes a plain word and so reaches the set below, including return
        // from return: and the names of refinements.
        if (t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT) {
            set_type(item, TYPE_WORD);
        } else if (extern_at >= 0 && t != TYPE_WORD && t != TYPE_BLOCK && t != TYPE_STRING) {
            fire(Err::script_bad_func_extern, *item);
        }
        if (is_type(item, TYPE_WORD)) c.ignored.insert(canonical(item));
    }

    // Without a body, or with one that is no block, only locals saved from behind /extern are in
    // the collection.
    if (body && any_block_type(type_of(body))) c.collect_deep(body);

    if (block_full_length(&c.collection) > 0) {
        // -1 means the spec has no /local yet. Otherwise the new words simply join the existing
        // list: [a /local b] with c: in the body becomes [a /local b c].
        if (function_count_locals(spec, uint32_t(first), true) < 0) block_append_cell(spec, &rt_refinements.local);
        // A word named local would clash with the /local refinement's own slot.
        for (uint32_t i = 0; i < block_full_length(&c.collection);) {
            // After a deletion the next word has moved to index i, so i stays where it is.
            if (named(block_rs_abs_at(&c.collection, i), rt_words.local.data2)) series_delete_units(&c.collection, i, 1);
            else i++;
        }
        block_append_all(spec, &c.collection);
    }
    return c.collection;
}

// Counts the /local refinement itself along with its words, as it takes a slot too: [a /local b c]
// gives 3. Without /local the result is 0, or -1 when ask is set.
int32_t function_count_locals(const Cell* spec, uint32_t start, bool ask) {
    const int32_t total = int32_t(block_full_length(spec));
    int32_t count = 0;
    bool found = false;
    for (int32_t i = int32_t(start); i < total; i++) {
        const Cell* item = block_rs_abs_at(spec, uint32_t(i));
        if (!found) {
            if (is_local_refinement(item)) {
                found = true;
                count = 1;
            }
        } else if (is_type(item, TYPE_WORD)) {
            // Type blocks and doc strings among the locals take no slot.
            count++;
        }
    }
    return ask && !found ? -1 : count;
}

void function_init_locals(uint32_t n) {
    // The first slot belongs to the /local refinement, the others to its words: a count of 3
    // pushes false, none, none. This push happens whatever n is, so n must be at least 1.
    stack::push(&false_value);
    for (uint32_t i = 1; i < n; i++) stack::push(&none_value);
}

} // namespace kem
