// Names of deleted files kept in the slack of folders' $I30 indexes: the entries that
// are believable in every field are listed as deleted in their folder, with the data of
// their record when it still is their file's, and with nothing when it is not. Noise in
// the slack is never listed.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "NtfsScanSupport.h"
#include "fs/ntfs/NtfsIndexSlack.h"

using namespace kelvara;
using namespace kelvara::test::ntfs_scan;
using kelvara::test::ScratchDir;

// For each manifest line of the fixture, the listed entry must match its deleted and folder flags
// and, for files, its size. Files whose manifest hash is "-" must read as nothing and refuse
// extraction. All others must read whole, hash to the manifest's SHA-256 and extract completely.
TEST(NtfsIndexSlack, DeletedNamesAreListedWithTheirDataWhileTheirRecordsAreTheirs) {
    MemoryScan scan("ntfs_slack");
    // The streamed message is only built when the expectation fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(scan.listing.duplicates.empty()) << scan.listing.duplicates.front();
    int withData = 0, gone = 0;
    for (const ManifestLine& m : readManifest("ntfs_slack")) {
        SCOPED_TRACE(m.path);
        // at() gives kNoEntry for any path the scan did not list, and the assertion below then
        // fails this manifest line alone.
        const EntryRef ref = scan.at(m.path);
        ASSERT_NE(ref, kNoEntry);
        EXPECT_EQ(scan.parser.isDeleted(ref), m.deleted);
        EXPECT_EQ(scan.parser.isDirectory(ref), m.directory);
        if (m.directory) continue;
        EXPECT_EQ(scan.parser.size(ref), m.size);
        ReadEntryResult r;
        // shaOf reads through readEntry, hashes the bytes and copies the read's result into r, so
        // r describes this same read.
        const std::string sha = scan.shaOf(ref, &r);
        ScratchDir out;
        const ExtractResult saved = scan.parser.extractEntry(ref, out.path());
        // A manifest hash of "-" marks a file with no expected data.
        if (m.sha == "-") {
            // Its record holds another file now: no bytes of that file are handed out.
            ++gone;
            EXPECT_FALSE(r.found);
            EXPECT_FALSE(r.complete);
            EXPECT_EQ(r.bytes, 0u);
            EXPECT_EQ(scan.parser.dataOrigin(ref), DataOrigin::Overwritten);
            EXPECT_EQ(scan.parser.marks(ref), "overwritten");
            EXPECT_FALSE(saved.created);
            EXPECT_NE(saved.message.find(scan.parser.name(ref)), std::string::npos) << saved.message;
            const EntryTimesUtc t = scan.parser.times(ref);
            ASSERT_TRUE(t.modified.has_value());
            EXPECT_GT(t.modified->seconds, 1700000000);  // the key's own time, when the file was made
            continue;
        }
        EXPECT_EQ(sha, m.sha);
        EXPECT_TRUE(r.found && r.complete) << r.message;
        EXPECT_TRUE(saved.created && saved.complete) << saved.message;
        if (m.deleted) ++withData;
    }
    // The fixture has exactly four deleted names whose records now belong to other files, and at
    // least fourteen deleted names that still read their own data.
    EXPECT_EQ(gone, 4);
    EXPECT_GE(withData, 14);
    // Nothing else in Many is deleted: the live names still in the slack are not listed
    // twice, and the slack yields no noise.
    int deletedInMany = 0, deletedExpected = 0;
    // rfind with position 0 can only match at the start, so this counts listed paths beginning
    // with "Many/".
    for (const auto& [path, ref] : scan.listing.byPath)
        if (path.rfind("Many/", 0) == 0 && scan.parser.isDeleted(ref)) ++deletedInMany;
    for (const ManifestLine& m : readManifest("ntfs_slack"))
        if (m.deleted && m.path.rfind("Many/", 0) == 0) ++deletedExpected;
    // Equal counts mean the scan lists no deleted name in Many beyond those in the manifest.
    EXPECT_EQ(deletedInMany, deletedExpected);
}

// Each slack name here has a record that lives on under another name, one renamed into Moved and
// one reached from Other. The old name is deleted, yet its data comes from the record (Recorded)
// and matches the live name byte for byte.
TEST(NtfsIndexSlack, MovedAndUnlinkedNamesReadThroughTheLiveRecord) {
    MemoryScan scan("ntfs_slack");
    const struct {
        const char* oldName;
        const char* liveName;
    } cases[] = {
        {"Many/a_rather_long_file_name_for_the_index_17.txt", "Moved/renamed_17.txt"},
        {"Many/a_rather_long_file_name_for_the_index_19.txt", "Other/link_19.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldName);
        const EntryRef old = scan.at(c.oldName), live = scan.at(c.liveName);
        ASSERT_NE(old, kNoEntry);
        ASSERT_NE(live, kNoEntry);
        EXPECT_TRUE(scan.parser.isDeleted(old));
        EXPECT_FALSE(scan.parser.isDeleted(live));
        EXPECT_EQ(scan.parser.dataOrigin(old), DataOrigin::Recorded);
        EXPECT_EQ(scan.bytesOf(old), scan.bytesOf(live));
    }
}

// The deep scan may place recovered names in other folders, so deleted manifest entries are
// matched by file name alone, and each such name must be listed exactly once.
TEST(NtfsIndexSlack, DeepScanListsTheSameNamesInTheGuessedFolders) {
    MemoryScan scan("ntfs_slack", ScanMode::Deep);
    std::multimap<std::string, EntryRef> byName;
    for (const auto& [path, ref] : scan.listing.byPath) byName.emplace(scan.parser.name(ref), ref);
    for (const ManifestLine& m : readManifest("ntfs_slack")) {
        if (!m.deleted) continue;
        SCOPED_TRACE(m.path);
        // The file name is what follows the last slash; with no slash rfind gives npos, which plus
        // one wraps to 0 and keeps the whole path.
        const auto [it, end] = byName.equal_range(m.path.substr(m.path.rfind('/') + 1));
        ASSERT_EQ(std::distance(it, end), 1);
        const EntryRef ref = it->second;
        EXPECT_TRUE(scan.parser.isDeleted(ref));
        EXPECT_EQ(scan.parser.size(ref), m.size);
        ReadEntryResult r;
        const std::string sha = scan.shaOf(ref, &r);
        // A read must be complete exactly when the manifest gives a hash.
        EXPECT_EQ(r.complete, m.sha != "-") << r.message;
        if (m.sha != "-") {
            EXPECT_EQ(sha, m.sha);
        }
    }
}

namespace {

// An NTFS time in 100-nanosecond units; the four times of an entry get this value plus 0 to 3 so
// that each field can be told apart.
constexpr std::uint64_t kTime2024 = 133540000000000000ull;

// Little-endian writers, the byte order of NTFS structures.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An index entry of folder 64 naming record 80 (sequence 3) "name.txt".
std::vector<std::uint8_t> goodEntry(const std::u16string& name = u"name.txt") {
    // The key is a $FILE_NAME value: 0x42 bytes before the name and two bytes per UTF-16 unit. For
    // "name.txt" that is 0x42 + 16 = 0x52, and the entry (0x10 bytes of header plus the key,
    // rounded up to 8) is 0x68 bytes.
    const std::size_t key = 0x42 + 2 * name.size();
    std::vector<std::uint8_t> e((0x10 + key + 7) / 8 * 8, 0);
    // Record number in the low 48 bits, sequence number in the top 16.
    put64(e, 0, 80 | (std::uint64_t(3) << 48));
    // Entry length at 8 and key length at 0x0A; the flags at 0x0C stay 0, so there is no subnode
    // and no end mark.
    put16(e, 8, static_cast<std::uint16_t>(e.size()));
    put16(e, 0x0A, static_cast<std::uint16_t>(key));
    // The parent folder's reference opens the key: folder 64, sequence 1.
    put64(e, 0x10, 64 | (std::uint64_t(1) << 48));
    // Creation, modification, change and access times in that order, as the checks and the damage
    // cases below read them.
    for (int t = 0; t < 4; ++t) put64(e, 0x18 + 8 * t, kTime2024 + t);
    // Allocated size 4096, real size 1234, attribute flags 0x20, then the name's length in units,
    // namespace 1 and the UTF-16 name from 0x52.
    put64(e, 0x38, 4096);
    put64(e, 0x40, 1234);
    put32(e, 0x48, 0x20);
    e[0x50] = static_cast<std::uint8_t>(name.size());
    e[0x51] = 1;
    std::memcpy(e.data() + 0x52, name.data(), name.size() * 2);
    return e;
}

// Entries are checked against folder 64, and under these limits record 1000 is already past the
// $MFT.
const IndexSlackLimits kLimits{64, 1000};

}  // namespace

// One good entry parses to its fields. Each damage below changes one field of a fresh copy, and
// every damaged copy must be refused.
TEST(NtfsIndexSlack, OnlyEntriesBelievableInEveryFieldAreTaken) {
    IndexSlackName n;
    {
        const auto e = goodEntry();
        ASSERT_TRUE(parseSlackEntry(e, kLimits, n));
        EXPECT_EQ(n.record, 80u);
        EXPECT_EQ(n.sequence, 3u);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(n.name), n.nameUnits), u"name.txt");
        EXPECT_EQ(n.realSize, 1234u);
        EXPECT_EQ(n.created, kTime2024);
        EXPECT_EQ(n.modified, kTime2024 + 1);
        EXPECT_EQ(n.accessed, kTime2024 + 3);
        EXPECT_FALSE(n.directory);
        // The reported length is the whole entry, 0x68 for "name.txt", so a caller can step to
        // whatever follows it.
        EXPECT_EQ(n.length, e.size());
    }
    using Damage = std::function<void(std::vector<std::uint8_t>&)>;
    const struct {
        const char* what;
        Damage damage;
    } broken[] = {
        {"entry length off by 8", [](auto& e) { put16(e, 8, static_cast<std::uint16_t>(e.size() + 8)); }},
        {"entry length zero", [](auto& e) { put16(e, 8, 0); }},
        {"key length not the name's", [](auto& e) { put16(e, 0x0A, 0x44 + 2 * 8); }},
        {"the node's end mark", [](auto& e) { put16(e, 0x0C, 2); }},
        {"an unknown flag", [](auto& e) { put16(e, 0x0C, 4); }},
        {"a subnode the length has no room for", [](auto& e) { put16(e, 0x0C, 1); }},
        {"an unknown namespace", [](auto& e) { e[0x51] = 4; }},
        {"a DOS alias", [](auto& e) { e[0x51] = 2; }},
        {"no name", [](auto& e) { e[0x50] = 0; }},
        {"a name longer than its key", [](auto& e) { e[0x50] = 9; }},
        {"a separator in the name", [](auto& e) { e[0x52] = '/'; }},
        {"a NUL in the name", [](auto& e) { e[0x54] = 0; }},
        {"a control character in the name", [](auto& e) { e[0x54] = 0x07; }},
        {"another folder's entry", [](auto& e) { put64(e, 0x10, 65); }},
        {"a record past the $MFT", [](auto& e) { put64(e, 0, 1000); }},
        {"record 0", [](auto& e) { put64(e, 0, std::uint64_t(3) << 48); }},
        {"no creation time", [](auto& e) { put64(e, 0x18, 0); }},
        {"a change time before 1980", [](auto& e) { put64(e, 0x28, 100000000000000000ull); }},
        {"an access time after 2100", [](auto& e) { put64(e, 0x30, 160000000000000000ull); }},
        {"cut short", [](auto& e) { e.resize(0x50); }},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        auto e = goodEntry();
        b.damage(e);
        // n is reused across cases; only the refusal is checked.
        EXPECT_FALSE(parseSlackEntry(e, kLimits, n));
    }
}

// Entries inside the node's used area are skipped, and so are entries cut by the block's end; only
// the stale entry after the used area is reported.
TEST(NtfsIndexSlack, OnlyTheSlackOfANodeIsSearched) {
    // A node at 0x18 of a 4 KiB block: entries from 0x40, 0x100 bytes used.
    std::vector<std::uint8_t> block(4096, 0);
    // The node's offsets count from its header at 0x18: entries start at 0x18 + 0x28 = 0x40 and
    // the used area ends at 0x18 + 0x128 = 0x140.
    put32(block, 0x18, 0x28);
    put32(block, 0x1C, 0x28 + 0x100);
    put32(block, 0x20, 4096 - 0x18);
    const auto inUse = goodEntry(u"live.txt"), stale = goodEntry(u"deleted.txt");
    std::memcpy(block.data() + 0x40, inUse.data(), inUse.size());
    // Placed at 0x188, past the used end of 0x140, so it lies in the slack.
    std::memcpy(block.data() + 0x40 + 0x100 + 0x48, stale.data(), stale.size());
    std::memcpy(block.data() + 4096 - 0x30, stale.data(), 0x30);  // cut by the block's end
    std::vector<std::u16string> found;
    forEachSlackName(block, 0x18, kLimits, [&](const IndexSlackName& n) {
        found.emplace_back(reinterpret_cast<const char16_t*>(n.name), n.nameUnits);
    });
    EXPECT_EQ(found, std::vector<std::u16string>{u"deleted.txt"});
    // A used size beyond the allocated one is no node.
    put32(block, 0x1C, 4096);
    found.clear();
    forEachSlackName(block, 0x18, kLimits, [&](const IndexSlackName&) { found.emplace_back(); });
    EXPECT_TRUE(found.empty());
}

TEST(NtfsIndexSlack, RandomSlackYieldsNothing) {
    // A fixed seed gives every run the same noise.
    std::mt19937_64 rng(21);
    std::vector<std::uint8_t> block(4096);
    int found = 0;
    for (int round = 0; round < 2000; ++round) {
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        put32(block, 0x18, 0x28);
        // A used size equal to the entries' offset leaves the whole node as slack to search.
        put32(block, 0x1C, 0x28);
        put32(block, 0x20, 4096 - 0x18);
        // Half the rounds keep a believable header in front of the noise.
        if (round % 2) {
            const auto e = goodEntry();
            // An 8-aligned offset from 0x40 up to 0x40 + 8 * 399 = 0xCB8. Only the entry's
            // 0x10-byte header is copied, so its key stays noise.
            const std::size_t at = 0x40 + 8 * (rng() % 400);
            std::memcpy(block.data() + at, e.data(), 0x10);
        }
        forEachSlackName(block, 0x18, kLimits, [&](const IndexSlackName&) { ++found; });
    }
    // Not one name may come out of all 2000 rounds.
    EXPECT_EQ(found, 0);
}
