/*
 * Serves a device or image file to the parsers both as a stream with its own position and by
 * positional reads; either way, bytes not read are zeros and the result tells how many came.
 */
#include "device/FileReadSeek.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

bool FileReadSeek::open(const std::string& path) {
    // Opening into a local first leaves the current file in place when the new path fails.
    platform::RawFile file;
    if (!file.open(path)) {
        openError_ = file.error();
        return false;
    }
    openError_.clear();
    file_ = std::move(file);
    position_ = 0;
    setOpenedSize(file_.size());
    return true;
}

bool FileReadSeek::read(void* buffer, std::uint64_t count) {
    if (count == 0) return true;
    if (!file_.isOpen()) return false;
    std::size_t unreadable = 0;
    std::size_t got = file_.readAt(position_, buffer, static_cast<std::size_t>(count), &unreadable);
    // The position moves by what was read even when the read fails partway, so a retry goes on
    // behind those bytes.
    position_ += got;
    if (got == 0) return false;
    if (got < count) std::memset(static_cast<unsigned char*>(buffer) + got, 0, count - got);
    return got == count && unreadable == 0;
}

ReadResult FileReadSeek::readAt(std::uint64_t offset, void* buffer, std::uint64_t count) const {
    ReadResult r;
    if (count == 0) return r;
    std::size_t unreadable = 0;
    const std::size_t got = file_.isOpen() ? file_.readAt(offset, buffer, static_cast<std::size_t>(count), &unreadable) : 0;
    if (got < count) std::memset(static_cast<unsigned char*>(buffer) + got, 0, count - got);
    r.unreadable = unreadable;
    r.delivered = got - unreadable;
    // Behind the end of the object, or a device that stopped answering before it.
    const std::uint64_t size = file_.size();
    const std::uint64_t end = offset + count;
    // The shortfall is split into pastEnd and unreadable: with size 1000, offset 900, count 200
    // and 50 bytes got, 100 lie past the end and 50 count as unreadable. A size of 0 counts the
    // whole shortfall as past the end.
    const std::uint64_t beyond = size == 0 ? count - got : (end > size ? end - std::max<std::uint64_t>(size, offset + got) : 0);
    r.pastEnd = beyond;
    r.unreadable += count - got - beyond;
    return r;
}

bool FileReadSeek::seek(std::int64_t offset, int origin) {
    if (!file_.isOpen()) return false;
    std::int64_t base = 0;
    if (origin == 1)
        base = static_cast<std::int64_t>(position_);
    else if (origin == 2)
        base = static_cast<std::int64_t>(file_.size());
    else if (origin != 0)
        return false;
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return false;
    position_ = static_cast<std::uint64_t>(target);
    return true;
}

}  // namespace kelvara
