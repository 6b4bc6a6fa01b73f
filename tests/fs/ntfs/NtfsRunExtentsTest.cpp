// A stream's runs as byte extents for the shared copy: clusters at their volume offset,
// sparse runs and everything past the valid data length as holes, a cluster number too
// large for a byte offset as unreadable.

#include <gtest/gtest.h>

#include <vector>

#include "fs/ntfs/NtfsRunList.h"

using namespace kelvara;

namespace {

constexpr auto D = ExtentKind::Data;
constexpr auto H = ExtentKind::Hole;
constexpr auto U = ExtentKind::Unreadable;

// Expected extents are given as logical, physical, length and kind; initialized is the valid data
// length in bytes.
struct Case {
    const char* what;
    std::vector<DataRun> runs;
    std::uint64_t initialized;
    std::vector<Extent> expected;
};

bool same(const std::vector<Extent>& a, const std::vector<Extent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only data extents have a volume offset to compare; holes and unreadable ranges match on
        // position, length and kind alone.
        const bool physicalMatters = a[i].kind == D;
        if (a[i].logical != b[i].logical || a[i].length != b[i].length || a[i].kind != b[i].kind ||
            (physicalMatters && a[i].physical != b[i].physical))
            return false;
    }
    return true;
}

TEST(NtfsRunExtents, RunsBecomeByteExtents) {
    // No valid-data limit.
    const std::uint64_t all = UINT64_MAX;
    const Case cases[] = {
        {"plain runs, the second following the first on the volume, are one extent",
         {{100, 2, false}, {102, 3, false}, {10, 1, false}},
         all,
         {{0, 100 * 4096, 5 * 4096, D}, {5 * 4096, 10 * 4096, 4096, D}}},
        {"a sparse run is a hole",
         {{100, 2, false}, {0, 4, true}, {200, 1, false}},
         all,
         {{0, 100 * 4096, 8192, D}, {8192, 0, 4 * 4096, H}, {6 * 4096, 200 * 4096, 4096, D}}},
        {"bytes past the valid data length are a hole, inside a run and after it",
         {{100, 2, false}, {300, 2, false}},
         5000,
         {{0, 100 * 4096, 5000, D}, {5000, 0, 4 * 4096 - 5000, H}}},
        {"nothing initialized", {{100, 2, false}}, 0, {{0, 0, 8192, H}}},
        {"a cluster number beyond any byte offset is unreadable",
         {{1, 1, false}, {UINT64_MAX / 2, 2, false}},
         all,
         {{0, 4096, 4096, D}, {4096, 0, 8192, U}}},
        {"no runs", {}, all, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clusters are 4096 bytes. With 5000 valid bytes, the first run's 8192 bytes become 5000
        // bytes of data, and the rest, together with the second run's 8192, form one hole of 16384
        // - 5000 = 11384 bytes.
        const ExtentMap map = runExtents(c.runs, 4096, c.initialized);
        EXPECT_TRUE(same(map.extents(), c.expected));
    }
}

}  // namespace
