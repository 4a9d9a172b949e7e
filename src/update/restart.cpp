#include "update/restart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app.h"
#include "log.h"

extern char** environ;

namespace velotide::update {

namespace {
std::mutex g_mu;
std::string g_program;
}  // namespace

void request_restart(App& app, const std::string& program) {
    {
        std::lock_guard lock(g_mu);
        g_program = program;
    }
    app.exit(0);
}

std::string requested_restart() {
    std::lock_guard lock(g_mu);
    return g_program;
}

void close_descriptors_on_exec() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: one by one.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (dirent* e = ::readdir(dir)) {
            int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::closedir(dir);
    }
}

void restart_if_requested(const std::function<void(std::string_view)>& log) {
    std::string program = requested_restart();
    if (program.empty()) return;
    close_descriptors_on_exec();
    char* argv[] = {program.data(), nullptr};
    ::execve(program.c_str(), argv, environ);
    std::string line = "update failed: the new version could not be started: " + std::string(std::strerror(errno));
    if (log) log(line);
    else write_log(line);
}

}  // namespace velotide::update
