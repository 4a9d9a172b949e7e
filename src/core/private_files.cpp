#include "core/private_files.h"

#include <filesystem>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"

namespace fs = std::filesystem;

namespace velotide {

namespace {

// Changes the mode of a folder or regular file found by lstat; links and
// other kinds are left alone.
bool tighten(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    mode_t want;
    if (S_ISDIR(st.st_mode)) want = 0700;
    else if (S_ISREG(st.st_mode)) want = 0600;
    else return false;
    if ((st.st_mode & 07777) == want || st.st_uid != ::geteuid()) return false;
    return ::chmod(path.c_str(), want) == 0;
}

}  // namespace

std::string cache_folder() { return std::string(g_get_user_cache_dir()) + "/" + settings::kAppId; }

bool make_private_folder(const std::string& path) {
    if (path.empty()) return false;
    // Missing parents are made 0700 as well, as the base-directory rules ask.
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The umask may have taken bits away, never added any; an older folder
    // may have more.
    if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid()) ::chmod(path.c_str(), 0700);
    return true;
}

size_t tighten_tree(const std::string& root) {
    size_t changed = 0;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (tighten(root)) ++changed;
    std::error_code ec;
    // Links to folders are not followed: they may lead anywhere.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (tighten(it->path().string())) ++changed;
    return changed;
}

std::optional<std::string> data_folder_refusal(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    if (st.st_uid != ::geteuid())
        return "The data folder " + folder +
               " belongs to another user of this computer. Your accounts are kept only in a folder that is yours "
               "alone.";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "Other users of this computer can change the data folder " + folder +
               ". Your accounts are kept only in a folder that is yours alone: make it private (chmod 700 \"" + folder +
               "\") and start again.";
    return std::nullopt;
}

}  // namespace velotide
