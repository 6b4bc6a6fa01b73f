#pragma once
// The carve that `carve` and `recover --carve-free` share: load the lists, carve the
// volume (or only the free space its file system leaves), write every find into the
// output folder and print the finds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgressSink.h"
#include "device/ReadSource.h"
#include "fs/FsKind.h"

namespace kelvara::cli {

struct CarveRequest {
    std::vector<std::string> lists;  // loaded after the default list
    bool noDefault = false;
    std::string out;
    bool json = false;
    // Carve only what this file system's allocation structures leave free.
    std::optional<FsKind> freeOnly;
};

// The volume is [firstByte, firstByte + size) of the source. Returns the exit code.
int runCarve(const ReadSource& source, std::uint64_t firstByte, std::int64_t size, const CarveRequest& request,
             ProgressSink& progress);

}  // namespace kelvara::cli
