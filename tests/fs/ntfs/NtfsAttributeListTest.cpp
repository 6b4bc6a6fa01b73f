// Which extension records an $ATTRIBUTE_LIST sends the reader of a file's $DATA to, from
// the list's bytes alone: a good list, and lists that lie about their entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fs/ntfs/NtfsAttributeList.h"

using namespace kelvara;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kEnd = 0xFFFFFFFF;

void putLe(Bytes& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One list entry: the 0x1A-byte header, then its name, padded to length (by default
// the header and name rounded up to 8).
Bytes entry(std::uint32_t type, std::uint64_t record, std::uint8_t nameUnits = 0, int length = -1,
            std::uint8_t nameOffset = 0x1A) {
    const std::size_t natural = (0x1A + nameUnits * 2u + 7) / 8 * 8;
    const std::size_t size = length < 0 ? natural : static_cast<std::size_t>(length);
    Bytes b(std::max<std::size_t>(size, 0x1A), 0);
    putLe(b, 0x00, type, 4);
    putLe(b, 0x04, size, 2);
    b[0x06] = nameUnits;
    b[0x07] = nameOffset;
    putLe(b, 0x10, record | (std::uint64_t{3} << 48), 8);  // a sequence number above the record
    for (std::size_t i = 0; i < nameUnits && nameOffset + 2 * i + 1 < b.size(); ++i) b[nameOffset + 2 * i] = 'A';
    b.resize(size < 0x1A ? 0x1A : size);
    return b;
}

// The entry with its length field changed, its bytes left as they are.
Bytes claiming(Bytes e, std::uint16_t length) {
    putLe(e, 0x04, length, 2);
    return e;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    const char* what;
    Bytes list;
    std::vector<std::uint64_t> records;
    bool damaged;
};

std::vector<Case> cases() {
    Bytes cut = join({entry(kData, 40), entry(kData, 41)});
    cut.resize(cut.size() - 4);  // the last entry's length runs past the list
    Bytes tail = join({entry(kData, 40)});
    tail.insert(tail.end(), {0x80, 0, 0, 0, 0x20, 0});  // a partial header after the last entry
    return {
        {"a good list: unnamed data in record order, each record once, named streams and "
         "other attributes left out",
         join({entry(kStandardInformation, 30), entry(kFileName, 30), entry(kData, 30), entry(kData, 77), entry(kData, 90, 4),
               entry(kData, 77), entry(kData, 12)}),
         {30, 77, 12},
         false},
        {"an end marker ends the list", join({entry(kData, 5), entry(kEnd, 0), entry(kData, 6)}), {5}, false},
        {"a type of zero ends the list", join({entry(kData, 5), Bytes(0x20, 0), entry(kData, 6)}), {5}, false},
        {"an empty list", {}, {}, false},
        {"an entry that runs past the list keeps its header", cut, {40, 41}, true},
        {"a partial entry after the last", tail, {40}, true},
        {"a zero-length entry stops the walk", join({entry(kData, 8), entry(kData, 9, 0, 0), entry(kData, 10)}), {8}, true},
        {"an entry shorter than its header stops the walk",
         join({entry(kData, 8), entry(kData, 9, 0, 0x18), entry(kData, 10)}),
         {8},
         true},
        {"a name past the end of its entry", join({entry(kData, 8, 40, 0x20), entry(kData, 9)}), {9}, true},
        {"a name offset past the end of its entry", join({entry(kData, 8, 1, 0x20, 0x30), entry(kData, 9)}), {9}, true},
        {"a huge length ends the walk at the list's end", join({claiming(entry(kData, 8), 0xFFF8), entry(kData, 9)}), {8}, true},
    };
}

TEST(NtfsAttributeList, ExtensionRecordsOfTheData) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const AttributeListRecords r = dataExtensionRecords(c.list);
        EXPECT_EQ(r.records, c.records);
        EXPECT_EQ(r.damaged, c.damaged);
    }
}

// A list that names the same few records over and over, or a great many records, gives
// each record once and no more than the cap.
TEST(NtfsAttributeList, RepeatsAndFloodsAreBounded) {
    Bytes repeats;
    for (int i = 0; i < 100000; ++i) {
        const Bytes e = entry(kData, 7 + i % 3);
        repeats.insert(repeats.end(), e.begin(), e.end());
    }
    EXPECT_EQ(dataExtensionRecords(repeats).records, (std::vector<std::uint64_t>{7, 8, 9}));

    Bytes flood;
    for (std::uint64_t i = 0; i < kMaxAttributeListRecords + 500; ++i) {
        const Bytes e = entry(kData, 100 + i);
        flood.insert(flood.end(), e.begin(), e.end());
    }
    const auto r = dataExtensionRecords(flood);
    ASSERT_EQ(r.records.size(), kMaxAttributeListRecords);
    EXPECT_EQ(r.records.front(), 100u);
    EXPECT_EQ(r.records.back(), 100u + kMaxAttributeListRecords - 1);
    EXPECT_FALSE(r.damaged);
}

}  // namespace
