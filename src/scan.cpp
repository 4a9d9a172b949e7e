/*
 * Answers two page requests with screenshots: one returns what the QR detector finds in the
 * captured screens, the other a single display as a base64 PNG data address. Both follow the same
 * path on the calling thread: check the permission, make the window transparent, pause, capture
 * into a temporary folder, build the reply, then restore the window. Window changes are posted to
 * the main thread and waited for, so the commands have to run on another thread. Failures inside
 * the capture become failure replies, so control still reaches the restoring step.
 */
#include "scan.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/qr.h"
#include "mac/screen.h"
#include "mac/services.h"
#include "state.h"
#include "window.h"

namespace velotide {

namespace {

using namespace std::chrono_literals;

// Long enough for the window to be gone from the screen.
constexpr auto kSettle = 300ms;
constexpr auto kAlphaWait = 2s;
constexpr int kMaxSide = 2400;

// The scan folder, removed with everything in it however the work ends.
class ScanFolder {
public:
    ScanFolder() : path(tempfile_dir()) {}
    ~ScanFolder() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing; a throw here while a
        // capture error unwinds would end the process.
        std::filesystem::remove_all(path, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    ScanFolder(const ScanFolder&) = delete;
    ScanFolder& operator=(const ScanFolder&) = delete;
    const std::string path;
};

}  // namespace

std::string screen_permission_message(App& app) {
    // Both commands share this flag, so a refusal of either one uses up the first message for
    // both.
    return app.state<Asked>().asked.with([](bool& asked) -> std::string {
        if (!asked) {
            asked = true;
            // An X11 session has no prompt to show: asking grants nothing.
            return "desktop.ui.screen.ask";
        }
        mac::open_privacy_pane("screen");
        return "desktop.ui.screen.restart";
    });
}

bool out_of_the_picture(App& app, bool hide) {
    if (!app.window) return false;
    // Shared with the posted callback, which may run after the wait below has timed out and this
    // function has returned.
    auto visible = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = visible->get_future();
    post_main([&app, hide, visible] {
        // Checked again because the window may have gone between the posting and this call.
        bool shown = app.window && gtk_widget_get_visible(app.window);
        if (shown) set_alpha(app.window, hide ? 0.0 : 1.0);
        visible->set_value(shown);
    });
    // A busy main thread does not hold the capture up: the change still
    // comes, and restoring a window that turns out hidden changes nothing.
    if (answer.wait_for(kAlphaWait) != std::future_status::ready) return true;
    return answer.get();
}

std::string tempfile_dir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) throw device::Failure::from(ec);
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which becomes 0 here. Process 412 at count
    // 1700 gets "velotide-scan-412-1700".
    long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    std::string path =
        (base / ("velotide-scan-" + std::to_string(::getpid()) + "-" + std::to_string(nanos))).string();
    // Fails if the name already exists, so a folder made by someone else is never taken over.
    if (::mkdir(path.c_str(), 0700) != 0) throw device::Failure::from(std::error_code(errno, std::generic_category()));
    // The umask may have taken bits away, never added any; the mode is exact.
    ::chmod(path.c_str(), 0700);
    return path;
}

Reply scan_screen(App& app, const Invocation&) {
    if (!mac::screen_capture_allowed())
        return Reply::failure(device::Failure("permission", screen_permission_message(app)).to_json());
    const bool visible = out_of_the_picture(app, true);
    Reply reply;
    try {
        std::this_thread::sleep_for(kSettle);
        // Lives to the end of the try block, so detection can still read the pictures, and they
        // are gone before the window returns.
        ScanFolder folder;
        mac::Shots shots = mac::capture_screens(folder.path);
        if (shots.error) throw device::Failure("failed", *shots.error);
        reply = Reply::success(device::detect_qr(shots.paths));
    } catch (const device::Failure& f) {
        reply = Reply::failure(f.to_json());
    } catch (const std::exception& e) {
        reply = Reply::failure(device::Failure("failed", e.what()).to_json());
    }
    if (visible) out_of_the_picture(app, false);
    return reply;
}

Reply capture_screen_png(App& app, const Invocation&) {
    // Failures here carry plain text, unlike the JSON that scan_screen sends.
    if (!mac::screen_capture_allowed()) return Reply::failure(screen_permission_message(app));
    const bool visible = out_of_the_picture(app, true);
    Reply reply;
    try {
        std::this_thread::sleep_for(kSettle);
        ScanFolder folder;
        mac::Shot shot = mac::capture_display_under_pointer(folder.path, kMaxSide);
        if (shot.error) throw device::Failure("failed", *shot.error);
        std::ifstream in(shot.path, std::ios::binary);
        if (!in) throw device::Failure::from(std::error_code(errno, std::generic_category()));
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        reply = Reply::success(std::string("data:image/png;base64,") + encoded);
        g_free(encoded);
    } catch (const device::Failure& f) {
        reply = Reply::failure(f.message);
    } catch (const std::exception& e) {
        reply = Reply::failure(e.what());
    }
    if (visible) out_of_the_picture(app, false);
    return reply;
}

}  // namespace velotide
