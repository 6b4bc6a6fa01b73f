/*
 * Turns a volume record's size into a byte count: the size text read as whole MiB, or for a carve
 * the exact sector count when the record has one.
 */
#include "partition/VolumeRecord.h"

#include <algorithm>
#include <cstdint>

namespace kelvara {

std::uint64_t listedSizeBytes(const std::string& sizeText) {
    constexpr std::uint64_t kMaxMiB = std::uint64_t(1) << 40;
    std::size_t i = 0;
    while (i < sizeText.size() && (sizeText[i] == ' ' || sizeText[i] == '\t')) ++i;
    bool negative = false;
    if (i < sizeText.size() && (sizeText[i] == '+' || sizeText[i] == '-')) negative = sizeText[i++] == '-';
    std::uint64_t mib = 0;
    for (; i < sizeText.size() && sizeText[i] >= '0' && sizeText[i] <= '9'; ++i) {
        mib = mib * 10 + static_cast<std::uint64_t>(sizeText[i] - '0');
        // The cap keeps mib * 10 from wrapping; 2^40 MiB shifted left by 20 is 2^60 bytes, which
        // still fits. For example, "  1024 MB" gives 1024 << 20 = 1073741824.
        if (mib >= kMaxMiB) {
            mib = kMaxMiB;
            break;
        }
    }
    return negative ? 0 : mib << 20;
}

std::uint64_t carveBytes(const VolumeRecord& record) {
    constexpr std::uint64_t kMaxSectors = UINT64_MAX / 512;
    // Clamping the count before multiplying keeps the product within 64 bits.
    if (record.SECTOR_COUNT > 0) return std::min(static_cast<std::uint64_t>(record.SECTOR_COUNT), kMaxSectors) * 512;
    return listedSizeBytes(record.VOLUME_SIZE);
}

}  // namespace kelvara
