/*
 * Builds the drive page's lists from the platform's drive and mount enumerations, and names a
 * volume's file system by reading its first sectors rather than trusting the mount's type.
 */
#include "device/DriveList.h"

#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "device/VolumeView.h"
#include "fs/FileSystems.h"
#include "partition/Partition.h"

namespace kelvara {

std::vector<platform::PhysicalDrive> listPhysicalDrives() { return platform::enumeratePhysicalDrives(); }

std::vector<VolumeRecord> toVolumeRecords(const std::vector<platform::MountedVolume>& mounts) {
    std::vector<VolumeRecord> out;
    for (const auto& m : mounts) {
        VolumeRecord r;
        r.FILE_SYSTEM = m.fileSystem;
        r.displayName = m.mountPoint;
        r.VOLUME = m.device;
        // Whole mebibytes by integer division, so a volume under 1 MiB shows "0  MB" and 3 GiB
        // shows "3072  MB".
        r.VOLUME_SIZE = strprintf("%d  MB", static_cast<int>(m.totalBytes / 1048576));
        r.START_SECTOR = 0;
        out.push_back(r);
    }
    return out;
}

std::vector<VolumeRecord> listMountedVolumes() { return toVolumeRecords(platform::enumerateMountedVolumes()); }

std::string volumeKindOf(const std::string& devicePath) {
    FileReadSeek reader;
    if (!reader.open(devicePath)) return "unknown";
    // The probe reads the device from its byte 0, treating the whole device as one volume.
    const std::optional<FsKind> kind = probeFileSystem(VolumeView(reader, 0));
    if (!kind) return "unknown";
    // The table's probe says whether there is a file system; the partition scanner's
    // classification names it as the lists do (FAT12 apart from FAT16).
    std::string text = Partition::classifyContents(reader, 0).fileSystem;
    // An empty classification falls back to the probe's kind, spelt the lists' way, with exFAT as
    // "FAT64".
    if (!text.empty()) return text;
    switch (*kind) {
    case FsKind::Ntfs: return "NTFS";
    case FsKind::Fat16: return "FAT16";
    case FsKind::Fat32: return "FAT32";
    case FsKind::ExFat: return "FAT64";
    case FsKind::Ext: return "extX";
    case FsKind::HfsPlus: return "HFS+";
    }
    return "unknown";
}

}  // namespace kelvara
