// The Wayland building blocks in a real compositor: run inside
// tests/wayland/session.sh (headless sway, its own session bus and portal).
// A native GTK window (GDK_BACKEND=wayland) takes the virtual keyboard's
// typing; the output is pictured by grim and by the Screenshot portal.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <ZXing/ReadBarcode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "platform/wayland/portal.h"
#include "platform/wayland/session_kind.h"
#include "platform/wayland/virtual_keyboard.h"
#include "test_util.h"

using namespace velotide::wayland;
using velotide::testing::TempDir;
using json = nlohmann::json;

namespace {

template <typename F>
bool wait_until(F cond, double seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Portal answers come through the main context.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A child whose standard output is read line by line.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out = -1;
        GError* err = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                                      nullptr, nullptr, &pid_, nullptr, &out, nullptr, &err)) {
            ADD_FAILURE() << err->message;
            g_clear_error(&err);
            return;
        }
        g_unix_set_fd_nonblocking(out, TRUE, nullptr);
        out_ = out;
    }
    ~Child() {
        if (pid_) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            g_spawn_close_pid(pid_);
        }
        if (out_ >= 0) close(out_);
    }
    // Whether the child has printed the line (so far).
    bool said(const std::string& line) {
        char buf[256];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
        return text_.find(line + "\n") != std::string::npos;
    }

private:
    GPid pid_ = 0;
    int out_ = -1;
    std::string text_;
};

int run(std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* stdout_text = nullptr;
    int status = -1;
    GError* err = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &stdout_text, nullptr,
                      &status, &err)) {
        ADD_FAILURE() << err->message;
        g_clear_error(&err);
        return -1;
    }
    if (out) *out = stdout_text ? stdout_text : "";
    g_free(stdout_text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window of that Wayland application id in sway's tree, or null.
json find_window(const json& node, const std::string& app_id) {
    if (!node.is_object()) return nullptr;
    if (node.value("app_id", json()).is_string() && node["app_id"] == app_id) return node;
    for (const char* key : {"nodes", "floating_nodes"}) {
        if (!node.contains(key)) continue;
        for (const json& child : node[key]) {
            json found = find_window(child, app_id);
            if (!found.is_null()) return found;
        }
    }
    return nullptr;
}

std::string read_record(const std::string& path) { return velotide::testing::read_file(path); }

TEST(WaylandSession, IsDetectedAsWayland) { EXPECT_EQ(session_kind(session_hints()), SessionKind::Wayland); }

TEST(VirtualKeyboard, TypesIntoANativeWaylandTextField) {
    TempDir dir;
    std::string record = dir.path() + "/typed";
    // A headless seat has no keyboard until the virtual one joins it; the
    // compositor then gives the focused window the keyboard by itself.
    std::string error;
    auto keyboard = VirtualKeyboard::connect(nullptr, &error);
    ASSERT_TRUE(keyboard) << error;
    Child sink({TYPE_SINK, record});
    ASSERT_TRUE(wait_until([&] { return sink.said("active"); })) << "the text field never got the keyboard";
    // A native Wayland window (XWayland's would be "xwayland"), and the
    // focused one.
    std::string tree;
    ASSERT_EQ(run({"swaymsg", "-r", "-t", "get_tree"}, &tree), 0);
    json window = find_window(json::parse(tree, nullptr, false), "type_sink");
    ASSERT_TRUE(window.is_object()) << tree;
    EXPECT_EQ(window.value("shell", ""), "xdg_shell");
    EXPECT_EQ(window.value("focused", false), true);

    // Codes as the app types them: digits, Steam Guard's letters, and the
    // characters a US layout needs Shift for.
    const std::vector<std::string> texts = {"492817", "BCDFGHJKMNPQRTVWXY23456789", "a-Z.9!@"};
    std::string expected;
    for (const std::string& text : texts) {
        ASSERT_TRUE(keyboard->can_type(text)) << text;
        ASSERT_EQ(keyboard->type_text(text), "") << text;
        expected += text;
        EXPECT_TRUE(wait_until([&] { return read_record(record) == expected; }, 20))
            << "typed " << text << ", the field holds " << read_record(record);
    }
    // A character the layout lacks: nothing of the text is sent.
    EXPECT_FALSE(keyboard->can_type("1é"));
    EXPECT_EQ(keyboard->type_text("1é"), "no key for a character");
    ASSERT_EQ(keyboard->type_text("7"), "");
    expected += "7";
    EXPECT_TRUE(wait_until([&] { return read_record(record) == expected; }, 20)) << read_record(record);
}

GdkPixbuf* load(const std::string& path) {
    GError* err = nullptr;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), &err);
    if (err) g_clear_error(&err);
    return p;
}

std::string qr_text(GdkPixbuf* p) {
    GdkPixbuf* rgb = gdk_pixbuf_get_has_alpha(p) ? gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0) : g_object_ref(p);
    ZXing::ImageView view(gdk_pixbuf_get_pixels(rgb), gdk_pixbuf_get_width(rgb), gdk_pixbuf_get_height(rgb),
                          gdk_pixbuf_get_has_alpha(rgb) ? ZXing::ImageFormat::RGBX : ZXing::ImageFormat::RGB,
                          gdk_pixbuf_get_rowstride(rgb));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    auto result = ZXing::ReadBarcode(view, hints);
    std::string text = result.isValid() ? result.text() : "";
    g_object_unref(rgb);
    return text;
}

TEST(Screen, GrimAndTheScreenshotPortalSeeAWaylandWindowsCode) {
    const std::string code = "otpauth://totp/Wayland:test?secret=JBSWY3DPEHPK3PXP";
    Child window({QR_WINDOW, code, "0", "0", "6", "managed"});
    ASSERT_TRUE(wait_until([&] { return window.said("ready"); }));
    TempDir dir;
    std::string shot = dir.path() + "/grim.png";
    // Drawn is not yet shown: look until the compositor shows it.
    std::string found;
    ASSERT_TRUE(wait_until([&] {
        if (run({"grim", shot}) != 0) return false;
        GdkPixbuf* p = load(shot);
        if (!p) return false;
        EXPECT_EQ(gdk_pixbuf_get_width(p), 1280);
        EXPECT_EQ(gdk_pixbuf_get_height(p), 800);
        found = qr_text(p);
        g_object_unref(p);
        return found == code;
    })) << "grim never pictured the code";

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    bool probed = false;
    std::optional<uint32_t> version;
    portal_version(bus, kPortalBusName, "org.freedesktop.portal.Screenshot", [&](std::optional<uint32_t> v) {
        version = v;
        probed = true;
    });
    ASSERT_TRUE(wait_until([&] { return probed; }));
    if (!version) {
        g_object_unref(bus);
        GTEST_SKIP() << "this session's portal offers no Screenshot (its backend needs PipeWire, and an Access "
                        "dialog backend)";
    }
    bool done = false;
    std::string error, path;
    take_screenshot(bus, kPortalBusName, [&](std::string e, std::string p) {
        error = e;
        path = p;
        done = true;
    });
    ASSERT_TRUE(wait_until([&] { return done; }));
    ASSERT_EQ(error, "");
    GdkPixbuf* p = load(path);
    ASSERT_TRUE(p) << path;
    EXPECT_EQ(qr_text(p), code);
    g_object_unref(p);
    std::remove(path.c_str());
    g_object_unref(bus);
}

}  // namespace
