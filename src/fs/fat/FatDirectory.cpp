/*
 * Decodes the 32-byte FAT directory slot and judges whether raw bytes are slots at all.
 * parseFatShortSlot pulls the little-endian fields of an 8.3 entry. fatShortName and
 * FatLongNameRun turn short and long-name slots into display names, and fatShortNameChecksum ties
 * a run to its short entry. The date and time helpers unpack the packed 16-bit stamps and reject
 * impossible ones before converting or formatting. judgeFat16Slot, judgeFat32Slot and
 * looksLikeFat32RootSlot are loose per-slot tests for a sweep over raw sectors, while
 * judgeFatDirectoryCluster checks a whole cluster strictly, slot by slot, and reports where its
 * listing ends.
 */
#include "fs/fat/FatDirectory.h"

#include <cstring>
#include <string_view>

#include "platform/Time.h"

namespace kelvara {

FatShortSlot parseFatShortSlot(ByteReader s) {
    FatShortSlot e;
    // Bytes 0-10 hold the blank-padded 8-byte base and 3-byte extension with no dot stored between
    // them.
    for (int i = 0; i < 11; ++i) e.name[i] = s.u8(i);
    e.attributes = s.u8(11);
    e.caseFlags = s.u8(12);
    e.createTimeTenths = s.u8(13);
    e.createTime = s.le16(14);
    e.createDate = s.le16(16);
    e.accessDate = s.le16(18);
    // The first cluster's high and low halves sit apart, at bytes 20 and 26; firstCluster() joins
    // them.
    e.firstClusterHigh = s.le16(20);
    e.writeTime = s.le16(22);
    e.writeDate = s.le16(24);
    e.firstClusterLow = s.le16(26);
    e.fileSize = s.le32(28);
    return e;
}

namespace {

// Only ASCII A-Z are lowered before conversion, so code-page bytes above 0x7F reach cp437ToUtf8
// unchanged.
void appendPart(std::string& out, const std::uint8_t* bytes, int n, bool lower) {
    std::string raw;
    for (int i = 0; i < n; ++i) {
        char c = static_cast<char>(bytes[i]);
        if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        raw.push_back(c);
    }
    out += cp437ToUtf8(raw);
}

// Drops trailing blanks only; blanks inside the part stay, and an all-blank part gives 0.
int trimmedLength(const std::uint8_t* bytes, int n) {
    while (n > 0 && bytes[n - 1] == ' ') --n;
    return n;
}

}  // namespace

std::string fatShortName(const FatShortSlot& s) {
    // A local copy, because the 0x05 case below rewrites the first byte while the slot itself is
    // const.
    std::uint8_t base[8];
    for (int i = 0; i < 8; ++i) base[i] = s.name[i];
    const int baseLen = trimmedLength(base, 8);
    const int extLen = trimmedLength(s.name + 8, 3);
    // Bit 0x08 of byte 12 lowers the base and bit 0x10 the extension: "README  TXT" shows as
    // "readme.txt" with 0x18 and as "README.TXT" with 0.
    const bool lowerBase = (s.caseFlags & 0x08) != 0;
    const bool lowerExt = (s.caseFlags & 0x10) != 0;
    std::string out;
    int from = 0;
    if (baseLen > 0) {
        if (base[0] == kFatDeletedMark) {
            appendUtf8(out, U'\uFFE5');  // the lost first letter
            // Starting at byte 1 keeps the deletion mark itself out of the converted text.
            from = 1;
        } else if (base[0] == 0x05) {
            base[0] = kFatDeletedMark;  // a real 0xE5 first byte
        }
    }
    // When the base is the deletion mark alone, the count is 0 and only the U+FFE5 stands for it.
    appendPart(out, base + from, baseLen - from, lowerBase);
    if (extLen > 0) {
        out.push_back('.');
        appendPart(out, s.name + 8, extLen, lowerExt);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

std::uint8_t fatShortNameChecksum(const std::uint8_t name[11]) {
    std::uint8_t sum = 0;
    // Each step rotates the sum right by one bit and adds the next byte, mod 256; all 11 bytes
    // count, so overwriting the first byte on deletion changes the result.
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

void FatLongNameRun::add(ByteReader slot) {
    // Slots past kMaxSlots are dropped; callers test full() to restart the run instead.
    if (count_ >= kMaxSlots) return;
    // Only the first slot gathered sets deleted_ and the checksum from byte 13; later slots'
    // checksums are not compared.
    if (count_ == 0) {
        deleted_ = slot.u8(0) == kFatDeletedMark;
        checksum_ = slot.u8(13);
    }
    // Each slot holds 13 UTF-16 units in three pieces: 5 at bytes 1-10, 6 at 14-25 and 2 at 28-31,
    // stepping over the attribute, type, checksum and cluster fields.
    std::uint16_t* u = units_[count_++];
    int k = 0;
    for (int off = 1; off < 11; off += 2) u[k++] = slot.le16(off);
    for (int off = 14; off < 26; off += 2) u[k++] = slot.le16(off);
    for (int off = 28; off < 32; off += 2) u[k++] = slot.le16(off);
}

std::string FatLongNameRun::name() const {
    std::uint8_t bytes[kMaxSlots * 13 * 2];
    std::size_t n = 0;
    // Disk order puts the last piece first, so slots are read back from the last gathered to the
    // first: gathered as [piece 2, piece 1], the text is piece 1 then piece 2.
    for (int i = count_ - 1; i >= 0; --i) {
        // A zero unit ends that slot's piece; units after it in the same slot are ignored.
        for (int k = 0; k < 13 && units_[i][k] != 0; ++k) {
            // Units go back out low byte first, forming little-endian UTF-16; n counts bytes, so n
            // / 2 is the unit count.
            bytes[n++] = static_cast<std::uint8_t>(units_[i][k] & 0xFF);
            bytes[n++] = static_cast<std::uint8_t>(units_[i][k] >> 8);
        }
    }
    return utf16leToUtf8(bytes, n / 2);
}

DateTimeFields fatDateTimeFields(std::uint16_t date, std::uint16_t time) {
    DateTimeFields f;
    // Date bits 15-9 count years from 1980, 8-5 the month, 4-0 the day; time bits 15-11 the hour,
    // 10-5 the minute, 4-0 half the seconds.
    f.year = 1980 + (date >> 9);
    f.month = (date >> 5) & 0x0F;
    f.day = date & 0x1F;
    f.hour = time >> 11;
    f.minute = (time >> 5) & 0x3F;
    // Seconds are stored in 2-second steps: a field of 29 gives 58.
    f.second = (time & 0x1F) * 2;
    return f;
}

bool fatDateValid(std::uint16_t date) {
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    // Each field is checked alone: day 31 passes for every month.
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

// Hour below 24, minute below 60 and halved seconds below 30; time 0 is valid, which lets an
// access date be converted with time 0.
bool fatTimeValid(std::uint16_t time) { return (time >> 11) < 24 && ((time >> 5) & 0x3F) < 60 && (time & 0x1F) < 30; }

std::optional<platform::UtcTime> fatStampToUtc(std::uint16_t date, std::uint16_t time, std::uint8_t tenths) {
    // A zero date fails fatDateValid because its day and month are 0, so an unset stamp gives
    // nullopt.
    if (!fatDateValid(date) || !fatTimeValid(time)) return std::nullopt;
    platform::UtcTime t;
    t.seconds = platform::localFieldsToUnix(fatDateTimeFields(date, time));
    if (tenths < 200) {  // units of 10 ms, up to one extra second
        // Example: tenths 150 adds 1 second and 50 x 10 ms, i.e. 500,000,000 ns; values of 200 or
        // more add nothing.
        t.seconds += tenths / 100;
        t.nanoseconds = static_cast<std::uint32_t>(tenths % 100) * 10'000'000u;
    }
    return t;
}

std::string fatDateTimeText(std::uint16_t date, std::uint16_t time) { return formatDateTimeText(fatDateTimeFields(date, time)); }

std::string fatDateText(std::uint16_t date) {
    // With time 0 only month, day and year are printed, followed by one blank.
    const DateTimeFields f = fatDateTimeFields(date, 0);
    return strprintf("%02d/%02d/%d ", f.month, f.day, f.year);
}

std::string fatAttributeText(std::uint8_t attr) {
    std::string s;
    // Flags are appended in this fixed order; the directory and label bits are not shown, and attr
    // 0 gives an empty string.
    if (attr & kFatAttrReadOnly) s += "-R";
    if (attr & kFatAttrHidden) s += "-H";
    if (attr & kFatAttrSystem) s += "-S";
    if (attr & kFatAttrArchive) s += "-A";
    return s;
}

namespace {

bool inRange(std::uint8_t c, std::uint8_t lo, std::uint8_t hi) { return c >= lo && c <= hi; }
// The FAT32 variant differs only in its middle range, which starts at 0x5F instead of 0x61.
bool letterOrDigit16(std::uint8_t c) { return inRange(c, 0x41, 0x5B) || inRange(c, 0x61, 0x7A) || inRange(c, 0x30, 0x39); }
bool letterOrDigit32(std::uint8_t c) { return inRange(c, 0x41, 0x5B) || inRange(c, 0x5F, 0x7A) || inRange(c, 0x30, 0x39); }
bool isOneOf(std::uint8_t c, std::initializer_list<std::uint8_t> set) {
    for (std::uint8_t v : set)
        if (c == v) return true;
    return false;
}
// Attribute bytes accepted as a directory by the sweep: 0x10 alone, 0x10 with some mixes of
// read-only, hidden and system, and 0x30 with archive.
bool isScanDirectoryAttr(std::uint8_t a) { return isOneOf(a, {0x10, 0x11, 0x12, 0x14, 0x15, 0x16, 0x30}); }
bool stampsValid(ByteReader s) {
    // Creation, access and write dates plus creation and write times must all decode; a zero date
    // fails here.
    return fatDateValid(s.le16(16)) && fatDateValid(s.le16(18)) && fatDateValid(s.le16(24)) && fatTimeValid(s.le16(14)) &&
           fatTimeValid(s.le16(22));
}
std::uint32_t slotCluster(ByteReader s) { return (std::uint32_t(s.le16(20)) << 16) | s.le16(26); }

}  // namespace

FatSlotKind judgeFat16Slot(ByteReader s, std::uint64_t clusterCount) {
    // A slot cut off by the end of the reader's bytes is never judged.
    if (!s.has(0, kFatSlotSize)) return FatSlotKind::None;
    const std::uint8_t c0 = s.u8(0), c1 = s.u8(1), attr = s.u8(11);
    const bool c1Name = letterOrDigit16(c1) || isOneOf(c1, {0x20, 0x7E, 0x2E, 0x29, 0xE5});
    const std::uint32_t cl = slotCluster(s);
    if (attr == kFatAttrLongName) {
        // A live long-name slot may also have 0x5F as its second byte; a deleted one may not.
        const bool ok1 = c1Name || (c1 == 0x5F && c0 != 0xE5);
        // The type byte 12 and the low byte of the cluster field at 26 must both be 0.
        return ok1 && s.u8(12) == 0 && s.u8(26) == 0 ? FatSlotKind::LongName : FatSlotKind::None;
    }
    if (isScanDirectoryAttr(attr)) {
        if (!(letterOrDigit16(c0) || isOneOf(c0, {0xE5, 0x7E, 0x24})) || !c1Name) return FatSlotKind::None;
        if (!stampsValid(s)) return FatSlotKind::None;
        // A live directory needs size 0 and a first cluster from 1 up to below clusterCount; a
        // deleted one (0xE5) skips these, its cluster and size no longer being trusted.
        if (c0 != 0xE5 && (s.le32(28) != 0 || cl == 0 || cl >= clusterCount)) return FatSlotKind::None;
        return FatSlotKind::Directory;
    }
    // 0x20 is archive alone; 0x26 adds hidden and system.
    if (attr == 0x20 || attr == 0x26) {
        if (!(letterOrDigit16(c0) || isOneOf(c0, {0xE5, 0x7E})) || !c1Name) return FatSlotKind::None;
        // Byte 12 may only be 0 or 0x18; cluster 0 passes but any cluster must be below
        // clusterCount.
        if (!isOneOf(s.u8(12), {0x00, 0x18}) || cl >= clusterCount || !stampsValid(s)) return FatSlotKind::None;
        return FatSlotKind::File;
    }
    return FatSlotKind::None;
}

FatSlotKind judgeFat32Slot(ByteReader s, std::uint64_t clusterCount) {
    if (!s.has(0, kFatSlotSize)) return FatSlotKind::None;
    const std::uint8_t c0 = s.u8(0), c1 = s.u8(1), attr = s.u8(11);
    const std::uint32_t cl = slotCluster(s);
    if (attr == kFatAttrLongName) {
        const bool ok1 = letterOrDigit32(c1) || isOneOf(c1, {0x20, 0x7E, 0x2C, 0x2E, 0x29, 0xE5});
        return ok1 && s.u8(12) == 0 && s.u8(26) == 0 ? FatSlotKind::LongName : FatSlotKind::None;
    }
    // FAT32 also demands every stamp field be nonzero, including the tenths byte 13, so an entry
    // with any unset stamp fails.
    const bool stampsNonZero = s.le16(18) && s.le16(16) && s.le16(14) && s.le16(22) && s.u8(13) && s.le16(24);
    if (isScanDirectoryAttr(attr)) {
        if (!(letterOrDigit32(c0) || isOneOf(c0, {0xE5, 0x7E, 0x24}))) return FatSlotKind::None;
        if (!(letterOrDigit32(c1) || isOneOf(c1, {0x20, 0x7E, 0x2E, 0x29, 0xE5}))) return FatSlotKind::None;
        if (cl == 0 || cl >= clusterCount || !stampsNonZero || !stampsValid(s)) return FatSlotKind::None;
        if (c0 != 0xE5 && s.le32(28) != 0) return FatSlotKind::None;
        return FatSlotKind::Directory;
    }
    if (attr == 0x20) {
        if (!(letterOrDigit32(c0) || isOneOf(c0, {0xE5, 0x7E}))) return FatSlotKind::None;
        if (!(letterOrDigit32(c1) || isOneOf(c1, {0x20, 0x7E, 0x2E, 0xE5}))) return FatSlotKind::None;
        if (!isOneOf(s.u8(12), {0x00, 0x18}) || cl == 0 || cl >= clusterCount) return FatSlotKind::None;
        // A FAT32 file needs a nonzero size as well as a first cluster, so empty files are not
        // found by this test.
        if (!stampsNonZero || s.le32(28) == 0 || !stampsValid(s)) return FatSlotKind::None;
        return FatSlotKind::File;
    }
    return FatSlotKind::None;
}

bool looksLikeFat32RootSlot(ByteReader s) {
    if (!s.has(0, kFatSlotSize)) return false;
    const std::uint8_t c0 = s.u8(0), c1 = s.u8(1), attr = s.u8(11);
    // "RECYCLE" is matched from byte 1, after any first byte, under the attribute of a long-name,
    // directory or file slot.
    const bool recycle =
        s.matches(1, "RECYCLE") && (attr == kFatAttrLongName || isScanDirectoryAttr(attr) || attr == 0x20 || attr == 0x26);
    // Only a volume label or a recycle-bin slot goes on to the byte tests.
    if (attr != kFatAttrLabel && !recycle) return false;
    const bool letter = inRange(c0, 'A', 'Z') || inRange(c0, 'a', 'z');
    if (!(letter || inRange(c0, '0', '9') || isOneOf(c0, {0xE5, 0x7E, 0x24}))) return false;
    const bool letter1 = inRange(c1, 'A', 'Z') || inRange(c1, 'a', 'z');
    if (!(letter1 || inRange(c1, '0', '9') || isOneOf(c1, {0x20, 0x7E, 0x2E, 0x29, 0xE5}))) return false;
    // Byte 28 is the low byte of the size field and must be 0.
    return isOneOf(s.u8(12), {0x00, 0x18}) && s.u8(28) == 0;
}

namespace {

bool shortNameByteValid(std::uint8_t c) {
    if (c < 0x20 || (c >= 'a' && c <= 'z')) return false;  // 8.3 names are stored in upper case
    // These punctuation bytes are barred from 8.3 names; blanks and bytes from 0x80 up pass.
    for (char bad : std::string_view("\"*+,/:;<=>?[\\]|"))
        if (c == static_cast<std::uint8_t>(bad)) return false;
    return true;
}

// One 8.3 slot as a live or deleted entry of a directory writes it.
bool shortSlotWellFormed(ByteReader s, std::uint32_t clusterLimit) {
    const std::uint8_t attr = s.u8(11);
    // Attribute bits 0x40 and 0x80 and the label bit reject the slot; byte 12 may hold only the
    // case bits 0x08 and 0x10.
    if ((attr & 0xC0) != 0 || (attr & kFatAttrLabel) != 0 || (s.u8(12) & ~0x18) != 0) return false;
    const std::uint8_t c0 = s.u8(0);
    // The first byte may be the deletion mark or 0x05; otherwise it must be a valid name byte
    // other than blank or dot.
    if (c0 != kFatDeletedMark && c0 != 0x05 && (!shortNameByteValid(c0) || c0 == ' ' || c0 == '.')) return false;
    // Bytes 1-10 may be blank padding but never '.', since "." and ".." are tested separately.
    for (int i = 1; i < 11; ++i)
        if (!shortNameByteValid(s.u8(i)) || s.u8(i) == '.') return false;
    // Write date and time are required; creation and access dates may be 0 (unset) but otherwise
    // must decode.
    if (!fatDateValid(s.le16(24)) || !fatTimeValid(s.le16(22))) return false;
    if ((s.le16(16) != 0 && !fatDateValid(s.le16(16))) || (s.le16(18) != 0 && !fatDateValid(s.le16(18))) ||
        !fatTimeValid(s.le16(14)))
        return false;
    const std::uint32_t cl = slotCluster(s);
    // Cluster 1 is rejected; cluster 0 passes here and is settled by the kind below.
    if (cl == 1 || cl >= clusterLimit) return false;
    // A folder needs a cluster and size 0; a file may lack a cluster only when its size is 0 too.
    if (attr & kFatAttrDirectory) return cl != 0 && s.le32(28) == 0;
    return cl != 0 || s.le32(28) == 0;
}

bool longSlotWellFormed(ByteReader s) {
    const std::uint8_t seq = s.u8(0);
    // The deletion mark skips the sequence checks; otherwise bit 0x40 (last piece) may be set,
    // bits 0x80 and 0x20 may not, and the low five bits must be 1 to kMaxSlots.
    if (seq != kFatDeletedMark && ((seq & 0xA0) != 0 || (seq & 0x1F) == 0 || (seq & 0x1F) > FatLongNameRun::kMaxSlots))
        return false;
    // Type byte 12 and the whole 16-bit cluster field at 26 must be 0.
    return s.u8(12) == 0 && s.le16(26) == 0;
}

bool dotSlot(ByteReader s, bool twoDots) {
    // Both names are padded with blanks to all 11 bytes and compared from byte 0.
    const char* name = twoDots ? "..         " : ".          ";
    return s.matches(0, name) && isFatDirectoryAttr(s.u8(11));
}

}  // namespace

FatDirClusterJudgement judgeFatDirectoryCluster(const std::uint8_t* data, std::size_t size, std::uint32_t cluster,
                                                std::uint32_t clusterLimit) {
    FatDirClusterJudgement j;
    // Example: a 4096-byte cluster holds 128 slots.
    const std::size_t slots = size / kFatSlotSize;
    // Fewer than two slots cannot hold "." and "..", and the judgement stays None.
    if (slots < 2) return j;
    std::size_t at = 0;
    bool first = false;
    // A cluster starting with '.' must be a first cluster: "." naming this very cluster and ".." a
    // cluster below clusterLimit, or nothing passes.
    if (data[0] == '.') {
        const ByteReader dot(data, kFatSlotSize), dotdot(data + kFatSlotSize, kFatSlotSize);
        if (!dotSlot(dot, false) || !dotSlot(dotdot, true) || slotCluster(dot) != cluster || slotCluster(dotdot) >= clusterLimit)
            return j;
        j.parent = slotCluster(dotdot);
        first = true;
        at = 2;
    }
    int shortSlots = 0;
    for (; at < slots; ++at) {
        const ByteReader s(data + at * kFatSlotSize, kFatSlotSize);
        // A zero first byte ends the listing; everything behind it is tested for zeros below.
        if (s.u8(0) == 0) break;
        // Long-name slots are checked only for shape; no checksum ties them to the 8.3 slot after
        // them.
        if (isFatLongNameSlot(s.u8(11))) {
            if (!longSlotWellFormed(s)) return j;
            continue;
        }
        if (!shortSlotWellFormed(s, clusterLimit)) return j;
        ++shortSlots;
    }
    // Set before the early return below, so a rejected cluster may still report full.
    j.full = at == slots;
    if (!first && shortSlots == 0) return j;  // nothing to list: free space is mostly this
    // Behind the first empty slot, only zeros (tail[0] is 0, and every byte equals the next).
    const std::uint8_t* tail = data + at * kFatSlotSize;
    const std::size_t rest = (slots - at) * kFatSlotSize;
    // When every slot was used, rest is 0 and the tail test is skipped.
    if (rest > 1 && std::memcmp(tail, tail + 1, rest - 1) != 0) return j;
    // kind is set only here; every earlier return leaves None, though parent or full may already
    // be filled.
    j.kind = first ? FatDirCluster::First : FatDirCluster::Continuation;
    return j;
}

}  // namespace kelvara
