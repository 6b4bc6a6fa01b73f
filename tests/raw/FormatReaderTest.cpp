// The carver's format readers over small hand-built files: where each says a file ends,
// whether its structure checked out, what its content names it, and what is no file.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/MemoryReadSeek.h"
#include "raw/formats/Formats.h"

using namespace kelvara;
using namespace kelvara::formats;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small files byte by byte and checks what each format reader reports about them. The
// helpers write big- and little-endian integers, the reflected CRC-32 that PNG and ZIP use, JPEG
// segments, PNG chunks, ZIP archives, ISO boxes, Ogg pages and MP3 frames. cases() pairs each file
// with a format, the bytes the volume holds behind it, and the expected found, length, complete
// and extension. Each test puts the bytes on an in-memory volume and calls parse through a
// ByteSource. The tests cover those expectations, a size cap that is not the volume's end, and
// every prefix of every case, plain and with a middle byte flipped.
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes operator+(Bytes a, const Bytes& b) { return a += b; }
// Only the low bits survive the casts: be16(0x1234) gives {0x12, 0x34}, and the le forms give the
// same bytes in reverse order.
Bytes be16(unsigned v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes le16(unsigned v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// Works one bit at a time with the reflected polynomial 0xEDB88320, starting from and finally
// xoring with all ones, so the value matches what PNG chunk and ZIP entry readers compute.
std::uint32_t crc32(const Bytes& b) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t x : b) {
        c ^= x;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// The length field counts its own two bytes and the body but not the marker: a 65-byte
// quantization table is written as FF DB 00 43.
Bytes segment(std::uint8_t marker, const Bytes& body) { return Bytes{0xFF, marker} + be16(unsigned(body.size() + 2)) + body; }

// A baseline JPEG: tables, a frame, one scan whose data holds stuffed bytes and a
// restart marker, and EOI. app1 goes right behind SOI.
Bytes jpeg(const Bytes& app1 = {}) {
    Bytes j{0xFF, 0xD8};
    if (!app1.empty()) j += segment(0xE1, app1);
    j += segment(0xDB, Bytes(65, 1));
    // The frame header holds 8-bit precision, height 16, width 16, and one component with id 1,
    // sampling 0x11 and quantization table 0.
    j += segment(0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
    j += segment(0xC4, Bytes(20, 0));
    j += segment(0xDA, {1, 1, 0, 0, 0x3F, 0});
    // In the scan data, FF 00 is a stuffed byte, FF D3 is a restart marker, and FF FF D4 is a fill
    // byte before another restart marker. None of them may be taken for the end of the image,
    // which only FF D9 on the next line marks.
    j += Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0xD4, 0x78};
    j += Bytes{0xFF, 0xD9};
    return j;
}

// A camera-style EXIF block holding a thumbnail JPEG of its own (SOI to EOI).
Bytes exifWithThumbnail() {
    // A little-endian TIFF header whose directory offset is 8, followed by a whole jpeg() of its
    // own and 40 blanks. The thumbnail's FF D9 comes before the outer image's, so a reader that
    // stops at the first EOI reports too short a length.
    return str(std::string("Exif\0\0", 6)) + Bytes{'I', 'I', '*', 0} + le32(8) + jpeg() + Bytes(40, 0x20);
}

// The CRC covers the type and the body but not the length. A bad CRC flips only its lowest bit, so
// the chunk looks right in every other way.
Bytes pngChunk(const std::string& type, const Bytes& body, bool goodCrc = true) {
    const Bytes typed = str(type) + body;
    return be32(std::uint32_t(body.size())) + typed + be32(crc32(typed) ^ (goodCrc ? 0u : 1u));
}
// The IHDR body declares a 4x4 image with 8-bit depth and colour type 2; the IDAT body is 30
// filler bytes.
Bytes png(bool goodIdatCrc = true, bool goodIhdrCrc = true) {
    return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} +
           pngChunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 4, 8, 2, 0, 0, 0}, goodIhdrCrc) +
           pngChunk("IDAT", Bytes(30, 0x5A), goodIdatCrc) + pngChunk("IEND", {});
}

struct ZipEntry {
    std::string name;
    Bytes data;
};
// Every entry is stored with method 0, so the compressed and plain sizes are equal. A local header
// takes 30 bytes plus the name plus the data, and at records where it starts so the central record
// can point back to it. The end record then gives the entry counts, the central directory's size,
// its offset cdAt, and the comment with its length.
Bytes zip(const std::vector<ZipEntry>& entries, const std::string& comment = "") {
    Bytes local, central;
    for (const auto& e : entries) {
        const std::uint32_t at = std::uint32_t(local.size());
        local += str("PK\3\4") + le16(20) + le16(0) + le16(0) + le32(0) + le32(crc32(e.data)) +
                 le32(std::uint32_t(e.data.size())) + le32(std::uint32_t(e.data.size())) + le16(unsigned(e.name.size())) +
                 le16(0) + str(e.name) + e.data;
        central += str("PK\1\2") + le16(20) + le16(20) + le16(0) + le16(0) + le32(0) + le32(crc32(e.data)) +
                   le32(std::uint32_t(e.data.size())) + le32(std::uint32_t(e.data.size())) + le16(unsigned(e.name.size())) +
                   le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(at) + str(e.name);
    }
    const std::uint32_t cdAt = std::uint32_t(local.size());
    return local + central + str("PK\5\6") + le16(0) + le16(0) + le16(unsigned(entries.size())) + le16(unsigned(entries.size())) +
           le32(std::uint32_t(central.size())) + le32(cdAt) + le16(unsigned(comment.size())) + str(comment);
}

// The box size counts the 8-byte size-and-type header as well as the body.
Bytes box(const std::string& type, const Bytes& body) { return be32(std::uint32_t(body.size() + 8)) + str(type) + body; }

// The header type byte sits at offset 5, where 2 marks the first page of a stream and 4 the last.
// The page has a single lacing value equal to the body's size, so a body must stay under 256
// bytes.
Bytes oggPage(std::uint8_t flags, std::uint32_t serial, const Bytes& body) {
    return str("OggS") + Bytes{0, flags} + Bytes(8, 0) + le32(serial) + le32(0) + le32(0) + Bytes{1, std::uint8_t(body.size())} +
           body;
}

// The frame length is 144 × 128000 / 44100 = 417.96, which rounds down to 417 because the padding
// bit is clear.
Bytes mp3Frame() {
    // MPEG-1 layer III, 128 kbit/s, 44100 Hz, no padding: 417 bytes.
    Bytes f{0xFF, 0xFB, 0x90, 0x00};
    // The filler 0x11 holds no 0xFF, so nothing inside the frame looks like another frame sync.
    f.resize(417, 0x11);
    return f;
}

// When found is false, ByteLevelCases stops checking after found, so length, complete and
// extension are not compared for that case.
struct Case {
    const char* what;
    Format format;
    Bytes file;
    Bytes after;  // what the volume holds behind the file
    bool found;
    std::int64_t length;  // -1: the file's own size
    bool complete;
    std::string extension;  // what the content names it ("" = not named)
};

// The files are rebuilt on every call, and both loops over the cases call it.
std::vector<Case> cases() {
    const Bytes camera = jpeg(exifWithThumbnail());
    // The first %%EOF ends an early revision. The expected length is the whole text, so the reader
    // must run on to the last %%EOF.
    const Bytes twoEof =
        str("%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n2 0 obj\n<<>>\nendobj\n"
            "xref\n0 1\ntrailer\n<<>>\nstartxref\n9\n%%EOF\n");
    const Bytes docx = zip({{"[Content_Types].xml", str("<Types/>")}, {"word/document.xml", str("<w:document/>")}});
    const Bytes odt = zip({{"mimetype", str("application/vnd.oasis.opendocument.text")}, {"content.xml", str("<x/>")}});
    // The media data comes before the movie box, so the file's end is the end of moov and not of
    // mdat.
    const Bytes mdatFirst = box("ftyp", str("isom") + be32(0x200) + str("isom")) + box("mdat", Bytes(300, 7)) +
                            box("moov", box("mvhd", Bytes(100, 0)));
    // The RIFF size is 4 for "WAVE", plus 8 + 16 for the fmt chunk, plus 8 + 6 for the data chunk:
    // 42 bytes in all, while the whole file is 50.
    const Bytes wav = str("RIFF") + le32(4 + 8 + 16 + 8 + 6) + str("WAVE") + str("fmt ") + le32(16) + Bytes(16, 1) + str("data") +
                      le32(6) + Bytes(6, 2);
    // Both the file size field and the padding give 70 bytes, with pixel data stated at 54 and a
    // 40-byte info header.
    Bytes bmp = str("BM") + le32(70) + le32(0) + le32(54) + le32(40);
    bmp.resize(70, 0x33);
    const Bytes ppm = str("P6\n# made by hand\n4 2\n255\n") + Bytes(24, 0x80);
    const Bytes pgm16 = str("P5 3 2 65535\n") + Bytes(12, 0x01);
    // A 2x2 screen whose flags 0x80 give a 2-entry colour table (6 bytes), then a graphic control
    // extension and an image descriptor. Next come LZW code size 2, one 2-byte sub-block and the
    // block terminator, and finally trailer 0x3B.
    const Bytes gif = str("GIF89a") + le16(2) + le16(2) + Bytes{0x80, 0, 0} + Bytes(6, 9) + Bytes{0x21, 0xF9, 4, 0, 0, 0, 0, 0} +
                      Bytes{0x2C} + Bytes(8, 0) + Bytes{0} + Bytes{2, 2, 0x44, 0x01, 0} + Bytes{0x3B};
    // Three pages of stream 7: the first page, a middle page, and the end-of-stream page that
    // closes the file.
    const Bytes ogg = oggPage(2, 7, Bytes(30, 1)) + oggPage(0, 7, Bytes(50, 2)) + oggPage(4, 7, Bytes(20, 3));
    // An ID3v2.3 tag whose last size byte gives 20 bytes of tag body, then three frames: 10 + 20 +
    // 3 × 417 = 1281 bytes.
    const Bytes mp3 = str("ID3") + Bytes{3, 0, 0, 0, 0, 0, 20} + Bytes(20, 0x41) + mp3Frame() + mp3Frame() + mp3Frame();
    // Two packs, each a pack header with one PES packet (stream E0 with 10 bytes, then C0 with 4
    // bytes), and then the program end code 00 00 01 B9.
    const Bytes mpeg = Bytes{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8} + Bytes{0, 0, 1, 0xE0} + be16(10) +
                       Bytes(10, 0x55) + Bytes{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8} + Bytes{0, 0, 1, 0xC0} +
                       be16(4) + Bytes(4, 0x66) + Bytes{0, 0, 1, 0xB9};
    const Bytes script = str("#!/bin/sh\necho \"h\xC3\xA9llo\"\nexit 0\n");

    // A TIFF whose one strip lies behind its directory, and one whose strip lies before.
    const Bytes tiffLE = Bytes{'I', 'I', '*', 0} + le32(8) + le16(3) + le16(256) + le16(3) + le32(1) + le32(4) + le16(273) +
                         le16(4) + le32(1) + le32(50) + le16(279) + le16(4) + le32(1) + le32(64) + le32(0) + Bytes(64, 0x77);
    // Here the strip runs from 8 to 72 and the directory starts at 72, taking 2 + 24 + 4 = 30
    // bytes. That makes 102, so the directory, not the strip, is the furthest part.
    const Bytes tiffBE = Bytes{'M', 'M', 0, '*'} + be32(72) + Bytes(64, 0x55) + be16(2) + be16(273) + be16(4) + be32(1) +
                         be32(8) + be16(279) + be16(4) + be32(1) + be32(64) + be32(0);

    // A version 3 XCF (32-bit pointers) of 4x2 RGB pixels in one uncompressed tile:
    // header, layer at 55, hierarchy at 89, level at 109, tile at 125 (24 bytes).
    const auto prop = [](std::uint32_t kind, const Bytes& body) { return be32(kind) + be32(std::uint32_t(body.size())) + body; };
    // The property lists hold one one-byte property of kind 17 and end with an empty kind-0
    // property. The zero words end the pointer lists. The tile is 4 × 2 pixels × 3 bytes = 24
    // bytes, so the file ends at 125 + 24 = 149.
    const Bytes xcf = str(std::string("gimp xcf v003\0", 14)) + be32(4) + be32(2) + be32(0) + prop(17, {0}) + prop(0, {}) +
                      be32(55) + be32(0) + be32(0) + be32(4) + be32(2) + be32(0) + be32(2) + str(std::string("L\0", 2)) +
                      prop(0, {}) + be32(89) + be32(0) + be32(4) + be32(2) + be32(3) + be32(109) + be32(0) + be32(4) + be32(2) +
                      be32(125) + be32(0) + Bytes(24, 0x5A);
    Bytes badVersion = xcf;
    // Index 10 is the first digit after "v" in the magic, so the version reads "vx03".
    badVersion[10] = 'x';
    const Bytes text = str("Dear Anna,\nthe photos from Saturday are on the blue stick.\n");
    Bytes sectorOfText;
    while (sectorOfText.size() < 512) sectorOfText += text;
    sectorOfText.resize(512);

    // 30 header bytes + 5 for "a.txt" + 5 for "alpha" = 40.
    const Bytes zipped = zip({{"a.txt", str("alpha")}});  // its first entry takes 40 bytes
    const Bytes zeros(600, 0);
    // Printable and non-printable bytes put behind a file check that a reader stops at the file's
    // own end and does not take in what follows.
    const Bytes noise = str("~garbage that is not part of any file~") + Bytes(40, 0xEE);
    return {
        {"jpeg whose APP1 holds a thumbnail with its own SOI and EOI", Format::Jpeg, camera, zeros, true, -1, true, ""},
        {"jpeg cut by the volume's end", Format::Jpeg, Bytes(camera.begin(), camera.end() - 7), {}, true, -1, false, ""},
        {"jpeg start with a zero segment length",
         Format::Jpeg,
         {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0xFF, 0xD9},
         zeros,
         false,
         0,
         false,
         ""},
        {"png", Format::Png, png(), noise, true, -1, true, ""},
        {"png with a bad data CRC", Format::Png, png(false), zeros, true, -1, false, ""},
        {"png with a bad header CRC", Format::Png, png(true, false), zeros, false, 0, false, ""},
        {"gif", Format::Gif, gif, zeros, true, -1, true, ""},
        {"zip with a comment", Format::Zip, zip({{"a.txt", str("alpha")}}, "made for a test"), zeros, true, -1, true, "zip"},
        {"docx", Format::Zip, docx, zeros, true, -1, true, "docx"},
        {"odt", Format::Zip, odt, zeros, true, -1, true, "odt"},
        {"zip whose first entry runs into other data", Format::Zip,
         Bytes(zipped.begin(), zipped.begin() + 40) + str("this is some other file's data"), zeros, false, 0, false, ""},
        {"zip cut before its end record at the volume's end",
         Format::Zip,
         Bytes(docx.begin(), docx.end() - 10),
         {},
         true,
         -1,
         false,
         ""},
        {"pdf with two %%EOF", Format::Pdf, twoEof, zeros, true, -1, true, ""},
        {"pdf followed by another pdf", Format::Pdf, str("%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n"),
         str("%PDF-1.7\nother\n%%EOF\n") + zeros, true, -1, true, ""},
        {"mp4 whose mdat comes before moov", Format::Mp4, mdatFirst, zeros, true, -1, true, "mp4"},
        {"mov", Format::Mp4, box("ftyp", str("qt  ") + be32(0)) + box("moov", Bytes(40, 0)) + box("mdat", Bytes(8, 1)), zeros,
         true, -1, true, "mov"},
        {"mp4 without a moov box", Format::Mp4, box("ftyp", str("isom") + be32(0)) + box("mdat", Bytes(8, 1)), zeros, false, 0,
         false, ""},
        {"wav", Format::Riff, wav, zeros, true, -1, true, "wav"},
        {"riff whose chunks overrun its size", Format::Riff,
         str("RIFF") + le32(20) + str("WAVE") + str("data") + le32(99) + Bytes(8, 0), zeros, false, 0, false, ""},
        {"bmp", Format::Bmp, bmp, noise, true, -1, true, ""},
        {"bmp stating a size past the volume's end", Format::Bmp, Bytes(bmp.begin(), bmp.begin() + 60), {}, true, -1, false, ""},
        {"ppm with a comment", Format::Pnm, ppm, noise, true, -1, true, "ppm"},
        {"pgm with 16-bit samples", Format::Pnm, pgm16, noise, true, -1, true, "pgm"},
        {"P6 without a size", Format::Pnm, str("P6 hello"), zeros, false, 0, false, ""},
        {"ogg to its end-of-stream page", Format::Ogg, ogg, zeros, true, -1, true, ""},
        {"mp3: ID3v2 then the frame chain", Format::Mp3, mp3, zeros, true, -1, true, ""},
        {"mpeg program stream to its end code", Format::Mpeg, mpeg, zeros, true, -1, true, ""},
        {"tiff to its furthest strip", Format::Tiff, tiffLE, zeros, true, -1, true, ""},
        {"big-endian tiff ending with its directory", Format::Tiff, tiffBE, zeros, true, -1, true, ""},
        {"tiff whose directory lies past the volume", Format::Tiff, Bytes{'I', 'I', '*', 0} + le32(5000), zeros, false, 0, false,
         ""},
        {"shell script ended by a NUL", Format::Script, script, zeros, true, -1, true, ""},
        {"shell script ended by binary bytes", Format::Script, script, Bytes{0x01, 0x02, 0x80, 0x81}, true, -1, false, ""},
        {"xcf to the end of its last tile", Format::Xcf, xcf, noise, true, -1, true, ""},
        {"xcf whose tile runs past the volume's end", Format::Xcf, Bytes(xcf.begin(), xcf.end() - 4), {}, true, -1, false, ""},
        {"xcf with an unknown version", Format::Xcf, badVersion, zeros, false, 0, false, ""},
        {"text ended by a NUL", Format::Text, text, zeros, true, -1, true, "txt"},
        {"text ended by binary bytes inside its sector is no file", Format::Text, text, Bytes{0x01, 0x9C, 0xFF}, false, 0, false,
         ""},
        {"a text field followed by a binary record is no file", Format::Text, text, Bytes{0, 0, 0, 7, 0x9C} + zeros, false, 0,
         false, ""},
        {"text filling its sector, then other bytes: kept, not vouched for", Format::Text, sectorOfText,
         Bytes{0x01, 0x9C} + zeros, true, -1, false, "txt"},
        {"xml named by its start", Format::Text, str("<?xml version=\"1.0\"?>\n<notes>caf\xC3\xA9</notes>\n"), zeros, true, -1,
         true, "xml"},
        {"text cut by the volume's end", Format::Text, text, {}, true, -1, false, "txt"},
        {"blank padding is no text", Format::Text, Bytes(64, ' '), zeros, false, 0, false, ""},
        {"printable bytes without blanks are no text", Format::Text, str(std::string(40, 'x') + " " + std::string(80, 'y')),
         zeros, false, 0, false, ""},
        {"text starting inside a character", Format::Text, Bytes{0xA9} + text, zeros, false, 0, false, ""},
    };
}

}  // namespace

// Each case sits at offset 0 of a volume holding the file and then the after bytes. The source
// spans the whole volume, and its last argument true marks that limit as the volume's end.
TEST(FormatReaders, ByteLevelCases) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        MemoryReadSeek reader(c.file + c.after);
        const VolumeView view(reader, 0);
        const auto size = static_cast<std::int64_t>(view.size());
        ByteSource src(view, 0, size, true);
        const Parsed p = parse(c.format, src);
        EXPECT_EQ(p.found, c.found);
        if (!c.found) continue;
        // A length of -1 in a case stands for the file's own size.
        EXPECT_EQ(p.length, c.length < 0 ? std::int64_t(c.file.size()) : c.length);
        EXPECT_EQ(p.complete, c.complete);
        EXPECT_EQ(p.extension, c.extension);
    }
}

// A limit that is the largest size of a kind, not the volume's end: a file that does not
// end before it is no file.
TEST(FormatReaders, FileLargerThanItsKindMayBeIsNoFile) {
    // The header states 5000 bytes inside 6000 zero bytes. With a 4096 cap that is not the
    // volume's end (false), the stated end lies beyond the cap, so no file is found. Over the
    // whole 6000 bytes, the length is the stated 5000.
    Bytes bmp = str("BM") + le32(5000) + le32(0) + le32(54) + le32(40);
    bmp.resize(6000, 0);
    MemoryReadSeek reader(bmp);
    const VolumeView view(reader, 0);
    ByteSource capped(view, 0, 4096, false);
    EXPECT_FALSE(parseBmp(capped).found);
    ByteSource whole(view, 0, 6000, true);
    EXPECT_EQ(parseBmp(whole).length, 5000);
}

// Hostile lengths: every prefix of every case, and every case with bytes flipped, is
// read without a crash and never said to run past what could be read.
TEST(FormatReaders, DamagedAndCutInputStaysInBounds) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // The step is 1 + size/40, so about 41 cuts are tried. For a 100-byte file the step is 3,
        // giving cuts 0, 3, 6, … 99.
        for (std::size_t cut = 0; cut <= c.file.size(); cut += 1 + c.file.size() / 40) {
            Bytes b(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(cut));
            for (int flip = 0; flip < 2; ++flip) {
                // b is changed in place, so the second pass sees the prefix with its middle byte
                // inverted. An empty prefix has no byte to flip.
                if (flip && !b.empty()) b[b.size() / 2] ^= 0xFF;
                MemoryReadSeek reader(b);
                const VolumeView view(reader, 0);
                // The limit is exactly the prefix's size and is marked as the volume's end. Any
                // reported length above it would count bytes that cannot be read.
                ByteSource src(view, 0, std::int64_t(b.size()), true);
                const Parsed p = parse(c.format, src);
                if (p.found) {
                    EXPECT_LE(p.length, std::int64_t(b.size()));
                }
            }
        }
    }
}
