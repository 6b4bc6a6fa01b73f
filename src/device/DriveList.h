#pragma once
// The drive page's lists: physical drives by model name or path, and mounted volumes as
// VolumeRecords (read from their own first byte).

#include <string>
#include <vector>

#include "partition/VolumeRecord.h"
#include "platform/Drives.h"

namespace kelvara {

std::vector<platform::PhysicalDrive> listPhysicalDrives();

// FILE_SYSTEM the mount's type, displayName the mount point, VOLUME the device path,
// VOLUME_SIZE "%d  MB" of the total size, START_SECTOR 0.
std::vector<VolumeRecord> listMountedVolumes();
std::vector<VolumeRecord> toVolumeRecords(const std::vector<platform::MountedVolume>& mounts);

// The kind a volume's own first sectors tell, spelt as the volume lists spell it ("NTFS",
// "FAT12", "FAT16", "FAT32", "FAT64", "extX", "HFS+"); "unknown" when they tell nothing
// or the device cannot be read. The mount's type name ("vfat", "ntfs3", "fuseblk") says
// which driver mounted it, not which parser can read it.
std::string volumeKindOf(const std::string& devicePath);

}  // namespace kelvara
