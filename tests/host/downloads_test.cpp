/*
 * Pins down how a suggested download name turns into a file on disk. download_file_name reduces
 * the suggestion to one path component; write_download stores the bytes under that name in the
 * given folder and returns the path it really used, or throws std::runtime_error. The write tests
 * use the real file system, mostly inside a temporary Folder of their own, and judge the result by
 * reading the disk back.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "storage/downloads.h"

using namespace velotide;
namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        char tmpl[] = "/tmp/velotide-downloads-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array,
        // not a pointer to a literal.
        path = mkdtemp(tmpl);
    }
    ~Folder() { fs::remove_all(path); }
};

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DownloadName, TakesTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.txt", "report.txt"},
        {"a/b/report.tar.gz", "report.tar.gz"},
        {"dir/", "dir"},
        {"", "download"},
        {"/", "download"},
        {".", "download"},
        {"a/..", "download"},
        {"../../etc/passwd", "passwd"},
        {"a/.", "a"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(download_file_name(name), expected) << name;
    // A lone 0xff byte is not valid UTF-8; it must come back as EF BF BD, the encoding of U+FFFD.
    EXPECT_EQ(download_file_name("caf\xff.txt"), "caf\xef\xbf\xbd.txt");
}

TEST(WriteDownload, NeverOverwritesAndNumbersBeforeTheExtension) {
    Folder dir;
    const std::string folder = dir.path.string();
    EXPECT_EQ(write_download(folder, "a/b/report.tar.gz", "one"), folder + "/report.tar.gz");
    // Only the last extension counts, so the number lands before ".gz" and not before ".tar.gz".
    EXPECT_EQ(write_download(folder, "report.tar.gz", "two"), folder + "/report.tar (1).gz");
    EXPECT_EQ(write_download(folder, "report.tar.gz", "three"), folder + "/report.tar (2).gz");
    EXPECT_EQ(read(folder + "/report.tar.gz"), "one");
    EXPECT_EQ(read(folder + "/report.tar (1).gz"), "two");
    EXPECT_EQ(write_download(folder, "", ""), folder + "/download");
    EXPECT_EQ(write_download(folder, "", ""), folder + "/download (1)");
    fs::create_directory(dir.path / "notes");
    EXPECT_EQ(write_download(folder, "notes", "x"), folder + "/notes (1)") << "a folder takes the name too";
}

TEST(WriteDownload, IsOwnerOnlyAndKeepsEveryByte) {
    Folder dir;
    std::string bytes(100 * 1024, '\0');
    // The cast keeps i * 7 modulo 256. As 7 is odd, each run of 256 bytes holds every byte value,
    // NUL and line breaks included.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string path = write_download(dir.path.string(), "backup.json", bytes);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read(path), bytes);
}

TEST(WriteDownload, ADanglingLinkIsAFailureNotAnOverwrite) {
    Folder dir;
    fs::create_symlink(dir.path / "elsewhere", dir.path / "file.txt");
    EXPECT_THROW(write_download(dir.path.string(), "file.txt", "x"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

TEST(WriteDownload, ANameWithANulIsRefused) {
    Folder dir;
    // The explicit length 7 keeps the NUL and what follows; built from the bare literal, the
    // string would end after "a".
    EXPECT_THROW(write_download(dir.path.string(), std::string("a\0b.txt", 7), "x"), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(WriteDownload, AMissingFolderFailsWithTheSystemsMessage) {
    try {
        write_download("/nonexistent-velotide-folder", "a.txt", "x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

// A disk that fills up part-way: the file size limit makes write() stop
// short and then fail, as a full disk does.
TEST(WriteDownload, AFileCutShortIsRemoved) {
    Folder dir;
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // SIGXFSZ ends the process by default. Ignored, it lets write() fail with an error that
    // write_download can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit drops, so the process may raise it again afterwards. At 4096 bytes the
    // 65536-byte save fails after it has begun.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        write_download(dir.path.string(), "backup.json", std::string(64 * 1024, 'x'));
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(dir.path)) << "the partial file stayed";
    // The next save of that name takes the plain name again.
    EXPECT_EQ(write_download(dir.path.string(), "backup.json", "{}"), (dir.path / "backup.json").string());
}

}  // namespace
