#pragma once
// The file-system kinds the parsers read and the scan modes, typed. The texts the volume
// lists and the pages use ("ntfs", "fat16", "fat32", "fat64", "extX", "HFS+"; modes 1, 2
// and 3) are parsed into these only at the edges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

enum class FsKind : std::uint8_t { Ntfs, Fat16, Fat32, ExFat, Ext, HfsPlus };

enum class ScanMode : std::uint8_t { Standard = 1, Advanced = 2, Deep = 3 };

// A kind text as the pages compare it, ignoring case: "ntfs"; "fat16" or "fat"; "fat32";
// "fat64" or "exfat"; "extx"; "hfs+".
std::optional<FsKind> parseFsKind(std::string_view text);
// The kind as the results page spells it: "ntfs", "fat16", "fat32", "fat64", "extX", "HFS+".
std::string_view fsKindText(FsKind kind);

// 1, 2 or 3.
std::optional<ScanMode> scanModeFromNumber(int number);
inline int scanModeNumber(ScanMode mode) { return static_cast<int>(mode); }

}  // namespace kelvara
