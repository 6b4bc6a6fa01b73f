// The free space of each file system as its allocation structures give it, and carving
// only there: a picture in a free cluster is found, one in an allocated cluster is not
// (a full carve finds both).

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

#include "device/MemoryReadSeek.h"
#include "fs/FreeSpace.h"
#include "platform/Output.h"
#include "raw/RawTestSupport.h"
#include "raw/myJpg.h"
#include "support/TestSupport.h"

using namespace kelvara;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bitwise CRC-32 over b from index from to the end: reflected polynomial, with the register
// inverted before and after. PNG chunks carry this CRC, and from lets chunk() leave the length
// field out of it.
std::uint32_t crc32(const Bytes& b, std::size_t from) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < b.size(); ++i) {
        c ^= b[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Appends one chunk: a 4-byte big-endian body length, the type, the body, then the CRC of type
// plus body. For example, IEND with an empty body takes 4 + 4 + 0 + 4 = 12 bytes.
void chunk(Bytes& out, const std::string& type, const Bytes& body) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(body.size() >> s));
    const std::size_t from = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    const std::uint32_t c = crc32(out, from);
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(c >> s));
}

// Builds a complete small PNG whose image data is 40 bytes of shade. Its size is 8 + 25 + 52 + 12
// = 97 bytes, well inside the 1024 bytes the test sets aside for it. Different shades make the two
// pictures differ.
Bytes png(std::uint8_t shade) {
    Bytes p{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(p, "IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 0, 0, 0, 0});
    chunk(p, "IDAT", Bytes(40, shade));
    chunk(p, "IEND", {});
    return p;
}

// Big-endian 32-bit read, the byte order of the HFS+ volume header fields read below.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The HFS+ fixtures are full: the last 16 blocks are marked free in a copy.
void freeLastHfsBlocks(Bytes& image, std::uint64_t base) {
    // The HFS+ volume header starts 1024 bytes into the volume; h + 0x28 holds the block size and
    // h + 0x2C the total block count.
    const std::size_t h = base + 1024;
    const std::uint32_t blockSize = be32(image, h + 0x28), total = be32(image, h + 0x2C);
    // The allocation file's first extent start block, read from its fork data at h + 0x70 + 16,
    // times the block size gives the bitmap's byte offset.
    const std::uint64_t bitmap = base + std::uint64_t(be32(image, h + 0x70 + 16)) * blockSize;
    // Bits run from the high bit of each byte: block k is mask 0x80 >> (k % 8) in byte k / 8. For
    // example, block 13 is mask 0x04 in byte 1. Clearing the bit marks the block free.
    for (std::uint32_t k = total - 16; k < total; ++k) image[bitmap + k / 8] &= std::uint8_t(~(0x80 >> (k % 8)));
}

// One volume to test. firstSector times 512 gives its byte base; prepare, when set, edits the
// image copy before free space is read.
struct Case {
    const char* fixture;
    std::uint64_t firstSector;
    FsKind kind;
    std::function<void(Bytes&, std::uint64_t)> prepare;
};

}  // namespace

TEST(FreeSpace, CarvingOnlyWhatTheFileSystemLeavesFree) {
    const std::vector<Case> cases = {
        {"fat16_volume", 0, FsKind::Fat16, nullptr},
        {"fat32_tree", 0, FsKind::Fat32, nullptr},
        {"exfat_c4k", 0, FsKind::ExFat, nullptr},
        {"ext4_4k", 0, FsKind::Ext, nullptr},
        {"ext2_1k", 0, FsKind::Ext, nullptr},
        {"ntfs_main", 0, FsKind::Ntfs, nullptr},
        {"hfsp_wiped", 0, FsKind::HfsPlus, freeLastHfsBlocks},
    };
    test::RecordedMessages messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Bytes image = test::readFileBytes(test::fixtureImage(c.fixture));
        const std::uint64_t base = c.firstSector * 512;
        if (c.prepare) c.prepare(image, base);

        MemoryReadSeek probe(image);
        std::string why;
        // why receives the reason when no free space can be read, and the assertion then prints
        // it.
        const auto free = readFreeSpace(VolumeView(probe, base), c.kind, why);
        ASSERT_TRUE(free) << why;
        ASSERT_FALSE(free->ranges.empty());
        for (std::size_t i = 0; i < free->ranges.size(); ++i) {
            const FreeRange& r = free->ranges[i];
            EXPECT_GT(r.length, 0u);
            EXPECT_LE(base + r.start + r.length, image.size());
            if (i > 0) {
                // The ranges must ascend and leave gaps between them: a range starting exactly
                // where the previous one ends would fail, so adjacent free units have to come back
                // merged.
                EXPECT_GT(r.start, free->ranges[i - 1].start + free->ranges[i - 1].length);
            }
        }
        // One picture near the end of the last free range, one in the allocated unit
        // right before the first.
        const FreeRange& last = free->ranges.back();
        ASSERT_GE(last.length, 1024u);
        // The offset is rounded down to a 512-byte boundary. For a range ending at 11300: 11300 -
        // 1024 = 10276, rounded to 10240. The 97-byte picture then still ends inside the range.
        const std::uint64_t inFree = (last.start + last.length - 1024) / 512 * 512;
        ASSERT_GE(free->ranges.front().start, free->unitBytes);
        // Since the ranges ascend, the unit right before the first one lies outside all of them;
        // the check above keeps this subtraction from wrapping below zero.
        const std::uint64_t inUse = free->ranges.front().start - free->unitBytes;
        const Bytes a = png(0x11), b = png(0x22);
        std::copy(a.begin(), a.end(), image.begin() + std::ptrdiff_t(base + inFree));
        std::copy(b.begin(), b.end(), image.begin() + std::ptrdiff_t(base + inUse));

        // The same patched image is carved twice: first limited to the free ranges, then whole.
        for (const bool freeOnly : {true, false}) {
            MemoryReadSeek reader(image);
            myJpg engine;
            // The carver's settings come from FileSetting.txt in the test executable's folder.
            ASSERT_TRUE(loadSignatureFile(platform::joinPath(platform::executableDirectory(), "FileSetting.txt"), engine, true,
                                          engine.diagnostics));
            engine.view = VolumeView(reader, base);
            if (freeOnly)
                for (const FreeRange& r : free->ranges)
                    engine.carveRanges.emplace_back(std::int64_t(r.start), std::int64_t(r.start + r.length));
            ASSERT_TRUE(engine.scanVolume());
            bool foundFree = false, foundUsed = false;
            for (const auto& f : engine.found()) {
                // The free picture must match in both offset and its full 97-byte length, so its
                // end has to be found, not only its start.
                foundFree = foundFree || (f.start == std::int64_t(inFree) && f.length == std::int64_t(a.size()));
                // The allocated picture counts as found by its offset alone.
                foundUsed = foundUsed || f.start == std::int64_t(inUse);
                // Only free space is carved (it may hold text of deleted files too).
                if (freeOnly) {
                    EXPECT_TRUE(std::any_of(free->ranges.begin(), free->ranges.end(), [&](const FreeRange& r) {
                        return f.start >= std::int64_t(r.start) && f.start < std::int64_t(r.start + r.length);
                    })) << f.name;
                }
            }
            EXPECT_TRUE(foundFree);
            // The picture in the allocated unit may be found by the full carve only.
            EXPECT_EQ(foundUsed, !freeOnly);
        }
    }
}

// Structures that are not there give no free space, never "everything is free".
TEST(FreeSpace, UnreadableStructuresGiveNothing) {
    // 4 MiB of zeros holds no structure of any kind, so each kind must fail and give a reason.
    const Bytes zeros(4 << 20, 0);
    MemoryReadSeek reader(zeros);
    for (FsKind kind : {FsKind::Fat16, FsKind::Fat32, FsKind::ExFat, FsKind::Ext, FsKind::HfsPlus, FsKind::Ntfs}) {
        std::string why;
        EXPECT_FALSE(readFreeSpace(VolumeView(reader, 0), kind, why)) << int(kind);
        EXPECT_FALSE(why.empty());
    }
}
