// The word family in source text: words and their kinds, refinements, issues
// and the words of paths.
#include <string>
#include "runtime/datatypes/issue.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/lexer/lexer_state.h"
#include "runtime/services/unicode/utf.h"

namespace kem::lexer {

namespace {

// The kind a word token makes, from its ":" and "'" marks.
int32_t word_kind(LexerState& s, const uint8_t* start, const uint8_t* end, uint32_t flags) {
    int32_t kind = TYPE_WORD;
    if (flags & FLAG_COLON) {
        bool leading = *start == ':';
        // The length test makes a lone ":" count as leading only, so it is not refused for having
        // a mark at both ends.
        bool trailing = end - start > 1 && end[-1] == ':';
        if (leading && !trailing) kind = TYPE_GET_WORD;
        else if (trailing && !leading) kind = TYPE_SET_WORD;
        else if (leading || trailing) throw_load_error(s, start, end, TYPE_WORD);
        else {
            // The ":" after a path element makes the path a set-path.
            bool in_path = s.entry_state == ENTRY_PATH && end < s.input_end && *end == ':' &&
                           (end + 1 >= s.input_end || delimiter_byte(end[1]));
            // The ":" is at neither end, as in "a:b". Within a path that is about to become a
            // set-path the kind stays a plain word.
            if (!in_path) throw_load_error(s, start, end, TYPE_WORD);
        }
    }
    if (*start == '\'') {
        // "'a:" asks for a lit-word and a set-word at once. Other kinds give way to the "'".
        if (kind == TYPE_SET_WORD) throw_load_error(s, start, end, TYPE_LIT_WORD);
        kind = TYPE_LIT_WORD;
    }
    return kind;
}

// Checks that start..end is UTF-8; the invalid error names `kind`.
void check_name(LexerState& s, const uint8_t* start, const uint8_t* end, int32_t kind) {
    // Only the validity matters here, so the decoded code point is not used and ASCII bytes skip
    // the decoder.
    for (const uint8_t* p = start; p < end;) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        int32_t cp;
        int n = unicode::check_utf8_char(p, size_t(end - p), &cp);
        if (n <= 0) throw_load_error(s, s.token_start, s.token_end, kind);
        p += n;
    }
}

} // namespace

void scan_word(LexerState& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool) {
    // The word ends before the first space-like code point; the rest is read again.
    for (const uint8_t* p = start; p < end;) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        int32_t cp;
        int n = unicode::check_utf8_char(p, size_t(end - p), &cp);
        if (n <= 0) throw_load_error(s, start, end, TYPE_WORD);
        if (unicode_delimiter(cp)) {
            // From here on end is the shortened end, and the checks below see only the part before
            // the delimiter.
            end = p;
            // A lone "'" or ":" names no word, as before a blank.
            if (end - start == 1 && (*start == '\'' || *start == ':')) throw_load_error(s, start, end, TYPE_WORD);
            // The flag was set for the longer token. In "a", a space-like character, "b:" the
            // colon belongs to the rest; with the flag left on, word_kind would look for a colon
            // in "a" and raise an error.
            flags &= ~FLAG_COLON;
            for (const uint8_t* q = start; q < end; q++)
                if (*q == ':') flags |= FLAG_COLON;
            break;
        }
        p += n;
    }
    // Both are moved to the shortened end, so that reading goes on at the delimiter.
    s.token_end = end;
    s.position = end;
    int32_t kind = word_kind(s, start, end, flags);
    // load_word passes this on as the kind, which saves working it out again from the marks.
    s.type_override = kind;
    s.type = kind;
}

void scan_issue(LexerState& s, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
    // A "#" alone is no issue; at least one byte must follow it.
    if (end - start < 2 || *start != '#') throw_load_error(s, start, end, TYPE_ISSUE);
    s.type_override = TYPE_ISSUE;
    s.position = end;
}

void load_word_kind(LexerState& s, const uint8_t* start, const uint8_t* end, uint32_t flags, int32_t kind,
                    bool load) {
    // A kind of zero or less means that none was settled beforehand, so the marks decide.
    if (kind <= 0) kind = word_kind(s, start, end, flags);
    const uint8_t* name = start;
    const uint8_t* name_end = end;
    switch (kind) {
    // These kinds carry a one-byte mark in front that is not part of the name; a set-word has its
    // ":" at the back instead.
    case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT: case TYPE_ISSUE: name++; break;
    case TYPE_SET_WORD: name_end--; break;
    case TYPE_WORD:
        if (*name == '\'' || *name == ':') name++;   // the head of a lit-path or get-path
        break;
    default: break;
    }
    // Once the mark is off, "/" or "#" alone would leave an empty name. load_refinement sends a
    // lone "/" here as a plain word, so it passes.
    if ((kind == TYPE_REFINEMENT || kind == TYPE_ISSUE) && name >= name_end) throw_load_error(s, start, end, kind);
    // The name is checked even without load, and before s.type and s.position change.
    check_name(s, name, name_end, kind);
    s.type = kind;
    s.position = end;
    if (!load) return;
    uint32_t index = alloc_cell(s);
    Cell word;
    // A probe gets a cell with only the kind in it; no symbol or issue is made.
    if (s.probe) {
        word = Cell{uint32_t(kind), 0, 0, 0};
    } else if (kind == TYPE_ISSUE) {
        // The name is a slice of the source with no terminating zero; the temporary string adds
        // one and lives until the call returns.
        issue_set_in(&word, std::string(name, name_end).c_str());
    } else {
        word_make_at(symbol_make_from_utf8(name, uint32_t(name_end - name)), &word);
        set_type(&word, uint8_t(kind));
    }
    // The new-line bit in the cell's header must be merged in before the cell is overwritten.
    word.header |= cell_at(index)->header & HEADER_NEW_LINE;
    *cell_at(index) = word;
}

void load_word(LexerState& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    load_word_kind(s, start, end, flags, s.type_override, load);
}

// "/" alone is a word; "'/", ":/" and "/:" its lit-, get- and set-word.
void load_refinement(LexerState& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    ptrdiff_t n = end - start;
    if (n == 1 && *start == '/') return load_word_kind(s, start, end, flags, TYPE_WORD, load);
    // Two bytes also fit a real refinement: "/a" matches none of these marks and goes on below.
    if (n == 2 && (start[0] == '\'' || start[0] == ':' || start[1] == ':')) {
        // The leading mark is tested first, so a ":" in second place makes a set-word only when no
        // mark stands in front.
        int32_t kind = start[0] == '\'' ? TYPE_LIT_WORD : start[0] == ':' ? TYPE_GET_WORD : TYPE_SET_WORD;
        return load_word_kind(s, start, end, flags, kind, load);
    }
    if (*start != '/') throw_load_error(s, start, end, TYPE_REFINEMENT);
    load_word_kind(s, start, end, flags, TYPE_REFINEMENT, load);
}

} // namespace kem::lexer
