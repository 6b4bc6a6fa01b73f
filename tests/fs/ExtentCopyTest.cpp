// The one copy routine behind every parser's readEntry, over a volume in memory: data,
// holes and unreadable extents, bad sectors and a volume that ends early, a size shorter
// and longer than the map, a sink that gives up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/MemoryReadSeek.h"
#include "device/VolumeView.h"
#include "fs/ExtentCopy.h"

using namespace kelvara;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kVolumeBytes = 12 * kMiB;

// Gives each volume offset a byte that depends on its position, so a byte read from the wrong
// place or shifted shows up in the comparison. Without the at / 251 term the pattern would repeat
// every 256 bytes, because 7 * 256 is a multiple of 256. For example, offset 0 gives 1, offset 1
// gives 8, and offset 251 gives 1759 mod 256 = 223.
std::uint8_t volumeByte(std::uint64_t at) { return static_cast<std::uint8_t>(at * 7 + at / 251 + 1); }

// Keeps what it is given, tells skipped zeros from written ones, and refuses everything
// once it holds limit bytes.
class RecordingSink final : public ByteSink {
public:
    explicit RecordingSink(std::uint64_t limit) : limit_(limit) {}
    // A write that would pass the limit is refused whole, and nothing of it is kept, so the held
    // bytes stay a clean prefix.
    bool write(const void* data, std::size_t count) override {
        if (bytes.size() + count > limit_) return false;
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
        return true;
    }
    // Holes are stored as real zeros so the bytes compare directly with the expected output. They
    // are also counted in skipped, which tells a hole apart from zeros that were passed to write.
    bool skipZeros(std::uint64_t count) override {
        if (bytes.size() + count > limit_) return false;
        bytes.resize(bytes.size() + count, 0);
        skipped += count;
        return true;
    }
    Bytes bytes;
    std::uint64_t skipped = 0;

private:
    std::uint64_t limit_;
};

// A piece of the expected output: bytes of the volume, or zeros.
struct Piece {
    // When zeros is set, physical is ignored and the piece stands for length zero bytes.
    bool zeros;
    std::uint64_t physical;
    std::uint64_t length;
};

Piece vol(std::uint64_t physical, std::uint64_t length) { return {false, physical, length}; }
Piece zero(std::uint64_t length) { return {true, 0, length}; }

// One row of the table: the map and copy options to run, how the volume and sink misbehave, and
// what the result and the sink should hold afterwards.
struct Case {
    const char* what;
    std::vector<Extent> extents;
    std::uint64_t size;
    ExtentKind tail;
    // Each pair is a start offset and a byte count, handed to markUnreadable on the volume.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> badRanges;  // of the volume
    // kAll as a limit is never reached by these sizes, so the sink never refuses.
    std::uint64_t sinkLimit;
    std::vector<Piece> expected;
    std::uint64_t skipped;  // zeros that went out as holes
    bool complete;
    bool sinkFailed;
    const char* message;
};

constexpr auto D = ExtentKind::Data;
constexpr auto H = ExtentKind::Hole;
constexpr auto U = ExtentKind::Unreadable;
// Used as the sink limit meaning no limit.
constexpr std::uint64_t kAll = UINT64_MAX;

// Extents are written as logical offset, physical offset, length and kind. In the gap case, the
// first extent ends at 1000 and the next starts at 3000, so 2000 zeros are expected and all 2000
// count as skipped. In the bad-sector case, the 1024 unreadable bytes become zeros in place,
// reading goes on after them, and skipped stays 0.
const Case kCases[] = {
    {"fragments in any order on the volume",
     {{0, 5 * kMiB, 3000, D}, {3000, 100, 5000, D}, {8000, 7 * kMiB, 4096, D}},
     12096,
     H,
     {},
     kAll,
     {vol(5 * kMiB, 3000), vol(100, 5000), vol(7 * kMiB, 4096)},
     0,
     true,
     false,
     ""},
    {"a hole in the middle is skipped",
     {{0, 0, 4096, D}, {4096, 0, 8192, H}, {12288, 4096, 100, D}},
     12388,
     H,
     {},
     kAll,
     {vol(0, 4096), zero(8192), vol(4096, 100)},
     8192,
     true,
     false,
     ""},
    {"a gap between extents is a hole",
     {{0, 0, 1000, D}, {3000, 1000, 1000, D}},
     4000,
     H,
     {},
     kAll,
     {vol(0, 1000), zero(2000), vol(1000, 1000)},
     2000,
     true,
     false,
     ""},
    {"an unreadable extent is zeros in place",
     {{0, 0, 1000, D}, {1000, 0, 500, U}, {1500, 1500, 500, D}},
     2000,
     H,
     {},
     kAll,
     {vol(0, 1000), zero(500), vol(1500, 500)},
     0,
     false,
     false,
     "unreadable"},
    {"bad sectors inside a data extent",
     {{0, 2 * kMiB, 3 * kMiB, D}},
     3 * kMiB,
     H,
     {{2 * kMiB + 4096, 1024}},
     kAll,
     {vol(2 * kMiB, 4096), zero(1024), vol(2 * kMiB + 5120, 3 * kMiB - 5120)},
     0,
     false,
     false,
     "read failed"},
    {"a volume that ends inside the extent",
     {{0, kVolumeBytes - 1000, 3000, D}},
     3000,
     H,
     {},
     kAll,
     {vol(kVolumeBytes - 1000, 1000), zero(2000)},
     0,
     false,
     false,
     "read failed"},
    {"an extent at the end of the address space",
     {{0, UINT64_MAX - 10, 100, D}},
     100,
     H,
     {},
     kAll,
     {zero(100)},
     0,
     false,
     false,
     "read failed"},
    {"a size shorter than the map",
     {{0, 0, 9 * kMiB, D}, {9 * kMiB, 0, 4096, H}},
     5 * kMiB + 3,
     H,
     {},
     kAll,
     {vol(0, 5 * kMiB + 3)},
     0,
     true,
     false,
     ""},
    {"a size inside a hole",
     {{0, 0, 100, D}, {100, 0, 4096, H}, {4196, 0, 100, D}},
     1000,
     H,
     {},
     kAll,
     {vol(0, 100), zero(900)},
     900,
     true,
     false,
     ""},
    {"a size longer than the map, sparse end",
     {{0, 0, 1000, D}},
     5000,
     H,
     {},
     kAll,
     {vol(0, 1000), zero(4000)},
     4000,
     true,
     false,
     ""},
    {"a size longer than the map, lost end",
     {{0, 0, 1000, D}},
     5000,
     U,
     {},
     kAll,
     {vol(0, 1000), zero(4000)},
     0,
     false,
     false,
     "unreadable"},
    {"an empty map", {}, 3000, H, {}, kAll, {zero(3000)}, 3000, true, false, ""},
    {"a size of zero", {{0, 0, 1000, D}}, 0, H, {}, kAll, {}, 0, true, false, ""},
    {"overlapping extents keep the first bytes",
     {{0, 0, 2000, D}, {1000, 8000, 2000, D}},
     3000,
     H,
     {},
     kAll,
     {vol(0, 2000), vol(9000, 1000)},
     0,
     true,
     false,
     ""},
    {"a sink that fails stops the copy",
     {{0, 0, 3 * kMiB, D}, {3 * kMiB, 0, 5000, H}},
     3 * kMiB + 5000,
     H,
     {},
     2 * kMiB,
     {},
     0,
     false,
     true,
     ""},
    {"a sink that fails at a hole", {{0, 0, 1000, D}, {1000, 0, 5000, H}}, 6000, H, {}, 3000, {vol(0, 1000)}, 0, false, true, ""},
};

class ExtentCopyTable : public ::testing::TestWithParam<Case> {};

// Runs one table row against a 12 MiB in-memory volume with a 1 MiB window. The same copy routine
// is checked for output bytes, flags, message and hole count.
TEST_P(ExtentCopyTable, CopiesWhatTheMapSays) {
    const Case& c = GetParam();
    Bytes image(kVolumeBytes);
    // Fills the image from volumeByte so expected pieces can be rebuilt from physical offsets
    // alone.
    for (std::uint64_t i = 0; i < image.size(); ++i) image[i] = volumeByte(i);
    MemoryReadSeek source(image);
    for (const auto& [from, count] : c.badRanges) source.markUnreadable(from, count);
    const VolumeView view(source, 0);

    ExtentMap map;
    for (const Extent& e : c.extents) map.add(e);
    ExtentCopyOptions options;
    options.size = c.size;
    options.tail = c.tail;
    options.readFailedMessage = "read failed";
    options.unreadableMessage = "unreadable";
    // With a 1 MiB window, the 3 MiB data extents are read in several windows, so bad sectors and
    // sink failures land partway through a window sequence.
    options.windowBytes = kMiB;
    RecordingSink sink(c.sinkLimit);
    const ReadEntryResult r = copyExtents(view, map, options, sink);

    Bytes expected;
    // Expands the expected pieces into one byte vector in order, mirroring how the sink stores
    // holes as zeros.
    for (const Piece& p : c.expected) {
        for (std::uint64_t i = 0; i < p.length; ++i) expected.push_back(p.zeros ? 0 : volumeByte(p.physical + i));
    }
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_EQ(r.sinkFailed, c.sinkFailed);
    EXPECT_EQ(r.message, c.message);
    // The reported byte count must match what the sink actually kept, including zeros sent as
    // holes.
    EXPECT_EQ(r.bytes, sink.bytes.size());
    EXPECT_EQ(sink.skipped, c.skipped);
    if (c.sinkFailed) {
        // What the sink took is the start of the file, and no more than it would take.
        EXPECT_LE(sink.bytes.size(), c.sinkLimit);
        EXPECT_LT(sink.bytes.size(), c.size);
        // Stops at whichever is shorter, the kept bytes or the first extent, so only bytes from
        // the first extent are checked against the volume.
        for (std::size_t i = 0; i < sink.bytes.size() && i < c.extents.front().length; ++i) {
            ASSERT_EQ(sink.bytes[i], volumeByte(c.extents.front().physical + i)) << "at " << i;
        }
        // A row with no expected pieces checks only the limit and prefix. Rows that know the exact
        // stopping point list it in expected.
        if (!c.expected.empty()) {
            EXPECT_TRUE(sink.bytes == expected);
        }
    } else {
        // Checking the size first keeps a length mismatch from being reported as a vague
        // inequality.
        ASSERT_EQ(sink.bytes.size(), expected.size());
        EXPECT_TRUE(sink.bytes == expected);
    }
}

// Test names may only hold letters, digits and underscores, so every other character in the
// description becomes '_'. For example, "a size longer than the map, sparse end" becomes
// a_size_longer_than_the_map__sparse_end.
INSTANTIATE_TEST_SUITE_P(Cases, ExtentCopyTable, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Blocks that follow one another on the volume are one read, up to the window, however
// many extents the parser found them in.
TEST(ExtentCopy, ContiguousExtentsAreReadInLargeWindows) {
    // The content does not matter here; only the number of reads is measured.
    MemoryReadSeek source(Bytes(kVolumeBytes, 0x5A));
    const VolumeView view(source, 0);
    ExtentMap map;
    // Each 4096-byte block follows the previous one both logically and physically, which is why
    // the map holds a single extent afterwards.
    for (std::uint64_t block = 0; block < 2048; ++block) map.addData(block * 4096, 1 * kMiB + block * 4096, 4096);
    ASSERT_EQ(map.extents().size(), 1u);
    ExtentCopyOptions options;
    options.size = 2048 * 4096;
    options.windowBytes = 4 * kMiB;
    MemorySink sink(options.size);
    // Taking the count before the copy means only the reads made by copyExtents are compared.
    const std::uint64_t before = source.readCount();
    const ReadEntryResult r = copyExtents(view, map, options, sink);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.bytes, options.size);
    EXPECT_EQ(source.readCount() - before, 2u);  // 8 MiB in 4 MiB windows
}

// A window smaller than 1 MiB is not taken: a parser cannot make the copy crawl.
TEST(ExtentCopy, WindowsAreAtLeastOneMebibyte) {
    MemoryReadSeek source(Bytes(kVolumeBytes, 0x11));
    const VolumeView view(source, 0);
    ExtentMap map;
    map.addData(0, 0, 4 * kMiB);
    ExtentCopyOptions options;
    options.size = 4 * kMiB;
    // 512 is below the 1 MiB floor, so the copy reads in 1 MiB windows instead, and 4 MiB takes
    // exactly 4 reads.
    options.windowBytes = 512;
    MemorySink sink(options.size);
    const std::uint64_t before = source.readCount();
    EXPECT_TRUE(copyExtents(view, map, options, sink).complete);
    EXPECT_EQ(source.readCount() - before, 4u);
}

}  // namespace
