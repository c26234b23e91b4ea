// Ways into the lexer (UTF-8 text, a string!, transcode), the callback
// protocol and what the rest of the runtime asks of the lexer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include "runtime/collector/collector.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/lexer/lexer_state.h"
#include "runtime/platform/exit.h"
#include "runtime/services/unicode/text.h"
#include "runtime/services/unicode/utf.h"

namespace kem {

namespace lexer {
// Runs the tokenizer over text and turns what it leaves behind into values, types or positions.
// Strings are first converted to UTF-8 in scratch space and binaries are read as bytes; both then
// meet in run_lexer, which sets up a LexerState, scans, deals with containers left open and
// delivers the result. Runs can nest through callbacks: each state joins the chain headed here and
// stacks its cells behind its parent's in one output buffer. The collector walks the same chain to
// keep unfinished values alive. lexer_init has to come before any of this.
LexerState* chain_head = nullptr;
LexerState* chain_tail = nullptr;
} // namespace lexer

using namespace lexer;

namespace {

bool ready = false;
// The place of a name is the bit number of its event: lexer_event_mask sets 1 << place and
// call_callback goes back with a count of trailing zeros. Reordering one side breaks the other.
constexpr const char* EVENT_NAMES[6] = {"prescan", "scan", "load", "open", "close", "error"};
Cell event_words[6];
uint32_t event_symbols[6];

// The scratch text buffer: nested loads take consecutive parts of it; a load
// that does not fit gets a private buffer for its duration.
constexpr uint32_t SCRATCH_SIZE = 100000;
uint8_t* scratch = nullptr;
// The first free byte of the scratch buffer; each ScratchSpace puts it back to what it found.
uint32_t scratch_fill = 0;

// Text space for the length of a scope, one byte longer than asked for. Spaces must end in the
// reverse order of their making, as scopes do, because the destructor simply restores the earlier
// fill mark.
class ScratchSpace {
public:
    explicit ScratchSpace(uint64_t n) : saved_(scratch_fill) {
        // Strictly less, to leave room for the extra byte: in an empty buffer 99999 bytes still
        // fit and use all 100000, while 100000 go to a private buffer.
        if (n < SCRATCH_SIZE - scratch_fill) {
            data_ = scratch + scratch_fill;
            scratch_fill += uint32_t(n) + 1;
        } else {
            own_.reset(new (std::nothrow) uint8_t[n + 1]);
            if (!own_) report_runtime_error(94, nullptr);
            data_ = own_.get();
        }
    }
    ~ScratchSpace() { scratch_fill = saved_; }
    ScratchSpace(const ScratchSpace&) = delete;
    ScratchSpace& operator=(const ScratchSpace&) = delete;
    uint8_t* data() { return data_; }

private:
    uint32_t saved_;
    uint8_t* data_ = nullptr;
    std::unique_ptr<uint8_t[]> own_;
};

// How a kind without a datatype is reported, by kind.
const char* const EXIT_STATES[TOKEN_KIND_COUNT] = {
    "eof", "error!", "block!", "block!", "paren!", "paren!", "string!", "string!", "map!", "path!",
    "datatype!", "comment", "comma", "string!", "word!", "issue!", "integer!", "refinement!", "char!",
    "file!", "binary!", "percent!", "float!", "float!", "tuple!", "date!", "pair!", "point2D!", "time!",
    "money!", "tag!", "url!", "email!", "hex", "rawstring", "ref!",
};

// Gives the datatype of that name if there is one, else a word: "block!" becomes a datatype,
// "comment" a word.
Cell exit_state_value(int kind) {
    const char* name = EXIT_STATES[kind];
    for (int id = 1; id <= highest_type_id; id++) {
        if (datatype_names[id].name && std::strcmp(datatype_names[id].name, name) == 0) {
            Cell c;
            make_datatype(&c, uint8_t(id));
            return c;
        }
    }
    Cell w;
    word_make_at(symbol_make(name), &w);
    return w;
}

bool text_source(const LexerState& s) { return any_string_type(type_of(&s.source)); }
bool has_source(const LexerState& s) { return text_source(s) || is_type(&s.source, TYPE_BINARY); }

// Offset of a byte position from the text start: characters for a string
// source (counted on from the nearest remembered position before it), else bytes.
uint32_t text_offset(LexerState& s, const uint8_t* at) {
    if (!text_source(s)) return uint32_t(at - s.input);
    const LexerState::CountedAt* from = nullptr;
    // Only a position at or before the wanted one helps, since counting goes forward; the latest
    // of them leaves the least to count.
    for (const auto& c : s.counted)
        if (c.at && c.at <= at && (!from || c.at > from->at)) from = &c;
    uint32_t chars = from ? from->chars + utf8_count_chars(from->at, at) : utf8_count_chars(s.input, at);
    // Two are kept because call_callback asks for a start and then an end, and the next start may
    // lie before the last end.
    s.counted[1] = s.counted[0];
    s.counted[0] = {at, chars};
    return chars;
}

// Inverse of text_offset, for positions that come back from a callback. Offsets before the text
// give its start, and for bytes those past it give its end.
const uint8_t* text_position(LexerState& s, int64_t offset) {
    if (offset <= 0) return s.input;
    if (!text_source(s)) return s.input + std::min<int64_t>(offset, s.input_end - s.input);
    return utf8_skip(s.input, s.input_end, uint32_t(std::min<int64_t>(offset, UINT32_MAX)));
}

// Positive numbers are datatype ids, 0 is none, and negative ones name a token kind as -type - 1:
// -1 is kind 0, "eof", and -3 is kind 2, "block!". Numbers too low are held at the last kind.
Cell type_value(int32_t type) {
    Cell c;
    if (type > 0) make_datatype(&c, uint8_t(type));
    else if (type == 0) make_none(&c);
    else c = exit_state_value(std::min(-type - 1, TOKEN_KIND_COUNT - 1));
    return c;
}

// Unlinks a state from the chain on every way out of a run.
struct ChainLink {
    LexerState& s;
    // Appends the state at the tail, which makes the run now active its parent. The destructor
    // relies on inner runs having ended first.
    explicit ChainLink(LexerState& state) : s(state) {
        s.parent = chain_tail;
        if (chain_tail) chain_tail->link = &s;
        else chain_head = &s;
        chain_tail = &s;
    }
    ~ChainLink() {
        if (s.parent) s.parent->link = nullptr;
        else chain_head = nullptr;
        chain_tail = s.parent;
        // The outermost run has handed its values over: nothing reads the
        // buffer until the next load.
        if (!s.parent) output_buffer_trim();
    }
};

// A traced run whose callback lets a syntax error end it still hands the
// values completed before the error to its into-block (load/trap gives them
// with the error): the cells before the outermost container left open.
void hand_over_complete_values(LexerState& s, Cell* into) {
    // Stops at the first marker, which stands where a container was opened: values behind it
    // belong to an unfinished block.
    for (uint32_t i = s.head; i < s.pos && !is_marker(cell_at(i)); i++) {
        Cell v = *cell_at(i);
        block_append_cell(into, &v);
    }
}

// In the source's own units, characters for a string and bytes otherwise, so callers can add it to
// a series position.
uint32_t consumed_of(LexerState& s) {
    return text_source(s) ? utf8_count_chars(s.input, s.position) : uint32_t(s.position - s.input);
}

} // namespace

// --- start-up --------------------------------------------------------------------------

void lexer_init() {
    // Every run calls this, so all calls after the first must cost nothing and allocate nothing.
    if (ready) return;
    output_buffer_init();
    scratch = static_cast<uint8_t*>(std::malloc(SCRATCH_SIZE));
    if (!scratch) report_runtime_error(94, nullptr);
    build_unicode_delimiters();
    // Values under construction sit in the output buffer, where no series refers to them yet; this
    // root lets the collector find them.
    collector::add_layer_root("lexer", [] { lexer_mark_buffers([](const Cell* c) { collector::mark_value(c); }); });
    for (int i = 0; i < 6; i++) {
        event_symbols[i] = symbol_make(EVENT_NAMES[i]);
        word_make_at(event_symbols[i], &event_words[i]);
    }
    ready = true;
}

// --- callbacks ---------------------------------------------------------------------------

uint32_t lexer_event_mask(const Cell* body_first) {
    // The callback's body may begin with a block of event names that limits what it hears of; with
    // anything else in first place it gets all events.
    if (!is_type(body_first, TYPE_BLOCK)) return LEX_ALL_EVENTS;
    uint32_t mask = 0;
    int32_t n = block_rs_length(body_first);
    for (int32_t i = 0; i < n; i++) {
        const Cell* c = block_rs_abs_at(body_first, uint32_t(series_position(body_first) + i));
        if (!is_type(c, TYPE_WORD)) continue;
        // Compared by resolved symbol, so another spelling of the same word matches too. Words
        // that name no event are passed over.
        for (int e = 0; e < 6; e++)
            if (symbol_resolve(c->data2) == symbol_resolve(event_symbols[e])) mask |= 1u << e;
    }
    return mask;
}

// One entry per token kind, in kind order, so a kind serves as a zero-based index.
Cell* lexer_exit_states(Cell* out) {
    block_make_at(out, TOKEN_KIND_COUNT);
    for (int kind = 0; kind < TOKEN_KIND_COUNT; kind++) {
        Cell v = exit_state_value(kind);
        block_append_cell(out, &v);
    }
    return out;
}

namespace lexer {

// Reports one event to the traced run's callback and returns its answer, true when nobody listens.
// The callback may also move the input, which changes where lexing goes on.
bool call_callback(LexerState& s, uint32_t event, int32_t type, const Cell* value, const uint8_t* start,
                   const uint8_t* end) {
    if (!s.callback || !(s.event_mask & event)) return true;
    // -2 stands for the "error!" state, so a scan that ends there is reported as an error event
    // with the error! type.
    if (event == LEX_EVENT_SCAN && type == -2) {
        event = LEX_EVENT_ERROR;
        type = TYPE_ERROR;
    }
    // A point is reported with its parentheses.
    if (s.kind == TOKEN_POINT && event != LEX_EVENT_ERROR && start > s.input) {
        // The token's bounds lie inside the parentheses. The closing one is added only at prescan
        // and only if it is really there.
        start--;
        if (event == LEX_EVENT_PRESCAN && end < s.input_end && *end == ')') end++;
    }
    if (event == LEX_EVENT_PRESCAN && s.entry_state == ENTRY_BRACED && s.braced_start) start = s.braced_start;
    // The adjustments above and the caller's pointers must not leave the text, and end must not
    // come before start, or the counts below would run backwards.
    start = std::clamp(start, s.input, s.input_end);
    end = std::clamp(end, start, s.input_end);
    LexerEventArgs args;
    args.event = event_words[__builtin_ctz(event)];
    uint32_t start_offset = text_offset(s, start);
    uint32_t end_offset = text_offset(s, end);
    // At an opening, or a prescan that names a token kind, the callback sees the input at the
    // token's start; otherwise just behind the token.
    bool at_start = (event == LEX_EVENT_PRESCAN && type < 0) || event == LEX_EVENT_OPEN;
    uint32_t at = at_start ? start_offset : end_offset;
    if (has_source(s)) {
        args.input = s.source;
        args.input.data1 = s.source_base + at;
    } else {
        make_none(&args.input);
    }
    args.type = type_value(type);
    args.line = s.line;
    // Without a value the token is given as a pair of 1-based offsets: the first three characters
    // of the text are 1x4.
    if (value) args.token = *value;
    else pair_set_in(&args.token, int32_t(start_offset + 1), int32_t(end_offset + 1));
    bool answer = s.callback->hook(args);
    // Only a changed position in the same series counts as a move. If the input was handed over at
    // offset 7 and comes back at 9, lexing resumes at 9; an untouched one leaves s.position alone.
    if (has_source(s) && type_of(&args.input) == type_of(&s.source) &&
        series_node(&args.input) == series_node(&s.source) && args.input.data1 != s.source_base + at)
        s.position = text_position(s, int64_t(int32_t(args.input.data1)) - int64_t(s.source_base));
    return answer;
}

} // namespace lexer

// --- running ------------------------------------------------------------------------------

namespace {

// The single path all entries take. Clearing not_prescan or not_scan selects those modes; with
// both set, values are loaded. dst is written for a load or when an unclosed container ends the
// run, so other callers must not count on it.
int32_t run_lexer(Cell* dst, const uint8_t* text, uint32_t length, bool one_value, bool not_prescan, bool not_scan,
                  bool always_block, uint32_t* consumed, LexerCallback* callback, const Cell* source, Cell* into,
                  bool probe) {
    lexer_init();
    LexerState s;
    s.probe = probe;
    ChainLink link(s);
    // A nested run starts behind its parent's cells in the shared output buffer and leaves them
    // untouched.
    s.head = s.tail = s.pos = s.parent ? s.parent->pos : 0;
    s.input = text;
    s.input_end = text + length;
    s.position = text;
    s.load = not_prescan && not_scan;
    s.prescan = !not_prescan;
    s.one_value = one_value;
    s.callback = callback;
    s.event_mask = callback ? callback->mask : 0;
    if (source) {
        s.source = *source;
        // Offsets handed to callbacks count from the text start; this adds the series position at
        // which that text began.
        s.source_base = source->data1;
    }
    // Set when the tokenizer gave up on a token, so that a scan does not report an open container
    // on top of that.
    bool stopped = false;
    try {
        try {
            scan_tokens(s);
        } catch (const TokenAbandoned&) {
            stopped = true;
        }
        uint8_t open = innermost_container(s);
        // A load cannot deliver an unclosed container and always reports it; a scan or prescan
        // does so only if it got to the end without an error.
        if (open && (s.load || (!stopped && s.type != TYPE_ERROR))) {
            // A path has no closing delimiter, so for a prescan the end of the text is a proper
            // end and the path's type is the result.
            if (s.prescan && path_type(open)) {
                s.type = open;
            } else {
                s.error_type = open;
                try {
                    throw_load_error(s, nullptr, s.input_end, -4);
                } catch (const TokenAbandoned&) {
                    make_none(dst);
                    if (consumed) *consumed = consumed_of(s);
                    return s.type;
                }
            }
        }
    } catch (...) {
        // Only syntax errors of a traced load with an into-block keep their values; anything else
        // passes through with the block as it was.
        if (s.syntax_error && s.load && callback && into) hand_over_complete_values(s, into);
        throw;
    }
    if (s.load) {
        uint32_t count = s.pos - s.head;
        // With no value found this falls through to the block cases, so empty text gives an empty
        // block, or the into-block unchanged, even when one value was wanted.
        if (one_value && !always_block && count > 0) {
            Cell first = *cell_at(s.head);
            if (into) {
                block_append_cell(into, &first);
                *dst = *into;
            } else {
                *dst = first;
            }
        } else if (into) {
            for (uint32_t i = 0; i < count; i++) {
                Cell v = *cell_at(s.head + i);
                block_append_cell(into, &v);
            }
            *dst = *into;
        } else {
            make_block(cell_at(s.head), count, TYPE_BLOCK, dst);
        }
    }
    if (consumed) *consumed = consumed_of(s);
    return s.type;
}

} // namespace

int32_t lexer_scan(Cell* dst, const uint8_t* text, uint32_t length, bool one_value, bool not_prescan,
                   bool not_scan, bool always_block, uint32_t* consumed, LexerCallback* callback,
                   const Cell* source, Cell* into) {
    return run_lexer(dst, text, length, one_value, not_prescan, not_scan, always_block, consumed, callback, source,
                     into, false);
}

// A load of one value with the probe flag set, and with no callback, source or into-block;
// consumed is therefore in bytes.
int32_t lexer_probe(Cell* dst, const uint8_t* text, uint32_t length, uint32_t* consumed) {
    return run_lexer(dst, text, length, true, true, true, false, consumed, nullptr, nullptr, nullptr, true);
}

int32_t lexer_load_string(Cell* dst, const Cell* source, int32_t length, bool one_value, bool not_prescan,
                          bool not_scan, bool always_block, uint32_t* consumed, LexerCallback* callback,
                          Cell* into) {
    // Needed before run_lexer does it, because the ScratchSpace below takes its part of the
    // scratch buffer.
    lexer_init();
    Cell text = *source;
    int32_t available = string_rs_length(&text);
    set_series_position(&text, std::max(series_position(&text), 0));
    // A negative length asks for everything up to the tail, and too long a one is cut to that.
    if (length < 0 || length > available) length = available;
    uint32_t unit = unit_bytes(series_buffer(&text));
    // The most UTF-8 bytes a character can need: 2 for 1-byte units, 3 for 2-byte units, 4 for
    // 4-byte ones. 10 characters in 2-byte units reserve 30 bytes.
    ScratchSpace space(uint64_t(length) * (unit == 4 ? 4 : unit + 1));
    uint32_t bytes = string_to_utf8_buffer(&text, space.data(), length, false);
    return lexer_scan(dst, space.data(), bytes, one_value, not_prescan, not_scan, always_block, consumed, callback,
                      &text, into);
}

// Chooses the string or the binary way in, then shapes the answer: the loaded result, a datatype
// for a scan or prescan, and with next a block of that answer and the rest of the source.
Cell* transcode(const Cell* source, const TranscodeRequest& request, Cell* out) {
    Cell src = *source;
    bool one = request.next || request.one || request.scan;
    bool scanning = request.scan || request.prescan;
    bool is_binary = is_type(&src, TYPE_BINARY);
    // A position past the tail has nothing left to read.
    int64_t total = std::max<int64_t>(0, is_binary ? binary_rs_length(&src) : string_rs_length(&src));
    int64_t length = total;
    // A part may be given by a position before the current one; its negative count then means
    // nothing to read.
    if (request.part) length = std::clamp<int64_t>(series_part_count(&src, request.part), 0, total);
    Cell result;
    make_none(&result);
    uint32_t consumed = 0;
    uint32_t skipped = 0;
    int32_t type;
    if (!is_binary) {
        type = lexer_load_string(&result, &src, int32_t(length), one, !request.prescan, !request.scan, false,
                                 &consumed, request.trace, request.into);
    } else {
        const uint8_t* bytes = binary_rs_head(&src);
        // A UTF-8 byte order mark is not part of the text. It is added to the view's position here
        // and to the rest's position below, so offsets still fit the original binary.
        if (length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skipped = 3;
        Cell view = src;
        view.data1 += skipped;
        uint32_t n = uint32_t(length - skipped);
        // A callback may run Kem code that moves or changes the binary: it then
        // reads a private copy.
        std::unique_ptr<ScratchSpace> copy;
        if (request.trace) {
            copy = std::make_unique<ScratchSpace>(n);
            std::memcpy(copy->data(), bytes + skipped, n);
            bytes = copy->data();
        } else {
            bytes += skipped;
        }
        type = lexer_scan(&result, bytes, n, one, !request.prescan, !request.scan, false, &consumed, request.trace,
                          &view, request.into);
    }
    Cell answer = result;
    // Scans answer with a type, not a value: none if nothing was found, and error! for every
    // negative type.
    if (scanning) {
        if (type == 0) make_none(&answer);
        else make_datatype(&answer, uint8_t(type < 0 ? TYPE_ERROR : type));
    }
    if (request.next) {
        Cell rest = *source;
        // skipped is in bytes and is 0 for strings; consumed is in the source's units, so both add
        // up to a series position.
        set_series_position(&rest, series_position(&src) + int64_t(skipped) + consumed);
        Cell pair;
        block_make_at(&pair, 2);
        block_append_cell(&pair, &answer);
        block_append_cell(&pair, &rest);
        answer = pair;
    }
    *out = answer;
    return out;
}

// --- services to other modules ---------------------------------------------------------

int32_t lexer_scan_type(const uint8_t* text, uint32_t length) {
    Cell dst;
    int32_t type = lexer_scan(&dst, text, length, true, true, false, false, nullptr, nullptr, nullptr, nullptr);
    return type == TYPE_ERROR ? -1 : type;
}

// Loads a string that must hold a single value. The result is target, or the shared none value
// with target untouched.
const Cell* load_single_value_into(Cell* target, const Cell* string) {
    Cell text = *string;
    uint32_t consumed = 0;
    Cell result;
    int32_t type = lexer_load_string(&result, &text, -1, true, true, true, false, &consumed, nullptr, nullptr);
    // Both sides count characters. Anything left over means there was more than one value, so the
    // text is refused.
    if (consumed < uint32_t(string_rs_length(&text))) return &none_value;
    // Text without a value, such as an empty string, gives unset and not the empty block that
    // run_lexer leaves in result.
    if (type == 0) make_unset(target);
    else *target = result;
    return target;
}

void lexer_mark_buffers(void (*mark)(const Cell*)) {
    // Follows the link fields from the outermost run inwards; each run covers only its own stretch
    // of the output buffer, so no cell is visited twice.
    for (LexerState* s = chain_head; s; s = s->link) {
        // Markers of open containers are bookkeeping and not values, so the collector must not see
        // them.
        for (uint32_t i = s->head; i < s->pos; i++)
            if (!is_marker(cell_at(i))) mark(cell_at(i));
        mark(&s->source);
        if (s->callback) mark(&s->callback->function);
    }
}

} // namespace kem
