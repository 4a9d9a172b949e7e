// The screen scan and capture against a real X server: run under Xvfb with
// a screen wider than the capture limit. Codes are drawn in windows of
// their own; extra monitors are RandR monitors laid over the one output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

// Before Xlib, whose macros (None) clash with its names.
#include "qr_images.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "commands/commands.h"
#include "device_key/device.h"
#include "devicekey.h"
#include "platform/x11/screen.h"
#include "platform/x11/typing.h"
#include "core/state.h"
#include "test_util.h"

namespace {

using namespace velotide;
using namespace velotide::testing;
using namespace std::chrono_literals;

// The two texts differ, so a result tells which code was read. In byte order kA sorts before kB
// ('E' before 'O'), which the sorted comparison below relies on.
const std::string kA = "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";
const std::string kB = "otpauth://totp/Other:bob?secret=GEZDGNBVGY3TQOJQ&digits=8";

// This is GDK's own connection, so gtk_init_check in main must have succeeded before a helper here
// is used.
Display* xdpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
int screen_width() { return DisplayWidth(xdpy(), DefaultScreen(xdpy())); }
int screen_height() { return DisplayHeight(xdpy(), DefaultScreen(xdpy())); }

// Serves the main loop for at least the given time, even when it is idle. The inner loop drains
// what is pending without blocking, and the short sleep keeps the wait from spinning.
void pump(std::chrono::milliseconds for_) {
    auto end = std::chrono::steady_clock::now() + for_;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
}

// RandR monitors over the screen for one test; the first takes the output,
// so that exactly these are listed.
class Monitors {
public:
    // `primary` is an index into `rects`; -1 marks none as primary. The rectangles may overlap or
    // leave parts of the screen uncovered, and some tests need exactly that.
    explicit Monitors(const std::vector<x11::DisplayRect>& rects, int primary = -1) {
        Window root = DefaultRootWindow(xdpy());
        XRRScreenResources* res = XRRGetScreenResources(xdpy(), root);
        for (size_t i = 0; i < rects.size(); ++i) {
            // The count is the number of outputs the structure has room for. The first monitor
            // gets one slot, filled below; the others have none, so outputs[0] must not be written
            // for them.
            XRRMonitorInfo* m = XRRAllocateMonitor(xdpy(), i == 0 ? 1 : 0);
            std::string name = "velotide-test-" + std::to_string(i);
            m->name = XInternAtom(xdpy(), name.c_str(), False);
            m->primary = static_cast<int>(i) == primary;
            m->x = rects[i].x, m->y = rects[i].y, m->width = rects[i].width, m->height = rects[i].height;
            // The size in millimetres is a quarter of the pixels, so 1800 pixels become 450 mm,
            // about 100 dots per inch.
            m->mwidth = rects[i].width / 4, m->mheight = rects[i].height / 4;
            if (i == 0) m->outputs[0] = res->outputs[0];
            XRRSetMonitor(xdpy(), root, m);
            // The atom is kept because XRRDeleteMonitor identifies a monitor by its name.
            names_.push_back(m->name);
            XFree(m);
        }
        XRRFreeScreenResources(res);
        // Xlib buffers requests. The sync makes the server handle them before a capture on another
        // connection lists the monitors.
        XSync(xdpy(), False);
    }
    // The monitors live in the X server and would outlast the test, changing what later tests
    // capture, so they are deleted and the deletion is synced.
    ~Monitors() {
        for (Atom name : names_) XRRDeleteMonitor(xdpy(), DefaultRootWindow(xdpy()), name);
        XSync(xdpy(), False);
    }

private:
    std::vector<Atom> names_;
};

// The root window as destination makes x and y screen coordinates, and None as source makes the
// move unconditional. The sync puts the pointer in place before a command asks for it.
void point_at(int x, int y) {
    XWarpPointer(xdpy(), None, DefaultRootWindow(xdpy()), 0, 0, 0, 0, x, y);
    XSync(xdpy(), False);
}

// The window's _NET_WM_WINDOW_OPACITY as a fraction; 1 when unset.
double opacity(GtkWidget* window) {
    // A widget that was not realized has no GdkWindow and so no property; it counts as opaque.
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return 1;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    double out = 1;
    // Xlib hands over 32-bit properties as an array of unsigned long, which may be 64 bits wide,
    // so the value is masked to its low 32 bits. 0xffffffff gives 1 and 0 gives 0.
    if (XGetWindowProperty(xdpy(), GDK_WINDOW_XID(gdk), XInternAtom(xdpy(), "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                           False, XA_CARDINAL, &type, &format, &n, &left, &data) == Success &&
        data && n == 1)
        out = static_cast<double>(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL) / 0xffffffffUL;
    if (data) XFree(data);
    return out;
}

// Reads the codes in the files directly through the module's C interface, so a test can check a
// picture without the command under test. The reply is copied by its length before devicekey_free
// takes the buffer back. A reply object without payloads yields null, which differs from the lists
// the tests expect.
json module_detect(const std::vector<std::string>& paths) {
    std::string text = nlohmann::json{{"op", "detect_qr"}, {"paths", paths}}.dump();
    uint8_t* reply = nullptr;
    intptr_t len = 0;
    devicekey_call(reinterpret_cast<const uint8_t*>(text.data()), static_cast<intptr_t>(text.size()), &reply, &len);
    std::string out(reinterpret_cast<char*>(reply), static_cast<size_t>(len));
    devicekey_free(reply);
    return json::parse(out)["payloads"];
}

// Takes the size from the image file without decoding the pixels. A file that cannot be opened
// leaves 0 by 0, which fails the size comparisons.
std::pair<int, int> png_size(const std::string& path) {
    int w = 0, h = 0;
    gdk_pixbuf_get_file_info(path.c_str(), &w, &h);
    return {w, h};
}

// Fixture for the screen commands. TMPDIR points into tmp_, so the commands' scan folders land
// there and TearDown can see whether one was left behind. Pictures the tests write themselves go
// to pictures_, where they do not disturb that check.
class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        app_.manage(std::make_shared<Asked>());
        // A fixed start for the pointer: the capture picks its monitor by it, and an earlier test
        // may have left it elsewhere.
        point_at(1, 1);
    }
    void TearDown() override {
        // Windows still listed in shown_ or app_.window are destroyed here. A test that destroys
        // one itself must clear the entry too, or it would be destroyed twice.
        for (GtkWidget* w : shown_) gtk_widget_destroy(w);
        if (app_.window) gtk_widget_destroy(app_.window);
        app_.window = nullptr;
        pump(50ms);
        // This runs after failing commands as well, so cleanup on the error paths is checked by
        // the same line.
        EXPECT_TRUE(names_in(tmp_.path()).empty()) << "the scan folder remains";
    }

    // Invokes the command and serves the main loop until it answers;
    // `watch` runs at every turn meanwhile.
    Reply run(const std::string& name, const std::function<void()>& watch = {}) {
        // The promise is shared with the resolver because an answer may come after the deadline,
        // when this function has already returned.
        auto p = std::make_shared<std::promise<Reply>>();
        auto f = p->get_future();
        dispatch(app_, Invocation{name, json::object(), Resolver([p](const Reply& r) { p->set_value(r); })}, {});
        auto end = std::chrono::steady_clock::now() + 30s;
        while (f.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            // The watch samples once per turn, after pending events were handled. A state that
            // comes and goes within one turn passes unseen.
            if (watch) watch();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(f.wait_for(0s), std::future_status::ready) << name << " never answered";
        // The state is asked again because get() on an unanswered future would block for good.
        // After a timeout the caller gets a failed reply instead.
        return f.wait_for(0s) == std::future_status::ready ? f.get() : Reply::failure("no answer");
    }

    // A borderless window at (x, y) showing the code, drawn before it returns.
    void show_code(const std::string& text, int x, int y, int module = 4) {
        GdkPixbuf* picture = symbol(text, module);
        // A popup bypasses the window manager, so it is neither decorated nor moved and the code
        // lies exactly at x, y.
        GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_container_add(GTK_CONTAINER(win), gtk_image_new_from_pixbuf(picture));
        // The image widget holds its own reference, so the local one can go.
        g_object_unref(picture);
        gtk_window_move(GTK_WINDOW(win), x, y);
        bool drawn = false;
        // Connected after the default handler, the flag is set once the picture has been painted.
        // Returning FALSE lets the drawing go on as usual.
        g_signal_connect_after(win, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
                                   *static_cast<bool*>(d) = true;
                                   return FALSE;
                               }),
                               &drawn);
        gtk_widget_show_all(win);
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!drawn && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
        // Drawn by GTK does not mean shown by the server: the sync and the short pump let the
        // pixels arrive before a capture reads them.
        gdk_display_sync(gdk_display_get_default());
        pump(50ms);
        // The handler holds the address of a local variable. A redraw after this function returned
        // would write to a dead stack slot, so the handler is removed first.
        g_signal_handlers_disconnect_matched(win, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &drawn);
        ASSERT_TRUE(drawn);
        shown_.push_back(win);
    }

    // The app's own window, shown or not.
    void own_window(bool shown) {
        // The old pointer is overwritten without destroying its window, so callers in a loop
        // destroy and clear it first.
        app_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(app_.window), 200, 200);
        // 200 pixels wide and placed 300 from the right and bottom edges, the window stays on the
        // screen and away from the codes near the top left.
        gtk_window_move(GTK_WINDOW(app_.window), screen_width() - 300, screen_height() - 300);
        if (shown) {
            gtk_widget_show_all(app_.window);
            pump(100ms);
        }
    }

    // The decoded picture of a capture answer, written to a file.
    std::string picture_of(const Reply& r) {
        const std::string prefix = "data:image/png;base64,";
        EXPECT_TRUE(r.ok) << r.value.dump();
        if (!r.ok || !r.value.is_string()) return "";
        std::string address = r.value.get<std::string>();
        EXPECT_EQ(address.rfind(prefix, 0), 0u);
        gsize n = 0;
        guchar* bytes = g_base64_decode(address.substr(prefix.size()).c_str(), &n);
        // The counter gives each capture of a test its own file, so a later one does not overwrite
        // an earlier.
        std::string path = pictures_.path() + "/capture-" + std::to_string(++captures_) + ".png";
        // The length is passed along because PNG data contains zero bytes, which would cut off a C
        // string.
        write_text(path, std::string(reinterpret_cast<char*>(bytes), n));
        g_free(bytes);
        return path;
    }

    App app_;
    TempDir tmp_, pictures_;
    // Members are built in the order they are declared, so tmp_ must stay above this line, which
    // reads its path.
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
    std::vector<GtkWidget*> shown_;
    int captures_ = 0;
};

TEST_F(Screen, ScanFindsTheCodesOnTheScreen) {
    show_code(kA, 100, 100);
    show_code(kB, 1400, 400, 5);
    Reply r = run("scan_screen");
    ASSERT_TRUE(r.ok) << r.value.dump();
    auto texts = r.value.get<std::vector<std::string>>();
    // The order of codes within one picture is not part of what this test demands, so the texts
    // are sorted first.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{kA, kB}));
}

TEST_F(Screen, ScanOfAnEmptyScreenAnswersNoText) {
    Reply r = run("scan_screen");
    EXPECT_TRUE(r.ok);
    // Finding nothing is a success with an empty list, distinct from a failed scan.
    EXPECT_EQ(r.value, json::array());
}

TEST_F(Screen, EveryMonitorIsScannedAndACodeOnTwoIsOneText) {
    // The monitors meet at x = 1800. kA is drawn on both, kB on the second. The comparison is
    // unsorted: kA comes first from the first monitor, and its second sighting adds nothing.
    Monitors m({{0, 0, 1800, 1200}, {1800, 0, 1200, 1200}});
    show_code(kA, 100, 100);
    show_code(kB, 1900, 100);
    show_code(kA, 2300, 600);
    Reply r = run("scan_screen");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, json({kA, kB}));
}

TEST_F(Screen, OneFilePerMonitorPrimaryFirst) {
    // The third rectangle lies inside the first, so overlapping monitors must still get a file
    // each. The sizes all differ, which lets the picture size tell which monitor a file shows.
    const std::vector<x11::DisplayRect> rects = {{0, 0, 1800, 1200}, {1800, 0, 1200, 1200}, {0, 0, 600, 400}};
    for (int primary : {-1, 1}) {
        Monitors m(rects, primary);
        TempDir folder;
        show_code(kB, 1900, 100);
        desktop::Screenshots::Shots shots = desktop::platform().screenshots->capture_screens(folder.path());
        ASSERT_FALSE(shots.error) << *shots.error;
        ASSERT_EQ(shots.paths.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(shots.paths[i], folder.path() + "/screen-" + std::to_string(i) + ".png");
        std::vector<x11::DisplayRect> order = rects;
        // With the second monitor primary the expected sizes are 1800x1200 and 1200x1200
        // exchanged, then 600x400. The code at x = 1900 lies on the second monitor, so it is
        // expected in file 0 then, and in file 1 without a primary.
        if (primary == 1) std::swap(order[0], order[1]);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(png_size(shots.paths[i]), std::make_pair(order[i].width, order[i].height)) << i;
        EXPECT_EQ(module_detect({shots.paths[primary == 1 ? 0 : 1]}), json({kB}));
    }
}

TEST_F(Screen, CaptureIsScaledToTheLimitWithTheScreensAspect) {
    // On a narrower screen nothing would need scaling, and the test would prove nothing.
    ASSERT_GT(screen_width(), 2400) << "run with a screen wider than 2400 pixels";
    // Larger modules keep the code readable after the scaling. On a screen 3000 wide the factor is
    // 0.8, which turns 8 pixels into 6.4.
    show_code(kA, 1000, 300, 8);
    std::string path = picture_of(run("capture_screen_png"));
    auto [w, h] = png_size(path);
    EXPECT_EQ(std::max(w, h), 2400);
    // Whole pixel sizes cannot hold the ratio exactly, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(screen_width()) / screen_height(), 0.01);
    EXPECT_EQ(module_detect({path}), json({kA}));
}

struct PointerCase {
    int x, y;
    int width, height;  // of the display captured
    std::string text;   // the code on it
};

TEST_F(Screen, CaptureTakesTheMonitorUnderThePointer) {
    // The third part of the screen belongs to no monitor: the first is taken.
    Monitors m({{0, 0, 1200, 1200}, {1200, 0, 1000, 1200}});
    show_code(kA, 100, 100);
    show_code(kB, 1300, 100);
    // The second monitor covers x from 1200 to 2199. So (2199, 1199) is its last pixel and still
    // counts as inside, while x = 2600 is past both and falls back to the first.
    for (const auto& c : std::vector<PointerCase>{{1500, 600, 1000, 1200, kB},
                                                  {10, 10, 1200, 1200, kA},
                                                  {2199, 1199, 1000, 1200, kB},
                                                  {2600, 600, 1200, 1200, kA}}) {
        point_at(c.x, c.y);
        std::string path = picture_of(run("capture_screen_png"));
        EXPECT_EQ(png_size(path), std::make_pair(c.width, c.height)) << c.x << "," << c.y;
        EXPECT_EQ(module_detect({path}), json({c.text})) << c.x << "," << c.y;
    }
}

TEST_F(Screen, VisibleWindowIsTransparentWhileCapturingAndRestoredAfter) {
    for (const char* command : {"scan_screen", "capture_screen_png"}) {
        own_window(true);
        double lowest = 1;
        // Keeps the lowest opacity seen in any turn. It must reach 0 during the command and be 1
        // again once the answer is there.
        Reply r = run(command, [&] { lowest = std::min(lowest, opacity(app_.window)); });
        EXPECT_TRUE(r.ok) << command << " " << r.value.dump();
        EXPECT_EQ(lowest, 0) << command;
        EXPECT_EQ(opacity(app_.window), 1) << command;
        EXPECT_TRUE(gtk_widget_get_visible(app_.window)) << command;
        gtk_widget_destroy(app_.window);
        app_.window = nullptr;
    }
}

// The window at its place on the screen, as the X server has it.
std::pair<int, int> placed(GtkWidget* window) {
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(xdpy(), GDK_WINDOW_XID(gtk_widget_get_window(window)), DefaultRootWindow(xdpy()), 0, 0, &x,
                          &y, &child);
    return {x, y};
}

// IsViewable needs all ancestors mapped as well, so this is stricter than GTK's visible flag,
// which speaks for the widget alone.
bool viewable(GtkWidget* window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(xdpy(), GDK_WINDOW_XID(gtk_widget_get_window(window)), &a) && a.map_state == IsViewable;
}

// No compositor runs here, so only the pixels tell whether the window was
// out of the picture: a code under it must be read.
TEST_F(Screen, CodeUnderTheOwnWindowIsReadAndTheWindowComesBack) {
    for (const char* command : {"scan_screen", "capture_screen_png"}) {
        SCOPED_TRACE(command);
        show_code(kA, 400, 300);
        app_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(app_.window), 320, 320);
        // At (380, 280) and 320 pixels square, the window starts 20 pixels left of and above the
        // code at (400, 300) and lies over it.
        gtk_window_move(GTK_WINDOW(app_.window), 380, 280);
        gtk_widget_show_all(app_.window);
        gdk_display_sync(gdk_display_get_default());
        pump(200ms);
        ASSERT_TRUE(viewable(app_.window));
        const auto before = placed(app_.window);
        point_at(500, 400);
        TempDir shot;
        // A control shot: the code must be unreadable while the window is there. Otherwise reading
        // it later would not show that the window had left.
        ASSERT_EQ(x11::capture_rect({0, 0, 1000, 800}, shot.path() + "/covered.png"), std::nullopt);
        ASSERT_EQ(module_detect({shot.path() + "/covered.png"}), json::array()) << "the window does not cover the code";

        bool left = false;
        // Remembers whether the window was unmapped in any turn; a single sighting is enough.
        Reply r = run(command, [&] { left = left || !viewable(app_.window); });
        ASSERT_TRUE(r.ok) << r.value.dump();
        if (std::string(command) == "scan_screen") EXPECT_EQ(r.value, json({kA}));
        else EXPECT_EQ(module_detect({picture_of(r)}), json({kA}));
        EXPECT_TRUE(left);
        // These checks follow with no pump in between, so the window must be back in its place
        // when the answer arrives, not some time later.
        EXPECT_TRUE(gtk_widget_get_visible(app_.window));
        EXPECT_TRUE(viewable(app_.window)) << "answered before the window was back";
        EXPECT_EQ(placed(app_.window), before);
        EXPECT_EQ(opacity(app_.window), 1);
        gtk_widget_destroy(app_.window);
        app_.window = nullptr;
        // The code is drawn anew for the second command. Clearing the list keeps TearDown from
        // destroying these windows again.
        for (GtkWidget* w : shown_) gtk_widget_destroy(w);
        shown_.clear();
        pump(50ms);
    }
}

TEST_F(Screen, HiddenWindowIsLeftAlone) {
    for (const char* command : {"scan_screen", "capture_screen_png"}) {
        own_window(false);
        Reply r = run(command);
        EXPECT_TRUE(r.ok) << command << " " << r.value.dump();
        EXPECT_FALSE(gtk_widget_get_visible(app_.window)) << command;
        // Not being realized is the stronger check: hiding and showing the window, or setting its
        // opacity, could leave it invisible again but would have created its X window.
        EXPECT_FALSE(gtk_widget_get_realized(app_.window)) << command << ": touched";
        gtk_widget_destroy(app_.window);
        app_.window = nullptr;
    }
}

TEST_F(Screen, FolderFailureIsTheAnswerAndTheWindowIsRestored) {
    // Replaces the fixture's TMPDIR for this test with a folder that does not exist, so no scan
    // folder can be created in it.
    ScopedEnv gone("TMPDIR", (tmp_.path() + "/gone").c_str());
    own_window(true);
    Reply scan = run("scan_screen");
    EXPECT_FALSE(scan.ok);
    EXPECT_EQ(scan.value["code"], "failed") << scan.value.dump();
    EXPECT_TRUE(scan.value["message"].is_string() && !scan.value["message"].get<std::string>().empty());
    Reply capture = run("capture_screen_png");
    EXPECT_FALSE(capture.ok);
    // The scan answers its error as an object with code and message, the capture as a bare string;
    // both carry the same text.
    EXPECT_EQ(capture.value, scan.value["message"]) << "the same text, plain";
    EXPECT_EQ(opacity(app_.window), 1);
}

TEST_F(Screen, CaptureFailureIsTheAnswerAndTheFolderIsRemoved) {
    // The capture connects to the display the session names.
    ScopedEnv broken("DISPLAY", ":4242");
    Reply scan = run("scan_screen");
    EXPECT_FALSE(scan.ok);
    // The prefixes show where each command stopped: the scan while listing the displays, the
    // capture while taking the picture.
    EXPECT_EQ(scan.value.dump(), R"({"code":"failed","message":"displays: cannot open display \":4242\""})");
    Reply capture = run("capture_screen_png");
    EXPECT_FALSE(capture.ok);
    EXPECT_EQ(capture.value, R"(capture: cannot open display ":4242")");
}

TEST_F(Screen, NoDisplayCapturedIsAFailureNotAnEmptyScreen) {
    Monitors m({{0, 0, 1500, 1200}, {1500, 0, 1500, 1200}});
    // The target folder does not exist, so writing fails for both monitors. The result must then
    // be an error that names the first file, not an empty list that looks like a screen without
    // codes.
    desktop::Screenshots::Shots shots = desktop::platform().screenshots->capture_screens(tmp_.path() + "/gone");
    EXPECT_TRUE(shots.paths.empty());
    ASSERT_TRUE(shots.error);
    EXPECT_EQ(shots.error->rfind("capture: ", 0), 0u) << *shots.error;
    EXPECT_NE(shots.error->find("screen-0.png"), std::string::npos) << *shots.error;
}

// Monitors listed before the screen shrank lie partly outside it: their
// capture fails and the process goes on.
TEST_F(Screen, AreaOutsideTheScreenFailsTheCaptureNotTheProcess) {
    const int w = screen_width(), h = screen_height();
    const std::string path = pictures_.path() + "/shot.png";
    // One column too wide, 10 pixels over the right edge, one row over the bottom (h - 1 + 2 = h +
    // 1), wholly outside, and a negative start. Together they test each edge the area can cross
    // except the top.
    for (const x11::DisplayRect& r : std::vector<x11::DisplayRect>{
             {0, 0, w + 1, h}, {w - 10, 0, 20, 20}, {0, h - 1, 10, 2}, {w, h, 1, 1}, {-1, 0, 10, 10}}) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                     std::to_string(r.height));
        std::optional<std::string> failure = x11::capture_rect(r, path);
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, "capture: the screen no longer holds that display");
        // A refused area must not leave an empty or partial picture behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The same connection path still captures what is inside.
    EXPECT_EQ(x11::capture_rect({w - 10, h - 10, 10, 10}, path), std::nullopt);
    // This area ends exactly at w and h, so it touches both edges without crossing them and must
    // be accepted.
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Without the toolkit's lenient X error handler, an X error ends the
// process: the capture must not cause one.
TEST(ScreenCapture, AreaOutsideTheScreenCausesNoXError) {
    const int w = screen_width(), h = screen_height();
    TempDir dir;
    const std::string path = dir.path() + "/shot.png";
    // The threadsafe style runs the test program anew for the child instead of just forking, so
    // the child opens its own X connection and does not share the parent's socket.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit codes tell the outcomes apart: 0 when the capture reported a failure, 3 when it
    // wrongly succeeded, 1 when an X error ended the process.
    EXPECT_EXIT(
        {
            XSetErrorHandler(nullptr);  // Xlib's own: print and exit(1)
            auto failure = x11::capture_rect({0, 0, w + 1, h}, path);
            std::_Exit(failure ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

bool caps_locked() {
    XkbStateRec state{};
    XkbGetState(xdpy(), XkbUseCoreKbd, &state);
    // Looks at the locked modifiers, not the effective ones, so a key merely held down does not
    // count.
    return state.locked_mods & LockMask;
}

// The first LockMask selects which modifier changes and the last argument gives its new state, so
// other locks such as Num Lock stay as they are.
void lock_caps(bool on) {
    XkbLockModifiers(xdpy(), XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(xdpy(), False);
}

// What is typed is what the code says, whatever the lock keys say; the
// lock is left as the user had it.
TEST(Typing, CodesAreTypedAsWrittenWhateverCapsLockSays) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(win), entry);
    gtk_window_move(GTK_WINDOW(win), 100, 100);
    gtk_widget_show_all(win);
    pump(200ms);
    point_at(120, 110);
    // The X server refuses focus to a window that is not viewable, hence the pump after showing
    // it.
    XSetInputFocus(xdpy(), GDK_WINDOW_XID(gtk_widget_get_window(win)), RevertToParent, CurrentTime);
    gtk_widget_grab_focus(entry);
    pump(200ms);
    for (bool caps : {true, false}) {
        SCOPED_TRACE(caps ? "Caps Lock on" : "Caps Lock off");
        gtk_entry_set_text(GTK_ENTRY(entry), "");
        lock_caps(caps);
        // Typing runs on another thread so that this one can keep serving the main loop, through
        // which the entry receives the keys. The text mixes digits with both cases, so a Caps Lock
        // that leaks through would show.
        auto typed = std::async(std::launch::async, [] { return x11::type_text("2BQ7x9Kp"); });
        while (typed.wait_for(0s) != std::future_status::ready) pump(10ms);
        EXPECT_EQ(typed.get(), std::nullopt);
        // The call may return before the last key events have reached the entry.
        pump(200ms);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "2BQ7x9Kp");
        EXPECT_EQ(caps_locked(), caps);
    }
    // The lock belongs to the X server, not to this window, and would carry over into whatever
    // runs next.
    lock_caps(false);
    gtk_widget_destroy(win);
    pump(50ms);
}

// Takes the place of the device module's entry points: it records the request and answers with a
// fixed failure. The members are static because plain function pointers carry no object.
struct StandIn {
    static inline std::string last_request;
    static void call(const uint8_t* req, intptr_t len, uint8_t** out, intptr_t* out_len) {
        // The request is copied so that the test can still read it after the call has returned.
        last_request.assign(reinterpret_cast<const char*>(req), static_cast<size_t>(len));
        static const std::string reply = R"({"ok":false,"code":"unavailable","message":"no reader"})";
        *out = static_cast<uint8_t*>(std::malloc(reply.size()));
        // The reply goes out by length, without a terminating zero. Its buffer comes from malloc,
        // so it must go back through the matching free below.
        std::memcpy(*out, reply.data(), reply.size());
        *out_len = static_cast<intptr_t>(reply.size());
    }
    static void free(uint8_t* p) { std::free(p); }
};

TEST_F(Screen, DetectionFailureComesAsItIs) {
    Monitors m({{0, 0, 1500, 1200}, {1500, 0, 1500, 1200}});
    device::ModuleEntry previous = device::set_module_entry({StandIn::call, StandIn::free});
    Reply r = run("scan_screen");
    // The entry is global to the process. It is put back right after the run, before any ASSERT
    // could leave the test early with the replacement still in place.
    device::set_module_entry(previous);
    EXPECT_FALSE(r.ok);
    // The module's code and message must arrive unchanged, without its "ok" field.
    EXPECT_EQ(r.value.dump(), R"({"code":"unavailable","message":"no reader"})");
    auto request = nlohmann::json::parse(StandIn::last_request);
    EXPECT_EQ(request["op"], "detect_qr");
    // Both monitors' files go to the module in one request, in monitor order.
    ASSERT_EQ(request["paths"].size(), 2u) << StandIn::last_request;
    for (size_t i = 0; i < 2; ++i) {
        std::filesystem::path p = request["paths"][i].get<std::string>();
        EXPECT_EQ(p.filename(), "screen-" + std::to_string(i) + ".png");
        // Each file lies in a scan folder directly under TMPDIR; this is the folder TearDown
        // expects to be gone.
        EXPECT_EQ(p.parent_path().parent_path(), std::filesystem::path(tmp_.path()));
        EXPECT_EQ(p.parent_path().filename().string().rfind("velotide-scan-", 0), 0u);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Unlike gtk_init, this returns FALSE without a display, so the program can say why it stops.
    // The exit code makes the run fail instead of passing with no tests run.
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "screen tests need a display\n");
        return 1;
    }
    // Called on the thread that runs the tests and serves their main loop, before the first
    // command is dispatched.
    mark_main_thread();
    return RUN_ALL_TESTS();
}
