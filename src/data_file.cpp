/*
 * Brings the data file into a usable state at start-up: it copies the data of an earlier folder
 * into the current one, and opens the store, asking the user when the content cannot be read.
 * Adoption copies and leaves the earlier folder in place, with a marker file that spans the whole
 * copy. Both paths move an existing data file to a new name before another takes its place.
 * Low-level failures become store::IoError; adoption logs them, while opening lets them reach the
 * caller.
 */
#include "data_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"
#include "log.h"
#include "mac/alert.h"

namespace fs = std::filesystem;

namespace velotide {

namespace {

// Marks an adoption that has not finished; while it stays, later starts
// try again even though the page has since written a data file.
constexpr const char* kPendingMark = ".adoption-pending";

// The error number is a parameter because clean-up calls such as close may change errno before the
// text is made.
[[noreturn]] void fail(const std::string& what, int err) {
    throw store::IoError(what + ": " + std::strerror(err));
}

void copy_private_file(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);  // follows links
    if (in < 0) fail("cannot open " + from.string(), errno);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        int e = errno;
        ::close(in);
        fail("cannot create " + to.string(), e);
    }
    // The mode given to open counts only for a file it creates, so an existing target needs this
    // to become 0600.
    int e = ::fchmod(out, 0600) == 0 ? 0 : errno;
    char buf[65536];
    while (!e) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            e = errno;
            break;
        }
        if (n == 0) break;
        // write may take less than it was given: if 40000 of 65536 bytes go out, the next turn
        // sends the remaining 25536 from that offset. An interrupted write leaves done unchanged
        // and is repeated.
        for (ssize_t done = 0; done < n && !e;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) e = errno;
            if (w > 0) done += w;
        }
    }
    if (!e && ::fsync(out) != 0) e = errno;
    ::close(in);
    // close can report a late write error, so its result counts too, but an earlier error is the
    // one kept. A failed copy leaves a partial target behind.
    if (::close(out) != 0 && !e) e = errno;
    if (e) fail("cannot copy " + from.string() + " to " + to.string(), e);
}

std::string seconds_text(std::chrono::system_clock::time_point t) {
    // A clock set before 1970 gives 0, which keeps a minus sign out of the file name.
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return std::to_string(s < 0 ? 0 : s);
}

// rename(2) that never replaces the target.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean that the flag or the call is unsupported; other errors are final.
    // link also answers EEXIST for a taken name, so set_aside can react in the same way on both
    // routes.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: link then unlink cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// Merges into the target: files of the same name are overwritten, others stay. The first error
// throws and leaves what was copied so far.
void copy_dir(const std::string& source, const std::string& target, const std::vector<std::string>& skip_top) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) throw store::IoError("cannot create " + target + ": " + ec.message());
    fs::directory_iterator it(source, ec), end;
    if (ec) throw store::IoError("cannot list " + source + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The lock file is left out at every depth, whereas skip_top applies to the top level
        // only, since the recursive call does not pass it on.
        if (name == "instance.lock") continue;
        if (std::find(skip_top.begin(), skip_top.end(), name) != skip_top.end()) continue;
        fs::path to = fs::path(target) / name;
        bool dir = it->is_directory(ec);
        if (ec) throw store::IoError("cannot read " + it->path().string() + ": " + ec.message());
        if (dir) copy_dir(it->path().string(), to.string());
        else copy_private_file(it->path(), to);
    }
    // A failed increment turns the iterator into the end one, so the loop stops as if finished;
    // only this check tells a broken listing from a complete one.
    if (ec) throw store::IoError("cannot list " + source + ": " + ec.message());
}

std::string earlier_data_folder() {
    const char* home = std::getenv("HOME");
    // Without HOME the answer is empty even when XDG_DATA_HOME is set, and an empty folder makes
    // adopt_old_data do nothing.
    if (!home) return {};
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored. With HOME=/home/a and no absolute override, the base is
    // /home/a/.local/share.
    std::string base = xdg && xdg[0] == '/' ? xdg : std::string(home) + "/.local/share";
    return base + "/" + settings::kEarlierBundleId;
}

void adopt_old_data(const std::string& data_folder) {
    adopt_old_data(data_folder, AdoptOptions{earlier_data_folder(), nullptr, nullptr});
}

// Runs before the store is opened, so that the store finds the adopted file. Exceptions derived
// from std::exception are logged and not passed on, and start-up continues.
void adopt_old_data(const std::string& data_folder, const AdoptOptions& options) {
    auto log = options.log ? options.log : [](const std::string& m) { write_log(m); };
    auto now = options.now ? options.now : [] { return std::chrono::system_clock::now(); };
    const fs::path folder(data_folder);
    const fs::path data_file = folder / "storage-local.json";
    const fs::path pending = folder / kPendingMark;
    std::error_code ec;
    bool retry = fs::exists(pending, ec);
    // An existing data file normally means there is nothing to adopt; the marker overrides that,
    // because the file may come from after an attempt that did not finish.
    if (fs::exists(data_file, ec) && !retry) return;
    if (std::getenv("QOVA_DATA_DIR")) return;
    if (options.earlier_folder.empty()) return;
    const fs::path old(options.earlier_folder);
    if (!fs::exists(old / "storage-local.json", ec)) return;

    try {
        fs::create_directories(folder, ec);
        // Written before the copy so that a crash half way also retries.
        if (int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
        // A retry must not silently replace what was written since the
        // failed attempt.
        if (fs::exists(data_file, ec)) set_aside(data_file.string(), "before-adoption", now());
        // The "web" folder is held back here and copied below only when the new place has none, so
        // two web folders are not mixed.
        copy_dir(old.string(), folder.string(), {"web"});
        const fs::path old_web = old / "web", new_web = folder / "web";
        if (fs::is_directory(old_web, ec) && !fs::exists(new_web, ec))
            copy_dir(old_web.string(), new_web.string());
        // Removed only after both copies, because its absence is what tells the next start that
        // adoption is complete.
        fs::remove(pending, ec);
        log("data copied from " + old.string());
    } catch (const std::exception& e) {
        fs::remove(data_file, ec);
        log("copying data from " + old.string() + " failed: " + e.what());
    }
}

// Renames the file without touching its content and answers the new path. For
// "storage-local.json", tag "unreadable" and 50 seconds, the name is
// "storage-local.unreadable-50.json", then "storage-local.unreadable-50-2.json" if that is taken.
std::string set_aside(const std::string& path, const std::string& tag, std::chrono::system_clock::time_point now) {
    fs::path p(path);
    std::string base = (p.parent_path() / p.stem()).string() + "." + tag + "-" + seconds_text(now);
    for (int n = 1;; ++n) {
        std::string to = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
        int e = rename_no_replace(path, to);
        if (e == 0) return to;
        // Only a taken name leads to another try, and the limit ends the search after 1001 names.
        if (e != EEXIST || n > 1000) fail("cannot set " + path + " aside", e);
    }
}

std::shared_ptr<store::Store> open_store_or_ask(const std::string& path) {
    return open_store_or_ask(path, AskOptions{});
}

std::shared_ptr<store::Store> open_store_or_ask(const std::string& path, const AskOptions& options) {
    auto now = options.now ? options.now : [] { return std::chrono::system_clock::now(); };
    try {
        return store::Store::open(path);
    } catch (const store::IoError& e) {
        // Only unreadable content is a question for the user; other input/output errors go to the
        // caller with the file untouched.
        if (!e.invalid_data()) throw;
        auto copy = store::newest_daily_copy(path, now());
        std::string message = std::string(e.what()) +
                              "\n\nNothing has been changed or deleted. If you are not sure what to do, "
                              "choose Quit and write to " +
                              settings::kSupportAddress + ".";
        std::vector<std::string> buttons{"Quit"};
        if (copy) buttons.push_back("Use the Copy from " + copy->first);
        buttons.push_back("Set It Aside and Start Empty");
        // The answer is an index into the buttons, so 1 means the copy when there is one and
        // starting empty when there is none.
        int answer = options.alert ? options.alert("Your codes could not be read", message, buttons)
                                   : mac::alert("Your codes could not be read", message, buttons);
        if (answer == 0) {
            if (options.quit) options.quit();
            // Exits even if the quit callback returns, so choosing Quit cannot reach the code that
            // moves the file.
            std::_Exit(1);
        }
        set_aside(path, "unreadable", now());
        // Written only after the unreadable file has its new name, so restoring the copy does not
        // overwrite it.
        if (answer == 1 && copy) store::write_atomically(path, copy->second);
    }
    return store::Store::open(path);
}

}  // namespace velotide
