#include "platform/install_place.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <glib.h>

namespace velotide::desktop {

bool stable_place_path(const std::string& exe, const std::string& tmpdir) {
    if (exe.empty() || exe[0] != '/') return false;
    auto under = [&](std::string dir) {
        if (dir.empty()) return false;
        if (dir.back() != '/') dir += '/';
        return exe.rfind(dir, 0) == 0;
    };
    // Transient places: temporary folders (an AppImage mounts itself under
    // one), removable media. Anything else, a build tree included, stays.
    for (const char* dir : {"/tmp/", "/var/tmp/", "/media/", "/run/media/", "/mnt/"})
        if (under(dir)) return false;
    return !under(tmpdir) || tmpdir == "/";
}

namespace {
std::mutex exe_mutex;
std::string exe_override;
}  // namespace

std::string executable_path() {
    {
        std::lock_guard lock(exe_mutex);
        if (!exe_override.empty()) return exe_override;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    gchar* valid = g_utf8_make_valid(exe.c_str(), -1);
    std::string path(valid);
    g_free(valid);
    return path;
}

std::string set_executable_path(std::string path) {
    std::lock_guard lock(exe_mutex);
    std::swap(exe_override, path);
    return path;
}

bool runs_from_stable_place() {
    // A running AppImage is mounted for this run only, wherever it sits.
    if (const char* image = std::getenv("APPIMAGE"); image && *image) return false;
    const char* tmpdir = std::getenv("TMPDIR");
    return stable_place_path(executable_path(), tmpdir ? tmpdir : "");
}

}  // namespace velotide::desktop
