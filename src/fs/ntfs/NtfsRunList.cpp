/*
 * Decodes NTFS run lists and maps the runs to byte extents. decodeRunList and runListClusters
 * share one walker and differ only in what their callback does with each run. The walker carries a
 * running cluster number, because each delta is relative to the previous placed run. It also keeps
 * a running total that is capped by maxClusters.
 */
#include "fs/ntfs/NtfsRunList.h"

namespace kelvara {

namespace {

// Calls take(run) for every run kept; true when an end byte was met.
template <class Take>
bool walkRunList(const ByteReader& list, std::uint64_t maxClusters, Take take) {
    std::size_t pos = 0;
    std::int64_t lcn = 0;
    std::uint64_t total = 0;
    while (pos < list.size()) {
        const std::uint8_t header = list.u8(pos);
        const std::size_t lengthWidth = header & 0x0F;
        const std::size_t offsetWidth = header >> 4;
        if (lengthWidth == 0) return true;
        if (lengthWidth > 8 || offsetWidth > 8 || !list.has(pos + 1, lengthWidth + offsetWidth)) break;
        DataRun run;
        run.length = list.le(pos + 1, lengthWidth);
        if (offsetWidth == 0) {
            run.sparse = true;
        } else {
            std::uint64_t raw = list.le(pos + 1 + lengthWidth, offsetWidth);
            // Sign-extends the delta: with width 1, raw 0xF0 has its top bit set and becomes -16.
            if (offsetWidth < 8 && (raw >> (offsetWidth * 8 - 1)) & 1) raw |= ~0ull << (offsetWidth * 8);
            std::int64_t next = 0;
            // Sparse runs never reach here, so lcn keeps the last placed run's start for the next
            // delta.
            if (__builtin_add_overflow(lcn, static_cast<std::int64_t>(raw), &next) || next < 0) break;
            lcn = next;
            run.start = static_cast<std::uint64_t>(lcn);
        }
        // Written as a subtraction so total + length cannot overflow; total stays at or below
        // maxClusters.
        if (run.length > maxClusters - total) break;
        total += run.length;
        take(run);
        pos += 1 + lengthWidth + offsetWidth;
    }
    return false;
}

}  // namespace

RunListResult decodeRunList(const ByteReader& list, std::uint64_t maxClusters) {
    RunListResult result;
    result.ended = walkRunList(list, maxClusters, [&](const DataRun& run) { result.runs.push_back(run); });
    return result;
}

std::uint64_t runListClusters(const ByteReader& list, std::uint64_t maxClusters) {
    std::uint64_t total = 0;
    walkRunList(list, maxClusters, [&](const DataRun& run) { total += run.length; });
    return total;
}

ExtentMap runExtents(const std::vector<DataRun>& runs, std::uint64_t clusterBytes, std::uint64_t initialized) {
    ExtentMap map;
    if (clusterBytes == 0) return map;
    std::uint64_t logical = 0;
    for (const DataRun& run : runs) {
        if (logical == UINT64_MAX) break;
        const std::uint64_t room = UINT64_MAX - logical;
        // Clamping bytes to the room left keeps logical from wrapping; the check above then ends
        // the loop.
        const std::uint64_t bytes = run.length > room / clusterBytes ? room : run.length * clusterBytes;
        // The part of the run below the valid data length holds the stream's bytes.
        const std::uint64_t stored = logical >= initialized ? 0 : std::min(bytes, initialized - logical);
        if (run.sparse || stored == 0) {
            map.addHole(logical, bytes);
        } else {
            // The check passes only when start * clusterBytes + stored fits in 64 bits.
            if (run.start > (UINT64_MAX - stored) / clusterBytes)
                map.addUnreadable(logical, stored);
            else
                map.addData(logical, run.start * clusterBytes, stored);
            // Example: 4 clusters of 4096 bytes with 5000 bytes stored give 5000 data bytes and an
            // 11384-byte hole.
            map.addHole(logical + stored, bytes - stored);
        }
        logical += bytes;
    }
    return map;
}

}  // namespace kelvara
