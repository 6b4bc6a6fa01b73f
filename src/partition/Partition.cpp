#include "partition/Partition.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "common/ByteReader.h"
#include "common/Text.h"
#include "device/ReadAhead.h"
#include "partition/BootSectors.h"

namespace kelvara {
namespace {

constexpr std::uint64_t kWindowBytes = 1 << 20;
constexpr std::uint64_t kWindowSectors = kWindowBytes / kSectorSize;
constexpr int kMaxExtendedTables = 50;
constexpr std::uint64_t kMaxSector = (1ull << 54);  // beyond this sector x 512 overflows

bool isExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

std::string fatKindName(FatKind k) {
    switch (k) {
    case FatKind::FAT12: return "FAT12";
    case FatKind::FAT16: return "FAT16";
    case FatKind::FAT32: return "FAT32";
    }
    return "FAT16";
}

// A positional read of count bytes at byte offset; true only when every byte came.
bool readBytes(const ReadSource& source, std::int64_t offset, void* buffer, std::uint64_t count) {
    if (offset < 0) return false;
    return source.readAt(static_cast<std::uint64_t>(offset), buffer, count).complete();
}

}  // namespace

void Partition::append(VolumeRecord record) {
    record.VOLUME = strprintf("%d", counter_++);
    records.push_back(record);
    if (onRecord) onRecord(records.back());
}

// What the first sectors of a volume say it holds.
Partition::Detected Partition::classifyContents(const ReadSource& reader, std::uint64_t firstSector, bool* bootReadOk) {
    Detected d;
    std::array<std::uint8_t, 512> boot{};
    std::array<std::uint8_t, 512> third{};
    if (firstSector + 2 >= kMaxSector) {
        if (bootReadOk) *bootReadOk = false;
        return d;
    }
    const bool bootOk = readBytes(reader, std::int64_t(firstSector * 512), boot.data(), 512);
    if (bootReadOk) *bootReadOk = bootOk;
    ByteReader b(boot.data(), boot.size());
    if (bootOk) {
        if (auto ntfs = parseNtfsBootSector(b)) {
            d.fileSystem = "NTFS";
            d.sizeBytes = *ntfs * 512;
            return d;
        }
        if (auto ex = parseExfatBootSector(b)) {
            d.fileSystem = "FAT64";
            d.sizeBytes = *ex * 512;
            d.fatLike = true;
            return d;
        }
        if (auto fat = parseFatBootSector(b)) {
            d.fileSystem = fatKindName(fat->kind);
            d.sizeBytes = fat->listedSizeBytes;
            d.fatLike = true;
            return d;
        }
    }
    if (readBytes(reader, std::int64_t((firstSector + 2) * 512), third.data(), 512)) {
        ByteReader t(third.data(), third.size());
        if (auto hfs = parseHfsPlusHeader(t)) {
            d.fileSystem = "HFS+";
            d.sizeBytes = *hfs;
        } else if (auto ext = parseExtSuperblock(t)) {
            d.fileSystem = "extX";
            d.sizeBytes = *ext;
        }
    }
    return d;
}

namespace {

// Whether sector 0's partition entries make a table: 0x55AA at the end, at least one
// used entry, and every used entry with a boot flag of 0x00 or 0x80, starting behind
// sector 0 and inside the source, not overlapping another. A volume's boot sector holds
// boot code where a table would be, which fails these at once.
bool soundTable(const std::uint8_t* mbr, std::uint64_t totalSectors) {
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
    for (int k = 0; k < 4; ++k) {
        ByteReader e(mbr + 0x1BE + 16 * k, 16);
        if (e.u8(4) == 0) continue;
        const std::uint64_t first = e.le32(8);
        const std::uint64_t count = e.le32(12);
        if (e.u8(0) != 0x00 && e.u8(0) != 0x80) return false;
        if (first == 0 || count == 0) return false;
        if (totalSectors > 0 && first >= totalSectors) return false;
        for (const auto& [f, c] : used)
            if (first < f + c && f < first + count) return false;
        used.emplace_back(first, count);
    }
    return !used.empty();
}

std::string sizeTextForKind(const std::string& fs, std::uint64_t mb) {
    return fs == "NTFS" ? strprintf("%d   MB", static_cast<int>(mb)) : strprintf("%lld  MB", static_cast<long long>(mb));
}

// The note of a partition that the source does not hold to its end.
std::string cutShortNote(std::uint64_t first, std::uint64_t count, std::uint64_t totalSectors) {
    if (totalSectors == 0 || first + count <= totalSectors) return {};
    return strprintf("cut short: the source ends %llu MB into it",
                     static_cast<unsigned long long>((totalSectors - first) / 2048));
}

}  // namespace

void Partition::scanPartitionTables(const ReadSource& reader) {
    counter_ = 0;
    ntfsCounter_ = 1;
    std::array<std::uint8_t, 1024> lba01{};
    if (!readBytes(reader, 0, lba01.data(), lba01.size())) return;
    totalSectors_ = reader.byteSize() / kSectorSize;
    if (gptFormat)
        gptWalk(reader, lba01.data());
    else if (!apmWalk(reader, lba01.data()) && !listBareVolume(reader, lba01.data()))
        mbrWalk(reader, lba01.data());
}

// An Apple partition map (macOS disk images, hybrid discs): a driver descriptor "ER" in
// block 0 with the block size, then one "PM" entry a block, each giving start and length
// in those blocks. Returns false when the source has no such map.
bool Partition::apmWalk(const ReadSource& reader, const std::uint8_t* lba01) {
    ByteReader ddr(lba01, 512);
    if (!ddr.matches(0, "ER")) return false;
    std::uint64_t unit = ddr.be16(2);
    if (unit != 512 && unit != 1024 && unit != 2048 && unit != 4096) unit = 512;
    std::array<std::uint8_t, 512> entry{};
    if (!readBytes(reader, std::int64_t(unit), entry.data(), entry.size()) ||
        !ByteReader(entry.data(), entry.size()).matches(0, "PM"))
        return false;
    const std::uint64_t count = std::min<std::uint64_t>(ByteReader(entry.data(), entry.size()).be32(4), 256);
    const std::uint64_t perUnit = unit / 512;
    for (std::uint64_t k = 1; k <= count; ++k) {
        if (stopRequested.load()) return true;
        if (!readBytes(reader, std::int64_t(k * unit), entry.data(), entry.size())) return true;
        ByteReader e(entry.data(), entry.size());
        if (!e.matches(0, "PM")) return true;
        const std::uint64_t first = std::uint64_t(e.be32(8)) * perUnit;
        const std::uint64_t sectors = std::uint64_t(e.be32(12)) * perUnit;
        std::string type(reinterpret_cast<const char*>(e.bytes() + 48), 32);
        type = type.substr(0, type.find('\0'));
        // The map itself, free space and driver code hold no volume.
        if (type == "Apple_partition_map" || type == "Apple_Free" || type == "Apple_Void" || type.rfind("Apple_Driver", 0) == 0 ||
            type == "Apple_Patches" || sectors == 0)
            continue;
        if (totalSectors_ > 0 && first >= totalSectors_) continue;
        const Detected d = classifyContents(reader, first);
        VolumeRecord r;
        r.START_SECTOR = std::int64_t(first);
        r.SECTOR_COUNT = std::int64_t(sectors);
        r.FOUND_BY = "table";
        r.NOTE = cutShortNote(first, sectors, totalSectors_);
        if (!d.fileSystem.empty()) {
            r.FILE_SYSTEM = d.fileSystem;
            r.VOLUME_SIZE = sizeTextForKind(d.fileSystem, d.sizeBytes / 1048576);
            status(d.fileSystem == "HFS+" ? "found HFS+..." : "found " + d.fileSystem + "...");
        } else {
            r.FILE_SYSTEM = type.empty() ? "Unknown" : type;
            r.VOLUME_SIZE = strprintf("%lld", static_cast<long long>(sectors / 2048));
        }
        append(r);
    }
    return true;
}

// A card, a stick formatted without a table, a partition imaged on its own: sector 0 is
// the volume's own boot sector and its would-be entries are boot code. Reading them as a
// table would list phantom partitions, so the volume itself is the answer.
bool Partition::listBareVolume(const ReadSource& reader, const std::uint8_t* mbr) {
    const Detected d = classifyContents(reader, 0);
    if (d.fileSystem.empty() || soundTable(mbr, totalSectors_)) return false;
    const std::uint64_t sectors = d.sizeBytes / 512;
    VolumeRecord r;
    r.FILE_SYSTEM = d.fileSystem;
    r.START_SECTOR = 0;
    r.SECTOR_COUNT = std::int64_t(totalSectors_ > 0 ? std::min(sectors, totalSectors_) : sectors);
    r.VOLUME_SIZE = sizeTextForKind(d.fileSystem, d.sizeBytes / 1048576);
    r.FOUND_BY = "table";
    r.NOTE = "no partition table";
    const std::string cut = cutShortNote(0, sectors, totalSectors_);
    if (!cut.empty()) r.NOTE += "; " + cut;
    status(strprintf("no partition table: one %s volume at sector 0", d.fileSystem.c_str()));
    append(r);
    return true;
}

// Names an MBR entry's partition: by its contents first, by its type when the contents
// say nothing. Sets the status text that goes with the kind.
std::string Partition::classifyMbrEntry(const ReadSource& reader, std::uint8_t type, std::uint64_t firstSector, bool primary) {
    std::string fs = classifyContents(reader, firstSector).fileSystem;
    if (fs.empty()) {
        switch (type) {
        case 0x01: fs = "FAT12"; break;
        case 0x04:
        case 0x06:
        case 0x0E: fs = "FAT16"; break;
        case 0x07: fs = "NTFS"; break;
        case 0x0B:
        case 0x0C: fs = "FAT32"; break;
        case 0x42: fs = primary ? "NTFS" : "Unknown"; break;
        case 0x83: fs = "extX"; break;
        default: fs = "Unknown"; break;
        }
        if (type == 0x42 && primary) {
            status("NTFS...");
            return fs;
        }
    }
    if (fs == "NTFS")
        status(primary ? strprintf("found NTFS %d...", ntfsCounter_++) : "found NTFS...");
    else if (fs == "FAT16")
        status("found FAT 16...");
    else if (fs == "FAT32")
        status("found FAT 32...");
    else if (fs == "FAT64")
        status("found FAT64...");
    else if (fs == "extX")
        status(primary ? "found ext2..." : "found extx...");
    else if (fs == "HFS+")
        status("found HFS+...");
    else if (fs == "Unknown")
        status("found UNKNOWN...");
    return fs;
}

void Partition::mbrWalk(const ReadSource& reader, const std::uint8_t* mbr) {
    auto sizeText = [](std::uint32_t sectors) { return strprintf("%lld   MB", static_cast<long long>(sectors / 2048)); };
    // Primary entries. An empty slot is passed over and an extended entry remembered, so
    // that partitions in later slots are still listed.
    // A sector without the table signature holds no table, and an entry whose boot flag
    // is neither 0x00 nor 0x80 is code or text, not a partition.
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return;
    bool haveExtended = false;
    std::uint64_t extendedBase = 0;
    for (int k = 0; k < 4; ++k) {
        ByteReader e(mbr + 0x1BE + 16 * k, 16);
        if (e.u8(0) != 0x00 && e.u8(0) != 0x80) continue;
        const std::uint8_t type = e.u8(4);
        const std::uint32_t first = e.le32(8);
        const std::uint32_t count = e.le32(12);
        if (type == 0) continue;
        if (isExtended(type)) {
            if (!haveExtended) {
                haveExtended = true;
                extendedBase = first;
            }
            continue;
        }
        if (totalSectors_ > 0 && first >= totalSectors_) continue;  // nothing of it to read
        VolumeRecord r;
        r.FILE_SYSTEM = classifyMbrEntry(reader, type, first, true);
        r.VOLUME_SIZE = sizeText(count);
        r.START_SECTOR = first;
        r.SECTOR_COUNT = count;
        r.FOUND_BY = "table";
        r.NOTE = cutShortNote(first, count, totalSectors_);
        append(r);
    }
    if (!haveExtended) return;

    // The extended chain: each table holds logical partitions and at most one link to
    // the next table, relative to the extended partition's start.
    std::set<std::uint64_t> visited;
    std::uint64_t tableSector = extendedBase;
    std::uint64_t tableOffset = 0;
    std::array<std::uint8_t, 512> table{};
    for (int n = 0; n < kMaxExtendedTables; ++n) {
        if (tableSector >= kMaxSector || !visited.insert(tableSector).second) return;
        if (!readBytes(reader, std::int64_t(tableSector * 512), table.data(), table.size())) return;
        bool haveNext = false;
        std::uint64_t nextSector = 0, nextOffset = 0;
        for (int k = 0; k < 4; ++k) {
            ByteReader e(table.data() + 0x1BE + 16 * k, 16);
            const std::uint8_t type = e.u8(4);
            const std::uint32_t first = e.le32(8);
            const std::uint32_t count = e.le32(12);
            if (type == 0) continue;
            if (isExtended(type)) {
                if (!haveNext) {
                    haveNext = true;
                    nextSector = extendedBase + first;
                    nextOffset = first;
                }
                continue;
            }
            const std::uint64_t start = extendedBase + tableOffset + first;
            if (totalSectors_ > 0 && start >= totalSectors_) continue;
            VolumeRecord r;
            r.FILE_SYSTEM = classifyMbrEntry(reader, type, start, false);
            r.VOLUME_SIZE = strprintf("%d   MB", static_cast<int>(count / 2048));
            r.START_SECTOR = static_cast<std::int64_t>(start);
            r.SECTOR_COUNT = count;
            r.FOUND_BY = "table";
            r.NOTE = cutShortNote(start, count, totalSectors_);
            append(r);
        }
        if (!haveNext) return;
        tableSector = nextSector;
        tableOffset = nextOffset;
    }
}

namespace {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A GPT header that is what it says: its signature, its own CRC, its own LBA, and the
// CRC of the entry array it points to.
bool gptHeaderSound(const ReadSource& reader, const std::uint8_t* sector, std::uint64_t lba) {
    ByteReader h(sector, 512);
    if (!h.matches(0, "EFI PART")) return false;
    const std::uint32_t headerSize = h.le32(12);
    if (headerSize < 92 || headerSize > 512 || h.le64(24) != lba) return false;
    std::array<std::uint8_t, 512> copy{};
    std::copy(sector, sector + headerSize, copy.begin());
    std::fill(copy.begin() + 16, copy.begin() + 20, 0);
    if (crc32(copy.data(), headerSize) != h.le32(16)) return false;
    const std::uint64_t entryBytes = std::uint64_t(h.le32(80)) * h.le32(84);
    const std::uint64_t arrayLba = h.le64(72);
    if (h.le32(84) < 128 || entryBytes > (1u << 20) || arrayLba >= kMaxSector) return false;
    std::vector<std::uint8_t> entries(entryBytes);
    if (!readBytes(reader, std::int64_t(arrayLba * 512), entries.data(), entries.size())) return false;
    return crc32(entries.data(), entries.size()) == h.le32(88);
}

}  // namespace

void Partition::gptWalk(const ReadSource& reader, const std::uint8_t* lba01) {
    ByteReader header(lba01 + 512, 512);
    std::uint64_t arrayLba = header.le64(72);
    // A primary header or entry array that fails its CRC is damaged; the backup header in
    // the source's last sector describes the same partitions.
    if (totalSectors_ > 2 && !gptHeaderSound(reader, lba01 + 512, 1)) {
        std::array<std::uint8_t, 512> backup{};
        if (readBytes(reader, std::int64_t((totalSectors_ - 1) * 512), backup.data(), backup.size()) &&
            gptHeaderSound(reader, backup.data(), totalSectors_ - 1)) {
            arrayLba = ByteReader(backup.data(), backup.size()).le64(72);
            status("GPT header damaged: read from its backup");
        }
    }
    std::vector<std::uint8_t> entries(10240);
    if (arrayLba >= kMaxSector) return;
    readBytes(reader, std::int64_t(arrayLba * 512), entries.data(), entries.size());

    struct Entry {
        std::uint64_t first, last;
        std::string name;
    };
    std::vector<Entry> collected;
    for (int k = 0; k < 72; ++k) {
        ByteReader e(entries.data() + 128 * k, 128);
        bool zeroChar = false;
        for (int b = 0; b < 4; ++b) zeroChar = zeroChar || e.u8(b) == 0x30;
        const std::uint64_t first = e.le64(32);
        if (zeroChar || first < 3) break;
        collected.push_back({first, e.le64(40), utf16leToUtf8(e.bytes() + 56, 36, true)});
    }

    for (const Entry& entry : collected) {
        if (totalSectors_ > 0 && entry.first >= totalSectors_) continue;  // nothing of it to read
        bool bootOk = false;
        Detected d;
        if (entry.name != "Microsoft reserved partition") d = classifyContents(reader, entry.first, &bootOk);
        if (entry.name == "Microsoft reserved partition") continue;
        if (!bootOk) return;
        VolumeRecord r;
        r.START_SECTOR = static_cast<std::int64_t>(entry.first);
        if (entry.last >= entry.first) r.SECTOR_COUNT = static_cast<std::int64_t>(entry.last - entry.first + 1);
        r.FOUND_BY = "table";
        r.NOTE = cutShortNote(entry.first, std::uint64_t(std::max<std::int64_t>(r.SECTOR_COUNT, 0)), totalSectors_);
        const long long mb = static_cast<long long>(d.sizeBytes / 1048576);
        if (d.fileSystem == "NTFS") {
            if (mb > 0) {
                r.FILE_SYSTEM = "NTFS";
                r.VOLUME_SIZE = strprintf("%d   MB", static_cast<int>(mb));
                append(r);
                status(strprintf("found NTFS %d...", ntfsCounter_++));
            }
        } else if (d.fatLike) {
            if (d.fileSystem == "FAT32")
                status("found FAT 32...");
            else if (d.fileSystem == "FAT16")
                status("found FAT 16...");
            else if (d.fileSystem == "FAT64")
                status("found FAT 64...");
            if (mb > 0) {
                r.FILE_SYSTEM = d.fileSystem;
                r.VOLUME_SIZE = strprintf("%lld  MB", mb);
                append(r);
            }
        } else if (d.fileSystem == "extX" && mb > 0) {
            r.FILE_SYSTEM = "extX";
            r.VOLUME_SIZE = strprintf("%lld  MB", mb);
            append(r);
        } else {
            r.FILE_SYSTEM = d.fileSystem == "HFS+" ? "HFS+" : entry.name;
            const std::uint64_t span = entry.last >= entry.first ? entry.last - entry.first : 0;
            r.VOLUME_SIZE = strprintf("%lld", static_cast<long long>(span / 2048));
            append(r);
        }
        if (stopRequested.load()) return;
    }
}

namespace {

// One boot structure that the search recognised, and the volume it stands for.
struct Hit {
    std::string fs;
    std::uint64_t start = 0;    // first sector of the volume
    std::uint64_t sectors = 0;  // the length its boot structure claims
    std::uint64_t resume = 0;   // the first sector to test behind it when skipping
    std::uint64_t sizeBytes = 0;
    bool listable = false;   // big enough to be listed
    bool skips = false;      // its claim is jumped over when skipping
    bool backup = false;     // found through a backup copy
    std::string statusText;  // shown whether or not it is listed
    std::array<std::uint8_t, 512> sector{};
    std::uint64_t position = 0;  // byte position of the recognised sector
};

// What a probe makes of one sector: not its kind, its kind but unusable (which ends the
// probing), or a hit.
enum class Probed { otherKind, rejected, found };

// Each probe reads its kind's structure at byte position, and from it the volume's start,
// size, the point to resume behind it and its status text.
Probed probeNtfs(const ByteReader& s, std::uint64_t position, Hit& h) {
    const auto ntfs = parseNtfsBootSector(s);
    if (!ntfs) return Probed::otherKind;
    if (*ntfs >= kMaxSector) return Probed::rejected;
    const std::uint64_t here = position / 512;
    h.fs = "NTFS";
    h.start = here;
    h.sectors = *ntfs;
    h.sizeBytes = *ntfs * 512;
    h.listable = h.sizeBytes / 1048576 > 0;
    h.skips = h.listable;
    h.resume = here + *ntfs + 1;  // the backup boot sector lies behind the counted sectors
    return Probed::found;
}

Probed probeFat(const ByteReader& s, std::uint64_t position, Hit& h) {
    const auto fat = parseFatBootSector(s);
    if (!fat) return Probed::otherKind;
    const std::uint64_t here = position / 512;
    h.fs = fatKindName(fat->kind);
    h.start = here;
    h.sizeBytes = fat->listedSizeBytes;
    h.sectors = h.sizeBytes / 512;
    h.listable = h.skips = h.sizeBytes / 1048576 > 0;
    h.resume = here + std::max<std::uint64_t>(h.sectors, 1);
    h.statusText = fat->kind == FatKind::FAT32   ? "found FAT 32..."
                   : fat->kind == FatKind::FAT16 ? "found FAT 16..."
                                                 : "found FAT 12...";
    return Probed::found;
}

Probed probeExfat(const ByteReader& s, std::uint64_t position, Hit& h) {
    const auto ex = parseExfatBootSector(s);
    if (!ex) return Probed::otherKind;
    const std::uint64_t here = position / 512;
    h.fs = "FAT64";
    h.start = here;
    h.statusText = "found FAT 64...";
    if (*ex < kMaxSector) {
        h.sectors = *ex;
        h.sizeBytes = *ex * 512;
    }
    h.listable = h.skips = h.sizeBytes / 1048576 > 0;
    h.resume = here + std::max<std::uint64_t>(h.sectors, 1);
    return Probed::found;
}

// The volume header lies 1024 bytes into the volume.
Probed probeHfsPlus(const ByteReader& s, std::uint64_t position, Hit& h) {
    const auto hfs = parseHfsPlusHeader(s);
    if (!hfs) return Probed::otherKind;
    const std::uint64_t mb = *hfs / 1048576;
    h.fs = "HFS+";
    h.start = (position - 1024) / 512;
    h.sizeBytes = *hfs;
    h.sectors = *hfs / 512;
    h.listable = mb >= 1 && mb <= 20971519;
    h.skips = mb > 0;
    h.resume = h.start + std::max<std::uint64_t>(h.sectors, 3);
    if (h.listable) h.statusText = "found HFS+...";
    return Probed::found;
}

// A superblock says by its group number which copy it is, and so where its volume starts.
Probed probeExt(const ByteReader& s, std::uint64_t position, Hit& h) {
    const auto ext = parseExtSuperblockInfo(s);
    if (!ext) return Probed::otherKind;
    const std::uint64_t offset = ext->offsetInVolume();
    if (offset > position || offset % 512) return Probed::rejected;
    h.fs = "extX";
    h.start = (position - offset) / 512;
    h.backup = ext->group != 0;
    h.sizeBytes = ext->sizeBytes;
    h.sectors = ext->sizeBytes / 512;
    h.listable = h.skips = ext->sizeBytes / 1048576 > 0;
    h.resume = h.start + std::max<std::uint64_t>(h.sectors, offset / 512 + 1);
    if (h.listable) h.statusText = "found extX...";
    return Probed::found;
}

// The kinds the search recognises, in the order they are tried: a sector is the first
// kind whose structure it holds. HFS+ and ext structures lie 1024 bytes or more into
// their volume, so no sector in front of that is one of theirs.
struct Probe {
    std::uint64_t minPosition;
    Probed (*probe)(const ByteReader& s, std::uint64_t position, Hit& h);
};
constexpr Probe kProbes[] = {
    {0, probeNtfs}, {0, probeFat}, {0, probeExfat}, {1024, probeHfsPlus}, {1024, probeExt},
};

// What one sector at byte position says, taken as the main copy of its structure (ext
// superblocks tell by their group number which copy they are).
std::optional<Hit> recognise(const std::uint8_t* raw, std::uint64_t position) {
    ByteReader s(raw, 512);
    Hit h;
    std::copy(raw, raw + 512, h.sector.begin());
    h.position = position;
    for (const Probe& p : kProbes) {
        if (position < p.minPosition) continue;
        switch (p.probe(s, position, h)) {
        case Probed::otherKind: continue;
        case Probed::rejected: return std::nullopt;
        case Probed::found: return h;
        }
    }
    return std::nullopt;
}

bool bytesAt(const ReadSource& reader, std::uint64_t byte, std::uint8_t* out, std::size_t n) {
    if (byte / 512 >= kMaxSector) return false;
    return readBytes(reader, std::int64_t(byte), out, n);
}

// Whether a volume starting at sector vol has the structure that its boot sector points
// to where it says: the $MFT record, the first FAT, the catalog's header node. This tells
// a main boot sector from its backup copy, which is identical but lies elsewhere.
bool structureAt(const ReadSource& reader, const Hit& h, std::uint64_t vol) {
    ByteReader b(h.sector.data(), h.sector.size());
    std::array<std::uint8_t, 12> got{};
    if (h.fs == "NTFS") {
        const std::uint8_t spcByte = b.u8(13);
        const std::uint64_t spc = spcByte <= 0x80 ? spcByte : (spcByte < 0xE0 ? 0 : 1ull << (256 - spcByte));
        const std::uint64_t lcn = b.le64(0x30);
        if (spc == 0 || lcn >= kMaxSector / spc) return false;
        return bytesAt(reader, (vol + lcn * spc) * 512, got.data(), 4) && ByteReader(got.data(), 4).matches(0, "FILE");
    }
    if (h.fs == "FAT64") {
        const unsigned shift = b.u8(108);
        if (shift < 9 || shift > 12) return false;
        const std::uint64_t fatBytes = std::uint64_t(b.le32(80)) << shift;
        if (!bytesAt(reader, vol * 512 + fatBytes, got.data(), 8)) return false;
        return got[0] == 0xF8 && std::all_of(got.begin() + 1, got.begin() + 8, [](auto c) { return c == 0xFF; });
    }
    if (h.fs == "FAT32" || h.fs == "FAT16" || h.fs == "FAT12") {
        const std::uint64_t reserved = b.le16(14);
        if (!bytesAt(reader, (vol + reserved) * 512, got.data(), 3)) return false;
        return got[0] == b.u8(21) && got[1] == 0xFF && got[2] == 0xFF;
    }
    if (h.fs == "HFS+") {
        const std::uint64_t blockSize = b.be32(40);
        const std::uint64_t catalogBlock = b.be32(0x120);
        if (blockSize == 0 || blockSize % 512) return false;
        if (!bytesAt(reader, vol * 512 + catalogBlock * blockSize, got.data(), 12)) return false;
        ByteReader node(got.data(), got.size());
        return node.u8(8) == 1 && node.u8(9) == 0 && node.be16(10) == 3;
    }
    return false;
}

// Where the main copy would start if this hit were a backup: NTFS keeps one in the
// volume's last sector, FAT32 at the sector its boot sector names (6), exFAT its whole
// boot region 12 sectors in, HFS+ an alternate header 1024 bytes before the end.
std::optional<std::uint64_t> startIfBackup(const Hit& h) {
    ByteReader b(h.sector.data(), h.sector.size());
    const std::uint64_t here = h.position / 512;
    std::uint64_t back = 0;
    if (h.fs == "NTFS") {
        back = h.sectors;
    } else if (h.fs == "FAT32") {
        back = b.le16(50);
        if (back == 0 || back >= b.le16(14)) return std::nullopt;
    } else if (h.fs == "FAT64") {
        const unsigned shift = b.u8(108);
        if (shift < 9 || shift > 12) return std::nullopt;
        back = 12ull << (shift - 9);
    } else if (h.fs == "HFS+") {
        if (h.position + 1024 < h.sizeBytes || (h.position + 1024 - h.sizeBytes) % 512) return std::nullopt;
        return (h.position + 1024 - h.sizeBytes) / 512;
    } else {
        return std::nullopt;
    }
    if (back == 0 || back > here) return std::nullopt;
    return here - back;
}

}  // namespace

bool Partition::isListed(std::uint64_t start, const std::string& fs) const {
    for (const VolumeRecord& r : records)
        if (std::uint64_t(r.START_SECTOR) == start && r.FILE_SYSTEM == fs) return true;
    return false;
}

// Decides whether a hit is a volume of its own, or a backup copy of one: a copy of a
// listed volume is dropped, and a copy whose main structures are missing stands for the
// volume at its true start. Returns false when the hit adds nothing.
static bool placeHit(const ReadSource& reader, Hit& h, const std::function<bool(std::uint64_t, const std::string&)>& known) {
    if (!h.backup) {
        if (auto mainStart = startIfBackup(h)) {
            if (known(*mainStart, h.fs)) return false;
            if (!structureAt(reader, h, h.start) && structureAt(reader, h, *mainStart)) {
                h.start = *mainStart;
                h.backup = true;
                h.resume = h.fs == "NTFS" ? h.start + h.sectors + 1 : h.start + h.sectors;
            }
        }
    }
    return !known(h.start, h.fs);
}

// How far a volume's own copies at its far end bear its claim out: NTFS's backup boot
// sector in its last sector and HFS+'s alternate header 1024 bytes before its end prove
// the whole claim; ext's last backup superblock proves it up to that group. Probing for
// other volumes is needed only behind that point (on a large disk it costs a read per MiB).
std::uint64_t corroboratedUpTo(const ReadSource& reader, const Hit& h) {
    std::array<std::uint8_t, 512> s{};
    ByteReader own(h.sector.data(), h.sector.size());
    if (h.fs == "NTFS") {
        if (!bytesAt(reader, (h.start + h.sectors) * 512, s.data(), s.size())) return 0;
        ByteReader b(s.data(), s.size());
        const bool same = parseNtfsBootSector(b) == h.sectors && b.le64(0x48) == own.le64(0x48);
        return same ? h.start + h.sectors + 1 : 0;
    }
    if (h.fs == "HFS+") {
        if (h.sizeBytes < 2048 || !bytesAt(reader, h.start * 512 + h.sizeBytes - 1024, s.data(), s.size())) return 0;
        ByteReader b(s.data(), s.size());
        return parseHfsPlusHeader(b) == h.sizeBytes && b.be32(0x120) == own.be32(0x120) ? h.start + h.sectors : 0;
    }
    if (h.fs == "extX") {
        const auto info = parseExtSuperblockInfo(own);
        if (!info || info->blocksPerGroup == 0) return 0;
        const std::uint64_t blocks = info->sizeBytes / info->blockSize;
        const std::uint64_t groups = (blocks - info->firstDataBlock + info->blocksPerGroup - 1) / info->blocksPerGroup;
        // With sparse superblocks the copies are in groups 1 and the powers of 3, 5 and 7.
        std::uint64_t last = 0;
        for (std::uint64_t base : {3ull, 5ull, 7ull})
            for (std::uint64_t g = 1; g < groups; g *= base) last = std::max(last, g);
        for (std::uint64_t g = last; g >= 1; g = g == 1 ? 0 : 1) {
            ExtSuperblockInfo at = *info;
            at.group = static_cast<std::uint16_t>(g);
            const std::uint64_t offset = at.offsetInVolume();
            if (offset % 512 || !bytesAt(reader, h.start * 512 + offset, s.data(), s.size())) continue;
            const auto copy = parseExtSuperblockInfo(ByteReader(s.data(), s.size()));
            if (copy && copy->group == g && copy->sizeBytes == info->sizeBytes) return h.start + offset / 512 + 1;
            if (g == 1) break;
        }
        return 0;
    }
    return 0;
}

// A file system's size is a claim: before the search jumps over a volume it tests the
// places where partitions start (1 MiB boundaries, and the 63-sector tracks of old disks
// whose partitions lie on them) for another volume, which ends the claim there.
static std::optional<std::uint64_t> nextVolumeWithin(const ReadSource& reader, const Hit& current, std::uint64_t end,
                                                     const std::function<bool(std::uint64_t, const std::string&)>& listed,
                                                     const std::atomic<std::uint8_t>& stopRequested) {
    const std::uint64_t from = std::max(current.position / 512 + 1, corroboratedUpTo(reader, current));
    const bool oldTracks = current.start % 63 == 0 && current.start % 2048 != 0;
    auto isCopyOfCurrent = [&](std::uint64_t start, const std::string& fs) {
        return (start == current.start && fs == current.fs) || listed(start, fs);
    };
    std::array<std::uint8_t, 1536> buf{};
    std::uint64_t c = (from + 2047) / 2048 * 2048;
    std::uint64_t t = oldTracks ? (from + 62) / 63 * 63 : end;
    while (true) {
        const std::uint64_t cand = std::min(c, t);
        if (cand >= end || stopRequested.load()) return std::nullopt;
        if (cand == c) c += 2048;
        if (cand == t) t += 63;
        buf.fill(0);
        if (cand >= kMaxSector) return std::nullopt;
        (void)reader.readAt(cand * 512, buf.data(), buf.size());
        for (std::uint64_t k : {std::uint64_t(0), std::uint64_t(2)}) {
            const std::uint8_t* raw = buf.data() + k * 512;
            std::optional<Hit> h = recognise(raw, (cand + k) * 512);
            if (!h || (k == 2 && h->fs != "HFS+" && h->fs != "extX")) continue;
            if (!h->listable || !placeHit(reader, *h, isCopyOfCurrent)) continue;
            if (h->start > current.start && h->start < end) return h->start;
        }
    }
}

namespace {

// Reads the search window at windowStart (the next window is read ahead meanwhile). A
// window that cannot be read whole is still tested: a bad area in the middle arrives as
// zeros, and at the end of the device only its whole sectors count. Returns how many
// sectors of it to test; last: the device ends in it.
std::uint64_t readSearchWindow(ReadAhead& ahead, std::uint64_t windowStart, std::uint64_t total, std::uint8_t*& window,
                               bool& last) {
    last = false;
    ReadResult got;
    window = ahead.read(windowStart, kWindowBytes, got);
    if (got.complete()) return kWindowSectors;
    std::uint64_t valid = kWindowSectors;
    const std::uint64_t remaining = total * 512 - windowStart;
    if (remaining < kWindowBytes) {
        valid = remaining / 512;
        last = true;
        std::fill(window + valid * 512, window + kWindowBytes, 0);
    }
    return valid;
}

// Almost every sector fails on its first byte or its ext magic; only the rest are
// tested in full.
bool mayHoldBootStructure(const std::uint8_t* raw) {
    return raw[0] == 0xEB || raw[0] == 0xE9 || raw[0] == 'H' || (raw[0x38] == 0x53 && raw[0x39] == 0xEF);
}

using ListedCheck = std::function<bool(std::uint64_t, const std::string&)>;

// The row a listable hit gives, and the sector the search resumes at behind it. When
// skipping, a volume found inside its claim ends the row there.
struct Listing {
    VolumeRecord record;
    std::uint64_t resume = 0;
};
Listing listingFor(const ReadSource& reader, const Hit& hit, std::uint64_t total, bool skipVolumeSize, const ListedCheck& listed,
                   const std::atomic<std::uint8_t>& stopRequested) {
    Listing out;
    out.resume = hit.resume;
    VolumeRecord& r = out.record;
    r.FILE_SYSTEM = hit.fs;
    r.START_SECTOR = std::int64_t(hit.start);
    r.FOUND_BY = hit.backup ? "backup" : "search";
    std::uint64_t listedBytes = hit.sizeBytes;
    // Its exact extent as far as the source holds it; NTFS keeps its backup boot sector
    // in one more sector than it counts.
    const std::uint64_t extent = hit.fs == "NTFS" ? hit.sectors + 1 : hit.sectors;
    r.SECTOR_COUNT = std::int64_t(std::min(extent, total > hit.start ? total - hit.start : 0));
    if (hit.backup) r.NOTE = "main boot structure damaged; found by its backup";
    if (skipVolumeSize && hit.skips) {
        if (auto next = nextVolumeWithin(reader, hit, std::min(out.resume, total), listed, stopRequested)) {
            r.NOTE = strprintf("its file system claims %llu MB; the next volume starts at sector %llu",
                               static_cast<unsigned long long>(hit.sizeBytes / 1048576), static_cast<unsigned long long>(*next));
            r.SECTOR_COUNT = std::int64_t(*next - hit.start);
            listedBytes = (*next - hit.start) * 512;
            out.resume = *next;
        }
    }
    r.VOLUME_SIZE = sizeTextForKind(hit.fs, listedBytes / 1048576);
    return out;
}

}  // namespace

// Tests the valid sectors of one window, lists the volumes found in it and jumps over
// them when skipping. Returns how many sectors of the window it went through.
std::uint64_t Partition::searchWindow(const ReadSource& reader, const std::uint8_t* window, std::uint64_t windowStart,
                                      std::uint64_t valid, std::uint64_t total) {
    const ListedCheck listedAlready = [this](std::uint64_t start, const std::string& fs) { return isListed(start, fs); };
    const std::uint64_t windowSector = windowStart / 512;
    std::uint64_t i = 0;
    while (i < valid) {
        if (stopRequested.load()) break;
        const std::uint8_t* raw = window + i * 512;
        if (!mayHoldBootStructure(raw)) {
            ++i;
            continue;
        }
        std::optional<Hit> hit = recognise(raw, windowStart + i * 512);
        if (hit && placeHit(reader, *hit, listedAlready)) {
            if (!hit->statusText.empty() && hit->fs != "NTFS") status(hit->statusText);
            std::uint64_t resume = hit->resume;
            if (hit->listable) {
                Listing listing = listingFor(reader, *hit, total, skipVolumeSize, listedAlready, stopRequested);
                resume = listing.resume;
                append(std::move(listing.record));
                if (hit->fs == "NTFS") status(strprintf("found NTFS %d...", ntfsCounter_++));
            }
            if (skipVolumeSize && hit->skips && resume > windowSector + i + 1) i = resume - windowSector - 1;
        }
        if (stopRequested.load()) break;
        ++i;
    }
    return i;
}

void Partition::searchPartitions(const ReadSource& reader) {
    counter_ = 0;
    ntfsCounter_ = 1;
    stopRequested.store(0);
    status("Scanning partition.....");
    const std::uint64_t startByte = startSector > 0 ? std::uint64_t(startSector) * 512 : 0;
    const std::uint64_t endByte = endSector > 0 ? std::uint64_t(endSector) * 512 : 0;
    sink_->setRange(0, 1000);
    ReadAhead ahead([&reader](std::uint64_t off, void* buf, std::uint64_t n) { return reader.readAt(off, buf, n); },
                    kWindowBytes);
    std::uint8_t* window = nullptr;

    const std::uint64_t total = reader.byteSize() / kSectorSize;
    std::uint64_t current = startSector > 0 ? std::uint64_t(startSector) : 0;
    std::uint64_t windowStart = startByte;
    if (current >= total || current >= kMaxSector) return;
    for (;;) {
        // A sparse image's holes read as zeros, which hold no boot structure: the search
        // jumps them.
        if (const std::uint64_t data = reader.nextDataAt(windowStart) / 512 * 512; data > windowStart) {
            current += (data - windowStart) / 512;
            windowStart = data;
            sink_->setPos(std::int64_t(static_cast<double>(std::min(current, total)) / double(total) * 1000.0));
            if (current >= total || current >= kMaxSector) return;
        }
        bool last = false;
        const std::uint64_t valid = readSearchWindow(ahead, windowStart, total, window, last);
        if (valid == 0) return;
        if (endByte && endByte < windowStart) return;

        const std::uint64_t i = searchWindow(reader, window, windowStart, valid, total);
        if (stopRequested.load()) {
            status("Scanned Partitions");
            return;
        }
        current += i;
        windowStart += i * 512;
        sink_->setPos(std::int64_t(static_cast<double>(current) / double(total) * 1000.0));
        if (last || current >= total || current >= kMaxSector) return;
    }
}

}  // namespace kelvara
