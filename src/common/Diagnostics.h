#pragma once
// What the engine has to tell the user, as data: each step of a parser, finder or
// carver records what went wrong (or what it wants said) here, and the page that ran
// the step shows the texts afterwards, on its own thread, in the order they came. The
// engine never shows anything itself.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

enum class Severity { Info, Warning, Error };

struct Diagnostic {
    Severity severity = Severity::Error;
    // The program's own text, shown exactly as it is (a message box on the pages).
    std::string text;
    // Where it happened, when the step knows: a record (MFT record, directory entry,
    // inode, catalog node), a cluster or block, a byte offset from the volume's start.
    std::optional<std::uint64_t> record, cluster, byteOffset;
};

class Diagnostics {
public:
    Diagnostics() = default;
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    void report(Diagnostic d);
    // A message for the user with the information icon (the Parts' message boxes).
    void message(std::string text, Severity severity = Severity::Info);

    // Everything recorded since the last take, oldest first; the list is emptied.
    std::vector<Diagnostic> take();
    bool empty() const;
    // The texts recorded so far, without taking them (tests, the command line).
    std::vector<std::string> texts() const;

private:
    mutable std::mutex mutex_;
    std::vector<Diagnostic> items_;
};

}  // namespace kelvara
