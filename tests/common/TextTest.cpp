/*
 * Checks the shared text helpers in isolation: date and size texts, UTF-16 and code page
 * conversion to UTF-8, replacement of invalid UTF-8, file names made safe for an output folder,
 * and a bounded little- and big-endian byte reader. No test shares state with another.
 */
#include <gtest/gtest.h>

#include "common/ByteReader.h"
#include "common/SafeName.h"
#include "common/Text.h"

using namespace kelvara;

// Hour 0 reads as 12 AM and hour 12 as 12 PM; other hours are taken modulo 12 and zero-padded,
// with two spaces between date and time.
TEST(Text, DateTimeUsesTwelveHourClock) {
    struct Case {
        int hour, minute;
        const char* text;
    } cases[] = {
        {0, 10, "03/05/2024  12:10 AM"},  {1, 0, "03/05/2024  01:00 AM"},  {11, 59, "03/05/2024  11:59 AM"},
        {12, 30, "03/05/2024  12:30 PM"}, {13, 5, "03/05/2024  01:05 PM"}, {23, 59, "03/05/2024  11:59 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDateTimeText({2024, 3, 5, c.hour, c.minute, 0}), c.text) << c.hour;
    // Fields no calendar has are printed as they are.
    EXPECT_EQ(formatDateTimeText({}), "00/00/0  12:00 AM");
    EXPECT_EQ(formatDateTimeText({12345, 12, 31, 23, 59, 0}), "12/31/12345  11:59 PM");
    EXPECT_EQ(formatDateTimeText({1601, 1, 1, 0, 0, 0}), "01/01/1601  12:00 AM");
}

TEST(Text, SizeTexts) {
    // Below 1024 the exact count is printed in Bytes. From 1024 up, the value is divided into the
    // largest unit and given two decimals: 1536 / 1024 gives 1.50 KB.
    EXPECT_EQ(formatSizeText(0), "0 Bytes");
    EXPECT_EQ(formatSizeText(1023), "1023 Bytes");
    EXPECT_EQ(formatSizeText(1024), "1.00 KB");
    EXPECT_EQ(formatSizeText(1536), "1.50 KB");
    EXPECT_EQ(formatSizeText(1048576), "1.00 MB");
    EXPECT_EQ(formatSizeText(5ull << 30), "5.00 GB");
}

TEST(Text, Utf16ToUtf8KeepsEveryCharacter) {
    // "aé€😀" then a lone high surrogate, then NUL and more.
    const std::uint8_t le[] = {'a', 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x3D, 0xD8, 0, 0, 'x', 0};
    // The length counts UTF-16 units, not bytes: 8 units cover all 16 bytes. Without the third
    // argument, the NUL unit and what follows it are kept.
    EXPECT_EQ(utf16leToUtf8(le, 8), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD" + std::string(1, '\0') + "x");
    // With the third argument true, the output ends before the NUL unit.
    EXPECT_EQ(utf16leToUtf8(le, 8, true), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
    const std::uint8_t be[] = {0, 'H', 0x00, 0xE9};
    EXPECT_EQ(utf16beToUtf8(be, 2), "H\xC3\xA9");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(sanitizeUtf8("ok\xC3\xA9"), "ok\xC3\xA9");
    EXPECT_EQ(sanitizeUtf8("a\xFF"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(sanitizeUtf8("\xC3"), "\xEF\xBF\xBD");
    EXPECT_EQ(sanitizeUtf8("\xE0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(cp437ToUtf8("CAF\x90"), "CAF\xC3\x89");
}

// Separators, NUL and control characters become '_'. Empty, "." and ".." get a leading '_' so they
// cannot name the folder or its parent. UTF-8 letters are kept.
TEST(SafeName, NothingLeavesTheOutputFolder) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"../../x", ".._.._x"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {std::string("nul\0x", 5), "nul_x"},
        {"tab\there", "tab_here"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(makeSafeName(c.in), c.out) << c.in;
    // 305 characters must shrink to at most 255, with the extension kept at the end.
    std::string longName(300, 'a');
    longName += ".jpeg";
    std::string safe = makeSafeName(longName);
    EXPECT_LE(safe.size(), 255u);
    EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
}

// Each read is bounded by the slice. An out-of-range read returns 0 and sets truncated(), which
// stays set afterwards.
TEST(ByteReader, ReadsOutsideTheSliceYieldZeroAndAreNoted) {
    const std::uint8_t b[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteReader r(b, sizeof b);
    EXPECT_EQ(r.le32(0), 0x04030201u);
    EXPECT_EQ(r.be16(6), 0x0708u);
    // le(5, 3) combines bytes 6, 7 and 8 little-endian into 0x080706.
    EXPECT_EQ(r.le(5, 3), 0x080706u);
    EXPECT_FALSE(r.truncated());
    EXPECT_EQ(r.le32(6), 0u);
    EXPECT_TRUE(r.truncated());
    // SIZE_MAX plus 2 must not wrap around to an in-range check.
    EXPECT_FALSE(r.has(SIZE_MAX, 2));
    // A sub-slice that runs past the end is empty rather than shortened. An in-range one starts
    // its offsets at the slice's first byte, so offset 0 of sub(4, 4) is b[4].
    EXPECT_EQ(r.sub(4, 8).size(), 0u);
    EXPECT_EQ(r.sub(4, 4).le16(0), 0x0605u);
}
