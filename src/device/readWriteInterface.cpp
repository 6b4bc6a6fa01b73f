/*
 * A reader that does not override readAt delivers nothing: every requested byte is zeroed and
 * counted as past the end.
 */
#include "device/readWriteInterface.h"

#include <cstring>

namespace kelvara {

ReadResult readWriteInterface::readAt(std::uint64_t, void* buffer, std::uint64_t count) const {
    if (count > 0) std::memset(buffer, 0, count);
    ReadResult r;
    r.pastEnd = count;
    return r;
}

}  // namespace kelvara
