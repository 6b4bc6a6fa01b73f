// The carving engine over in-memory volumes: matching, pairing of starts and ends, the
// flush, the length-field path, skips, the tree the page builds from its finds, and
// saving finds.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "common/Text.h"

#include "device/MemoryReadSeek.h"
#include "platform/Output.h"
#include "raw/RawSave.h"
#include "raw/RawTestSupport.h"
#include "raw/RawTree.h"
#include "raw/myJpg.h"
#include "support/TestSupport.h"
#include "widgets/CUseShGetFileInfo.h"

using namespace kelvara;
using kelvara::test::RecordedMessages;

namespace {

// Volume sizes and offsets below are given in multiples of this, the unit the cases call a chunk;
// for example, "chunk 3" is the range from 3 MiB to 4 MiB.
constexpr std::int64_t MiB = 1048576;

// Builds the text fields of one signature row. The empty defaults give a start-only row with no
// end pattern and no approximate size; every row lands in category "Cat" unless one is given.
SignatureFields sig(const std::string& ext, const std::string& start, const std::string& end = "", const std::string& approx = "",
                    const std::string& category = "Cat") {
    SignatureFields f;
    f.extension = ext;
    f.startSignature = start;
    f.endSignature = end;
    f.approxFileSize = approx;
    f.category = category;
    return f;
}

// Overwrites the image at an offset with the given bytes. The caller keeps the offset plus the
// byte count within the image.
void place(std::vector<std::uint8_t>& v, std::int64_t at, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), v.begin() + at);
}

// The part of each find the cases compare. The defaulted equality lets EXPECT_EQ compare whole
// vectors of finds, and the stream operator below prints them when a comparison fails.
struct Finds {
    std::int64_t start, length;
    std::string name;
    bool operator==(const Finds&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Finds& f) {
    return o << "{" << f.start << ", " << f.length << ", \"" << f.name << "\"}";
}

// One carving run over a zero-filled in-memory volume. Signatures are added first, then bytes are
// placed in image, and only then is run called.
struct Carve {
    // The image starts as zeros, so the only matches are the patterns a case places itself.
    explicit Carve(std::int64_t size) : image(static_cast<std::size_t>(size), 0) {}
    // Returns itself so a test can chain several add calls.
    Carve& add(const SignatureFields& f) {
        engine.addSignature(test::recordFrom(f));
        return *this;
    }
    // The reader gets the image before the view is built over it. The tree is initialized before
    // the scan, and raw.fill builds the page's tree from the engine's finds only after the scan.
    // The returned finds keep the engine's order.
    std::vector<Finds> run() {
        reader.setData(image);
        tree.initialize();
        tree.setSmartCheckBoxes(true);
        engine.view = VolumeView(reader, 0);
        EXPECT_TRUE(engine.scanVolume());
        raw.fill(tree, engine);
        std::vector<Finds> out;
        for (const auto& f : engine.found()) out.push_back({f.start, f.length, f.name});
        return out;
    }
    std::vector<std::uint8_t> image;
    MemoryReadSeek reader;
    CXHtmlTree tree;
    myJpg engine;
    RawTree raw;
    RecordedMessages messages;  // the engine shows nothing itself
};

}  // namespace

// Signature ids follow the order of addition: 0, 1 and 2 here. buildPatternTable runs before any
// matchAt because there is no scan to build the table.
TEST(Carver, MatchingAtSectorStarts) {
    myJpg engine;
    engine.addSignature(test::recordFrom(sig("one", "0x89")));
    engine.addSignature(test::recordFrom(sig("wld", "0x89,0x2A,0x4E,0x47")));
    engine.addSignature(test::recordFrom(sig("end", "0x01,0x02", "0x89,0x50")));
    engine.buildPatternTable();
    const std::uint8_t png[10] = {0x89, 0x50, 0x4E, 0x47};
    const std::uint8_t other[10] = {0x89, 0x50, 0x4E, 0x48};
    const std::uint8_t endOnly[10] = {0x89, 0x50, 0x00};
    // png matches id 1 although its second byte is 0x50, not 0x2A: in that pattern 0x2A is the
    // wildcard byte.
    auto m = engine.matchAt(png);
    ASSERT_TRUE(m);  // the one-byte pattern never matches, the wildcard one does
    EXPECT_FALSE(m->isEnd);
    EXPECT_EQ(m->signatureId, 1);
    // The fourth byte 0x48 fails id 1, so the only match left is the end pattern 0x89,0x50 of id
    // 2.
    m = engine.matchAt(other);  // starts are tested before ends
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->isEnd);
    EXPECT_EQ(m->signatureId, 2);
    m = engine.matchAt(endOnly);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->isEnd);
    const std::uint8_t zeros[10] = {};
    EXPECT_FALSE(engine.matchAt(zeros));
}

// Each case gives a volume size, its signature rows, the bytes placed and the finds expected, in
// the engine's order.
TEST(Carver, FindsByCase) {
    struct Case {
        const char* what;
        std::int64_t size;
        std::vector<SignatureFields> sigs;
        std::function<void(std::vector<std::uint8_t>&)> fill;
        std::vector<Finds> expected;
    };
    // A row whose stated length is read from four bytes at offset 4 after the start. headerSize is
    // added only when the length does not include the header.
    auto lengthSig = [](const std::string& approx, bool incl, const std::string& header) {
        SignatureFields f = sig("len", "0x4C,0x46", "", approx);
        f.sizeOffset = "4";
        f.sizeByteCount = "4";
        f.sizeIncludesHeader = incl;
        f.headerSize = header;
        return f;
    };
    // Takes the row by value, so the row passed in stays as it was.
    auto withSkip = [](SignatureFields f, const std::string& skip) {
        f.skipSize = skip;
        return f;
    };
    const std::vector<Case> cases = {
        {"pattern inside a sector is not a start",
         2 * MiB,
         {sig("abc", "0xAB,0xCD")},
         [](auto& v) {
             // Offset 4296 is not a multiple of 512, so the pattern there is never tested as a
             // start.
             place(v, 4096 + 200, {0xAB, 0xCD});
         },
         {}},
        {"start-only without size: a find of length 0 at every start",
         2 * MiB,
         {sig("abc", "0xAB,0xCD")},
         [](auto& v) {
             // The names are the start offset, a space, a dot and the extension.
             place(v, 0, {0xAB, 0xCD});
             place(v, 512, {0xAB, 0xCD});
         },
         {{0, 0, "0 .abc"}, {512, 0, "512 .abc"}}},
        {"start, start, end: the end pairs with the later start",
         1 * MiB,
         {sig("pr", "0x53,0x53", "0x45,0x45", "100000")},
         [](auto& v) {
             // The end at 8192 closes the start at 4096, giving a length of 8192 + 2 - 4096 =
             // 4098. The start at 0 is left open and is kept with its approximate size of 100000.
             place(v, 0, {0x53, 0x53});
             place(v, 4096, {0x53, 0x53});
             place(v, 8192, {0x45, 0x45});
         },
         {{4096, 4096 + 2, "8192 .pr"}, {0, 100000, "0 .pr"}}},
        {"unmatched start without approximate size is dropped",
         1 * MiB,
         {sig("pr", "0x53,0x53", "0x45,0x45")},
         [](auto& v) {
             // The same bytes without an approximate size: the open start at 0 gives no find.
             place(v, 0, {0x53, 0x53});
             place(v, 4096, {0x53, 0x53});
             place(v, 8192, {0x45, 0x45});
         },
         {{4096, 4098, "8192 .pr"}}},
        {"flush: each start runs to the next, the latest gets the approximate size",
         1 * MiB,
         {sig("fl", "0x53,0x53", "0x45,0x45", "10000")},
         [](auto& v) {
             // With no end present, the start at 0 runs to 4096 and the start at 4096 runs to
             // 8192, each 4096 bytes. The last start gets 10000, and the finds come out latest
             // first.
             place(v, 0, {0x53, 0x53});
             place(v, 4096, {0x53, 0x53});
             place(v, 8192, {0x53, 0x53});
         },
         {{8192, 10000, "8192 .fl"}, {4096, 4096, "4096 .fl"}, {0, 4096, "0 .fl"}}},
        {"an end inside the file's sectors closes it, with the bytes kept after it",
         1 * MiB,
         [] {
             // The end pattern sits at 3000 bytes into the file, so the length is 3000 for the
             // bytes before it, 4 for the pattern itself and 18 kept after it: 3022.
             SignatureFields f = sig("zp", "0x50,0x4B,0x03,0x04", "0x50,0x4B,0x05,0x06", "50000");
             f.endExtraBytes = "18";
             return std::vector<SignatureFields>{f};
         }(),
         [](auto& v) {
             place(v, 1024, {0x50, 0x4B, 0x03, 0x04});
             place(v, 1024 + 3000, {0x50, 0x4B, 0x05, 0x06});
         },
         {{1024, 3000 + 4 + 18, "1024 .zp"}}},
        {"an end pattern across the boundary of the end search's windows",
         4 * MiB,
         {sig("wb", "0x57,0x42", "0x45,0x4E", "3145728")},
         [](auto& v) {
             // The end is at an odd offset just past 1 MiB, so it is searched byte by byte and not
             // only at sector starts. The length is MiB + 1 + 2.
             place(v, 0, {0x57, 0x42});
             place(v, MiB + 1, {0x45, 0x4E});
         },
         {{0, MiB + 3, "0 .wb"}}},
        {"length field: stated length plus header",
         1 * MiB,
         {lengthSig("30000", false, "16")},
         [](auto& v) {
             // The length is read little-endian: 0x2710 is 10000. Adding the 16-byte header gives
             // 10016, which stays under 30000.
             place(v, 512, {0x4C, 0x46, 0, 0, 0x10, 0x27, 0, 0});  // 10000
         },
         {{512, 10016, "512 .len"}}},
        {"length field: capped at the approximate size",
         1 * MiB,
         {lengthSig("5000", true, "")},
         [](auto& v) {
             // The stated 10000 includes the header but is cut to the approximate size of 5000.
             place(v, 512, {0x4C, 0x46, 0, 0, 0x10, 0x27, 0, 0});
         },
         {{512, 5000, "512 .len"}}},
        {"length field: no approximate size, no cap",
         1 * MiB,
         {lengthSig("", true, "")},
         [](auto& v) {
             // With an empty approximate size, the stated 10000 is kept as it is.
             place(v, 512, {0x4C, 0x46, 0, 0, 0x10, 0x27, 0, 0});
         },
         {{512, 10000, "512 .len"}}},
        {"length field: zero or negative length gives nothing",
         1 * MiB,
         {lengthSig("", true, "")},
         [](auto& v) {
             // A stated length of zero, and all four bytes 0xFF, which the case names a negative
             // length, both give no find.
             place(v, 512, {0x4C, 0x46, 0, 0, 0, 0, 0, 0});
             place(v, 1024, {0x4C, 0x46, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
         },
         {}},
        {"length field: the next test is the sector behind the file",
         1 * MiB,
         {lengthSig("", true, "")},
         [](auto& v) {
             // A stated length of 0x0400 is 1024 bytes, which covers the sectors at 0 and 512.
             // Testing goes on at 1024, where a length of 0x0200 gives 512.
             place(v, 0, {0x4C, 0x46, 0, 0, 0x00, 0x04, 0, 0});     // 1024 bytes
             place(v, 512, {0x4C, 0x46, 0, 0, 0x00, 0x02, 0, 0});   // inside: not tested
             place(v, 1024, {0x4C, 0x46, 0, 0, 0x00, 0x02, 0, 0});  // right behind it
         },
         {{0, 1024, "0 .len"}, {1024, 512, "1024 .len"}}},
        {"skip of 2 MiB ends the chunk's tests",
         3 * MiB,
         {withSkip(sig("sk", "0x5C,0x5C"), "2097152")},
         [](auto& v) {
             // After the find at 0, the 2 MiB skip drops the rest of the first chunk, so 4096 is
             // never tested. The next chunk is still tested from its start, which gives the find
             // at MiB.
             place(v, 0, {0x5C, 0x5C});
             place(v, 4096, {0x5C, 0x5C});
             place(v, MiB, {0x5C, 0x5C});
         },
         {{0, 0, "0 .sk"}, {MiB, 0, "1048576 .sk"}}},
        {"skip of 1000: the next test after a start-only find is one sector on",
         1 * MiB,
         {withSkip(sig("sk", "0x5C,0x5C"), "1000")},
         [](auto& v) {
             // A skip of 1000 does not stop the sector at 512 from being tested right after the
             // start-only find at 0.
             place(v, 0, {0x5C, 0x5C});
             place(v, 512, {0x5C, 0x5C});
         },
         {{0, 0, "0 .sk"}, {512, 0, "512 .sk"}}},
        {"skip of 1000: after an end match the next sector is not tested",
         1 * MiB,
         {withSkip(sig("se", "0x53,0x53", "0x45,0x45"), "1000"), sig("o", "0x4F,0x4F")},
         [](auto& v) {
             // The end at 8192 closes the start at 0 with a length of 8192 + 2 = 8194. Under the
             // skip, 8704 is passed over, and the next start is found at 9216.
             place(v, 0, {0x53, 0x53});
             place(v, 8192, {0x45, 0x45});
             place(v, 8704, {0x4F, 0x4F});  // skipped
             place(v, 9216, {0x4F, 0x4F});
         },
         {{0, 8194, "8192 .se"}, {9216, 0, "9216 .o"}}},
        {"a negative approximate size gives length 0",
         1 * MiB,
         {sig("ng", "0x4E,0x47", "", "-5")},
         [](auto& v) {
             // An approximate size of "-5" is not an error; the find simply has length 0.
             place(v, 1024, {0x4E, 0x47});
         },
         {{1024, 0, "1024 .ng"}}},
        {"a find stops at the volume's end",
         2 * MiB,
         {sig("ve", "0x56,0x45", "", "1048576")},
         [](auto& v) {
             // Only 512 bytes remain before the volume's end, so the 1 MiB approximate size is cut
             // to 512.
             place(v, 2 * MiB - 512, {0x56, 0x45});
         },
         {{2 * MiB - 512, 512, "2096640 .ve"}}},
        {"the tail after the last whole MiB is tested",
         MiB + 1024,
         {sig("tl", "0x54,0x4C", "", "100")},
         [](auto& v) {
             // The volume is 1 MiB plus 1024 bytes; the start at MiB + 512 lies in that tail and
             // is still found.
             place(v, MiB + 512, {0x54, 0x4C});
         },
         {{MiB + 512, 100, "1049088 .tl"}}},
    };
    // Each case gets a fresh Carve, so no find, tree item or signature carries over to the next.
    // SCOPED_TRACE puts the case's text into each failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Carve carve(c.size);
        for (const auto& s : c.sigs) carve.add(s);
        c.fill(carve.image);
        EXPECT_EQ(carve.run(), c.expected);
    }
}

// A length find near the end of one chunk makes the scan go on behind the file in the next chunk,
// not at that chunk's start.
TEST(Carver, LengthFieldFindGoesOnBehindItInALaterChunk) {
    Carve carve(8 * MiB);
    SignatureFields f = sig("len", "0x4C,0x46", "", "30000");
    f.sizeOffset = "4";
    f.sizeByteCount = "4";
    f.sizeIncludesHeader = true;
    carve.add(f).add(sig("o", "0x4F,0x4F"));
    const std::int64_t a = 4 * MiB - 8192;                        // 8192 bytes before the end of chunk 3
    place(carve.image, a, {0x4C, 0x46, 0, 0, 0x20, 0x4E, 0, 0});  // 20000 bytes
    place(carve.image, 4 * MiB + 8192, {0x4F, 0x4F});             // inside the file
    // The length of 20000, rounded up to whole 512-byte sectors, is 40 sectors or 20480 bytes.
    // That makes a + 20480 the first sector after the file, while the pattern at 4 MiB + 8192 (a +
    // 16384) lies inside the file.
    place(carve.image, a + 20480, {0x4F, 0x4F});                  // first sector behind it
    // The names follow the pattern "start .ext" seen in FindsByCase, built from the actual
    // offsets.
    const std::vector<Finds> expected = {{a, 20000, strprintf("%lld .len", (long long)a)},
                                         {a + 20480, 0, strprintf("%lld .o", (long long)(a + 20480))}};
    EXPECT_EQ(carve.run(), expected);
}

// Three finds in one category and none in a second: checks the tree's nodes and labels, the
// item-to-find mapping, the progress calls and the single diagnostic.
TEST(Carver, TreeProgressAndMessages) {
    Carve carve(3 * MiB + 512);
    carve.add(sig("jpg", "0xFF,0xD8,0xFF", "", "0", "Images"))
        .add(sig("png", "0x89,0x50,0x4E,0x47", "", "0", "Images"))
        .add(sig("pdf", "0x25,0x50,0x44,0x46", "", "0", "Documents"));
    place(carve.image, MiB, {0xFF, 0xD8, 0xFF});
    place(carve.image, MiB + 512, {0x89, 0x50, 0x4E, 0x47});
    place(carve.image, 2 * MiB, {0xFF, 0xD8, 0xFF});
    // Records every range and position the engine reports, in call order.
    struct Sink : ProgressSink {
        void setRange(std::int64_t lo, std::int64_t hi) override { ranges.push_back({lo, hi}); }
        void setPos(std::int64_t p) override { pos.push_back(p); }
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        std::vector<std::int64_t> pos;
    } sink;
    // The sink is set before run, so the whole scan reports to it.
    carve.engine.sink = &sink;
    ASSERT_EQ(carve.run().size(), 3u);

    CXHtmlTree& t = carve.tree;
    // The root label ends with a space, and the root comes out expanded.
    const TreeItem root = carve.raw.rootItem();
    EXPECT_EQ(t.getItemText(root), "RAW RECOVERY ");
    EXPECT_TRUE(t.isExpanded(root));
    const TreeItem images = t.getChildItem(root);
    const TreeItem docs = t.getNextSiblingItem(images);
    EXPECT_EQ(t.getNextSiblingItem(docs), kNoItem);  // one node per category
    // Only a category with finds shows a count in its label; Documents has none and shows its bare
    // name.
    EXPECT_EQ(t.getItemText(images), "Images (3)");
    EXPECT_EQ(t.getItemText(docs), "Documents");
    EXPECT_EQ(t.getItemImage(images), CUseShGetFileInfo::kFolderIcon);
    std::vector<std::string> names;
    // Each find item leads back to its find, whose name matches the item's text.
    for (TreeItem i = t.getChildItem(images); i; i = t.getNextSiblingItem(i)) {
        names.push_back(t.getItemText(i));
        const myJpg::Found* f = carve.raw.findForItem(i);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->name, t.getItemText(i));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1048576 .jpg", "1049088 .png", "2097152 .jpg"}));
    // Neither the root nor a category item leads to a find.
    EXPECT_EQ(carve.raw.findForItem(root), nullptr);
    EXPECT_EQ(carve.raw.findForItem(images), nullptr);

    // The exact calls the sink received: two ranges, then four positions.
    EXPECT_EQ(sink.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1000}, {0, 3}}));
    EXPECT_EQ(sink.pos, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(carve.engine.diagnostics.texts(),
              std::vector<std::string>{"Scanning processing done.Select save button to save the data.."});
    // The engine posts nothing to the recorded messages; its only text goes to diagnostics.
    EXPECT_TRUE(carve.messages.texts.empty());
}

// Categories follow the signature rows: finds carry their row's category, and each category keeps
// a count, including one with no finds.
TEST(Carver, FindsAndCategoriesAreDataTheTreeLeadsBackTo) {
    Carve carve(MiB);
    carve.add(sig("a", "0x41,0x41", "", "100", "One"))
        .add(sig("v", "0x56,0x56", "", "100", "Two"))
        .add(sig("b", "0x42,0x42", "", "100", "One"))
        .add(sig("e", "0x45,0x45", "", "100", "Empty"));
    place(carve.image, 0, {0x41, 0x41});
    place(carve.image, 512, {0x56, 0x56});
    place(carve.image, 1024, {0x42, 0x42});
    ASSERT_EQ(carve.run().size(), 3u);
    const auto& finds = carve.engine.found();
    const std::vector<std::string> categories = {finds[0].category, finds[1].category, finds[2].category};
    EXPECT_EQ(categories, (std::vector<std::string>{"One", "Two", "One"}));
    // The "b" row was added third, so its id is 2 although it shares category One with id 0.
    EXPECT_EQ(finds[2].signatureId, 2);
    for (const auto& f : finds) EXPECT_TRUE(f.guess);
    // Reads the engine's categories afresh on each call, so it can be checked again after the
    // second scan.
    const auto counts = [&] {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const auto& c : carve.engine.categories()) out.emplace_back(c.name, c.count);
        return out;
    };
    // Categories appear in the order their rows were added, and Empty is listed with a count of 0.
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"One", 2}, {"Two", 1}, {"Empty", 0}};
    EXPECT_EQ(counts(), expected);

    // Checked finds come in the tree's order, category by category.
    carve.tree.setCheck(carve.raw.rootItem(), true);
    // With smart checkboxes, checking the root checks every find. They come in tree order:
    // category One's finds 0 and 2, then Two's find 1.
    EXPECT_EQ(carve.raw.checkedFinds(), (std::vector<std::size_t>{0, 2, 1}));
    const TreeItem one = carve.tree.getChildItem(carve.raw.rootItem());
    // The second child under One is the third find.
    const TreeItem second = carve.tree.getNextSiblingItem(carve.tree.getChildItem(one));
    EXPECT_EQ(carve.raw.findIndexForItem(second), std::optional<std::size_t>(2));
    // An item the tree got from elsewhere leads to no find, whatever its data says.
    const TreeItem stranger = carve.tree.insertItem("0 .a", 2, 2, one);
    // The data 0 is the index of a real find, yet the item still leads to nothing.
    carve.tree.setItemData(stranger, 0);
    EXPECT_EQ(carve.raw.findForItem(stranger), nullptr);

    // A second scan replaces the finds and the counts.
    ASSERT_TRUE(carve.engine.scanVolume());
    // The finds and counts are the same as after the first scan, not doubled.
    EXPECT_EQ(carve.engine.found().size(), 3u);
    EXPECT_EQ(counts(), expected);
}

// The stop comes after the first position report, so the start at 2 MiB is never reached. The open
// start at 0 is still flushed with its approximate size of 700.
TEST(Carver, StopStillFlushesAndNoSignaturesStillBuildTheRoot) {
    Carve carve(4 * MiB);
    carve.add(sig("st", "0x53,0x53", "0x45,0x45", "700"));
    place(carve.image, 0, {0x53, 0x53});
    place(carve.image, 2 * MiB, {0x53, 0x53});
    // Raises the engine's stop flag at the position report of 1.
    struct StopAt : ProgressSink {
        myJpg* engine = nullptr;
        void setPos(std::int64_t p) override {
            if (p == 1) engine->stopFlag = 1;
        }
    } sink;
    sink.engine = &carve.engine;
    carve.engine.sink = &sink;
    EXPECT_EQ(carve.run(), (std::vector<Finds>{{0, 700, "0 .st"}}));
    EXPECT_EQ(carve.engine.diagnostics.texts().size(), 1u);

    // With no signatures at all, the scan finds nothing, yet the root node and one diagnostic text
    // are still there.
    Carve empty(MiB);
    EXPECT_TRUE(empty.run().empty());
    EXPECT_EQ(empty.tree.getItemText(empty.raw.rootItem()), "RAW RECOVERY ");
    EXPECT_EQ(empty.engine.diagnostics.texts().size(), 1u);
}

namespace {

// A reader whose reads of one range deliver nothing at all. It leaves the buffer as it
// is (against the rule that undelivered bytes are zeros), so the engine must not test
// what an earlier read left there.
class DeadChunkReader final : public readWriteInterface {
public:
    // The opened size tells the view how large the volume is; the engine test checks it as 3 MiB.
    DeadChunkReader(std::vector<std::uint8_t> d, std::uint64_t deadFrom, std::uint64_t deadTo)
        : data_(std::move(d)), from_(deadFrom), to_(deadTo) {
        setOpenedSize(data_.size());
    }
    bool open(const std::string&) override { return true; }
    // Any read that touches the dead range reports all its bytes as unreadable, delivers none and
    // leaves the buffer as it was. Other reads copy the bytes from the data and stay within its
    // size.
    ReadResult readAt(std::uint64_t offset, void* buffer, std::uint64_t count) const override {
        ReadResult r;
        // The dead range is half-open: from_ is dead, to_ is not.
        if (offset < to_ && offset + count > from_) {
            r.unreadable = count;
            return r;
        }
        std::memcpy(buffer, data_.data() + offset, static_cast<std::size_t>(count));
        r.delivered = count;
        return r;
    }

private:
    std::vector<std::uint8_t> data_;
    std::uint64_t from_, to_;
};

}  // namespace

// The pattern at 0 leaves 0x5A,0x5A at the front of the first chunk's buffer. If the dead second
// chunk were tested from that buffer, a third find would appear at 1 MiB.
TEST(Carver, UnreadableChunkIsTestedAsZeros) {
    std::vector<std::uint8_t> image(3 * MiB, 0);
    place(image, 0, {0x5A, 0x5A});
    place(image, 2 * MiB, {0x5A, 0x5A});
    DeadChunkReader reader(image, MiB, 2 * MiB);
    RecordedMessages messages;
    myJpg engine;
    engine.addSignature(test::recordFrom(sig("z", "0x5A,0x5A")));
    engine.view = VolumeView(reader, 0);
    ASSERT_EQ(engine.view.size(), std::uint64_t(3 * MiB));
    ASSERT_TRUE(engine.scanVolume());
    ASSERT_EQ(engine.found().size(), 2u);  // not a third at 1 MiB from the stale buffer
    EXPECT_EQ(engine.found()[1].start, 2 * MiB);
}

// The two copies of the list get ids 0 to n-1 and n to 2n-1. Every find comes from a row of the
// first copy.
TEST(Carver, DefaultListLoadedTwiceFindsWithTheFirstCopy) {
    RecordedMessages messages;
    const std::string list = platform::joinPath(platform::executableDirectory(), "FileSetting.txt");
    Carve carve(MiB);
    ASSERT_TRUE(loadSignatureFile(list, carve.engine, true, carve.engine.diagnostics));
    const std::size_t n = carve.engine.signatures().size();
    ASSERT_GE(n, 10u);
    ASSERT_TRUE(loadSignatureFile(list, carve.engine, true, carve.engine.diagnostics));
    ASSERT_EQ(carve.engine.signatures().size(), 2 * n);
    EXPECT_EQ(carve.engine.signatures().back().signatureId, int(2 * n - 1));
    place(carve.image, 0, {0x42, 0x4D, 0x00, 0x02, 0, 0, 0, 0, 0, 0});  // a 512-byte BMP
    place(carve.image, 4096, {0xFF, 0xD8, 0xFF, 0xE0});
    // The end marker at 700 bytes in gives the expected length of 700 + 2 = 702.
    place(carve.image, 4096 + 700, {0xFF, 0xD9});
    const auto finds = carve.run();
    ASSERT_EQ(finds.size(), 2u);
    for (const auto& f : carve.engine.found()) EXPECT_LT(f.signatureId, int(n));
    EXPECT_EQ(finds[0], (Finds{0, 512, "0 .bmp"}));
    EXPECT_EQ(finds[1], (Finds{4096, 702, "4096 .jpg"}));
    // insert returns false for a label already seen, so each category shows once although the list
    // was loaded twice.
    std::set<std::string> categories;
    for (TreeItem c = carve.tree.getChildItem(carve.raw.rootItem()); c; c = carve.tree.getNextSiblingItem(c))
        EXPECT_TRUE(categories.insert(carve.tree.getItemText(c)).second);
    EXPECT_TRUE(categories.count("Images (2)"));
    // Video has no finds, so its label carries no count.
    EXPECT_TRUE(categories.count("Video"));
}

TEST(Carver, SavingCheckedFinds) {
    Carve carve(2 * MiB);
    carve.add(sig("a", "0x41,0x41", "", "3000", "One")).add(sig("b", "0x42,0x42", "", "600", "Two"));
    // Every byte except the first two of each sector gets a pattern. The zeros left at each sector
    // start mean only the placed signatures begin finds.
    for (std::size_t i = 0; i < carve.image.size(); ++i)
        if (i % 512 >= 2) carve.image[i] = static_cast<std::uint8_t>(i * 7);
    place(carve.image, 0, {0x41, 0x41});
    place(carve.image, MiB - 1024, {0x41, 0x41});  // its bytes run into the next MiB
    place(carve.image, MiB + 4096, {0x42, 0x42});
    // Ten bytes inside the "b" find, at 100 to 109 of its 600, read as unreadable.
    carve.reader.markUnreadable(MiB + 4096 + 100, 10);
    ASSERT_EQ(carve.run().size(), 3u);

    test::ScratchDir out;
    // Nothing is checked yet, so nothing is saved and the summary carries only the message.
    auto summary = saveCheckedFinds(carve.engine, carve.raw, out.path());
    EXPECT_EQ(summary.results.size(), 0u);
    EXPECT_EQ(summary.message, "Please Select item from tree to save");

    const TreeItem one = carve.tree.getChildItem(carve.raw.rootItem());
    // Checking category One saves only its two "a" finds; the "b" file must not exist yet.
    carve.tree.setCheck(one, true);
    summary = saveCheckedFinds(carve.engine, carve.raw, out.path());
    EXPECT_EQ(summary.saved, 2u);
    EXPECT_FALSE(platform::pathExists(out.file(strprintf("%lld .b", (long long)(MiB + 4096)))));
    const std::string second = out.file(strprintf("%lld .a", (long long)(MiB - 1024)));
    // The second "a" find's 3000 bytes cross 1 MiB and come out exactly as in the image.
    EXPECT_EQ(test::readFileBytes(second),
              std::vector<std::uint8_t>(carve.image.begin() + (MiB - 1024), carve.image.begin() + (MiB - 1024 + 3000)));

    // A second save of the same finds gets numbered names; an unreadable range is zeros.
    carve.tree.setCheck(carve.raw.rootItem(), true);
    // All three finds are checked now. The "a" files already exist, so they get numbered names
    // such as "0  (2).a", with two spaces. The counts expected are saved 2 and incomplete 1.
    summary = saveCheckedFinds(carve.engine, carve.raw, out.path());
    EXPECT_EQ(summary.saved, 2u);
    EXPECT_EQ(summary.incomplete, 1u);
    EXPECT_TRUE(platform::pathExists(out.file("0  (2).a")));
    const auto b = test::readFileBytes(out.file(strprintf("%lld .b", (long long)(MiB + 4096))));
    ASSERT_EQ(b.size(), 600u);
    // Bytes 99 and 110 lie just outside the unreadable range and keep the image's values; byte 100
    // inside it is zero.
    EXPECT_EQ(b[99], carve.image[MiB + 4096 + 99]);
    EXPECT_EQ(b[100], 0);
    EXPECT_EQ(b[110], carve.image[MiB + 4096 + 110]);
}
