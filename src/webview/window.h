// The one window "main": shown without a flash, hidden instead of closed,
// with its remembered bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/config.h"

namespace velotide {

// The remembered frame in physical pixels.
struct Bounds {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

// {"x":..,"y":..,"width":..,"height":..}: compact, no line break.
std::string bounds_json(const Bounds& b);
// The object in any key order (other keys ignored) or a four-element array;
// anything else is no bounds.
std::optional<Bounds> parse_bounds(const std::string& text);

// Where "window.json" lives; set by setup.
struct BoundsFile {
    std::string path;
};

// Creates the (hidden) floating window with its web view.
void create_main_window(App& app, const Context& ctx, const std::string& data_folder);
void handle_window_events(App& app);

void open_main(App& app);
// `time`: the X server time of the user's request (0: the server's current time).
void present(App& app, uint32_t time = 0);
void reveal(App& app);
void hide_window(App& app, bool restore);
void save_bounds(App& app);
// The native window's alpha, 0 to 1; main thread only.
void set_alpha(GtkWidget* window, double alpha);
void resize_window(App& app, double width, double height);

// Ends the web process and loads the page afresh, so that the kernel takes
// back everything the old page held (its script heap cannot be wiped). A
// visible window keeps a picture of the old page over the view until the new
// one has drawn (`page_drawn`). With `if_shown`, a page that has not been
// shown since it was loaded is left alone. Main thread only.
void discard_page(App& app, bool if_shown);
// The page has drawn its first settled state.
void page_drawn(App& app);

// "Only web and mail links open from here" unless http(s) or mailto.
std::optional<std::string> open_url_checked(const std::string& url);

}  // namespace velotide
