/*
 * Translates between the kind and mode texts used at the edges and the typed FsKind and ScanMode.
 * Parsing lowercases the text first, so any case matches, while fsKindText gives back one fixed
 * spelling per kind.
 */
#include "fs/FsKind.h"

#include "common/Text.h"

namespace kelvara {

std::optional<FsKind> parseFsKind(std::string_view text) {
    const std::string k = asciiLower(std::string(text));
    if (k == "ntfs") return FsKind::Ntfs;
    if (k == "fat16" || k == "fat") return FsKind::Fat16;
    if (k == "fat32") return FsKind::Fat32;
    // Both spellings give ExFat, which fsKindText spells "fat64", so "exfat" does not round-trip
    // to the same text.
    if (k == "fat64" || k == "exfat") return FsKind::ExFat;
    if (k == "extx") return FsKind::Ext;
    if (k == "hfs+") return FsKind::HfsPlus;
    return std::nullopt;
}

std::string_view fsKindText(FsKind kind) {
    switch (kind) {
    case FsKind::Ntfs: return "ntfs";
    case FsKind::Fat16: return "fat16";
    case FsKind::Fat32: return "fat32";
    case FsKind::ExFat: return "fat64";
    case FsKind::Ext: return "extX";
    case FsKind::HfsPlus: return "HFS+";
    }
    return "";
}

std::optional<ScanMode> scanModeFromNumber(int number) {
    // ScanMode's enumerators are numbered 1 to 3, so a number in range casts straight to its mode.
    if (number >= 1 && number <= 3) return static_cast<ScanMode>(number);
    return std::nullopt;
}

}  // namespace kelvara
