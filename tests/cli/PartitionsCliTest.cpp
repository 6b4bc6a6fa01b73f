// kelvara-cli drives and partitions over real disk images made by the fixture scripts.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

using kelvara::test::fixtureImage;
using kelvara::test::runCli;

namespace {

struct Listed {
    std::string fs;
    std::int64_t start;
    bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Listed& l) { return o << l.fs << "@" << l.start; }

std::vector<Listed> listed(const std::vector<std::string>& args) {
    auto r = runCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Listed> out;
    for (const auto& row : nlohmann::json::parse(r.out)) {
        EXPECT_EQ(row.size(), 7u);
        EXPECT_TRUE(row["VOLUME"].is_string());
        EXPECT_TRUE(row["VOLUME_SIZE"].is_string());
        EXPECT_TRUE(row["SECTOR_COUNT"].is_number_integer());
        EXPECT_TRUE(row["FOUND_BY"] == "table" || row["FOUND_BY"] == "search" || row["FOUND_BY"] == "backup") << row;
        EXPECT_TRUE(row["NOTE"].is_string());
        out.push_back({row["FILE_SYSTEM"].get<std::string>(), row["START_SECTOR"].get<std::int64_t>()});
    }
    return out;
}

}  // namespace

TEST(PartitionsCli, TablesOfRealDisks) {
    EXPECT_EQ(listed({"partitions", fixtureImage("mbr_extended"), "--json"}),
              (std::vector<Listed>{
                  {"NTFS", 2048}, {"FAT16", 34816}, {"FAT32", 51200}, {"extX", 126976}, {"FAT64", 145408}, {"FAT32", 163840}}));
    // The GPT is found without being asked for; the reserved partition is not listed.
    EXPECT_EQ(listed({"partitions", fixtureImage("gpt"), "--json"}),
              (std::vector<Listed>{{"FAT32", 2048}, {"NTFS", 108544}, {"extX", 141312}}));
    EXPECT_EQ(listed({"partitions", fixtureImage("gpt"), "--mbr", "--json"}), (std::vector<Listed>{{"Unknown", 1}}));
    EXPECT_EQ(listed({"partitions", fixtureImage("looping_chain"), "--json"}),
              (std::vector<Listed>{{"FAT16", 2048}, {"FAT16", 12288}, {"extX", 22528}}));
}

TEST(PartitionsCli, SearchFindsTheVolumesOfAWipedTable) {
    const std::string img = fixtureImage("wiped_table");
    EXPECT_TRUE(listed({"partitions", img, "--json"}).empty());
    EXPECT_EQ(listed({"partitions", img, "--search", "--json"}),
              (std::vector<Listed>{{"NTFS", 2048}, {"FAT32", 18432}, {"extX", 92160}, {"FAT64", 108544}}));
    // Bounded: only the windows that start before the end sector are tested.
    EXPECT_EQ(listed({"partitions", img, "--search", "--start", "18432", "--end", "20000", "--json"}),
              (std::vector<Listed>{{"FAT32", 18432}}));
    // Without skipping, the backup boot sectors and superblocks inside the volumes are
    // known as backups: each volume is listed once.
    auto all = listed({"partitions", img, "--search", "--no-skip", "--json"});
    EXPECT_EQ(all, (std::vector<Listed>{{"NTFS", 2048}, {"FAT32", 18432}, {"extX", 92160}, {"FAT64", 108544}}));
    auto r = runCli({"partitions", img, "--search"});
    EXPECT_NE(r.err.find("Scanning partition....."), std::string::npos);
    EXPECT_NE(r.out.find("VOLUME  FILE_SYSTEM  VOLUME_SIZE  START_SECTOR"), std::string::npos);
}

TEST(PartitionsCli, AVolumeWithoutATableIsListedAsOneVolume) {
    struct Case {
        const char* image;
        const char* fs;
    } cases[] = {
        {"ntfs_main", "NTFS"},  {"fat12_volume", "FAT12"}, {"fat16_volume", "FAT16"},   {"fat32_tree", "FAT32"},
        {"exfat_c4k", "FAT64"}, {"ext4_4k", "extX"},       {"hfsp_fragmented", "HFS+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed({"partitions", fixtureImage(c.image), "--json"}), (std::vector<Listed>{{c.fs, 0}})) << c.image;
        // The backups inside it do not make more volumes.
        EXPECT_EQ(listed({"partitions", fixtureImage(c.image), "--search", "--no-skip", "--json"}),
                  (std::vector<Listed>{{c.fs, 0}}))
            << c.image;
    }
    auto r = runCli({"partitions", fixtureImage("fat12_volume")});
    EXPECT_NE(r.err.find("no partition table: one FAT12 volume at sector 0"), std::string::npos) << r.err;
}

TEST(PartitionsCli, ASizeClaimDoesNotHideTheNextPartitions) {
    // ext4 made for 140 MiB in a 40 MiB partition, then exFAT and NTFS; table wiped.
    EXPECT_EQ(listed({"partitions", fixtureImage("oversized_ext"), "--search", "--json"}),
              (std::vector<Listed>{{"extX", 2048}, {"FAT64", 83968}, {"NTFS", 100352}}));
}

TEST(PartitionsCli, JsonRowsSayHowEachVolumeWasFoundAndWhatToKnow) {
    kelvara::test::ScratchDir dir;
    auto rowsOf = [](const std::vector<std::string>& args) {
        auto r = runCli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out);
    };
    auto bare = rowsOf({"partitions", fixtureImage("ext4_4k"), "--json"});
    EXPECT_EQ(bare[0]["FOUND_BY"], "table");
    EXPECT_EQ(bare[0]["NOTE"], "no partition table");
    auto claimed = rowsOf({"partitions", fixtureImage("oversized_ext"), "--search", "--json"});
    EXPECT_EQ(claimed[0]["FOUND_BY"], "search");
    EXPECT_EQ(claimed[0]["SECTOR_COUNT"], 83968 - 2048);
    EXPECT_NE(claimed[0]["NOTE"].get<std::string>().find("claims 140 MB"), std::string::npos) << claimed[0];
    // An image cut off inside its last partition: that partition is still offered.
    auto bytes = kelvara::test::readFileBytes(fixtureImage("mbr_extended"));
    bytes.resize(170000 * 512);
    const std::string cut = dir.file("cut.img");
    kelvara::test::writeFileBytes(cut, bytes);
    auto rows = rowsOf({"partitions", cut, "--json"});
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5]["START_SECTOR"], 163840);
    EXPECT_EQ(rows[5]["NOTE"], "cut short: the source ends 3 MB into it");
    auto text = runCli({"partitions", cut});
    EXPECT_NE(text.out.find("FOUND_BY  NOTE"), std::string::npos) << text.out;
}

TEST(PartitionsCli, AnApplePartitionMapReadsLikeTheOtherTables) {
    // xorriso's hybrid image: the map, the ISO 9660 areas around it and the HFS+ volume.
    EXPECT_EQ(listed({"partitions", fixtureImage("hfsp_basic"), "--json"}),
              (std::vector<Listed>{{"ISO9660_data", 64}, {"HFS+", 208}, {"ISO9660_data", 8504}}));
}

TEST(PartitionsCli, NothingFoundIsOneLine) {
    auto r = runCli({"partitions", fixtureImage("wiped_table")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("try --search"), std::string::npos) << r.out;
}

TEST(PartitionsCli, ErrorsAreOneLineAndNonZero) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"partitions", "/nonexistent/disk.img"}, 2},
        {{"partitions", "/tmp"}, 2},
        {{"partitions", fixtureImage("gpt"), "--gpt", "--mbr"}, 2},
        {{"partitions", fixtureImage("gpt"), "--no-skip"}, 2},
        {{"partitions"}, 2},
        {{"frobnicate"}, 2},
    };
    for (const auto& c : cases) {
        auto r = runCli(c.args);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(PartitionsCli, SourcesAreNeverWritten) {
    const std::string img = fixtureImage("mbr_extended");
    const std::string before = kelvara::test::sha256OfFile(img);
    runCli({"partitions", img});
    runCli({"partitions", img, "--search", "--no-skip"});
    EXPECT_EQ(kelvara::test::sha256OfFile(img), before);
}

TEST(DrivesCli, ListsDrivesAndVolumesAsJson) {
    auto r = runCli({"drives", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    ASSERT_TRUE(j["physicalDrives"].is_array());
    ASSERT_TRUE(j["volumes"].is_array());
    for (const auto& v : j["volumes"]) {
        EXPECT_EQ(v["START_SECTOR"], 0);
        EXPECT_EQ(v["VOLUME"].get<std::string>().rfind("/dev/", 0), 0u);
        EXPECT_NE(v["VOLUME_SIZE"].get<std::string>().find("  MB"), std::string::npos);
    }
}

namespace {

// A copy of a fixture with some bytes overwritten.
std::string damagedCopy(const kelvara::test::ScratchDir& dir, const std::string& fixture, std::uint64_t at, std::size_t count,
                        std::uint8_t value = 0) {
    auto bytes = kelvara::test::readFileBytes(fixtureImage(fixture));
    std::fill(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + count), value);
    const std::string path = dir.file(fixture + ".damaged.img");
    kelvara::test::writeFileBytes(path, bytes);
    return path;
}

}  // namespace

TEST(PartitionsCli, DamagedMainStructuresAreReadFromTheirBackups) {
    kelvara::test::ScratchDir dir;
    // GPT: primary header zeroed; the backup header at the end lists the same partitions.
    EXPECT_EQ(listed({"partitions", damagedCopy(dir, "gpt", 512, 512), "--json"}),
              (std::vector<Listed>{{"FAT32", 2048}, {"NTFS", 108544}, {"extX", 141312}}));
    // NTFS with a zeroed boot sector: the search finds it by its backup, at its true start.
    auto r = runCli({"partitions", damagedCopy(dir, "ntfs_c512", 0, 512), "--search", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0]["FILE_SYSTEM"], "NTFS");
    EXPECT_EQ(rows[0]["START_SECTOR"], 0);
    // ... and the NTFS scan reads the volume through that backup, not by searching for
    // the $MFT with a guessed cluster size: the same listing as of the sound volume.
    const std::vector<std::string> how{"--start-sector", "0", "--fs", "ntfs", "--json"};
    auto scanOf = [&](const std::string& img) {
        std::vector<std::string> args{"scan", img};
        args.insert(args.end(), how.begin(), how.end());
        return runCli(args);
    };
    const auto sound = scanOf(fixtureImage("ntfs_c512"));
    const auto damaged = scanOf(damagedCopy(dir, "ntfs_c512", 0, 512));
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
    EXPECT_EQ(damaged.out, sound.out);
    EXPECT_EQ(damaged.err.find("boot sector corrupt"), std::string::npos) << damaged.err;
}
