// The draw dialect in character cells: the shapes each command leaves on
// the screen, relative to the face and cut to its clip box; the arguments
// every command takes; and the errors of bad blocks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "runtime/core/cycle.h"
#include "runtime/services/output.h"
#include "tui_support.h"
#include "view/backends/terminal/colors.h"
#include "view/backends/terminal/draw_dialect.h"
#include "view/backends/terminal/face_values.h"
#include "view/backends/terminal/widgets.h"

namespace kem::test {
namespace {

using namespace gui;
using Rows = std::vector<std::string>;

// "#" for a full block; box-drawing characters as they are.
Rows blocks() {
    // Swaps the three UTF-8 bytes of U+2588 for one "#", so that expected rows can be typed and
    // counted by eye. The search restarts from the beginning of the row after each swap and still
    // ends, because "#" cannot form the sequence again.
    Rows rows = screen_rows();
    for (std::string& row : rows) {
        for (size_t at; (at = row.find("\xE2\x96\x88")) != std::string::npos;) row.replace(at, 3, "#");
    }
    return rows;
}

// The clip box is half-open: right and bottom are the first column and row outside the face.
// face_at(5, 5, 3, 2) covers columns 5 to 7 and rows 5 and 6. Origin and clip are separate fields,
// so a test can narrow the clip without moving the drawing.
DrawContext face_at(int x, int y, int width, int height) {
    DrawContext ctx;
    ctx.origin_x = x;
    ctx.origin_y = y;
    ctx.clip = ClipBox{x, y, x + width, y + height};
    return ctx;
}

// The commands drawn on a fresh screen of 12 x 8 with the context.
Rows drawn(const std::string& commands, DrawContext ctx) {
    fresh_screen(12, 8);
    // The second argument names a global word that receives the block; the marker test finds the
    // block again through that word.
    const Cell block = kem("[" + commands + "]", "tui-draw");
    draw_begin(ctx);
    draw_run(ctx, &block, false);
    return blocks();
}

// Matches the 12 x 8 screen that drawn() sets up, so face coordinates equal screen coordinates and
// nothing on the screen is clipped.
const DrawContext WHOLE = face_at(0, 0, 12, 8);

TEST(TuiDraw, LinesAreFaceRelativeAndClipped) {
    struct Case {
        const char* what;
        const char* commands;
        DrawContext ctx;
        Rows expected;
    };
    // End points are included, so 0x0 to 3x0 is four cells. The octant case runs down the diagonal
    // to 3x3, up column 3 to row 1, then back left along row 1. On the face at column 2, a line
    // from -3 to 3 covers screen columns -1 to 5, of which 2 to 5 lie inside the clip. Fractions
    // are dropped, not rounded: 0.9 becomes 0 and 2.2 becomes 2. The far line spans 4000000000
    // columns, more than a signed 32-bit difference can hold.
    const Case cases[] = {
        {"a line of four cells", "line 0x0 3x0", WHOLE,
         {"####........", "............", "............", "............", "............", "............",
          "............", "............"}},
        {"one point", "line 2x1 2x1", WHOLE,
         {"............", "..#.........", "............", "............", "............", "............",
          "............", "............"}},
        {"every octant, several points", "line 0x0 3x3 3x1 0x1", WHOLE,
         {"#...........", "####........", "..##........", "...#........", "............", "............",
          "............", "............"}},
        {"on a face: from its corner, cut at its edge", "line 0x0 5x0 0x2", face_at(5, 5, 3, 2),
         {"............", "............", "............", "............", "............", ".....###....",
          ".......#....", "............"}},
        {"a line coming in from outside the face shows inside it", "line -3x1 3x1", face_at(2, 2, 4, 3),
         {"............", "............", "............", "..####......", "............", "............",
          "............", "............"}},
        {"a line far beyond the screen is cut quickly", "line -2000000000x0 2000000000x0", face_at(0, 3, 12, 1),
         {"............", "............", "............", "############", "............", "............",
          "............", "............"}},
        {"points may be point2D! values", "line (0.9, 0.0) (2.2, 0.0)", WHOLE,
         {"###.........", "............", "............", "............", "............", "............",
          "............", "............"}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawn(c.commands, c.ctx), c.expected) << c.what;
}

TEST(TuiDraw, BoxesOutlineAndFill) {
    // Columns 5 to 10 and rows 5 to 7. Both corners of a box are part of it, so 0x0 3x2 is four
    // cells wide and three high, and its bottom edge falls on the face's last row.
    const DrawContext face = face_at(5, 5, 6, 3);
    EXPECT_EQ(drawn("box 0x0 3x2", face),
              (Rows{"............", "............", "............", "............", "............",
                    ".....┌──┐...", ".....│..│...", ".....└──┘..."}));
    EXPECT_EQ(drawn("box 3x2 0x0", face)[5], ".....┌──┐...") << "the corners in any order";
    EXPECT_EQ(drawn("pen off box 0x0 3x2", face), drawn("", face)) << "nothing without pen and fill";
    // A fill without a pen; the fill switched off again.
    EXPECT_EQ(drawn("pen off fill-pen yellow box 0x0 1x1", face)[5], ".....  .....");
    // The cell checks read the screen left by the drawn() call just above, so the order of these
    // lines matters. Colours keep red in the low byte: yellow, 255.255.0, is 0x00FFFF.
    EXPECT_EQ(cell_at(5, 5).bg, rgb_to_256(0x00FFFF));
    EXPECT_EQ(drawn("fill-pen yellow fill-pen off box 0x0 2x1", face)[5], ".....┌─┐....");
    // Background 0 is what an unfilled cell has; (6, 5) lies on the top edge between the two
    // corners.
    EXPECT_EQ(cell_at(6, 5).bg, 0u);
    // Beyond the screen the far edge is drawn on its last column; beyond the
    // face's clip box the box is cut.
    EXPECT_EQ(drawn("box 0x0 20x1", face_at(8, 0, 4, 2))[0], "........┌──┐");
    // Here the far edge is also pulled back to column 11, but the clip ends before column 6, so
    // the top edge runs to column 5 with no corner.
    EXPECT_EQ(drawn("box 0x0 20x1", face_at(2, 0, 4, 2))[0], "..┌───......");
    // A box reaching left of a face cut by its parent stays inside the cut.
    DrawContext cut = face_at(2, 0, 6, 2);
    // The origin stays at column 2, so the box spans columns 2 to 6; columns 2 and 3 are cut away,
    // and with them the left corner.
    cut.clip.left = 4;
    EXPECT_EQ(drawn("box 0x0 4x1", cut)[0], "....──┐.....");
    // The face is six columns wide, so 7x0 starts past its right edge, and the box from -3x-3 to
    // -1x-1 ends above and left of its corner.
    EXPECT_EQ(drawn("box 7x0 9x1 box -3x-3 -1x-1", face), drawn("", face)) << "wholly outside";
    EXPECT_EQ(drawn("box 1x1 4x4 2", face)[6], "......┌──┐..") << "a radius is taken and not used";
}

TEST(TuiDraw, TrianglesCirclesAndEllipses) {
    // Filled cells read as spaces, unlike the "." of untouched ones. On row 1 the fill spans
    // columns 0 to 4 while the outline passes through 1 and 3, so filled cells show outside the
    // edges too. The apex on row 3 is outline alone.
    EXPECT_EQ(drawn("fill-pen blue triangle 0x0 4x0 2x3", WHOLE),
              (Rows{"#####.......", " # # .......", ".# #........", "..#.........", "............", "............",
                    "............", "............"}));
    EXPECT_EQ(drawn("pen off fill-pen blue triangle 0x0 4x0 2x3", WHOLE),
              (Rows{"     .......", "     .......", ".   ........", "............", "............", "............",
                    "............", "............"}))
        << "rows 0 to 2 filled, not the last";
    // A zero radius draws nothing, not even a single cell at the centre.
    EXPECT_EQ(drawn("circle 10x5 0", WHOLE), drawn("", WHOLE));
    // A radius counts double across, since a character cell is taller than it is wide: radius 2 at
    // 5x2 reaches columns 1 to 9 and rows 0 to 4.
    EXPECT_EQ(drawn("circle 5x2 2", WHOLE),
              (Rows{"...#####....", "..#.....#...", ".#.......#..", "..#.....#...", "...#####....", "............",
                    "............", "............"}))
        << "four cells wide each side, two rows high each side";
    // The outline on this row stands at columns 1 and 9; the fill covers 2 to 8 between them.
    EXPECT_EQ(drawn("pen off fill-pen yellow circle 5x2 2", WHOLE)[2], "..       ...") << "not the outline's cells";
    // The second pair is a size, not a corner: from 1x1 with 4x2 the outline reaches column 5 and
    // row 3. A zero width, as in the next check, draws nothing.
    EXPECT_EQ(drawn("ellipse 1x1 4x2", WHOLE),
              (Rows{"............", "..###.......", ".#...#......", "..###.......", "............", "............",
                    "............", "............"}));
    EXPECT_EQ(drawn("ellipse 1x1 0x2", WHOLE), drawn("", WHOLE));
    // Face-relative and clipped like every shape.
    EXPECT_EQ(drawn("circle 0x0 2", face_at(7, 3, 5, 3)),
              (Rows{"............", "............", "............", "...........#", "..........#.", ".......###..",
                    "............", "............"}));
    // Doubling this radius for the width gives 4000000000, past the signed 32-bit range, and still
    // no stray cell may reach the screen.
    EXPECT_EQ(drawn("circle 0x0 2000000000", WHOLE), drawn("", WHOLE)) << "an outline far off screen";
}

TEST(TuiDraw, ShapesOverWideCharactersShowWhole) {
    // Each shape covers both columns of the wide characters under it; none
    // leaves a column that the frame would pass over as half of one.
    struct Case {
        const char* commands;
        const char* row;  // row 0; a wide character is one entry here
    };
    // The first text fills columns 0 to 5, two to a character. In the box case the left edge lands
    // on the second column of the first character and the right edge on the first column of the
    // third, yet all four cells of the edge show. Rows can therefore have fewer than twelve
    // entries: a wide character's second column gets none of its own.
    const Case cases[] = {
        {"text 0x0 {日本語} line 0x0 3x0", "####語......"},
        {"text 0x0 {日本語} box 1x0 4x2", "日┌──┐......"},
        {"text 0x0 {日本語} pen off fill-pen blue box 1x0 2x1", "日  語......"},
        {"text 0x0 {日本語} triangle 1x0 5x0 3x2", "日#####......"},
        {"text 0x0 {日本語日本語} ellipse 1x0 8x2", "日本#####本語"},
    };
    for (const Case& c : cases) EXPECT_EQ(drawn(c.commands, WHOLE)[0], c.row) << c.commands;
}

TEST(TuiDraw, TextTakesTheFontColourOverThePen) {
    // The object is needed for the word tui-font that this defines, which the draw block below
    // names; the returned cell itself is not used.
    const Cell font = kem("make object! [name: none size: none style: none angle: 0 color: 0.255.0]", "tui-font");
    (void)font;
    // The face starts at (1, 1), so text 1x0 begins at screen column 2, row 1. The line break in
    // the second text returns to the text's own starting column, putting d at (2, 3) under c.
    drawn("pen yellow text 1x0 {ab} font tui-font pen blue text 1x1 {c^/d}", face_at(1, 1, 5, 4));
    EXPECT_EQ(screen_rows()[1], "..ab........");
    EXPECT_EQ(cell_at(2, 1).fg, rgb_to_256(0x00FFFF)) << "the pen before any font";
    EXPECT_EQ(cell_at(2, 2).code, uint32_t('c'));
    EXPECT_EQ(cell_at(2, 2).fg, rgb_to_256(0x00FF00)) << "the font's colour after a later pen";
    EXPECT_EQ(cell_at(2, 3).code, uint32_t('d'));

    // With the pen off the foreground stays 0. The escape sequence takes up no columns, so y
    // follows x directly at column 1.
    drawn("pen off text 0x0 {x^[[1my}", WHOLE);
    EXPECT_EQ(cell_at(0, 0).fg, 0u);
    EXPECT_EQ(cell_at(1, 0).style, STYLE_BOLD) << "escape sequences are read";

    // A rich-text face shows its styled characters.
    kem_face("type: 'rich-text text: {hey} data: [2x1 bold]", "tui-rich");
    // reduce puts the face object itself into the block, where the font case above leaves a word
    // to be looked up during drawing.
    const Cell block = kem("reduce ['text 1x1 tui-rich]", "tui-draw");
    fresh_screen(12, 8);
    DrawContext ctx = WHOLE;
    draw_run(ctx, &block, false);
    EXPECT_EQ(screen_rows()[1], ".hey........");
    // The style data 2x1 means start at character 2 for a length of 1, so the e at column 2 is
    // bold.
    EXPECT_EQ(cell_at(2, 1).style, STYLE_BOLD);
}

TEST(TuiDraw, EveryCommandTakesItsArguments) {
    // Blocks that draw without an error; the terminal shows few of them.
    const char* const accepted[] = {
        "pen yellow pen 1.2.3.4 fill-pen off pen off",
        "pen linear yellow blue",
        "pen linear yellow 0.5 blue 1.0 0x0 10x10 repeat",
        "fill-pen radial yellow blue green 5x5 3 1x1 reflect",
        "fill-pen diamond yellow blue 1x1 2x2 3x3 pad",
        "pen linear 0x0 0 100 yellow blue",
        "pen radial 5x5 0 10 1 2 3 yellow blue green",
        "fill-pen pattern 4x4 [box 0x0 1x1]",
        "fill-pen pattern 4x4 0x0 2x2 flip-xy [line 0x0 1x1]",
        "line-width 2 line-width 0.5 line-join round line-cap square line-pattern line-pattern 1 2 3",
        "anti-alias off anti-alias on",
        "polygon 0x0 1x1 2x0 polygon 0x0 1x1 2x0 3x3",
        "circle 5x5 2 3",
        "arc 5x5 2x2 0 90 arc 5x5 2x2 0 90 closed",
        "curve 0x0 1x1 2x2 curve 0x0 1x1 2x2 3x3",
        "spline 0x0 1x1 spline 0x0 1x1 2x2 closed",
        "shadow off shadow 2x2 shadow 2x2 3 4 yellow inset shadow 2x2 inset shadow 1x1 3 box 0x0 1x1",
        "clip 0x0 10x10 clip 0x0 10x10 intersect [box 0x0 5x5] clip [move 0x0 line 1x1]",
        "shape [move 0x0 'line 1x1 2x2 hline 5 'vline 3 arc 5x5 2 2 0 sweep large curve 1x1 2x2 3x3 "
        "curv 1x1 2x2 qcurve 1x1 2x2 qcurv 1x1 close [move 1x1] m: close]",
        "rotate 30 rotate 'pen 30 5x5 rotate 'fill-pen 30 [box 0x0 1x1]",
        "scale 0.5 50% scale 'pen 1 2 1x1 [box 0x0 1x1]",
        "translate 1x1 translate 'fill-pen 1x1 [box 0x0 1x1]",
        "skew 1 skew 1 2 3x3 [box 0x0 1x1]",
        "transform 30 1 1 2x2 transform 'pen 1x1 30 1 100% 2x2 [box 0x0 1x1]",
        "push [pen yellow] matrix [1 0 0 1 0 0] matrix 'pen [1.0 0 0 1 0 0]",
        "reset-matrix reset-matrix 'fill-pen invert-matrix invert-matrix 'pen",
        "[box 0x0 1x1 [line 0x0 1x1]] []",
    };
    // The error is caught per entry, so one refused block is reported with its source and position
    // and the remaining entries still run.
    for (const char* commands : accepted) {
        try {
            drawn(commands, WHOLE);
        } catch (const KemError& e) {
            ADD_FAILURE() << commands << ": error at " << e.args[0].data1;
        }
    }
}

TEST(TuiDraw, BadBlocksAreRefusedAtTheOffendingValue) {
    struct Case {
        const char* commands;
        uint32_t at;  // position of the error's block
    };
    const Case cases[] = {
        {"line 0x0", 2},        {"box 1x1", 2},           {"polygon 0x0 1x1", 3},    {"spline 0x0", 2},
        {"rotate 'foo 30", 1},  {"foo 1x1", 0},           {"42", 0},                 {"pen", 1},
        {"pen 42", 1},          {"pen linear yellow", 3},    {"pen linear 0x0 1 yellow blue", 4},
        {"pen pattern 2x2", 3}, {"matrix [1 2 3]", 1},    {"matrix [1 2 3 4 5 x]", 1}, {"text 0x0 42", 2},
        {"text 0x0 tui-font", 2}, {"circle 0x0 none", 2}, {"triangle 0x0 1x1", 3},   {"font 42", 1},
        {"shadow 2.0 3", 1},    {"shadow 2x2 3 4 5", 4},  {"line-join 'round", 1},   {"image 0x0", 1},
        {"shape [move]", 1},    {"shape [jump 1x1]", 0},  {"shape [42]", 0},         {"box 0x0 1x1 (5)", 3},
    };
    // Defined before the loop because two cases depend on it: "text 0x0 tui-font" must find an
    // object that is not a rich-text face, and is then refused at position 2.
    kem("make object! [name: none size: none style: none angle: 0 color: 0.255.0]", "tui-font");
    for (const Case& c : cases) {
        try {
            drawn(c.commands, WHOLE);
            // Reached just when drawn() returns normally, so a block accepted by mistake fails
            // here and not silently.
            ADD_FAILURE() << c.commands << " raised nothing";
        } catch (const KemError& e) {
            EXPECT_EQ(e.id, Err::script_draw_invalid) << c.commands;
            // An assertion, since the next checks read args[0] and mean nothing without it.
            ASSERT_EQ(e.argc, 1);
            EXPECT_EQ(type_of(&e.args[0]), TYPE_BLOCK) << c.commands;
            EXPECT_EQ(e.args[0].data1, c.at) << c.commands;
        }
        // The depth is checked after each case because an error leaves the walk midway, possibly
        // inside nested blocks; leftovers would carry over into the next case.
        EXPECT_EQ(cycle_depth(), 0u) << "the walk's blocks are off the cycle stack";
    }
}

TEST(TuiDraw, MarkersAndBlocksThatHoldThemselves) {
    // A set-word marks the command after it, for a script to change later.
    drawn("pen yellow m: box 1x1 4x4", WHOLE);
    // The marker refers to the same block, placed after the set-word: pen, yellow and m: are
    // values 1 to 3, so index? gives 4. Writing m/2 therefore changes the first corner of the
    // block that was drawn.
    EXPECT_EQ(run_kem("index? m"), "4");
    EXPECT_EQ(run_kem("pick m 1"), "box");
    EXPECT_EQ(run_kem("m/2: 2x2 m/3"), "4x4");
    // drawn() keeps its cell to itself, so the block is fetched through its global word to draw it
    // again with the change made by the script.
    const Cell block = *context_value_slot(global_context, uint32_t(context_find_word(global_context,
                                                                        symbol_make("tui-draw"), true)));
    fresh_screen(12, 8);
    DrawContext ctx = WHOLE;
    draw_run(ctx, &block, false);
    // U+250C is the upper left corner, now at 2x2 where the box previously began at 1x1.
    EXPECT_EQ(cell_at(2, 2).code, 0x250Cu) << "the changed box";

    // append/only puts b into itself as a single value; the final b is just the result of the
    // source. The walk must notice that it is entering a block it is already inside, or it would
    // descend without end.
    kem("b: [box 0x0 1x1] append/only b b b", "tui-self");
    const Cell self = kem("b", "tui-self");
    try {
        draw_run(ctx, &self, false);
        ADD_FAILURE() << "no error";
    } catch (const KemError& e) {
        EXPECT_EQ(e.id, Err::script_draw_infinite);
    }
    EXPECT_EQ(cycle_depth(), 0u);
    // The same through two blocks: d holds c and c holds d, so comparing a block with its direct
    // parent would not be enough to detect it.
    const Cell deep = kem("c: [pen yellow] d: reduce [c] append/only c d d", "tui-self");
    EXPECT_THROW(draw_run(ctx, &deep, false), KemError);
}

TEST(TuiDraw, MarkersWhoseChangeRunsCodeKeepTheWalkWhole) {
    // Setting a marker bound to an object runs its change handler, which
    // may collect and move every buffer while the block is being walked.
    kem("tui-seen: 0 make object! [m: n: none on-change*: func [word old new] [tui-seen: tui-seen + 1 "
        "loop 20 [append/dup copy [] 1 50]]]",
        "tui-object");
    // bind ties both set-words, the one in the nested block included, to the object, so setting a
    // marker during the walk calls on-change*. That handler makes 20 blocks of 50 values each
    // time.
    const Cell block = kem("bind [pen yellow m: box 1x1 4x4 [n: line 0x0 3x0]] tui-object", "tui-draw");
    fresh_screen(12, 8);
    DrawContext ctx = WHOLE;
    draw_run(ctx, &block, false);
    // One call for m and one for n, which shows that the handler did run in the middle of the
    // walk.
    EXPECT_EQ(run_kem("tui-seen"), "2");
    EXPECT_EQ(run_kem("pick tui-object/m 1"), "box");
    EXPECT_EQ(run_kem("pick tui-object/n 1"), "line");
    // The nested line and the outer box are both complete, so the walk kept its place in both
    // blocks across the handler calls.
    EXPECT_EQ(blocks()[0], "####........");
    EXPECT_EQ(blocks()[1], ".┌──┐.......");
}

TEST(TuiDraw, ReportedAndSilentErrorsStopTheDrawing) {
    const Cell block = kem("[pen yellow box 0x0 1x1 line 0x0 foo box 3x3 4x4]", "tui-draw");
    // The console is pointed at an in-memory file so that the report can be read back as text.
    const int fd = memfd_create("kem-draw-report", 0);
    ASSERT_GE(fd, 0);
    console_attach(fd, false);
    fresh_screen(12, 8);
    DrawContext ctx = WHOLE;
    // This entry point prints the error instead of passing it on, so the test continues without a
    // catch; the drawing ends at foo.
    draw_face_commands(ctx, &block);
    EXPECT_EQ(cell_at(0, 0).code, 0x250Cu) << "what came before the error is drawn";
    EXPECT_EQ(cell_at(3, 3).code, 0u) << "nothing after it";
    // Seeking to the end gives the report's length; pread then reads from offset 0 whatever the
    // file position is.
    std::string out(size_t(lseek(fd, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(fd, out.data(), out.size(), 0), ssize_t(out.size()));
    // Searching backwards from position 0 can match nothing but a prefix, so the report must open
    // with this text. What follows starts at the offending value, foo, and not at the head of the
    // block.
    EXPECT_EQ(out.rfind("*** Script Error: DRAW - invalid input at: ", 0), 0u) << out;
    EXPECT_NE(out.find("foo box 3x3 4x4"), std::string::npos) << out;
    // The console is set up anew before the descriptor it was attached to is closed.
    console_probe();
    close(fd);

    // With the view silent the drawing stops without a word.
    kem("system: make system [view: make object! [silent?: true]]");
    fresh_screen(12, 8);
    EXPECT_NO_THROW(draw_run(ctx, &block, false));
    EXPECT_EQ(cell_at(0, 0).code, 0x250Cu);
    // Switched back before the next checks, which expect an error to be thrown.
    kem("system/view/silent?: false");

    // The draw of an image: no widget, no clip box; errors reach the caller.
    fresh_screen(12, 8);
    // The last argument decides what an error does: with false it is thrown, with true the same
    // block is given up quietly.
    EXPECT_THROW(do_draw(nullptr, &block, false), KemError);
    EXPECT_NO_THROW(do_draw(nullptr, &block, true));
    const Cell fine = kem("[box 0x0 3x3]", "tui-draw");
    do_draw(nullptr, &fine, false);
    EXPECT_EQ(cell_at(0, 0).code, 0u) << "nothing on the screen";
    const Cell empty = kem("[]", "tui-draw");
    EXPECT_NO_THROW(do_draw(nullptr, &empty, false));
}

// A group box of the spec rendered at (x, y) with the box given, on a fresh
// screen of 12 x 6; with a parent box, inside a base of that box.
Rows group_box(const char* spec, int x, int y, float width, float height, const ClipBox* parent_box = nullptr) {
    fresh_screen(12, 6);
    GuiWidget* parent = nullptr;
    if (parent_box) {
        parent = make_widget(nullptr);
        parent->face = kem_face("type: 'base", "tui-parent");
        parent->x1 = float(parent_box->left);
        parent->y1 = float(parent_box->top);
        parent->x2 = float(parent_box->right);
        parent->y2 = float(parent_box->bottom);
    }
    GuiWidget* w = make_widget(parent);
    w->face = kem_face(std::string("type: 'group-box ") + spec);
    w->type = gui_symbol("group-box");
    w->x1 = float(x - (parent ? parent->x1 : 0));
    w->y1 = float(y - (parent ? parent->y1 : 0));
    w->x2 = w->x1 + width;
    w->y2 = w->y1 + height;
    construct_widget(w);
    w->render(x, y, w);
    // The child goes before the parent it refers to. The rows are read after both are gone, since
    // the screen keeps the cells already drawn.
    destroy_widget(w);
    if (parent) destroy_widget(parent);
    return screen_rows();
}

TEST(TuiDraw, GroupBoxFramesStayInTheirBoxAndShowWhole) {
    // The title starts right after the corner and replaces part of the top edge; the frame still
    // closes at column 5.
    EXPECT_EQ(group_box("text: \"T\"", 1, 1, 5, 3),
              Rows({"............", ".┌T──┐......", ".│   │......", ".└───┘......", "............",
                    "............"}));
    // Cut where its parent (2, 1 to 6, 4) cuts it, as its title is.
    const ClipBox parent{2, 1, 6, 4};
    // The parent's box leaves columns 2 to 5 and rows 1 to 3. The group box starts at (3, 2), so
    // three columns and two rows remain, with neither the right nor the bottom edge.
    EXPECT_EQ(group_box("text: \"Title\"", 3, 2, 8, 4, &parent),
              Rows({"............", "............", "...┌Ti......", "...│  ......", "............",
                    "............"}));
    // A drawing's wide characters on the frame's row leave no gaps in it.
    EXPECT_EQ(group_box("draw: [text 0x0 {日本語日本語}]", 0, 0, 8, 2),
              Rows({"┌──────┐....", "└──────┘....", "............", "............", "............",
                    "............"}));
}

TEST(TuiDraw, FacesFarOffTheScreenLeaveItAlone) {
    // A face placed or sized near the ends of the integers: its box must not
    // wrap round onto the screen, nor its frame, text or drawing.
    struct Case {
        const char* what;
        const char* face;
        int x, y;             // screen position handed to the renderer
        float width, height;  // box size
    };
    // Adding size to position leaves the 32-bit range in these cases: INT32_MAX - 4 plus 1000 is
    // too large, INT32_MIN + 8 minus 1000 too small. In the drawing case the commands' own
    // offsets, up to 9, do the same from INT32_MAX - 1.
    const Case cases[] = {
        {"a coloured base far left with a negative width", "type: 'base color: 1.2.3 text: \"far\"", INT32_MIN + 8, 0,
         -1000, 2},
        {"a base at the far right", "type: 'base color: 1.2.3 text: \"far\" para: make object! [origin: none padding: none scroll: none align: 'right v-align: none wrap?: false]",
         INT32_MAX - 4, 0, 1000, 2},
        {"a group box at the far right", "type: 'group-box text: \"far\"", INT32_MAX - 4, 0, 1000, 3},
        {"a group box far above and left", "type: 'group-box text: \"far\"", INT32_MIN + 4, INT32_MIN + 4, -1000, -1000},
        {"a drawing on a face at the far right", "type: 'base draw: [text 0x0 \"far\" box 0x0 9x9]", INT32_MAX - 1, 0, 5,
         2},
    };
    for (const Case& c : cases) {
        fresh_screen(12, 8);
        GuiWidget* w = make_widget(nullptr);
        w->face = kem_face(c.face);
        const Cell type = field_value(&w->face, FACET_TYPE);
        // The type is taken from the face, since the cases mix base and group-box, and resolved to
        // the symbol the renderer goes by.
        w->type = symbol_resolve(type.data2);
        w->x2 = c.width;
        w->y2 = c.height;
        construct_widget(w);
        w->render(c.x, c.y, w);
        const ClipBox clip = clip_box(c.x, c.y, w);
        // An inverted box counts as empty too, so the check is for a width of at most 0 and not
        // exactly 0.
        EXPECT_LE(clip.right - clip.left, 0) << c.what;
        destroy_widget(w);
        // Compares the whole screen with its fresh state, so a single wrapped cell in any row
        // fails the case.
        EXPECT_EQ(screen_rows(), Rows(8, "............")) << c.what;
    }
}

} // namespace
} // namespace kem::test
