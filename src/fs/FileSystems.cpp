/*
 * Holds the table of supported file systems in probing order, with each kind's parser factory,
 * probe and page policy. Each probe reads one 512-byte sector, at byte 0 or byte 1024, and turns
 * what its boot-structure parser returns into a size in bytes. probeFileSystem tries the rows in
 * table order and returns the first kind whose probe returns any value. fileSystemInfo and
 * createParser look a kind up in the same table.
 */
#include "fs/FileSystems.h"

#include <array>

#include "common/ByteReader.h"
#include "fs/ext2/ext2Class.h"
#include "fs/fat/Fat16Class.h"
#include "fs/fat/Fat32Class.h"
#include "fs/fat/Fat64Class.h"
#include "fs/hfsp/HFSP.h"
#include "fs/ntfs/ntfs.h"
#include "partition/BootSectors.h"

namespace kelvara {

namespace {

// The sector at byte offset `at` of the view, when it can be read.
std::optional<std::array<std::uint8_t, 512>> sectorAt(const VolumeView& view, std::uint64_t at) {
    // Zero-initialised, so the array never holds stale bytes; a failed read yields no sector at
    // all.
    std::array<std::uint8_t, 512> s{};
    if (!view.read(at, s.data(), s.size())) return std::nullopt;
    return s;
}

template <typename Parse>
std::optional<std::uint64_t> probeSector(const VolumeView& view, std::uint64_t at, Parse parse) {
    const auto s = sectorAt(view, at);
    if (!s) return std::nullopt;
    // The parse lambda sees only this one sector.
    return parse(ByteReader(s->data(), s->size()));
}

std::optional<std::uint64_t> probeNtfs(const VolumeView& v) {
    return probeSector(v, 0, [](ByteReader b) -> std::optional<std::uint64_t> {
        // The NTFS boot sector's count is in 512-byte sectors: 2,000,000 gives 1,024,000,000
        // bytes.
        if (auto n = parseNtfsBootSector(b)) return *n * 512;
        return std::nullopt;
    });
}

std::optional<std::uint64_t> probeExfat(const VolumeView& v) {
    return probeSector(v, 0, [](ByteReader b) -> std::optional<std::uint64_t> {
        if (auto n = parseExfatBootSector(b)) return *n * 512;
        return std::nullopt;
    });
}

template <bool Fat32>
std::optional<std::uint64_t> probeFat(const VolumeView& v) {
    return probeSector(v, 0, [](ByteReader b) -> std::optional<std::uint64_t> {
        auto f = parseFatBootSector(b);
        // The FAT32 row accepts only FAT32 boot sectors and the FAT16 row only the others, so a
        // FAT12 boot sector also matches the FAT16 row.
        if (!f || (f->kind == FatKind::FAT32) != Fat32) return std::nullopt;
        return f->listedSizeBytes;
    });
}

std::optional<std::uint64_t> probeHfsPlus(const VolumeView& v) {
    // HFS+ and ext keep their header at byte 1024, not in the first sector.
    return probeSector(v, 1024, [](ByteReader b) { return parseHfsPlusHeader(b); });
}

std::optional<std::uint64_t> probeExt(const VolumeView& v) {
    return probeSector(v, 1024, [](ByteReader b) { return parseExtSuperblock(b); });
}

template <typename T>
std::unique_ptr<VolumeParser> make() {
    return std::make_unique<T>();
}

// The row order is the probing order, so NTFS and exFAT are tried before the FAT rows.
const std::vector<FileSystemInfo> kTable = {
    {FsKind::Ntfs,
     make<ntfs>,
     probeNtfs,
     {.workerModes = {true, true, true}, .restoresRecycledNames = true, .reusedAfterAdvanced = true, .hasFinders = true}},
    {FsKind::ExFat,
     make<Fat64Class>,
     probeExfat,
     {.workerModes = {true, true, false},
      .restoresRecycledNames = true,
      .reportsDumpedPath = true,
      .reusedAfterAdvanced = true,
      .hasFinders = true}},
    {FsKind::Fat32,
     make<Fat32Class>,
     probeFat<true>,
     {.workerModes = {true, true, false}, .restoresRecycledNames = true, .reusedAfterAdvanced = true, .hasFinders = true}},
    {FsKind::Fat16,
     make<Fat16Class>,
     probeFat<false>,
     {.workerModes = {true, true, false}, .reusedAfterAdvanced = true, .hasFinders = true}},
    {FsKind::HfsPlus,
     make<HFSP>,
     probeHfsPlus,
     {.workerModes = {true, true, true}, .reportsDumpedPath = true, .ownEndOfScan = true}},
    {FsKind::Ext, make<ext2Class>, probeExt, {.workerModes = {true, false, false}, .reportsDumpedPath = true}},
};

}  // namespace

const std::vector<FileSystemInfo>& fileSystems() { return kTable; }

const FileSystemInfo& fileSystemInfo(FsKind kind) {
    for (const FileSystemInfo& fs : kTable)
        if (fs.kind == kind) return fs;
    // A kind without a row gets the first row, NTFS.
    return kTable.front();  // every kind has a row
}

std::unique_ptr<VolumeParser> createParser(FsKind kind) { return fileSystemInfo(kind).create(); }

std::optional<FsKind> probeFileSystem(const VolumeView& view) {
    // A probe that returns a size of 0 still accepts the view, since only whether a value came
    // back is tested.
    for (const FileSystemInfo& fs : kTable)
        if (fs.probe(view)) return fs.kind;
    return std::nullopt;
}

}  // namespace kelvara
