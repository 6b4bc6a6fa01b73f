// The parser over real volumes made by mkntfs and ntfs-3g: every file of the manifest is
// listed with its kind, deleted flag, size and time, and extracts byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/ByteSink.h"
#include "device/FileReadSeek.h"
#include "device/MemoryReadSeek.h"
#include "fs/ntfs/Lznt1.h"
#include "fs/ntfs/ntfs.h"
#include "NtfsScanSupport.h"
#include "support/TestSupport.h"

using namespace kelvara;
using kelvara::test::fixtureFile;
using kelvara::test::fixtureImage;
using kelvara::test::ScratchDir;
using kelvara::test::sha256OfFile;

namespace {

// Every regular file in each manifest is expected to carry this modification time, in whole
// seconds; expectManifest compares it against times(ref).modified->seconds.
constexpr std::int64_t kFixedTime = 1709634030;  // 2024-03-05 10:20:30 UTC

using Expected = test::ntfs_scan::ManifestLine;

// DeepScanFindsEveryRecord and expectManifest both walk this list in the order the helper returns
// it.
std::vector<Expected> manifest(const std::string& name) { return test::ntfs_scan::readManifest(name); }

// Every entry below the top level, by its path without "ROOT".
std::map<std::string, EntryRef> entriesByPath(const ntfs& parser) { return test::ntfs_scan::listAll(parser).byPath; }

// The status lines a scan set, in order.
struct StatusLog final : ProgressSink {
    // The field is public so a test can clear it before a rescan and then compare only the lines
    // that rescan set.
    std::vector<std::string> lines;
    // Each status is appended rather than replacing the last one, so a scan that sets several
    // keeps them all, in order.
    void setStatus(const std::string& text) override { lines.push_back(text); }
};

// A Scan bundles the image source, the parser and the status log. parser.sink holds the address of
// this object's status member, so status lines from every runScan land in status.lines.
struct Scan {
    FileReadSeek source;
    ntfs parser;
    StatusLog status;
    std::map<std::string, EntryRef> byPath;  // below "ROOT", without it

    // mode is an int cast to ScanMode: 1 is the standard scan, 2 the advanced and 3 the deep. For
    // mode 2, findAdvanced runs first and must report at least one entry, then applyAdvanced takes
    // the choice, then runScan. Example: Scan("ntfs_noboot", 2, choice) calls findAdvanced,
    // applyAdvanced(choice), then runScan(Advanced).
    Scan(const std::string& fixture, int mode, AdvancedChoice choice = {}) {
        const std::string image = fixtureImage(fixture);
        // A failed open is recorded but construction goes on, so the later checks fail as well.
        EXPECT_TRUE(source.open(image));
        parser.view = VolumeView(source, 0);
        parser.volume.FILE_SYSTEM = "ntfs";
        // The size is the image's whole mebibytes followed by two spaces and "MB". A 33554432-byte
        // image gives "32  MB", the same string UnreadableClusterBecomesZerosInPlace sets by hand.
        parser.volume.VOLUME_SIZE = std::to_string(source.byteSize() / 1048576) + "  MB";
        parser.sink = &status;
        if (mode == 2) {
            EXPECT_FALSE(parser.findAdvanced(choice.maxFileSystems).entries.empty());
            parser.applyAdvanced(choice);
        }
        rescan(static_cast<ScanMode>(mode));
    }
    void rescan(ScanMode mode) {
        // Each rescan rebuilds byPath from the fresh tree, so lookups never use refs from an
        // earlier scan.
        EXPECT_TRUE(parser.runScan(mode));
        EXPECT_TRUE(parser.topLevel().built);
        byPath = entriesByPath(parser);
    }

    // Extracts ref into dir, hashes the written file and then deletes it, so many extractions can
    // share one scratch folder. When complete is given, the caller checks completeness itself;
    // otherwise an incomplete extract fails the test with the entry's name and message.
    std::string extractedSha(EntryRef ref, const ScratchDir& dir, bool* complete = nullptr) {
        const ExtractResult r = parser.extractEntry(ref, dir.path());
        EXPECT_TRUE(r.created) << r.message;
        if (complete)
            *complete = r.complete;
        else
            EXPECT_TRUE(r.complete) << parser.name(ref) << ": " << r.message;
        const std::string sha = sha256OfFile(r.path);
        std::remove(r.path.c_str());
        return sha;
    }
};

// Checks every manifest line against the scan; prefix is where the volume's root shows.
void expectManifest(Scan& scan, const std::string& fixture) {
    // One scratch folder serves every line. Extracted files are removed after hashing, and the
    // "memory" file is rewritten for each line.
    ScratchDir out;
    for (const Expected& x : manifest(fixture)) {
        SCOPED_TRACE(fixture + ": " + x.path);
        EntryRef ref = kNoEntry;
        if (x.path == "links/*") {
            // All the hard links are one record: listed once, under one of its names.
            int files = 0;
            for (const auto& [path, r] : scan.byPath)
                if (path.rfind("links/", 0) == 0) {
                    ref = r;
                    ++files;
                }
            EXPECT_EQ(files, 1);
        } else {
            auto it = scan.byPath.find(x.path);
            ASSERT_NE(it, scan.byPath.end());
            ref = it->second;
        }
        ASSERT_NE(ref, kNoEntry);
        EXPECT_EQ(scan.parser.isDirectory(ref), x.directory);
        EXPECT_EQ(scan.parser.isDeleted(ref), x.deleted);
        // Directories are checked only for kind and deleted flag; size, time and content are
        // checked for files alone.
        if (x.directory) continue;
        EXPECT_EQ(scan.parser.size(ref), x.size);
        const EntryTimesUtc t = scan.parser.times(ref);
        ASSERT_TRUE(t.modified.has_value());
        EXPECT_EQ(t.modified->seconds, kFixedTime);
        EXPECT_EQ(scan.extractedSha(ref, out), x.sha);
        // The same bytes stream into memory; a listed file of a sound volume is whole and
        // in its own folder.
        MemorySink memory(16u << 20);
        // The 16 MiB cap (16u << 20) is taken to hold every manifest file. The bytes read must
        // equal the manifest size, and the memory copy must hash the same as the extracted file.
        const ReadEntryResult read = scan.parser.readEntry(ref, memory);
        EXPECT_TRUE(read.found && read.complete && !read.sinkFailed) << read.message;
        EXPECT_EQ(read.bytes, x.size);
        kelvara::test::writeFileBytes(out.file("memory"), memory.bytes());
        EXPECT_EQ(sha256OfFile(out.file("memory")), x.sha);
        EXPECT_FALSE(scan.parser.isCorrupt(ref));
        EXPECT_FALSE(scan.parser.isOrphan(ref));
    }
    // Checked once after all lines: reading and extracting every file of a sound volume must leave
    // no diagnostic.
    EXPECT_TRUE(scan.parser.diagnostics.empty());
}

}  // namespace

// Standard scans (mode 1) of three volumes that differ in cluster size. Afterwards the 512-byte
// and 64 KiB volumes are rescanned to check the cluster size the parser read.
TEST(NtfsFixture, StandardScansListAndExtractEveryFile) {
    for (const std::string name : {"ntfs_main", "ntfs_c512", "ntfs_c64k"}) {
        Scan scan(name, 1);
        expectManifest(scan, name);
        // The volume root names itself ".".
        EXPECT_EQ(scan.parser.name(scan.parser.volumeRoot()), ".");
    }
    Scan scan("ntfs_c512", 1);
    EXPECT_EQ(scan.parser.bytesPerCluster(), 512u);
    Scan big("ntfs_c64k", 1);
    EXPECT_EQ(big.parser.bytesPerCluster(), 65536u);
}

// Probes particular files of the main volume rather than walking the manifest.
TEST(NtfsFixture, MainVolumeDetails) {
    Scan scan("ntfs_main", 1);
    // The alternate data stream is not the file's data; the 255-character name is whole.
    const EntryRef ads = scan.byPath.at("ads.txt");
    EXPECT_EQ(scan.parser.size(ads), 16u);
    bool longName = false;
    for (const auto& [path, ref] : scan.byPath)
        if (path.rfind("Docs/", 0) == 0 && scan.parser.name(ref).size() == 255) longName = true;
    EXPECT_TRUE(longName);
    // Files whose extents live in extension records ($ATTRIBUTE_LIST) name themselves
    // from there, and extension records are no entries of their own.
    for (const char* p : {"fragmented.txt", "holes.txt"}) {
        // An EntryRef indexes mftEntries directly, as the cast shows. A baseRecord of 0 shows
        // these are base records and not extension records.
        const MftEntry& e = scan.parser.mftEntries()[static_cast<std::size_t>(scan.byPath.at(p))];
        EXPECT_TRUE(e.hasAttributeList) << p;
        EXPECT_EQ(e.baseRecord, 0u);
    }
    // The attribute flags are compared as the exact four-character string the parser formats for
    // this compressed file.
    EXPECT_EQ(scan.parser.formatTimes(scan.byPath.at("Compressed/text.txt")).attributes, "-A-C");
    EXPECT_EQ(scan.parser.formatSize(scan.byPath.at("hello.txt")), "34 Bytes");
    // Extracting a directory leaves an empty file named like it, and says so.
    ScratchDir out;
    // Extracting a directory still creates a file, but it writes zero bytes and reports the
    // extract as incomplete.
    const ExtractResult r = scan.parser.extractEntry(scan.byPath.at("Docs"), out.path());
    EXPECT_TRUE(r.created);
    EXPECT_EQ(r.bytesWritten, 0u);
    EXPECT_FALSE(r.complete);
    // The text is compared byte for byte, doubled spaces included.
    const std::string text = "This is  Docs directory .Please specify file names ";
    EXPECT_EQ(scan.parser.diagnostics.texts(), std::vector<std::string>{text});
    // Reading it into a sink finds no data and tells the same.
    MemorySink memory(1024);
    const ReadEntryResult read = scan.parser.readEntry(scan.byPath.at("Docs"), memory);
    EXPECT_FALSE(read.found);
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.message, text);
    // diagnostics accumulates. The extract and the read each added the same text, so it now holds
    // two copies.
    EXPECT_EQ(scan.parser.diagnostics.texts(), (std::vector<std::string>{text, text}));
}

// For each file, a full read first gives the reference bytes. A sink capped below the file's size
// must then overflow, and the read must end with sinkFailed set and keep exactly the head.
TEST(NtfsFixture, ASinkThatWantsNoMoreEndsTheRead) {
    Scan scan("ntfs_main", 1);
    for (const char* path : {"Compressed/text.txt", "fragmented.txt", "sparse.bin", "hello.txt"}) {
        SCOPED_TRACE(path);
        const EntryRef ref = scan.byPath.at(path);
        MemorySink whole(16u << 20);
        ASSERT_TRUE(scan.parser.readEntry(ref, whole).complete);
        // The cap is the smaller of 1000 and one byte less than the file. The 34-byte hello.txt
        // gives 33; a file of 80000 bytes gives 1000.
        const std::size_t limit = std::min<std::size_t>(1000, whole.bytes().size() - 1);
        MemorySink head(limit);
        const ReadEntryResult r = scan.parser.readEntry(ref, head);
        EXPECT_TRUE(r.found);
        EXPECT_TRUE(r.sinkFailed);
        EXPECT_FALSE(r.complete);
        EXPECT_LE(r.bytes, limit);
        EXPECT_TRUE(head.overflowed());
        // The kept bytes must be the file's first limit bytes, so nothing was skipped or reordered
        // before the sink refused.
        EXPECT_EQ(head.bytes(),
                  std::vector<std::uint8_t>(whole.bytes().begin(), whole.bytes().begin() + static_cast<std::ptrdiff_t>(limit)));
    }
}

// Reads the first data run of a compressed file raw and decodes it with lznt1Decompress directly,
// without going through readEntry.
TEST(NtfsFixture, RealCompressionUnitDecodes) {
    Scan scan("ntfs_main", 1);
    const MftEntry& e = scan.parser.mftEntries()[static_cast<std::size_t>(scan.byPath.at("Compressed/pattern.txt"))];
    // 0x80 is the $DATA attribute type.
    const auto runs = scan.parser.getRuns(e.recordOffset, 0x80);
    ASSERT_FALSE(runs.empty());
    ASSERT_FALSE(runs[0].sparse);
    // Here the cluster size is taken as 4096 bytes, so the run's start and length are multiplied
    // by 4096 below.
    ASSERT_LT(runs[0].length, 16u);  // it really is stored compressed
    std::vector<std::uint8_t> stored(runs[0].length * 4096);
    ASSERT_TRUE(scan.parser.view.read(runs[0].start * 4096, stored.data(), stored.size()));
    std::string expected;
    for (int i = 0; i < 800; ++i) expected += "pattern line " + std::to_string(i % 7) + "\n";
    // The buffer holds one 64 KiB unit; only its first expected.size() bytes are compared.
    std::vector<std::uint8_t> unit(65536, 0);
    const std::size_t n = lznt1Decompress(stored, unit);
    ASSERT_GE(n, expected.size());
    EXPECT_EQ(std::string(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

// A deep scan (mode 3) has no real folder tree, so files are matched by base name, size and hash
// instead of path. Directories and the hard-link line are skipped.
TEST(NtfsFixture, DeepScanFindsEveryRecord) {
    Scan scan("ntfs_main", 3);
    std::multimap<std::string, EntryRef> byName;
    for (const auto& [path, ref] : scan.byPath) byName.emplace(scan.parser.name(ref), ref);
    ScratchDir out;
    for (const Expected& x : manifest("ntfs_main")) {
        if (x.directory || x.path == "links/*") continue;
        const std::string base = x.path.substr(x.path.rfind('/') + 1);
        bool found = false;
        // Several records may share a name; the search ends at the first one whose size and hash
        // both match.
        for (auto [it, end] = byName.equal_range(base); it != end && !found; ++it)
            found = scan.parser.size(it->second) == x.size && scan.extractedSha(it->second, out) == x.sha;
        EXPECT_TRUE(found) << x.path;
    }
    // Every folder of a deep scan is guessed from where the records lie.
    for (const auto& [path, ref] : scan.byPath) EXPECT_EQ(scan.parser.isOrphan(ref), path != "ORPHAN_ENTRY") << path;
}

// ntfs_noboot has a zeroed boot sector. A standard scan must still list the whole manifest, and an
// advanced scan at one sector per cluster must find a single candidate.
TEST(NtfsFixture, ZeroedBootSectorFallbackAndFinder) {
    {
        Scan scan("ntfs_noboot", 1);  // the search finds $MFT and works out the cluster size
        EXPECT_EQ(scan.parser.bytesPerCluster(), 512u);
        expectManifest(scan, "ntfs_noboot");
    }
    AdvancedChoice choice;
    choice.sectorsPerCluster = 1;
    Scan scan("ntfs_noboot", 2, choice);
    EXPECT_EQ(scan.parser.mftCandidateCount(), 1u);  // $MFTMirr holds no $Boot
    expectManifest(scan, "ntfs_noboot");
    // An intact volume with the boot sector's own cluster size.
    Scan intact("ntfs_c64k", 2, AdvancedChoice{});
    expectManifest(intact, "ntfs_c64k");
}

// Marks ten bytes of the first data cluster unreadable. The second extract must then keep the
// file's size and differ from the first only in those bytes, now zeros.
TEST(NtfsFixture, UnreadableClusterBecomesZerosInPlace) {
    const auto bytes = kelvara::test::readFileBytes(fixtureImage("ntfs_c64k"));
    MemoryReadSeek memory(bytes);
    ntfs p;
    p.view = VolumeView(memory, 0);
    // Set by hand because no Scan object fills it here.
    p.volume.VOLUME_SIZE = "32  MB";
    ASSERT_TRUE(p.runScan(ScanMode::Standard));
    EntryRef ref = kNoEntry;
    for (EntryRef c = p.firstChild(p.volumeRoot()); c != kNoEntry; c = p.nextSibling(c))
        if (p.name(c) == "b.bin") ref = c;
    ASSERT_NE(ref, kNoEntry);
    ScratchDir out;
    const ExtractResult good = p.extractEntry(ref, out.path());
    ASSERT_TRUE(good.complete);
    const auto runs = p.getRuns(p.mftEntries()[static_cast<std::size_t>(ref)].recordOffset, 0x80);
    ASSERT_FALSE(runs.empty());
    // 65536 is this volume's cluster size. Byte 100 of the first run is file offset 100, so the
    // bad bytes are file bytes 100 to 109.
    memory.markUnreadable(runs[0].start * 65536 + 100, 10);
    const ExtractResult bad = p.extractEntry(ref, out.path());
    EXPECT_FALSE(bad.complete);
    auto a = kelvara::test::readFileBytes(good.path), b = kelvara::test::readFileBytes(bad.path);
    ASSERT_EQ(a.size(), 80000u);
    ASSERT_EQ(b.size(), a.size());
    // Zeroing the same ten bytes in the good copy must make it equal to the damaged one.
    for (std::size_t i = 100; i < 110; ++i) a[i] = 0;
    EXPECT_EQ(a, b);
}

TEST(NtfsFixture, AdvancedScanUsesTheChoiceMadeAfterTheFinder) {
    // The finder runs once; each scan after it takes the choice stored last.
    Scan scan("ntfs_noboot", 2, AdvancedChoice{});
    const AdvancedCandidates found = scan.parser.findAdvanced(0);
    EXPECT_EQ(found.entries, std::vector<std::string>{"MFT_ENTRY:0"});
    // The candidate cluster sizes are compared as an exact, ordered list.
    EXPECT_EQ(found.sectorsPerCluster, (std::vector<std::string>{"8", "4", "2", "16", "32", "64"}));
    EXPECT_TRUE(found.heapOffsets.empty());
    // Without a boot sector the default is eight sectors a cluster: the $MFT's runs lead
    // elsewhere and no file of the volume shows.
    EXPECT_EQ(scan.byPath.count("a.txt"), 0u);

    AdvancedChoice real;
    real.sectorsPerCluster = 1;
    scan.parser.applyAdvanced(real);
    scan.rescan(ScanMode::Advanced);
    EXPECT_EQ(scan.parser.bytesPerCluster(), 512u);
    expectManifest(scan, "ntfs_noboot");

    AdvancedChoice missing = real;
    // Index 1 lies past the only candidate, so the scan finds no run, reports that status and
    // lists nothing but ORPHAN_ENTRY.
    missing.entry = 1;  // the finder found one candidate only
    scan.parser.applyAdvanced(missing);
    // Cleared so that only the status lines of this rescan are compared.
    scan.status.lines.clear();
    scan.rescan(ScanMode::Advanced);
    EXPECT_EQ(scan.status.lines, std::vector<std::string>{"no run found for the chosen MFT entry"});
    EXPECT_EQ(scan.byPath.size(), 1u);  // ORPHAN_ENTRY alone

    // Back to the good choice: nothing of the earlier scans sticks.
    scan.parser.applyAdvanced(real);
    // Rescanning with the good choice must give back the full manifest.
    scan.rescan(ScanMode::Advanced);
    expectManifest(scan, "ntfs_noboot");
}

namespace {

// Where the first unnamed attribute of a type starts in the record at recordOffset.
std::uint64_t attributeAt(const std::vector<std::uint8_t>& image, std::uint64_t recordOffset, std::uint32_t type) {
    // Starts at the first-attribute offset stored at 0x14 and steps by each attribute's length at
    // off + 4. It stops at the end marker or when fewer than 8 bytes of the record's 1024 remain.
    // A zero name length at off + 9 marks an unnamed attribute.
    const ByteReader rec(image.data() + recordOffset, 1024);
    for (std::size_t off = rec.le16(0x14); off + 8 <= rec.size() && rec.le32(off) != 0xFFFFFFFF; off += rec.le32(off + 4))
        if (rec.le32(off) == type && rec.u8(off + 9) == 0) return recordOffset + off;
    ADD_FAILURE() << "no attribute " << type;
    return 0;
}

}  // namespace

// Each case damages one record in a fresh copy of ntfs_c64k. Every entry stays listed, but only
// the damaged one may be marked corrupt, and the extract's completeness and message must match the
// case.
TEST(NtfsFixture, DamagedRecordsAreMarkedCorruptAndStillListed) {
    const auto clean = kelvara::test::readFileBytes(fixtureImage("ntfs_c64k"));
    std::uint64_t aRecord = 0, bRecord = 0;
    {
        MemoryReadSeek memory(clean);
        ntfs p;
        p.view = VolumeView(memory, 0);
        ASSERT_TRUE(p.runScan(ScanMode::Standard));
        const auto byPath = entriesByPath(p);
        for (const auto& [path, ref] : byPath) EXPECT_FALSE(p.isCorrupt(ref)) << path;
        aRecord = p.mftEntries()[static_cast<std::size_t>(byPath.at("a.txt"))].recordOffset;
        bRecord = p.mftEntries()[static_cast<std::size_t>(byPath.at("b.bin"))].recordOffset;
    }
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&, MemoryReadSeek&)> damage;
        const char* corrupt;
        bool extracts;  // the entry's data still comes out whole
        // The expected extract message; empty when the extract reports none.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a torn write: the first stride does not end in the check value",
         [&](auto& image, auto&) { image[aRecord + 510] ^= 0xFF; }, "a.txt", true, ""},
        {"a bad sector in the second half of the record", [&](auto&, auto& memory) { memory.markUnreadable(bRecord + 512, 512); },
         "b.bin", false, "not a valid entry..."},
        {"the run list covers fewer clusters than the attribute claims",
         [&](auto& image, auto&) { image[attributeAt(image, bRecord, 0x80) + 0x18] += 3; }, "b.bin", true, ""},
        {"the size runs past the clusters of the runs",
         [&](auto& image, auto&) { kelvara::test::put64(image, attributeAt(image, bRecord, 0x80) + 0x30, 300000); }, "b.bin",
         false, "the runs end before the file's size"},
        {"the last attribute claims more than the record holds",
         [&](auto& image, auto&) { kelvara::test::put32(image, attributeAt(image, aRecord, 0x80) + 4, 0x7000); }, "a.txt", true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = clean;
        MemoryReadSeek memory;
        // damage runs on the copy before setData hands it to memory, so each case may edit bytes,
        // mark a range unreadable, or both.
        c.damage(image, memory);
        memory.setData(image);
        ntfs p;
        p.view = VolumeView(memory, 0);
        ASSERT_TRUE(p.runScan(ScanMode::Standard));
        const auto byPath = entriesByPath(p);
        ASSERT_TRUE(byPath.count(c.corrupt));
        // Exactly one entry, the damaged one, is corrupt; all the others stay clean.
        for (const auto& [path, ref] : byPath) EXPECT_EQ(p.isCorrupt(ref), path == c.corrupt) << path;
        ScratchDir out;
        const ExtractResult r = p.extractEntry(byPath.at(c.corrupt), out.path());
        EXPECT_TRUE(r.created);
        EXPECT_EQ(r.complete, c.extracts) << r.message;
        EXPECT_EQ(r.message, c.message);
        // Only the unreadable-sector case also checks that its message is the sole diagnostic.
        if (c.message == "not a valid entry...") {
            EXPECT_EQ(p.diagnostics.texts(), std::vector<std::string>{c.message});
        }
    }
}
