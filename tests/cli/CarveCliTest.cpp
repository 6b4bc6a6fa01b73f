// kelvara-cli carve and signatures: the default list over the carving fixture, and
// lists written by `signatures add` used by `carve`.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/Output.h"
#include "raw/RawTestSupport.h"
#include "support/TestSupport.h"

using namespace kelvara::test;

TEST(CarveCli, DefaultListGivesBackEveryContiguousFile) {
    const auto rows = carveManifest("carve_mixed");
    ASSERT_GE(rows.size(), 10u);
    ScratchDir out;
    const auto r = runCli({"carve", fixtureImage("carve_mixed"), "--volume", "--out", out.path(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto finds = nlohmann::json::parse(r.out);
    std::map<std::int64_t, nlohmann::json> byOffset;
    for (const auto& f : finds) byOffset[f["offset"].get<std::int64_t>()] = f;
    EXPECT_EQ(byOffset.size(), rows.size()) << r.out;  // nothing but the known files
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        ASSERT_TRUE(byOffset.count(row.offset));
        const auto& f = byOffset[row.offset];
        EXPECT_EQ(f["name"], std::to_string(row.offset) + " ." + row.ext);
        EXPECT_EQ(f["length"], row.size);
        const std::string category = f["category"];
        EXPECT_EQ(category, defaultCategoryOf(row.ext));
        EXPECT_EQ(f["path"], out.file(f["name"]));
        EXPECT_EQ(sha256OfFile(f["path"]), row.sha256);
    }
}

// Files whose structure the default list's readers walk: each comes back whole and
// byte-identical (a camera photo, not its thumbnail; a PDF to its second %%EOF; a zip
// with its comment), named by its content, with its format and a checked structure.
TEST(CarveCli, DefaultListReadsTheFormatsItKnows) {
    const auto rows = carveManifest("carve_formats");
    ASSERT_GE(rows.size(), 15u);
    ScratchDir out;
    const auto r = runCli({"carve", fixtureImage("carve_formats"), "--volume", "--out", out.path(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto finds = nlohmann::json::parse(r.out);
    std::map<std::int64_t, nlohmann::json> byOffset;
    for (const auto& f : finds) byOffset[f["offset"].get<std::int64_t>()] = f;
    EXPECT_EQ(byOffset.size(), rows.size()) << r.out;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        ASSERT_TRUE(byOffset.count(row.offset));
        const auto& f = byOffset[row.offset];
        EXPECT_EQ(f["name"], std::to_string(row.offset) + " ." + row.ext);
        EXPECT_EQ(f["length"], row.size);
        EXPECT_EQ(f["category"], defaultCategoryOf(row.ext));
        EXPECT_NE(f["format"], "");
        EXPECT_EQ(f["complete"], true);
        EXPECT_EQ(sha256OfFile(f["path"]), row.sha256);
    }
}

// A live ext4 volume whose other files were deleted: a full carve gives back every file
// whole, a free-only carve exactly the deleted ones (none of the live files).
TEST(CarveCli, FreeOnlyOnALiveExt4GivesBackTheDeletedFilesOnly) {
    const auto rows = carveManifest("carve_ext4_free");
    ASSERT_EQ(rows.size(), 11u);
    for (const bool freeOnly : {false, true}) {
        SCOPED_TRACE(freeOnly ? "free only" : "whole volume");
        ScratchDir out;
        std::vector<std::string> args = {"carve", fixtureImage("carve_ext4_free"), "--volume", "--out", out.path(), "--json"};
        if (freeOnly) args.push_back("--free-only");
        const auto r = runCli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::map<std::int64_t, nlohmann::json> byOffset;
        for (const auto& f : nlohmann::json::parse(r.out)) byOffset[f["offset"].get<std::int64_t>()] = f;
        std::size_t expected = 0;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.source);
            const bool deleted = row.source.rfind("deleted/", 0) == 0;
            if (freeOnly && !deleted) {
                EXPECT_EQ(byOffset.count(row.offset), 0u);
                continue;
            }
            ++expected;
            ASSERT_EQ(byOffset.count(row.offset), 1u);
            const auto& f = byOffset[row.offset];
            EXPECT_EQ(f["name"], std::to_string(row.offset) + " ." + row.ext);
            EXPECT_EQ(f["length"], row.size);
            EXPECT_EQ(f["complete"], true);
            EXPECT_EQ(sha256OfFile(f["path"]), row.sha256);
        }
        EXPECT_EQ(byOffset.size(), expected) << r.out;  // nothing but the files
    }
}

TEST(CarveCli, ListsWrittenByAddAreCarved) {
    ScratchDir dir;
    const std::string list = dir.file("mine.sig");
    auto add = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"signatures", "add", list};
        args.insert(args.end(), more.begin(), more.end());
        return runCli(args);
    };
    auto r = add({"--ext", "kvr", "--start", "0x4B,0x56,0x52,0x31", "--end", "0x45,0x4E,0x44,0x21", "--approx-size", "65536",
                  "--category", "Mine"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("everything initialized well....."), std::string::npos);
    r = add({"--ext", "kln", "--start", "0x4B,0x4C,0x4E", "--size-offset", "4", "--size-bytes", "4", "--header-size", "8",
             "--approx-size", "100000", "--category", "Mine"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = add({"--ext", "", "--start", "0x01,0x02"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("extention length is zero.."), std::string::npos);
    EXPECT_EQ(readFileBytes(list).size(), 342u);

    r = runCli({"signatures", "list", list, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["extension"], "kvr");
    EXPECT_EQ(listed[0]["start"], "0x4B,0x56,0x52,0x31");
    EXPECT_EQ(listed[0]["end"], "0x45,0x4E,0x44,0x21");
    EXPECT_EQ(listed[1]["sizeOffset"], 4);
    EXPECT_EQ(listed[1]["headerSize"], 8);
    EXPECT_EQ(listed[1]["id"], 1);

    // A volume at sector 8 of an image: one file closed by its end, one sized by its header.
    std::vector<std::uint8_t> image(3 * 1048576, 0);
    const std::size_t base = 8 * 512;
    putText(image, base + 2048, "KVR1 payload of the first file END!");
    putText(image, base + 8192, "KLN");
    put32(image, base + 8192 + 4, 1000);
    for (int i = 0; i < 1000; ++i) image[base + 8192 + 8 + i] = static_cast<std::uint8_t>(i);
    const std::string img = dir.file("disk.img");
    writeFileBytes(img, image);
    ScratchDir out;
    r = runCli({"carve", img, "--start-sector", "8", "--fs", "raw", "--no-default", "--signatures", list, "--out", out.path(),
                "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto finds = nlohmann::json::parse(r.out);
    ASSERT_EQ(finds.size(), 2u) << r.out;
    EXPECT_EQ(finds[0]["name"], "8192 .kln");
    EXPECT_EQ(finds[0]["length"], 1008);
    EXPECT_EQ(finds[1]["name"], "2048 .kvr");
    EXPECT_EQ(finds[1]["length"], 35);
    EXPECT_EQ(finds[1]["category"], "Mine");
    const auto kvr = readFileBytes(out.file("2048 .kvr"));
    EXPECT_EQ(std::string(kvr.begin(), kvr.end()), "KVR1 payload of the first file END!");
    EXPECT_EQ(readFileBytes(out.file("8192 .kln")).size(), 1008u);
    EXPECT_EQ(readFileBytes(img), image);  // the source is untouched
}

TEST(CarveCli, RefusesWhatItCannotCarve) {
    ScratchDir dir;
    const std::string img = dir.file("disk.img");
    writeFileBytes(img, std::vector<std::uint8_t>(1048576, 0));
    writeFileBytes(dir.file("short.sig"), std::vector<std::uint8_t>(100, 0));
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"carve", img, "--volume", "--no-default", "--out", dir.file("o1")}, 1, "enter the info file first.."},
        {{"carve", img, "--volume", "--signatures", dir.file("short.sig"), "--out", dir.file("o2")}, 1, "not a valid file.."},
        {{"carve", img, "--volume", "--signatures", dir.file("missing.sig"), "--out", dir.file("o3")}, 1, "can not open file"},
        {{"carve", img, "--start-sector", "4096", "--fs", "raw", "--out", dir.file("o4")}, 1, "zero size volume.."},
        {{"signatures", "list", dir.file("short.sig")}, 1, "not a valid file.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const auto r = runCli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// carve --free-only and recover --carve-free: a PNG in a free cluster of a FAT16 volume is
// carved, one written over the first data cluster (in use) is not, nor are the live files
// (a full carve finds them all).
TEST(CarveCli, FreeSpaceOnly) {
    auto image = readFileBytes(fixtureImage("fat16_volume"));
    const auto carved = readFileBytes(fixtureImage("carve_mixed"));
    const std::vector<std::uint8_t> png(carved.begin() + 4198400, carved.begin() + 4198400 + 805);  // tail_icon.png
    const std::size_t freeAt = image.size() - 8192;  // the volume's last clusters are free
    std::copy(png.begin(), png.end(), image.begin() + std::ptrdiff_t(freeAt));
    // The first data cluster holds a live file.
    const std::size_t usedAt = (std::size_t(image[14] | image[15] << 8) + 2 * std::size_t(image[22] | image[23] << 8)) * 512 +
                               std::size_t(image[17] | image[18] << 8) * 32;
    std::copy(png.begin(), png.end(), image.begin() + std::ptrdiff_t(usedAt));
    ScratchDir dir;
    const std::string img = dir.file("fat16.img");
    writeFileBytes(img, image);

    const auto offsets = [](const std::string& json) {
        std::vector<std::int64_t> out;
        for (const auto& f : nlohmann::json::parse(json)) out.push_back(f["offset"].get<std::int64_t>());
        return out;
    };
    auto r = runCli({"carve", img, "--volume", "--out", dir.file("all"), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The full carve also gives back the volume's five live text files (plain text has
    // no signature); the free-only carve none of them.
    EXPECT_EQ(offsets(r.out),
              (std::vector<std::int64_t>{std::int64_t(usedAt), 53248, 55296, 57344, 61440, 172032, std::int64_t(freeAt)}));
    r = runCli({"carve", img, "--volume", "--free-only", "--out", dir.file("free"), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(offsets(r.out), (std::vector<std::int64_t>{std::int64_t(freeAt)}));

    r = runCli({"recover", img, "--volume", "--out", dir.file("files"), "--carve-free", dir.file("carved")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFileBytes(dir.file("carved/" + std::to_string(freeAt) + " .png")), png);
    EXPECT_FALSE(kelvara::platform::pathExists(dir.file("carved/" + std::to_string(usedAt) + " .png")));
    EXPECT_NE(r.out.find("files written"), std::string::npos);

    // A volume whose file system cannot be read has no free space to carve.
    const std::string blank = dir.file("blank.img");
    writeFileBytes(blank, std::vector<std::uint8_t>(1048576, 0));
    r = runCli({"carve", blank, "--volume", "--free-only", "--out", dir.file("none")});
    EXPECT_EQ(r.exitCode, 2);  // a usage error: nothing was carved
    EXPECT_NE(r.err.find("--free-only"), std::string::npos) << r.err;
}
