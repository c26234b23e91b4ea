#!/usr/bin/env python3
"""Windows made with view and VID in a real terminal: the script runs in a
tmux pane, the tests type with send-keys and read the screen and what the
script prints once its window is closed; the terminal must be as it was
after every way a window closes.

usage: view.py path/to/kem
"""
import os
import re
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import editor  # noqa: E402  (the pane helpers)

HELLO = """
n: 0
view [text "Hello" button "OK" [n: n + 1 unview]]
print ["after view" n]
"""

FORM = """
result: none
view [
    title "Order"
    below
    text "Name:"
    name: field 20
    urgent: check "Urgent"
    sizes: text-list data ["small" "medium" "large"] 20x4
    across
    button "OK" [
        result: reduce [copy name/text urgent/data pick sizes/data any [sizes/selected 0]]
        unview
    ]
    button "Cancel" [result: 'cancelled unview]
]
print ["result:" mold result]
"""


def run(code, *keys, wait_for):
    """Runs the code, waits for the window, types the keys and gives the
    line the script printed that starts with `prints`."""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text(wait_for)
        pane.type(*keys)
        editor.expect(pane.wait_exit(), 0, "exit status")
        pane.check_restored()
        return [line for line in pane.screen(joined=True) if line.strip()]
    finally:
        pane.close()


def printed(lines, prefix):
    found = [line for line in lines if line.startswith(prefix)]
    assert found, f"no line starting {prefix!r} in {lines}"
    return found[-1]


def escape_prints(pane, prefix, expected, *why):
    """Escape closes the window: the script exits with status 0, the terminal
    restored, and its last line starting with prefix is the one expected."""
    pane.type("Escape")
    editor.expect(pane.wait_exit(), 0, "exit status")
    pane.check_restored()
    editor.expect(printed(pane.screen(joined=True), prefix), expected, *why)


def test_enter_clicks_the_focused_button():
    """The button has the focus first; Enter clicks it once, its action
    closes the window and the script goes on after view."""
    editor.expect(printed(run(HELLO, "Enter", wait_for="OK"), "after view"), "after view 1")


def test_the_focus_option_gives_its_face_the_focus():
    """A face laid out with focus has the focus when the window opens, not
    the first focusable face: Enter clicks that button."""
    code = """
r: none
view [field "a" button "b" focus [r: 'clicked unview]]
print ["r:" r]
"""
    editor.expect(printed(run(code, "Enter", wait_for=" b "), "r:"), "r: clicked")


def test_escape_closes_the_window():
    editor.expect(printed(run(HELLO, "Escape", wait_for="OK"), "after view"), "after view 0")


def test_ctrl_c_ends_the_loop():
    editor.expect(printed(run(HELLO, "C-c", wait_for="OK"), "after view"), "after view 0")


def test_quit_from_an_action_leaves_the_cursor_below_the_window():
    """quit in an action ends the process at once, inside the loop: the
    terminal is put back with the cursor at the start of the line below the
    window, also when a field's caret stood on a row above its bottom, so
    what runs next does not write into the picture."""
    cases = [
        ("a button", 'view [below text "top" button "q" [quit]]', ["Tab", "Enter"]),
        ("a timer, the caret in a field", 'view [below f: field 5 focus text "top" base 1x1 rate 4 on-time [quit]]', []),
    ]
    for what, code, keys in cases:
        pane = editor.Pane(code, width=40, height=12)
        try:
            pane.wait_text("top")
            pane.type(*keys)
            pane.check_restored()
            # The window's rows are written out to its width, the rest empty.
            rows = pane.screen()
            height = next(i for i, row in enumerate(rows) if row == "")
            editor.expect(pane.cursor(), (0, height), what)
        finally:
            pane.close()


def test_tab_moves_the_focus_once():
    """From the field, one Tab reaches the check box (Space toggles it), the
    next the list, the next OK."""
    lines = run(FORM, "=Ann", "Tab", "Space", "Tab", "Tab", "Enter", wait_for="Cancel")
    got = printed(lines, "result:")
    assert got.startswith('result: ["Ann" true "'), got


def test_cancel_and_escape():
    lines = run(FORM, "Tab", "Tab", "Tab", "Tab", "Enter", wait_for="Cancel")
    editor.expect(printed(lines, "result:"), "result: cancelled")
    lines = run(FORM, "=x", "Escape", wait_for="Cancel")
    editor.expect(printed(lines, "result:"), "result: none")


def test_reaction_follows_typing():
    code = """
view [f: field 10 t: text 12 react [t/text: uppercase form any [f/text ""]] button "Done" [unview]]
print ["mirror:" t/text]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("Done")
        pane.type("=hey")
        pane.wait_text("HEY")
        escape_prints(pane, "mirror:", "mirror: HEY")
    finally:
        pane.close()


def test_no_wait_returns_at_once():
    code = """
r: view/no-wait [text "Hello"]
n: length? system/view/screens/1/pane
unview
print ["no-wait" mold r n length? system/view/screens/1/pane]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        editor.expect(pane.wait_exit(), 0, "exit status")
        pane.check_restored()
        editor.expect(printed(pane.screen(joined=True), "no-wait"), "no-wait false 1 0")
    finally:
        pane.close()


LOG = """
log-file: clean-path %log.txt
log: func [x] [write/append log-file rejoin [form reduce x newline]]
"""


def log(pane):
    return [line for line in (pane.file("log.txt") or "").split("\n") if line]


def wait_log(pane, lines):
    pane.wait(lambda: log(pane) == lines, f"the log {lines}, not {log(pane)}")


def test_enter_in_fields_runs_their_actor():
    """Enter, and Ctrl-J, in a field run its enter actor (given as a bare
    block too); in a drop-down too; on a button Enter clicks it once."""
    code = LOG + """
view [
    f: field 10 [log ["field" f/text]]
    d: drop-down 6 on-enter [log "drop-down"]
    button "x" [log "x" unview]
]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("x")
        pane.type("=ab", "Enter")
        wait_log(pane, ["field ab"])
        pane.type("=c", "C-j")
        wait_log(pane, ["field ab", "field abc"])
        pane.type("Tab", "Enter")
        wait_log(pane, ["field ab", "field abc", "drop-down"])
        pane.type("Tab", "Enter")
        wait_log(pane, ["field ab", "field abc", "drop-down", "x"])
        pane.check_restored()
    finally:
        pane.close()


def test_a_second_window_over_one_made_without_waiting():
    """A window opened with view over one made by view/no-wait is drawn and
    takes the keys; when it closes the first is drawn again where it was. A
    group box there (it once read a screen of no cells) draws its frame."""
    code = LOG + """
view/no-wait [text "first"]
view [group-box "G" 12x3 [] button "x" [log "x" unview]]
log ["after" length? system/view/screens/1/pane]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("x")
        screen = "\n".join(pane.screen())
        assert "┌G" in screen and "first" not in screen, screen
        pane.type("Enter")
        wait_log(pane, ["x", "after 1"])
        pane.check_restored()
        screen = "\n".join(pane.screen())
        assert "first" in screen and "┌G" not in screen, screen
    finally:
        pane.close()


def test_the_first_drag_drops():
    """A loose face pressed, moved one cell and released runs on-drop at its
    new place, on the very first drag, inside a panel with room to spare."""
    code = LOG + """
view [panel 20x4 [base 3x1 "L" loose on-drop [log ["drop" face/offset]]]]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("L")
        pane.type("=\x1b[<0;3;3M\x1b[<32;4;3M\x1b[<0;4;3m")
        wait_log(pane, ["drop 2x1"])
        pane.type("Escape")
        pane.check_restored()
    finally:
        pane.close()


def test_no_position_answer_is_left_for_the_shell():
    """An actor that prints makes the GUI ask where the cursor is; when the
    window closes at once, the terminal's answer is read, not left for the
    shell that ran the script."""
    code = """
view [button "x" [print "bye" unview]]
"""
    pane = editor.Pane(code, width=60, height=16, leftover=True)
    try:
        pane.wait_text("x")
        pane.type("Enter")
        pane.check_restored()
        editor.expect(pane.file("leftover"), "", "input left unread")
    finally:
        pane.close()


def test_a_line_printed_without_its_end_stays_above_the_window():
    """Text an actor prints without a line end (two prins) stays on the
    screen: the window is drawn again on the next row, where a click still
    reaches its buttons; a whole line printed after it goes below it."""
    code = """
system/view/platform/mouse-event?: true
view [button "go" [prin "partial" prin " text"] button "line" [print "whole"] button "q" [unview]]
print "after"
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("line")
        pane.type("Enter")
        pane.wait_text("partial text")
        pane.type("Tab", "Enter")
        pane.wait_text("whole")
        pane.wait_text("q")
        row, column = column_of(pane, "q")
        editor.expect(column_of(pane, "partial text")[0] + 1, column_of(pane, "whole")[0], "the row of the line")
        assert row > column_of(pane, "whole")[0], pane.screen()
        pane.type(f"=\x1b[<0;{column + 1};{row + 1}M\x1b[<0;{column + 1};{row + 1}m")
        editor.expect(pane.wait_exit(), 0, "exit status")
        pane.check_restored()
        editor.expect(printed(pane.screen(joined=True), "partial"), "partial text")
    finally:
        pane.close()


def test_timers_run_through_a_wait():
    """A timer of a window made without waiting runs while the script waits,
    and its face is drawn anew; a wait in an actor keeps the window's timers
    (which cannot fire while an actor runs otherwise) and drawing going."""
    code = LOG + """
n: 0
view/no-wait [t: text "tick 0" rate 20 on-time [n: n + 1 t/text: rejoin ["tick " n]]]
loop 100 [wait 0.05 if n > 3 [break]]
log n
ask "next? "
unview
m: 0
view [
    s: text "step 0" rate 20 on-time [m: m + 1 s/text: rejoin ["step " m]]
    button "go" [m0: m loop 100 [wait 0.05 if m > (m0 + 3) [break]] log [m - m0 > 3 m] unview]
]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait(lambda: log(pane), "the first count")
        n = log(pane)[0]
        assert int(n) > 3, n
        pane.wait_text(f"tick {n}")
        pane.wait_text("next? ")
        pane.type("Enter")
        pane.wait_text("go")
        pane.type("Enter")
        pane.wait(lambda: len(log(pane)) == 2, "the second count")
        grew, m = log(pane)[1].split()
        editor.expect(grew, "true", "the timer fired in the actor's wait")
        pane.wait_text(f"step {m}")
        pane.check_restored()
    finally:
        pane.close()


def test_ctrl_c_ends_a_wait():
    """Ctrl-C during a wait that shows a window ends the wait at once and
    closes the GUI; the script goes on with the terminal as it was."""
    code = LOG + """
view/no-wait [text "waiting"]
wait 30
log "after"
wait 0.1
log "slept"
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("waiting")
        pane.type("C-c")
        wait_log(pane, ["after", "slept"])
        pane.check_restored()
    finally:
        pane.close()


def test_ask_in_an_action_leaves_the_window_its_terminal():
    """A line read by an action, while the window runs, leaves the terminal
    as the window had it: raw, with its mouse reporting and its cursor, so
    keys reach the window at once and the terminal echoes none of them. The
    window makes way for the prompt, which starts a line of its own, and the
    line read stays above what is printed next and the window drawn again."""
    code = """
system/view/platform/mouse-event?: true
view [f: field 10 button "ask" [x: ask "name? " print ["got" x]] button "q" [unview]]
print ["field:" mold f/text]
"""
    pane = editor.Pane(code, width=60, height=16)

    def terminal():
        tty = pane.tmux("display", "-p", "#{pane_tty}").strip()
        modes = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True).stdout
        return modes, pane.tmux("display", "-p", "#{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}")
    try:
        pane.wait_text("ask")
        pane.type("Tab")
        # On the button the window hides the cursor.
        pane.wait(lambda: terminal()[1].split()[2] == "0", "the focus on the button")
        before = terminal()
        assert "-icanon" in before[0] and "-echo" in before[0], before[0]
        editor.expect(before[1].split(), ["1", "1", "0"], "mouse reporting on, cursor hidden")
        pane.type("Enter")
        pane.wait(lambda: any(row.startswith("name? ") for row in pane.screen()), "the prompt at a line's start")
        pane.type("=bob", "Enter")
        pane.wait_text("got bob")
        rows = pane.screen()
        at = max(i for i, row in enumerate(rows) if row.startswith("got bob"))
        editor.expect(rows[at - 1].rstrip(), "name? bob", "the line read, above what was printed")
        pane.wait(lambda: any("ask" in row for row in pane.screen()[at + 1:]), "the window below them")
        pane.wait(lambda: terminal() == before, f"the window's terminal {before}, not {terminal()}")
        pane.type("BTab", "=zz")
        pane.wait_text("zz")
        escape_prints(pane, "field:", 'field: "zz"')
    finally:
        pane.close()


def test_request_file_and_dir_by_keys():
    """The requesters are windows of the GUI: Down and Enter in the folder
    list enter a sub-folder, Right goes to the files, Enter takes a name,
    and the action button gives the file; the folder requester the same
    way gives the folder."""
    code = LOG + """
make-dir/deep %pick/sub/
write %pick/a.txt "" write %pick/sub/c.txt ""
change-dir %pick/
log ["file" mold find request-file %pick/]
log ["dir" mold find request-dir %pick/]
"""
    # The requesters are large layouts: collecting at every tenth safe point
    # a build takes half a minute to lay out each, so this pane collects at
    # every fiftieth, as the rest of the suite does, and waits longer.
    stress = "KEM_GC_PERIOD=50; export KEM_GC_PERIOD;" if os.environ.get("KEM_GC_PERIOD") else ""
    pane = editor.Pane(code, width=80, height=36, shell_prefix=stress)
    slow = 4 * editor.TIMEOUT
    try:
        pane.wait_text(" Open ", slow)
        pane.type("Down", "Enter", "Right", "Enter")
        pane.wait_text("Selected:  c.txt")
        pane.type("Tab", "Tab", "Enter")
        wait_log(pane, ["file %pick/sub/c.txt"])
        pane.wait_text(" OK ", slow)
        pane.type("Down", "Enter", "Tab", "Tab", "Enter")
        wait_log(pane, ["file %pick/sub/c.txt", "dir %pick/sub/"])
        pane.check_restored()
    finally:
        pane.close()


def test_enter_in_an_empty_file_list_names_no_file():
    """Enter in a file list with no files leaves the Selected field empty, so
    Open gives no file rather than one named none."""
    code = """
make-dir/deep %empty/sub/
change-dir %empty/
print ["file:" mold request-file]
"""
    stress = "KEM_GC_PERIOD=50; export KEM_GC_PERIOD;" if os.environ.get("KEM_GC_PERIOD") else ""
    pane = editor.Pane(code, width=80, height=36, shell_prefix=stress)
    try:
        pane.wait_text(" Open ", 4 * editor.TIMEOUT)
        pane.type("Right", "Enter", "Tab", "Tab", "Enter")
        editor.expect(pane.wait_exit(), 0, "exit status")
        pane.check_restored()
        editor.expect(printed(pane.screen(joined=True), "file:"), "file: none")
    finally:
        pane.close()


def column_of(pane, text):
    """The row and column (in cells: a wide character takes two) where the
    text first shows on the screen."""
    for row, line in enumerate(pane.screen()):
        if text in line:
            before = line[:line.index(text)]
            return row, sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in before)
    raise AssertionError(f"{text!r} not on the screen:\n" + "\n".join(pane.screen()))


def test_a_field_edits_the_text_its_code_set():
    """Buttons replace the field's text: typing after a clear starts at its
    first column and may fill the field's width; after a shorter text the
    caret stands at its end."""
    code = """
view [
    f: field 20
    button "Clear" [f/text: copy ""]
    button "Short" [f/text: copy "ab"]
]
print ["field:" mold f/text]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("Short")
        pane.type("=hello world", "Tab", "Enter", "BTab", "BSpace", "=XY")
        pane.wait_text("XY")
        row, column = column_of(pane, "XY")
        pane.wait_cursor((column + 2, row))
        pane.type("=0123456789", "Left", "Left", "Left", "=-")
        pane.wait_text("XY0123456-789")
        pane.wait_cursor((column + 10, row))
        pane.type("Tab", "Tab", "Enter", "BTab", "BTab", "=c")
        pane.wait_text("abc ")
        escape_prints(pane, "field:", 'field: "abc"')
    finally:
        pane.close()


def test_wide_characters_keep_the_columns_of_a_row():
    """A wide character in a password field shows as a star and a blank, so
    the caret and the faces after it stay where they were (a click on OK
    still clicks it); a face drawn over half of a wide character starts at
    its own column."""
    code = """
view [p: field 12 password  button "OK" [unview]  return  text "below"]
print ["password:" mold p/text]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("below")
        ok = column_of(pane, "OK")
        pane.type("=a中中b")
        pane.wait_text("** * *")
        row, column = column_of(pane, "** * *")
        pane.wait_cursor((column + 6, row))
        editor.expect(column_of(pane, "OK"), ok, "where OK is drawn")
        pane.type(f"=\x1b[<0;{ok[1] + 1};{ok[0] + 1}M\x1b[<0;{ok[1] + 1};{ok[0] + 1}m")
        editor.expect(pane.wait_exit(), 0, "exit status")
        pane.check_restored()
        editor.expect(printed(pane.screen(joined=True), "password:"), 'password: "a中中b"')
    finally:
        pane.close()
    code = """
view [at 0x0 text 10 "中中中中中" at 1x0 text 4 "abcd" at 0x1 text 3 "|"]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("abcd")
        _, x = column_of(pane, "|")
        editor.expect(column_of(pane, "abcd")[1], x + 1, "the column of abcd")
        pane.type("Escape")
        pane.check_restored()
    finally:
        pane.close()


def test_list_items_take_one_row_each():
    """An item holding a line feed or an escape sequence shows them as
    pictures on its own row: the items after it keep their rows and a click
    on one selects it; the sequence colours nothing."""
    code = """
view [l: text-list 20x5 data ["one" "two^/lines" "th^[[31mree" "four"] button "x" [unview]]
print ["selected:" l/selected]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("four")
        row, column = column_of(pane, "one")
        editor.expect(column_of(pane, "two\u240alines"), (row + 1, column), "the second item")
        editor.expect(column_of(pane, "th\u241b[31mree"), (row + 2, column), "the third item")
        editor.expect(column_of(pane, "four"), (row + 3, column), "the last item")
        pane.type(f"=\x1b[<0;{column + 1};{row + 4}M\x1b[<0;{column + 1};{row + 4}m")
        colours = pane.tmux("capture-pane", "-p", "-e")
        assert not re.search(r"\x1b\[([0-9;]*;)?31[;m]", colours), colours
        escape_prints(pane, "selected:", "selected: 4")
    finally:
        pane.close()


def test_a_list_scrolled_down_shows_the_shorter_data_that_replaces_its_own():
    """Scrolled to the end of ten items, a list given two new ones shows
    both on its first rows, not an empty box."""
    code = """
view [
    l: text-list 12x4 data ["i1" "i2" "i3" "i4" "i5" "i6" "i7" "i8" "i9" "i10"] focus
    button "short" [l/data: ["new-a" "new-b"]]
]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("i4")
        pane.type(*["Down"] * 10)
        pane.wait_text("i10")
        top = column_of(pane, "i7")
        pane.type("Tab", "Enter")
        pane.wait_text("new-b")
        editor.expect(column_of(pane, "new-a"), top, "the first item")
        editor.expect(column_of(pane, "new-b"), (top[0] + 1, top[1]), "the second item")
        pane.type("Escape")
        pane.check_restored()
    finally:
        pane.close()


def test_a_picture_is_cut_at_the_edge_and_made_anew_for_a_new_size():
    """A picture reaching past the right edge of the terminal shows the
    part of each row that fits, on its own row; resized, it is drawn at its
    new size. Its upper half is opaque and its lower half transparent, so
    only its first row shows half blocks."""
    code = """
img: make image! [8x4 255.0.0]
repeat x 8 [repeat y 2 [img/(as-pair x y + 2): 0.0.0.255]]
view [
    at 0x0 text "top"
    at 26x0 p: image 8x2 img
    at 0x3 button "small" [p/size: 4x2 p/offset: 20x0]
]
"""
    pane = editor.Pane(code, width=30, height=16)
    try:
        pane.wait_text("small")
        row = column_of(pane, "top")[0]
        rows = lambda: [line.rstrip() for line in pane.screen()[row:row + 2]]
        editor.expect(rows(), ["top" + " " * 23 + "\u2584" * 4, ""], "the picture cut at the edge")
        pane.type("Enter")
        pane.wait(lambda: "\u2584" * 4 in pane.screen()[row][:24], "the picture moved")
        editor.expect(rows(), ["top" + " " * 17 + "\u2584" * 4, ""], "the picture at its new size")
        pane.type("Escape")
        pane.check_restored()
    finally:
        pane.close()


def test_a_pane_that_holds_its_own_face():
    """A panel put into its own pane (with auto-sync off, so that nothing
    refuses it) is drawn, walked by Tab, clicked and freed once each: the
    field inside it still takes keys (the click puts its caret after the
    "x"), and the window goes."""
    code = """
system/view/platform/mouse-event?: true
view/no-wait [p: panel [at 0x0 f: field 5 "x"] button "b"]
p/offset: 0x0
system/view/auto-sync?: false
append p/pane p
print "appended"
do-events
print ["after" mold f/text]
system/view/platform/destroy-view p/parent false
print ["freed" none? p/state none? f/state]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("appended")
        row = column_of(pane, "appended")[0] + 1
        pane.wait_text("x")
        pane.type("=a", "Tab", "Tab", f"=\x1b[<0;2;{row + 1}M\x1b[<0;2;{row + 1}m", "=b")
        pane.wait_text("xba")
        pane.type("C-c")
        editor.expect(pane.wait_exit(), 0, "exit status")
        pane.check_restored()
        lines = pane.screen(joined=True)
        editor.expect(printed(lines, "after"), 'after "xba"')
        editor.expect(printed(lines, "freed"), "freed true true")
    finally:
        pane.close()


def test_a_picture_with_transparent_lower_pixels_shows_upper_halves():
    """Where only the upper pixel of a cell is opaque, the cell shows an
    upper half block in that pixel's colour, not a lower half in the text's
    colour."""
    code = """
img: make image! [8x4 255.0.0]
repeat x 8 [img/(as-pair x 2): 0.0.0.255 img/(as-pair x 4): 0.0.0.255]
view [text "top" image 8x2 img]
"""
    pane = editor.Pane(code, width=40, height=16)
    try:
        pane.wait_text("top")
        row = column_of(pane, "top")[0]
        pane.wait(lambda: "\u2580" * 8 in pane.screen()[row + 1], "the second row")
        colours = pane.tmux("capture-pane", "-p", "-e").split("\n")[row]
        assert re.search("\x1b\\[38;(5;196|2;255;0;0)m(\u2580){8}", colours), repr(colours)
        editor.expect(pane.screen()[row].count("\u2584"), 0, "lower half blocks")
        pane.type("Escape")
        pane.check_restored()
    finally:
        pane.close()


def closes_and_goes_on(code, what, drive=lambda pane: None):
    """Runs code whose window is closed from inside the GUI (after drive has
    typed or resized): the script goes on to print "closed" and exits, the
    terminal restored."""
    pane = editor.Pane(code, width=60, height=16)
    try:
        drive(pane)
        editor.expect(pane.wait_exit(), 0, what)
        pane.check_restored()
        printed(pane.screen(joined=True), "closed")
    finally:
        pane.close()


def test_a_drawing_whose_code_closes_the_window():
    """A marker of a face's drawing, bound to an object whose change handler
    closes every window, runs while the frame is drawn: the faces after it
    are not drawn and the script goes on (freed faces were read once), for
    a plain face and for those that draw more after their drawing."""
    for face in ("base 5x2", "field 5 focus", "group-box 5x3 []"):
        code = f"""
o: make object! [m: none on-change*: func [word old new] [if block? :new [unview/all]]]
view [panel [{face} draw (bind [m: box 0x0 2x1] o) text "after"]]
print "closed"
"""
        closes_and_goes_on(code, face)


def test_focus_handlers_that_close_the_window():
    """A window closed by the handler of a focus change goes as unview
    would, whenever the change comes: the first focus while the window is
    made, Tab leaving a field, a field made to hold a string as it takes the
    focus. The script goes on (the backend once went on with the freed
    widgets)."""
    cases = [
        ("on focus while made", 'f: field 10 on-focus [unview] text "x"', []),
        ("on unfocus by Tab", 'f: field 10 on-unfocus [unview] button "b"', ["Tab"]),
        ("a reaction to the text a focus gives", 'button "b" f: field 10 text react [if string? f/text [unview]]',
         ["Tab"]),
    ]
    for what, faces, keys in cases:
        closes_and_goes_on(f"view [{faces}]\nprint \"closed\"", what, lambda pane: pane.type(*keys))


def test_a_resize_handler_that_closes_every_window():
    """The first of two windows closes both when the terminal is resized:
    the second, told of the new size next, is passed over and the script
    goes on."""
    code = """
view/no-wait [text "first"]
w1: last system/view/screens/1/pane
w1/actors: make object! [on-resize: func [face event] [unview/all]]
view [text "second"]
print "closed"
"""

    def resize(pane):
        pane.wait_text("second")
        pane.resize(50, 16)

    closes_and_goes_on(code, "exit status", resize)


def test_hidden_and_disabled_faces_never_take_the_focus():
    """The first focus skips a hidden button and a disabled field for the
    first face that can take keys; a click on the disabled field leaves the
    focus where it was, so typing, Tab and Enter still work."""
    code = """
system/view/platform/mouse-event?: true
view [
    button "Hid" hidden [print "hidden clicked"]
    d: field 6 "ro" disabled
    f: field 6
    button "OK" [print ["got" mold f/text mold d/text] unview]
]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("OK")
        pane.type("=ab")
        pane.wait_text(" ab")
        row, column = column_of(pane, "ro")
        pane.type(f"=\x1b[<0;{column + 1};{row + 1}M\x1b[<0;{column + 1};{row + 1}m", "=c")
        pane.wait_text(" abc")
        pane.type("Tab", "Enter")
        editor.expect(pane.wait_exit(), 0, "exit status")
        pane.check_restored()
        editor.expect(printed(pane.screen(joined=True), "got"), 'got "abc" "ro"')
    finally:
        pane.close()


def test_a_focused_face_that_is_disabled_or_hidden_gives_up_the_focus():
    """A button that disables itself, or hides itself, hands the focus to its
    window: a second Enter clicks nothing, Tab goes on to the field, and
    Escape still closes the window."""
    for change in ("enabled?", "visible?"):
        code = f"""
n: 0
view [f: field 6 button "Go" [n: n + 1 face/{change}: false]]
print ["after" n mold f/text]
"""
        pane = editor.Pane(code, width=60, height=16)
        try:
            pane.wait_text("Go")
            pane.type("Tab", "Enter", "Enter", "Tab", "=xy")
            pane.wait_text(" xy")
            escape_prints(pane, "after", 'after 1 "xy"', change)
        finally:
            pane.close()

def test_a_focused_face_taken_out_of_its_window_gives_up_the_focus():
    """A button that takes itself out of its window's pane hands the focus
    to the window: Tab goes on to the field and Escape closes the window."""
    code = """
view [f: field 6 button "Go" [remove find/same face/parent/pane face]]
print ["after" mold f/text]
"""
    pane = editor.Pane(code, width=60, height=16)
    try:
        pane.wait_text("Go")
        pane.type("Tab", "Enter")
        pane.wait(lambda: not any("Go" in line for line in pane.screen()), "the button gone")
        pane.type("Tab", "=xy")
        pane.wait_text(" xy")
        escape_prints(pane, "after", 'after "xy"')
    finally:
        pane.close()


if __name__ == "__main__":
    sys.exit(editor.run_tests([t for n, t in list(globals().items()) if n.startswith("test_")], sys.argv))
