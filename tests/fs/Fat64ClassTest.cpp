// exFAT: entry sets, the advanced slot rules and finders on bytes built here; the
// standard and advanced scans and extraction on images made by mkfs.exfat and
// exfat-fuse (tools/fixtures/make_exfat_fixtures.sh).

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "device/FileReadSeek.h"
#include "device/MemoryReadSeek.h"
#include "fs/ParserFactory.h"
#include "fs/fat/Fat64Class.h"
#include "platform/Output.h"
#include "platform/Time.h"
#include "support/NamePatch.h"
#include "support/TestSupport.h"

using namespace kelvara;
using namespace kelvara::test;

namespace {

// ---- entry sets built in memory ------------------------------------------

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct SetSpec {
    std::uint8_t type = 0x85;  // 0x05 deleted: stream and names follow in deleted form
    std::uint16_t attributes = 0x20;
    std::u16string name;
    std::uint32_t firstCluster = 0;
    std::uint64_t size = 0;
    std::uint8_t flags = 1;
    std::uint32_t stamp = (44u << 25) | (3u << 21) | (5u << 16) | (10u << 11) | (20u << 5) | 15u;
};

// One entry set as slots.
std::vector<std::uint8_t> entrySet(const SetSpec& s) {
    // A deleted set has the in-use bit 0x80 cleared in every slot: file 0x85 becomes 0x05, stream
    // 0xC0 becomes 0x40 and name 0xC1 becomes 0x41.
    const bool deleted = s.type == 0x05;
    // Each name entry holds 15 UTF-16 units, so this rounds up: a 20-character name needs (20 +
    // 14) / 15 = 2 entries, and an empty name needs none.
    const std::size_t names = (s.name.size() + 14) / 15;
    // One 32-byte slot each for the file entry, the stream entry and every name entry. Bytes not
    // set below stay zero, including the set checksum at 2 and the name hash at 36.
    std::vector<std::uint8_t> b(32 * (2 + names), 0);
    b[0] = s.type;
    // SecondaryCount is the stream plus the name entries. That is 3 for a 20-character name, and
    // 41 for the 600-character name used below.
    b[1] = std::uint8_t(1 + names);
    put16(b, 4, s.attributes);
    // The create, modify and access timestamps all get the same stamp, and their 10 ms and
    // UTC-offset bytes stay zero.
    put32(b, 8, s.stamp);
    put32(b, 12, s.stamp);
    put32(b, 16, s.stamp);
    b[32] = deleted ? 0x40 : 0xC0;
    b[33] = s.flags;
    // NameLength counts UTF-16 units and is stored in one byte.
    b[35] = std::uint8_t(s.name.size());
    // ValidDataLength at 40 and DataLength at 56 are both set to the size, so the whole allocation
    // counts as written.
    put64(b, 40, s.size);
    // FirstCluster 0 means no clusters, as for the empty files below.
    put32(b, 52, s.firstCluster);
    put64(b, 56, s.size);
    for (std::size_t k = 0; k < names; ++k) {
        const std::size_t at = 64 + 32 * k;
        b[at] = deleted ? 0x41 : 0xC1;
        // Up to 15 units go into each name entry from its byte 2. The last entry of a name whose
        // length is not a multiple of 15 keeps zero padding.
        for (std::size_t u = 0; u < 15 && k * 15 + u < s.name.size(); ++u) put16(b, at + 2 + 2 * u, s.name[k * 15 + u]);
    }
    return b;
}

// Each case hands raw slots to parseEntrySet and states whether a set is parsed, the UTF-8 name
// gathered and how many 32-byte slots it used.
TEST(Fat64EntrySet, ParsesNamesAndFields) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> slots;
        bool parsed;
        std::string name;
        std::size_t slotCount;
    };
    // A 20-character name takes a file entry, a stream entry and two name entries: 4 slots.
    SetSpec twenty{.name = u16("ABCDEFGHIJKLMNOPQRST"), .firstCluster = 9, .size = 1234};
    SetSpec gone{.type = 0x05, .name = u16("deleted-name.txt")};
    // A live set followed by the deleted name entry a shorter rename left behind.
    auto renamed = entrySet({.name = u16("short.txt")});
    // A lone name entry in deleted form (0x41) with 'X' as its first unit. The parser must stop at
    // the set's own SecondaryCount and report 3 slots, not add the X to the name.
    std::vector<std::uint8_t> stale(32, 0);
    stale[0] = 0x41;
    put16(stale, 2, 'X');
    renamed.insert(renamed.end(), stale.begin(), stale.end());
    // 40 name entries: only 32 are gathered.
    SetSpec longRun{.name = std::u16string(600, u'n')};
    // No stream entry: the names follow the file entry directly.
    auto noStream = entrySet({.name = u16("abc")});
    // This removes bytes 32 to 63, the stream entry, leaving the file entry followed directly by
    // the one name entry: 2 slots.
    noStream.erase(noStream.begin() + 32, noStream.begin() + 64);
    // Surrogate pair split over two name entries.
    std::u16string split = u16("fourteen-chars");
    // "fourteen-chars" fills units 0 to 13. The high surrogate therefore lands at unit 14, the
    // last of the first name entry, and the low one at unit 15, the first of the second. The two
    // must be joined into one code point, which becomes four UTF-8 bytes.
    split += u'\xD83D';
    split += u'\xDE00';
    auto notAFile = entrySet({.name = u16("x")});
    // 0x04 is neither the live 0x85 nor the deleted 0x05 file type, so nothing is parsed.
    notAFile[0] = 0x04;

    // Take the long run: 600 characters need 40 name entries, but only 32 are gathered. That is 32
    // × 15 = 480 characters in 2 + 32 = 34 slots. The truncated case has 20 bytes, less than one
    // slot.
    const Case cases[] = {
        {"20 characters over two name entries", entrySet(twenty), true, "ABCDEFGHIJKLMNOPQRST", 4},
        {"deleted set keeps its name", entrySet(gone), true, "deleted-name.txt", 4},
        {"stale deleted name entry after a live set", renamed, true, "short.txt", 3},
        {"name run cut at 32 entries", entrySet(longRun), true, std::string(480, 'n'), 34},
        {"set without stream entry", noStream, true, "abc", 2},
        {"surrogate pair across entries", entrySet({.name = split}), true, "fourteen-chars\xF0\x9F\x98\x80", 4},
        {"not a file entry", notAFile, false, "", 0},
        {"truncated slot", std::vector<std::uint8_t>(20, 0x85), false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = exfat::parseEntrySet(c.slots);
        ASSERT_EQ(p.has_value(), c.parsed);
        if (!p) continue;
        EXPECT_EQ(p->record.name, c.name);
        EXPECT_EQ(p->slots, c.slotCount);
    }
    // Beyond the name, the 20-character set must report the type bytes as stored, plus first
    // cluster 9 and valid data length 1234 from its stream entry.
    auto p = exfat::parseEntrySet(entrySet(twenty));
    EXPECT_EQ(p->record.entryType, 0x85);
    EXPECT_EQ(p->record.streamType, 0xC0);
    EXPECT_EQ(p->record.firstCluster, 9u);
    EXPECT_EQ(p->record.validDataLength, 1234u);
    EXPECT_EQ(p->record.nameLength, 20);
    // A deleted set reports its type bytes with the in-use bit cleared, which is how a caller can
    // tell it from a live one.
    auto d = exfat::parseEntrySet(entrySet(gone));
    EXPECT_EQ(d->record.entryType, 0x05);
    EXPECT_EQ(d->record.streamType, 0x40);
}

// acceptEntrySet returns how many slots it accepts, or 0 when it rejects the set. Each case
// changes a byte or two of a valid 4-slot set built from base.
TEST(Fat64EntrySet, AdvancedSlotRules) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
        std::size_t accepted;
    };
    // The set's slots: file entry at bytes 0 to 31, stream at 32, name entries at 64 and 96.
    const SetSpec base{.name = u16("ABCDEFGHIJKLMNOPQRST"), .firstCluster = 5, .size = 10};
    // The bytes touched are: 4 to 5, attributes, where only byte 4 counts; 6 and 25 to 31,
    // reserved in the file entry; 33, stream flags; 34, 38 to 39 and 48 to 51, reserved in the
    // stream; 35, name length; 65 and 97, the name entries' flags. For flags, 3 passes but 2 (no
    // FAT chain without allocation) fails. Name length 16 needs the two name entries present and
    // passes, while 31 needs three and fails.
    const Case cases[] = {
        {"plain file set", [](auto&) {}, 4},
        {"deleted forms",
         [](auto& b) {
             // All four type bytes are in their deleted form, and the set is still accepted whole.
             b[0] = 0x05;
             b[32] = 0x40;
             b[64] = 0x41;
             b[96] = 0x41;
         },
         4},
        {"folder 0x30", [](auto& b) { b[4] = 0x30; }, 4},
        {"attribute 0x14", [](auto& b) { b[4] = 0x14; }, 0},
        {"attribute 0x21", [](auto& b) { b[4] = 0x21; }, 0},
        {"attribute high byte ignored", [](auto& b) { b[5] = 0x7F; }, 4},
        {"file reserved field set", [](auto& b) { b[6] = 1; }, 0},
        {"file bytes 25-31 not zero", [](auto& b) { b[31] = 1; }, 0},
        {"stream byte 2 set", [](auto& b) { b[34] = 1; }, 0},
        {"stream reserved 16-bit set", [](auto& b) { b[39] = 1; }, 0},
        {"stream reserved 32-bit set", [](auto& b) { b[50] = 1; }, 0},
        {"stream flags 3", [](auto& b) { b[33] = 3; }, 4},
        {"stream flags 2", [](auto& b) { b[33] = 2; }, 0},
        {"no stream", [](auto& b) { b[32] = 0xC1; }, 0},
        {"name length 0", [](auto& b) { b[35] = 0; }, 0},
        {"name length 16 needs two", [](auto& b) { b[35] = 16; }, 4},
        {"name length 31 needs three", [](auto& b) { b[35] = 31; }, 0},
        {"name flags 3", [](auto& b) { b[65] = 3; }, 4},
        {"name flags 4", [](auto& b) { b[97] = 4; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = entrySet(base);
        c.change(b);
        EXPECT_EQ(exfat::acceptEntrySet(b), c.accepted);
    }
}

// timestampToUtc combines the packed stamp, the 10 ms increment and the UTC offset byte into Unix
// seconds plus nanoseconds.
TEST(Fat64Times, StampsToUtc) {
    // 2024-03-05 10:20:30
    const std::uint32_t stamp = (44u << 25) | (3u << 21) | (5u << 16) | (10u << 11) | (20u << 5) | 15u;
    // The Unix seconds of 2024-03-05 10:20:30 UTC.
    const std::int64_t base = 1709634030;
    struct Case {
        std::uint8_t tenMs, offset;
        std::optional<std::int64_t> seconds;
        std::uint32_t nanos;
    };
    // In the offset byte, bit 7 marks it valid and the low 7 bits are a signed count of 15-minute
    // steps. So 8 steps is +2 h and 7200 is subtracted, while 0x80 | (0x80 − 20) reads as −20
    // steps, −5 h, and 18000 is added. The increment counts 10 ms units: 137 gives 1.37 s, that is
    // one second plus 370000000 ns.
    const Case cases[] = {
        {0, 0x00, base, 0},                           // no valid offset: local time (TZ=UTC)
        {0, 0x80, base, 0},                           // UTC
        {0, 0x80 | 8, base - 2 * 3600, 0},            // UTC+2
        {0, 0x80 | (0x80 - 20), base + 5 * 3600, 0},  // UTC-5
        {137, 0x80, base + 1, 370000000},             // 10 ms steps added
        {250, 0x80, base, 0},                         // out-of-range increment ignored
    };
    for (const auto& c : cases) {
        auto t = exfat::timestampToUtc(stamp, c.tenMs, c.offset);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->seconds, *c.seconds) << int(c.offset);
        EXPECT_EQ(t->nanoseconds, c.nanos);
    }
    // Stamp 0 has month 0, which is no date, so no time comes back.
    EXPECT_FALSE(exfat::timestampToUtc(0, 0, 0x80).has_value());  // month 0
}

// ---- small volumes built in memory ----------------------------------------

// 1 MiB, 512-byte sectors and clusters; FAT at sector 8, heap at sector 32.
struct MiniVolume {
    // Sector and cluster are both 512 bytes, since the boot sector below has sector shift 9 and
    // cluster shift 0.
    static constexpr std::uint32_t kCluster = 512;
    // Byte offsets of the FAT and the cluster heap, matching the sector numbers 8 and 32 written
    // at boot offsets 80 and 88.
    static constexpr std::uint64_t kFat = 8 * 512, kHeap = 32 * 512;
    std::vector<std::uint8_t> img = std::vector<std::uint8_t>(1 << 20, 0);

    explicit MiniVolume(std::uint32_t rootCluster = 2) {
        // The exFAT boot fields are written at their offsets: name at 3, FatOffset at 80,
        // ClusterHeapOffset at 88, ClusterCount at 92, root cluster at 96, the two shifts at 108
        // to 109, and the 0x55AA signature at 510.
        putText(img, 3, "EXFAT   ");
        put32(img, 80, 8);
        put32(img, 88, 32);
        // (1048576 − 16384) / 512 = 2016 clusters, numbered 2 to 2017.
        put32(img, 92, std::uint32_t((img.size() - kHeap) / kCluster));
        put32(img, 96, rootCluster);
        img[108] = 9;
        img[109] = 0;
        img[510] = 0x55;
        img[511] = 0xAA;
        // FAT entries 0 and 1 hold the media value and all ones; this pair is the signature that
        // findFats looks for.
        fat(0, 0xFFFFFFF8);
        fat(1, 0xFFFFFFFF);
    }
    // Heap numbering starts at cluster 2. For example, cluster 7 sits at 16384 + 5 × 512 = 18944.
    std::uint64_t at(std::uint32_t c) const { return kHeap + std::uint64_t(c - 2) * kCluster; }
    void fat(std::uint32_t c, std::uint32_t v) { put32(img, kFat + 4 * c, v); }
    // Links the clusters in the given order and ends the last with 0xFFFFFFFF. For example, {10,
    // 20, 11} writes FAT[10]=20, FAT[20]=11 and FAT[11]=end of chain.
    void chain(std::initializer_list<std::uint32_t> cs) {
        std::vector<std::uint32_t> v(cs);
        for (std::size_t i = 0; i < v.size(); ++i) fat(v[i], i + 1 < v.size() ? v[i + 1] : 0xFFFFFFFF);
    }
    // Copies raw bytes to a byte offset of the image; the bytes must lie inside its 1 MiB.
    void put(std::uint64_t off, const std::vector<std::uint8_t>& b) {
        std::copy(b.begin(), b.end(), img.begin() + std::ptrdiff_t(off));
    }
    // Fills a whole cluster with one value, so extracted bytes show which cluster they were read
    // from.
    void fill(std::uint32_t c, std::uint8_t v) { std::fill_n(img.begin() + std::ptrdiff_t(at(c)), kCluster, v); }
};

// Pairs an in-memory image with a Fat64Class that reads it from offset 0. source is declared
// first, so it exists before the parser's view is pointed at it.
struct Scanned {
    MemoryReadSeek source;
    Fat64Class parser;
    // A scan needs FILE_SYSTEM and VOLUME_SIZE set. The size text is passed as given, two spaces
    // included.
    explicit Scanned(std::vector<std::uint8_t> img, const std::string& sizeText = "1  MB") : source(std::move(img)) {
        parser.view = VolumeView(source, 0);
        parser.volume.FILE_SYSTEM = "fat64";
        parser.volume.VOLUME_SIZE = sizeText;
    }
    // Maps each reachable entry to its slash-joined path from the root, e.g.
    // "Contig/first-half.txt".
    std::map<std::string, EntryRef> paths() const {
        std::map<std::string, EntryRef> out;
        walk(parser.volumeRoot(), "", out, 0);
        return out;
    }
    void walk(EntryRef dir, const std::string& prefix, std::map<std::string, EntryRef>& out, int depth) const {
        // The depth cap of 64 keeps a folder that contains itself from recursing without end.
        if (depth > 64) return;
        for (EntryRef c = parser.firstChild(dir); c != kNoEntry; c = parser.nextSibling(c)) {
            const std::string p = prefix + parser.name(c);
            // emplace keeps the first entry found for a repeated path.
            out.emplace(p, c);
            if (parser.hasChildren(c)) walk(c, p + "/", out, depth + 1);
        }
    }
    struct Top {
        std::string name;
        bool folder, red;
    };
    // Copies each top-level entry's name, folder flag and deleted flag (shown red) for easy
    // lookup.
    std::vector<Top> topLevel() const {
        std::vector<Top> out;
        for (const TopLevelEntry& e : parser.topLevel().entries) out.push_back({e.name, e.directory, e.deleted});
        return out;
    }
};

TEST(Fat64Standard, WholeRootChainContiguousFoldersAndTopLevelRules) {
    MiniVolume v;
    // Root: clusters 2 and 7, on its FAT chain.
    v.chain({2, 7});
    std::vector<std::uint8_t> root;
    auto add = [&](const SetSpec& s) {
        auto b = entrySet(s);
        root.insert(root.end(), b.begin(), b.end());
    };
    // Flags 3 make Contig contiguous over clusters 3 and 4 with no FAT chain; its size of 1024
    // bytes is what says to read both.
    add({.attributes = 0x10, .name = u16("Contig"), .firstCluster = 3, .size = 2 * 512, .flags = 3});
    add({.attributes = 0x14, .name = u16("Attr14"), .firstCluster = 5, .size = 512, .flags = 3});
    add({.type = 0x05, .name = u16("gone.txt"), .firstCluster = 6, .size = 100, .flags = 3});
    while (root.size() + 96 <= 512) add({.name = u16("pad" + std::to_string(root.size()) + ".txt")});
    v.put(v.at(2), root);
    v.put(v.at(7), entrySet({.name = u16("second.txt"), .firstCluster = 8, .size = 5, .flags = 3}));
    // Contig spans clusters 3 and 4; the entry in cluster 4 is only seen when the
    // folder is read for its whole length.
    v.put(v.at(3), entrySet({.name = u16("first-half.txt")}));
    v.put(v.at(4), entrySet({.name = u16("second-half.txt")}));
    // Attr14's attributes 0x14 combine the directory bit 0x10 with the system bit 0x04.
    v.put(v.at(5), entrySet({.name = u16("inside14.txt")}));

    Scanned s(v.img);
    ASSERT_TRUE(s.parser.runScan(ScanMode::Standard));
    const auto p = s.paths();
    for (const char* want :
         {"Contig/first-half.txt", "Contig/second-half.txt", "second.txt", "gone.txt", "Attr14", "Attr14/inside14.txt"})
        EXPECT_TRUE(p.count(want)) << want;
    EXPECT_TRUE(s.parser.isDeleted(p.at("gone.txt")));
    EXPECT_FALSE(s.parser.isDirectory(p.at("Attr14")));  // walked, but listed as a file
    // The root is the parser's own record, named "DUMMY ENTRY", and it can be saved as a folder.
    EXPECT_EQ(s.parser.name(s.parser.volumeRoot()), "DUMMY ENTRY");
    EXPECT_TRUE(s.parser.isSaveableDirectory(s.parser.volumeRoot()));

    std::map<std::string, Scanned::Top> top;
    for (const auto& t : s.topLevel()) top.emplace(t.name, t);
    // The root record itself is never one of the top-level entries.
    EXPECT_FALSE(top.count("DUMMY ENTRY"));
    ASSERT_TRUE(top.count("Contig") && top.count("Attr14") && top.count("gone.txt") && top.count("second.txt"));
    EXPECT_TRUE(top.at("Contig").folder);
    EXPECT_FALSE(top.at("Attr14").folder);
    EXPECT_TRUE(top.at("gone.txt").red);
    EXPECT_FALSE(top.at("second.txt").red);
}

TEST(Fat64Standard, HostileStructuresEndQuietly) {
    {  // A folder whose chain loops back and a folder that contains the root.
        MiniVolume v;
        v.chain({2});
        // Loop's contents start at cluster 3, whose chain is made to circle back (3 → 4 → 3). Self
        // names cluster 2, the root itself, as its contents.
        std::vector<std::uint8_t> root = entrySet({.attributes = 0x10, .name = u16("Loop"), .firstCluster = 3, .size = 512});
        auto self = entrySet({.attributes = 0x10, .name = u16("Self"), .firstCluster = 2, .size = 512});
        root.insert(root.end(), self.begin(), self.end());
        v.put(v.at(2), root);
        v.fat(3, 4);
        v.fat(4, 3);
        v.put(v.at(3), entrySet({.name = u16("a.txt")}));
        v.put(v.at(4), entrySet({.name = u16("b.txt")}));
        Scanned s(v.img);
        ASSERT_TRUE(s.parser.runScan(ScanMode::Standard));
        const auto p = s.paths();
        EXPECT_TRUE(p.count("Loop/a.txt") && p.count("Loop/b.txt"));
        // Five entries means neither the circling chain nor Self's return to the root added
        // repeats.
        EXPECT_EQ(s.parser.entries().size(), 5u);  // DUMMY, Loop, Self, a, b
    }
    {  // Shifts past what the format allows are no exFAT boot sector.
        MiniVolume v;
        // A sector shift of 12 plus a cluster shift of 20 would make 2^32-byte clusters, past what
        // exFAT allows, so the sector is rejected.
        v.img[108] = 12;
        v.img[109] = 20;
        Scanned s(v.img);
        ASSERT_TRUE(s.parser.runScan(ScanMode::Standard));
        EXPECT_EQ(s.parser.diagnostics.texts(), std::vector<std::string>{"Selected Drive is not in exFat Format"});
        EXPECT_TRUE(s.parser.entries().empty());
        EXPECT_TRUE(s.parser.topLevel().built);  // "ROOT" alone
        EXPECT_TRUE(s.parser.topLevel().entries.empty());
    }
    {  // Root cluster beyond the volume.
        // Root cluster 0x7FFFFFFF is far past the volume's 2016 clusters.
        MiniVolume v(0x7FFFFFFF);
        Scanned s(v.img);
        ASSERT_TRUE(s.parser.runScan(ScanMode::Standard));
        EXPECT_EQ(s.parser.diagnostics.texts(), std::vector<std::string>{"error..."});
        // take() hands over the recorded diagnostics with the cluster each one refers to.
        const auto found = s.parser.diagnostics.take();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].cluster, 0x7FFFFFFFu);  // where it happened
    }
    {  // An image too short for a boot sector.
        // 100 bytes are less than the 512-byte boot sector. Both the read failure and the format
        // message are reported, in that order.
        Scanned s(std::vector<std::uint8_t>(100, 0));
        ASSERT_TRUE(s.parser.runScan(ScanMode::Standard));
        EXPECT_EQ(s.parser.diagnostics.texts(),
                  (std::vector<std::string>{"cant read file", "Selected Drive is not in exFat Format"}));
    }
    // This parser returns false for Deep mode, while Standard returned true even for the broken
    // volumes above.
    EXPECT_FALSE(Scanned(MiniVolume().img).parser.runScan(ScanMode::Deep));
}

TEST(Fat64Extract, ChainsUnreadableClustersAndBounds) {
    MiniVolume v;
    // Seven sets of 96 bytes make 672 bytes, more than one 512-byte cluster.
    v.chain({2, 3});  // the root needs two clusters
    std::vector<std::uint8_t> root;
    auto add = [&](const SetSpec& s) {
        auto b = entrySet(s);
        root.insert(root.end(), b.begin(), b.end());
    };
    // 1280 bytes is 2.5 clusters, read along the chain 10 → 20 → 11.
    add({.name = u16("chain.bin"), .firstCluster = 10, .size = 1280, .flags = 1});     // 10 -> 20 -> 11
    add({.name = u16("contig.bin"), .firstCluster = 30, .size = 1500, .flags = 3});    // 30..32
    // The size asks for 50 clusters, but the chain 40 ↔ 41 only repeats.
    add({.name = u16("loop.bin"), .firstCluster = 40, .size = 512 * 50, .flags = 1});  // 40 <-> 41
    // 1 TiB, contiguous from cluster 2040, so reading runs into the end of the image.
    add({.name = u16("huge.bin"), .firstCluster = 2040, .size = 1ull << 40, .flags = 3});
    add({.name = u16("empty.txt")});
    // 2048 bytes need four clusters, but the chain ends after two.
    add({.name = u16("short.bin"), .firstCluster = 50, .size = 512 * 4, .flags = 1});         // 50 -> 51, then the end
    add({.name = u16("hugechain.bin"), .firstCluster = 60, .size = 1ull << 40, .flags = 1});  // 60 -> 61, then the end
    v.put(v.at(2), root);
    v.chain({10, 20, 11});
    v.chain({50, 51});
    v.chain({60, 61});
    v.fat(40, 41);
    v.fat(41, 40);
    v.fill(10, 'a');
    v.fill(20, 'b');
    v.fill(11, 'c');
    v.fill(30, 'x');
    v.fill(31, 'y');
    v.fill(32, 'z');
    Scanned s(v.img);
    // Reads of cluster 31's 512 bytes fail from here on.
    s.source.markUnreadable(v.at(31), 512);  // the middle of contig.bin
    ASSERT_TRUE(s.parser.runScan(ScanMode::Standard));
    const auto p = s.paths();
    ScratchDir out;

    auto r = s.parser.extractEntry(p.at("chain.bin"), out.path());
    ASSERT_TRUE(r.created);
    EXPECT_TRUE(r.complete) << r.message;
    auto bytes = readFileBytes(r.path);
    ASSERT_EQ(bytes.size(), 1280u);
    // Byte 600 is in the second cluster (bytes 512 to 1023), so 'b' from cluster 20 shows the
    // chain was followed. Byte 1279 is in the half-used third cluster, 11.
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[600], 'b');
    EXPECT_EQ(bytes[1279], 'c');

    r = s.parser.extractEntry(p.at("contig.bin"), out.path());
    // Not complete, yet all 1500 bytes are written. Cluster 31, bytes 512 to 1023 and so byte 700,
    // is zeros, and cluster 32 keeps its 'z'.
    EXPECT_FALSE(r.complete);
    bytes = readFileBytes(r.path);
    ASSERT_EQ(bytes.size(), 1500u);
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(bytes[700], 0);
    EXPECT_EQ(bytes[1499], 'z');

    r = s.parser.extractEntry(p.at("loop.bin"), out.path());  // ends: lookups are bounded
    EXPECT_LE(readFileBytes(r.path).size(), 512u * 50);
    // A chain that ends before the file's size marks the file as damaged; unreadable
    // sectors and a contiguous file cut by the volume's end do not.
    EXPECT_FALSE(s.parser.isCorrupt(p.at("short.bin")));
    r = s.parser.extractEntry(p.at("short.bin"), out.path());
    EXPECT_FALSE(r.complete);
    // What the chain gave, then zeros in the place of what it lost.
    bytes = readFileBytes(r.path);
    // Clusters 50 and 51 give bytes 0 to 1023; bytes 1024 to 2047 are zero fill.
    ASSERT_EQ(bytes.size(), 4u * 512);
    EXPECT_TRUE(std::all_of(bytes.begin() + 2 * 512, bytes.end(), [](std::uint8_t b) { return b == 0; }));
    // Extraction is what set the corrupt mark.
    EXPECT_TRUE(s.parser.isCorrupt(p.at("short.bin")));
    EXPECT_FALSE(s.parser.isCorrupt(p.at("chain.bin")));
    EXPECT_FALSE(s.parser.isCorrupt(p.at("contig.bin")));

    r = s.parser.extractEntry(p.at("huge.bin"), out.path());  // cut at the volume's end
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(readFileBytes(r.path).size(), 8u * 512);
    EXPECT_FALSE(s.parser.isCorrupt(p.at("huge.bin")));
    // A broken chain of a file larger than the whole volume is no call for a terabyte of zeros.
    r = s.parser.extractEntry(p.at("hugechain.bin"), out.path());
    EXPECT_FALSE(r.complete);
    // Only the two clusters the chain gave are written, with no zero fill up to the file's size.
    EXPECT_EQ(readFileBytes(r.path).size(), 2u * 512);

    // readEntry streams the same bytes into memory; a full sink ends the read.
    {
        MemorySink all(1 << 20);
        const ReadEntryResult whole = s.parser.readEntry(p.at("chain.bin"), all);
        EXPECT_TRUE(whole.found && whole.complete && !whole.sinkFailed) << whole.message;
        EXPECT_EQ(whole.bytes, 1280u);
        ASSERT_EQ(all.bytes().size(), 1280u);
        EXPECT_EQ(all.bytes()[600], 'b');
        // A 700-byte sink fills up during the second cluster. The read then stops with sinkFailed
        // set, and the sink holds the first 700 bytes unchanged.
        MemorySink part(700);
        const ReadEntryResult cut = s.parser.readEntry(p.at("chain.bin"), part);
        EXPECT_TRUE(cut.found);
        EXPECT_FALSE(cut.complete);
        EXPECT_TRUE(cut.sinkFailed);
        EXPECT_TRUE(std::equal(part.bytes().begin(), part.bytes().end(), all.bytes().begin()));
        MemorySink contig(1 << 20);
        const ReadEntryResult holey = s.parser.readEntry(p.at("contig.bin"), contig);
        EXPECT_FALSE(holey.complete);  // the unreadable cluster is zeros at its place
        EXPECT_EQ(contig.bytes().size(), 1500u);
        // kNoEntry names no entry, so nothing is found.
        EXPECT_FALSE(s.parser.readEntry(kNoEntry, contig).found);
    }

    // A reformatted drive: no FAT lookups, the file is read on from its first cluster.
    s.parser.driveFormatted = true;
    r = s.parser.extractEntry(p.at("chain.bin"), out.path());
    bytes = readFileBytes(r.path);
    ASSERT_EQ(bytes.size(), 1280u);
    EXPECT_EQ(bytes[600], 'c');
    s.parser.driveFormatted = false;

    // Size 0 and cluster 0 give an empty file, and that counts as complete.
    r = s.parser.extractEntry(p.at("empty.txt"), out.path());
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(readFileBytes(r.path).empty());
}

// The parsers' own records are shown as "DUMMY ENTRY" (the root) and "ORPHAN ENTRY";
// a real file with one of those names is an ordinary entry all the same: listed at its
// place and on the top level, deleted when it is, and extracted under its name.
TEST(FatSyntheticNames, RealEntriesNamedLikeTheParsersOwnAreOrdinary) {
    // exFAT, built here: a live "DUMMY ENTRY" and a deleted "ORPHAN ENTRY" at the root,
    // and a live "ORPHAN ENTRY" in a folder.
    MiniVolume ex;
    ex.chain({2});
    std::vector<std::uint8_t> root;
    auto add = [&](const SetSpec& s) {
        auto b = entrySet(s);
        root.insert(root.end(), b.begin(), b.end());
    };
    // DUMMY ENTRY is a real 300-byte contiguous file in cluster 10, filled with 'd'.
    add({.name = u16("DUMMY ENTRY"), .firstCluster = 10, .size = 300, .flags = 3});
    // Deleted and contiguous over clusters 12 and 13: 700 bytes, 512 'o' from cluster 12 then 188
    // 'p' from cluster 13.
    add({.type = 0x05, .name = u16("ORPHAN ENTRY"), .firstCluster = 12, .size = 700, .flags = 3});
    add({.attributes = 0x10, .name = u16("Sub"), .firstCluster = 20, .size = 512, .flags = 3});
    ex.put(ex.at(2), root);
    ex.put(ex.at(20), entrySet({.name = u16("ORPHAN ENTRY"), .firstCluster = 30, .size = 100, .flags = 3}));
    ex.fill(10, 'd');
    ex.fill(12, 'o');
    ex.fill(13, 'p');
    ex.fill(30, 's');
    // FAT16, a fixture whose long file name is changed in memory.
    auto fat = readFileBytes(fixtureImage("fat16_tree"));
    // The call must report exactly one long name rewritten in the FAT16 image.
    ASSERT_EQ(patchFatLongName(fat, "A long file name with spaces.txt", u"ORPHAN ENTRY"), 1);

    ScratchDir out;
    // Expected bytes are written to a file so their hash can be compared with sha256OfFile of the
    // extracted file.
    auto shaOf = [&](const std::vector<std::uint8_t>& bytes) {
        const std::string path = out.file("expected.bin");
        writeFileBytes(path, bytes);
        return sha256OfFile(path);
    };
    // Gives n bytes of first up to split, then second. fill(700, 512, 'o', 'p') is 512 'o'
    // followed by 188 'p'.
    auto fill = [](std::size_t n, std::size_t split, char first, char second) {
        std::vector<std::uint8_t> b(n, std::uint8_t(first));
        std::fill(b.begin() + std::ptrdiff_t(split), b.end(), std::uint8_t(second));
        return b;
    };
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* image;
        std::string kind, sizeText, path;
        bool deleted;
        std::string sha256;
    };
    const Case cases[] = {
        {"exFAT live file DUMMY ENTRY", &ex.img, "fat64", "1  MB", "DUMMY ENTRY", false, shaOf(fill(300, 300, 'd', 'd'))},
        {"exFAT deleted file ORPHAN ENTRY", &ex.img, "fat64", "1  MB", "ORPHAN ENTRY", true, shaOf(fill(700, 512, 'o', 'p'))},
        {"exFAT live file ORPHAN ENTRY in a folder", &ex.img, "fat64", "1  MB", "Sub/ORPHAN ENTRY", false,
         shaOf(fill(100, 100, 's', 's'))},
        {"FAT16 live file ORPHAN ENTRY", &fat, "fat16", "8  MB", "ORPHAN ENTRY", false,
         "f742f9e4cb3b9e9ef8b2e52720f51d56b154d742154987d87f415202ff596bb5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryReadSeek source(*c.image);
        // createParser picks the parser from the kind string: "fat64" for exFAT and "fat16" for
        // the fixture.
        auto parser = createParser(c.kind);
        ASSERT_TRUE(parser);
        parser->view = VolumeView(source, 0);
        parser->volume.FILE_SYSTEM = c.kind;
        parser->volume.VOLUME_SIZE = c.sizeText;
        ASSERT_TRUE(parser->runScan(ScanMode::Standard));

        std::map<std::string, EntryRef> paths;
        // Depth-first walk with an explicit stack. The cap of 10000 paths ends it even if folders
        // refer to each other in a cycle.
        std::vector<std::pair<EntryRef, std::string>> stack{{parser->volumeRoot(), ""}};
        while (!stack.empty() && paths.size() < 10000) {
            auto [dir, prefix] = stack.back();
            stack.pop_back();
            for (EntryRef e = parser->firstChild(dir); e != kNoEntry; e = parser->nextSibling(e)) {
                const std::string p = prefix + parser->name(e);
                paths.emplace(p, e);
                if (parser->isDirectory(e)) stack.emplace_back(e, p + "/");
            }
        }
        ASSERT_TRUE(paths.count(c.path));
        const EntryRef ref = paths.at(c.path);
        EXPECT_FALSE(parser->isDirectory(ref));
        EXPECT_EQ(parser->isDeleted(ref), c.deleted);
        // A real file named ORPHAN ENTRY is not an orphan.
        EXPECT_FALSE(parser->isOrphan(ref));
        // Root-level files must show up in topLevel exactly once, under their own name and deleted
        // state.
        if (c.path.find('/') == std::string::npos) {
            int shown = 0;
            for (const TopLevelEntry& t : parser->topLevel().entries) {
                if (t.ref != ref) continue;
                ++shown;
                EXPECT_EQ(t.name, c.path);
                EXPECT_FALSE(t.directory);
                EXPECT_EQ(t.deleted, c.deleted);
            }
            EXPECT_EQ(shown, 1);
        }
        ScratchDir dest;
        const ExtractResult r = parser->extractEntry(ref, dest.path());
        ASSERT_TRUE(r.created) << r.message;
        EXPECT_TRUE(r.complete) << r.message;
        // The extracted file takes the entry's own name, the last path component, inside the
        // destination.
        EXPECT_EQ(r.path, dest.file(c.path.substr(c.path.rfind('/') + 1)));
        EXPECT_EQ(sha256OfFile(r.path), c.sha256);
    }
}

TEST(Fat64Advanced, FinderCounts) {
    MiniVolume v;
    // Ten sectors from 100 KiB on, each starting with eight all-ones bytes, for the heap finder to
    // report.
    for (std::uint64_t k = 0; k < 10; ++k) put64(v.img, 100 * 1024 + k * 512, ~0ull);  // ten heap-like sectors
    // Three more FAT signatures at 4 KiB steps after the real FAT at kFat, four in all.
    for (std::uint64_t k = 1; k <= 3; ++k) {                                           // three more FAT copies
        put32(v.img, v.kFat + k * 4096, 0xFFFFFFF8);
        put32(v.img, v.kFat + k * 4096 + 4, 0xFFFFFFFF);
    }
    // 0x0FFFFFF8 begins a FAT32 FAT and must not be counted.
    put32(v.img, 200 * 1024, 0x0FFFFFF8);  // FAT32's signature is no exFAT FAT
    put32(v.img, 200 * 1024 + 4, 0xFFFFFFFF);
    Scanned s(v.img);
    // attachView lets the finders read the view without a scan having run.
    s.parser.attachView();
    // The argument caps how many FATs are returned. 3 gives three, 0 here also gives three, and 10
    // gives all four with the real FAT first.
    EXPECT_EQ(s.parser.findFats(3).size(), 3u);
    EXPECT_EQ(s.parser.findFats(0).size(), 3u);
    EXPECT_EQ(s.parser.findFats(10).size(), 4u);
    EXPECT_EQ(s.parser.foundFats().front(), v.kFat);
    EXPECT_EQ(s.parser.findHeapOffsets(3).size(), 4u);
    EXPECT_EQ(s.parser.findHeapOffsets(20).size(), 10u);

    // The boot heap offset replaces the first heap position; with no cluster shift
    // chosen the boot sector's is used.
    const AdvancedCandidates found = s.parser.findAdvanced(3);
    const auto& texts = found.entries;
    EXPECT_EQ(s.parser.foundHeaps().size(), 4u);
    EXPECT_EQ(s.parser.foundHeaps().front(), v.kHeap);
    EXPECT_EQ(texts.front(), "FAT64_ENTRY:0");
    EXPECT_EQ(texts.back(), "HEAP_OFFSET_ENTRY:3");
    EXPECT_EQ(found.heapOffsets, (std::vector<std::string>{"HEAP_OFFSET_ENTRY:0", "HEAP_OFFSET_ENTRY:1", "HEAP_OFFSET_ENTRY:2",
                                                           "HEAP_OFFSET_ENTRY:3"}));
    // The boot sector's cluster shift (0 here) leads the shift choices.
    EXPECT_EQ(found.sectorsPerCluster, (std::vector<std::string>{"0", "8", "9", "10", "11"}));
}

// ---- fixtures ---------------------------------------------------------------

struct ManifestLine {
    // One fixture manifest line: whether the item is deleted, whether it is a folder, size,
    // sha256, path and the Unix mtime and atime.
    bool deleted = false, dir = false;
    std::uint64_t size = 0;
    std::string sha, path;
    std::int64_t mtime = 0, atime = 0;
};

std::vector<ManifestLine> readManifest(const std::string& name) {
    std::vector<ManifestLine> out;
    // Field order: state, kind, size, sha256, mtime, atime, path. Lines without exactly seven
    // fields are skipped, and a non-numeric number field makes stoull or stoll throw.
    for (const std::vector<std::string>& f : kelvara::test::manifestFields(name)) {
        if (f.size() != 7) continue;
        out.push_back({f[0] == "deleted", f[1] == "d", std::stoull(f[2]), f[3], f[6], std::stoll(f[4]), std::stoll(f[5])});
    }
    return out;
}

struct FixtureScan {
    FileReadSeek source;
    // Built through the factory by the name "exFat", while FILE_SYSTEM below is set to "fat64".
    std::unique_ptr<VolumeParser> parser = createParser("exFat");
    explicit FixtureScan(const std::string& name) {
        EXPECT_TRUE(source.open(fixtureImage(name)));
        parser->view = VolumeView(source, 0);
        parser->volume.FILE_SYSTEM = "fat64";
        // The byte count shifted right by 20 gives whole MiB; any part of a MiB is dropped.
        parser->volume.VOLUME_SIZE = std::to_string(source.byteSize() >> 20) + "  MB";
    }
    std::map<std::string, EntryRef> paths(bool stripOrphan = false) const {
        std::map<std::string, EntryRef> out;
        walk(parser->volumeRoot(), "", out, stripOrphan, 0);
        return out;
    }
    void walk(EntryRef dir, const std::string& prefix, std::map<std::string, EntryRef>& out, bool strip, int depth) const {
        if (depth > 64) return;
        for (EntryRef c = parser->firstChild(dir); c != kNoEntry; c = parser->nextSibling(c)) {
            // With strip set, the top-level ORPHAN ENTRY node adds no path segment. Its children
            // are then listed as if at the root, matching manifest paths.
            const bool orphan = strip && depth == 0 && parser->name(c) == "ORPHAN ENTRY";
            const std::string p = orphan ? "" : prefix + parser->name(c);
            // A path reached twice fails, for example once at the root and once under the orphan
            // node.
            if (!orphan && !out.emplace(p, c).second) ADD_FAILURE() << "listed twice: " << p;
            if (parser->hasChildren(c)) walk(c, orphan ? "" : p + "/", out, strip, depth + 1);
        }
    }
};

struct Stat {
    std::int64_t mtime, atime;
};
// Reads the POSIX st_mtim and st_atim fields, keeping whole seconds only.
Stat statTimes(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_mtim.tv_sec, st.st_atim.tv_sec};
}

// Every manifest entry is listed with its kind, deleted state and size, and every
// file is written byte-identical with its times; deleted files too, where the
// listed expectation (fully intact, or only the first cluster) says so.
void checkFixture(FixtureScan& s, const std::string& manifest, bool stripOrphan,
                  const std::map<std::string, std::uint64_t>& firstClusterOnly = {}) {
    const auto found = s.paths(stripOrphan);
    ScratchDir out;
    int n = 0;
    for (const auto& m : readManifest(manifest)) {
        SCOPED_TRACE(m.path);
        auto it = found.find(m.path);
        ASSERT_NE(it, found.end());
        const EntryRef e = it->second;
        EXPECT_EQ(s.parser->isDirectory(e), m.dir);
        EXPECT_EQ(s.parser->isDeleted(e), m.deleted);
        if (m.dir) continue;
        EXPECT_EQ(s.parser->size(e), m.size);
        // Each file gets its own numbered folder, so files with equal names from different folders
        // do not overwrite each other.
        const std::string folder = out.file(std::to_string(n++));
        ASSERT_TRUE(platform::makeDirectories(folder));
        const auto r = s.parser->extractEntry(e, folder);
        ASSERT_TRUE(r.created) << r.message;
        // For files listed with a byte count, only that prefix comes from disk. Everything after
        // it must be zeros, and no hash is checked.
        if (auto cut = firstClusterOnly.find(m.path); cut != firstClusterOnly.end()) {
            // The chain gives that many bytes; the rest is zeros in its place.
            EXPECT_FALSE(r.complete);
            const auto got = readFileBytes(r.path);
            ASSERT_EQ(got.size(), m.size);
            EXPECT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(cut->second), got.end(), [](std::uint8_t b) { return b == 0; }));
            continue;
        }
        EXPECT_TRUE(r.complete) << r.message;
        // Compared against the manifest's Unix seconds; an atime of 1001 is expected on disk as
        // 1000.
        const Stat t = statTimes(r.path);  // before reading it moves the access time
        EXPECT_EQ(t.mtime, m.mtime);
        // The manifest has the driver's in-memory access time; the disk keeps it in
        // 2-second steps.
        EXPECT_EQ(t.atime, m.atime - m.atime % 2);
        EXPECT_EQ(sha256OfFile(r.path), m.sha);
    }
}

TEST(Fat64Fixtures, StandardScanListsAndRecoversEverything) {
    struct Case {
        const char* image;
        std::map<std::string, std::uint64_t> firstClusterOnly;
    };
    // exfat-fuse clears the FAT chain of a deleted fragmented file; its clusters are
    // guessed from its first one through the free clusters after it, and here that
    // guess is right: the live file it was interleaved with is skipped.
    const Case cases[] = {{"exfat_c4k", {}}, {"exfat_c512", {}}, {"exfat_c32k", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        FixtureScan s(c.image);
        ASSERT_TRUE(s.parser->runScan(ScanMode::Standard));
        checkFixture(s, c.image, false, c.firstClusterOnly);
    }
}

TEST(Fat64Fixtures, TopLevelOfTheResultsTree) {
    FixtureScan s("exfat_c4k");
    ASSERT_TRUE(s.parser->runScan(ScanMode::Standard));
    const TopLevel whole = s.parser->topLevel();
    EXPECT_TRUE(whole.built);
    EXPECT_EQ(whole.rootData, 0);
    std::map<std::string, TopLevelEntry> top;
    for (const TopLevelEntry& e : whole.entries) top.emplace(e.name, e);
    std::size_t expected = 0;
    for (const auto& m : readManifest("exfat_c4k")) {
        if (m.path.find('/') != std::string::npos) continue;
        ++expected;
        SCOPED_TRACE(m.path);
        ASSERT_TRUE(top.count(m.path));
        const TopLevelEntry& e = top.at(m.path);
        EXPECT_EQ(e.deleted, m.deleted);
        EXPECT_EQ(e.directory, m.dir);
        // Folders are listed expanded and files are not.
        EXPECT_EQ(e.expanded, m.dir);
        EXPECT_EQ(s.parser->name(e.ref), m.path);
        EXPECT_FALSE(s.parser->isOrphan(e.ref));
    }
    // No top-level entries beyond the manifest's root-level ones.
    EXPECT_EQ(top.size(), expected);
}

TEST(Fat64Fixtures, AdvancedScanOfAWipedBootSector) {
    {
        FixtureScan s("exfat_wiped");
        ASSERT_TRUE(s.parser->runScan(ScanMode::Standard));
        // The standard scan depends on the boot sector, so with it wiped the scan only reports the
        // format message.
        EXPECT_EQ(s.parser->diagnostics.texts(), std::vector<std::string>{"Selected Drive is not in exFat Format"});
    }
    // The heap of the intact copy is where the advanced scan has to look.
    std::uint64_t heap = 0;
    {
        FixtureScan intact("exfat_c512");
        // The factory returns a VolumeParser; the cast reaches Fat64Class's finder and geometry
        // methods.
        auto& p = static_cast<Fat64Class&>(*intact.parser);
        p.attachView();
        ASSERT_TRUE(p.checkBootSector());
        // The heap byte offset read from the intact boot sector. The wiped image's candidates must
        // include it.
        heap = p.bootHeapOffset();
    }
    FixtureScan s("exfat_wiped");
    auto& p = static_cast<Fat64Class&>(*s.parser);
    AdvancedChoice choice;
    choice.clusterShift = 0;  // 512-byte clusters
    // findAdvanced must run before foundHeaps and applyAdvanced, which work on the candidates it
    // found.
    auto texts = p.findAdvanced(choice.maxFileSystems).entries;
    ASSERT_FALSE(texts.empty());
    const auto& heaps = p.foundHeaps();
    const auto at = std::find(heaps.begin(), heaps.end(), heap);
    ASSERT_NE(at, heaps.end());
    // heapOffset is an index into foundHeaps, not a byte offset.
    choice.heapOffset = int(at - heaps.begin());
    p.applyAdvanced(choice);
    ASSERT_TRUE(p.runScan(ScanMode::Advanced));
    EXPECT_EQ(p.name(p.volumeRoot()), "DUMMY ENTRY");
    // Strip is set because the recovered entries hang under ORPHAN ENTRY. Only the first 512-byte
    // cluster of the deleted fragmented file comes back.
    checkFixture(s, "exfat_wiped", true, {{"gone_fragmented_file.bin", 512}});
    // The entries past the root's first cluster hang under ORPHAN ENTRY, never red.
    bool orphanShown = false;
    EntryRef orphanNode = kNoEntry;
    for (const TopLevelEntry& e : p.topLevel().entries)
        if (e.name == "ORPHAN ENTRY") orphanShown = !e.deleted, orphanNode = e.ref;
    EXPECT_TRUE(orphanShown);
    // Those entries (and what lies below them) are orphans; the node itself is not.
    ASSERT_NE(orphanNode, kNoEntry);
    EXPECT_FALSE(p.isOrphan(orphanNode));
    std::size_t orphans = 0;
    // Each child of the orphan node must be an orphan and a guess, and so must each of its
    // children.
    for (EntryRef c = p.firstChild(orphanNode); c != kNoEntry; c = p.nextSibling(c)) {
        EXPECT_TRUE(p.isOrphan(c)) << p.name(c);
        EXPECT_TRUE(p.isGuess(c)) << p.name(c);
        for (EntryRef g = p.firstChild(c); g != kNoEntry; g = p.nextSibling(g)) EXPECT_TRUE(p.isOrphan(g)) << p.name(g);
        ++orphans;
    }
    EXPECT_GT(orphans, 0u);
    // No top-level entry is itself an orphan.
    for (const TopLevelEntry& e : p.topLevel().entries) EXPECT_FALSE(p.isOrphan(e.ref)) << e.name;
}

// The choice made after the finders ran is the one the scan uses: heap offset
// candidate 2 (the heap of the wiped volume) rebuilds the tree, candidate 0 (an
// all-ones sector of a boot region) finds no data where the entries point.
TEST(Fat64Fixtures, TheHeapChosenAfterTheFindersIsTheOneScanned) {
    struct Case {
        int heap;
        bool recovered;
    } cases[] = {{2, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heap);
        FixtureScan s("exfat_wiped");
        auto& p = static_cast<Fat64Class&>(*s.parser);
        // At least three heap candidates, so index 2 exists.
        ASSERT_GT(p.findAdvanced(0).heapOffsets.size(), 2u);
        AdvancedChoice choice;
        choice.clusterShift = 0;
        choice.heapOffset = c.heap;
        p.applyAdvanced(choice);
        ASSERT_TRUE(p.runScan(ScanMode::Advanced));
        // The scanned heap is the chosen candidate's offset, which shows applyAdvanced took
        // effect.
        EXPECT_EQ(p.heapOffset(), p.foundHeaps()[std::size_t(c.heap)]);
        EXPECT_EQ(p.clusterSize(), 512u);
        // The file is listed with either heap; only its content tells a right heap from a wrong
        // one.
        const auto found = s.paths(true);
        auto it = found.find("root_file_number_0.txt");
        ASSERT_NE(it, found.end());
        ScratchDir out;
        const auto r = p.extractEntry(it->second, out.path());
        ASSERT_TRUE(r.created);
        std::string sha;
        for (const auto& m : readManifest("exfat_wiped"))
            if (m.path == "root_file_number_0.txt") sha = m.sha;
        // The hash matches only for candidate 2.
        EXPECT_EQ(sha256OfFile(r.path) == sha, c.recovered);
    }
}

TEST(Fat64Fixtures, AdvancedScanOfAnIntactVolumeUsesItsBootGeometry) {
    FixtureScan s("exfat_c512");
    auto& p = static_cast<Fat64Class&>(*s.parser);
    ASSERT_FALSE(p.findAdvanced(0).entries.empty());
    // A default AdvancedChoice keeps the boot sector's geometry, which gives 512-byte clusters.
    p.applyAdvanced({});
    ASSERT_TRUE(p.runScan(ScanMode::Advanced));
    EXPECT_EQ(p.clusterSize(), 512u);
    checkFixture(s, "exfat_c512", true, {{"gone_fragmented_file.bin", 512}});
}

}  // namespace

namespace {

// The results page gives recycled files back their names from the $I files, through
// this parser's extraction and renaming.
TEST(Fat64Recycle, ResultsPageRestoresTheDeletedFilesName) {
    MiniVolume v;
    v.chain({2});
    // Attributes 0x16: hidden, system and directory.
    v.put(v.at(2), entrySet({.attributes = 0x16, .name = u16("$RECYCLE.BIN"), .firstCluster = 3, .size = 512, .flags = 3}));
    v.put(v.at(3), entrySet({.attributes = 0x10, .name = u16("S-1-5-21-1"), .firstCluster = 4, .size = 512, .flags = 3}));
    const std::string original = "C:\\Users\\me\\report.txt";
    std::vector<std::uint8_t> index(28 + 2 * (original.size() + 1), 0);
    put64(index, 0, 2);
    put64(index, 8, 5);
    put32(index, 24, std::uint32_t(original.size() + 1));
    // Each ASCII byte becomes one UTF-16 unit; the terminating unit stays zero.
    for (std::size_t i = 0; i < original.size(); ++i) put16(index, 28 + 2 * i, std::uint8_t(original[i]));
    // $I123456.txt and $R123456.txt share the suffix that pairs the record with the file's data.
    std::vector<std::uint8_t> user = entrySet({.name = u16("$I123456.txt"), .firstCluster = 5, .size = index.size(), .flags = 3});
    auto r = entrySet({.name = u16("$R123456.txt"), .firstCluster = 6, .size = 5, .flags = 3});
    user.insert(user.end(), r.begin(), r.end());
    v.put(v.at(4), user);
    v.put(v.at(5), index);
    v.put(v.at(6), {'h', 'e', 'l', 'l', 'o'});
    ScratchDir dir;
    writeFileBytes(dir.file("recycle.img"), v.img);

    // runCli runs the command-line tool on the saved image, listing the S-1-5-21-1 folder under
    // the ROOT label.
    const auto listed = runCli(
        {"list", dir.file("recycle.img"), "--start-sector", "0", "--fs", "exFat", "--path", "ROOT/$RECYCLE.BIN/S-1-5-21-1"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("report.txt"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("$R123456.txt"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("$I123456.txt"), std::string::npos) << listed.out;
}

}  // namespace
