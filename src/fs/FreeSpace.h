#pragma once
// Where a volume's own file system keeps no file: the byte ranges its allocation
// structures mark free (the FAT, the exFAT and ext block bitmaps, the HFS+ allocation
// file, NTFS $Bitmap). Carving only these finds deleted files without carving every
// live file a second time. Whatever cannot be read for certain counts as allocated.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/VolumeView.h"
#include "fs/FsKind.h"

namespace kelvara {

struct FreeRange {
    std::uint64_t start = 0;  // bytes from the volume's first byte
    std::uint64_t length = 0;
};

struct FreeSpace {
    std::vector<FreeRange> ranges;  // ascending, neither touching nor overlapping
    std::uint64_t unitBytes = 0;    // the allocation unit (cluster or block)
    std::uint64_t freeBytes() const;
};

// The free space of the volume, or nothing (with why in error) when the allocation
// structures of this kind cannot be read from it.
std::optional<FreeSpace> readFreeSpace(const VolumeView& view, FsKind kind, std::string& error);

// Builds the ranges from an allocation bitmap: unit u (from firstUnit) is free when
// isAllocated(u) is false; dataStart is the byte where unit firstUnit begins.
template <typename IsAllocated>
void appendFreeUnits(FreeSpace& out, std::uint64_t dataStart, std::uint64_t firstUnit, std::uint64_t units,
                     IsAllocated isAllocated) {
    std::uint64_t runStart = 0;
    bool inRun = false;
    const auto close = [&](std::uint64_t end) {
        const std::uint64_t start = dataStart + (runStart - firstUnit) * out.unitBytes;
        const std::uint64_t length = (end - runStart) * out.unitBytes;
        if (!out.ranges.empty() && out.ranges.back().start + out.ranges.back().length == start)
            out.ranges.back().length += length;
        else
            out.ranges.push_back({start, length});
    };
    for (std::uint64_t u = firstUnit; u < firstUnit + units; ++u) {
        const bool used = isAllocated(u);
        if (!used && !inRun) {
            runStart = u;
            inRun = true;
        } else if (used && inRun) {
            close(u);
            inRun = false;
        }
    }
    if (inRun) close(firstUnit + units);
}

}  // namespace kelvara
