/*
 * Reads the entries of a FAT12, FAT16, FAT32 or exFAT allocation table through an in-memory cache
 * and turns them into chain steps. configure records where the table lies and its width, capping
 * the bytes to what clusterLimit clusters need; load then reads either all of them once or a 4 MiB
 * window around the asked offset. entry decodes one value from the cache and next passes it
 * through isCluster. configure must come before lookups; clear drops the cache, after which entry
 * returns 0.
 */
#include "fs/fat/FatTable.h"

#include <algorithm>

namespace kelvara {

void FatTable::configure(const VolumeView* view, std::uint64_t fatOffset, std::uint64_t fatBytes, FatWidth width,
                         std::uint32_t clusterLimit) {
    clear();
    view_ = view;
    offset_ = fatOffset;
    width_ = width;
    limit_ = clusterLimit;
    // Entries past the last cluster are never looked up, so they are never read.
    bytes_ = std::min(fatBytes, tableBytes(width, clusterLimit));
    // Tables up to kWholeTableLimit are read whole on first lookup; larger ones go through the
    // sliding window.
    whole_ = bytes_ <= kWholeTableLimit;
}

void FatTable::clear() {
    view_ = nullptr;
    cache_.clear();
    // Hands back the memory a whole-table cache held.
    cache_.shrink_to_fit();
    cacheStart_ = 0;
    bytes_ = 0;
    limit_ = 0;
    loadedWhole_ = false;
}

std::uint64_t FatTable::tableBytes(FatWidth width, std::uint64_t clusterLimit) {
    switch (width) {
    // FAT12 packs two entries into 3 bytes: clusterLimit 4086 needs (12258 + 1) / 2 + 1 = 6130
    // bytes, the last byte covering the 2-byte read of the final entry.
    case FatWidth::Fat12: return (clusterLimit * 3 + 1) / 2 + 1;
    case FatWidth::Fat16: return clusterLimit * 2;
    case FatWidth::Fat32:
    case FatWidth::ExFat: return clusterLimit * 4;
    }
    return 0;
}

std::uint32_t FatTable::badMark() const {
    switch (width_) {
    case FatWidth::Fat12: return 0xFF7;
    case FatWidth::Fat16: return 0xFFF7;
    case FatWidth::Fat32: return 0x0FFFFFF7;
    case FatWidth::ExFat: return 0xFFFFFFF7;
    }
    return 0;
}

bool FatTable::load(std::uint64_t byteOffset, std::uint64_t need) {
    if (whole_) {
        if (!loadedWhole_) {
            loadedWhole_ = true;
            // Zero-filled first, so bytes a read leaves unfilled decode as free entries.
            cache_.assign(static_cast<std::size_t>(bytes_), 0);
            cacheStart_ = 0;
            // A bad sector leaves zeros (free entries) at its place only.
            view_->readAt(offset_, cache_.data(), bytes_);
        }
        // loadedWhole_ is set before the read, so a failed read is never retried.
        return byteOffset + need <= cache_.size();
    }
    if (byteOffset >= cacheStart_ && byteOffset + need <= cacheStart_ + cache_.size()) return true;
    // Windows start on 4 MiB boundaries; the 4 extra bytes let an entry straddling a boundary,
    // such as a FAT12 entry at 4 MiB - 1, be read from one window.
    const std::uint64_t start = byteOffset / kWindowBytes * kWindowBytes;
    const std::uint64_t n = std::min(kWindowBytes + 4, bytes_ - start);
    cache_.assign(static_cast<std::size_t>(n), 0);
    cacheStart_ = start;
    view_->readAt(offset_ + start, cache_.data(), n);
    return byteOffset + need <= cacheStart_ + cache_.size();
}

std::uint32_t FatTable::entry(std::uint32_t c) {
    if (!view_ || c >= limit_) return 0;
    std::uint64_t at = 0;
    std::uint64_t need = 0;
    switch (width_) {
    case FatWidth::Fat12:
        // FAT12 entries take 1.5 bytes: cluster 5 starts at byte 7 and is the high 12 bits of
        // bytes 7-8, cluster 4 starts at byte 6 and is the low 12 bits of bytes 6-7.
        at = c + c / 2;
        need = 2;
        break;
    case FatWidth::Fat16:
        at = std::uint64_t(c) * 2;
        need = 2;
        break;
    case FatWidth::Fat32:
    case FatWidth::ExFat:
        at = std::uint64_t(c) * 4;
        need = 4;
        break;
    }
    // Past the capped table, or unreadable, gives 0, which isCluster treats as free and so ends a
    // chain.
    if (at + need > bytes_ || !load(at, need)) return 0;
    const std::uint8_t* p = cache_.data() + (at - cacheStart_);
    switch (width_) {
    case FatWidth::Fat12: {
        const std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8);
        return (c & 1) ? (v >> 4) : (v & 0xFFF);
    }
    case FatWidth::Fat16: return p[0] | (std::uint32_t(p[1]) << 8);
    case FatWidth::Fat32:
    case FatWidth::ExFat: {
        const std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
        // FAT32's top four bits are masked off; exFAT keeps all 32.
        return width_ == FatWidth::Fat32 ? v & 0x0FFFFFFF : v;
    }
    }
    return 0;
}

std::optional<std::uint32_t> FatTable::next(std::uint32_t c) {
    const std::uint32_t v = entry(c);
    if (!isCluster(v)) return std::nullopt;
    return v;
}

}  // namespace kelvara
