// Release archives and minisign keys made at test time.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "test_util.h"

namespace velotide::testing {

// Makes the inputs of the update tests. make_tar writes a list of TarEntry through libarchive into
// a string, gzipped unless told otherwise, while MinisignKey runs the minisign program and keeps
// its keys, payload and signature as files in the folder it is given. base64 encodes bytes with
// padding. A minisign run that fails is recorded as a test failure and does not throw, so the test
// goes on after it.
struct TarEntry {
    std::string name;
    char type = 'f';      // f file, d folder, l symbolic link, h hard link, c character device
    std::string content;  // a file's bytes, or a link's target
    mode_t perm = 0644;
};

inline std::string make_tar(const std::vector<TarEntry>& entries, bool gzip = true) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzip) archive_write_add_filter_gzip(a);
    // A last block size of 1 leaves the end of the output unpadded.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
            // Reports the whole block as taken; a smaller count would make libarchive send the
            // rest again.
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.perm);
        switch (e.type) {
            case 'd':
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case 'l':
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case 'h':
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case 'c':
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            default:
                archive_entry_set_filetype(entry, AE_IFREG);
                // Tar stores the size in the header, ahead of the data, so it must be set before
                // the header is written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(a, entry);
        if (e.type == 'f' && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes what is still buffered into out, so it comes before the return.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// A minisign key pair without a password, in `dir`.
struct MinisignKey {
    std::string dir, pub, sec;
    explicit MinisignKey(const std::string& folder) : dir(folder), pub(folder + "/key.pub"), sec(folder + "/key.sec") {
        // -W makes the key without a password, so nothing prompts. The paths stand in single
        // quotes for the shell and must not contain one.
        std::string cmd = "minisign -G -W -p '" + pub + "' -s '" + sec + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign -G";
    }
    std::string pub_text() const { return read_file(pub); }
    // Signs `data` and answers minisign's signature text.
    std::string sign(const std::string& data, const std::string& trusted, bool legacy = false) const {
        // The file names are fixed, so each call overwrites the last payload and signature; the
        // text returned is a copy.
        std::string file = dir + "/payload";
        write_text(file, data);
        std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec + "' -m '" + file +
                          "' -x '" + file + ".minisig' -t '" + trusted + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign -S";
        return read_file(file + ".minisig");
    }
};

inline std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The uint8_t casts keep bytes from 0x80 up from being sign-extended over their
        // neighbours. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
    }
    // One byte left over gives two characters and "==", two give three and "=": "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    if (i + 1 == in.size()) {
        uint32_t n = uint8_t(in[i]) << 16;
        out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
    }
    return out;
}

}  // namespace velotide::testing
