/*
 * Writes zeros in bounded pieces and holds a memory sink to its limit; a write that cannot take
 * every byte returns false, which ends the caller's loop.
 */
#include "common/ByteSink.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

bool ByteSink::writeZeros(std::uint64_t count) {
    // One static 64 KiB block of zeros is written repeatedly, so a huge count needs no buffer of
    // its size.
    static const std::uint8_t zeros[65536] = {};
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!write(zeros, n)) return false;
        count -= n;
    }
    return true;
}

bool MemorySink::write(const void* data, std::size_t count) {
    const std::size_t room = limit_ - bytes_.size();
    // What fits is kept: with limit 10, 8 bytes held and 5 offered, 2 are appended and false is
    // returned.
    const std::size_t n = std::min(room, count);
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    if (n < count) overflowed_ = true;
    return n == count;
}

bool MemorySink::writeZeros(std::uint64_t count) {
    const std::size_t room = limit_ - bytes_.size();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, count));
    bytes_.resize(bytes_.size() + n, 0);
    if (n < count) overflowed_ = true;
    return n == count;
}

}  // namespace kelvara
