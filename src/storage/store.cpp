/*
 * Holds three JSON objects in memory (local, sync and session) and mirrors the local one to a
 * file. A change goes through set or remove, which build the next object and a list of differences
 * under areas_mu_ and hand both to commit. For the local area, commit writes the file first and
 * replaces the memory only when that succeeded, so the two do not drift apart. The first local
 * write of a day also copies the old file into "backups", and once a vault is encrypted the copies
 * that fail the same test are deleted. Callers pass the returned differences to announce.
 */
#include "storage/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_input.h"
#include "core/log.h"
#include "core/wipe.h"

namespace fs = std::filesystem;

namespace velotide::store {

namespace {

// Guards both hooks and stays locked while one runs. A hook must therefore not set a hook or call
// anything that reaches fault() or announce(), or the thread would wait for itself.
std::mutex hook_mu;
FaultHook fault_hook;
std::function<void(std::string_view, const json&)> announce_hook;

// Answers 0 to go on, or an errno value that the caller treats as the failure of that step without
// doing it.
int fault(std::string_view step, const std::string& path) {
    std::lock_guard lock(hook_mu);
    return fault_hook ? fault_hook(step, path) : 0;
}

[[noreturn]] void fail(const std::string& what, int err) { throw IoError(what + ": " + std::strerror(err)); }

constexpr std::string_view kCopyPrefix = "storage-local-";
constexpr std::string_view kCopySuffix = ".json";
constexpr size_t kCopiesKept = 7;

bool is_copy_name(const std::string& name) {
    return name.size() >= kCopyPrefix.size() + kCopySuffix.size() && name.starts_with(kCopyPrefix) &&
           name.ends_with(kCopySuffix);
}

// File names may hold any bytes, and dump throws on a string that is not UTF-8; that throw is the
// whole test.
bool valid_utf8(const std::string& s) {
    try {
        (void)json(s).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// An error ends the list early and is not reported, so callers must cope with a short or empty
// answer.
std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    if (fault("list", dir.string())) return names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// Copies sorted oldest first. A copy named after a later day than today
// (a clock that was once wrong) counts as the oldest, so it can neither
// outlive pruning nor be offered as the newest.
std::vector<std::string> copies_oldest_first(std::vector<std::string> names, uint64_t today) {
    const std::string today_name = copy_name(today);
    std::erase_if(names, [](const std::string& n) { return !is_copy_name(n); });
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        // With 2024-05-01 as today, copies for 2031-01-01, 2024-04-30 and 2024-05-01 come out in
        // just that order. Comparing names is enough, because the dates are padded with zeros and
        // run from year to day.
        bool fa = a > today_name, fb = b > today_name;
        if (fa != fb) return fa;
        return a < b;
    });
    return names;
}

// Reads at most kMaxDataBytes; a larger file answers EFBIG without being
// read, so a huge file costs no memory.
std::optional<std::string> read_whole(const std::string& path, int* err = nullptr) {
    if (int e = fault("read", path)) {
        if (err) *err = e;
        return std::nullopt;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (err) *err = errno;
        return std::nullopt;
    }
    struct stat st {};
    // A file of exactly the limit still passes; `>` refuses only what is larger.
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kMaxDataBytes)) {
        if (err) *err = EFBIG;
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        // Checked again during the read, since a file can grow after fstat or report no useful
        // size. `out` passes the limit by at most one buffer before this stops it.
        if (out.size() > kMaxDataBytes) {
            if (err) *err = EFBIG;
            ::close(fd);
            return std::nullopt;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the close below, which may change errno.
            if (err) *err = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// Syntax errors, refusals by parse_json and values other than an object all end as nullopt. `why`
// is written only then, and may hold parser text that quotes the input.
std::optional<json> parse_object(const std::string& text, std::string* why = nullptr) {
    try {
        json v = parse_json(text);
        if (v.is_object()) return v;
        if (why) *why = std::string("invalid type: ") + v.type_name() + ", expected a JSON object";
    } catch (const json::exception& e) {
        if (why) *why = e.what();
    } catch (const JsonRefused& e) {
        if (why) *why = e.what();
    }
    return std::nullopt;
}

// Closes and deletes a half-written file, so that a full disk is not kept
// full by what failed to fit, then throws.
[[noreturn]] void fail_and_remove(int fd, const std::string& path, const std::string& what, int err) {
    ::close(fd);
    ::unlink(path.c_str());
    fail(what, err);
}

// Removes what earlier runs left of writes through `prefix`: the fixed
// name of older versions (`prefix` itself) and unique names after it. A
// link is removed as a link; its target is never touched.
void remove_stale_temporaries(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // For "storage-local.json.tmp" this matches that name and "storage-local.json.tmp.Ab12Cd",
        // but not "storage-local.json.tmpx" or a name that ends right after the dot.
        if (name == prefix || (name.size() > prefix.size() + 1 && name.starts_with(prefix + ".")))
            ::unlink(it->path().c_str());
    }
}

// Creates a new file named `prefix` + ".XXXXXX" (never an existing name or a
// link: O_CREAT | O_EXCL), writes `bytes`, syncs and closes it, mode 0600,
// and answers its name. On failure the file is deleted.
std::string write_synced(const std::string& prefix, const std::string& bytes) {
    std::string path = prefix + ".XXXXXX";
    // mkostemp replaces the six X in place, so from here `path` holds the real name.
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) fail("cannot create " + prefix + ".*", errno);
    if (int e = fault("open", path)) fail_and_remove(fd, path, "cannot open " + path, e);
    // mkostemp's mode is 0600 whatever the umask; said again for the reader.
    if (::fchmod(fd, 0600) != 0) fail_and_remove(fd, path, "cannot set the mode of " + path, errno);
    size_t done = 0;
    int e = fault("write", path);
    while (!e && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            e = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (e) fail_and_remove(fd, path, "cannot write " + path, e);
    // The content must reach the disk before the caller renames the file; otherwise a power cut
    // could leave the final name on an empty or partial file.
    if (int f = fault("sync", path); f || ::fsync(fd) != 0)
        fail_and_remove(fd, path, "cannot sync " + path, f ? f : errno);
    // The descriptor must not be closed a second time after a failed close, so this path deletes
    // the file itself and does not use fail_and_remove.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        fail("cannot close " + path, err);
    }
    return path;
}

// rename swaps the target in one step: a reader sees the old file or the new one, never a mix.
void rename_file(const std::string& from, const std::string& to) {
    if (int e = fault("rename", to)) fail("cannot rename " + from + " to " + to, e);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename " + from + " to " + to, errno);
}

// Makes a finished rename itself survive a power cut. It answers an errno value and does not
// throw, because the new file is already in place by then.
int sync_dir(const std::string& dir) {
    if (int e = fault("sync_dir", dir)) return e;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

// Creates `dir` and its missing parents, each with `mode`.
bool make_dirs(const fs::path& dir, mode_t mode) {
    if (fault("mkdir", dir.string())) return false;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // Climbs to the nearest folder that exists and creates the rest on the way back down. The root
    // is its own parent, which ends the climb.
    if (dir.has_parent_path() && dir.parent_path() != dir && !make_dirs(dir.parent_path(), mode)) return false;
    // EEXIST counts as success, as another process may have made the folder since the check.
    return ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

}  // namespace

std::string_view area_name(Area a) {
    switch (a) {
        case Area::Local:
            return "local";
        case Area::Sync:
            return "sync";
        case Area::Session:
            return "session";
    }
    return "local";
}

// Names match exactly, in lower case; anything else throws std::invalid_argument and does not fall
// back to an area.
Area parse_area(const json& v) {
    if (!v.is_string())
        throw std::invalid_argument(std::string("invalid type: ") + v.type_name() +
                                    ", expected one of `local`, `sync`, `session`");
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "local") return Area::Local;
    if (s == "sync") return Area::Sync;
    if (s == "session") return Area::Session;
    throw std::invalid_argument("unknown variant `" + s + "`, expected one of `local`, `sync`, `session`");
}

// Compares numbers by value whatever their stored type, so 1 and 1.0 are equal and Store::set sees
// no change between them. Other types must match exactly.
bool json_equal(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
        bool au = a.is_number_unsigned(), bu = b.is_number_unsigned();
        if (au == bu) return au ? a.get<uint64_t>() == b.get<uint64_t>() : a.get<int64_t>() == b.get<int64_t>();
        const json& u = au ? a : b;
        int64_t sv = (au ? b : a).get<int64_t>();
        // The sign is tested before the cast: -1 as unsigned would be 18446744073709551615 and
        // would equal that number.
        return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // The sizes are equal, so finding each key of `a` in `b` is enough to prove the same set
        // of keys.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// Counts whole UTC days since 1970: second 172799 is day 1 and second 172800 is day 2. Earlier
// times count as day 0.
uint64_t day_number(std::chrono::system_clock::time_point t) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<uint64_t>(secs) / 86400;
}

// Day 19844 gives "2024-05-01". The fixed width matters, because copies are sorted by name.
std::string date_text(uint64_t day) {
    std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{static_cast<long>(day)}}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string copy_name(uint64_t day) { return std::string(kCopyPrefix) + date_text(day) + std::string(kCopySuffix); }

void set_fault_hook(FaultHook hook) {
    std::lock_guard lock(hook_mu);
    fault_hook = std::move(hook);
}

void set_announce_hook(std::function<void(std::string_view, const json&)> hook) {
    std::lock_guard lock(hook_mu);
    announce_hook = std::move(hook);
}

void write_atomically(const std::string& path, const json& object) {
    fs::path target(path);
    fs::path dir = target.parent_path();
    // A bare file name has no parent path and is refused, so callers must give a folder.
    if (dir.empty()) throw IoError("storage path has no directory");
    if (int e = fault("mkdir", dir.string())) fail("cannot create " + dir.string(), e);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw IoError("cannot create " + dir.string() + ": " + ec.message());
    std::string bytes;
    try {
        // dump throws on strings that are not UTF-8. Serialising comes before any file is touched,
        // so such a value leaves the old file as it was.
        bytes = object.dump();
    } catch (const json::exception& e) {
        throw IoError(std::string("cannot serialise ") + path + ": " + e.what());
    }
    // Store::open refuses a larger file, so writing one would lock the user out at the next start.
    if (bytes.size() > kMaxDataBytes)
        throw IoError("cannot write " + path + ": " + std::to_string(bytes.size()) +
                      " bytes is more than the limit of " + std::to_string(kMaxDataBytes >> 20) + " MiB");
    const std::string prefix = target.filename().string() + ".tmp";
    // Removes any matching name, even one still being written, so a path may have only one writer
    // at a time.
    remove_stale_temporaries(dir, prefix);
    std::string tmp;
    try {
        tmp = write_synced((dir / prefix).string(), bytes);
        rename_file(tmp, path);
    } catch (const IoError&) {
        // `tmp` is empty when write_synced threw, as that deletes its own file; only a failed
        // rename leaves one to remove here.
        if (!tmp.empty()) ::unlink(tmp.c_str());
        wipe(bytes);
        throw;
    }
    wipe(bytes);
    // The new content is in place now; calling the write failed would leave
    // the caller's memory behind the file. Log it and count the write done.
    if (int e = sync_dir(dir.string())) write_log("storage folder sync failed for " + path + ": " + std::strerror(e));
}

std::optional<std::pair<std::string, json>> newest_daily_copy(const std::string& path,
                                                              std::chrono::system_clock::time_point today) {
    fs::path backups = fs::path(path).parent_path() / "backups";
    std::error_code ec;
    if (!fs::is_directory(backups, ec)) return std::nullopt;
    auto names = copies_oldest_first(list_names(backups), day_number(today));
    // Goes from the newest copy back and passes over those that cannot be read or parsed, so a
    // damaged copy of today gives way to the one before it.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string& name = *it;
        if (!valid_utf8(name) || name.size() < 19) continue;
        auto text = read_whole((backups / name).string());
        if (!text) continue;
        auto obj = parse_object(*text);
        if (!obj) continue;
        // The prefix has 14 characters and the suffix 5: "storage-local-2024-05-01.json" has 29,
        // which leaves the 10 of "2024-05-01". The length test above keeps this subtraction from
        // wrapping.
        std::string date = name.substr(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size());
        return std::make_pair(date, std::move(*obj));
    }
    return std::nullopt;
}

// A record counts as plain when "secret" is a string and "enc" is not: one with only a secret
// gives true, one with both does not. Records that are not objects are skipped, and a missing list
// gives false.
bool holds_plain_accounts(const json& local) {
    auto list = local.find("velotide_accounts");
    if (list == local.end() || !list->is_array()) return false;
    for (const json& record : *list) {
        if (!record.is_object()) continue;
        auto secret = record.find("secret");
        auto enc = record.find("enc");
        if (secret != record.end() && secret->is_string() && !(enc != record.end() && enc->is_string())) return true;
    }
    return false;
}

void remove_unprotected_copies(const std::string& path) {
    fs::path backups = fs::path(path).parent_path() / "backups";
    std::error_code ec;
    if (!fs::is_directory(backups, ec)) return;
    // Looks at every name in the folder, not only at daily copies, so temporaries left behind are
    // tested too.
    for (const std::string& name : list_names(backups)) {
        fs::path entry = backups / name;
        // What cannot be read or parsed is deleted as well, since nothing shows that its secrets
        // are encrypted.
        auto text = read_whole(entry.string());
        if (text) {
            // A copy taken between the vault's metadata and its encrypted
            // list has both, and secrets in the clear: it goes as well.
            auto obj = parse_object(*text);
            if (obj && obj->contains("vault_meta") && !holds_plain_accounts(*obj)) continue;
        }
        if (fault("remove", entry.string())) continue;
        fs::remove(entry, ec);
    }
}

// An empty clock is replaced by the system clock, so commit can call it unchecked. Only `local` is
// handed in; the other two areas start empty each time.
Store::Store(std::string path, json local, Clock clock)
    : path_(std::move(path)),
      local_(std::move(local)),
      sync_(json::object()),
      session_(json::object()),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::shared_ptr<Store> Store::open(const std::string& path, Clock clock) {
    int err = 0;
    auto text = read_whole(path, &err);
    json local = json::object();
    if (!text) {
        // The `true` marks the content as the problem, which is what makes open_store_or_ask offer
        // its choices.
        if (err == EFBIG)
            throw IoError(path + " could not be read (the file is larger than the limit of " +
                              std::to_string(kMaxDataBytes >> 20) + " MiB); it has been left untouched",
                          true);
        // A missing file is a normal first start: the area is empty, and no file appears before
        // the first local change.
        if (err != ENOENT) fail(path, err);
    } else {
        std::string why;
        auto obj = parse_object(*text, &why);
        if (!obj) throw IoError(path + " could not be read (" + why + "); it has been left untouched", true);
        local = std::move(*obj);
    }
    // Worked out before `local` is moved into the store, after which it can no longer be read.
    bool vault = local.contains("vault_meta") && !holds_plain_accounts(local);
    auto store = std::make_shared<Store>(path, std::move(local), std::move(clock));
    // commit cleans up only at the moment a vault becomes protected. A run that ended between that
    // write and the cleanup is made good here.
    if (vault) remove_unprotected_copies(path);
    return store;
}

// Hands out a reference into the store, so the caller must hold areas_mu_ for as long as it uses
// it.
json& Store::area_ref(Area a) {
    switch (a) {
        case Area::Sync:
            return sync_;
        case Area::Session:
            return session_;
        case Area::Local:
            break;
    }
    return local_;
}

// Without `keys` the whole area is copied, while an empty list gives an empty object. Keys that
// are not stored are simply absent from the answer.
json Store::get(Area area, const std::optional<std::vector<std::string>>& keys) {
    std::lock_guard lock(areas_mu_);
    const json& map = area_ref(area);
    if (!keys) return map;
    json out = json::object();
    for (const auto& k : *keys) {
        auto it = map.find(k);
        if (it != map.end() && !out.contains(k)) out[k] = *it;
    }
    return out;
}

// `items` must be an object, since its keys are read. With {"a":1,"b":2} stored, setting
// {"a":1,"b":3,"c":4} answers "b" with old value 2 and new value 3, and "c" with new value 4 only.
json Store::set(Area area, const json& items) {
    std::lock_guard lock(areas_mu_);
    json& current = area_ref(area);
    // Edits a copy, so that when commit throws, the area is still as it was.
    json next = current;
    json changes = json::object();
    for (auto item = items.begin(); item != items.end(); ++item) {
        auto it = next.find(item.key());
        // Equal values do not count as changes, so setting what is already there writes no file.
        if (it != next.end() && json_equal(*it, *item)) continue;
        json change = json::object();
        if (it != next.end()) change["oldValue"] = *it;
        change["newValue"] = *item;
        changes[item.key()] = std::move(change);
        if (it != next.end()) *it = *item;
        else next[item.key()] = *item;
    }
    commit(area, current, std::move(next), changes.size());
    wipe_stack();
    return changes;
}

json Store::remove(Area area, const std::vector<std::string>& keys) {
    std::lock_guard lock(areas_mu_);
    json& current = area_ref(area);
    json next = current;
    json changes = json::object();
    for (const auto& k : keys) {
        auto it = next.find(k);
        // Passes over unknown keys, and over the second mention of a repeated key, which is
        // already erased by then.
        if (it == next.end()) continue;
        changes[k] = json{{"oldValue", *it}};
        next.erase(k);
    }
    commit(area, current, std::move(next), changes.size());
    wipe_stack();
    return changes;
}

// Runs with areas_mu_ held by set or remove, so `current` cannot change between the checks and the
// replacement.
void Store::commit(Area area, json& current, json next, size_t changes) {
    if (changes == 0) return;
    if (area != Area::Local) {
        // Memory-only areas are bounded like the file, so a page cannot
        // fill the host's memory through them.
        if (size_t bytes = next.dump().size(); bytes > kMaxDataBytes)
            throw IoError("cannot keep the " + std::string(area_name(area)) + " area: " + std::to_string(bytes) +
                          " bytes is more than the limit of " + std::to_string(kMaxDataBytes >> 20) + " MiB");
        current = std::move(next);
        return;
    }
    uint64_t today = day_number(clock_());
    {
        std::lock_guard lock(day_mu_);
        if (today != day_) {
            // Set before the copy is tried, so a failed copy is not tried again at each write of
            // that day.
            day_ = today;
            // Must come before the write below: the copy then holds the data as it was before the
            // day's first change.
            daily_copy(today);
        }
    }
    // Throws on failure while `current` is still the old object, which keeps memory equal to the
    // file.
    write_atomically(path_, next);
    // Once a vault's list is all encrypted, no copy may keep secrets in the clear.
    bool protected_now = next.contains("vault_meta") && !holds_plain_accounts(next);
    // Read before the move below replaces `current`; afterwards the old state would be lost.
    bool was_protected = current.contains("vault_meta") && !holds_plain_accounts(current);
    current = std::move(next);
    // Only the step from unprotected to protected cleans up, so ordinary writes do not read all
    // the copies again.
    if (protected_now && !was_protected) remove_unprotected_copies(path_);
}

// Errors here never fail the write that asked for the copy.
void Store::daily_copy(uint64_t today) {
    try {
        std::error_code ec;
        if (!fs::exists(path_, ec)) return;
        fs::path backups = fs::path(path_).parent_path() / "backups";
        if (!make_dirs(backups, 0700)) return;
        fs::path target = backups / copy_name(today);
        // A copy already made today is kept, so restarting later in the day does not replace it
        // with newer data.
        if (!fs::exists(target, ec)) {
            auto bytes = read_whole(path_);
            if (!bytes) return;
            remove_stale_temporaries(backups, ".copy.tmp");
            std::string tmp = write_synced((backups / ".copy.tmp").string(), *bytes);
            rename_file(tmp, target.string());
        }
        auto names = copies_oldest_first(list_names(backups), today);
        // With 9 names, i = 0 and 1 are removed and the newest 7 stay. Adding on the left avoids
        // names.size() - 7, which would wrap round with fewer than 7 names.
        for (size_t i = 0; i + kCopiesKept < names.size(); ++i) {
            fs::path victim = backups / names[i];
            if (fault("remove", victim.string())) continue;
            fs::remove(victim, ec);
        }
    } catch (const std::exception&) {
    }
}

// Sends, for example, area "local" and changes {"b":{"oldValue":2,"newValue":3}}. An empty change
// list sends nothing.
void announce(App& app, Area area, const json& changes) {
    if (changes.empty()) return;
    json payload = {{"area", area_name(area)}, {"changes", json::object()}};
    json& out = payload["changes"];
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        json change = it.value();
        // A large value (the account list) is left out: the page wrote it and
        // reads it again where it needs it, and parsing ten thousand accounts,
        // old and new, from the event held the page for a quarter second.
        size_t bytes = 0;
        // Both sides are added up, so two values that would each fit can still be left out
        // together.
        for (const char* side : {"oldValue", "newValue"})
            if (auto v = change.find(side); v != change.end()) bytes += v->dump().size();
        if (bytes > kMaxAnnouncedBytes) {
            change.erase("oldValue");
            change.erase("newValue");
            // The key itself stays in the event, so the page still learns that the value changed.
            change["omitted"] = true;
        }
        out[it.key()] = std::move(change);
    }
    {
        std::lock_guard lock(hook_mu);
        if (announce_hook) announce_hook("storage-changed", payload);
    }
    // Sent after hook_mu is released, so the lock is not held while the event goes out.
    app.emit("storage-changed", payload);
}

}  // namespace velotide::store
