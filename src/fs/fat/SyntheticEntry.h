#pragma once
// The records the FAT and exFAT parsers make themselves instead of finding them on disk:
// the volume's root, shown as "DUMMY ENTRY", and the folder the advanced scans hang
// entries under whose own folder is gone, shown as "ORPHAN ENTRY". They are told apart
// by this mark and never by their names, which a real file or folder may have too.

#include <cstdint>

namespace kelvara {

enum class SyntheticKind : std::uint8_t { None, Root, OrphanFolder };

constexpr const char* kDummyEntryName = "DUMMY ENTRY";
constexpr const char* kOrphanEntryName = "ORPHAN ENTRY";

constexpr const char* syntheticName(SyntheticKind kind) {
    return kind == SyntheticKind::OrphanFolder ? kOrphanEntryName : kDummyEntryName;
}

}  // namespace kelvara
