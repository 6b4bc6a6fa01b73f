/*
 * Decides how a file's first bytes are previewed. A PreviewCollector takes the read through
 * write() and keeps up to the text limit, but raises its limit to the picture limit once its first
 * bytes name a picture format and the file fits. finish() hands the bytes to classifyPreview,
 * which tries a picture, then text over at most kPreviewTextLimit bytes, then a hex dump. A
 * picture is shown as one only when it was read whole; a cut-off picture falls back to text or hex
 * over its first bytes.
 */
#include "results/FilePreview.h"

#include <cstring>

#include "common/Text.h"

namespace kelvara {

namespace {

bool startsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n, std::size_t at = 0) {
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
}

// The top byte is cast before its shift by 24 so the value cannot land in the sign bit of int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }

// Length of the UTF-8 sequence that starts at data[i], 0 when it is invalid, or -1 when
// it is a valid beginning that the data cuts off.
int utf8Sequence(const std::uint8_t* data, std::size_t size, std::size_t i) {
    const std::uint8_t b = data[i];
    if (b < 0x80) return 1;
    int n;
    // Lead bytes C0, C1 and F5 and above reach the final else and are invalid. For E0, ED, F0 and
    // F4 the allowed range of the second byte is narrowed. For example, E0 80 80 fails because
    // 0x80 is below low = 0xA0.
    std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (b == 0xED)
            high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (int k = 1; k < n; ++k) {
        // Each byte is checked as the loop goes, so -1 means every byte present was valid and only
        // the end of the data cut the sequence off.
        if (i + static_cast<std::size_t>(k) >= size) return -1;
        const std::uint8_t c = data[i + static_cast<std::size_t>(k)];
        const std::uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
    }
    return n;
}

std::optional<std::string> utf8Text(const std::uint8_t* data, std::size_t size, bool truncated) {
    // begin starts past a byte-order mark, so the returned text never contains it.
    std::size_t i = startsWith(data, size, "\xEF\xBB\xBF", 3) ? 3 : 0;
    const std::size_t begin = i;
    while (i < size) {
        if (data[i] == 0) return std::nullopt;
        const int n = utf8Sequence(data, size, i);
        if (n == 0) return std::nullopt;
        if (n < 0) {
            if (!truncated) return std::nullopt;
            break;  // a character cut off by the preview's limit
        }
        i += static_cast<std::size_t>(n);
    }
    return std::string(reinterpret_cast<const char*>(data + begin), i - begin);
}

std::optional<std::string> utf16Text(const std::uint8_t* data, std::size_t size, bool truncated, bool bigEndian) {
    // The caller has matched the two-byte mark, so size is at least 2 and units skips the mark.
    // For size 7, units is 2 and the odd last byte is ignored.
    std::size_t units = (size - 2) / 2;
    if ((size & 1) != 0 && !truncated) return std::nullopt;
    auto unit = [&](std::size_t k) -> std::uint16_t {
        const std::uint8_t* p = data + 2 + 2 * k;
        return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    };
    std::string out;
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint16_t u = unit(k);
        if (u == 0) return std::nullopt;
        // A low surrogate is only valid right after a high one, which the branch below consumes
        // together with it.
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 == units) {
                if (!truncated) return std::nullopt;
                break;
            }
            const std::uint16_t v = unit(k + 1);
            if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
            // For the pair D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
            ++k;
            continue;
        }
        appendUtf8(out, u);
    }
    return out;
}

}  // namespace

std::optional<std::string> imageFormatOf(const std::uint8_t* data, std::size_t size) {
    if (startsWith(data, size, "\xFF\xD8\xFF", 3)) return "jpeg";
    if (startsWith(data, size, "\x89PNG\r\n\x1A\n", 8)) return "png";
    if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6)) return "gif";
    if (startsWith(data, size, "RIFF", 4) && startsWith(data, size, "WEBP", 4, 8)) return "webp";
    // "BM" alone begins too many texts: the header that follows must have a known size.
    if (startsWith(data, size, "BM", 2) && size >= 18) {
        // The check size >= 18 guarantees the four bytes at offset 14, the size field of the
        // header after the file header.
        switch (le32(data + 14)) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124: return "bmp";
        default: break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> previewText(const std::uint8_t* data, std::size_t size, bool truncated) {
    if (startsWith(data, size, "\xFF\xFE", 2)) return utf16Text(data, size, truncated, false);
    if (startsWith(data, size, "\xFE\xFF", 2)) return utf16Text(data, size, truncated, true);
    return utf8Text(data, size, truncated);
}

std::string hexDump(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    const std::size_t n = size < limit ? size : limit;
    std::string out;
    // Each line is at most 79 characters: 9 for the offset, 48 for the hex bytes, 1 for the middle
    // gap, 3 for the separator, 16 for the ASCII column and 2 for the closing bar and newline.
    out.reserve((n / 16 + 1) * 79);
    for (std::size_t line = 0; line < n; line += 16) {
        out += strprintf("%08zx ", line);
        for (std::size_t k = 0; k < 16; ++k) {
            if (k == 8) out += ' ';
            if (line + k < n)
                out += strprintf(" %02x", data[line + k]);
            else
                out += "   ";
        }
        out += "  |";
        // The hex column pads a short last line, but the ASCII column stops at n.
        for (std::size_t k = 0; k < 16 && line + k < n; ++k) {
            const std::uint8_t c = data[line + k];
            out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        out += "|\n";
    }
    return out;
}

void classifyPreview(Preview& p) {
    const std::uint8_t* data = p.bytes.data();
    if (auto format = imageFormatOf(data, p.bytes.size())) {
        if (!p.truncated) {
            p.kind = Preview::Kind::Image;
            p.format = *format;
            return;
        }
        // Larger than a preview reads: only its first bytes can be shown.
        p.message = "too large to show as a picture";
        if (p.bytes.size() > kPreviewTextLimit) p.bytes.resize(kPreviewTextLimit);
        data = p.bytes.data();
    }
    const std::size_t textBytes = p.bytes.size() < kPreviewTextLimit ? p.bytes.size() : kPreviewTextLimit;
    // The text counts as cut off also when fewer bytes are tested than were read, so a character
    // split at the limit is dropped rather than rejecting the text.
    if (auto text = previewText(data, textBytes, p.truncated || textBytes < p.bytes.size())) {
        p.kind = Preview::Kind::Text;
        p.text = std::move(*text);
        return;
    }
    p.kind = Preview::Kind::Hex;
    p.text = hexDump(data, p.bytes.size());
}

PreviewCollector::PreviewCollector(std::uint64_t fileSize, std::function<bool()> cancelled)
    : fileSize_(fileSize), cancelled_(std::move(cancelled)) {}

bool PreviewCollector::write(const void* data, std::size_t count) {
    // Cancellation is checked before anything is stored, and returning false ends the read.
    if (cancelled_ && cancelled_()) {
        cancelledRead_ = true;
        return false;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::size_t room = limit_ - bytes_.size();
    const std::size_t n = count < room ? count : room;
    bytes_.insert(bytes_.end(), p, p + n);
    // The format is decided once, when 18 bytes are held or when this write overflowed the text
    // limit first. For a 2 MiB JPEG whose first write is 4096 bytes, the decision comes on that
    // write and limit_ becomes 16 MiB.
    if (!decided_ && (bytes_.size() >= kSignatureBytes || n < count)) {
        decided_ = true;
        if (fileSize_ <= kPreviewImageLimit && imageFormatOf(bytes_.data(), bytes_.size())) {
            limit_ = kPreviewImageLimit;
            bytes_.reserve(static_cast<std::size_t>(fileSize_));
            // The part the text limit cut off is written again against the larger room. decided_
            // is already set, so this recursion happens at most once.
            if (n < count) return write(p + n, count - n);
        }
    }
    // Bytes beyond the limit mark the file as larger than what is kept, and the false return stops
    // the read.
    if (n < count) overflowed_ = true;
    return n == count;
}

void PreviewCollector::finish(Preview& p) {
    // bytes_ is moved out, so the collector holds nothing after finish.
    p.bytes = std::move(bytes_);
    p.truncated = overflowed_;
    classifyPreview(p);
}

}  // namespace kelvara
