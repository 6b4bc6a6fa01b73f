#pragma once
// The one table of file systems: per kind its parser factory, its boot-sector probe and
// how the pages treat it. Adding a file system is one row here and its own folder.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/VolumeView.h"
#include "fs/FsKind.h"

namespace kelvara {

class VolumeParser;

struct FileSystemPolicy {
    // Which scan modes run a worker on the results page: standard, advanced, deep.
    std::array<bool, 3> workerModes{};
    // Recycled files get their names back from the $I files.
    bool restoresRecycledNames = false;
    // A double-click dump is followed by "file is dumped in path ...".
    bool reportsDumpedPath = false;
    // The scan ends with its own status texts instead of the common end's message box.
    bool ownEndOfScan = false;
    // An advanced scan continues with the parser the advance options page prepared.
    bool reusedAfterAdvanced = false;
    // The advance options page has finders for this kind.
    bool hasFinders = false;
};

struct FileSystemInfo {
    FsKind kind;
    std::unique_ptr<VolumeParser> (*create)();
    // The volume's size in bytes as its boot sector (or superblock, or volume header)
    // gives it, when the view's first sectors are this kind's.
    std::optional<std::uint64_t> (*probe)(const VolumeView& view);
    FileSystemPolicy policy;
};

// In probing order (NTFS, exFAT, FAT32, FAT16, HFS+, ext).
const std::vector<FileSystemInfo>& fileSystems();
const FileSystemInfo& fileSystemInfo(FsKind kind);

std::unique_ptr<VolumeParser> createParser(FsKind kind);
// The first kind whose probe accepts the view's first sectors.
std::optional<FsKind> probeFileSystem(const VolumeView& view);

}  // namespace kelvara
