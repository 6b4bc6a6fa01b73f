// Carving with the default list reads the formats it knows: finds get the file's own
// length, its format and whether it checked out; a start that is no such file is no
// find; the same rows in a user's list are carved by their bytes alone, as before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/MemoryReadSeek.h"
#include "platform/Output.h"
#include "raw/RawTestSupport.h"
#include "raw/myJpg.h"

using namespace kelvara;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& image, std::size_t at, const Bytes& b) { std::copy(b.begin(), b.end(), image.begin() + at); }
Bytes seg(std::uint8_t marker, std::size_t bodyLen, std::uint8_t fill) {
    Bytes s{0xFF, marker, std::uint8_t((bodyLen + 2) >> 8), std::uint8_t(bodyLen + 2)};
    s.resize(4 + bodyLen, fill);
    return s;
}
Bytes smallJpeg() {
    Bytes j{0xFF, 0xD8};
    for (const Bytes& s : {seg(0xDB, 65, 1), Bytes{0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0}, seg(0xC4, 20, 0),
                           Bytes{0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0}})
        j.insert(j.end(), s.begin(), s.end());
    for (int i = 0; i < 3000; ++i) j.push_back(std::uint8_t(i % 251 == 0 ? 0x12 : i % 200));
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}
// SOI, an APP1 block holding "Exif" and a whole thumbnail JPEG, then the photo itself.
Bytes cameraJpeg() {
    const Bytes thumb = smallJpeg();
    const Bytes photo = smallJpeg();
    const std::size_t app1 = 14 + thumb.size();
    Bytes j;
    j.reserve(8 + app1 + photo.size() + 20000);
    for (std::uint8_t b : {0xFF, 0xD8, 0xFF, 0xE1}) j.push_back(b);
    j.push_back(std::uint8_t((app1 + 2) >> 8));
    j.push_back(std::uint8_t(app1 + 2));
    for (char b : std::string("Exif\0\0II*\0\x08\0\0\0", 14)) j.push_back(std::uint8_t(b));
    j.insert(j.end(), thumb.begin(), thumb.end());
    j.insert(j.end(), photo.begin() + 2, photo.end() - 2);
    for (int i = 0; i < 20000; ++i) j.push_back(std::uint8_t(i % 199));
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

struct CarveRun {
    explicit CarveRun(std::size_t size) : image(size, 0) {}
    void loadDefault(bool asDefault = true) {
        ASSERT_TRUE(loadSignatureFile(platform::joinPath(platform::executableDirectory(), "FileSetting.txt"), engine, asDefault,
                                      engine.diagnostics));
    }
    const std::vector<myJpg::Found>& scan() {
        reader.setData(image);
        engine.view = VolumeView(reader, 0);
        EXPECT_TRUE(engine.scanVolume());
        return engine.found();
    }
    Bytes image;
    MemoryReadSeek reader;
    myJpg engine;
    test::RecordedMessages messages;
};

}  // namespace

TEST(FormatCarving, CameraPhotoIsWholeNotItsThumbnail) {
    const Bytes photo = cameraJpeg();
    for (const bool asDefault : {true, false}) {
        SCOPED_TRACE(asDefault ? "default list" : "the same list as a user's");
        CarveRun run(1048576);
        run.loadDefault(asDefault);
        put(run.image, 8192, photo);
        const auto& finds = run.scan();
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].start, 8192);
        EXPECT_EQ(finds[0].name, "8192 .jpg");
        if (asDefault) {
            EXPECT_EQ(finds[0].length, std::int64_t(photo.size()));
            EXPECT_EQ(finds[0].format, "jpeg");
            EXPECT_TRUE(finds[0].complete);
        } else {
            // A user's list ends a JPEG at its first end marker: the thumbnail's.
            EXPECT_EQ(finds[0].length, std::int64_t(20 + smallJpeg().size()));
            EXPECT_EQ(finds[0].format, "");
            EXPECT_FALSE(finds[0].complete);
        }
    }
}

// Plain text has no signature: a run of words at a sector start is a find up to its end.
// It adds finds and takes none away: a user's signature at a sector inside the run is
// still found there.
TEST(FormatCarving, TextRunsAddFindsAndHideNone) {
    CarveRun run(1048576);
    run.loadDefault();
    SignatureFields fields;
    fields.extension = "note";
    fields.startSignature = "0x4E,0x4F,0x54,0x45,0x3A";  // "NOTE:"
    fields.approxFileSize = "100";
    fields.category = "Mine";
    SignatureRecord record;
    ASSERT_TRUE(buildSignatureRecord(fields, record, run.engine.diagnostics));
    ASSERT_TRUE(run.engine.addSignature(record));
    std::string text;
    while (text.size() < 1500) text += "Minutes of the Tuesday meeting, kept on the shared drive.\n";
    text.replace(1024, 5, "NOTE:");
    put(run.image, 65536, Bytes(text.begin(), text.end()));
    const auto& finds = run.scan();
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].name, "65536 .txt");
    EXPECT_EQ(finds[0].length, std::int64_t(text.size()));
    EXPECT_EQ(finds[0].format, "text");
    EXPECT_TRUE(finds[0].complete);
    EXPECT_EQ(finds[1].name, "66560 .note");
    EXPECT_EQ(finds[1].category, "Mine");
}

TEST(FormatCarving, StartsThatAreNoFileAreNoFinds) {
    CarveRun run(1048576);
    run.loadDefault();
    // A JPEG start whose first segment has no length, a PNG start without a header
    // chunk, a RIFF whose size runs past the volume, a "P6" that is a word.
    put(run.image, 4096, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 1, 2, 3});
    put(run.image, 8192, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 1, 'a', 'b'});
    put(run.image, 12288, {'P', '6', 'a', 'n', 'd', 'a', 's'});
    put(run.image, 16384, {'%', 'P', 'D', 'F', '-', 'x'});
    EXPECT_TRUE(run.scan().empty());
}

TEST(FormatCarving, ArchivesAreNamedByWhatTheyHold) {
    // A docx made by hand: two stored entries, its directory and the end record.
    auto le16 = [](unsigned v) { return Bytes{std::uint8_t(v), std::uint8_t(v >> 8)}; };
    auto le32 = [](std::uint32_t v) {
        return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    Bytes local, central;
    for (const std::string name : {"[Content_Types].xml", "word/document.xml"}) {
        const std::uint32_t at = std::uint32_t(local.size());
        local = cat({local, text("PK\3\4"), le16(20), le16(6), le16(0), le32(0), le32(0), le32(4), le32(4),
                     le16(unsigned(name.size())), le16(0), text(name), text("<x/>")});
        central = cat({central, text("PK\1\2"), le16(20), le16(20), le16(6), le16(0), le32(0), le32(0), le32(4), le32(4),
                       le16(unsigned(name.size())), le16(0), le16(0), le16(0), le16(0), le32(0), le32(at), text(name)});
    }
    const Bytes docx = cat({local, central, text("PK\5\6"), le16(0), le16(0), le16(2), le16(2),
                            le32(std::uint32_t(central.size())), le32(std::uint32_t(local.size())), le16(0)});
    CarveRun run(1048576);
    run.loadDefault();
    put(run.image, 65536, docx);
    const auto& finds = run.scan();
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].name, "65536 .docx");
    EXPECT_EQ(finds[0].category, "Documents");
    EXPECT_EQ(finds[0].length, std::int64_t(docx.size()));
    EXPECT_TRUE(finds[0].complete);
}

// A file cut by the volume's end is kept to that end and marked as not complete.
TEST(FormatCarving, FileCutByTheVolumesEnd) {
    const Bytes photo = cameraJpeg();
    CarveRun run(1048576 + 4096);
    run.loadDefault();
    put(run.image, 1048576, Bytes(photo.begin(), photo.begin() + 4096));
    const auto& finds = run.scan();
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].start, 1048576);
    EXPECT_EQ(finds[0].length, 4096);
    EXPECT_FALSE(finds[0].complete);
}
