#pragma once
// One running instance per user: a lock file in the user's runtime folder, held with
// flock for the life of the process. The kernel drops the lock when the process ends,
// however it ends, so a crash never leaves a stale lock behind.

#include <optional>
#include <string>

namespace kelvara::platform {

class InstanceLock;

// $XDG_RUNTIME_DIR when it is set, else /tmp/kelvara-<uid>.
std::string instanceLockFolder();

// Nothing when another process holds the lock. When no lock file can be made there (the
// folder is not ours or cannot be created), a lock that holds nothing: the program then
// runs unguarded rather than claim a second instance that does not exist.
std::optional<InstanceLock> tryLockSingleInstance(const std::string& folder = instanceLockFolder());

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False for the lock that guards nothing (see tryLockSingleInstance).
    bool holds() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // Gives the lock up before the object goes.
    void release();

private:
    friend std::optional<InstanceLock> tryLockSingleInstance(const std::string& folder);
    int fd_ = -1;
    std::string path_;
};

}  // namespace kelvara::platform
