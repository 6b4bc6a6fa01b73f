/*
 * Checks drive and mount discovery against a fake sysfs tree and a fake mounts file, both written
 * into a scratch folder. Whole disks come back sorted by device name. Each disk is labelled by its
 * model, or by its device path when it has none, and gets a list text that adds size, removable
 * and read-only. Mount lines are kept only for block devices, then turned into volume records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/DriveList.h"
#include "platform/Drives.h"
#include "support/TestSupport.h"

using namespace kelvara;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders first, so each fake sysfs attribute can be written at any
// depth in one call.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

}  // namespace

TEST(Drives, WholeDisksInNameOrderByModelOrPath) {
    test::ScratchDir sys;
    const fs::path block = fs::path(sys.path()) / "block";
    writeText(block / "sdb" / "device" / "model", "Example SSD 1TB     \n");
    writeText(block / "sdb" / "size", "2048\n");
    writeText(block / "sda" / "size", "4096\n");  // no model: listed by path
    // A loop device of size 0 with no backing_file is skipped, as are ram0 and zram0, so three of
    // the six entries remain.
    writeText(block / "loop0" / "size", "0\n");   // unbacked loop device
    writeText(block / "loop1" / "loop" / "backing_file", "/images/disk.img\n");
    writeText(block / "ram0" / "size", "8192\n");
    writeText(block / "zram0" / "size", "8192\n");
    // The expected order loop1, sda, sdb is name order. Sizes count 512-byte sectors, so sda's
    // 4096 gives 2 MiB.
    auto drives = platform::enumeratePhysicalDrives(sys.path());
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].path, "/dev/loop1");
    EXPECT_EQ(drives[1].label(), "/dev/sda");
    EXPECT_EQ(drives[1].sizeBytes, 4096u * 512);
    EXPECT_EQ(drives[2].label(), "Example SSD 1TB");
}

TEST(Drives, SizeRemovableAndReadOnlyAreShown) {
    test::ScratchDir sys;
    const fs::path block = fs::path(sys.path()) / "block";
    writeText(block / "sdc" / "device" / "model", "Card Reader\n");
    // 31116288 sectors × 512 = 15931539456 bytes, which is 14.84 when divided by 2^30.
    writeText(block / "sdc" / "size", "31116288\n");
    writeText(block / "sdc" / "removable", "1\n");
    writeText(block / "sdc" / "ro", "1\n");
    writeText(block / "sdd" / "size", "4096\n");
    writeText(block / "sdd" / "removable", "0\n");
    writeText(block / "sdd" / "ro", "0\n");
    auto drives = platform::enumeratePhysicalDrives(sys.path());
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_TRUE(drives[0].removable);
    EXPECT_TRUE(drives[0].readOnly);
    EXPECT_EQ(drives[0].listText(), "Card Reader (14.84 GB, removable, read-only)");
    EXPECT_FALSE(drives[1].removable);
    EXPECT_FALSE(drives[1].readOnly);
    EXPECT_EQ(drives[1].listText(), "/dev/sdd (2.00 MB)");
    EXPECT_EQ(platform::PhysicalDrive{}.listText(), "");  // nothing known: no brackets
}

TEST(Drives, MountedBlockDevicesBecomeVolumeRecords) {
    test::ScratchDir dir;
    // Of the four lines, only the /dev sources are kept. The octal escape \040 in a mount point is
    // read back as a space.
    writeText(dir.file("mounts"),
              "proc /proc proc rw 0 0\n"
              "/dev/sda1 / ext4 rw 0 0\n"
              "tmpfs /tmp tmpfs rw 0 0\n"
              "/dev/sdb1 /media/my\\040card vfat rw 0 0\n");
    auto mounts = platform::enumerateMountedVolumes(dir.file("mounts"));
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[1].mountPoint, "/media/my card");
    // 5 GiB shows as 5120 MB. A mounted volume has no start sector and records 0.
    mounts[0].totalBytes = 5ull << 30;
    auto records = toVolumeRecords(mounts);
    EXPECT_EQ(records[0].FILE_SYSTEM, "ext4");
    EXPECT_EQ(records[0].displayName, "/");
    EXPECT_EQ(records[0].VOLUME, "/dev/sda1");
    EXPECT_EQ(records[0].VOLUME_SIZE, "5120  MB");
    EXPECT_EQ(records[0].START_SECTOR, 0);
}
