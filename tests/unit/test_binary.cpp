/*
 * Tests binary! from its text codecs and molded form to conversion, editing, comparison and the
 * byte services used by other modules. Cases are written as hexadecimal text: H builds a value
 * from it, hex reads a value back from its index and whole from its head. The codec tests named
 * BaseOracle and BaseCodecs work on plain byte vectors, while the others use the BinaryTest
 * fixture, which starts the runtime first. The reference cases for three of the bases are read
 * from files in a data directory beside this source.
 */
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "environment/startup.h"
#include "runtime/core/cycle.h"
#include "runtime/core/errors.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "value_support.h"

using namespace kem;
using namespace kem::test;

namespace {


// Takes two digits at a time, so an odd last digit is dropped and an empty text gives no bytes.
std::vector<uint8_t> unhex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
// A binary! of the bytes written as hexadecimal.
Cell H(std::string_view hex) {
    std::vector<uint8_t> bytes = unhex(hex);
    Cell c;
    // The vector ends with this function, so the value must hold its own bytes by the time it is
    // returned.
    binary_load_at(bytes.data(), uint32_t(bytes.size()), &c);
    return c;
}
std::string hex_of(const uint8_t* p, size_t n) {
    // Upper case, to agree with the digits that molding writes.
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}
// The bytes from the index, and from the head.
std::string hex(const Cell& b) {
    // The index counts from 0 and the length runs from there to the tail, so a value at its tail
    // gives an empty text.
    return hex_of(series_buffer(&b)->head_ptr() + binary_index(&b), size_t(binary_rs_length(&b)));
}
std::string whole(Cell b) { return hex(at(b, 0)); }
std::string text(const Cell& s) { return buffer_bytes(s); }

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_with_caller(); }
    // The cycle record is shared state, so it is emptied for the next test.
    void TearDown() override { cycle_reset(); }
};

// --- codecs --------------------------------------------------------------------------------

struct OracleCase {
    // One line of a reference file: the bytes and the text they must encode to.
    std::vector<uint8_t> data;
    std::string text;
};

std::vector<OracleCase> oracle(const char* name) {
    // The path is built from the name of this source file, so the source tree has to be present
    // when the test runs.
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name);
    std::vector<OracleCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string data, encoded;
        fields >> data >> encoded;
        // Fields are split at white space and could not be empty, so "-" stands for no bytes or no
        // text.
        cases.push_back({data == "-" ? std::vector<uint8_t>{} : unhex(data), encoded == "-" ? "" : encoded});
    }
    // A file that cannot be opened gives no lines, and the loops over the cases would then pass
    // without checking anything.
    EXPECT_GT(cases.size(), 90u) << name;
    return cases;
}

using Encoder = uint8_t* (*)(uint8_t*, const uint8_t*, uint32_t);
using Decoder = bool (*)(const uint8_t*, uint32_t, uint32_t, std::vector<uint8_t>&, uint32_t*);

std::string encode(Encoder e, int32_t base, const std::vector<uint8_t>& data) {
    // One byte more than the promised size, so that the vector has storage even for empty data.
    std::vector<uint8_t> out(binary_encoded_size(base, data.size()) + 1);
    uint8_t* end = e(out.data(), data.data(), uint32_t(data.size()));
    // The encoder returns the end of what it wrote. That must stay within binary_encoded_size,
    // because callers allocate by it.
    EXPECT_LE(size_t(end - out.data()), binary_encoded_size(base, data.size()));
    return std::string(reinterpret_cast<char*>(out.data()), size_t(end - out.data()));
}

// The text held in units of `unit` bytes, as a string! of that width holds it.
std::vector<uint8_t> units(std::u32string_view text, uint32_t unit) {
    std::vector<uint8_t> out(text.size() * unit);
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // With a unit of 2, U+0132 becomes the bytes 32 01. A character too large for the unit
        // would lose its high bytes, so the caller must choose one that fits.
        std::memcpy(out.data() + i * unit, &c, unit);  // little-endian: the low bytes
    }
    return out;
}
// Meant for ASCII, where one char is one character.
std::u32string wide(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

std::optional<std::vector<uint8_t>> decode(Decoder d, std::u32string_view text, uint32_t* bad_at = nullptr) {
    uint32_t unit = 1;
    // Chooses the narrowest unit that holds every character: U+00E9 fits in 1 byte, U+0132 needs 2
    // and U+10041 needs 4, and the widest decides for the whole text.
    for (char32_t c : text) unit = std::max(unit, c > 0xFFFF ? 4u : c > 0xFF ? 2u : 1u);
    std::vector<uint8_t> raw = units(text, unit), out;
    // A refusal is nullopt, which keeps it apart from an empty result that was decoded properly.
    if (!d(raw.data(), uint32_t(text.size()), unit, out, bad_at)) return std::nullopt;
    return out;
}

TEST(BaseOracle, Base64AgainstPython) {
    for (const OracleCase& c : oracle("base_64.txt")) {
        EXPECT_EQ(encode(binary_encode_64, 64, c.data), c.text);
        EXPECT_EQ(decode(base_decode_64, wide(c.text)), c.data) << c.text;
        // Unpadded, and cut in 76-character lines as MIME writes it.
        std::string bare = c.text.substr(0, c.text.find('='));
        EXPECT_EQ(decode(base_decode_64, wide(bare)), c.data) << bare;
        std::string lines;
        // The line breaks must be skipped without upsetting the groups of four digits.
        for (size_t i = 0; i < c.text.size(); i += 76) lines += c.text.substr(i, 76) + "\r\n";
        EXPECT_EQ(decode(base_decode_64, wide(lines)), c.data);
        // The same text held in 4-byte units.
        std::vector<uint8_t> raw = units(wide(c.text), 4), out;
        // Calls the decoder directly, since decode would choose 1-byte units for such text.
        EXPECT_TRUE(base_decode_64(raw.data(), uint32_t(c.text.size()), 4, out, nullptr));
        EXPECT_EQ(out, c.data);
    }
}

TEST(BaseOracle, Base16AgainstPython) {
    for (const OracleCase& c : oracle("base_16.txt")) {
        EXPECT_EQ(encode(binary_encode_16, 16, c.data), c.text);
        EXPECT_EQ(decode(base_decode_16, wide(c.text)), c.data);
        std::string lower;
        // Lower-case digits, a blank after every pair.
        for (size_t i = 0; i < c.text.size(); i++)
            lower += char(std::tolower(c.text[i])) + std::string(i % 2 ? " " : "");
        EXPECT_EQ(decode(base_decode_16, wide(lower)), c.data) << lower;
    }
}

TEST(BaseOracle, Base58AgainstPythonIntegers) {
    for (const OracleCase& c : oracle("base_58.txt")) {
        // Base 58 treats the bytes as one large number, so a whole text is needed to check any
        // part of it.
        EXPECT_EQ(encode(binary_encode_58, 58, c.data), c.text);
        EXPECT_EQ(decode(base_decode_58, wide(c.text)), c.data) << c.text;
    }
}

TEST(BaseCodecs, Base2RoundTrip) {
    std::vector<uint8_t> data = {0x00, 0x41, 0xFF, 0x80};
    // Eight digits a byte with the highest bit first: 0x41 is 01000001.
    EXPECT_EQ(encode(binary_encode_2, 2, data), "00000000010000011111111110000000");
    EXPECT_EQ(decode(base_decode_2, wide("00000000 01000001\n11111111\t10000000")), data);
}

// Every decoder against the texts it must accept or refuse; "!" marks failure.
TEST(BaseCodecs, DecoderEdges) {
    // Some results by hand: in base 58 the text "2;x", a line break and "2" is 1 * 58 + 1 = 59, or
    // 3B. In base 64 three leftover digits carry 18 bits and give two bytes, while one digit
    // carries 6 bits and gives none. In base 16 U+00C1 is read by its low seven bits, 0x41, which
    // is "A".
    struct Case {
        Decoder d;
        std::u32string text;
        const char* bytes;
    } cases[] = {
        {base_decode_2, U"0100 0001", "41"},
        {base_decode_2, U"0100000", "!"},
        {base_decode_2, U"01000002", "!"},
        {base_decode_2, U"0100;x\n0001", "41"},
        {base_decode_16, U"", ""},
        {base_decode_16, U"41 42", "4142"},
        {base_decode_16, U"ab", "AB"},
        {base_decode_16, U"41 42 4", "4142"},  // a final unpaired digit is dropped
        {base_decode_16, U"a b c", "AB"},
        {base_decode_16, U"4", ""},
        {base_decode_16, U"4G", "!"},
        {base_decode_16, U"41;comment\n42", "4142"},
        {base_decode_16, U"41;comment", "41"},  // the text ends inside a comment
        {base_decode_16, U"\u00C1\u00C2", "AB"},  // read by their low seven bits
        {base_decode_16, U"4\u00A01", "41"},         // U+00A0 reads as a space
        {base_decode_16, U"4\u00E9", "!"},           // "i" is no digit
        {base_decode_16, U"\U00010041\u0132", "A2"},
        {base_decode_58, U"112", "000001"},
        {base_decode_58, U"", ""},
        {base_decode_58, U"11", "0000"},
        {base_decode_58, U"1 1'2\n", "000001"},
        {base_decode_58, U"0", "!"},
        {base_decode_58, U"I", "!"},
        {base_decode_58, U"2l", "!"},
        {base_decode_58, U"1\u00E9", "00"},     // beyond 127: the end of the text
        {base_decode_58, U"2\u00E90", "01"},    // nothing after it is read
        {base_decode_58, U"2;x\n2", "3B"},
        {base_decode_64, U"QUI=", "4142"},
        {base_decode_64, U"QQ==", "41"},
        {base_decode_64, U"Q=", "!"},
        {base_decode_64, U"QUJD", "414243"},
        {base_decode_64, U"QUJD=", "!"},
        {base_decode_64, U"QUJDQQ", "41424341"},    // unpadded: the bytes padding gives
        {base_decode_64, U"QUJDQUI", "4142434142"},
        {base_decode_64, U"QUJDQ", "414243"},      // one digit left over: no whole byte, dropped
        {base_decode_64, U"Q", ""},
        {base_decode_64, U"QU JD\n\t'", "414243"},
        {base_decode_64, U"QU\vJD", "!"},
        {base_decode_64, U"QUJD;x\nQQ==", "41424341"},
        {base_decode_64, U"QQ==junk", "41"},      // "=" ends the text
        {base_decode_64, U"QUJ\u00C4", "!"},
    };
    for (const Case& c : cases) {
        auto got = decode(c.d, c.text);
        // Narrowed for the failure message alone, so characters beyond one byte may look wrong
        // there.
        std::string shown(c.text.begin(), c.text.end());
        if (std::string(c.bytes) == "!") {
            EXPECT_FALSE(got.has_value()) << shown;
        } else {
            // Must stop on failure, because the next line reads the value.
            ASSERT_TRUE(got.has_value()) << shown;
            EXPECT_EQ(hex_of(got->data(), got->size()), c.bytes) << shown;
        }
    }
    uint32_t bad = 0;
    EXPECT_FALSE(decode(base_decode_64, U"QU*D", &bad));
    // The position counts units from 0 and includes blanks, so the G of "41 4G" is at 4. When the
    // text is too short, the position is its length, 7 for the seven digits below.
    EXPECT_EQ(bad, 2u);
    EXPECT_FALSE(decode(base_decode_16, U"41 4G", &bad));
    EXPECT_EQ(bad, 4u);
    EXPECT_FALSE(decode(base_decode_2, U"0100000", &bad));
    EXPECT_EQ(bad, 7u);
}

TEST_F(BinaryTest, DecodersMakeBinariesOrNothing) {
    const uint8_t good[] = "QUI=";
    Cell out;
    // The length leaves out the closing zero of the C string. Success returns the given cell and
    // failure returns null.
    EXPECT_EQ(binary_decode_64(good, 4, 1, &out), &out);
    EXPECT_EQ(hex(out), "4142");
    const uint8_t bad[] = "Q=";
    EXPECT_EQ(binary_decode_64(bad, 2, 1, &out), nullptr);
    // Without a cell to fill, the decoder provides one itself and returns it.
    Cell* pushed = binary_decode_58(reinterpret_cast<const uint8_t*>("112"), 3, 1, nullptr);
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(hex(*pushed), "000001");
    EXPECT_NE(binary_decode_16(reinterpret_cast<const uint8_t*>("0A"), 2, 1, &out), nullptr);
    EXPECT_NE(binary_decode_2(reinterpret_cast<const uint8_t*>("00001010"), 8, 1, &out), nullptr);
    EXPECT_EQ(hex(out), "0A");
}

// --- form and mold -----------------------------------------------------------------------------

std::string run_mold(Cell v, bool form, bool only = false, bool flat = false, int32_t indent = 0,
                     int32_t limit = -1, int32_t* left = nullptr) {
    Cell buffer;
    string_make_at(&buffer, 16);
    Cell arg = I(limit);
    // A negative limit means no /part: the limit cell is null and the budget is 1000, which is
    // more than the unlimited cases need.
    Cell* limit_cell = limit >= 0 ? &arg : nullptr;
    int32_t part = limit >= 0 ? limit : 1000;
    int32_t r = form
                    ? binary_form(&v, &buffer, limit_cell, part)
                    : binary_mold(&v, &buffer, MoldArgs{.only = only, .flat = flat, .limit = limit_cell}, part, indent);
    std::string t = text(buffer);
    // Every character costs one, except the free line break after "#{".
    int32_t free_break = t.starts_with("#{\n") ? 1 : 0;
    // The returned budget must match the text: "#{0102FF}" has 9 characters and leaves 991 of
    // 1000. Tests with a limit take the remainder and check it themselves.
    if (left) *left = r;
    else EXPECT_EQ(r, part - int32_t(t.size()) + free_break) << t;
    return t;
}

TEST_F(BinaryTest, MoldAndFormTexts) {
    // 32 bytes fill one line of 64 digits. The texts of 30 and 31 bytes lie on either side of the
    // length at which molding starts to break lines.
    std::string b32 = hex_of(unhex(std::string(64, 'A')).data(), 32);
    std::string b30(60, '7');
    std::string b31(62, '7');
    struct Case {
        Cell value;
        bool form, only, flat;
        // Each level adds four blanks. At level 1 the digits stand eight blanks in and the closing
        // brace four, unless /flat keeps everything on one line.
        int32_t indent;
        std::string expected;
    } cases[] = {
        {H(""), false, false, false, 0, "#{}"},
        {H("0102FF"), false, false, false, 0, "#{0102FF}"},
        {at(H("0102FF"), 1), false, false, false, 0, "#{02FF}"},
        {at(H("0102FF"), 9), false, false, false, 0, "#{}"},
        {H("0102FF"), false, true, false, 0, "0102FF"},
        {H("0102FF"), true, false, false, 0, "#{0102FF}"},
        {H(b30), false, false, false, 0, "#{" + b30 + "}"},
        {H(b31), false, false, false, 0, "#{\n    " + b31 + "\n}"},
        {H(b32), false, false, false, 0, "#{\n    " + b32 + "\n}"},
        {H(b32 + "0102"), false, false, false, 0, "#{\n    " + b32 + "\n    0102\n}"},
        {H(b32 + b32), false, false, false, 0, "#{\n    " + b32 + "\n    " + b32 + "\n}"},
        {H(b32 + "0102"), false, false, false, 1, "#{\n        " + b32 + "\n        0102\n    }"},
        {H(b32 + "0102"), false, false, true, 1, "#{" + b32 + "0102}"},
        {H(b32 + "0102"), true, false, false, 0, "#{\n    " + b32 + "\n    0102\n}"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_mold(c.value, c.form, c.only, c.flat, c.indent), c.expected);
}

TEST_F(BinaryTest, MoldStopsWhenThePartIsSpent) {
    int32_t left = 0;
    // The opening two characters leave 3, the first byte leaves 1 and the second byte is still
    // written whole, so the budget ends at -1.
    EXPECT_EQ(run_mold(H("0102FF"), false, false, false, 0, 5, &left), "#{0102");
    EXPECT_EQ(left, -1);
    // The break after "#{" is free, its indentation costs four.
    std::string b40(80, '0');
    // From 8, the opening takes two and the indentation four, which leaves exactly enough for one
    // byte.
    EXPECT_EQ(run_mold(H(b40), false, false, false, 0, 8, &left), "#{\n    00");
    EXPECT_EQ(left, 0);
}

// --- to and make ---------------------------------------------------------------------------------

TEST_F(BinaryTest, ToBinary) {
    // The number of elements, 3, is kept in the header from bit 19 on, and the bytes lie in the
    // cell itself from data1.
    Cell tuple{TYPE_TUPLE | (3u << 19), 0, 0, 0};
    uint8_t tb[3] = {1, 2, 3};
    std::memcpy(&tuple.data1, tb, 3);
    Cell issue{TYPE_ISSUE, 0, symbol_make("41ab42"), 0xFFFFFFFF};
    Cell bs;
    bitset_make_at(&bs, 2, false);
    // Sets one bit in the second byte, so the expected 0040 shows that the array's bytes are taken
    // in order.
    bitset_rs_head(&bs)[1] = 0x40;
    struct Case {
        // A plain integer becomes four bytes and a decimal eight, both with the high byte first.
        // Inside a block an integer becomes a single byte, so 1 gives 01 and -1 gives FF, and a
        // nested block adds its items in place.
        Cell spec;
        const char* bytes;
    } cases[] = {
        {S("h\u00e9"), "68C3A9"},
        {at(S("abc"), 2), "63"},
        {C(0x20AC), "E282AC"},
        {I(1), "00000001"},
        {I(-2), "FFFFFFFE"},
        {F(1.0), "3FF0000000000000"},
        {B({I(1), C('a'), S("bc"), H("FF"), I(-1), B({I(2)})}), "01616263FFFF02"},
        {at(H("010203"), 1), "0203"},
        {tuple, "010203"},
        {issue, "41AB42"},
        {bs, "0040"},
    };
    for (Case& c : cases) EXPECT_EQ(hex(*binary_to(nullptr, &c.spec, TYPE_BINARY)), c.bytes);

    Cell none{TYPE_NONE, 0, 0, 0};
    Cell bad_issue{TYPE_ISSUE, 0, symbol_make("4G"), 0xFFFFFFFF};
    // 256 converts by itself but does not fit the single byte an integer gets inside a block.
    Cell big = B({I(1), I(256)});
    EXPECT_EQ(error_of([&] { binary_to(nullptr, &none, TYPE_BINARY); }), Err::script_bad_to_arg);
    EXPECT_EQ(error_of([&] { binary_to(nullptr, &bad_issue, TYPE_BINARY); }), Err::script_invalid_data);
    EXPECT_EQ(error_of([&] { binary_to(nullptr, &big, TYPE_BINARY); }), Err::script_invalid_arg);

    // make with a size gives an empty binary; make with anything else converts.
    Cell size = I(10), str = S("A");
    Cell* made = action_entry_as<ACT_MAKE>(TYPE_BINARY)(nullptr, &size, TYPE_BINARY);
    EXPECT_EQ(type_of(made), TYPE_BINARY);
    EXPECT_EQ(binary_rs_length(made), 0);
    EXPECT_EQ(hex(*action_entry_as<ACT_MAKE>(TYPE_BINARY)(nullptr, &str, TYPE_BINARY)), "41");
}

TEST_F(BinaryTest, SelfContainingBlockIsRefused) {
    Cell blk = B({I(1)});
    // The block now contains itself, and following it would not end.
    block_append_cell(&blk, &blk);
    EXPECT_EQ(error_of([&] { binary_to(nullptr, &blk, TYPE_BINARY); }), Err::internal_no_cycle);
    // The error must leave no open entries behind, or later conversions would start at the wrong
    // depth.
    EXPECT_EQ(cycle_depth(), 0u);
}

// --- append, insert, change ------------------------------------------------------------------------

TEST_F(BinaryTest, AppendAndInsert) {
    Cell b = at(H("0102"), 1);
    Cell v = H("03");
    // The arguments after the value are the part, where -1 means no limit, then /only, the repeat
    // count, and true for append or false for insert.
    binary_append(&b, &v, -1, false, 1, true);
    // Append leaves the series at its head even though it stood at 1.
    EXPECT_EQ(series_position(&b), 0);
    EXPECT_EQ(hex(b), "010203");

    struct Case {
        // One byte accepts both signed and unsigned numbers, so -1 and 255 store the same FF. A
        // character goes in as UTF-8, which makes U+00E9 two bytes.
        Cell value;
        int32_t part;
        bool only;
        int32_t dup;
        const char* added;
    } cases[] = {
        {I(-1), -1, false, 1, "FF"},
        {I(255), -1, false, 1, "FF"},
        {C(0xE9), -1, false, 1, "C3A9"},
        {H("AB"), -1, false, 3, "ABABAB"},
        {S("h\u00e9llo"), 2, false, 1, "68C3A9"},  // /part counts characters of text
        {H("010203"), 2, false, 1, "0102"},
        {B({I(1), I(2), I(3)}), 2, false, 1, "0102"},
        {B({H("0102"), H("0304")}), 3, true, 1, "010203"},  // /only: a budget of bytes
        {H("01"), -1, false, 0, ""},
    };
    for (Case& c : cases) {
        Cell target = H("00");
        binary_append(&target, &c.value, c.part, c.only, c.dup, true);
        EXPECT_EQ(whole(target), std::string("00") + c.added) << c.added;
    }

    Cell ins = at(H("0104"), 1);
    Cell mid = H("0203");
    binary_append(&ins, &mid, -1, false, 1, false);
    // Insert moves the position past the new bytes: 1 plus the 2 inserted is 3.
    EXPECT_EQ(series_position(&ins), 3);
    EXPECT_EQ(whole(ins), "01020304");

    // Inserting a binary into itself reads it as it was.
    Cell self = H("0102");
    Cell into = at(self, 1);
    // Both cells share one buffer. The two bytes go in twice after the first byte, which gives 01,
    // 0102, 0102, 02. Reading the source after the gap was opened would give other bytes.
    binary_append(&into, &self, -1, false, 2, false);
    EXPECT_EQ(whole(into), "010102010202");

    // Growing far past the first buffer keeps every byte.
    Cell grow = H("");
    // 2000 digits are 1000 bytes, so twenty rounds make 20000 and the last byte is at 19999.
    Cell chunk = H(std::string(2000, 'E'));
    for (int i = 0; i < 20; i++) binary_append(&grow, &chunk, -1, false, 1, true);
    EXPECT_EQ(binary_rs_length(&grow), 20000);
    EXPECT_EQ(binary_byte_at(&grow, 19999), 0xEE);
}

TEST_F(BinaryTest, AppendRefusals) {
    Cell b = H("01");
    // 256 and -129 are the first numbers on each side that a byte cannot hold, signed or unsigned.
    Cell big = I(256), low = I(-129), flt = F(1.5), two = H("0102");
    EXPECT_EQ(error_of([&] { binary_append(&b, &big, -1, false, 1, true); }), Err::script_invalid_arg);
    EXPECT_EQ(error_of([&] { binary_append(&b, &low, -1, false, 1, true); }), Err::script_invalid_arg);
    EXPECT_EQ(error_of([&] { binary_append(&b, &flt, -1, false, 1, true); }), Err::script_bad_to_arg);
    // Two bytes repeated INT32_MAX times would be 4294967294, more than a signed 32-bit length can
    // hold, so the size must be worked out without overflow.
    EXPECT_EQ(error_of([&] { binary_append(&b, &two, -1, false, INT32_MAX, true); }), Err::internal_no_memory);
    // None of the refused calls may have written anything.
    EXPECT_EQ(whole(b), "01");
}

TEST_F(BinaryTest, Change) {
    struct Case {
        const char* start;
        int32_t pos;
        Cell value;
        // The part is how many old bytes give way, and -1 means as many as are put in. At 1, two
        // new bytes with part 1 turn 01020304 into 01AABB0304. Part 0 removes nothing and so works
        // as an insert.
        int32_t part, dup;
        const char* result;
        // The position after the new bytes: 1 plus the two of AABB is 3.
        int32_t new_pos;
    } cases[] = {
        {"01020304", 1, H("AA"), -1, 1, "01AA0304", 2},
        {"01020304", 1, H("AABB"), 1, 1, "01AABB0304", 3},
        {"01020304", 1, H("AA"), 3, 1, "01AA", 2},
        {"01020304", 1, H("AA"), -1, 2, "01AAAA04", 3},
        {"01020304", 3, H("AABBCC"), -1, 1, "010203AABBCC", 6},
        {"0102", 2, H("AA"), -1, 1, "0102AA", 3},
        {"01020304", 0, F(2.5), -1, 1, "322E3504", 3},  // other values go in as their formed text
        {"01020304", 0, I(-1), 0, 1, "FF01020304", 1},
    };
    for (Case& c : cases) {
        Cell b = at(H(c.start), c.pos);
        binary_change(&b, &c.value, c.part, false, c.dup);
        EXPECT_EQ(whole(b), c.result) << c.result;
        EXPECT_EQ(series_position(&b), c.new_pos) << c.result;
    }
    // The new bytes may come from the changed buffer itself.
    Cell b = H("01020304");
    Cell from = at(b, 2);
    // The source is 0304 from index 2 of the same buffer, and it replaces 0102 at the head.
    binary_change(&b, &from, -1, false, 1);
    EXPECT_EQ(whole(b), "03040304");
}

TEST_F(BinaryTest, InheritedFindAndRemove) {
    Cell b = H("0102030403");
    Cell pat = H("0304"), three = I(3), missing = H("05");
    // Each search gets its own copy of the cell, so b keeps its position for the next one.
    Cell found = b;
    EXPECT_EQ(series_position(find_direct(&found, &pat, FindArgs{})), 2);
    Cell found_last = b;
    EXPECT_EQ(series_position(find_direct(&found_last, &three, FindArgs{.last = true})), 4);
    Cell none = b;
    EXPECT_EQ(type_of(find_direct(&none, &missing, FindArgs{})), TYPE_NONE);
    Cell r = at(b, 1);
    Cell two = I(2);
    // Starting at 1, two bytes are removed, 02 and 03, although the cell b still stands at the
    // head.
    remove_direct(&r, RemoveArgs{.part = &two});
    EXPECT_EQ(whole(b), "010403");
}

// --- compare, bitwise, complement, trim ---------------------------------------------------------------

TEST_F(BinaryTest, Compare) {
    // Two values from H have separate buffers, so same refuses them in spite of equal bytes. This
    // one is used on both sides to have a shared buffer, and another index in it is still not the
    // same.
    Cell same = H("0102");
    struct Case {
        Cell a, b;
        CompareOp op;
        // For equal, 0 is a match and 1 is not. For the orderings the sign tells which is first,
        // with a shorter value before a longer one that begins with it. -2 means that the types
        // cannot be compared.
        int32_t expected;
    } cases[] = {
        {H("0102"), H("0102"), CompareOp::equal, 0},
        {H("01"), H("0102"), CompareOp::equal, 1},
        {H("01"), H("0102"), CompareOp::lesser, -1},
        {H("02"), H("0101"), CompareOp::lesser, 1},
        {H("0180"), H("017F"), CompareOp::greater, 1},  // bytes compare unsigned
        {H(""), H(""), CompareOp::equal, 0},
        {same, same, CompareOp::same, 0},
        {same, at(same, 1), CompareOp::same, -1},
        {H("0102"), H("0102"), CompareOp::same, -1},
        {at(H("0002"), 1), H("02"), CompareOp::strict_equal, 0},
        {H("41"), S("A"), CompareOp::equal, -2},
    };
    for (Case& c : cases) EXPECT_EQ(binary_compare(&c.a, &c.b, c.op), c.expected);
    Cell a = H("C3A9"), e = S("\u00e9");
    // The string is compared by its UTF-8 bytes, unlike above, where a string is not comparable at
    // all.
    EXPECT_EQ(binary_compare_bytes(&a, &e, CompareOp::equal), 0);
}

TEST_F(BinaryTest, BitwiseActions) {
    auto run = [this](Cell* (*fn)(), const char* a, const char* b) {
        // The bitwise functions take no parameters and read both operands from the call that is
        // set up here.
        call_with(H(a), H(b));
        Cell* r = fn();
        EXPECT_EQ(series_position(r), 0);
        return hex(*r);
    };
    // The shorter operand counts as filled up with zero bytes: FF and 0F give 0F, then FF and 00
    // give 00. The result is as long as the longer operand.
    EXPECT_EQ(run(binary_and, "FFFF", "0F"), "0F00");
    EXPECT_EQ(run(binary_or, "FFFF", "0F"), "FFFF");
    EXPECT_EQ(run(binary_or, "0F", "F0F0"), "FFF0");
    EXPECT_EQ(run(binary_xor, "FF00", "0F0F0F"), "F00F0F");
    // The operand starts at its index, so the byte before it takes no part.
    call_with(at(H("00FF"), 1), H("0F"));
    EXPECT_EQ(hex(*binary_and()), "0F");
    call_with(H("01"), I(1));
    EXPECT_EQ(error_of([] { binary_or(); }), Err::script_invalid_arg);
}

TEST_F(BinaryTest, ComplementChangesTheBytesInPlace) {
    Cell b = H("00F00F");
    Cell arg = at(b, 1);
    binary_complement(&arg);
    // The 00 before the index stays, F0 becomes 0F and 0F becomes F0.
    EXPECT_EQ(whole(b), "000FF0");
}

TEST_F(BinaryTest, Trim) {
    struct Case {
        const char* start;
        int32_t pos;
        bool head, tail, all;
        // When given, its bytes are removed wherever they occur: with "A", 41004142 becomes 0042.
        // A binary is taken as a set of bytes, so 4142 removes both.
        std::optional<Cell> with;
        const char* result;
    } cases[] = {
        {"0000010200", 0, false, false, false, {}, "0102"},
        {"0000010200", 0, true, false, false, {}, "010200"},
        {"0000010200", 0, false, true, false, {}, "00000102"},
        {"00010002", 0, false, false, true, {}, "0102"},
        {"00000100", 1, false, false, false, {}, "0001"},  // keeps its index
        {"41004142", 0, false, false, false, S("A"), "0042"},
        {"41004142", 0, false, false, false, C(0), "414142"},
        {"41004142", 0, false, false, false, H("4142"), "00"},
        {"0000", 0, false, false, false, {}, ""},
    };
    for (Case& c : cases) {
        Cell b = at(H(c.start), c.pos);
        // Without a value the empty cell is not used, because the pointer passed below is then
        // null.
        Cell with = c.with.value_or(Cell{});
        binary_trim(&b, TrimArgs{.head = c.head, .tail = c.tail, .all = c.all, .with = c.with ? &with : nullptr});
        EXPECT_EQ(whole(b), c.result);
        // Trimming starts at the position and leaves it there: from 1, 000100 is reduced to 01 and
        // the byte before it is kept.
        EXPECT_EQ(series_position(&b), c.pos);
    }
    Cell b = H("00");
    Cell blk = B({});
    EXPECT_EQ(error_of([&] { binary_trim(&b, TrimArgs{.auto_ = true}); }), Err::internal_not_done);
    EXPECT_EQ(error_of([&] { binary_trim(&b, TrimArgs{.lines = true}); }), Err::internal_not_done);
    EXPECT_EQ(error_of([&] { binary_trim(&b, TrimArgs{.with = &blk}); }), Err::script_invalid_arg);
}

// --- services for the lexer, parse and I/O -------------------------------------------------------------

TEST_F(BinaryTest, ByteWritersAndAccessors) {
    Cell b = H("0102");
    // Adds four bytes with the high one first: 0A 0B 0C 0D.
    binary_append_int32_be(&b, 0x0A0B0C0D);
    binary_insert_bytes(&b, 1, unhex("FF").data(), 1);
    // After the insert there are 7 bytes. The write at 6 replaces 0D and makes the value one byte
    // longer.
    binary_write_bytes_at(&b, 6, unhex("EEDD").data(), 2);  // passes the tail
    EXPECT_EQ(whole(b), "01FF020A0B0CEEDD");
    binary_append_bytes(&b, series_buffer(&b)->head_ptr(), 2);  // from its own buffer
    EXPECT_EQ(whole(b), "01FF020A0B0CEEDD01FF");

    Cell c = at(b, 8);
    // Skipping is held to the ends: 8 + 5 stops at the tail, 10, and -20 goes back to 0.
    binary_rs_skip(&c, 5);
    EXPECT_EQ(series_position(&c), 10);
    EXPECT_TRUE(binary_rs_tail_q(&c));
    binary_rs_skip(&c, -20);
    EXPECT_EQ(series_position(&c), 0);
    binary_rs_next(&c);
    binary_rs_next(&c);
    // Clears from the position, 2, to the tail. The cell shares its buffer with b, where the
    // change is then seen.
    binary_rs_clear(&c);
    EXPECT_EQ(whole(b), "01FF");

    Cell blk = B({});
    // The new value is added to the block's tail and the returned cell leads to it there.
    Cell* in = binary_load_in(unhex("0A").data(), 1, &blk);
    EXPECT_EQ(block_full_length(&blk), 1u);
    EXPECT_EQ(hex(*in), "0A");
    binary_make_in(&blk, 4);
    EXPECT_EQ(type_of(block_rs_abs_at(&blk, 1)), TYPE_BINARY);
}

TEST_F(BinaryTest, MatchersAndByteArguments) {
    // Matching starts at the index, so C3 A9 42 is compared and the leading 00 is not.
    Cell b = at(H("00C3A942"), 1);
    Cell e = S("\u00e9"), bytes = H("C3A9"), ch = C(0xC3), other = C(0x1C3), longer = H("C3A94200");
    EXPECT_TRUE(binary_match_q(&b, &e));
    EXPECT_TRUE(binary_match_q(&b, &bytes));
    EXPECT_TRUE(binary_match_q(&b, &ch));
    // A character matches one byte by its whole code. 0x1C3 must fail even though its low byte is
    // C3.
    EXPECT_FALSE(binary_match_q(&b, &other));
    // Four bytes are asked for where three are left.
    EXPECT_FALSE(binary_match_q(&b, &longer));

    Cell plain;
    bitset_make_at(&plain, 1, false);  // bits 0..7, none set
    Cell high = at(H("C3"), 0);
    // C3 is 195, far beyond the 8 bits held, so the answer comes from whether the bitset is
    // complemented.
    EXPECT_FALSE(binary_match_bitset_q(&high, &plain));
    Cell full;
    bitset_make_at(&full, 1, true);
    EXPECT_TRUE(binary_match_bitset_q(&high, &full));  // beyond the array: complemented
    Cell past = at(high, 1);
    // At the tail there is no byte to test, so even a complemented bitset does not match.
    EXPECT_FALSE(binary_match_bitset_q(&past, &full));

    Cell i = I(0x141), c = C('A'), s = S("A");
    // Only the low byte of an integer is used: 0x141 gives 0x41.
    EXPECT_EQ(binary_byte_arg(&i), 0x41);
    EXPECT_EQ(binary_byte_arg(&c), 0x41);
    EXPECT_EQ(error_of([&] { binary_byte_arg(&s); }), Err::script_invalid_arg);
}

} // namespace
