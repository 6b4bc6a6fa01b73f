/*
 * Reads a fixture's manifest of expected entries, scans a fixture image with ext2Class, and
 * indexes every entry reachable from the volume root by its slash-joined path. A Scan owns the
 * reader that the parser's VolumeView reads through, so the Scan must stay alive while the parser
 * is used, and run must come before find. Tests take each manifest row's state, type, size, hash
 * and times, and look up the matching entry with find by path and deleted flag.
 */
#pragma once
// What the ext tests share: the fixture manifests and a scan that lists every path below
// ROOT through the parser interface.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "fs/ext2/ext2Class.h"
#include "support/TestSupport.h"

namespace kelvara::test::ext {

// One manifest line: state, type, path, size, SHA text, and the three times in seconds. The size
// is 0 where the manifest gives "-".
struct Row {
    std::string state, type, path, sha;
    std::uint64_t size = 0;
    std::int64_t atime = 0, mtime = 0, ctime = 0;
};

// Skips blank and # lines, splits the rest on tabs, and needs exactly eight fields in the order
// state, type, path, size, sha, atime, mtime, ctime. A line with another count records a test
// failure and is dropped. A file that cannot be opened gives an empty list, and a non-numeric
// number makes stoull or stoll throw.
inline std::vector<Row> manifest(const std::string& name) {
    std::ifstream in(test::fixtureFile(name + ".manifest"), std::ios::binary);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        if (f.size() != 8) {
            ADD_FAILURE() << "bad manifest line: " << line;
            continue;
        }
        Row r;
        // The path goes through sanitizeUtf8 before it is compared with scanned paths.
        r.state = f[0], r.type = f[1], r.path = sanitizeUtf8(f[2]), r.sha = f[4];
        r.size = f[3] == "-" ? 0 : std::stoull(f[3]);
        r.atime = std::stoll(f[5]), r.mtime = std::stoll(f[6]), r.ctime = std::stoll(f[7]);
        rows.push_back(r);
    }
    return rows;
}

// Whole mebibytes, rounded down: 3 MiB plus one byte gives 3 followed by two spaces and MB.
inline std::string sizeText(std::uint64_t bytes) {
    return strprintf("%llu  MB", static_cast<unsigned long long>(bytes / 1048576));
}

// byPath is a multimap because a removed entry and a live one can share a path; find tells them
// apart by the deleted flag.
struct Scan {
    std::unique_ptr<readWriteInterface> reader;
    std::unique_ptr<ext2Class> parser = std::make_unique<ext2Class>();
    std::multimap<std::string, EntryRef> byPath;

    // Takes ownership of the reader before the view is made over it, so the reader lives as long
    // as the Scan. A failed scan leaves run through ASSERT_TRUE with byPath empty.
    void run(std::unique_ptr<readWriteInterface> r, std::uint64_t bytes) {
        reader = std::move(r);
        parser->view = VolumeView(*reader, 0);
        parser->volume.FILE_SYSTEM = "extX";
        parser->volume.VOLUME_SIZE = sizeText(bytes);
        ASSERT_TRUE(parser->runScan(ScanMode::Standard));
        // Every path below ROOT, walked through the interface.
        std::vector<std::pair<EntryRef, std::string>> stack{{parser->volumeRoot(), ""}};
        std::set<EntryRef> seen;
        while (!stack.empty()) {
            auto [dir, prefix] = stack.back();
            stack.pop_back();
            if (!seen.insert(dir).second) continue;
            for (EntryRef c = parser->firstChild(dir); c != kNoEntry; c = parser->nextSibling(c)) {
                const std::string path = prefix + parser->name(c);
                byPath.emplace(path, c);
                if (parser->isDirectory(c)) stack.emplace_back(c, path + "/");
            }
        }
    }
    // Returns the first entry at the path whose deleted state matches, or kNoEntry.
    EntryRef find(const std::string& path, bool deleted) const {
        auto [lo, hi] = byPath.equal_range(path);
        for (auto it = lo; it != hi; ++it)
            if (parser->isDeleted(it->second) == deleted) return it->second;
        return kNoEntry;
    }
};

// Opens the fixture image, failing the test if it cannot, and scans it with its full byte size.
inline void scanFixture(Scan& s, const std::string& name) {
    auto r = std::make_unique<FileReadSeek>();
    ASSERT_TRUE(r->open(test::fixtureImage(name))) << name;
    const std::uint64_t bytes = r->byteSize();
    s.run(std::move(r), bytes);
}

}  // namespace kelvara::test::ext
