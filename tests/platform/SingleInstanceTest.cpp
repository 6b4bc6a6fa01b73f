/*
 * Tests the single-instance lock across forked processes, plus the helpers that sort open errors.
 * A lock that tryLockSingleInstance returns may still not hold when the folder is unusable, so the
 * tests check holds() as well as has_value(). Children report whether they could lock through
 * their exit status or through a pipe. Reaper kills and reaps them even when an assertion leaves
 * the test early.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device/FileReadSeek.h"
#include "platform/OpenFailure.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

using namespace kelvara;

namespace {

// Whether a separate process can take the lock in folder (0: yes, 1: held, 2: no lock).
int takeInChild(const std::string& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto lock = platform::tryLockSingleInstance(folder);
        ::_exit(!lock ? 1 : lock->holds() ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ends by a signal rather than by exiting yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills and reaps a child however the test leaves.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Moves the pid into a temporary so its destructor kills and reaps the child right away.
    // Setting pid to -1 then keeps this object's own destructor from doing it a second time.
    void now() {
        Reaper done{pid};
        pid = -1;
    }
};

}  // namespace

TEST(SingleInstance, SecondProcessIsRefusedUntilTheFirstReleases) {
    test::ScratchDir dir;
    auto first = platform::tryLockSingleInstance(dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->holds());
    EXPECT_EQ(first->path(), dir.file("kelvara.lock"));
    EXPECT_EQ(takeInChild(dir.path()), 1);
    first->release();
    // After release() another process can take the lock again.
    EXPECT_EQ(takeInChild(dir.path()), 0);
    // Moving the lock keeps it held.
    auto again = platform::tryLockSingleInstance(dir.path());
    ASSERT_TRUE(again.has_value());
    // The moved-to lock must still hold, so a child is still refused.
    platform::InstanceLock moved = std::move(*again);
    EXPECT_TRUE(moved.holds());
    EXPECT_EQ(takeInChild(dir.path()), 1);
}

TEST(SingleInstance, AKilledHolderLeavesNoStaleLock) {
    test::ScratchDir dir;
    // The holder writes one byte to the pipe once it has tried to lock, so the parent's checks
    // never run before the child holds.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto lock = platform::tryLockSingleInstance(dir.path());
        const char c = lock && lock->holds() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        // The child waits here until the Reaper kills it; it never exits on its own.
        for (;;) ::pause();
    }
    Reaper reaper{holder};
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(platform::tryLockSingleInstance(dir.path()).has_value());
    // Killing the holder must free the lock without any cleanup by the holder, which the next lock
    // attempt checks.
    reaper.now();
    auto lock = platform::tryLockSingleInstance(dir.path());
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(lock->holds());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SingleInstance, UnusableFolderRunsUnguardedInsteadOfClaimingAnotherInstance) {
    test::ScratchDir dir;
    test::writeFileBytes(dir.file("not-a-folder"), {1});
    // A plain file given as the folder yields a lock that exists but does not hold: the caller
    // carries on unguarded instead of being told another instance runs.
    auto lock = platform::tryLockSingleInstance(dir.file("not-a-folder"));
    ASSERT_TRUE(lock.has_value());
    EXPECT_FALSE(lock->holds());
}

TEST(SingleInstance, LockFolderIsTheRuntimeFolderElseOneOfOurOwnUnderTmp) {
    // Saves the variable so it can be restored at the end. If it was unset, it stays unset
    // afterwards.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(platform::instanceLockFolder(), "/run/user/4242");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::instanceLockFolder(), "/tmp/kelvara-" + std::to_string(::getuid()));
    if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST(OpenFailure, ErrorTextsSortIntoWhatAPersonCanDo) {
    using platform::OpenFailure;
    const std::pair<int, OpenFailure> cases[] = {
        {EACCES, OpenFailure::Permission}, {EPERM, OpenFailure::Permission}, {ENOENT, OpenFailure::Missing},
        {ENXIO, OpenFailure::Missing},     {ENODEV, OpenFailure::Missing},   {ENOMEDIUM, OpenFailure::Missing},
        {EBUSY, OpenFailure::Busy},        {EIO, OpenFailure::Other},
    };
    for (const auto& [e, kind] : cases) {
        EXPECT_EQ(platform::classifyErrno(e), kind) << e;
        // The same kinds must be found again from the message text that strerror gives for each
        // code.
        EXPECT_EQ(platform::classifyOpenError(std::strerror(e)), kind) << e;
    }
    // Empty text, and text that matches no kind, both fall back to Other.
    EXPECT_EQ(platform::classifyOpenError(""), OpenFailure::Other);
    EXPECT_EQ(platform::classifyOpenError("is a directory"), OpenFailure::Other);

    test::ScratchDir dir;
    FileReadSeek reader;
    ASSERT_FALSE(reader.open(dir.file("missing.img")));
    EXPECT_EQ(platform::classifyOpenError(reader.openError()), OpenFailure::Missing);
}
