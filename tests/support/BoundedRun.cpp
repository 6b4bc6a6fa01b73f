/*
 * Runs the command-line tool in a forked child and reports how it ended, how long it took and its
 * peak memory. The child reads /dev/null on stdin, writes stdout and stderr to files in a scratch
 * directory, and has a file-size limit set before it calls exec. The parent polls wait4 every 5 ms
 * without blocking until the child ends or the wall-time bound passes; past the bound it kills the
 * child and waits for it blocking. The two output files are then read back, each capped in size.
 */
#include "support/BoundedRun.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/TestSupport.h"

namespace kelvara::test {

namespace {

// Reads at most limit bytes and shrinks the buffer to what was actually read, so a short file or a
// file that cannot be opened gives a shorter or empty string.
std::string slurpHead(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string s(limit, '\0');
    in.read(s.data(), static_cast<std::streamsize>(limit));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

}  // namespace

// Factor 5 when built with KELVARA_TEST_SANITIZED, otherwise 1.
int buildSlowdown() {
#ifdef KELVARA_TEST_SANITIZED
    return 5;
#else
    return 1;
#endif
}

BoundedResult runCliBounded(const std::vector<std::string>& args, std::chrono::milliseconds bound, std::uint64_t fileLimit) {
    ScratchDir dir;
    const std::string outPath = dir.file("out"), errPath = dir.file("err");
    // The argv strings and the char* array are built before fork, so the child only has to pass
    // pointers to execv; cargs points into argv, which stays alive across the call.
    std::vector<std::string> argv{KELVARA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    BoundedResult r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // When fork fails, the default result is returned: exitCode -1, not timed out, no output.
    if (pid < 0) return r;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 127 marks a child that could not set up its descriptors or whose execv failed,
        // since a child that reaches that call never started the tool.
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
        // RLIMIT_FSIZE makes any write past fileLimit bytes fail in the child (with SIGXFSZ by
        // default), which bounds what a runaway run can put on disk.
        const rlimit fsize{fileLimit, fileLimit};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        // After the kill, the wait blocks (flags 0) so the child is reaped and its rusage filled.
        // Before that, WNOHANG returns 0 while the child runs, and the loop goes on to the bound
        // check.
        const pid_t done = ::wait4(pid, &status, killed ? 0 : WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        // Example: with a 2000 ms bound, the first poll after 2000 ms sends SIGKILL and loops
        // straight back to the blocking wait, with no 5 ms sleep in between.
        if (!killed && std::chrono::steady_clock::now() - start > bound) {
            ::kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.timedOut = killed;
    r.peakRssBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    // A child killed by our own SIGKILL reports only timedOut, so signal stays 0 and tells a crash
    // apart from the bound.
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status) && !killed)
        r.signal = WTERMSIG(status);
    // stdout is capped at 64 MiB and stderr at 1 MiB.
    r.out = slurpHead(outPath, 64u << 20);
    r.err = slurpHead(errPath, 1u << 20);
    return r;
}

}  // namespace kelvara::test
