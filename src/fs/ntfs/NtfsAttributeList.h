#pragma once
// Reading an $ATTRIBUTE_LIST's bytes: which extension records hold the extents of a
// file's unnamed $DATA.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelvara {

struct AttributeListRecords {
    // MFT record numbers of the wanted attribute's entries, in list order, each once.
    std::vector<std::uint64_t> records;
    // Something in the list made no sense: an entry shorter than its header (the walk
    // stops there), one that runs past the list (its header is still taken), a name that
    // runs past its entry, or a partial entry at the end.
    bool damaged = false;
};

// At most this many distinct records are taken from one list.
constexpr std::size_t kMaxAttributeListRecords = 1u << 16;

// Walks the list's entries up to a type 0 or end marker, or the list's end.
AttributeListRecords dataExtensionRecords(std::span<const std::uint8_t> list);
// The same for the attributes of one type and name (UTF-8; empty: unnamed).
AttributeListRecords streamExtensionRecords(std::span<const std::uint8_t> list, std::uint32_t type, std::string_view name);

}  // namespace kelvara
