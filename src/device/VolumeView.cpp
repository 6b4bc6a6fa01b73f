/*
 * Maps offsets within a volume onto its source and clamps every read to the view's end.
 */
#include "device/VolumeView.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

VolumeView::VolumeView(const ReadSource& source, std::uint64_t firstByte, std::optional<std::uint64_t> size)
    : source_(&source), first_(firstByte) {
    const std::uint64_t total = source.byteSize();
    const std::uint64_t available = total > firstByte ? total - firstByte : 0;
    // The view never reaches past the source: a size of 5000 at first byte 1000 of a 4000-byte
    // source is cut to 3000.
    size_ = size ? std::min(*size, available) : available;
}

ReadResult VolumeView::readAt(std::uint64_t offset, void* buffer, std::uint64_t count) const {
    ReadResult r;
    if (count == 0) return r;
    const std::uint64_t inside = offset < size_ ? std::min(count, size_ - offset) : 0;
    if (inside < count) std::memset(static_cast<unsigned char*>(buffer) + inside, 0, count - inside);
    // The part behind the view is zeroed and counted before the source is asked; the source's own
    // pastEnd is then added to it.
    r.pastEnd = count - inside;
    if (inside == 0) return r;  // a view without a source has no bytes
    const ReadResult got = source_->readAt(first_ + offset, buffer, inside);
    r.delivered = got.delivered;
    r.unreadable = got.unreadable;
    r.pastEnd += got.pastEnd;
    return r;
}

}  // namespace kelvara
