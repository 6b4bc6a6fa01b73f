#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kelvara::platform {

namespace {

constexpr const char* kLockName = "kelvara.lock";

// The folder exists (made if missing), is a real folder and belongs to this user:
// a folder under /tmp that someone else made first must not decide for us.
bool usableFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

InstanceLock::~InstanceLock() { release(); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void InstanceLock::release() {
    // Closing the only descriptor of the open file drops the flock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string instanceLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    return "/tmp/kelvara-" + std::to_string(::getuid());
}

std::optional<InstanceLock> tryLockSingleInstance(const std::string& folder) {
    InstanceLock lock;
    if (!usableFolder(folder)) return lock;
    const std::string path = folder + "/" + kLockName;
    // Close-on-exec: a browser started through the shell must not inherit the lock and
    // keep it after we end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lock;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (held) return std::nullopt;
        return lock;
    }
    lock.fd_ = fd;
    lock.path_ = path;
    return lock;
}

}  // namespace kelvara::platform
