#pragma once
// One volume of a source: the source, the volume's first byte and its size. Every
// offset a parser uses counts from the volume's first byte; the view is built once by
// whoever names the volume and handed to the parser, which never moves anything shared.

#include <cstdint>
#include <optional>

#include "device/ReadSource.h"

namespace kelvara {

class VolumeView {
public:
    VolumeView() = default;
    // size: the volume's bytes; without one (or with one that runs past the source) the
    // view ends where the source ends. A first byte past the source gives an empty view.
    VolumeView(const ReadSource& source, std::uint64_t firstByte, std::optional<std::uint64_t> size = {});

    // Reads count bytes at offset from the volume's first byte. Bytes behind the view's
    // end are counted as pastEnd; every byte not delivered is zero in buffer.
    ReadResult readAt(std::uint64_t offset, void* buffer, std::uint64_t count) const;
    // The same read, true only when every byte came.
    bool read(std::uint64_t offset, void* buffer, std::uint64_t count) const { return readAt(offset, buffer, count).complete(); }

    bool valid() const { return source_ != nullptr; }
    const ReadSource* source() const { return source_; }
    std::uint64_t firstByte() const { return first_; }
    // Bytes from the volume's first byte to its end.
    std::uint64_t size() const { return size_; }

private:
    const ReadSource* source_ = nullptr;
    std::uint64_t first_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace kelvara
