// The host's key-value store: three areas, of which "local" lives in
// "storage-local.json" and is rewritten atomically on every change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"

namespace velotide::store {

enum class Area { Local, Sync, Session };

// The most an area may hold, serialised, and the largest data file that is
// read: about 90,000 accounts of typical size. A larger data file is treated
// as unreadable (the user is asked), and a change that would make an area
// larger fails without changing anything.
constexpr size_t kMaxDataBytes = size_t{16} << 20;

std::string_view area_name(Area a);
// Reads "local", "sync" or "session"; anything else throws std::invalid_argument
// with a reader's explanation.
Area parse_area(const json& v);

// A failed disk operation. `invalid_data` marks a data file that exists but
// cannot be parsed.
class IoError : public std::runtime_error {
public:
    explicit IoError(const std::string& what, bool invalid_data = false)
        : std::runtime_error(what), invalid_data_(invalid_data) {}
    bool invalid_data() const { return invalid_data_; }

private:
    bool invalid_data_;
};

// Equality of JSON values that ignores the order of object keys; numbers
// compare by value, so 1 and 1.0 are equal.
bool json_equal(const json& a, const json& b);

// The UTC day number and its calendar date text ("2026-03-09").
uint64_t day_number(std::chrono::system_clock::time_point t);
std::string date_text(uint64_t day);
std::string copy_name(uint64_t day);

// Writes `object` compactly to `path`: a new "<name>.tmp.XXXXXX" (0600,
// never an existing file or link), written, synced, renamed over the
// target, folder synced; temporaries left by earlier runs are removed first. Once the rename has
// happened the write counts as done: a failing folder sync is logged, not
// reported, because the file already holds the new content.
void write_atomically(const std::string& path, const json& object);

// The newest daily copy that parses, as (date text, object). Copies dated
// after `today` count as the oldest.
std::optional<std::pair<std::string, json>> newest_daily_copy(
    const std::string& path, std::chrono::system_clock::time_point today = std::chrono::system_clock::now());

// Whether the stored account list holds a record with its secret in the clear.
bool holds_plain_accounts(const json& local);

// Deletes every entry of "backups" that is not an object holding "vault_meta"
// with no account in the clear.
void remove_unprotected_copies(const std::string& path);

// Test seam: called before each disk step with its name and path; a
// non-zero errno makes that step fail as if the system had answered it.
using FaultHook = std::function<int(std::string_view step, const std::string& path)>;
void set_fault_hook(FaultHook hook);

class Store {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Throws IoError; an unparsable file gives one marked invalid_data.
    static std::shared_ptr<Store> open(const std::string& path, Clock clock = nullptr);

    json get(Area area, const std::optional<std::vector<std::string>>& keys);
    // Both answer the StorageChanges, or throw IoError with the area untouched.
    json set(Area area, const json& items);
    json remove(Area area, const std::vector<std::string>& keys);

    const std::string& path() const { return path_; }

    Store(std::string path, json local, Clock clock);

private:
    json& area_ref(Area a);
    void commit(Area area, json& current, json next, size_t changes);
    void daily_copy(uint64_t today);

    std::string path_;
    std::mutex areas_mu_;
    json local_, sync_, session_;
    std::mutex day_mu_;
    uint64_t day_ = 0;
    Clock clock_;
};

// Changes whose old and new values take more JSON than this are announced
// without them, as {"omitted": true}.
constexpr size_t kMaxAnnouncedBytes = size_t{256} << 10;

// "storage-changed" {area, changes}, only for a non-empty change set.
void announce(App& app, Area area, const json& changes);
// Test seam: sees every announcement that is sent.
void set_announce_hook(std::function<void(std::string_view event, const json& payload)> hook);

}  // namespace velotide::store
