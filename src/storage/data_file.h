// Before the store opens: taking over the earlier edition's data, and
// asking the user what to do with a data file that cannot be parsed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/store.h"

namespace velotide {

// Copies `source` into `target` recursively, skipping "instance.lock" and
// the top-level names in `skip_top`; files get mode 0600. Throws
// store::IoError at the first failure.
void copy_dir(const std::string& source, const std::string& target, const std::vector<std::string>& skip_top = {});

// Where the earlier edition kept its data: the user data folder (as for
// ours) joined with its application id; its web data is "web" inside.
// Empty when HOME is unset.
std::string earlier_data_folder();

struct AdoptOptions {
    std::string earlier_folder;  // empty: nothing to adopt
    std::function<void(const std::string&)> log;
    std::function<std::chrono::system_clock::time_point()> now;
};

// On the first start of this edition, copies the earlier edition's data
// folder. Errors are logged, never returned.
void adopt_old_data(const std::string& data_folder);
void adopt_old_data(const std::string& data_folder, const AdoptOptions& options);

// Renames `path` to "<stem>.<tag>-<seconds>.json" beside it without
// replacing anything: a taken name gets "-2", "-3", ... before ".json".
// Answers the new path; throws store::IoError.
std::string set_aside(const std::string& path, const std::string& tag, std::chrono::system_clock::time_point now);

// The local-area key under which a start that set the data file aside
// leaves its new path for the page to announce.
inline constexpr const char* kSetAsideNoticeKey = "desktop_set_aside";

// What is wrong with the unreadable data file at `path`, without quoting it.
std::string damage_text(const std::string& path);

struct AskOptions {
    std::function<int(const std::string&, const std::string&, const std::vector<std::string>&)> alert;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void()> quit;  // must not return
};

// Opens the store; for an unparsable file asks the user to quit, use the
// newest daily copy or start empty. An answer outside the buttons quits.
// Throws store::IoError.
std::shared_ptr<store::Store> open_store_or_ask(const std::string& path);
std::shared_ptr<store::Store> open_store_or_ask(const std::string& path, const AskOptions& options);

}  // namespace velotide
