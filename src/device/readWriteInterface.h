#pragma once
// The sector reader: every byte taken from a disk, a volume or an image goes through
// one of these. Parsers read by position through a VolumeView over it; the sequential
// open/seek/read remain for whoever wants to read a source front to back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/ReadSource.h"

namespace kelvara {

class readWriteInterface : public ReadSource {
public:
    virtual ~readWriteInterface() = default;

    virtual bool open(const std::string& path) = 0;
    // Reads count bytes at the current position. True only when all bytes came; a short
    // read delivers zeros for the rest; a read that delivers nothing leaves buffer as it
    // was.
    virtual bool read(void* /*buffer*/, std::uint64_t /*count*/) { return true; }
    // Moves to offset (origin 0: from the beginning, 1: current, 2: end).
    virtual bool seek(std::int64_t /*offset*/, int /*origin*/ = 0) { return true; }

    // Sectors of the object this reader opened (its byte size / 512).
    std::uint64_t sectorCount() const { return sectorCount_; }
    std::uint64_t byteSize() const override { return byteSize_; }
    // Positional read (see ReadSource); the default reads nothing.
    ReadResult readAt(std::uint64_t /*offset*/, void* buffer, std::uint64_t count) const override;

protected:
    void setOpenedSize(std::uint64_t bytes) {
        byteSize_ = bytes;
        sectorCount_ = bytes / kSectorSize;
    }

private:
    std::uint64_t sectorCount_ = 0;
    std::uint64_t byteSize_ = 0;
};

}  // namespace kelvara
