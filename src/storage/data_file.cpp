/*
 * Gets the local data file ready before the store is used: it carries an earlier edition's folder
 * over on a first start, and offers choices when the file cannot be parsed. Adoption copies
 * everything else first and puts storage-local.json in place last, because the presence of that
 * file is what stops a later adoption. Opening goes through Store::open; when the content is at
 * fault, the user is asked and the bad file is renamed away before anything is written under its
 * name. Failed steps throw store::IoError, which adoption logs and opening passes on.
 */
#include "storage/data_file.h"

#include <filesystem>

#include "core/json_input.h"
#include "storage/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"
#include "core/log.h"
#include "platform/desktop.h"

namespace fs = std::filesystem;

namespace velotide {

namespace {

constexpr const char* kOldPendingMark = ".adoption-pending";

// Takes the error number as an argument, so a caller can save errno before a close overwrites it.
[[noreturn]] void fail(const std::string& what, int err) { throw store::IoError(what + ": " + std::strerror(err)); }

// The first error is kept in `e`: later steps are skipped, both descriptors are still closed, and
// only then does it throw. A failed copy can leave a partial target, which is why adopt_old_data
// sends the data file to a staged name first.
void copy_private_file(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);  // follows links
    if (in < 0) fail("cannot open " + from.string(), errno);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        int e = errno;
        ::close(in);
        fail("cannot create " + to.string(), e);
    }
    // The mode given to open counts only for a file it creates; one that was already there keeps
    // its old mode until this call.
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
        // write may take less than it was given. With n = 65536 and 4096 bytes taken, the next
        // round starts at buf + 4096 with 61440 left; an interrupted call leaves `done` as it was
        // and tries again.
        for (ssize_t done = 0; done < n && !e;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) e = errno;
            if (w > 0) done += w;
        }
    }
    // Synced before closing, so that disk errors held back by the cache show up here and count as
    // a failed copy.
    if (!e && ::fsync(out) != 0) e = errno;
    ::close(in);
    if (::close(out) != 0 && !e) e = errno;
    if (e) fail("cannot copy " + from.string() + " to " + to.string(), e);
}

// Times before 1970 become "0", which keeps a minus sign out of the file name.
std::string seconds_text(std::chrono::system_clock::time_point t) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return std::to_string(s < 0 ? 0 : s);
}

// rename(2) that never replaces the target.
int rename_no_replace(const std::string& from, const std::string& to) {
    // Answers 0 or an errno value and does not throw, because set_aside takes EEXIST as the cue to
    // try another name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: link then unlink cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// The recursive call passes no `skip_top`, so those names are left out at the top level only,
// while "instance.lock" is left out at every depth. Files already in the target are overwritten,
// so the copy can be run again after a failure.
void copy_dir(const std::string& source, const std::string& target, const std::vector<std::string>& skip_top) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) throw store::IoError("cannot create " + target + ": " + ec.message());
    fs::directory_iterator it(source, ec), end;
    if (ec) throw store::IoError("cannot list " + source + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == "instance.lock") continue;
        if (std::find(skip_top.begin(), skip_top.end(), name) != skip_top.end()) continue;
        fs::path to = fs::path(target) / name;
        bool link = it->is_symlink(ec);
        if (ec) throw store::IoError("cannot read " + it->path().string() + ": " + ec.message());
        std::error_code dir_ec;
        bool dir = it->is_directory(dir_ec);  // follows links; a dangling one fails below as a file
        // A link to a folder is not followed: it may lead out of the data,
        // or back into it and around forever.
        if (link && dir) continue;
        if (dir) copy_dir(it->path().string(), to.string());
        else copy_private_file(it->path(), to);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done; this check tells the two cases apart.
    if (ec) throw store::IoError("cannot list " + source + ": " + ec.message());
}

std::string earlier_data_folder() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored: with HOME=/home/u and XDG_DATA_HOME=data the base is
    // /home/u/.local/share.
    std::string base = xdg && xdg[0] == '/' ? xdg : std::string(home) + "/.local/share";
    return base + "/" + settings::kEarlierAppId;
}

void adopt_old_data(const std::string& data_folder) {
    adopt_old_data(data_folder, AdoptOptions{earlier_data_folder(), nullptr, nullptr});
}

void adopt_old_data(const std::string& data_folder, const AdoptOptions& options) {
    auto log = options.log ? options.log : [](const std::string& m) { write_log(m); };
    const fs::path folder(data_folder);
    const fs::path data_file = folder / "storage-local.json";
    std::error_code ec;
    // Left by earlier builds, which retried over newer data while it stayed.
    fs::remove(folder / kOldPendingMark, ec);
    // This edition's data file is its own from the moment it exists: the
    // adoption writes it last, so it never runs over what the person made.
    if (fs::exists(data_file, ec) || ec) return;
    if (std::getenv("QOVA_DATA_DIR")) return;
    if (options.earlier_folder.empty()) return;
    const fs::path old(options.earlier_folder);
    // Without an earlier data file nothing is copied, not even the web folder.
    if (!fs::exists(old / "storage-local.json", ec)) return;

    // Staged in the destination folder, so the final rename stays within one file system.
    const fs::path staged = folder / "storage-local.adopting.json";
    try {
        // Both names are held back: "web" is copied only where no such folder exists yet, and the
        // data file has to come last.
        copy_dir(old.string(), folder.string(), {"web", "storage-local.json"});
        const fs::path old_web = old / "web", new_web = folder / "web";
        if (fs::is_directory(old_web, ec) && !fs::exists(new_web, ec)) copy_dir(old_web.string(), new_web.string());
        // Whole or not at all, and never over a data file.
        copy_private_file(old / "storage-local.json", staged);
        // Another process may have created the data file since the check above; then this fails
        // with EEXIST, the failure is logged and that file stays.
        if (int e = rename_no_replace(staged.string(), data_file.string()))
            fail("cannot place " + data_file.string(), e);
        log("data copied from " + old.string());
    } catch (const std::exception& e) {
        // Only the staged file is removed. The other copied files stay, and the next start copies
        // over them as long as the data file is still missing.
        fs::remove(staged, ec);
        log("copying data from " + old.string() + " failed: " + e.what());
    }
}

// For /d/storage-local.json, tag "unreadable" and second 1700000000 the first try is
// /d/storage-local.unreadable-1700000000.json, the second ends in "-1700000000-2.json".
std::string set_aside(const std::string& path, const std::string& tag, std::chrono::system_clock::time_point now) {
    fs::path p(path);
    std::string base = (p.parent_path() / p.stem()).string() + "." + tag + "-" + seconds_text(now);
    for (int n = 1;; ++n) {
        std::string to = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
        int e = rename_no_replace(path, to);
        if (e == 0) return to;
        // Only a taken name leads to another try, and after 1001 taken names it gives up, so the
        // loop cannot run forever.
        if (e != EEXIST || n > 1000) fail("cannot set " + path + " aside", e);
    }
}

std::shared_ptr<store::Store> open_store_or_ask(const std::string& path) {
    return open_store_or_ask(path, AskOptions{});
}

// The tests run from the cheapest to the most exact, and the first that matches gives the answer.
std::string damage_text(const std::string& path) {
    // Too large to read is said without reading it.
    std::error_code size_ec;
    if (auto size = std::filesystem::file_size(path, size_ec); !size_ec && size > store::kMaxDataBytes)
        return "it is larger than the " + std::to_string(store::kMaxDataBytes >> 20) + " MiB this app reads";
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "it could not be opened again";
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "the file is empty";
    // Measured before parsing, so that too deep a file is reported by its nesting.
    if (json_depth(text, kMaxJsonDepth + 1) > kMaxJsonDepth)
        return "it nests values deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    try {
        json value = json::parse(text);
        if (!value.is_object()) return std::string("it holds a JSON ") + value.type_name() + " where an object belongs";
        // Store::open refused this file although it parses here as an object, so only general
        // words fit.
        return "its content is not in the expected form";
    } catch (const json::parse_error& e) {
        // Where, never what: the bytes around the fault may be a secret.
        size_t at = e.byte == 0 ? 0 : std::min<size_t>(e.byte - 1, text.size());
        size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
        size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
        size_t column = line_start == std::string::npos || at == 0 ? at + 1 : at - line_start;
        std::string where = "line " + std::to_string(line) + ", column " + std::to_string(column);
        // The parser counts the end of input as one byte past the text: 10 bytes cut short are
        // reported as byte 11.
        if (e.byte > text.size()) return "the file ends early, at " + where + "; it may have been cut short";
        return "it is not valid JSON at " + where;
    } catch (const std::exception&) {
        return "it is not valid JSON";
    }
}

std::shared_ptr<store::Store> open_store_or_ask(const std::string& path, const AskOptions& options) {
    auto now = options.now ? options.now : [] { return std::chrono::system_clock::now(); };
    try {
        return store::Store::open(path);
    } catch (const store::IoError& e) {
        // An error such as a denied permission is passed on, since neither a copy nor an empty
        // start would cure it.
        if (!e.invalid_data()) throw;
        auto copy = store::newest_daily_copy(path, now());
        // The open error's own text may quote the file; this one only says
        // where it is and what is wrong.
        std::string message = path + " could not be read (" + damage_text(path) +
                              "); it has been left untouched"
                              "\n\nNothing has been changed or deleted. If you are not sure what to do, "
                              "choose Quit and write to " +
                              settings::kSupportAddress + ".";
        // The position of a button is its answer. With a copy, 1 restores it and 2 starts empty;
        // without one, 1 starts empty, so the test further down checks `copy` as well.
        std::vector<std::string> buttons{"Quit"};
        if (copy) buttons.push_back("Use the Copy from " + copy->first);
        buttons.push_back("Set It Aside and Start Empty");
        // Closed, Escape or not shown at all: Quit, which changes nothing.
        int answer = options.alert
                         ? options.alert("Your codes could not be read", message, buttons)
                         : desktop::platform().alerts->show("Your codes could not be read", message, buttons, 0);
        if (answer <= 0 || answer >= static_cast<int>(buttons.size())) {
            if (options.quit) options.quit();
            std::_Exit(1);
        }
        // Renamed before either branch writes, so the unreadable file cannot be overwritten. If
        // the rename fails, it throws and nothing has changed.
        std::string aside = set_aside(path, "unreadable", now());
        if (answer == 1 && copy) {
            store::write_atomically(path, copy->second);
        } else {
            // The path is free now, so the open finds no file and starts empty; the set below then
            // creates the new file.
            auto store = store::Store::open(path);
            // The page names the kept file once it runs.
            store->set(store::Area::Local, json{{kSetAsideNoticeKey, aside}});
            return store;
        }
    }
    // Reached only after a copy was restored; an error from this second open goes to the caller.
    return store::Store::open(path);
}

}  // namespace velotide
