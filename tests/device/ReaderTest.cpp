/*
 * Checks the device layer, where every read reports its requested bytes as delivered, unreadable
 * or pastEnd. FileReadSeek opens an image file, and VolumeView maps a byte range of any source,
 * clamped to the source's end. MemoryReadSeek holds bytes in memory and can mark ranges
 * unreadable. ReadAhead serves fixed-size windows from a read callback and reads the next window
 * ahead when requests come in order. Missing bytes always arrive as zeros, except for the
 * sequential read, which leaves the buffer as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "device/FileReadSeek.h"
#include "device/MemoryReadSeek.h"
#include "device/ReadAhead.h"
#include "device/VolumeView.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"

using namespace kelvara;
using kelvara::test::ScratchDir;

namespace {

// Stands in for the process-wide message service and records each caption and text, so a test can
// show that a failed open displays nothing.
class RecordingMessages final : public MessageService {
public:
    MessageAnswer show(const std::string& text, const std::string& caption, MessageIcon, MessageButtons) override {
        shown.push_back(caption + "|" + text);
        return MessageAnswer::Ok;
    }
    std::vector<std::string> shown;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // Each byte is i*7+1 modulo 256, so a read from the wrong offset shows up within one 256-byte
    // period.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return v;
}

}  // namespace

TEST(FileReadSeek, ReadsThroughAVolumeViewAndReportsShortReads) {
    ScratchDir dir;
    const auto data = pattern(1048576 + 1536 + 100);  // not a whole number of sectors
    test::writeFileBytes(dir.file("disk.img"), data);
    FileReadSeek reader;
    ASSERT_TRUE(reader.open(dir.file("disk.img")));
    // The sector count rounds down: 1,050,212 bytes / 512 gives 2051, and the last 100 bytes of a
    // part sector are not counted.
    EXPECT_EQ(reader.sectorCount(), (1048576u + 1536u + 100u) / 512u);
    EXPECT_EQ(reader.byteSize(), data.size());

    // A volume at sector 2048: offset 0 is byte 1 MiB of the device.
    const VolumeView view(reader, 2048 * 512);
    // The view starts at 1 MiB, so its size is what lies beyond: 1536 + 100 = 1636 bytes.
    EXPECT_EQ(view.size(), 1536u + 100u);
    std::array<std::uint8_t, 512> s{};
    ASSERT_TRUE(view.read(0, s.data(), s.size()));
    EXPECT_TRUE(std::equal(s.begin(), s.end(), data.begin() + 1048576));

    // Crossing the end: the available bytes, then zeros, and the rest counted as past it.
    std::vector<std::uint8_t> tail(1024, 0xCC);
    // At offset 1536 only 100 bytes remain, so a 1024-byte read gives 100 delivered and 924
    // pastEnd, and the buffer is zero-filled after the delivered bytes.
    ReadResult r = view.readAt(1536, tail.data(), tail.size());
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(r.delivered, 100u);
    EXPECT_EQ(r.pastEnd, 924u);
    EXPECT_EQ(r.unreadable, 0u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 100, data.begin() + 1048576 + 1536));
    EXPECT_TRUE(std::all_of(tail.begin() + 100, tail.end(), [](auto b) { return b == 0; }));

    // Past the end: nothing delivered, and zeros rather than what the buffer held before.
    std::vector<std::uint8_t> past(512, 0xCC);
    // 1 MiB is far past the view's 1636 bytes, so all 512 bytes count as pastEnd and the 0xCC fill
    // is replaced by zeros.
    r = view.readAt(1 << 20, past.data(), past.size());
    EXPECT_EQ(r.delivered, 0u);
    EXPECT_EQ(r.pastEnd, 512u);
    EXPECT_TRUE(std::all_of(past.begin(), past.end(), [](auto b) { return b == 0; }));

    // The sequential reader: a read past the end delivers nothing and leaves the buffer.
    std::vector<std::uint8_t> seq(512, 0xCC);
    // Seeking to 2 MiB past the file's end succeeds, but the following read fails and, unlike
    // readAt, writes nothing into the buffer.
    ASSERT_TRUE(reader.seek(1 << 21));
    EXPECT_FALSE(reader.read(seq.data(), seq.size()));
    EXPECT_TRUE(std::all_of(seq.begin(), seq.end(), [](auto b) { return b == 0xCC; }));
}

TEST(VolumeView, ASizeEndsTheViewAndAStartPastTheSourceGivesAnEmptyOne) {
    MemoryReadSeek source(pattern(4096));
    const VolumeView sized(source, 1024, 1024);
    EXPECT_EQ(sized.size(), 1024u);
    std::vector<std::uint8_t> b(1024 + 512);
    // The view covers source bytes 1024 to 2047. Reading 1536 bytes at view offset 512 delivers
    // source bytes 1536 to 2047, which is 512 bytes, and counts the other 1024 as pastEnd.
    const ReadResult r = sized.readAt(512, b.data(), b.size());
    EXPECT_EQ(r.delivered, 512u);
    EXPECT_EQ(r.pastEnd, 1024u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 512, pattern(4096).begin() + 1536));
    EXPECT_EQ(VolumeView(source, 8192).size(), 0u);
    // A start past the 4096-byte source gives size 0. A size claim past the source is clamped to
    // 4096 - 1024 = 3072.
    EXPECT_EQ(VolumeView(source, 1024, 1 << 20).size(), 3072u);  // a claim past the source's end
}

TEST(VolumeView, TwoThreadsReadOneSourceThroughTwoViews) {
    ScratchDir dir;
    const auto data = pattern(8 << 20);
    test::writeFileBytes(dir.file("big.img"), data);
    FileReadSeek reader;
    ASSERT_TRUE(reader.open(dir.file("big.img")));
    const VolumeView low(reader, 0, 4 << 20), high(reader, 4 << 20);
    // Reads 4113-byte blocks at a stride of 40961 so that reads stay unaligned, and stops at the
    // first mismatch. Each thread writes only its own flag, and the flags are read after both
    // joins.
    auto check = [&](const VolumeView& view, std::size_t base, bool& ok) {
        std::vector<std::uint8_t> b(4096 + 17);
        ok = true;
        for (std::uint64_t off = 0; off + b.size() <= view.size() && ok; off += 40961) {
            ok = view.read(off, b.data(), b.size()) &&
                 std::equal(b.begin(), b.end(), data.begin() + static_cast<std::ptrdiff_t>(base + off));
        }
    };
    bool okLow = false, okHigh = false;
    std::thread a([&] { check(low, 0, okLow); });
    std::thread c([&] { check(high, 4 << 20, okHigh); });
    a.join();
    c.join();
    EXPECT_TRUE(okLow);
    EXPECT_TRUE(okHigh);
}

TEST(MemoryReadSeek, UnreadableBytesAreCountedApartFromThoseDelivered) {
    MemoryReadSeek source(pattern(2048));
    source.markUnreadable(512, 512);
    std::vector<std::uint8_t> b(2048);
    // The unreadable 512 bytes are counted apart from the 1536 delivered ones, and none of them
    // count as pastEnd.
    const ReadResult r = VolumeView(source, 0).readAt(0, b.data(), b.size());
    EXPECT_EQ(r.delivered, 1536u);
    EXPECT_EQ(r.unreadable, 512u);
    EXPECT_EQ(r.pastEnd, 0u);
    EXPECT_EQ(b[512], 0);
}

TEST(FileReadSeek, FailedOpenSaysWhyAndKeepsTheOldObject) {
    ScratchDir dir;
    test::writeFileBytes(dir.file("a.img"), pattern(4096));
    RecordingMessages messages;
    // setMessageService returns the service it replaces, which is put back before the assertions
    // so a failure cannot leave the recorder installed.
    MessageService* previous = setMessageService(&messages);
    FileReadSeek reader;
    ASSERT_TRUE(reader.open(dir.file("a.img")));
    EXPECT_FALSE(reader.open(dir.file("missing.img")));
    setMessageService(previous);
    // The reader shows nothing itself: whoever opened it shows "invalid handle ...".
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(reader.openError().empty());
    // Still 8 sectors (4096 / 512) from a.img: the failed open did not replace or close the open
    // file.
    EXPECT_EQ(reader.sectorCount(), 8u);
    // The earlier object stays readable.
    std::array<std::uint8_t, 512> s{};
    EXPECT_TRUE(reader.readAt(512, s.data(), s.size()).complete());
}

TEST(FileReadSeek, NeverChangesTheSource) {
    ScratchDir dir;
    test::writeFileBytes(dir.file("ro.img"), pattern(8192));
    const std::string before = test::sha256OfFile(dir.file("ro.img"));
    {
        FileReadSeek reader;
        ASSERT_TRUE(reader.open(dir.file("ro.img")));
        std::vector<std::uint8_t> b(8192);
        EXPECT_TRUE(reader.readAt(0, b.data(), b.size()).complete());
    }
    EXPECT_EQ(test::sha256OfFile(dir.file("ro.img")), before);
}

TEST(MemoryReadSeek, UnreadableRangesArriveAsZeros) {
    MemoryReadSeek reader(pattern(2048));
    reader.markUnreadable(512, 512);
    std::vector<std::uint8_t> b(2048);
    EXPECT_FALSE(reader.readAt(0, b.data(), b.size()).complete());
    // Bytes 511 and 1024 sit just outside the marked range, so they check that the zeros stop
    // exactly at its edges.
    EXPECT_EQ(b[511], pattern(2048)[511]);
    EXPECT_EQ(b[512], 0);
    EXPECT_EQ(b[1023], 0);
    EXPECT_EQ(b[1024], pattern(2048)[1024]);
}

TEST(ReadAhead, WindowsInOrderComeReadAheadAndJumpsAreReadOnTheSpot) {
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    std::atomic<int> reads{0};
    // The callback acts as a 64-byte source that zero-fills and counts as pastEnd whatever lies
    // beyond. It counts its calls, and ReadAhead uses 16-byte windows.
    ReadAhead ahead(
        [&](std::uint64_t off, void* buf, std::uint64_t n) {
            ++reads;
            ReadResult r;
            const std::uint64_t have = off < bytes.size() ? std::min<std::uint64_t>(n, bytes.size() - off) : 0;
            if (have) std::memcpy(buf, bytes.data() + off, have);
            std::memset(static_cast<std::uint8_t*>(buf) + have, 0, n - have);
            r.delivered = have;
            r.pastEnd = n - have;
            return r;
        },
        16);
    struct Step {
        std::uint64_t offset;
        bool ahead;
    };
    // In order, a jump forward, a jump back, in order again, past the end.
    const Step steps[] = {{0, false}, {16, true}, {32, true}, {8, false}, {24, true}, {40, true}, {56, true}, {72, true}};
    for (const Step& s : steps) {
        ReadResult got;
        const std::uint8_t* w = ahead.read(s.offset, 16, got);
        EXPECT_EQ(ahead.lastWasReadAhead(), s.ahead) << s.offset;
        for (std::uint64_t k = 0; k < 16; ++k) {
            const std::uint64_t at = s.offset + k;
            ASSERT_EQ(w[k], at < bytes.size() ? bytes[at] : 0) << s.offset << "+" << k;
        }
        // Delivered is the part inside the 64 bytes, so offset 56 delivers 8 and offset 72
        // delivers 0.
        EXPECT_EQ(got.delivered, s.offset < 64 ? std::min<std::uint64_t>(16, 64 - s.offset) : 0u) << s.offset;
    }
    // A caller that names no next window gets none read.
    ReadResult got;
    ahead.read(0, 16, got, ReadAhead::kNoWindow);
    const int before = reads.load();
    // With kNoWindow on the previous read, nothing was fetched ahead, so this read makes exactly
    // one callback call of its own.
    ahead.read(16, 16, got, ReadAhead::kNoWindow);
    EXPECT_FALSE(ahead.lastWasReadAhead());
    EXPECT_EQ(reads.load(), before + 1);
}

TEST(ReadAhead, AWindowTheReaderLeftAloneIsZerosNotAnOlderWindow) {
    ReadAhead ahead(
        [](std::uint64_t off, void* buf, std::uint64_t n) {
            ReadResult r;
            // This reports the whole window as unreadable without touching the buffer, so any
            // stale bytes the buffer held stay there unless ReadAhead clears them.
            if (off == 16) {  // delivers nothing and writes nothing
                r.unreadable = n;
                return r;
            }
            std::memset(buf, 0xAB, n);
            r.delivered = n;
            return r;
        },
        16);
    ReadResult got;
    for (std::uint64_t off : {0u, 32u}) ahead.read(off, 16, got);  // both buffers hold 0xAB now
    std::uint8_t* w = ahead.read(16, 16, got);
    EXPECT_EQ(got.delivered, 0u);
    // The window at 16 must be zeros whether it was read ahead or on the spot; the 0xAB left from
    // an earlier window must not show through.
    EXPECT_TRUE(std::all_of(w, w + 16, [](std::uint8_t b) { return b == 0; }));
}
