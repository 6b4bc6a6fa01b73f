/*
 * Checks what classifyPreview makes of a buffer of file bytes: its kind, its picture format, its
 * decoded text, or a hex dump of the bytes. hexDump is checked on its own for layout and for its
 * size limit. The small helpers build UTF-16 text and picture headers as raw bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "results/FilePreview.h"

using namespace kelvara;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Each UTF-16 code unit is written low byte first, after the FF FE byte-order mark unless bom is
// false.
std::string utf16le(const std::u16string& text, bool bom = true) {
    std::string out = bom ? std::string("\xFF\xFE") : std::string();
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// The same as utf16le, but high byte first after the FE FF mark, which is always written.
std::string utf16be(const std::u16string& text) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// "BM", 12 zero bytes, then dibSize as four bytes low byte first at offset 14, then 40 bytes of
// 0x01; e.g. 40 gives 28 00 00 00.
std::string bmpHeader(std::uint32_t dibSize) {
    std::string b = "BM";
    b += std::string(12, '\0');
    for (int k = 0; k < 4; ++k) b += static_cast<char>((dibSize >> (8 * k)) & 0xFF);
    b += std::string(40, '\x01');
    return b;
}

}  // namespace

// What the bytes alone make of a file: a picture when they start with a signature the
// toolkit decodes and the whole file is there, text when they decode, else hex.
TEST(FilePreview, KindFollowsTheBytes) {
    using K = Preview::Kind;
    struct Case {
        const char* what;
        std::string bytes;
        bool truncated;
        K kind;
        std::string format;  // pictures
        std::string text;    // text previews
    };
    const std::string pngSig = "\x89PNG\r\n\x1A\n";
    // One byte short of the text limit, so appending a single lead byte fills the preview exactly
    // and leaves that character cut off at its end.
    const std::string longText(kPreviewTextLimit - 1, 'a');
    const Case cases[] = {
        {"jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), false, K::Image, "jpeg", ""},
        {"png", pngSig + std::string("\0\0\0\x0DIHDR", 8), false, K::Image, "png", ""},
        {"gif87a", "GIF87a\x01\0\x01\0", false, K::Image, "gif", ""},
        {"gif89a", "GIF89a", false, K::Image, "gif", ""},
        {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), false, K::Image, "webp", ""},
        {"bmp with a known header size", bmpHeader(40), false, K::Image, "bmp", ""},
        {"a text that begins with BM", "BMW owners' club minutes\n", false, K::Text, "", "BMW owners' club minutes\n"},
        {"a wave file is no picture", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false, K::Hex, "", ""},
        {"a picture cut short", pngSig + "rest", true, K::Hex, "", ""},
        {"ASCII", "hello\r\n\tworld", false, K::Text, "", "hello\r\n\tworld"},
        {"UTF-8", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", false, K::Text, "",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"UTF-8 with its mark", "\xEF\xBB\xBFmarked", false, K::Text, "", "marked"},
        {"empty", "", false, K::Text, "", ""},
        {"a NUL byte", std::string("text\0more", 9), false, K::Hex, "", ""},
        {"a stray continuation byte", "ab\x80", false, K::Hex, "", ""},
        {"an overlong slash", "\xC0\xAF", false, K::Hex, "", ""},
        {"an encoded surrogate", "\xED\xA0\x80", false, K::Hex, "", ""},
        {"a character cut off by the end of the file", "abc\xE6\x97", false, K::Hex, "", ""},
        {"a character cut off by the preview", longText + "\xE6", true, K::Text, "", longText},
        {"UTF-16 little-endian", utf16le(u"h\u00e9llo \u65e5"), false, K::Text, "", "h\xC3\xA9llo \xE6\x97\xA5"},
        {"UTF-16 big-endian", utf16be(u"big \U0001F600"), false, K::Text, "", "big \xF0\x9F\x98\x80"},
        {"UTF-16 with an unpaired surrogate",
         utf16le(u"a\xD800"
                 u"b"),
         false, K::Hex, "", ""},
        {"UTF-16 with a NUL character", utf16le(std::u16string(u"a\0b", 3)), false, K::Hex, "", ""},
        {"UTF-16 with an odd length", utf16le(u"ab") + "x", false, K::Hex, "", ""},
        {"UTF-16 without its mark", utf16le(u"hello", false), false, K::Hex, "", ""},
        {"binary",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         false, K::Hex, "", ""},
    };
    // SCOPED_TRACE labels each failure with the case's name, since every case runs inside this one
    // test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Preview p;
        p.bytes = bytesOf(c.bytes);
        p.truncated = c.truncated;
        classifyPreview(p);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.format, c.format);
        if (c.kind == K::Text) {
            EXPECT_EQ(p.text, c.text);
        }
        // A hex preview must hold exactly the dump of the bytes that were kept.
        if (c.kind == K::Hex) {
            EXPECT_EQ(p.text, hexDump(p.bytes.data(), p.bytes.size()));
        }
    }
}

TEST(FilePreview, HexDumpShowsOffsetsBytesAndPrintableCharacters) {
    const std::string bytes("Hello, world!\n\x00\x01\xFF", 17);
    const auto b = bytesOf(bytes);
    // 17 bytes make one full line of 16 and a line holding only ff. The 15 missing bytes take 3
    // columns each, plus 1 for the gap after the eighth byte, so the character column stays
    // aligned.
    const std::string expected =
        "00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 0a 00 01  |Hello, world!...|\n"
        "00000010  ff" +
        std::string(3 * 15 + 1, ' ') + "  |.|\n";
    EXPECT_EQ(hexDump(b.data(), b.size()), expected);
    EXPECT_EQ(hexDump(b.data(), 0), "");

    // Only the first 4 KiB are dumped: 256 lines, the last at offset 0xff0.
    const std::vector<std::uint8_t> big(10000, 0x41);
    const std::string dump = hexDump(big.data(), big.size());
    // 4096 bytes at 16 per line give 256 lines, so the last line starts at 0xff0 and 0x1000 never
    // appears.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 256);
    EXPECT_EQ(dump.substr(dump.rfind("00000ff0"), 10), "00000ff0  ");
    EXPECT_EQ(dump.find("00001000"), std::string::npos);
}

// A picture too large to be read whole keeps only what a text preview would read.
TEST(FilePreview, APictureCutShortIsShownAsHexOfItsFirstBytes) {
    Preview p;
    // Twice the text limit, marked truncated: classifyPreview must cut the buffer back to
    // kPreviewTextLimit bytes and set a message along with the hex dump.
    p.bytes.assign(kPreviewTextLimit * 2, 0);
    const std::string jpeg = "\xFF\xD8\xFF\xE1";
    std::copy(jpeg.begin(), jpeg.end(), p.bytes.begin());
    p.truncated = true;
    classifyPreview(p);
    EXPECT_EQ(p.kind, Preview::Kind::Hex);
    EXPECT_EQ(p.bytes.size(), kPreviewTextLimit);
    EXPECT_EQ(p.text.substr(0, 22), "00000000  ff d8 ff e1 ");
    EXPECT_FALSE(p.message.empty());
}
