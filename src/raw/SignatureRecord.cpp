/*
 * Converts signature definitions between three forms: the fixed 171-byte little-endian record, the
 * SignatureRecord struct, and the texts of the signature form. Form texts are parsed by
 * convertSignatureText and convertNumberText inside buildSignatureRecord. writeSignatureRecord
 * then serializes the record and appends it to an open list, numbering it from the list's length.
 * loadSignatureFile reads the last record first to learn how many records to expect. It parses and
 * checks every record, and only when all pass does it add them to the engine, so a rejected list
 * leaves the engine unchanged.
 */
#include "raw/SignatureRecord.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/ByteReader.h"
#include "common/Text.h"
#include "raw/myJpg.h"

namespace kelvara {
namespace {

// A code point of 0x10000 or above is split into a surrogate pair. For example, U+1F600 minus
// 0x10000 is 0xF600, which gives the high unit 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 +
// 0x200 = 0xDE00.
std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (char32_t cp : utf8ToUtf32(text)) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Copies at most maxUnits units, never ending on the first half of a surrogate pair.
template <std::size_t N>
void storeUnits(std::array<std::uint16_t, N>& field, const std::u16string& text, std::size_t maxUnits) {
    // A high surrogate is dropped only when the text is being cut. For example, with maxUnits 4
    // and a fourth unit that begins a pair, 3 units are kept. The fill(0) leaves every unit past n
    // as zero, so a field longer than maxUnits always ends in a terminator.
    std::size_t n = std::min(text.size(), maxUnits);
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
    field.fill(0);
    for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
}

template <std::size_t N>
std::string unitsText(const std::array<std::uint16_t, N>& field) {
    // The units are laid out as little-endian bytes, low byte first, the same order the record
    // stores them in.
    std::uint8_t le[N * 2];
    for (std::size_t i = 0; i < N; ++i) {
        le[2 * i] = static_cast<std::uint8_t>(field[i]);
        le[2 * i + 1] = static_cast<std::uint8_t>(field[i] >> 8);
    }
    return utf16leToUtf8(le, N, true);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint8_t convertHexToken(const std::string& token) {
    std::size_t i = 0;
    while (i < token.size() && isSpace(token[i])) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    // A prefix counts only with a digit after it ("0xg" reads as 0, as strtol does).
    if (i + 2 < token.size() && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X') && hexDigit(token[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;  // wraps; only the low 8 bits are kept
    // The digits stop at the first non-hex character, so "4Ez" reads as 0x4E. Higher digits that
    // overflow are harmless, because only the low byte survives.
    for (; i < token.size() && hexDigit(token[i]) >= 0; ++i) value = value * 16 + std::uint64_t(hexDigit(token[i]));
    // Negation is two's complement of the low bits. For example, "-1" gives 0xFF and "-0x10" gives
    // 0xF0.
    if (negative) value = ~value + 1;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string SignatureRecord::extensionText() const { return unitsText(extension); }
std::string SignatureRecord::categoryText() const { return unitsText(category); }

SignatureRecord parseSignatureRecord(std::span<const std::uint8_t> bytes) {
    using namespace sigrec;
    const ByteReader r(bytes.data(), bytes.size());
    SignatureRecord rec;
    // All five units are read, including the terminator slot at bytes 8-9.
    for (std::size_t i = 0; i < rec.extension.size(); ++i) rec.extension[i] = r.le16(kExtension + 2 * i);
    rec.extensionLength = r.u8(kExtensionLength);
    for (std::size_t i = 0; i < kPatternBytes; ++i) {
        rec.startSignature[i] = r.u8(kStartSignature + i);
        rec.endSignature[i] = r.u8(kEndSignature + i);
    }
    rec.startSignatureLength = r.u8(kStartSignatureLength);
    rec.endSignatureLength = r.u8(kEndSignatureLength);
    rec.recordIndex = r.u8(kRecordIndex);
    // The stored bits are reinterpreted as signed, so 0xFFFFFFFF reads back as -1, the default "no
    // offset".
    rec.sizeOffset = static_cast<std::int32_t>(r.le32(kSizeOffset));
    rec.sizeByteCount = static_cast<std::int32_t>(r.le32(kSizeByteCount));
    rec.headerSize = static_cast<std::int32_t>(r.le32(kHeaderSize));
    rec.sizeIncludesHeader = r.u8(kSizeIncludesHeader);
    rec.endExtraBytes = r.le32(kEndExtraBytes);
    rec.approxFileSize = static_cast<std::int64_t>(r.le64(kApproxFileSize));
    rec.skipSize = static_cast<std::int64_t>(r.le64(kSkipSize));
    for (std::size_t i = 0; i < rec.category.size(); ++i) rec.category[i] = r.le16(kCategory + 2 * i);
    rec.reserved = r.le32(kReserved);
    return rec;
}

SignatureRecordBytes serializeSignatureRecord(const SignatureRecord& rec) {
    using namespace sigrec;
    // Zero-initialised, so any byte no field covers stays zero.
    SignatureRecordBytes b{};
    // Writes the low width bytes of v, least significant first. For example, v = 0x1234 with width
    // 2 gives 34 12.
    auto put = [&b](std::size_t off, std::uint64_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Bytes 8-9 stay zero: the extension is always terminated.
    for (std::size_t i = 0; i < kExtensionUnits; ++i) put(kExtension + 2 * i, rec.extension[i], 2);
    b[kExtensionLength] = rec.extensionLength;
    for (std::size_t i = 0; i < kPatternBytes; ++i) {
        b[kStartSignature + i] = rec.startSignature[i];
        b[kEndSignature + i] = rec.endSignature[i];
    }
    b[kStartSignatureLength] = rec.startSignatureLength;
    b[kEndSignatureLength] = rec.endSignatureLength;
    b[kRecordIndex] = rec.recordIndex;
    put(kSizeOffset, static_cast<std::uint32_t>(rec.sizeOffset), 4);
    put(kSizeByteCount, static_cast<std::uint32_t>(rec.sizeByteCount), 4);
    put(kHeaderSize, static_cast<std::uint32_t>(rec.headerSize), 4);
    b[kSizeIncludesHeader] = rec.sizeIncludesHeader;
    put(kEndExtraBytes, rec.endExtraBytes, 4);
    put(kApproxFileSize, static_cast<std::uint64_t>(rec.approxFileSize), 8);
    put(kSkipSize, static_cast<std::uint64_t>(rec.skipSize), 8);
    // The last unit of the category stays zero: the name is always terminated.
    for (std::size_t i = 0; i < kCategoryUnits; ++i) put(kCategory + 2 * i, rec.category[i], 2);
    put(kReserved, rec.reserved, 4);
    return b;
}

SignatureTokens convertSignatureText(const std::string& text) {
    SignatureTokens out;
    std::size_t pos = 0;
    // The test uses <=, so the text after the last comma is still read. The comma > pos test skips
    // empty tokens. For example, "0x89,,4E" gives count 2 and the bytes 89 4E.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        if (comma > pos) {
            // Tokens beyond the 64 stored bytes are still counted, so a caller can see the real
            // length and reject it.
            if (out.count < out.bytes.size()) out.bytes[out.count] = convertHexToken(text.substr(pos, comma - pos));
            ++out.count;
        }
        pos = comma + 1;
    }
    return out;
}

std::int32_t convertNumberText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    // limit is 2^31, so each step saturates and the int64 never overflows. "-2147483648" stays
    // exact after negation, and "99999999999" stops at 2147483648, which the clamp turns into
    // 2147483647.
    const std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(limit, value * 10 + (text[i] - '0'));
    if (negative) value = -value;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool buildSignatureRecord(const SignatureFields& f, SignatureRecord& rec, Diagnostics& diagnostics) {
    const std::u16string ext = utf8ToUtf16(f.extension);
    if (ext.empty()) {
        // This message is given before the record is reset, so rec is untouched on this failure.
        // Later failures leave it partly filled.
        diagnostics.message("extention length is zero..");
        return false;
    }
    rec = SignatureRecord{};
    storeUnits(rec.extension, ext, sigrec::kExtensionUnits);
    rec.extensionLength = static_cast<std::uint8_t>(ext.size());

    const SignatureTokens start = convertSignatureText(f.startSignature);
    // An empty start signature is reported before any length check. An empty end signature is
    // allowed.
    if (start.count == 0) {
        diagnostics.message("signature length is zero..");
        return false;
    }
    const SignatureTokens end = convertSignatureText(f.endSignature);
    // The check uses the token counts, so text with more than 10 tokens is refused even though up
    // to 64 bytes were converted.
    if (start.count > sigrec::kPatternBytes || end.count > sigrec::kPatternBytes) {
        diagnostics.message("a signature holds at most 10 bytes..");
        return false;
    }
    std::copy_n(start.bytes.begin(), start.count, rec.startSignature.begin());
    rec.startSignatureLength = static_cast<std::uint8_t>(start.count);
    std::copy_n(end.bytes.begin(), end.count, rec.endSignature.begin());
    rec.endSignatureLength = static_cast<std::uint8_t>(end.count);

    const std::int32_t sizeOffset = convertNumberText(f.sizeOffset);
    // Zero, or text without digits, keeps the record's default offset of -1.
    if (sizeOffset != 0) rec.sizeOffset = sizeOffset;
    rec.sizeByteCount = convertNumberText(f.sizeByteCount);
    rec.headerSize = convertNumberText(f.headerSize);
    rec.skipSize = convertNumberText(f.skipSize);
    rec.approxFileSize = convertNumberText(f.approxFileSize);
    rec.sizeIncludesHeader = f.sizeIncludesHeader ? 1 : 0;
    // A negative value is stored as 0.
    rec.endExtraBytes = static_cast<std::uint32_t>(std::max<std::int32_t>(0, convertNumberText(f.endExtraBytes)));
    if (!f.category.empty()) storeUnits(rec.category, utf8ToUtf16(f.category), sigrec::kCategoryUnits);
    return true;
}

bool writeSignatureRecord(std::fstream* target, const SignatureFields& fields, Diagnostics& diagnostics) {
    if (target == nullptr || !target->is_open()) return false;
    // clear() comes first, because an earlier eof or fail state would make the seek and tellp
    // fail.
    target->clear();
    target->seekp(0, std::ios::end);
    const std::streamoff length = target->tellp();
    if (length < 0) {
        diagnostics.message("can not write file");
        return false;
    }
    SignatureRecord rec;
    if (!buildSignatureRecord(fields, rec, diagnostics)) return false;
    // The index is the number of whole records already in the list. For example, an empty list
    // gives 0, and a list of 342 bytes gives 2.
    rec.recordIndex = static_cast<std::uint8_t>(std::uint64_t(length) / sigrec::kRecordSize);
    const SignatureRecordBytes bytes = serializeSignatureRecord(rec);
    // The record goes at the put position set by the seek to the end.
    target->write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    target->flush();
    if (!*target) {
        diagnostics.message("can not write file");
        return false;
    }
    // The success text also goes into diagnostics; on any path returning false, no success text is
    // given.
    diagnostics.message("everything initialized well.....");
    return true;
}

namespace {

// A signature whose size is read from the file's header needs that field inside the
// one sector the engine reads.
bool lengthFieldFits(const SignatureRecord& r) {
    // Signatures with an end signature, or with no size field, pass. Otherwise the field must
    // start at byte 1 or later, be at most 8 bytes, and end by byte 512. For example, offset 508
    // with 4 bytes passes (512), but offset 510 with 4 bytes fails (514).
    if (r.endSignatureLength != 0 || r.sizeByteCount <= 0) return true;
    return r.sizeOffset >= 1 && r.sizeByteCount <= 8 && r.sizeOffset + r.sizeByteCount <= 512;
}

}  // namespace

bool loadSignatureFile(const std::string& path, myJpg& engine, bool isDefaultList, Diagnostics& diagnostics) {
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing default list is not reported, but a missing user list is.
        if (!isDefaultList) diagnostics.message("can not open file");
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < std::streamoff(sigrec::kRecordSize)) {
        diagnostics.message("not a valid file..");
        return false;
    }
    // The last whole record starts at size - 171. For example, a file of 342 bytes has its last
    // record at 171. Trailing bytes that do not fill a record shift this position.
    const std::uint64_t lastPos = std::uint64_t(size) - sigrec::kRecordSize;
    if (lastPos > sigrec::kLastRecordLimit) {
        diagnostics.message("not a valid file..");
        return false;
    }
    SignatureRecordBytes buf{};
    in.seekg(std::streamoff(lastPos));
    if (!in.read(reinterpret_cast<char*>(buf.data()), buf.size())) {
        diagnostics.message("not a valid file..");
        return false;
    }
    const SignatureRecord last = parseSignatureRecord(buf);
    // The size-width limit on the last record applies only to user lists.
    if (!isDefaultList && last.sizeByteCount > 8) {
        diagnostics.message("not a valid file..");
        return false;
    }
    // The count comes from the last record's index, but never more records than the
    // file holds.
    const std::size_t count = std::min<std::size_t>(std::size_t(last.recordIndex) + 1, std::size_t(size) / sigrec::kRecordSize);
    // Capacity is checked before anything is read or added, so an oversized list adds nothing.
    if (engine.signatures().size() + count > myJpg::kMaxSignatures) {
        diagnostics.message(strprintf("too many signatures: %zu loaded and %zu in this list, at most %zu can be used..",
                                      engine.signatures().size(), count, myJpg::kMaxSignatures));
        return false;
    }
    std::vector<SignatureRecord> records;
    records.reserve(count);
    // Records are read in order from the start of the file.
    in.seekg(0);
    for (std::size_t k = 0; k < count; ++k) {
        if (!in.read(reinterpret_cast<char*>(buf.data()), buf.size())) {
            diagnostics.message("not a valid file..");
            return false;
        }
        SignatureRecord rec = parseSignatureRecord(buf);
        // A zero or negative offset is normalised to -1 before the fit check, so such a record
        // counts as having no offset.
        if (rec.sizeOffset <= 0) rec.sizeOffset = -1;
        if (!lengthFieldFits(rec)) {
            diagnostics.message(strprintf("signature %zu (%s): its size field must lie within the first 512 bytes..", k + 1,
                                          rec.extensionText().c_str()));
            return false;
        }
        records.push_back(rec);
    }
    // This point is reached only after every record passed, so the engine gets either the whole
    // list or nothing.
    for (const auto& rec : records) engine.addSignature(rec, isDefaultList);
    return true;
}

}  // namespace kelvara
