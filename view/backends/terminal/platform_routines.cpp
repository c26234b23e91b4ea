// The routine members of system/view/platform that reach the terminal
// backend: making, updating and freeing the widgets of faces, showing
// windows, the event loop, text measures and the requesters; and the
// backend's start-up.
#include "view/backends/terminal/platform_routines.h"
#include "runtime/collector/collector.h"
#include "runtime/core/errors.h"
#include "runtime/core/roots.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/interpreter/natives.h"
#include "view/backends/terminal/draw_dialect.h"
#include "view/backends/terminal/event_loop.h"
#include "view/backends/terminal/events.h"
#include "view/backends/terminal/face_values.h"
#include "view/backends/terminal/screen.h"
#include "view/backends/terminal/text_metrics.h"
#include "view/backends/terminal/timers.h"
#include "view/backends/terminal/widgets.h"

namespace kem::gui {

namespace {

Cell none_cell() { return Cell{TYPE_NONE, 0, 0, 0}; }

// A routine's result goes into args[0], over its first argument, so anything still needed from
// that argument has to be read or copied before this call.
Cell* answer_none(Cell* args) {
    make_none(args);
    return args;
}

// The error carries the datatype of the value and not the value itself. It does not come back, so
// callers need no return after it.
[[noreturn]] void invalid_type(const Cell* value) {
    Cell dt;
    make_datatype(&dt, type_of(value));
    fire(Err::script_invalid_type, dt);
}

struct FlagName {
    const char* name;
    uint32_t bit;
};
// Every word a face may use in its flags. Only four of them become widget bits in
// widget_flag_bits; the others are listed so that a face naming them is no error.
constexpr FlagName FLAG_NAMES[] = {
    {"all-over", 0x1},        {"focusable", 0x2},    {"tri-state", 0x20000},  {"scrollable", 0x40000},
    {"password", 0x80000},    {"no-sync", 0x100000}, {"fullscreen", 0x200000}, {"popup", 0x1000000},
    {"modal", 0x2000000},     {"resize", 0x4000000}, {"no-buttons", 0x8000000}, {"no-max", 0x10000000},
    {"no-min", 0x20000000},   {"no-title", 0x40000000}, {"no-border", 0x80000000},
};

// A word outside the table is a script error with that word as its argument, so a misspelt flag
// stops the caller instead of being passed over.
uint32_t flag_of_word(const Cell* word) {
    for (const FlagName& f : FLAG_NAMES) {
        if (word_is(word, gui_symbol(f.name))) return f.bit;
    }
    fire(Err::script_invalid_arg, *word);
}

// The face's `flags`: a word, or a block of words.
uint32_t get_flags(const Cell* flags) {
    // One word gives its bit alone; any value that is neither a word nor a block, none among them,
    // gives 0.
    if (is_type(flags, TYPE_WORD)) return flag_of_word(flags);
    if (!is_type(flags, TYPE_BLOCK)) return 0;
    uint32_t bits = 0;
    const int32_t n = block_rs_length(flags);
    // Bits are joined, so a repeated word changes nothing: [all-over focusable] gives 0x1 | 0x2 =
    // 0x3. An item that is not in the table ends the loop with an error.
    for (int32_t i = 0; i < n; i++) bits |= flag_of_word(block_rs_head(const_cast<Cell*>(flags)) + i);
    return bits;
}

// Only none and a false logic count as false; an integer 0 is true here.
bool truthy(const Cell* v) { return !(is_type(v, TYPE_NONE) || (is_type(v, TYPE_LOGIC) && v->data1 == 0)); }

// Turns the bits of FLAG_NAMES into the widget's own: [password focusable] reads as 0x80002 and
// gives WIDGET_PASSWORD | WIDGET_FOCUSABLE. Raises the error of get_flags for an unknown word.
uint32_t widget_flag_bits(const Cell* face) {
    const Cell flags = field_value(face, FACET_FLAGS);
    const uint32_t f = get_flags(&flags);
    uint32_t bits = 0;
    if (f & 0x2) bits |= WIDGET_FOCUSABLE;
    if (f & 0x1) bits |= WIDGET_ALL_OVER;
    if (f & 0x80000) bits |= WIDGET_PASSWORD;
    if (f & 0x200000) bits |= WIDGET_FULL_SCREEN;
    return bits;
}

// Both results are always written: a value that is neither a pair nor a 2D point gives 0 and 0, so
// callers need no check of their own.
void point_of_cell(const Cell* v, float* x, float* y) {
    *x = *y = 0;
    if (is_type(v, TYPE_PAIR)) {
        *x = float(pair_x(v));
        *y = float(pair_y(v));
    } else if (is_type(v, TYPE_POINT2D)) {
        *x = point_axis(v, 0);
        *y = point_axis(v, 1);
    }
}

// Builds the widget of one face under its parent and returns null when code run on the way has
// closed that parent. Type, flags, box and window record are filled in before construct_widget;
// focus, picture and timer come after it.
GuiWidget* make_view(const Cell* face, GuiWidget* parent) {
    const Cell type = field_value(face, FACET_TYPE);
    GuiWidget* w = make_widget(parent);
    // The resolved symbol is kept so that it can be compared with gui_symbol directly; a face
    // whose type is no word gets 0.
    w->type = is_type(&type, TYPE_WORD) ? symbol_resolve(type.data2) : 0;
    w->face = *face;
    const bool window = w->type == gui_symbol("window");
    w->flags = widget_flag_bits(face);
    Cell* offset = field_at(face, FACET_OFFSET);
    float ox = 0, oy = 0;
    if (offset) {
        // A window starts at its own origin, so 0x0 is written into the face's offset itself, not
        // only into the widget. update_view likewise ignores a window's offset.
        if (window) pair_set_in(offset, 0, 0);
        point_of_cell(offset, &ox, &oy);
    }
    const Cell size = field_value(face, FACET_SIZE);
    float sw, sh;
    point_of_cell(&size, &sw, &sh);
    if (is_type(&size, TYPE_PAIR)) w->flags |= WIDGET_PAIR_SIZE;
    const Cell visible = field_value(face, FACET_VISIBLE);
    const Cell enabled = field_value(face, FACET_ENABLED);
    // Only a logic true shows or enables the widget: none, or any other value, leaves it hidden or
    // disabled. The follow step of update_view keeps the same rule.
    if (!(is_type(&visible, TYPE_LOGIC) && visible.data1)) w->flags |= WIDGET_HIDDEN;
    if (!(is_type(&enabled, TYPE_LOGIC) && enabled.data1)) w->flags |= WIDGET_DISABLED;
    // The box is held as two corners: offset 2x1 with size 10x3 gives x1 2, y1 1, x2 12 and y2 4.
    w->x1 = ox;
    w->y1 = oy;
    w->x2 = ox + sw;
    w->y2 = oy + sh;
    if (window) {
        make_window_record(w);
        w->window->right = w->x2 - w->x1;
        w->window->bottom = w->y2 - w->y1;
    }
    construct_widget(w);
    // The code that set-up and the focus event run may close the window
    // being built: a widget whose parent went goes too, and its face gets
    // none (the window's freeing could not reach it, having no handle yet).
    const auto orphaned = [&] {
        // The widget may already have gone along with its parent, so it is destroyed only while it
        // is still alive.
        if (chain_alive(parent)) return false;
        if (widget_alive(w)) destroy_widget(w);
        return true;
    };
    if (orphaned()) return nullptr;
    if (parent) {
        // Only direct children of a window stretch its extent: in a window 80 wide, a child from
        // 70 to 90 moves right to 90. Widgets nested deeper leave it as it is.
        if (GuiWindow* win = is_window_widget(parent) ? parent->window.get() : nullptr) {
            win->left = std::min(win->left, w->x1);
            win->top = std::min(win->top, w->y1);
            win->right = std::max(win->right, w->x2);
            win->bottom = std::max(win->bottom, w->y2);
        }
        GuiWindow* win = window_of(w);
        if (win && flag_set(w, WIDGET_CARET)) win->caret_widgets++;
        // Focus goes to a widget that can take it only while the window has none focused, so later
        // siblings do not steal it during the build.
        if (win && !win->focused && can_take_focus(w)) set_focus(w, win);
        // set_focus can run event handlers too, so the check is made a second time before w is
        // used again.
        if (orphaned()) return nullptr;
        const Cell image = field_value(face, FACET_IMAGE);
        if (is_type(&image, TYPE_IMAGE)) image_to_cells(w, &image);
    }
    const Cell rate = field_value(face, FACET_RATE);
    // The timer is set last, past both orphan checks, so a widget that was dropped on the way
    // never gets one.
    if (!is_type(&rate, TYPE_NONE)) set_rate(w, &rate);
    return w;
}

// Carries the changed facets of a face over to its widget; a face without a widget is left alone.
// The face is copied and rooted first because the focus handlers and the widget's update can run
// code while it is still needed.
void update_view(const Cell* face_in) {
    const Cell face = *face_in;
    RootedCell keep(&face);
    GuiWidget* w = face_widget(&face);
    if (!w) return;
    Cell* state = field_at(&face, FACET_STATE);
    // The second item of the state block is a mask with one bit per facet index: a change of facet
    // 3 is bit 0x8. Without that item, or when it is no integer, no facet counts as changed.
    Cell* mask_cell = block_rs_length(state) >= 2 ? block_rs_head(state) + 1 : nullptr;
    const uint32_t mask = mask_cell && is_type(mask_cell, TYPE_INTEGER) ? uint32_t(cell_int(mask_cell)) : 0;
    // The mask is cleared before any work is done, so a bit set by code that runs further down
    // stays for the next update instead of being wiped.
    if (mask_cell) make_integer(mask_cell, 0);
    auto changed = [&](uint32_t facet) { return (mask & (1u << facet)) != 0; };
    if (changed(FACET_RATE)) {
        // The old timer goes first in every case, so a rate of none simply stops it and a new rate
        // does not add a second one.
        timer_remove(w);
        const Cell rate = field_value(&face, FACET_RATE);
        if (!is_type(&rate, TYPE_NONE)) set_rate(w, &rate);
    }
    if (changed(FACET_OFFSET) || changed(FACET_SIZE)) {
        // The present box is the starting value, so a facet that did not change keeps its part.
        // For a box from 2 to 12, a new offset of 5 alone gives 5 to 15.
        float ox = w->x1, oy = w->y1, sw = w->x2 - w->x1, sh = w->y2 - w->y1;
        if (changed(FACET_OFFSET)) {
            const Cell offset = field_value(&face, FACET_OFFSET);
            if (!is_window_widget(w)) point_of_cell(&offset, &ox, &oy);
        }
        if (changed(FACET_SIZE)) {
            const Cell size = field_value(&face, FACET_SIZE);
            point_of_cell(&size, &sw, &sh);
        }
        w->x1 = ox;
        w->y1 = oy;
        w->x2 = ox + sw;
        w->y2 = oy + sh;
        if (is_window_widget(w)) {
            // The window record keeps its left and top, and the new size is measured from there:
            // left 0 and width 80 give right 80.
            w->window->right = w->window->left + sw;
            w->window->bottom = w->window->top + sh;
        }
    }
    // The selected facet of a window names the face with the focus. None gives the focus to the
    // window itself, and a face without a widget changes nothing.
    if (changed(FACET_SELECTED) && is_window_widget(w)) {
        const Cell sel = field_value(&face, FACET_SELECTED);
        if (is_type(&sel, TYPE_NONE)) set_focus(w, w->window.get());
        else if (GuiWidget* f = face_widget(&sel)) set_focus(f, w->window.get());
        // The focus events' handlers may have closed the window.
        if (!widget_alive(w)) return;
    }
    // The facets and the bits have opposite senses: true clears the disabled or hidden bit, and
    // anything else sets it.
    auto follow = [&](uint32_t facet, uint32_t bit) {
        if (!changed(facet)) return;
        const Cell v = field_value(&face, facet);
        const bool on = is_type(&v, TYPE_LOGIC) && v.data1;
        if (on) w->flags &= ~bit;
        else w->flags |= bit;
    };
    follow(FACET_ENABLED, WIDGET_DISABLED);
    follow(FACET_VISIBLE, WIDGET_HIDDEN);
    // Keys never reach a disabled face, so a focus left on one (or on a
    // hidden one) would leave the keyboard dead: the window takes it back,
    // and Tab goes on from there.
    if (changed(FACET_ENABLED) || changed(FACET_VISIBLE)) {
        GuiWindow* win = window_of(w);
        if (win && win->focused && win->focused != win->widget && !can_take_focus(win->focused))
            set_focus(win->widget, win);
        if (!widget_alive(w)) return;
    }
    if (changed(FACET_FLAGS)) {
        // Only all-over and password follow a later change of flags; the focusable and full-screen
        // bits stay as make_view set them.
        const uint32_t bits = widget_flag_bits(&face);
        w->flags = (w->flags & ~uint32_t(WIDGET_ALL_OVER | WIDGET_PASSWORD)) |
                   (bits & (WIDGET_ALL_OVER | WIDGET_PASSWORD));
    }
    // A picture is made for the size of its box: a new size makes it anew.
    if (changed(FACET_IMAGE) || changed(FACET_SIZE)) {
        const Cell image = field_value(&face, FACET_IMAGE);
        // This is called whatever the facet holds, unlike in make_view, so that an image set to
        // none reaches image_to_cells as well.
        image_to_cells(w, &image);
    }
    // The field auto-sync? is false while the widget's update runs and gets its former value back
    // afterwards. It is looked up again after the call, because the earlier pointer is not relied
    // on across it.
    Cell* auto_sync = view_field("auto-sync?");
    const Cell saved = auto_sync ? *auto_sync : none_cell();
    if (auto_sync) make_logic(auto_sync, false);
    w->update(w);
    if ((auto_sync = view_field("auto-sync?"))) *auto_sync = saved;
    // The update may have ended the widget, so it is marked for drawing only if it is still alive.
    if (widget_alive(w)) mark_window_dirty(w);
}

// Measures the given string, or the face's own text when the value is none. Any other type is an
// error, while a face whose text is no string answers none.
Cell* r_size_text(Cell* args) {
    Cell text = args[1];
    if (is_type(&text, TYPE_NONE)) text = field_value(args, FACET_TEXT);
    else if (!is_type(&text, TYPE_STRING)) invalid_type(&args[1]);
    if (!is_type(&text, TYPE_STRING)) return answer_none(args);
    // The limit is the largest 32-bit signed integer, so in practice it does not bound the text.
    // The answer is the width and the number of lines as a point.
    const TextSize size = text_size(text_of_string(&text), 0x7FFFFFFF);
    point2D_make_at(args, float(size.width), float(size.lines));
    return args;
}

// Acts on two facets only: a change of pane always goes to update_view, a change of data only when
// the owner has a widget. Other words are accepted and do nothing.
Cell* r_on_change_facet(Cell* args) {
    const Cell owner = args[0];
    const Cell& word = args[1];
    if (word_is(&word, gui_symbol("pane"))) {
        update_view(&owner);
    } else if (word_is(&word, gui_symbol("data"))) {
        if (GuiWidget* w = face_widget(&owner)) {
            const Cell action = args[3];
            if (w->type == gui_symbol("text-list") && is_type(&args[4], TYPE_BLOCK)) {
                const bool shrinking = word_is(&action, gui_symbol("remove")) || word_is(&action, gui_symbol("take")) ||
                                       word_is(&action, gui_symbol("clear")) || word_is(&action, gui_symbol("move"));
                if (shrinking) {
                    const int32_t index = is_type(&args[5], TYPE_INTEGER) ? cell_int(&args[5]) : 0;
                    // The first shown item is moved back to the place of the change if it lies
                    // beyond it: top_item 20 with index 5 becomes 5. A missing or negative index
                    // counts as 0.
                    w->top_item = std::min(w->top_item, std::max(index, 0));
                    Cell* sel = field_at(&owner, FACET_SELECTED);
                    const int32_t part = is_type(&args[6], TYPE_INTEGER) ? cell_int(&args[6]) : 0;
                    const Cell data = field_value(&owner, FACET_DATA);
                    const int32_t len = is_type(&data, TYPE_BLOCK) ? block_rs_length(&data) : 0;
                    // The selection is cut to len - part and never goes below 0: with 10 items and
                    // a part of 3, a selection of 9 becomes 7 and one of 4 stays.
                    if (sel && is_type(sel, TYPE_INTEGER)) make_integer(sel, std::max(0, std::min(cell_int(sel), len - part)));
                }
            }
            update_view(&owner);
        }
    }
    return answer_none(args);
}

Cell* r_update_text(Cell* args) { return answer_none(args); }

// A terminal has no fonts: a change that would make a font anew (its name,
// size, style, angle or anti-aliasing) only lets the handle a font held go;
// colour and shadow are read where text is drawn.
Cell* r_update_font(Cell* args) {
    const int32_t field = is_type(&args[1], TYPE_INTEGER) ? cell_int(&args[1]) : -1;
    // The range test relies on the FONT_ constants from name to angle following one another; a
    // constant placed between them would count as a change of font too. A field that is no integer
    // is -1 and matches neither test.
    if ((field >= int32_t(FONT_NAME) && field <= int32_t(FONT_ANGLE)) || field == int32_t(FONT_ANTI_ALIAS)) {
        free_font(args);
        make_font();
    }
    return answer_none(args);
}

Cell* r_update_para(Cell* args) {
    update_para(args);
    return answer_none(args);
}

Cell* r_destroy_view(Cell* args) {
    const Cell face = args[0];
    RootedCell keep(&face);
    // Only a window that a waiting loop runs for ends that loop: a face taken
    // out of a pane, or a window opened without waiting, must not end the
    // wait of the view that shows it.
    const bool waited_for = truthy(&args[1]);
    // A face without a widget ends no loop, even when the second argument is true, so destroying
    // it twice posts no second quit.
    if (face_widget(&face)) {
        free_widget(&face);
        if (waited_for) post_quit_msg();
        if (!windows.empty()) mark_window_dirty(nullptr);
    }
    return answer_none(args);
}

Cell* r_detach_image(Cell* args) {
    ownership_unbind(args);
    return answer_none(args);
}

// Takes one face or a block of faces. In a block, a face whose state is no block is skipped, and
// an item that is no object is an error raised after the faces before it were updated.
Cell* r_update_view(Cell* args) {
    const Cell v = args[0];
    RootedCell keep(&v);
    if (is_type(&v, TYPE_BLOCK)) {
        const int32_t n = block_rs_length(&v);
        for (int32_t i = 0; i < n; i++) {
            const Cell f = block_rs_head(const_cast<Cell*>(&v))[i];
            if (!is_type(&f, TYPE_OBJECT)) invalid_type(&f);
            const Cell state = field_value(&f, FACET_STATE);
            if (is_type(&state, TYPE_BLOCK)) update_view(&f);
        }
    } else if (is_type(&v, TYPE_OBJECT)) {
        const Cell type = field_value(&v, FACET_TYPE);
        // A face of type screen is passed over without an error.
        if (!word_is(&type, gui_symbol("screen"))) update_view(&v);
    } else {
        invalid_type(&v);
    }
    return answer_none(args);
}

Cell* r_refresh_window(Cell* args) {
    mark_window_dirty(handle_widget(handle_value(args)));
    return answer_none(args);
}

Cell* r_redraw(Cell* args) {
    if (GuiWidget* w = face_widget(args)) mark_window_dirty(w);
    return answer_none(args);
}

Cell* r_show_window(Cell* args) {
    GuiWidget* w = handle_widget(handle_value(args));
    if (GuiWindow* win = window_of(w)) {
        show_window_record(win);
        // flush_screen returns early unless this is set, so without it the newly shown window
        // could stay undrawn until something else asks for a redraw.
        screen.needs_redraw = true;
    }
    return answer_none(args);
}

Cell* r_make_view(Cell* args) {
    const Cell face = args[0];
    RootedCell keep(&face);
    // An argument that is no handle, or a handle of 0, means a face without a parent, which is
    // built all the same.
    GuiWidget* parent = is_type(&args[1], TYPE_HANDLE) ? handle_widget(handle_value(&args[1])) : nullptr;
    // A parent handle whose widget is gone (kept in a face copied from a
    // closed one) makes nothing: the face would hang under no window, and
    // outlive every window's freeing with its timer still running.
    if (!parent && is_type(&args[1], TYPE_HANDLE) && handle_value(&args[1]) != 0) {
        handle_set_in(args, 0, HANDLE_CLASS_WINDOW);
        return args;
    }
    GuiWidget* w = make_view(&face, parent);
    // A null from make_view becomes a handle of 0, the same answer as for a parent that is gone.
    handle_set_in(args, w ? widget_handle(w) : 0, HANDLE_CLASS_WINDOW);
    return args;
}

Cell* r_draw_image(Cell* args) {
    // The commands run with no widget as their target; a value that is no image, or an image
    // without pixels, runs none of them.
    if (is_type(args, TYPE_IMAGE) && image_pixel_count(args) > 0) do_draw(nullptr, &args[1], false);
    return answer_none(args);
}

Cell* r_draw_face(Cell* args) {
    const Cell flags = field_value(args, FACET_FLAGS);
    // Nothing is drawn here, but reading the flags still raises the error for a word that is not
    // in FLAG_NAMES.
    get_flags(&flags);
    return answer_none(args);
}

Cell* r_do_event_loop(Cell* args) {
    // Read before the loop runs, because the answer overwrites the same cell.
    const bool no_wait = truthy(args);
    make_logic(args, do_events(no_wait));
    return args;
}

Cell* r_exit_event_loop(Cell* args) {
    post_quit_msg();
    return answer_none(args);
}

// There is no font to choose in a terminal: the font given stays as it is
// and the member answers nothing.
Cell* r_request_font(Cell* args) {
    make_unset(args);
    return args;
}

// Shared by the file and directory requesters: the helper gets the name or directory and the two
// logic arguments, while title and filter are passed as none. The answer is none when the helper
// is no function.
Cell* request(Cell* args, const char* helper) {
    const Cell fn = tui_helper(helper);
    const Cell name = args[1];
    Cell keep_flags[2] = {args[3], args[4]};
    Cell result = none_cell();
    if (is_type(&fn, TYPE_FUNCTION)) call_kem(fn, {none_cell(), name, none_cell(), keep_flags[0], keep_flags[1]}, &result);
    *args = result;
    return args;
}

Cell* r_request_file(Cell* args) { return request(args, "request-file"); }
Cell* r_request_dir(Cell* args) { return request(args, "request-dir"); }

Cell* r_text_box_metrics(Cell* args) {
    const Cell type = field_value(args, FACET_TYPE);
    if (!word_is(&type, gui_symbol("rich-text"))) fire(Err::script_face_type, type);
    const Cell text = field_value(args, FACET_TEXT);
    if (!is_type(&text, TYPE_STRING)) return answer_none(args);
    // The metrics go into a local first, since the call still reads the face in args[0] that the
    // answer will replace.
    const Cell out = text_box_metrics(args, &args[1], cell_int(&args[2]));
    *args = out;
    return args;
}

Cell* r_nothing(Cell* args) { return answer_none(args); }

Cell* r_support_dark_mode(Cell* args) {
    make_logic(args, false);
    return args;
}

Cell* r_focused_q(Cell* args) {
    GuiWidget* w = face_widget(args);
    make_logic(args, w && flag_set(w, WIDGET_FOCUSED));
    return args;
}

Cell* r_widget_data(Cell* args) {
    GuiWidget* w = face_widget(args);
    // Answers the index of the first shown item, or 0 for a face without a widget.
    make_integer(args, w ? w->top_item : 0);
    return args;
}

Cell* r_set_face_ui(Cell* args) {
    if (GuiWidget* w = face_widget(args)) w->text = args[1];
    return answer_none(args);
}

// `to image!` of a face: this backend draws in character cells and makes no
// picture of one; other objects are none of its business.
bool face_to_image(const Cell* object, Cell* out) {
    // False leaves the object to the caller; true says that out holds the answer, which is none
    // for every face.
    if (!is_face(object)) return false;
    make_none(out);
    return true;
}

} // namespace

// Each entry is a name, its argument spec and the function. The order in the spec is the order in
// args, so face is args[0] and ui is args[1].
const RoutineEntry TUI_ROUTINES[] = {
    {"focused?", "[face [object!] return: [logic!]]", r_focused_q},
    {"widget-data", "[face [object!] return: [integer!]]", r_widget_data},
    {"set-face-ui", "[face [object!] ui [string!]]", r_set_face_ui},
};
// The count is taken here, where the array's size is known; the header declares the array without
// one.
const size_t TUI_ROUTINE_COUNT = sizeof TUI_ROUTINES / sizeof TUI_ROUTINES[0];

// A change to a spec has to be matched in its function, which reads arguments by position: index
// and part of on-change-facet are args[5] and args[6].
const RoutineEntry BACKEND_PLATFORM_ROUTINES[] = {
    {"size-text", "[face [object!] value [any-type!] return: [point2D! none!]]", r_size_text},
    {"on-change-facet", "[owner word value action new index part]", r_on_change_facet},
    {"update-text", "[face]", r_update_text},
    {"update-font", "[font flags]", r_update_font},
    {"update-para", "[face flags]", r_update_para},
    {"destroy-view", "[face empty?]", r_destroy_view},
    {"detach-image", "[image]", r_detach_image},
    {"update-view", "[face]", r_update_view},
    {"refresh-window", "[hwnd [handle!]]", r_refresh_window},
    {"redraw", "[face [object!]]", r_redraw},
    {"show-window", "[hwnd [handle!]]", r_show_window},
    {"make-view", "[face [object!] parent [handle!] return: [handle!]]", r_make_view},
    {"draw-image", "[image [image!] cmds [block!]]", r_draw_image},
    {"draw-face", "[face [object!] cmds [block!]]", r_draw_face},
    {"do-event-loop", "[no-wait? [logic!] return: [logic!]]", r_do_event_loop},
    {"exit-event-loop", "[]", r_exit_event_loop},
    {"request-font", "[font [object!] selected mono? [logic!]]", r_request_font},
    {"request-file", "[title name filter save? [logic!] multi? [logic!]]", r_request_file},
    {"request-dir", "[title dir filter keep? [logic!] multi? [logic!]]", r_request_dir},
    {"text-box-metrics", "[box [object!] arg0 [any-type!] type [integer!]]", r_text_box_metrics},
    {"update-scroller", "[scroller [object!] flags [integer!]]", r_nothing},
    {"set-dark-mode", "[face [object!] dark? [logic!]]", r_nothing},
    {"support-dark-mode?", "[return: [logic!]]", r_support_dark_mode},
    {"toggle-GPU", "[]", r_nothing},
};
const size_t BACKEND_PLATFORM_ROUTINE_COUNT = sizeof BACKEND_PLATFORM_ROUTINES / sizeof BACKEND_PLATFORM_ROUTINES[0];

void backend_init() {
    // This comes first because it sets the colour mode from the environment, which the helper's
    // answer below may then replace.
    screen_init();
    const Cell fn = tui_helper("check-color-support");
    Cell mode;
    // If the helper is missing, fails or answers no integer, the mode from the environment stays.
    if (is_type(&fn, TYPE_FUNCTION) && call_kem(fn, {}, &mode) && is_type(&mode, TYPE_INTEGER)) {
        screen.color_mode = cell_int(&mode);
    }
    // Until a client is set, flush_screen has no window to ask for and draws nothing.
    install_screen_client();
    set_wait_passes(wait_passes);
    set_face_image(face_to_image);
}

} // namespace kem::gui
