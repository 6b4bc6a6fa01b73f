#pragma once
// Copies a file's extents from its volume into a sink, the one read loop behind every
// parser's readEntry: large sequential reads, holes as skipped zeros, unreadable parts as
// zeros in their place, never more than the file's size and never less.

#include <cstdint>
#include <string>

#include "common/ByteSink.h"
#include "device/VolumeView.h"
#include "fs/Extents.h"
#include "fs/VolumeParser.h"

namespace kelvara {

struct ExtentCopyOptions {
    // The file's size: bytes past it are not copied, and a map that ends before it is
    // filled up to it with zeros of the kind tail says.
    std::uint64_t size = 0;
    // What the bytes between the map's end and size are: a hole (ext2: a sparse end) or
    // unreadable (the map lost its end: zeros in place, the copy is incomplete).
    ExtentKind tail = ExtentKind::Hole;
    // The report's message when a read of the volume failed or came back short, and when
    // an unreadable extent or tail was met. The first problem met is the one told.
    std::string readFailedMessage = "some blocks could not be read";
    std::string unreadableMessage = "some blocks could not be read";
    // The message for an unreadable tail; unreadableMessage when empty.
    std::string tailMessage;
    // The largest single read; never below 1 MiB.
    std::uint64_t windowBytes = 4u << 20;
};

// found is true; complete when every byte of size came from the volume or a hole and
// the sink took it all; bytes counts what the sink took, zeros included. Extents behind
// one another in the map that overlap are cut to what is new; a gap between two is a hole.
ReadEntryResult copyExtents(const VolumeView& view, const ExtentMap& map, const ExtentCopyOptions& options, ByteSink& sink);

}  // namespace kelvara
