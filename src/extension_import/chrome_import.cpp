/*
 * Searches browser profile folders for one extension's stored data and returns it per profile.
 * find goes through the browser folders, and scan_browser picks the profiles that have a local or
 * sync area. Each area goes through read_stable, which repeats read_storage_once until two reads
 * match, since a running browser may be writing meanwhile. One read copies the database files to a
 * private folder, opens the copy with LevelDB and keeps the keys that kept_key accepts. Failures
 * travel as text inside Read and end up in the profile's error, so one bad profile does not stop
 * the scan.
 */
#include "extension_import/chrome_import.h"

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>

namespace velotide::chrome_import {

namespace fs = std::filesystem;

namespace {

// A value from another program is parsed with a depth limit: a hostile or
// damaged database must not exhaust the stack.
constexpr int kMaxDepth = 512;

// The callback gets a container's depth counted from 0, so 512 nested levels pass and the 513th is
// refused. From then on it rejects everything, which keeps the deep part from being built.
std::optional<json> parse_limited(const std::string& text) {
    int depth = 0;
    bool too_deep = false;
    auto cb = [&](int d, json::parse_event_t ev, json&) {
        if (ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start) {
            depth = d;
            if (d >= kMaxDepth) too_deep = true;
        }
        return !too_deep;
    };
    try {
        json v = json::parse(text, cb, true);
        // A rejecting callback discards values without making the parse fail, so the flag must be
        // checked as well as the exception.
        if (too_deep) return std::nullopt;
        return v;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Folders that hold profiles in a sandboxed package, with the same labels
// as the native installs plus where they come from.
struct Sandboxed {
    std::string path;  // under home
    std::string label;
};

const std::vector<Sandboxed>& sandboxed() {
    static const std::vector<Sandboxed> list = {
        {".var/app/com.google.Chrome/config/google-chrome", "Chrome (Flatpak)"},
        {".var/app/org.chromium.Chromium/config/chromium", "Chromium (Flatpak)"},
        {".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser", "Brave (Flatpak)"},
        {".var/app/com.microsoft.Edge/config/microsoft-edge", "Edge (Flatpak)"},
        {".var/app/com.vivaldi.Vivaldi/config/vivaldi", "Vivaldi (Flatpak)"},
        {"snap/chromium/common/chromium", "Chromium (Snap)"},
    };
    return list;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Maps a profile's folder name to its entry in the browser's Local State file. An unreadable or
// differently shaped file gives an empty object, and the caller then shows the folder name.
json profile_names(const fs::path& browser_dir) {
    std::ifstream in(browser_dir / "Local State", std::ios::binary);
    if (!in) return json::object();
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = parse_limited(text);
    if (!parsed || !parsed->is_object()) return json::object();
    auto p = parsed->find("profile");
    if (p == parsed->end() || !p->is_object()) return json::object();
    auto cache = p->find("info_cache");
    if (cache == p->end() || !cache->is_object()) return json::object();
    return *cache;
}

// Leniently decoded: invalid UTF-8 bytes become U+FFFD, so the name can
// travel as JSON.
std::string lenient_utf8(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && len == 2 && c < 0xC2) ok = false;
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            // Only one byte is skipped, so a good character after a bad lead byte survives: 0xC3
            // followed by "(" gives U+FFFD and then "(".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

void scan_browser(const fs::path& dir, const std::string& label, const std::string& extension_id,
                  std::vector<Found>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    json names = profile_names(dir);
    std::vector<fs::path> profiles;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        if (it->is_directory(tec) && !tec) profiles.push_back(it->path());
    }
    std::sort(profiles.begin(), profiles.end());
    for (const auto& profile : profiles) {
        fs::path local = profile / "Local Extension Settings" / extension_id;
        fs::path sync = profile / "Sync Extension Settings" / extension_id;
        if (!is_dir(local) && !is_dir(sync)) continue;
        Found f;
        f.browser = label;
        // The keys in Local State are JSON text, so the lookup uses the decoded name while the
        // paths keep the raw bytes.
        std::string name = lenient_utf8(profile.filename().string());
        f.profile = name;
        auto entry = names.find(name);
        if (entry != names.end() && entry->is_object()) {
            auto n = entry->find("name");
            if (n != entry->end() && n->is_string()) f.profile = n->get<std::string>();
        }
        Read l = read_stable(local.string());
        Read s = read_stable(sync.string());
        if (auto* v = std::get_if<json>(&l)) f.local = std::move(*v);
        if (auto* v = std::get_if<json>(&s)) f.sync = std::move(*v);
        // One failed area does not hide the other: its field stays an empty object and the good
        // one is still filled. When both fail, the local text wins.
        if (auto* e = std::get_if<std::string>(&l)) f.error = *e;
        else if (auto* e2 = std::get_if<std::string>(&s)) f.error = *e2;
        out.push_back(std::move(f));
    }
}

std::string new_copy_dir() {
    auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = tmp / ("velotide-chrome-" + std::to_string(getpid()) + "-" + std::to_string(nanos + attempt));
        // mkdir fails on an existing path, so a folder made by someone else is never taken over,
        // and mode 0700 gives access to the owner alone. A taken name leads to the next number;
        // other errors throw at once.
        if (::mkdir(p.c_str(), 0700) == 0) return p.string();
        if (errno != EEXIST)
            throw fs::filesystem_error("cannot create the copy folder", p,
                                       std::error_code(errno, std::generic_category()));
    }
    throw fs::filesystem_error("cannot create the copy folder", tmp, std::make_error_code(std::errc::file_exists));
}

// Removes the copy however the read ended: it can hold secrets in the clear.
struct CopyGuard {
    std::string path;
    ~CopyGuard() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

json to_json(const Found& f) {
    json j = json::object();
    j["browser"] = f.browser;
    j["profile"] = f.profile;
    j["local"] = f.local;
    j["sync"] = f.sync;
    j["error"] = f.error ? json(*f.error) : json(nullptr);
    return j;
}

std::string config_base(const std::string& home) {
    for (const char* var : {"CHROME_CONFIG_HOME", "XDG_CONFIG_HOME"}) {
        const char* v = std::getenv(var);
        // An unset, empty or relative value is passed over, so XDG_CONFIG_HOME=conf falls through
        // to home/.config.
        if (v && *v && v[0] == '/') return v;
    }
    return (fs::path(home) / ".config").string();
}

const std::vector<Browser>& browsers() {
    static const std::vector<Browser> list = {
        {"google-chrome", "Chrome"}, {"google-chrome-beta", "Chrome Beta"},    {"google-chrome-unstable", "Chrome Dev"},
        {"chromium", "Chromium"},    {"BraveSoftware/Brave-Browser", "Brave"}, {"microsoft-edge", "Edge"},
        {"vivaldi", "Vivaldi"},
    };
    return list;
}

bool kept_key(const std::string& key) {
    // The account keys match by prefix, so "velotide_accounts" and "velotide_accounts_2" both
    // pass; the other three must match exactly.
    return key == "deletedIdentities" || key == "syncEnabled" || key == "vault_meta" ||
           key.rfind("velotide_accounts", 0) == 0;
}

std::vector<Found> find(const std::string& home, const std::string& base, const std::string& extension_id) {
    std::vector<Found> out;
    for (const auto& b : browsers()) scan_browser(fs::path(base) / b.folder, b.label, extension_id, out);
    // With an empty home the sandbox paths would be relative and be looked up in the working
    // directory.
    if (!home.empty())
        for (const auto& s : sandboxed()) scan_browser(fs::path(home) / s.path, s.label, extension_id, out);
    return out;
}

Read read_stable(const std::string& folder, const std::function<Read(const std::string&)>& read_once,
                 const std::function<void()>& wait) {
    // A missing area is an empty one, not a failure: a profile may have local data and no sync
    // data.
    if (!is_dir(folder)) return json::object();
    // Failures never agree, not even two equal texts, so a failing read is tried again like a
    // changing one.
    auto agree = [](const Read& a, const Read& b) {
        const json* x = std::get_if<json>(&a);
        const json* y = std::get_if<json>(&b);
        return x && y && *x == *y;
    };
    Read previous = read_once(folder);
    Read current = read_once(folder);
    int reads = 2;
    while (!agree(previous, current)) {
        // After five reads without a match, a failure in the last one is reported as it is;
        // otherwise the data was still changing. Reads of A, B, B would have ended after three.
        if (reads == 5) {
            wait();
            if (auto* e = std::get_if<std::string>(&current)) return *e;
            return std::string("the browser kept changing it while it was read");
        }
        wait();
        previous = std::move(current);
        current = read_once(folder);
        ++reads;
    }
    return current;
}

Read read_stable(const std::string& folder) {
    return read_stable(folder, read_storage_once, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
}

Read read_storage_once(const std::string& folder) {
    // Declared first so that it is destroyed last, after the database on the copy has been closed,
    // on the early returns too.
    CopyGuard guard;
    try {
        guard.path = new_copy_dir();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return ec.message();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return ec.message();
        std::error_code tec;
        // Links are not followed: a regular file of the folder itself only.
        if (!it->is_regular_file(tec) || tec || it->is_symlink(tec)) continue;
        if (it->path().filename() == "LOCK") continue;
        fs::copy_file(it->path(), fs::path(guard.path) / it->path().filename(), ec);
        if (ec) return ec.message();
    }
    leveldb::Options options;
    options.create_if_missing = false;
    leveldb::DB* raw = nullptr;
    // Opening can replay the log and write new files, so it must be the copy that is opened.
    leveldb::Status status = leveldb::DB::Open(options, guard.path, &raw);
    if (!status.ok()) return status.ToString();
    std::unique_ptr<leveldb::DB> db(raw);
    json kept = json::object();
    std::unique_ptr<leveldb::Iterator> iter(db->NewIterator(leveldb::ReadOptions()));
    for (iter->SeekToFirst(); iter->Valid(); iter->Next()) {
        std::string key = iter->key().ToString();
        // The key becomes a JSON object key, so one with invalid UTF-8 is left out rather than
        // stored under a changed name.
        if (!kept_key(key) || lenient_utf8(key) != key) continue;
        auto value = parse_limited(iter->value().ToString());
        if (value) kept[key] = std::move(*value);
    }
    // Valid also turns false on a read error, so only the status tells the end from a damaged
    // file.
    if (!iter->status().ok()) return iter->status().ToString();
    // LevelDB requires iterators to be deleted before their database.
    iter.reset();
    db.reset();
    return kept;
}

}  // namespace velotide::chrome_import
