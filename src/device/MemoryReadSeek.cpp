/*
 * Reads a byte vector as a device, both from a moving position and by positional reads; ranges
 * marked bad are zeroed after copying and reported as failures, and every read call is counted,
 * even one of zero bytes.
 */
#include "device/MemoryReadSeek.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

void MemoryReadSeek::setData(std::vector<std::uint8_t> data) {
    data_ = std::move(data);
    position_ = 0;
    setOpenedSize(data_.size());
}

bool MemoryReadSeek::open(const std::string&) {
    position_ = 0;
    setOpenedSize(data_.size());
    return true;
}

bool MemoryReadSeek::read(void* buffer, std::uint64_t count) {
    ++reads_;
    if (count == 0) return true;
    // At or past the end nothing is read and the position stays where it is.
    if (position_ >= data_.size()) return false;
    std::uint64_t got = std::min<std::uint64_t>(count, data_.size() - position_);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memcpy(out, data_.data() + position_, got);
    if (got < count) std::memset(out + got, 0, count - got);
    bool bad = false;
    // Each marked range is clipped to the bytes just copied: with 100 bytes of data and bad [10,
    // 20), a read of 10 at 5 zeros output bytes 5 to 9 and returns false.
    for (auto [lo, hi] : bad_) {
        std::uint64_t a = std::max(lo, position_), b = std::min(hi, position_ + got);
        if (a < b) {
            std::memset(out + (a - position_), 0, b - a);
            bad = true;
        }
    }
    position_ += got;
    return got == count && !bad;
}

ReadResult MemoryReadSeek::readAt(std::uint64_t offset, void* buffer, std::uint64_t count) const {
    ++reads_;
    ReadResult r;
    if (count == 0) return r;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t got = offset < data_.size() ? std::min<std::uint64_t>(count, data_.size() - offset) : 0;
    if (got > 0) std::memcpy(out, data_.data() + offset, got);
    if (got < count) std::memset(out + got, 0, count - got);
    // Bytes beyond the data count as past the end; bad bytes are then moved from delivered to
    // unreadable.
    r.pastEnd = count - got;
    r.delivered = got;
    for (auto [lo, hi] : bad_) {
        const std::uint64_t a = std::max(lo, offset), b = std::min(hi, offset + got);
        if (a < b) {
            std::memset(out + (a - offset), 0, b - a);
            r.unreadable += b - a;
            r.delivered -= b - a;
        }
    }
    return r;
}

bool MemoryReadSeek::seek(std::int64_t offset, int origin) {
    // Any origin other than 1 or 2 counts from the start; the sum is checked for overflow and a
    // negative target is refused.
    std::int64_t base = origin == 1   ? static_cast<std::int64_t>(position_)
                        : origin == 2 ? static_cast<std::int64_t>(data_.size())
                                      : 0;
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return false;
    position_ = static_cast<std::uint64_t>(target);
    return true;
}

}  // namespace kelvara
