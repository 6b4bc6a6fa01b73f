// Named $DATA streams over real volumes: each is listed beside its file as "file:stream"
// with the file's times and deleted state and the stream's own size, reads its own bytes
// (resident, non-resident, compressed, sparse), and is saved as file_stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "NtfsScanSupport.h"

using namespace kelvara;
using namespace kelvara::test::ntfs_scan;
using kelvara::test::ScratchDir;

namespace {

// A path counts as a stream as soon as it holds a colon anywhere, so "a:b" is a stream even at the
// volume's top level.
bool isStreamPath(const std::string& path) { return path.find(':') != std::string::npos; }

// Cuts at the first colon: "Docs/report.txt:Zone.Identifier" gives "Docs/report.txt"; a path
// without a colon comes back whole.
std::string fileOf(const std::string& streamPath) { return streamPath.substr(0, streamPath.find(':')); }

}  // namespace

// Each manifest line whose path has a colon is checked once per scan mode, for size, deleted state
// and content hash.
TEST(NtfsStreams, EveryStreamOfLiveAndDeletedFilesReadsItsOwnBytes) {
    for (const ScanMode mode : {ScanMode::Standard, ScanMode::Deep}) {
        MemoryScan scan("ntfs_ads", mode);
        std::multimap<std::string, EntryRef> byName;  // the deep scan guesses folders
        // A multimap keeps every entry that shares a name, so the deep-scan lookup below can tell
        // when a name is ambiguous.
        for (const auto& [path, ref] : scan.listing.byPath) byName.emplace(scan.parser.name(ref), ref);
        int streams = 0;
        for (const ManifestLine& m : readManifest("ntfs_ads")) {
            if (!isStreamPath(m.path)) continue;
            ++streams;
            SCOPED_TRACE(m.path);
            EntryRef ref = scan.at(m.path);
            if (mode == ScanMode::Deep) {
                // Only the last path component is matched. For "plain.txt:big" rfind returns npos,
                // and npos + 1 wraps to 0, so the whole path is used.
                const auto [it, end] = byName.equal_range(m.path.substr(m.path.rfind('/') + 1));
                // Exactly one entry may carry the name; two would make the chosen ref arbitrary.
                ASSERT_EQ(std::distance(it, end), 1);
                ref = it->second;
            }
            ASSERT_NE(ref, kNoEntry);
            EXPECT_FALSE(scan.parser.isDirectory(ref));
            EXPECT_EQ(scan.parser.isDeleted(ref), m.deleted);
            EXPECT_EQ(scan.parser.size(ref), m.size);
            ReadEntryResult r;
            // shaOf also fills r, so found, complete and the byte count below describe this same
            // read.
            EXPECT_EQ(scan.shaOf(ref, &r), m.sha);
            EXPECT_TRUE(r.found && r.complete) << r.message;
            EXPECT_EQ(r.bytes, m.size);
            // The deep scan found its entry by name, not by path, so the checks against the owning
            // file run only in the standard scan.
            if (mode != ScanMode::Standard) continue;
            // Beside the file, in its folder, with its times and deleted state.
            const EntryRef file = scan.at(fileOf(m.path));
            ASSERT_NE(file, kNoEntry);
            EXPECT_EQ(scan.parser.isDeleted(file), m.deleted);
            // Times are compared at whole seconds, and as the created display text.
            EXPECT_EQ(scan.parser.times(ref).modified->seconds, scan.parser.times(file).modified->seconds);
            EXPECT_EQ(scan.parser.formatTimes(ref).created, scan.parser.formatTimes(file).created);
            bool besideFile = false;
            // Walks forward from the file over consecutive siblings whose names hold a colon. The
            // first non-stream sibling ends the walk, so the stream must be in that unbroken run
            // right after its file.
            for (EntryRef c = scan.parser.nextSibling(file); c != kNoEntry && isStreamPath(scan.parser.name(c));
                 c = scan.parser.nextSibling(c))
                besideFile = besideFile || c == ref;
            EXPECT_TRUE(besideFile);
        }
        // The fixture's manifest holds ten stream lines, counted in each mode.
        EXPECT_EQ(streams, 10);
        // The files keep their own data, and the system's streams ($Secure:$SDS) are no files.
        for (const auto& [path, ref] : scan.listing.byPath) {
            const std::string name = scan.parser.name(ref);
            // A name that starts with '$' and holds a colon would be a system file's stream listed
            // as an entry.
            EXPECT_FALSE(name[0] == '$' && isStreamPath(name)) << path;
        }
    }
}

TEST(NtfsStreams, TheFixtureHoldsEveryKindOfStream) {
    // What the byte checks above go through: each way a stream can be stored.
    MemoryScan scan("ntfs_ads");
    const struct {
        const char* path;
        bool resident, compressed, sparse;
    } cases[] = {
        {"plain.txt:small", true, false, false},
        {"plain.txt:big", false, false, false},
        {"Packed/packed.txt:text", false, true, true},
        {"sparse.txt:holes", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path;
        // The EntryRef from at() doubles as the index into mftEntries(), which gives the record's
        // offset in the image.
        const MftEntry& e = scan.parser.mftEntries()[static_cast<std::size_t>(scan.at(path))];
        DataStream s;
        // 0x80 is the NTFS $DATA attribute type. The stream name passed is the text after the
        // colon, for example "holes".
        ASSERT_TRUE(scan.parser.loadStream(e.recordOffset, 0x80, path.substr(path.find(':') + 1), s));
        EXPECT_EQ(s.resident, c.resident);
        // Any bit in the low byte of the attribute flags counts as compressed.
        EXPECT_EQ((s.flags & 0xFF) != 0, c.compressed);
        // Sparse means at least one data run is marked sparse, that is, a hole with no clusters
        // behind it.
        EXPECT_EQ(std::any_of(s.runs.begin(), s.runs.end(), [](const DataRun& r) { return r.sparse; }), c.sparse);
    }
}

TEST(NtfsStreams, MainVolumeStreamIsListedAndTheFileKeepsItsData) {
    MemoryScan scan("ntfs_main");
    const EntryRef file = scan.at("ads.txt"), stream = scan.at("ads.txt:secret");
    ASSERT_NE(stream, kNoEntry);
    // The stream is listed directly after its file.
    EXPECT_EQ(scan.parser.nextSibling(file), stream);
    std::string hidden;
    // 200 copies of the 14-byte phrase make 2800 bytes.
    for (int i = 0; i < 200; ++i) hidden += "hidden stream ";
    EXPECT_EQ(scan.bytesOf(stream), hidden);
    EXPECT_EQ(scan.bytesOf(file), "the main stream\n");
    EXPECT_EQ(scan.parser.size(stream), hidden.size());
}

TEST(NtfsStreams, SavedAsFileUnderscoreStreamNumberedWhenTaken) {
    MemoryScan scan("ntfs_ads");
    struct Case {
        std::vector<std::string> saved;  // in this order, into one folder
        std::vector<std::string> names;  // the names they get there
    };
    // The colon becomes an underscore, and a name already taken gets " (2)" whichever of the two
    // was saved first.
    const Case cases[] = {
        {{"a:b"}, {"a_b"}},
        {{"a_b", "a:b"}, {"a_b", "a_b (2)"}},
        {{"a:b", "a_b"}, {"a_b", "a_b (2)"}},
        {{"Docs/report.txt:Zone.Identifier", "Docs/report.txt"}, {"report.txt_Zone.Identifier", "report.txt"}},
        {{"Docs:folder_note"}, {"Docs_folder_note"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder, so names left by earlier cases cannot cause the
        // numbering.
        ScratchDir out;
        for (std::size_t k = 0; k < c.saved.size(); ++k) {
            SCOPED_TRACE(c.saved[k]);
            const EntryRef ref = scan.at(c.saved[k]);
            ASSERT_NE(ref, kNoEntry);
            const ExtractResult r = scan.parser.extractEntry(ref, out.path());
            EXPECT_TRUE(r.created && r.complete) << r.message;
            EXPECT_EQ(r.path, out.file(c.names[k]));
            const auto bytes = kelvara::test::readFileBytes(r.path);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), scan.bytesOf(ref));
        }
    }
}

TEST(NtfsStreams, AStreamNamedLikeAPathStaysInTheOutputFolder) {
    // The stream "big" of plain.txt renamed on disk to "../" (same length).
    auto image = kelvara::test::readFileBytes(kelvara::test::fixtureImage("ntfs_ads"));
    // Both names are three UTF-16 units long, so the patch changes no length or offset in the
    // record.
    const std::u16string from = u"big", to = u"../";
    const auto* f = reinterpret_cast<const std::uint8_t*>(from.data());
    // Searches the raw image for the six bytes of "big" in UTF-16; the first match is overwritten
    // in place.
    const auto hit = std::search(image.begin(), image.end(), f, f + from.size() * 2);
    ASSERT_NE(hit, image.end());
    std::memcpy(&*hit, to.data(), to.size() * 2);
    MemoryScan scan(std::move(image), ScanMode::Standard);
    EntryRef ref = kNoEntry;
    // The stream is found by walking the root's children, not through at(), because its name
    // contains "../".
    for (EntryRef c = scan.parser.firstChild(scan.parser.volumeRoot()); c != kNoEntry; c = scan.parser.nextSibling(c))
        if (scan.parser.name(c) == "plain.txt:../") ref = c;
    ASSERT_NE(ref, kNoEntry);
    const std::string bytes = scan.bytesOf(ref);
    EXPECT_EQ(bytes.size(), 30000u);
    ScratchDir out;
    const ExtractResult r = scan.parser.extractEntry(ref, out.path());
    EXPECT_TRUE(r.created && r.complete) << r.message;
    // Both the colon and the slash turn into underscores while the dots stay, so "plain.txt:../"
    // is saved as "plain.txt_.._" inside out.
    EXPECT_EQ(r.path, out.file("plain.txt_.._"));
    const auto saved = kelvara::test::readFileBytes(r.path);
    EXPECT_EQ(std::string(saved.begin(), saved.end()), bytes);
}

TEST(NtfsStreams, CliCatWritesAStreamAndRefusesANameWithoutData) {
    const struct {
        const char* fixture;
        const char* path;
        int exitCode;
        std::string sha;
    } cases[] = {
        {"ntfs_ads", "ROOT/plain.txt:big", 0, "eb9b1c6866106972b5525bb98b505eaf21e74a1b19e993818c9781d3e7ac3d92"},
        {"ntfs_ads", "ROOT/gone.txt:two", 0, "f10d84e8510e86a0f6097d93f7a14a505486276c90917413ab94f0d27622d790"},
        {"ntfs_slack", "ROOT/Many/a_rather_long_file_name_for_the_index_13.txt", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = kelvara::test::runCli({"cat", kelvara::test::fixtureImage(c.fixture), "--volume", "--path", c.path});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // A path without data must leave stdout empty and name the loss on stderr.
        if (c.exitCode != 0) {
            EXPECT_TRUE(r.out.empty());
            EXPECT_NE(r.err.find("the data is gone"), std::string::npos) << r.err;
            continue;
        }
        ScratchDir d;
        // The captured stdout goes to a file so it can be hashed with sha256OfFile.
        kelvara::test::writeFileBytes(d.file("out"), std::vector<std::uint8_t>(r.out.begin(), r.out.end()));
        EXPECT_EQ(kelvara::test::sha256OfFile(d.file("out")), c.sha);
    }
}

TEST(NtfsStreams, StreamsOfFilesBelowExtendAreMetadata) {
    // plain.txt's record moved below $Extend (record 11), as the change journal is.
    auto image = kelvara::test::readFileBytes(kelvara::test::fixtureImage("ntfs_ads"));
    const std::u16string name = u"plain.txt";
    const auto* n = reinterpret_cast<const std::uint8_t*>(name.data());
    bool patched = false;
    // The search restarts one byte past each hit and continues until a hit inside a file record
    // has been patched.
    for (auto it = image.begin(); !patched;) {
        it = std::search(it, image.end(), n, n + name.size() * 2);
        ASSERT_NE(it, image.end());
        const std::size_t at = static_cast<std::size_t>(it - image.begin());
        // at / 1024 * 1024 rounds the hit down to the start of its 1024-byte record, for example
        // 0x3C5A to 0x3C00. Only hits inside a record whose header reads "FILE" are patched.
        if (std::memcmp(image.data() + at / 1024 * 1024, "FILE", 4) == 0) {
            // In a $FILE_NAME attribute the name begins 0x42 bytes after the parent reference,
            // which is the attribute's first field.
            image[at - 0x42] = 11;  // the low byte of the parent reference (it was 5)
            patched = true;
        }
        ++it;
    }
    for (const ScanMode mode : {ScanMode::Standard, ScanMode::Deep}) {
        MemoryScan scan(image, mode);
        if (mode == ScanMode::Standard) {
            // Only the standard scan follows parent references, so only it shows the file under
            // $Extend.
            EXPECT_NE(scan.at("$Extend/plain.txt"), kNoEntry);
        }
        std::set<std::string> names;
        for (const auto& [path, ref] : scan.listing.byPath) names.insert(scan.parser.name(ref));
        EXPECT_TRUE(names.count("plain.txt"));
        // The file stays listed but its streams do not, while "a:b", a stream of a file elsewhere,
        // still is.
        EXPECT_FALSE(names.count("plain.txt:big") || names.count("plain.txt:small"));
        EXPECT_TRUE(names.count("a:b"));
    }
}
