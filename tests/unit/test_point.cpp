/*
 * Checks 2D and 3D points, whose axes are single-precision floats, through arithmetic, text,
 * comparison, conversion, axis access and the remaining actions. Most tests are tables in which a
 * row gives the operands and either the wanted cell or the wanted error; expect_cell runs the
 * row's call and matches the outcome. The fixture brings up words and the lexer before each test
 * and resets the shared float_pretty_print flag, on which the expected texts depend. Actions are
 * reached by slot, through typed table entries, or through the direct helpers, and the ones
 * without parameters need their operands on the stack first.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include "runtime/core/cycle.h"
#include "runtime/core/errors.h"
#include "runtime/core/memory.h"
#include "runtime/core/stack.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/lexer/lexer.h"
#include "runtime/services/hash_keys.h"
#include "runtime/services/unicode/case.h"
#include "runtime/services/unicode/text.h"

#include "number_support.h"

using namespace kem;
using namespace kem::test;

namespace {

const float INF = std::numeric_limits<float>::infinity();

class PointTest : public ::testing::Test {
protected:
    void SetUp() override {
        words_up();
        lexer_init();
        float_pretty_print = true;
    }
    void TearDown() override {
        float_pretty_print = true;
    }
};

} // namespace

// Addition and multiplication accept a number on either side, but not every operation does. An
// integer minus a point works axis by axis, 1 - (1, 2) giving (0, -1), whereas a float minus a
// point, and an integer divided by one, are refused as not related. Pairs mix with 2D points only,
// and 2D never mixes with 3D. Division by zero is no error: it gives an infinity with the sign of
// the axis. A remainder keeps the sign of the left side, so -7 by 3 leaves -1.
TEST_F(PointTest, ArithmeticWithNumberPartnersInBothOrders) {
    struct Case {
        const char* what;
        int slot;
        Cell left, right, want;
        // A row that sets this expects a throw and leaves the wanted cell empty.
        std::optional<Err> error = std::nullopt;
    } cases[] = {
        {"add an integer", ACT_ADD, PT(1.5f, 2), I(1), PT(2.5f, 3)},
        {"multiply by a float", ACT_MULTIPLY, PT(1, 2), F(0.5), PT(0.5f, 1)},
        {"multiply by a percent", ACT_MULTIPLY, PT(10, 20), P(0.5), PT(5, 10)},
        {"divide by zero is infinite", ACT_DIVIDE, PT(1, -2), I(0), PT(INF, -INF)},
        {"remainder", ACT_REMAINDER, PT(5, -7), I(3), PT(2, -1)},
        {"add a pair", ACT_ADD, PT(1, 2), PR(1, 1), PT(2, 3)},
        {"pair on the left", ACT_ADD, PR(1, 1), PT(1, 2), PT(2, 3)},
        {"points axis by axis", ACT_SUBTRACT, PT(1, 2), PT(0.5f, 4), PT(0.5f, -2)},
        {"3D axis by axis", ACT_ADD, PT3(1, 2, 3), PT3(1, 1, 1), PT3(2, 3, 4)},
        {"3D by a float", ACT_DIVIDE, PT3(1, 2, 3), F(2.0), PT3(0.5f, 1, 1.5f)},
        {"integer on the left", ACT_ADD, I(1), PT(1.5f, 2), PT(2.5f, 3)},
        {"integer minus a point", ACT_SUBTRACT, I(1), PT(1, 2), PT(0, -1)},
        {"float on the left", ACT_MULTIPLY, F(2.0), PT3(1, 2, 3), PT3(2, 4, 6)},
        {"float remainder of a point", ACT_REMAINDER, F(2.0), PT(5, 7), {}, Err::script_not_related},
        // Scaling reads the double itself; a sum narrows it to a single first.
        {"scaling reads the double", ACT_MULTIPLY, PT(3, 3), F(5 / 997.0), PT(0.015045135281980038f, 0.015045135281980038f)},
        {"a sum reads a single", ACT_ADD, PT(1, 1), F(738 / 99991.0), PT(1.007380723953247f, 1.007380723953247f)},
        {"3D with a pair", ACT_ADD, PT3(1, 2, 3), PR(1, 1), {}, Err::script_invalid_type},
        {"2D with a 3D", ACT_ADD, PT(1, 2), PT3(1, 2, 3), {}, Err::script_invalid_type},
        {"3D with a 2D", ACT_ADD, PT3(1, 2, 3), PT(1, 2), {}, Err::script_invalid_type},
        {"a none", ACT_MULTIPLY, PT(1, 2), NONE, {}, Err::script_invalid_type},
        {"integer divided by a point", ACT_DIVIDE, I(1), PT(1, 2), {}, Err::script_not_related},
        {"float minus a point", ACT_SUBTRACT, F(1.0), PT3(1, 2, 3), {}, Err::script_not_related},
    };
    // The call is wrapped in a lambda so that it runs inside expect_cell, where a thrown error can
    // be caught and matched.
    for (const auto& c : cases)
        expect_cell(c.what, [&] { return run_stack_slot(c.slot, c.left, c.right); }, c.want, c.error);
}

TEST_F(PointTest, FormAndMoldTexts) {
    // Texts carry at most seven significant digits: 1234567 is written in full, while 12345678 is
    // rounded to 1.234568e7. A tiny 1e-17 comes out as 0 because pretty printing is on.
    const struct {
        Cell value;
        const char* text;
    } cases[] = {
        {PT(1.5f, 2), "(1.5, 2)"},
        {PT3(0, -1, 3), "(0, -1, 3)"},
        {PT(0.1f, 0.2f), "(0.1, 0.2)"},
        {PT(1.0f / 3.0f, 1e20f), "(0.3333333, 1e20)"},
        {PT(INF, -INF), "(1.#INF, -1.#INF)"},
        {PT(std::nanf(""), 1e-17f), "(1.#NaN, 0)"},
        {PT3(-2.5f, 1234567.0f, 12345678.0f), "(-2.5, 1234567, 1.234568e7)"},
    };
    // Points have no separate syntax for reading back, so form and mold must agree on every row.
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.value, false), c.text);
        EXPECT_EQ(text_of(c.value, true), c.text);
    }
}

TEST_F(PointTest, Compare) {
    const float tenth = 0.1f;
    // Two representable singles above 0.1f: close enough for the tolerance of equal, but not for
    // strict_equal.
    const float near_tenth = std::nextafter(std::nextafter(tenth, 1.0f), 1.0f);
    const struct {
        const char* what;
        Cell a, b;
        CompareOp op;
        // 0 means equal, -1 lesser and 1 greater or, for the equality operators, different. -2
        // means the two types cannot be compared, as for a 3D point with a pair. In the row with a
        // tiny x difference the result is -1 although y is greater on the left, because x is
        // decided first and exactly.
        int32_t want;
    } cases[] = {
        {"equal", PT(0.1f, 0.2f), PT(0.1f, 0.2f), CompareOp::equal, 0},
        {"equal within a few units", PT(tenth, 1), PT(near_tenth, 1), CompareOp::equal, 0},
        {"strict needs exact", PT(tenth, 1), PT(near_tenth, 1), CompareOp::strict_equal, 1},
        {"not equal", PT(1, 2), PT(1, 3), CompareOp::not_equal, 1},
        {"x decides", PT(1, 9), PT(2, 0), CompareOp::lesser, -1},
        {"y decides when x is the same", PT(1, 2), PT(1, 1), CompareOp::greater, 1},
        // Ordering has no tolerance: the smallest x difference decides.
        {"a tiny x difference decides", PT(tenth, 2), PT(near_tenth, 1), CompareOp::greater, -1},
        {"a pair converts", PT(1, 2), PR(1, 2), CompareOp::equal, 0},
        {"zero signs are equal", PT(0.0f, 1), PT(-0.0f, 1), CompareOp::equal, 0},
        {"zero signs are not the same", PT(0.0f, 1), PT(-0.0f, 1), CompareOp::same, 1},
        {"3D z decides", PT3(1, 2, 3), PT3(1, 2, 4), CompareOp::lesser, -1},
        {"NaN is never equal", PT(std::nanf(""), 1), PT(std::nanf(""), 1), CompareOp::equal, 1},
        {"3D with a pair", PT3(1, 2, 0), PR(1, 2), CompareOp::equal, -2},
        {"with an integer", PT(1, 1), I(1), CompareOp::equal, -2},
    };
    for (const auto& c : cases) {
        Cell a = c.a, b = c.b;
        EXPECT_EQ(compare_values(&a, &b, c.op), c.want) << c.what;
    }
    // Keys that compare equal hash alike.
    Cell plus = PT(0.0f, 1), minus = PT(-0.0f, 1);
    // The two zeros differ in their sign bit, so hashing the raw bits would separate them and a
    // lookup with one would miss a key stored with the other.
    EXPECT_EQ(hash_value(&plus, false), hash_value(&minus, false));
}

TEST_F(PointTest, MakeAndTo) {
    Cell text2;
    string_make_utf8(&text2, "(1, 2)");
    Cell text3;
    string_make_utf8(&text3, "(1, 2, 3)");
    auto block = [](std::initializer_list<Cell> items) {
        Cell b;
        // Four cells are room enough for the longest spec here, which has three numbers.
        block_make_at(&b, 4);
        for (const Cell& i : items) block_append_cell(&b, &i);
        return b;
    };
    // Sources with fewer axes are treated differently by kind. A pair or a 2D point becomes 3D
    // with z set to 0, but a block of two numbers, or a text holding a 2D point, is refused for a
    // 3D target. A 3D point is never cut down to 2D, and a single number fills every axis.
    const struct {
        const char* what;
        uint8_t type;
        Cell spec, want;
        std::optional<Err> error = std::nullopt;
    } cases[] = {
        {"block", TYPE_POINT2D, block({I(1), F(2.5)}), PT(1, 2.5f)},
        {"3D block", TYPE_POINT3D, block({I(1), I(2), F(-3.0)}), PT3(1, 2, -3)},
        {"3D from two numbers", TYPE_POINT3D, block({I(1), I(2)}), {}, Err::syntax_malconstruct},
        {"block of words", TYPE_POINT2D, block({I(1), NONE}), {}, Err::syntax_malconstruct},
        {"text", TYPE_POINT2D, text2, PT(1, 2)},
        {"3D text", TYPE_POINT3D, text3, PT3(1, 2, 3)},
        {"text of a 2D for a 3D", TYPE_POINT3D, text2, {}, Err::script_bad_to_arg},
        {"integer on every axis", TYPE_POINT3D, I(4), PT3(4, 4, 4)},
        {"float on every axis", TYPE_POINT2D, F(0.5), PT(0.5f, 0.5f)},
        {"pair", TYPE_POINT2D, PR(1, 2), PT(1, 2)},
        {"pair to 3D", TYPE_POINT3D, PR(1, 2), PT3(1, 2, 0)},
        {"2D to 3D", TYPE_POINT3D, PT(1, 2), PT3(1, 2, 0)},
        {"itself", TYPE_POINT3D, PT3(1, 2, 3), PT3(1, 2, 3)},
        {"3D to 2D", TYPE_POINT2D, PT3(1, 2, 3), {}, Err::script_bad_to_arg},
        {"percent", TYPE_POINT2D, P(0.5), {}, Err::script_bad_to_arg},
    };
    // Both actions must pass the same table, so make reports script_bad_to_arg as well where a
    // spec has the wrong type.
    for (int slot : {ACT_MAKE, ACT_TO}) {
        for (const auto& c : cases) {
            auto run = [&] {
                Cell proto = of_type(TYPE_DATATYPE);
                // The target type is given twice, in the prototype cell and as the last argument,
                // and the two have to agree.
                proto.data1 = c.type;
                Cell spec = c.spec;
                auto fn = slot == ACT_MAKE ? action_entry_as<ACT_MAKE>(c.type) : action_entry_as<ACT_TO>(c.type);
                // The result is copied out at once, since the prototype and the spec live only as
                // long as this lambda call.
                return *fn(&proto, &spec, c.type);
            };
            expect_cell(c.what, run, c.want, c.error);
        }
    }
}

TEST_F(PointTest, AxesThroughPathsAndPick) {
    // The capital Z is deliberate: the reads and writes below expect it to reach the z axis, so
    // axis names ignore case.
    Cell x = word_load("x"), z = word_load("Z"), w = word_load("w");
    Cell p2 = PT(1.5f, 2);
    Cell p3 = PT3(1, 2, 3);
    // The parent is taken by reference so that a set changes p2 or p3 itself. A null value pointer
    // makes the step a read.
    auto path = [](Cell& parent, Cell element, std::optional<Cell> value) {
        Cell v = value ? *value : NONE;
        return *eval_path_direct(&parent, &element, value ? &v : nullptr, PathStep{.index = 0, .last = true});
    };
    expect_cell("x reads a float", [&] { return path(p2, x, {}); }, F(1.5), std::nullopt);
    expect_cell("z of 3D", [&] { return path(p3, z, {}); }, F(3.0), std::nullopt);
    expect_cell("index 2", [&] { return path(p3, I(2), {}); }, F(2.0), std::nullopt);
    // A set returns the value as it was given, here the integer 7, while the axis stores it as a
    // float. Reading it again would give 7.0.
    expect_cell("set an integer", [&] { return path(p3, z, I(7)); }, I(7), std::nullopt);
    expect_cell("set a float", [&] { return path(p2, I(2), F(0.25)); }, F(0.25), std::nullopt);
    // These two look at the points after the sets above, so their place in the sequence matters: x
    // and y of p3 and x of p2 must be untouched.
    EXPECT_TRUE(same_cell(p3, PT3(1, 2, 7)));
    EXPECT_TRUE(same_cell(p2, PT(1.5f, 0.25f)));
    // An axis the point lacks, by name or by number, is a path error here. Pick reports the same
    // mistakes with other error codes.
    expect_cell("z of 2D", [&] { return path(p2, z, {}); }, {}, Err::script_invalid_path);
    expect_cell("index 4 of 3D", [&] { return path(p3, I(4), {}); }, {}, Err::script_invalid_path);
    expect_cell("set a pair", [&] { return path(p2, x, PR(1, 1)); }, {}, Err::script_invalid_type);

    auto pick = [](Cell point, Cell index) {
        // Pick gets the index both as a number and as a cell. For a word the number is 0 and the
        // cell has to decide, which is how 0 given as an integer can still be told from a word.
        int32_t n = is_type(&index, TYPE_INTEGER) ? cell_int(&index) : 0;
        return *action_entry_as<ACT_PICK>(type_of(&point))(&point, n, &index);
    };
    expect_cell("pick 3", [&] { return pick(PT3(1, 2, 3), I(3)); }, F(3.0), std::nullopt);
    expect_cell("pick 'x", [&] { return pick(PT(4, 5), x); }, F(4.0), std::nullopt);
    // Words that name no axis of the point give script_cannot_use, numbers outside 1 to the axis
    // count give script_out_of_range.
    expect_cell("pick 'w", [&] { return pick(PT(4, 5), w); }, {}, Err::script_cannot_use);
    expect_cell("pick 'z of 2D", [&] { return pick(PT(4, 5), z); }, {}, Err::script_cannot_use);
    expect_cell("pick 3 of 2D", [&] { return pick(PT(4, 5), I(3)); }, {}, Err::script_out_of_range);
    expect_cell("pick 0", [&] { return pick(PT(4, 5), I(0)); }, {}, Err::script_out_of_range);
}

TEST_F(PointTest, OtherActions) {
    auto one = [](int slot, Cell v) {
        // The stack starts afresh for each call, so nothing left by an earlier action can be taken
        // for the argument. The frame goes on before the argument.
        stack::init();
        stack::push_native_frame(&CALLER);
        Cell* arg = stack::push(&v);
        switch (slot) {
        case ACT_NEGATE: return *action_entry_as<ACT_NEGATE>(type_of(&v))(arg);
        case ACT_REVERSE: return *action_entry_as<ACT_REVERSE>(type_of(&v))(arg, ReverseArgs{});
        // Only entries that take no parameters and read the stack may come through here. The table
        // holds untyped pointers, and calling one through the wrong signature is undefined
        // behaviour, so a slot with its own parameters needs its own case above.
        default: return *reinterpret_cast<action_sig::StackForm>(type_action_table[type_of(&v)][slot])();
        }
    };
    expect_cell("reverse 2D", [&] { return one(ACT_REVERSE, PT(1, 2)); }, PT(2, 1), std::nullopt);
    // Reversing three axes leaves the middle one in place: (1, 2, 3) becomes (3, 2, 1).
    expect_cell("reverse 3D swaps x and z", [&] { return one(ACT_REVERSE, PT3(1, 2, 3)); }, PT3(3, 2, 1), std::nullopt);
    expect_cell("negate", [&] { return one(ACT_NEGATE, PT(1.5f, 0)); }, PT(-1.5f, 0), std::nullopt);
    expect_cell("absolute", [&] { return one(ACT_ABSOLUTE, PT3(-1, 2, -0.5f)); }, PT3(1, 2, 0.5f), std::nullopt);

    auto round = [](Cell v, std::optional<Cell> scale, bool floor = false) {
        Cell s = scale ? *scale : NONE;
        return *action_entry_as<ACT_ROUND>(type_of(&v))(&v, RoundArgs{.to = scale ? &s : nullptr, .floor = floor});
    };
    expect_cell("round halves away from zero", [&] { return round(PT(2.5f, -2.5f), {}); }, PT(3, -3), std::nullopt);
    // Each axis is rounded on its own to a multiple of the scale: 1.26 goes to 1.3, 7 stays, and
    // 0.04 falls to 0.
    expect_cell("round/to", [&] { return round(PT3(1.26f, 7, 0.04f), F(0.1)); },
           PT3(float(1.3), 7, 0), std::nullopt);
    expect_cell("round/to an integer", [&] { return round(PT(14, 16), I(10)); }, PT(10, 20), std::nullopt);
    // Floor goes toward negative infinity, so -0.5 becomes -1 rather than 0.
    expect_cell("round/floor", [&] { return round(PT(-0.5f, 0.5f), {}, true); }, PT(-1, 0), std::nullopt);
    expect_cell("round/to money", [&] { return round(PT(1, 2), of_type(TYPE_MONEY)); }, {}, Err::script_not_related);
    // The scale has to be a plain number applied to all axes; a pair is refused even though pairs
    // take part in point arithmetic.
    expect_cell("round/to a pair", [&] { return round(PT(1, 2), PR(1, 1)); }, {}, Err::script_not_related);

    auto random = [](Cell v, bool seed) {
        return *action_entry_as<ACT_RANDOM>(type_of(&v))(&v, RandomArgs{.seed = seed});
    };
    // Seeding draws nothing and gives back an unset cell instead of a point.
    Cell seeded = random(PT(1, 2), true);
    EXPECT_EQ(type_of(&seeded), TYPE_UNSET);
    // Each axis is the bound of its own range: 2 draws from 0 to 2, -3 draws from -3 to 0, and 0
    // must give exactly 0. The draws vary, so the test checks bounds over many rounds instead of
    // fixed values.
    for (int i = 0; i < 50; i++) {
        Cell r = random(PT3(2, 0, -3), false);
        EXPECT_GE(point_axis(&r, 0), 0.0f);
        EXPECT_LE(point_axis(&r, 0), 2.0f);
        EXPECT_EQ(point_axis(&r, 1), 0.0f);
        EXPECT_LE(point_axis(&r, 2), 0.0f);
        EXPECT_GE(point_axis(&r, 2), -3.0f);
    }
}
