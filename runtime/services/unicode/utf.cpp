/*
 * Turns bytes into code points and back on plain spans. Two decoders follow the utf8_dfa table:
 * one steps over bad input and reports -1, the other tells bad input from cut-off input. A third
 * works by masks and range checks, because it lets through surrogates that the table rejects.
 * Counting and skipping both step with the first decoder, so they agree on where a character ends.
 * No state is kept between calls.
 */
#include "runtime/services/unicode/utf.h"
#include <cstring>
#include "runtime/core/memory.h"
#include "runtime/platform/exit.h"

namespace kem {

namespace unicode {

namespace {

[[noreturn]] void fire_invalid_char(int32_t cp) {
    Cell c;
    make_integer(&c, cp);
    fire(Err::script_invalid_char, c);
}

} // namespace


const uint8_t* fast_decode_utf8_char(const uint8_t* p, const uint8_t* end, int32_t* cp) {
    uint32_t cls = utf8_dfa[*p];
    // The class number doubles as the count of lead bits to mask off. For E2 82 AC, class 3 leaves
    // 0x02, and the two continuations bring the code to 0x82 and then 0x20AC.
    uint32_t code = (0xFFu >> cls) & *p;
    uint32_t state = utf8_dfa[256 + cls];
    p++;
    while (state != UTF8_ACCEPT && state != UTF8_REJECT) {
        if (p >= end) {
            *cp = -1;
            return p;
        }
        uint8_t byte = *p++;
        code = (code << 6) | (byte & 0x3Fu);
        state = utf8_dfa[256 + state + utf8_dfa[byte]];
    }
    *cp = state == UTF8_ACCEPT ? int32_t(code) : -1;
    return p;
}

int check_utf8_char(const uint8_t* p, size_t avail, int32_t* cp) {
    if (avail == 0) return 0;
    uint8_t lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    // The automaton checks every byte present, so a cut-off sequence is only
    // reported as such when what is there could still become valid.
    uint32_t cls = utf8_dfa[lead];
    uint32_t code = (0xFFu >> cls) & lead;
    uint32_t state = utf8_dfa[256 + cls];
    size_t i = 1;
    while (state != UTF8_ACCEPT && state != UTF8_REJECT) {
        // The caller can retry with more bytes; *cp is not set on this path or on rejection.
        if (i >= avail) return 0;
        uint8_t byte = p[i++];
        code = (code << 6) | (byte & 0x3Fu);
        state = utf8_dfa[256 + state + utf8_dfa[byte]];
    }
    if (state == UTF8_REJECT) return -1;
    *cp = int32_t(code);
    return int(i);
}

void fire_bad_bytes(Err e, const uint8_t* p, size_t avail) {
    uint32_t n = avail < 4 ? uint32_t(avail) : 4;
    uint8_t bytes[4];
    std::memcpy(bytes, p, n);  // p may sit in a buffer that the allocation moves
    NodeId node = alloc_bytes(n);
    SeriesBuffer* b = node_buffer(node);
    std::memcpy(b->head_ptr(), bytes, n);
    b->tail = b->head + n;
    Cell arg;
    make_series(&arg, TYPE_BINARY, node);
    fire(e, arg);
}

int check_lenient_utf8_char(const uint8_t* p, size_t avail, int32_t* cp) {
    if (avail == 0) return 0;
    const uint8_t lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    // Zero marks bytes that cannot lead: continuations 0x80..0xBF and 0xF8 upward.
    const size_t n = lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    if (n == 0) return -1;
    const size_t have = avail < n ? avail : n;
    uint32_t code = lead & (0x7Fu >> n);
    for (size_t i = 1; i < have; i++) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    // Low surrogates written alone are refused, and so are overlong forms:
    // they would let text (a URL escape) smuggle in characters such as "/"
    // that it never showed. A cut-off start waits for more bytes only when
    // some completion of it would pass.
    static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The absent continuation bits are filled with zeros for low and ones for high, giving the
    // range of code points still reachable. ED B2 without its third byte gives 0xDC80..0xDCBF,
    // which lies wholly in the refused surrogates, so it fails at once. With nothing missing, low
    // equals high.
    const unsigned missing = unsigned(6 * (n - have));
    const uint32_t low = code << missing;
    const uint32_t high = low | ((1u << missing) - 1);
    if (high < least[n]) return -1;
    if (n == 3 && low >= 0xDC00 && high <= 0xDCFF) return -1;
    if (n == 4 && low > 0x10FFFF) return -1;
    if (have < n) return 0;
    *cp = int32_t(code);
    return int(n);
}

int32_t decode_utf8_char(const uint8_t* p, uint32_t* avail) {
    int32_t cp = -1;
    int n = check_lenient_utf8_char(p, *avail, &cp);
    if (n < 0) fire_bad_bytes(Err::access_invalid_utf8, p, *avail);
    // *avail keeps its input value here, so callers must test for -1 before using it as a length.
    if (n == 0) return -1;
    *avail = uint32_t(n);
    return cp;
}

} // namespace unicode

uint32_t utf8_count_chars(const uint8_t* start, const uint8_t* end) {
    uint32_t n = 0;
    int32_t cp;
    const uint8_t* p = start;
    while (p < end) {
        if (*p < 0x80) {
            p++;
        } else {
            // A broken sequence moves past the byte that broke it, so C3 41 counts as one
            // character, not two.
            p = unicode::fast_decode_utf8_char(p, end, &cp);
        }
        n++;
    }
    return n;
}

const uint8_t* utf8_skip(const uint8_t* p, const uint8_t* end, uint32_t n) {
    int32_t cp;
    while (n > 0 && p < end) {
        p = unicode::fast_decode_utf8_char(p, end, &cp);
        n--;
    }
    return p;
}

int utf8_char_length(int32_t cp) {
    // As unsigned, a negative cp exceeds every bound and ends in the error.
    uint32_t c = uint32_t(cp);
    if (c <= 0x7F) return 1;
    if (c <= 0x7FF) return 2;
    if (c <= 0xFFFF) return 3;
    if (c <= 0x10FFFF) return 4;
    unicode::fire_invalid_char(cp);
}

uint32_t utf8_count_bytes(const uint8_t* p, const uint8_t* end, uint32_t unit) {
    uint32_t total = 0;
    switch (unit) {
    case 1:
        for (; p < end; p++) total += *p < 0x80 ? 1 : 2;
        break;
    case 2:
        // A trailing odd byte is ignored. Surrogate units count three bytes each, since pairs are
        // not joined.
        for (; p + 2 <= end; p += 2) {
            uint16_t u;
            std::memcpy(&u, p, 2);
            total += u <= 0x7F ? 1 : u <= 0x7FF ? 2 : 3;
        }
        break;
    case 4:
        for (; p + 4 <= end; p += 4) {
            int32_t c;
            std::memcpy(&c, p, 4);
            total += uint32_t(utf8_char_length(c));
        }
        break;
    default:
        report_runtime_error(101, __builtin_return_address(0));
    }
    return total;
}

// dst needs room for the whole sequence, up to four bytes; nothing here checks it.
int utf8_encode_char(int32_t cp, uint8_t* dst) {
    uint32_t c = uint32_t(cp);
    if (c <= 0x7F) {
        dst[0] = uint8_t(c);
        return 1;
    }
    if (c <= 0x7FF) {
        dst[0] = uint8_t(0xC0 | (c >> 6));
        dst[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c <= 0xFFFF) {
        dst[0] = uint8_t(0xE0 | (c >> 12));
        dst[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        dst[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    // U+1F600 becomes F0 9F 98 80.
    if (c <= 0x10FFFF) {
        dst[0] = uint8_t(0xF0 | (c >> 18));
        dst[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
        dst[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        dst[3] = uint8_t(0x80 | (c & 0x3F));
        return 4;
    }
    unicode::fire_invalid_char(cp);
}

int utf8_encode_char_limited(int32_t cp, uint8_t* dst, int32_t room) {
    // Tested before encoding, so without room even an invalid cp raises nothing.
    if (room < 1) return 0;
    uint8_t seq[4];
    int n = utf8_encode_char(cp, seq);
    // The cut may fall inside a sequence, leaving an incomplete character in dst.
    if (n > room) n = room;
    std::memcpy(dst, seq, size_t(n));
    return n;
}

int utf16_encode_char(int32_t cp, char16_t* dst) {
    uint32_t c = uint32_t(cp);
    if (c <= 0xFFFF) {
        dst[0] = char16_t(c);
        return 1;
    }
    if (c > 0x10FFFF) return 0;
    // U+1F600 gives D83D DE00. The low half needs no subtraction because 0x10000 has its low ten
    // bits clear.
    dst[0] = char16_t(0xD800 | ((c - 0x10000) >> 10));
    dst[1] = char16_t(0xDC00 | (c & 0x3FF));
    return 2;
}

} // namespace kem
