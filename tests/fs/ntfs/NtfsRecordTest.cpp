// MFT records byte by byte: the fixup, names, parents, flags, and the run-list decoder.

#include <gtest/gtest.h>

#include <functional>

#include "common/ByteReader.h"
#include "fs/ntfs/NtfsRunList.h"
#include "fs/ntfs/ntfs.h"
#include "support/TestSupport.h"

using namespace kelvara;
using kelvara::test::put16;
using kelvara::test::put32;
using kelvara::test::put64;

namespace {

// A 1024-byte record with its update sequence at 0x30 and attributes from 0x38.
struct RecordBuilder {
    // The record starts zeroed, so any field the builder does not set reads as 0.
    std::vector<std::uint8_t> b = std::vector<std::uint8_t>(1024, 0);
    // Offset where the next attribute is written; each attribute writer advances it.
    std::size_t next = 0x38;

    // Flags default to 1, which the tests read back as recordFlags.
    RecordBuilder(std::uint16_t flags = 1) {
        b[0] = 'F', b[1] = 'I', b[2] = 'L', b[3] = 'E';
        // Update sequence at 0x30 with 3 entries: the check value and one for each 512-byte stride
        // of the record.
        put16(b, 4, 0x30);
        put16(b, 6, 3);
        // First attribute at 0x38, and the record flags at 0x16.
        put16(b, 0x14, 0x38);
        put16(b, 0x16, flags);
        // 0xFFFFFFFF as an attribute type ends the list; each writer moves it past what it adds.
        put32(b, next, 0xFFFFFFFF);
    }
    // A resident $FILE_NAME with the given parent, namespace, flags and name.
    void fileName(std::uint64_t parent, std::uint8_t ns, const std::u16string& name, std::uint32_t flags = 0x20) {
        // For "f.bin" the value is 0x42 + 10 = 76 bytes. With the 0x18-byte resident header that
        // makes 100 bytes, rounded up to a 104-byte attribute.
        const std::size_t valueLength = 0x42 + 2 * name.size();
        const std::size_t length = (0x18 + valueLength + 7) & ~std::size_t(7);
        put32(b, next, 0x30);
        put32(b, next + 4, static_cast<std::uint32_t>(length));
        put32(b, next + 0x10, static_cast<std::uint32_t>(valueLength));
        put16(b, next + 0x14, 0x18);
        const std::size_t v = next + 0x18;
        // Within the value: parent reference at 0, allocated size at 0x28, flags at 0x38, name
        // length in units at 0x40, namespace at 0x41 and the UTF-16 name from 0x42.
        put64(b, v, parent);
        put64(b, v + 0x28, 4096);
        put32(b, v + 0x38, flags);
        b[v + 0x40] = static_cast<std::uint8_t>(name.size());
        b[v + 0x41] = ns;
        for (std::size_t i = 0; i < name.size(); ++i) put16(b, v + 0x42 + 2 * i, name[i]);
        next += length;
        put32(b, next, 0xFFFFFFFF);
    }
    // A non-resident unnamed $DATA extent over [firstVcn, lastVcn] with the given run list.
    void data(std::uint64_t firstVcn, std::uint64_t lastVcn, std::uint64_t realSize, const std::vector<std::uint8_t>& runs) {
        // A 0x40-byte non-resident header with the run list right after it, rounded up to 8.
        const std::size_t length = (0x40 + runs.size() + 7) & ~std::size_t(7);
        put32(b, next, 0x80);
        put32(b, next + 4, static_cast<std::uint32_t>(length));
        // Non-resident flag at 8, first and last VCN at 0x10 and 0x18, run-list offset at 0x20 and
        // real size at 0x30.
        b[next + 8] = 1;
        put64(b, next + 0x10, firstVcn);
        put64(b, next + 0x18, lastVcn);
        put16(b, next + 0x20, 0x40);
        put64(b, next + 0x30, realSize);
        std::copy(runs.begin(), runs.end(), b.begin() + static_cast<std::ptrdiff_t>(next + 0x40));
        next += length;
        put32(b, next, 0xFFFFFFFF);
    }
    // An $ATTRIBUTE_LIST (its entries do not matter to the parse).
    void attributeList() {
        // Type 0x20, 0x18 bytes long, resident, with a value of length 0 at 0x18.
        put32(b, next, 0x20);
        put32(b, next + 4, 0x18);
        put16(b, next + 0x14, 0x18);
        next += 0x18;
        put32(b, next, 0xFFFFFFFF);
    }
    ParsedRecord parse() {
        // Run as on bytes read from disk before parsing; whether the strides were intact is not
        // checked here.
        applyFixup(b);
        return parseRecordBytes(b);
    }
};

std::string nameOf(const ParsedRecord& p) {
    std::string s;
    // Takes the low byte of each UTF-16 unit, which is enough for the ASCII names used here.
    for (std::size_t i = 0; i < p.nameUnits; ++i) s += static_cast<char>(p.name[2 * i]);
    return s;
}

}  // namespace

// The array entries at 0x32 and 0x34 replace the last two bytes of the strides at 510 and 1022,
// even though 510 does not hold the check value. The bytes before them stay as they were.
TEST(NtfsRecord, FixupPutsTheArrayEntriesInPlaceEvenWhenTheCheckValueDiffers) {
    std::vector<std::uint8_t> r(1024, 0xAB);
    put16(r, 4, 0x30);
    put16(r, 6, 3);
    put16(r, 0x30, 0x1111);  // check value
    put16(r, 0x32, 0xBEEF);
    put16(r, 0x34, 0xCAFE);
    put16(r, 510, 0x2222);  // not the check value: a torn write is still used
    put16(r, 1022, 0x1111);
    applyFixup(r);
    ByteReader b(r.data(), r.size());
    EXPECT_EQ(b.le16(510), 0xBEEF);
    EXPECT_EQ(b.le16(1022), 0xCAFE);
    EXPECT_EQ(b.le16(508), 0xABAB);

    // An array offset past the record or a count past its strides changes nothing wrong.
    std::vector<std::uint8_t> odd(1024, 0);
    // The array would start at 1030, past the 1024-byte record.
    put16(odd, 4, 1030);
    put16(odd, 6, 3);
    const auto before = odd;
    applyFixup(odd);
    EXPECT_EQ(odd, before);
    std::vector<std::uint8_t> many(1024, 0);
    put16(many, 4, 0x30);
    put16(many, 6, 400);  // 399 entries claimed; only the two strides of the record exist
    put16(many, 0x32, 7);
    put16(many, 0x34, 8);
    applyFixup(many);
    // Only entries for existing strides are applied: the second, 8, lands at 1022 and the other
    // 397 are not used.
    EXPECT_EQ(ByteReader(many.data(), many.size()).le16(1022), 8);
}

// applyFixup returns true when each stride ends in the check value, and also when there are no
// entries to check.
TEST(NtfsRecord, FixupTellsWhetherEveryStrideEndedInTheCheckValue) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
        bool intact;
    };
    // The bytes at 510 and 511 are 0x11 and 0x11; zeroing 511 leaves 0x0011, not the check value
    // 0x1111. An array at 1022 with three 2-byte entries would end at 1028, past the record.
    const std::vector<Case> cases = {
        {"both strides end in the check value", [](auto&) {}, true},
        {"the second stride was torn", [](auto& r) { put16(r, 1022, 0x2222); }, false},
        {"the first stride was torn", [](auto& r) { r[511] = 0; }, false},
        {"the array runs past the record", [](auto& r) { put16(r, 4, 1022); }, false},
        {"no array at all", [](auto& r) { put16(r, 6, 0); }, true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> r(1024, 0xAB);
        put16(r, 4, 0x30);
        put16(r, 6, 3);
        put16(r, 0x30, 0x1111);
        put16(r, 510, 0x1111);
        put16(r, 1022, 0x1111);
        c.change(r);
        EXPECT_EQ(applyFixup(r), c.intact) << c.what;
    }
}

// runGaps is expected when the runs leave clusters of the extent unaccounted for and no attribute
// list could supply them. attributesCut is expected when the attribute list is not properly ended
// inside the record.
TEST(NtfsRecord, DataRunsThatLeaveOutPartsOfTheFileAndCutAttributes) {
    struct Case {
        const char* what;
        std::function<void(RecordBuilder&)> build;
        bool runGaps;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"the runs cover the extent",
         [](auto& r) {
             // Header 0x11 means one length byte and one offset byte: 4 clusters at 0x20, which
             // fill VCNs 0 to 3; 0x00 ends the list.
             r.data(0, 3, 16384, {0x11, 0x04, 0x20, 0x00});
         },
         false, false},
        {"a hole is no gap",
         [](auto& r) {
             // The second header, 0x01, has no offset bytes, so 2 clusters of hole follow; 4 + 2
             // clusters fill VCNs 0 to 5.
             r.data(0, 5, 24576, {0x11, 0x04, 0x20, 0x01, 0x02, 0x00});
         },
         false, false},
        {"an empty stream", [](auto& r) { r.data(0, ~0ull, 0, {0x00}); }, false, false},
        {"the run list ends early",
         [](auto& r) {
             // Four clusters against an extent of VCNs 0 to 9 leave six uncovered.
             r.data(0, 9, 40960, {0x11, 0x04, 0x20, 0x00});
         },
         true, false},
        {"only a later extent, no list to find the first",
         [](auto& r) {
             // Starting at VCN 4 leaves VCNs 0 to 3 to another record that nothing here points to.
             r.data(4, 7, 0, {0x11, 0x04, 0x20, 0x00});
         },
         true, false},
        {"only a later extent, the list says where the first is",
         [](auto& r) {
             r.attributeList();
             r.data(4, 7, 0, {0x11, 0x04, 0x20, 0x00});
         },
         false, false},
        {"an attribute runs past the record",
         [](auto& r) {
             // The attribute's length is rewritten to 0x1000 after it is built, more than the
             // whole record.
             const std::size_t at = r.next;
             r.data(0, 3, 16384, {0x11, 0x04, 0x20, 0x00});
             put32(r.b, at + 4, 0x1000);
         },
         false, true},
        {"no end marker", [](auto& r) { put32(r.b, r.next, 0); }, false, true},
    };
    for (const Case& c : cases) {
        RecordBuilder r;
        // Every case starts with a name, so hasFileName must hold whatever follows.
        r.fileName(5, 1, u"f.bin");
        c.build(r);
        const ParsedRecord p = r.parse();
        EXPECT_TRUE(p.hasFileName) << c.what;
        EXPECT_EQ(p.runGaps, c.runGaps) << c.what;
        EXPECT_EQ(p.attributesCut, c.cut) << c.what;
    }
}

TEST(NtfsRecord, NamesParentsAndKinds) {
    {
        // A short alias first, the long name second: the long name, the alias's parent.
        RecordBuilder r;
        // A parent reference with sequence 3 in the top 16 bits and index 0x40 below.
        r.fileName(0x0003000000000040ull, 2, u"LONGNA~1.TXT");
        r.fileName(0x0003000000000099ull, 1, u"long name.txt");
        const ParsedRecord p = r.parse();
        EXPECT_EQ(nameOf(p), "long name.txt");
        EXPECT_EQ(p.parentIndex, 0x40);
        EXPECT_EQ(p.kind, 0);
        EXPECT_EQ(p.recordFlags, 1);
    }
    {
        // The long name first and its alias after it: still the long name.
        RecordBuilder r(0);
        // The long name in namespace 1, followed by its alias in namespace 2, both with flags
        // 0x10000020 and record flags 0.
        r.fileName(5, 1, u"Report 2024.docx", 0x10000020);
        r.fileName(5, 2, u"REPORT~1.DOC", 0x10000020);
        const ParsedRecord p = r.parse();
        EXPECT_EQ(nameOf(p), "Report 2024.docx");
        EXPECT_EQ(p.kind, 0x44);
        EXPECT_EQ(p.recordFlags, 0);
        // fileAttributes keeps 0x0020 without the 0x10000000 bit of the name's flags.
        EXPECT_EQ(p.fileAttributes, 0x0020);
    }
    {
        // Only a DOS name: it is the name.
        RecordBuilder r;
        r.fileName(5, 2, u"ONLYDOS.TXT");
        EXPECT_EQ(nameOf(r.parse()), "ONLYDOS.TXT");
    }
    {
        // 255 characters, NTFS's maximum, are taken like any other name.
        RecordBuilder r;
        r.fileName(5, 3, std::u16string(255, u'x'));
        const ParsedRecord p = r.parse();
        EXPECT_EQ(p.nameUnits, 255u);
        EXPECT_TRUE(p.hasFileName);
    }
    {
        // A parent reference's low 48 bits, taken as signed; its sequence number ignored.
        RecordBuilder r;
        r.fileName(0xFFFFFFFFFFFFFFFFull, 1, u"x");
        // The low 48 bits are all ones, which read as signed give -1.
        EXPECT_EQ(r.parse().parentIndex, -1);
    }
    {
        // A name that would run past the record is not taken, and nothing is read there.
        RecordBuilder r;
        r.fileName(5, 1, u"abc");
        // The value moves to 0x38 + 0x380 = 0x3B8. A name of 250 units from 0x3FA would need 500
        // bytes, but only 6 remain.
        put16(r.b, 0x38 + 0x14, 0x380);  // the value near the record's end...
        r.b[0x38 + 0x380 + 0x40] = 250;  // ...with a name longer than what is left
        EXPECT_FALSE(r.parse().hasFileName);
    }
    // Each of the six flag bits gives a dash and a letter; a flag with no letter, such as 0x0100,
    // gives an empty string.
    EXPECT_EQ(attributeText(0x0001 | 0x0002 | 0x0020 | 0x0200 | 0x0800 | 0x4000), "-R-H-S-A-C-E");
    EXPECT_EQ(attributeText(0x0100), "");
}

TEST(NtfsRunList, Decoding) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // The clusters the attribute covers; runs beyond them are dropped.
        std::uint64_t maxClusters;
        std::vector<DataRun> runs;
        bool ended;
    };
    // In the first case, header 0x31 holds one length byte and three offset bytes: 4 clusters at
    // 0x100000. Then 0x21 gives 2 clusters at an offset of 0xFFF0, read as -16, so they start at
    // 0x100000 - 16 = 0x0FFFF0.
    const std::vector<Case> cases = {
        {"two runs, the second backwards",
         {0x31, 0x04, 0x00, 0x00, 0x10, 0x21, 0x02, 0xF0, 0xFF, 0x00},
         6,
         {{0x100000, 4, false}, {0x0FFFF0, 2, false}},
         true},
        {"a header without offset bytes is a hole that keeps the running cluster",
         {0x11, 0x02, 0x20, 0x01, 0x05, 0x11, 0x01, 0x10, 0x00},
         100,
         {{0x20, 2, false}, {0, 5, true}, {0x30, 1, false}},
         true},
        {"eight-byte length and offset are read whole",
         {0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00},
         ~0ull,
         {{0x0000000200000000ull, 0x0000000100000000ull, false}},
         true},
        {"a five-byte offset is sign-extended from its top byte",
         {0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00},
         10,
         {{0x100000000ull, 1, false}, {0, 1, false}},  // cluster 0 is real data ($Boot), not a hole
         true},
        {"runs past the attribute's cluster range are dropped",
         {0x11, 0x04, 0x10, 0x11, 0x04, 0x10, 0x11, 0x01, 0x10, 0x00},
         8,
         {{0x10, 4, false}, {0x20, 4, false}},
         false},
        {"a cluster number below 0 ends the list", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0, 0x00}, 10, {{5, 1, false}}, false},
        {"a run cut off by the end of the bytes is not taken", {0x11, 0x01, 0x05, 0x32, 0x01}, 10, {{5, 1, false}}, false},
        {"fields wider than eight bytes end the list", {0x19, 0x01}, 10, {}, false},
    };
    for (const auto& c : cases) {
        const auto r = decodeRunList(ByteReader(c.bytes.data(), c.bytes.size()), c.maxClusters);
        EXPECT_EQ(r.runs, c.runs) << c.what;
        // ended is true only when the 0x00 header is reached; every case that stops early leaves
        // it false.
        EXPECT_EQ(r.ended, c.ended) << c.what;
    }
}
