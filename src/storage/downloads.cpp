#include "storage/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <glib.h>

namespace velotide {
namespace {

// The longest file name the file systems take, in bytes.
constexpr size_t kNameMax = 255;

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// UTF-8 character boundary.
std::string utf8_prefix(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t keep = bytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

std::string os_message(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

std::string download_file_name(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    if (parts.empty() || parts.back() == "..") return "download";
    gchar* valid = g_utf8_make_valid(parts.back().data(), static_cast<gssize>(parts.back().size()));
    std::string out = valid;
    g_free(valid);
    // Line breaks and other control characters have no place in a name.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    return out;
}

std::string fitted_name(const std::string& stem, const std::string& suffix, const std::string& extension) {
    if (stem.size() + suffix.size() + extension.size() <= kNameMax) return stem + suffix + extension;
    // The stem gives way, so the number and the extension stay readable; an
    // extension too long to leave room for any stem counts as stem.
    if (suffix.size() + extension.size() < kNameMax)
        return utf8_prefix(stem, kNameMax - suffix.size() - extension.size()) + suffix + extension;
    return utf8_prefix(stem + extension, kNameMax - suffix.size()) + suffix;
}

std::string write_download(const std::string& folder, const std::string& name, const std::string& bytes) {
    // A NUL would cut the name short at the system call.
    if (name.find('\0') != std::string::npos) throw std::runtime_error("file name contained an unexpected NUL byte");
    const std::string file = download_file_name(name);
    const size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
    std::string path = folder + "/" + fitted_name(stem, "", extension);
    struct stat st {};
    for (int n = 1; ::stat(path.c_str(), &st) == 0; ++n)
        path = folder + "/" + fitted_name(stem, " (" + std::to_string(n) + ")", extension);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(os_message(errno));
    // A file cut short (a full disk) must not stay under the name the user
    // will look for: it is ours, created just now, so it goes.
    auto give_up = [&](int error) {
        ::unlink(path.c_str());
        throw std::runtime_error(os_message(error));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            give_up(error);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 && errno != EINVAL) {
        int error = errno;
        ::close(fd);
        give_up(error);
    }
    if (::close(fd) != 0) give_up(errno);
    return path;
}

std::string downloads_folder() {
    if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
    std::string fallback = std::string(g_get_home_dir()) + "/Downloads";
    if (g_mkdir_with_parents(fallback.c_str(), 0700) != 0) throw std::runtime_error(os_message(errno));
    return fallback;
}

}  // namespace velotide
