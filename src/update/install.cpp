/*
 * Replaces the install folder with the contents of a release archive and can undo that.
 * install_release unpacks into a temporary folder beside the install folder, then swaps with two
 * renames, so a failed unpack leaves the installed copy untouched. unpack_release walks the tar
 * entries through folder descriptors, so that no entry is written through a link. The returned
 * Installed names the previous folder; afterwards either discard_previous deletes it or roll_back
 * puts it back. not_updatable tells in advance which folders must not be replaced.
 */
#include "update/install.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velotide::update {

namespace fs = std::filesystem;

namespace {

// Unpacked releases larger than this are refused.
constexpr int64_t kMaxUnpackedBytes = int64_t(1) << 30;

std::string errno_text(int err) { return std::strerror(err); }

// Owns one descriptor and closes it when destroyed or given another; -1 means none. It moves but
// does not copy, so one descriptor is not closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// An archive path's components, refused when absolute or holding "..".
std::vector<std::string> path_components(const std::string& name) {
    if (name.empty()) throw Error("the archive holds an entry without a name");
    if (name[0] == '/') throw Error("the archive holds an absolute path: " + name);
    std::vector<std::string> out;
    size_t i = 0;
    // The <= makes one last pass for the text after a final slash, which is empty and skipped.
    // "velotide/./bin//x" becomes velotide, bin, x, while "./" leaves nothing and is refused
    // below.
    while (i <= name.size()) {
        size_t end = name.find('/', i);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(i, end - i);
        if (part == "..") throw Error("the archive holds a path with \"..\": " + name);
        if (!part.empty() && part != ".") out.push_back(part);
        i = end + 1;
    }
    if (out.empty()) throw Error("the archive holds an entry without a name");
    return out;
}

// A link target must stay inside the folder: relative, "../" steps only
// at its start and no more of them than the link is deep. Every folder on
// the way is a real folder (nothing is written through a link), so each
// link resolves inside, and so do links through links.
void check_link_target(const std::string& name, const std::string& target, size_t depth) {
    auto outside = [&] { return Error("the archive holds a link pointing outside: " + name + " -> " + target); };
    if (target.empty() || target[0] == '/') throw outside();
    size_t ups = 0;
    bool named = false;
    size_t i = 0;
    while (i <= target.size()) {
        size_t end = target.find('/', i);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(i, end - i);
        if (part == "..") {
            // Steps up after a name are refused even where they would stay inside, as in "a/../b",
            // because the name could itself be a link.
            if (named) throw outside();
            ++ups;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        i = end + 1;
    }
    // For lib/a.so the depth is 1: "../bin/x" has one step up and passes, "../../x" has two and is
    // refused.
    if (ups > depth) throw outside();
}

// Opens (creating when asked) each folder of `parts` below `root`, never
// following a link.
Fd open_parent(int root, const std::vector<std::string>& parts, size_t count, bool create, const std::string& name) {
    // A duplicate, so that closing `dir` on the way down does not close the caller's `root`.
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < count; ++i) {
        if (create && ::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            throw Error("cannot create " + name + ": " + errno_text(errno));
        Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR) throw Error("the archive writes through a link: " + name);
            throw Error("cannot open " + name + ": " + errno_text(errno));
        }
        dir = std::move(next);
    }
    return dir;
}

// Writes the data of the entry `a` stands at. `total` runs on across the files of the archive, so
// the limit applies to their sum, not to each one.
void write_file(archive* a, int parent, const std::string& leaf, mode_t perm, const std::string& name, int64_t& total) {
    // Any execute bit gives 0755, anything else 0644, so 0700 becomes 0755 and set-user-ID bits
    // are dropped.
    mode_t mode = (perm & 0111) ? 0755 : 0644;
    Fd out(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) {
        if (errno == EEXIST) throw Error("the archive holds " + name + " twice");
        throw Error("cannot create " + name + ": " + errno_text(errno));
    }
    const void* block;
    size_t size;
    la_int64_t offset;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) throw Error(std::string("the archive is damaged: ") + archive_error_string(a));
        total += static_cast<int64_t>(size);
        if (total > kMaxUnpackedBytes) throw Error("the archive unpacks to more than 1 GiB");
        const char* p = static_cast<const char*>(block);
        size_t left = size;
        off_t at = offset;
        while (left > 0) {
            // Blocks carry their own offset, as a sparse file may skip ranges, and pwrite may take
            // fewer bytes than asked, hence the loop.
            ssize_t n = ::pwrite(out.get(), p, left, at);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw Error("cannot write " + name + ": " + errno_text(errno));
            }
            p += n;
            left -= static_cast<size_t>(n);
            at += n;
        }
    }
    // The mode given to openat was reduced by the umask, so it is set again; fsync puts the data
    // on disk before the swap.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0)
        throw Error("cannot write " + name + ": " + errno_text(errno));
}

// A new, empty folder beside `folder`, hidden, named for what it holds.
std::string temp_folder_beside(const std::string& folder, const std::string& kind) {
    fs::path target(folder);
    std::string parent = target.parent_path().string();
    // Staying in the same parent suits rename, which cannot cross file systems. For /opt/velotide
    // and "new" the name starts with /opt/.velotide.new- and mkdtemp fills in the X's in place.
    std::string tmpl = parent + "/." + target.filename().string() + "." + kind + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw Error("cannot write in " + parent + ": " + errno_text(errno));
    return tmpl;
}

}  // namespace

std::string running_executable() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string install_folder_of(const std::string& executable) { return fs::path(executable).parent_path().string(); }

// Returns the first reason that applies, or nothing when the folder may be replaced. A folder
// whose mark cannot be looked up counts as having none.
std::optional<std::string> not_updatable(const std::string& folder) {
    if (folder.empty()) return "the program's folder cannot be found";
    if (folder == "/usr" || folder.rfind("/usr/", 0) == 0)
        return "this copy of Velotide was installed with the system's packages; update it with the package manager";
    std::error_code ec;
    if (fs::exists(fs::path(folder) / "CMakeCache.txt", ec))
        return "this copy of Velotide runs from a build folder and does not update itself";
    if (!fs::is_regular_file(fs::path(folder) / kInstallMark, ec))
        return "the folder " + folder + " is not a Velotide install folder (it holds no " + kInstallMark +
               "), so it is not replaced";
    // The parent must be writable too, since the temporary folders are made there and both renames
    // change it.
    std::string parent = fs::path(folder).parent_path().string();
    if (::access(folder.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
        return "the folder " + folder + " cannot be changed by this user";
    return std::nullopt;
}

// Unpacks into the existing folder `dest`, dropping the archive's single top folder:
// velotide/lib/x lands in dest/lib/x. What was unpacked before an error stays, and install_release
// removes it. `data` has to stay valid throughout, because libarchive reads it in place.
void unpack_release(std::string_view data, const std::string& dest) {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
        throw Error(std::string("the release is not a tar archive: ") + archive_error_string(a.get()));
    Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) throw Error("cannot open " + dest + ": " + errno_text(errno));

    std::string top;
    int64_t total = 0;
    size_t entries = 0;
    archive_entry* entry;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            throw Error(std::string("the archive is damaged: ") + archive_error_string(a.get()));
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        if (++entries > kMaxArchiveEntries)
            throw Error("the archive holds more than " + std::to_string(kMaxArchiveEntries) + " entries");
        auto parts = path_components(name);
        if (top.empty()) top = parts[0];
        else if (parts[0] != top) throw Error("the archive holds more than one top-level entry");
        mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        // `dest` stands for the top folder, so there is nothing to create.
        if (parts.size() == 1) {
            if (type != AE_IFDIR || hardlink) throw Error("the archive's top-level entry is not a folder");
            continue;
        }
        std::vector<std::string> rel(parts.begin() + 1, parts.end());
        Fd parent = open_parent(root.get(), rel, rel.size() - 1, true, name);
        const std::string& leaf = rel.back();
        // Tested before the type, since a hard link can also report itself as a regular file. Its
        // target must have been unpacked by an earlier entry: open_parent is told to create
        // nothing.
        if (hardlink) {
            std::string target_name = hardlink;
            auto target = path_components(target_name);
            if (target[0] != top || target.size() < 2)
                throw Error("the archive holds a link pointing outside: " + name + " -> " + target_name);
            std::vector<std::string> trel(target.begin() + 1, target.end());
            Fd tparent = open_parent(root.get(), trel, trel.size() - 1, false, target_name);
            // linkat links a symbolic link itself, which would carry its
            // target to another depth, past the check it passed where it was.
            struct stat tst {};
            if (::fstatat(tparent.get(), trel.back().c_str(), &tst, AT_SYMLINK_NOFOLLOW) != 0)
                throw Error("cannot create " + name + ": " + errno_text(errno));
            if (!S_ISREG(tst.st_mode))
                throw Error("the archive holds a hard link to something other than a file: " + name + " -> " +
                            target_name);
            if (::linkat(tparent.get(), trel.back().c_str(), parent.get(), leaf.c_str(), 0) != 0)
                throw Error("cannot create " + name + ": " + errno_text(errno));
        } else if (type == AE_IFDIR) {
            // The folder may exist already, when an earlier entry inside it made open_parent
            // create it. EEXIST can also mean a file or a link, which the open below refuses.
            if (::mkdirat(parent.get(), leaf.c_str(), 0755) != 0 && errno != EEXIST)
                throw Error("cannot create " + name + ": " + errno_text(errno));
            open_parent(parent.get(), {leaf}, 1, false, name);  // a folder, not a link
        } else if (type == AE_IFREG) {
            write_file(a.get(), parent.get(), leaf, archive_entry_perm(entry), name, total);
        } else if (type == AE_IFLNK) {
            const char* t = archive_entry_symlink(entry);
            std::string target = t ? t : "";
            check_link_target(name, target, rel.size() - 1);
            if (::symlinkat(target.c_str(), parent.get(), leaf.c_str()) != 0)
                throw Error("cannot create " + name + ": " + errno_text(errno));
        } else {
            throw Error("the archive holds a special file: " + name);
        }
    }
    if (entries == 0) throw Error("the archive is empty");
    struct stat st {};
    // write_file turns any execute bit into 0755, so testing the owner's bit is enough. A link in
    // the program's place is refused.
    if (::fstatat(root.get(), kProgramName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !(st.st_mode & S_IXUSR))
        throw Error(std::string("the archive holds no program \"") + kProgramName + "\"");
    // Without the mark not_updatable would refuse the next update of this copy.
    if (::fstatat(root.get(), kInstallMark, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        throw Error(std::string("the archive holds no \"") + kInstallMark + "\"");
}

// A replacement must set errno as rename does, because the callers read it after a failure.
SwapOps system_swap_ops() {
    return {[](const char* from, const char* to) { return ::rename(from, to); }};
}

Installed install_release(std::string_view archive, const std::string& folder, const SwapOps& ops) {
    std::string staging = temp_folder_beside(folder, "new");
    std::error_code ec;
    // mkdtemp gives mode 0700, and this folder becomes the install folder, so it is opened to 0755
    // first.
    try {
        ::chmod(staging.c_str(), 0755);
        unpack_release(archive, staging);
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
    std::string old;
    try {
        // An empty folder that the rename below replaces.
        old = temp_folder_beside(folder, "old");
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
    if (ops.rename(folder.c_str(), old.c_str()) != 0) {
        // Saved at once, as the clean-up calls may change errno.
        int err = errno;
        fs::remove_all(staging, ec);
        fs::remove(old, ec);
        throw Error("cannot move " + folder + " aside: " + errno_text(err));
    }
    // Since the first rename nothing stands at `folder`, so a failure here moves the old version
    // back at once. The message names its place only if that fails too.
    if (ops.rename(staging.c_str(), folder.c_str()) != 0) {
        int err = errno;
        std::string message = "cannot put the new version in place: " + errno_text(err);
        if (ops.rename(old.c_str(), folder.c_str()) != 0) message += "; the previous version is kept in " + old;
        fs::remove_all(staging, ec);
        throw Error(message);
    }
    return {folder, folder + "/" + kProgramName, old};
}

// Ends the chance to roll back. Errors are ignored, so a remainder may stay on disk.
void discard_previous(const Installed& installed) {
    std::error_code ec;
    fs::remove_all(installed.previous, ec);
}

// Needs installed.previous to exist still, so it must not follow discard_previous. The new version
// is moved aside, not deleted, and goes only once the previous one is back.
void roll_back(const Installed& installed, const SwapOps& ops) {
    const std::string& folder = installed.folder;
    std::string failed = temp_folder_beside(folder, "failed");
    std::error_code ec;
    if (ops.rename(folder.c_str(), failed.c_str()) != 0) {
        int err = errno;
        fs::remove(failed, ec);
        throw Error("cannot move the new version aside: " + errno_text(err) + "; the previous version is kept in " +
                    installed.previous);
    }
    // A failure here tries to return the new version to `folder`, so that a program remains there;
    // the text says where the previous copy was left.
    if (ops.rename(installed.previous.c_str(), folder.c_str()) != 0) {
        int err = errno;
        std::string message = "cannot put the previous version back: " + errno_text(err);
        if (ops.rename(failed.c_str(), folder.c_str()) != 0) message += "; the new version is kept in " + failed;
        throw Error(message + "; the previous version is kept in " + installed.previous);
    }
    fs::remove_all(failed, ec);
}

}  // namespace velotide::update
