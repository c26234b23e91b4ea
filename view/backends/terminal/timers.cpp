#include "view/backends/terminal/timers.h"
#include <cstdint>
#include <memory>
#include <vector>
#include "runtime/core/errors.h"
#include "runtime/datatypes/time.h"
#include "view/backends/terminal/events.h"

namespace kem::gui {

namespace {

std::vector<std::unique_ptr<TimerRecord>> timers;

// The walks of the passes running (a callback that waits runs passes inside
// its own): a record taken off the list moves their places with it.
struct Walk {
    size_t at;          // the record being advanced
    size_t end;         // past the records there were when the pass began
    bool current_gone;  // the record at `at` was taken off in its callback
};
std::vector<Walk*> walks;

void rate_callback(void* data) { send_event(EV_TIME, static_cast<GuiWidget*>(data), 0); }

} // namespace

void timer_add(void* data, uint32_t interval, void (*callback)(void*), bool one_shot) {
    auto t = std::make_unique<TimerRecord>();
    t->one_shot = one_shot;
    t->interval = interval;
    t->data = data;
    t->callback = callback;
    timers.push_back(std::move(t));
}

void timer_remove(void* data) {
    for (size_t i = timers.size(); i-- > 0;) {
        if (timers[i]->data != data) continue;
        for (Walk* w : walks) {
            if (i < w->end) w->end--;
            if (i < w->at) w->at--;
            else if (i == w->at) w->current_gone = true;
        }
        timers.erase(timers.begin() + ptrdiff_t(i));
        return;
    }
}

void timers_tick(uint32_t ms) {
    // Records added by a callback wait for the next pass.
    Walk walk{0, timers.size(), false};
    walks.push_back(&walk);
    struct Leave {
        ~Leave() { walks.pop_back(); }
    } leave;
    while (walk.at < walk.end) {
        TimerRecord* t = timers[walk.at].get();
        // A timer whose callback waits does not fire again inside that wait.
        if (!t->firing) {
            t->elapsed = ms > UINT32_MAX - t->elapsed ? UINT32_MAX : t->elapsed + ms;
            if (!t->done && t->elapsed >= t->interval) {
                t->elapsed = 0;
                if (t->one_shot) t->done = true;
                t->firing = true;
                walk.current_gone = false;
                struct Fired {
                    const Walk& walk;
                    TimerRecord* t;
                    ~Fired() {
                        if (!walk.current_gone) t->firing = false;
                    }
                } fired{walk, t};
                t->callback(t->data);
                // Taken off: the next record has come to its place.
                if (walk.current_gone) continue;
            }
        }
        walk.at++;
    }
}

size_t timer_count() { return timers.size(); }
void timers_clear() { timers.clear(); }

void set_rate(GuiWidget* w, const Cell* rate) {
    if (is_type(rate, TYPE_NONE)) {
        timer_remove(w);
        return;
    }
    if (is_type(rate, TYPE_INTEGER) && cell_int(rate) > 0) {
        timer_add(w, uint32_t(1000 / cell_int(rate)), rate_callback);
        return;
    }
    if (is_type(rate, TYPE_TIME)) {
        const double seconds = time_get(rate);
        if (seconds > 0) {
            // A period beyond what the record holds waits as long as it can,
            // rather than coming round as a short one.
            const double ms = seconds * 1000;
            timer_add(w, ms >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(ms), rate_callback);
            return;
        }
    }
    fire(Err::script_invalid_facet_type, *rate);
}

} // namespace kem::gui
