#pragma once
// Where an entry's bytes go when they are read: a recovered file, standard output, or
// memory (a preview, a recycle-bin $I file). Writes come in order from the entry's
// first byte; a sink that fails or wants no more returns false and the read ends.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvara {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void* data, std::size_t count) = 0;
    // count zero bytes (an unreadable or unallocated part of the entry).
    virtual bool writeZeros(std::uint64_t count);
    // The same zeros, as a hole where the sink can make one (a sparse part).
    virtual bool skipZeros(std::uint64_t count) { return writeZeros(count); }
};

// Keeps up to limit bytes in memory. A write past the limit keeps what fits and
// returns false, which ends the read: overflowed() then says the entry was larger.
class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::size_t limit) : limit_(limit) {}
    bool write(const void* data, std::size_t count) override;
    bool writeZeros(std::uint64_t count) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool overflowed() const { return overflowed_; }

private:
    std::size_t limit_;
    std::vector<std::uint8_t> bytes_;
    bool overflowed_ = false;
};

}  // namespace kelvara
