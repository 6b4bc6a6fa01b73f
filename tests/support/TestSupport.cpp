/*
 * Implements the shared test helpers: self-deleting temporary folders, fixture lookup, unpacking
 * of compressed fixture images and launching external programs. Programs are started with
 * posix_spawnp, with stdin read from /dev/null and stdout and stderr sent to files, and their exit
 * status is turned into one int. runCli and sha256OfFile each use a private ScratchDir for those
 * files and read them back. fixtureImage unpacks into one process-wide ScratchDir and caches each
 * path by name under a mutex. The byte helpers at the end read and write whole files and store
 * little-endian integers with bounds-checked writes.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace kelvara::test {
namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable std::string
// whose data() is passed; on success tmpl holds the name of the folder it created.
ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "kelvara-test.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Every filesystem call reports into ec so the destructor never throws; a folder that cannot be
// removed is left behind without notice.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Restore write bits so that read-only fixtures can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Only builds the path from the KELVARA_FIXTURE_DIR build macro; nothing checks that the file
// exists.
std::string fixtureFile(const std::string& name) { return std::string(KELVARA_FIXTURE_DIR) + "/" + name; }

// A missing manifest leaves the stream failed, so the result is simply empty. Splitting uses
// getline on tabs: "a\t\tb" gives {"a", "", "b"}, while "a\tb\t" gives {"a", "b"} because no field
// follows the last tab.
std::vector<std::vector<std::string>> manifestFields(const std::string& fixture) {
    std::ifstream in(fixtureFile(fixture + ".manifest"));
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string>& f = out.emplace_back();
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
    }
    return out;
}

bool fixtureExists(const std::string& name) { return fs::exists(fixtureFile(name + ".img.zst")); }

namespace {

// Returns -1 if the spawn itself fails, the exit code on a normal exit, and 128 plus the signal
// number if the child was killed by a signal, so a run killed by signal 9 reports 137.
int runProcess(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // posix_spawnp takes char* const[], so the const is cast away; the strings in argv outlive the
    // call, and the array must end with nullptr.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH for args[0], so "zstd" and "sha256sum" are found there, and the
    // child inherits this process's environment.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // waitpid is retried until it succeeds, so the status is only read after the child has
    // finished.
    while (::waitpid(pid, &status, 0) < 0) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A function-local static, created on first use and removed at program exit, so unpacked images
// stay valid for the whole run.
ScratchDir& sharedScratch() {
    static ScratchDir dir;
    return dir;
}

}  // namespace

// The lock is held through the whole unpack, so two threads asking for the same name unpack it
// once and the second gets the cached path.
std::string fixtureImage(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::string> unpacked;
    std::lock_guard lock(mutex);
    if (auto it = unpacked.find(name); it != unpacked.end()) return it->second;
    const std::string packed = fixtureFile(name + ".img.zst");
    const std::string out = sharedScratch().file(name + ".img");
    const std::string log = sharedScratch().file(name + ".log");
    // -f overwrites a leftover output file. Both streams go to one log so its text can be put into
    // the exception.
    if (runProcess({"zstd", "-d", "-q", "-f", packed, "-o", out}, log, log) != 0)
        throw std::runtime_error("cannot unpack " + packed + ": " + slurp(log));
    ::chmod(out.c_str(), 0444);
    unpacked[name] = out;
    return out;
}

// Each call gets its own ScratchDir, removed on return after both outputs have been read into the
// result.
CommandResult runCli(const std::vector<std::string>& args) {
    ScratchDir dir;
    std::vector<std::string> argv{KELVARA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r;
    r.exitCode = runProcess(argv, dir.file("out"), dir.file("err"));
    r.out = slurp(dir.file("out"));
    r.err = slurp(dir.file("err"));
    return r;
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// sha256sum prints the hex digest, then spaces and the path, so the text before the first space is
// the digest; an empty string means the tool failed.
std::string sha256OfFile(const std::string& path) {
    ScratchDir dir;
    if (runProcess({"sha256sum", path}, dir.file("out"), dir.file("err")) != 0) return {};
    std::string out = slurp(dir.file("out"));
    return out.substr(0, out.find(' '));
}

// at() throws std::out_of_range instead of growing the vector, so the target range must already
// exist; put16(b, 4, 0x1234) stores 0x34 at 4 and 0x12 at 5.
void put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
    b.at(off) = v & 0xFF;
    b.at(off + 1) = v >> 8;
}
void put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(off + i) = (v >> (8 * i)) & 0xFF;
}
void put64(std::vector<std::uint8_t>& b, std::size_t off, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(off + i) = (v >> (8 * i)) & 0xFF;
}
void putText(std::vector<std::uint8_t>& b, std::size_t off, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) b.at(off + i) = static_cast<std::uint8_t>(text[i]);
}

}  // namespace kelvara::test
