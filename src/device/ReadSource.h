#pragma once
// A read-only source of bytes read by position: a disk, an image file or bytes in memory.
// readAt never moves a shared position, so several threads may read one source at once.

#include <cstdint>

namespace kelvara {

constexpr std::uint32_t kSectorSize = 512;

// What one positional read delivered. Bytes that were not delivered are zeros in the
// caller's buffer.
struct ReadResult {
    std::uint64_t delivered = 0;   // bytes read from the source
    std::uint64_t unreadable = 0;  // bytes the source failed to deliver (bad sectors)
    std::uint64_t pastEnd = 0;     // bytes that lie behind the source's (or view's) end
    bool complete() const { return unreadable == 0 && pastEnd == 0; }
};

class ReadSource {
public:
    virtual ~ReadSource() = default;
    virtual ReadResult readAt(std::uint64_t offset, void* buffer, std::uint64_t count) const = 0;
    virtual std::uint64_t byteSize() const = 0;
    // The first offset at or after offset that may hold bytes other than zeros: a sparse
    // image's holes read as zeros, and a bulk search may jump them. Sources that cannot
    // tell answer offset itself.
    virtual std::uint64_t nextDataAt(std::uint64_t offset) const { return offset; }
};

}  // namespace kelvara
