#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "common/ByteSink.h"
#include "fs/fat/Fat64Class.h"
#include "fs/fat/FatDirectory.h"
#include "fs/fat/FatVolumeCommon.h"
#include "fs/FatTestSupport.h"
#include "platform/Output.h"

using namespace kelvara;
using namespace kelvara::test;

// What deletions leave on FAT16, FAT32 and exFAT volumes: a folder deleted as Windows
// deletes one (only its own entry marked, the chains below it freed), a deleted file
// whose clusters run around a live one, a deleted file whose clusters a live file took,
// and (FAT) a deleted folder whose slot in its parent was taken, left in free clusters.

namespace {

// Everything a listing and a copy must say of one manifest entry.
struct Expect {
    std::string path;
    bool directory = false;
    std::string status;  // live, deleted, orphan, overwritten
    std::uint64_t size = 0;
    std::string sha256;
};

std::vector<Expect> fatExpectations(const std::string& fixture) {
    std::vector<Expect> out;
    for (const ManifestLine& m : readManifest(fixture))
        if (m.status != "gone") out.push_back({m.path, m.kind == "d", m.status, m.size, m.sha256});
    return out;
}

// The exFAT manifests: state type size sha256 mtime atime path.
std::vector<Expect> exfatExpectations(const std::string& fixture) {
    std::vector<Expect> out;
    for (const std::vector<std::string>& f : kelvara::test::manifestFields(fixture)) {
        if (f.size() != 7) continue;
        out.push_back({f[6], f[1] == "d", f[0], std::stoull(f[2]), f[3]});
    }
    return out;
}

std::string originText(DataOrigin o) {
    switch (o) {
    case DataOrigin::Recorded: return "recorded";
    case DataOrigin::Guessed: return "guessed";
    case DataOrigin::Overwritten: return "overwritten";
    case DataOrigin::Journal: return "journal";
    }
    return "?";
}

struct DeletedCase {
    const char* fixture;
    const char* kind;
    bool exfat;
    // Where each deleted file's map comes from; files not named here are Recorded.
    std::map<std::string, std::string> origins;
};

class FatDeletedFixture : public ::testing::TestWithParam<DeletedCase> {};

// Every file comes back byte for byte from the standard scan: live ones, those below
// the deleted folder (deleted themselves), the fragmented deleted file (a guess) and
// the folders found in free clusters (orphans, deleted). The overwritten file is
// listed, marked, and nothing of it is written.
TEST_P(FatDeletedFixture, ListsAndRecoversWhatDeletionLeft) {
    const DeletedCase& c = GetParam();
    FatVolume v(c.fixture, c.kind);
    ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
    const auto paths = v.paths();
    ScratchDir out;
    int n = 0;
    for (const Expect& e : c.exfat ? exfatExpectations(c.fixture) : fatExpectations(c.fixture)) {
        SCOPED_TRACE(e.path);
        auto it = paths.find(e.path);
        ASSERT_NE(it, paths.end()) << "not listed";
        const EntryRef ref = it->second;
        EXPECT_EQ(v.parser->isDirectory(ref), e.directory);
        EXPECT_EQ(v.parser->isDeleted(ref), e.status != "live");
        EXPECT_EQ(v.parser->isOrphan(ref), e.status == "orphan");
        if (e.directory) continue;
        EXPECT_EQ(v.parser->size(ref), e.size);
        auto origin = c.origins.find(e.path);
        const std::string expectOrigin = e.status == "overwritten"   ? "overwritten"
                                         : origin != c.origins.end() ? origin->second
                                                                     : "recorded";
        EXPECT_EQ(originText(v.parser->dataOrigin(ref)), expectOrigin);
        const std::string folder = out.file(std::to_string(n++));
        ASSERT_TRUE(platform::makeDirectories(folder));
        const ExtractResult r = v.parser->extractEntry(ref, folder);
        if (e.status == "overwritten") {
            EXPECT_FALSE(r.created);
            EXPECT_NE(v.parser->marks(ref).find("overwritten"), std::string::npos);
            MemorySink sink(1 << 20);
            const ReadEntryResult read = v.parser->readEntry(ref, sink);
            EXPECT_TRUE(read.found);
            EXPECT_FALSE(read.complete);
            EXPECT_EQ(read.bytes, 0u);
            EXPECT_TRUE(sink.bytes().empty());
            continue;
        }
        ASSERT_TRUE(r.created) << r.message;
        EXPECT_TRUE(r.complete) << r.message;
        EXPECT_EQ(sha256OfFile(r.path), e.sha256);
        if (expectOrigin == "guessed") {
            EXPECT_NE(v.parser->marks(ref).find("guess"), std::string::npos);
        }
    }
    // The deleted folder is red at the top level; its slot-mates are not.
    const auto top = v.top();
    ASSERT_TRUE(top.count("Trip"));
    EXPECT_TRUE(top.at("Trip").deleted);
    EXPECT_FALSE(top.at("keep.txt").deleted);
}

const std::map<std::string, std::string> kFatOrigins = {
    {"Trip/photo one.bin", "guessed"},        {"Trip/NOTES.TXT", "guessed"},
    {"Trip/Sub/deep file.bin", "guessed"},    {"Dropped Fragment.bin", "guessed"},
    {"ORPHAN ENTRY/old plan.txt", "guessed"}, {"ORPHAN ENTRY/Inner/inner data.bin", "guessed"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, FatDeletedFixture,
                         ::testing::Values(DeletedCase{"fat16_deleted", "fat", false, kFatOrigins},
                                           DeletedCase{"fat32_deleted", "fat32", false, kFatOrigins},
                                           // exFAT writes these files contiguously (no FAT chain): their map survives.
                                           DeletedCase{"exfat_deleted", "exFat", true, {{"Dropped Fragment.bin", "guessed"}}}),
                         [](const auto& info) { return std::string(info.param.fixture); });

std::vector<std::uint8_t> readAll(VolumeParser& p, EntryRef ref, ReadEntryResult* result = nullptr) {
    MemorySink sink(64 << 20);
    const ReadEntryResult r = p.readEntry(ref, sink);
    if (result) *result = r;
    return sink.bytes();
}

// The guessed clusters of the fragmented deleted file skip the live c.bin, which lies
// inside its range: no cluster of c.bin is ever part of it, and when the FAT gives more
// of its clusters to live files those are skipped too.
TEST(FatDeletedGuess, NeverHandsOutALiveFilesCluster) {
    struct Case {
        const char* fixture;
        const char* kind;
        bool exfat;
    } cases[] = {{"fat16_deleted", "fat", false}, {"fat32_deleted", "fat32", false}, {"exfat_deleted", "exFat", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        FatVolume v(c.fixture, c.kind);
        ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
        const auto paths = v.paths();
        const EntryRef dropped = paths.at("Dropped Fragment.bin"), live = paths.at("c.bin");
        std::uint64_t cs = 0;
        std::uint32_t droppedFirst = 0, liveFirst = 0;
        if (c.exfat) {
            auto& x = dynamic_cast<Fat64Class&>(*v.parser);
            cs = x.clusterSize();
            droppedFirst = x.records.at(dropped).firstCluster;
            liveFirst = x.records.at(live).firstCluster;
        } else {
            auto& f = dynamic_cast<FatVolumeCommon&>(*v.parser);
            cs = f.clusterSize();
            droppedFirst = f.records.at(dropped).firstCluster();
            liveFirst = f.records.at(live).firstCluster();
        }
        // The fixture's point: the live file starts inside the deleted one's span.
        ASSERT_GT(liveFirst, droppedFirst);
        ASSERT_LT(liveFirst, droppedFirst + (v.parser->size(dropped) + cs - 1) / cs);
        const auto liveBytes = readAll(*v.parser, live);
        ReadEntryResult r;
        const auto got = readAll(*v.parser, dropped, &r);
        EXPECT_TRUE(r.complete) << r.message;
        ASSERT_EQ(got.size(), v.parser->size(dropped));
        for (std::size_t at = 0; at < got.size(); at += cs)
            for (std::size_t l = 0; l + cs <= liveBytes.size(); l += cs)
                EXPECT_FALSE(std::equal(got.begin() + at, got.begin() + std::min(got.size(), at + cs), liveBytes.begin() + l))
                    << "cluster " << at / cs << " is c.bin's cluster " << l / cs;
    }
}

// FAT16 layout of the fixture, for patching its tables.
struct Fat16Layout {
    std::uint64_t fat, fatBytes;
    int fats;
};
Fat16Layout fat16Layout(const std::vector<std::uint8_t>& b) {
    const std::uint64_t res = b[14] | (b[15] << 8), spf = b[22] | (b[23] << 8);
    return {res * 512, spf * 512, b[16]};
}
void setFat16Everywhere(std::vector<std::uint8_t>& b, std::uint32_t cluster, std::uint16_t value) {
    const Fat16Layout l = fat16Layout(b);
    for (int k = 0; k < l.fats; ++k) put16(b, l.fat + k * l.fatBytes + 2 * cluster, value);
}

// Give clusters of the deleted file to a (pretend) live file in the FAT: a taken first
// cluster makes it overwritten and nothing is read; a taken later cluster is skipped and
// its bytes never appear.
TEST(FatDeletedGuess, ClustersTheFatGivesAwayAreSkippedOrMakeItOverwritten) {
    auto clean = readFileBytes(fixtureImage("fat16_deleted"));
    std::uint32_t first;
    std::vector<std::uint8_t> whole;
    {
        FatVolume v("fat16_deleted", "fat", &clean);
        ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
        const EntryRef ref = v.paths().at("Dropped Fragment.bin");
        first = dynamic_cast<FatVolumeCommon&>(*v.parser).records.at(ref).firstCluster();
        whole = readAll(*v.parser, ref);
    }
    const std::uint64_t cs = 1024;
    struct Case {
        const char* what;
        std::uint32_t offset;  // cluster after the first to give away
        bool overwritten;
    } cases[] = {{"first cluster taken", 0, true}, {"second cluster taken", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = clean;
        setFat16Everywhere(bytes, first + c.offset, 0xFFFF);
        FatVolume v("fat16_deleted", "fat", &bytes);
        ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
        const EntryRef ref = v.paths().at("Dropped Fragment.bin");
        ReadEntryResult r;
        const auto got = readAll(*v.parser, ref, &r);
        if (c.overwritten) {
            EXPECT_EQ(v.parser->dataOrigin(ref), DataOrigin::Overwritten);
            EXPECT_FALSE(r.complete);
            EXPECT_TRUE(got.empty());
            continue;
        }
        EXPECT_EQ(v.parser->dataOrigin(ref), DataOrigin::Guessed);
        ASSERT_EQ(got.size(), whole.size());
        // Its first cluster as before, then what follows the taken one.
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + cs, whole.begin()));
        for (std::size_t at = cs; at < got.size(); at += cs)
            EXPECT_FALSE(std::equal(got.begin() + at, got.begin() + std::min(got.size(), at + cs), whole.begin() + cs))
                << "the taken cluster came out at " << at / cs;
    }
}

// The free-space test for folders is strict: random bytes, text, zeros and a
// well-formed folder cluster whose "." names another cluster are not folders; a real
// folder's first cluster and a later one are.
TEST(FatDirectoryCluster, OnlyWellFormedSlotsMakeAFolder) {
    constexpr std::size_t kCluster = 1024;
    const std::uint32_t limit = 8000;
    auto slot = [](std::vector<std::uint8_t>& b, std::size_t i, const char* name11, std::uint8_t attr, std::uint32_t cl,
                   std::uint32_t size) {
        putText(b, i * 32, std::string(name11, 11));
        b[i * 32 + 11] = attr;
        put16(b, i * 32 + 22, 0x5000);                      // 10:00
        put16(b, i * 32 + 24, ((44 << 9) | (3 << 5) | 5));  // 2024-03-05
        put16(b, i * 32 + 20, std::uint16_t(cl >> 16));
        put16(b, i * 32 + 26, std::uint16_t(cl));
        put32(b, i * 32 + 28, size);
    };
    std::vector<std::uint8_t> first(kCluster, 0), later(kCluster, 0), wrongDot(kCluster, 0), lower(kCluster, 0), random(kCluster),
        text(kCluster), zeros(kCluster, 0);
    slot(first, 0, ".          ", 0x10, 100, 0);
    slot(first, 1, "..         ", 0x10, 0, 0);
    slot(first, 2, "NOTES   TXT", 0x20, 120, 3000);
    slot(later, 0,
         "\xe5"
         "EEP    BIN",
         0x20, 130, 2348);
    slot(later, 1, "SUB        ", 0x10, 140, 0);
    wrongDot = first;
    put16(wrongDot, 26, 101);
    slot(lower, 0, "notes   txt", 0x20, 120, 3000);
    std::mt19937 rng(7);
    for (auto& b : random) b = std::uint8_t(rng());
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
    for (std::size_t i = 0; i < kCluster; ++i) text[i] = std::uint8_t(line[i % line.size()]);
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* bytes;
        FatDirCluster expect;
    } cases[] = {
        {"first cluster", &first, FatDirCluster::First},
        {"later cluster", &later, FatDirCluster::Continuation},
        {"dot names another", &wrongDot, FatDirCluster::None},
        {"lower-case 8.3", &lower, FatDirCluster::None},
        {"random bytes", &random, FatDirCluster::None},
        {"text", &text, FatDirCluster::None},
        {"zeros", &zeros, FatDirCluster::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judgeFatDirectoryCluster(c.bytes->data(), kCluster, 100, limit).kind, c.expect);
    }
}

}  // namespace

namespace {

// Where the exFAT fixture keeps its allocation bitmap, from its boot sector and root.
std::uint64_t exfatBitmapOffset(const std::vector<std::uint8_t>& b, std::uint64_t& clusterBytes) {
    const std::uint64_t sector = 1ull << b[0x6C];
    clusterBytes = sector << b[0x6D];
    const std::uint64_t heap = (b[0x58] | (b[0x59] << 8) | (b[0x5A] << 16)) * sector;
    const std::uint32_t root = b[0x60] | (b[0x61] << 8) | (b[0x62] << 16);
    const std::uint64_t rootAt = heap + (root - 2) * clusterBytes;
    for (std::uint64_t at = rootAt; at < rootAt + clusterBytes; at += 32)
        if (b[at] == 0x81) return heap + ((b[at + 20] | (b[at + 21] << 8)) - 2) * clusterBytes;
    return 0;
}

// A deleted contiguous exFAT file keeps its places: a cluster of its range that the
// bitmap gives to a live file now is zeros in the output (incomplete), never that file's
// bytes; a taken first cluster makes it overwritten and nothing is read.
TEST(ExFatDeletedContiguous, ClustersTheBitmapGivesAwayAreZerosOrMakeItOverwritten) {
    const auto clean = readFileBytes(fixtureImage("exfat_deleted"));
    std::uint64_t cs = 0;
    const std::uint64_t bitmap = exfatBitmapOffset(clean, cs);
    ASSERT_NE(bitmap, 0u);
    std::uint32_t first;
    std::vector<std::uint8_t> whole;
    {
        auto copy = clean;
        FatVolume v("exfat_deleted", "exFat", &copy);
        ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
        const EntryRef ref = v.paths().at("Trip/notes.txt");  // 3000 bytes, three clusters, no FAT chain
        first = dynamic_cast<Fat64Class&>(*v.parser).records.at(ref).firstCluster;
        whole = readAll(*v.parser, ref);
        ASSERT_EQ(whole.size(), 3000u);
    }
    for (std::uint32_t taken : {first, first + 1}) {
        SCOPED_TRACE(taken - first);
        auto bytes = clean;
        bytes[bitmap + (taken - 2) / 8] |= std::uint8_t(1u << ((taken - 2) % 8));
        FatVolume v("exfat_deleted", "exFat", &bytes);
        ASSERT_TRUE(v.parser->runScan(ScanMode::Standard));
        const EntryRef ref = v.paths().at("Trip/notes.txt");
        ReadEntryResult r;
        const auto got = readAll(*v.parser, ref, &r);
        EXPECT_FALSE(r.complete);
        if (taken == first) {
            EXPECT_EQ(v.parser->dataOrigin(ref), DataOrigin::Overwritten);
            EXPECT_TRUE(got.empty());
            continue;
        }
        EXPECT_EQ(v.parser->dataOrigin(ref), DataOrigin::Recorded);
        ASSERT_EQ(got.size(), whole.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + cs, whole.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + cs, got.begin() + 2 * cs, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(got.begin() + 2 * cs, got.end(), whole.begin() + 2 * cs));
    }
}

}  // namespace
