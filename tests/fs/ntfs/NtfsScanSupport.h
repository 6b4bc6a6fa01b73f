#pragma once
// A standard scan of an NTFS fixture, its manifest, and every listed entry by path.

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ByteSink.h"
#include "device/MemoryReadSeek.h"
#include "fs/ntfs/ntfs.h"
#include "support/TestSupport.h"

namespace kelvara::test::ntfs_scan {

struct ManifestLine {
    bool deleted = false;
    bool directory = false;
    std::string path;
    std::uint64_t size = 0;
    std::string sha;  // "-": no data is expected
};

inline std::vector<ManifestLine> readManifest(const std::string& fixture) {
    std::vector<ManifestLine> out;
    std::ifstream in(fixtureFile(fixture + ".manifest"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string status, kind, path, size, sha;
        s >> status >> kind >> path >> size >> sha;
        ManifestLine m{status == "deleted", kind == "dir", path, 0, sha};
        if (size != "-") m.size = std::stoull(size);
        out.push_back(m);
    }
    return out;
}

// Every entry below the top level by its path without "ROOT"; a path listed twice is
// counted in duplicates.
struct Listing {
    std::map<std::string, EntryRef> byPath;
    std::vector<std::string> duplicates;
};

inline Listing listAll(const ntfs& parser) {
    Listing l;
    std::vector<std::pair<EntryRef, std::string>> stack;
    for (const TopLevelEntry& t : parser.topLevel().entries) stack.emplace_back(t.ref, "");
    std::set<EntryRef> seen;
    while (!stack.empty()) {
        auto [ref, parent] = stack.back();
        stack.pop_back();
        if (!seen.insert(ref).second) continue;
        const std::string path = parent.empty() ? parser.name(ref) : parent + "/" + parser.name(ref);
        if (!l.byPath.emplace(path, ref).second) l.duplicates.push_back(path);
        if (parser.isDirectory(ref))
            for (EntryRef c = parser.firstChild(ref); c != kNoEntry; c = parser.nextSibling(c)) stack.emplace_back(c, path);
    }
    return l;
}

// The image in memory (tests may change its bytes first) and a scan of it.
struct MemoryScan {
    std::vector<std::uint8_t> image;
    MemoryReadSeek source;
    ntfs parser;
    Listing listing;

    explicit MemoryScan(const std::string& fixture, ScanMode mode = ScanMode::Standard)
        : MemoryScan(readFileBytes(fixtureImage(fixture)), mode) {}
    MemoryScan(std::vector<std::uint8_t> bytes, ScanMode mode) : image(std::move(bytes)) {
        source.setData(image);
        parser.view = VolumeView(source, 0);
        EXPECT_TRUE(parser.runScan(mode));
        listing = listAll(parser);
    }
    EntryRef at(const std::string& path) const {
        const auto it = listing.byPath.find(path);
        return it == listing.byPath.end() ? kNoEntry : it->second;
    }
    // The entry's bytes through readEntry, and what the read said.
    std::string bytesOf(EntryRef ref, ReadEntryResult* result = nullptr) {
        MemorySink sink(64u << 20);
        const ReadEntryResult r = parser.readEntry(ref, sink);
        if (result) *result = r;
        return std::string(sink.bytes().begin(), sink.bytes().end());
    }
    std::string shaOf(EntryRef ref, ReadEntryResult* result = nullptr) {
        ScratchDir dir;
        const std::string bytes = bytesOf(ref, result);
        writeFileBytes(dir.file("data"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return sha256OfFile(dir.file("data"));
    }
};

}  // namespace kelvara::test::ntfs_scan
