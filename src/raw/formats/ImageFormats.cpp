// Picture formats: JPEG (marker walk and entropy-coded data to EOI), PNG (chunks with
// their CRCs to IEND), GIF (blocks to the trailer), BMP (its size field) and the PNM
// family (width, height and depth from the header) and GIMP's XCF (its layer, channel,
// hierarchy, level and tile pointers).

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "raw/formats/Formats.h"

namespace kelvara::formats {

// ---- JPEG ------------------------------------------------------------------------

Parsed parseJpeg(ByteSource& s) {
    if (s.at(0) != 0xFF || s.at(1) != 0xD8) return notFound();
    std::int64_t pos = 2;
    int segments = 0;
    bool sawScan = false;
    // Whatever ends the walk early: a file with image data is kept up to there.
    const auto broken = [&](std::int64_t at) { return sawScan ? foundFile(at, false) : notFound(); };
    const auto cut = [&] { return segments > 0 ? foundFile(s.size(), false) : notFound(); };
    for (;;) {
        const int b = s.at(pos);
        if (b < 0) return cut();
        if (b != 0xFF) return broken(pos);
        std::int64_t m = pos + 1;
        int c = s.at(m);
        while (c == 0xFF) c = s.at(++m);  // fill bytes; ends at the limit (-1)
        if (c < 0) return cut();
        const std::int64_t after = m + 1;
        if (c == 0xD9) return sawScan ? foundFile(after, true) : notFound();
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            pos = after;
            continue;
        }
        if (c < 0xC0 || c == 0xD8) return broken(pos);
        bool ok = true;
        const auto len = static_cast<std::int64_t>(s.be(after, 2, ok));
        if (!ok) return cut();
        if (len < 2) return broken(pos);
        // An APP1 block may hold a whole thumbnail JPEG: its SOI and EOI lie inside
        // the block's length and are never looked at.
        const std::int64_t segEnd = after + len;
        if (!s.has(after, len)) return cut();
        ++segments;
        if (c != 0xDA) {
            pos = segEnd;
            continue;
        }
        sawScan = true;
        // Entropy-coded data: FF is followed by 00 (a stuffed byte), a restart marker
        // or fill; any other marker is the next segment (progressive files have many).
        std::int64_t p = segEnd;
        for (;;) {
            std::int64_t avail = 0;
            const std::uint8_t* data = s.block(p, avail);
            if (data == nullptr) return cut();
            const void* hit = std::memchr(data, 0xFF, static_cast<std::size_t>(avail));
            if (hit == nullptr) {
                p += avail;
                continue;
            }
            const std::int64_t ff = p + (static_cast<const std::uint8_t*>(hit) - data);
            const int next = s.at(ff + 1);
            if (next < 0) return cut();
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                p = ff + 2;
                continue;
            }
            if (next == 0xFF) {
                p = ff + 1;
                continue;
            }
            pos = ff;
            break;
        }
    }
}

// ---- PNG -------------------------------------------------------------------------

namespace {

const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The CRC-32 of [pos, pos + n) of the source; false when the bytes run past the limit.
bool crc32Of(ByteSource& s, std::int64_t pos, std::int64_t n, std::uint32_t& crc) {
    const auto& t = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    while (n > 0) {
        std::int64_t avail = 0;
        const std::uint8_t* p = s.block(pos, avail);
        if (p == nullptr) return false;
        const std::int64_t take = std::min(avail, n);
        for (std::int64_t i = 0; i < take; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
        pos += take;
        n -= take;
    }
    crc = c ^ 0xFFFFFFFFu;
    return true;
}

bool isChunkType(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
    return true;
}

}  // namespace

Parsed parsePng(ByteSource& s) {
    static constexpr std::uint8_t magic[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t head[8];
    if (!s.read(0, head, 8) || std::memcmp(head, magic, 8) != 0) return notFound();
    std::int64_t pos = 8;
    bool allCrcs = true;
    bool first = true;
    for (;;) {
        bool ok = true;
        const auto len = static_cast<std::int64_t>(s.be(pos, 4, ok));
        std::uint8_t type[4];
        ok = ok && s.read(pos + 4, type, 4);
        if (!ok) return first ? notFound() : foundFile(s.size(), false);
        if (len > 0x7FFFFFFF || !isChunkType(type)) return first ? notFound() : foundFile(pos, false);
        if (first && (std::memcmp(type, "IHDR", 4) != 0 || len != 13)) return notFound();
        const std::int64_t end = pos + 12 + len;
        if (!s.has(pos, 12 + len)) return first ? notFound() : foundFile(s.size(), false);
        std::uint32_t crc = 0;
        const bool crcOk = crc32Of(s, pos + 4, len + 4, crc) && crc == static_cast<std::uint32_t>(s.be(pos + 8 + len, 4, ok));
        // A header that fails its CRC is no PNG; a later chunk that fails keeps the
        // file, marked as damaged, since its length still leads to the next chunk.
        if (first && !crcOk) return notFound();
        allCrcs = allCrcs && crcOk;
        first = false;
        if (std::memcmp(type, "IEND", 4) == 0) return foundFile(end, allCrcs);
        pos = end;
    }
}

// ---- GIF -------------------------------------------------------------------------

namespace {

// Skips a chain of data sub-blocks from pos; the position behind its terminator, or -1.
std::int64_t skipSubBlocks(ByteSource& s, std::int64_t pos) {
    for (;;) {
        const int n = s.at(pos);
        if (n < 0) return -1;
        pos += 1 + n;
        if (n == 0) return pos;
    }
}

}  // namespace

Parsed parseGif(ByteSource& s) {
    std::uint8_t head[13];
    if (!s.read(0, head, 13)) return notFound();
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return notFound();
    if ((head[6] | head[7]) == 0 || (head[8] | head[9]) == 0) return notFound();
    std::int64_t pos = 13;
    if (head[10] & 0x80) pos += 3 * (std::int64_t(1) << ((head[10] & 7) + 1));
    int images = 0;
    for (;;) {
        const int b = s.at(pos);
        if (b < 0) return images > 0 ? foundFile(s.size(), false) : notFound();
        if (b == 0x3B) return images > 0 ? foundFile(pos + 1, true) : notFound();
        if (b == 0x21) {
            if (s.at(pos + 1) < 0) return images > 0 ? foundFile(s.size(), false) : notFound();
            const std::int64_t next = skipSubBlocks(s, pos + 2);
            if (next < 0) return images > 0 ? foundFile(s.size(), false) : notFound();
            pos = next;
            continue;
        }
        if (b != 0x2C) return images > 0 ? foundFile(pos, false) : notFound();
        std::uint8_t desc[10];
        if (!s.read(pos, desc, 10)) return images > 0 ? foundFile(s.size(), false) : notFound();
        pos += 10;
        if (desc[9] & 0x80) pos += 3 * (std::int64_t(1) << ((desc[9] & 7) + 1));
        const int codeSize = s.at(pos);
        if (codeSize < 0) return images > 0 ? foundFile(s.size(), false) : notFound();
        if (codeSize < 2 || codeSize > 12) return images > 0 ? foundFile(pos, false) : notFound();
        const std::int64_t next = skipSubBlocks(s, pos + 1);
        if (next < 0) return foundFile(s.size(), false);
        ++images;
        pos = next;
    }
}

// ---- BMP -------------------------------------------------------------------------

Parsed parseBmp(ByteSource& s) {
    bool ok = true;
    if (s.at(0) != 'B' || s.at(1) != 'M') return notFound();
    const auto size = static_cast<std::int64_t>(s.le(2, 4, ok));
    const auto dataAt = static_cast<std::int64_t>(s.le(10, 4, ok));
    if (!ok || size < 26 || dataAt > size) return notFound();
    if (!s.has(0, size)) return cutAtLimit(s);
    return foundFile(size, true);
}

// ---- PNM -------------------------------------------------------------------------

Parsed parsePnm(ByteSource& s) {
    if (s.at(0) != 'P') return notFound();
    const int kind = s.at(1) - '0';
    if (kind < 1 || kind > 6) return notFound();
    static const char* const exts[] = {"pbm", "pgm", "ppm"};
    const std::string ext = exts[(kind - 1) % 3];
    const bool hasMax = kind != 1 && kind != 4;
    std::int64_t pos = 2;
    std::int64_t values[3] = {0, 0, 1};
    const int count = hasMax ? 3 : 2;
    for (int v = 0; v < count; ++v) {
        // Blanks and comments between the numbers; at least one blank before each.
        int c = s.at(pos);
        bool blank = false;
        for (int guard = 0; guard < 4096; ++guard) {
            if (c == '#') {
                while (c >= 0 && c != '\n' && c != '\r') c = s.at(++pos);
                blank = true;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                c = s.at(++pos);
                blank = true;
            } else {
                break;
            }
        }
        if (!blank || c < '0' || c > '9') return notFound();
        std::int64_t n = 0;
        while (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            if (n > 1000000) return notFound();
            c = s.at(++pos);
        }
        values[v] = n;
    }
    const std::int64_t width = values[0], height = values[1], maxval = values[2];
    if (width == 0 || height == 0 || maxval == 0 || maxval > 65535) return notFound();
    const int sep = s.at(pos);
    if (sep != ' ' && sep != '\t' && sep != '\n' && sep != '\r') return notFound();
    ++pos;  // the single blank before the raster
    if (kind >= 4) {
        const std::int64_t sample = maxval > 255 ? 2 : 1;
        const std::int64_t row = kind == 4 ? (width + 7) / 8 : width * sample * (kind == 6 ? 3 : 1);
        const std::int64_t length = pos + row * height;
        if (!s.has(0, length)) return cutAtLimit(s, ext, "Images");
        return foundFile(length, true, ext, "Images");
    }
    // The plain kinds are text: digits and blanks up to the first other byte.
    for (;;) {
        std::int64_t avail = 0;
        const std::uint8_t* p = s.block(pos, avail);
        if (p == nullptr) return foundFile(s.size(), false, ext, "Images");
        std::int64_t i = 0;
        while (i < avail &&
               ((p[i] >= '0' && p[i] <= '9') || p[i] == ' ' || p[i] == '\n' || p[i] == '\r' || p[i] == '\t' || p[i] == '#'))
            ++i;
        if (i < avail) return foundFile(pos + i, p[i] == 0, ext, "Images");
        pos += avail;
    }
}

// ---- TIFF and the camera raw files built on it ------------------------------------

namespace {

struct TiffWalk {
    ByteSource& s;
    bool little;
    std::int64_t end = 8;  // the furthest byte any structure reaches
    int ifds = 0;
    bool ok = true;
    std::uint64_t budget = 1u << 20;  // values read in all; a hostile file cannot make it more

    std::uint64_t num(std::int64_t pos, int width) {
        bool good = true;
        const std::uint64_t v = little ? s.le(pos, width, good) : s.be(pos, width, good);
        ok = ok && good;
        return v;
    }
    void reach(std::int64_t pos) { end = std::max(end, pos); }

    // The values of an entry (SHORT or LONG), at most max of them.
    std::vector<std::uint64_t> values(std::int64_t entry, std::uint64_t max) {
        const auto type = num(entry + 2, 2);
        const auto count = num(entry + 4, 4);
        const int width = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
        std::vector<std::uint64_t> out;
        if (width == 0 || count == 0 || count > max) return out;
        if (count > budget) {
            ok = false;
            return out;
        }
        budget -= count;
        std::int64_t at = entry + 8;
        if (count * std::uint64_t(width) > 4) at = static_cast<std::int64_t>(num(entry + 8, 4));
        for (std::uint64_t i = 0; i < count && ok; ++i) out.push_back(num(at + std::int64_t(i) * width, width));
        return out;
    }

    void ifd(std::int64_t at, int depth) {
        // Chains and sub-directories are bounded: a loop ends at the guard.
        for (int guard = 0; at != 0 && ok && guard < 64 && ifds < 256; ++guard) {
            if (at < 8 || !s.has(at, 2)) {
                ok = false;
                return;
            }
            ++ifds;
            const auto n = static_cast<std::int64_t>(num(at, 2));
            if (n == 0 || n > 4096 || !s.has(at, 2 + n * 12 + 4)) {
                ok = false;
                return;
            }
            reach(at + 2 + n * 12 + 4);
            std::vector<std::uint64_t> strips, stripBytes, tiles, tileBytes;
            std::uint64_t jpegAt = 0, jpegLen = 0;
            for (std::int64_t k = 0; k < n && ok; ++k) {
                const std::int64_t e = at + 2 + k * 12;
                const auto tag = num(e, 2);
                const auto type = num(e + 2, 2);
                const auto count = num(e + 4, 4);
                static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
                const std::uint64_t bytes = type < 14 ? count * std::uint64_t(sizes[type]) : 0;
                if (bytes > 4 && bytes < (1ull << 32)) reach(static_cast<std::int64_t>(num(e + 8, 4) + bytes));
                if (tag == 273) strips = values(e, 1 << 20);
                if (tag == 279) stripBytes = values(e, 1 << 20);
                if (tag == 324) tiles = values(e, 1 << 20);
                if (tag == 325) tileBytes = values(e, 1 << 20);
                if (tag == 513) jpegAt = num(e + 8, 4);
                if (tag == 514) jpegLen = num(e + 8, 4);
                if ((tag == 330 || tag == 34665) && depth < 4)
                    for (std::uint64_t sub : values(e, 64)) ifd(static_cast<std::int64_t>(sub), depth + 1);
            }
            for (std::size_t i = 0; i < strips.size() && i < stripBytes.size(); ++i)
                reach(static_cast<std::int64_t>(strips[i] + stripBytes[i]));
            for (std::size_t i = 0; i < tiles.size() && i < tileBytes.size(); ++i)
                reach(static_cast<std::int64_t>(tiles[i] + tileBytes[i]));
            if (jpegAt && jpegLen) reach(static_cast<std::int64_t>(jpegAt + jpegLen));
            at = static_cast<std::int64_t>(num(at + 2 + n * 12, 4));
        }
    }
};

}  // namespace

Parsed parseTiff(ByteSource& s) {
    std::uint8_t h[8];
    if (!s.read(0, h, 8)) return notFound();
    const bool little = std::memcmp(h, "II*\0", 4) == 0;
    if (!little && std::memcmp(h, "MM\0*", 4) != 0) return notFound();
    TiffWalk w{s, little};
    w.ifd(static_cast<std::int64_t>(w.num(4, 4)), 0);
    if (!w.ok || w.ifds == 0) return notFound();
    // The furthest strip, tile or value ends the file.
    if (!s.has(0, w.end)) return cutAtLimit(s);
    return foundFile(w.end, true);
}

// ---- XCF (GIMP) ------------------------------------------------------------------
//
// Header "gimp xcf " with its version, the image's properties, then zero-ended lists of
// pointers to layers and channels. Each layer or channel points at a hierarchy, each
// hierarchy at levels, each level at its tiles; the file ends where the furthest of
// those ends. Versions 11 and later use 64-bit pointers.

namespace {

class XcfWalk {
public:
    explicit XcfWalk(ByteSource& s) : s_(s) {}

    Parsed run() {
        char magic[14];
        if (!s_.read(0, magic, sizeof magic) || std::memcmp(magic, "gimp xcf ", 9) != 0 || magic[13] != 0) return notFound();
        if (std::memcmp(magic + 9, "file", 4) == 0) {
            version_ = 0;
        } else if (magic[9] == 'v' && isDigit(magic[10]) && isDigit(magic[11]) && isDigit(magic[12])) {
            version_ = (magic[10] - '0') * 100 + (magic[11] - '0') * 10 + (magic[12] - '0');
        } else {
            return notFound();
        }
        if (version_ > 99) return notFound();
        pointerWidth_ = version_ >= 11 ? 8 : 4;
        std::int64_t pos = 14;
        const std::uint64_t width = u32(pos), height = u32(pos + 4), base = u32(pos + 8);
        pos += 12;
        if (version_ >= 4) pos += 4;  // precision
        if (!ok_ || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || base > 2) return notFound();
        pos = properties(pos, true);
        std::vector<std::int64_t> layers, channels;
        pos = pointerList(pos, layers);
        pos = pointerList(pos, channels);
        if (!ok_) return ended();
        note(pos);
        listsRead_ = true;
        for (std::int64_t at : layers) {
            if (!item(at, true)) return ended();
        }
        for (std::int64_t at : channels) {
            if (!item(at, false)) return ended();
        }
        return ended();
    }

private:
    static constexpr std::uint64_t kMaxSide = 524288;
    static constexpr int kMaxItems = 4000000;  // pointers, properties and tiles in all

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::uint64_t u32(std::int64_t at) { return s_.be(at, 4, ok_); }
    void note(std::int64_t end) { end_ = std::max(end_, end); }
    bool budget() { return ++items_ <= kMaxItems; }

    // The file as far as it was read: whole when every structure checked out.
    Parsed ended() {
        if (cut_) return cutAtLimit(s_);
        // Broken inside: kept up to what was read once the header's lists checked out;
        // the header alone is no proof of a file.
        if (!ok_) return listsRead_ ? foundFile(end_, false) : notFound();
        return foundFile(end_, whole_);
    }

    // A pointer past what can be read: the file was cut (at the volume's end) or this is
    // not an XCF at all.
    std::int64_t target(std::int64_t at) {
        const std::uint64_t p = s_.be(at, pointerWidth_, ok_);
        if (!ok_) return 0;
        if (p < 14) {
            ok_ = false;
            return 0;
        }
        if (p >= static_cast<std::uint64_t>(s_.size())) {
            cut_ = true;
            ok_ = false;
            return 0;
        }
        return static_cast<std::int64_t>(p);
    }

    std::int64_t pointerList(std::int64_t pos, std::vector<std::int64_t>& out) {
        while (ok_) {
            const std::uint64_t p = s_.be(pos, pointerWidth_, ok_);
            if (!ok_) break;
            if (p == 0) return pos + pointerWidth_;
            const std::int64_t t = target(pos);
            if (!ok_ || !budget()) break;
            out.push_back(t);
            pos += pointerWidth_;
        }
        ok_ = false;
        return pos;
    }

    // A property list up to PROP_END; the image's own names the tiles' compression.
    std::int64_t properties(std::int64_t pos, bool image) {
        while (ok_) {
            if (!budget()) break;
            const std::uint64_t type = u32(pos);
            std::uint64_t length = u32(pos + 4);
            if (!ok_) break;
            pos += 8;
            if (type == 0) return pos;  // PROP_END
            if (type == 1 && image) {
                // PROP_COLORMAP: some writers stored a wrong length; the colour count holds.
                const std::uint64_t colours = u32(pos);
                if (!ok_ || colours > 256) break;
                length = 4 + 3 * colours;
            }
            if (type == 17 && image && length >= 1) compression_ = s_.at(pos);
            if (length > static_cast<std::uint64_t>(s_.size()) || !s_.has(pos, static_cast<std::int64_t>(length))) {
                cut_ = s_.limitIsVolumeEnd();
                ok_ = false;
                break;
            }
            pos += static_cast<std::int64_t>(length);
        }
        ok_ = false;
        return pos;
    }

    // A layer (with its mask) or a channel.
    bool item(std::int64_t at, bool layer) {
        std::int64_t pos = at + (layer ? 12 : 8);
        const std::uint64_t nameLength = u32(pos);
        if (!ok_ || nameLength > 65536) return fail();
        pos += 4 + static_cast<std::int64_t>(nameLength);
        pos = properties(pos, false);
        if (!ok_) return false;
        const std::int64_t hierarchyAt = target(pos);
        pos += pointerWidth_;
        std::int64_t maskAt = 0;
        if (layer) {
            const std::uint64_t m = s_.be(pos, pointerWidth_, ok_);
            if (ok_ && m != 0) maskAt = target(pos);
            pos += pointerWidth_;
        }
        if (!ok_) return false;
        note(pos);
        if (!hierarchy(hierarchyAt)) return false;
        return maskAt == 0 || item(maskAt, false);
    }

    bool hierarchy(std::int64_t at) {
        const std::uint64_t width = u32(at), height = u32(at + 4), bpp = u32(at + 8);
        if (!ok_ || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || bpp == 0 || bpp > 16) return fail();
        std::vector<std::int64_t> levels;
        const std::int64_t end = pointerList(at + 12, levels);
        if (!ok_ || levels.empty()) return fail();
        note(end);
        // The first level holds the pixels; GIMP writes the others as empty levels.
        for (std::size_t k = 0; k < levels.size(); ++k) {
            if (!level(levels[k], static_cast<int>(bpp), k == 0)) return false;
        }
        return true;
    }

    bool level(std::int64_t at, int bpp, bool first) {
        const std::uint64_t width = u32(at), height = u32(at + 4);
        if (!ok_ || width > kMaxSide || height > kMaxSide || (first && (width == 0 || height == 0))) return fail();
        std::vector<std::int64_t> tiles;
        const std::int64_t end = pointerList(at + 8, tiles);
        if (!ok_) return false;
        note(end);
        if (tiles.empty()) return true;
        const std::uint64_t across = (width + 63) / 64, down = (height + 63) / 64;
        if (tiles.size() != across * down) return fail();
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            const std::int64_t tw = static_cast<std::int64_t>(std::min<std::uint64_t>(64, width - (t % across) * 64));
            const std::int64_t th = static_cast<std::int64_t>(std::min<std::uint64_t>(64, height - (t / across) * 64));
            if (!tile(tiles[t], tw * th, bpp, t + 1 < tiles.size() ? tiles[t + 1] : -1)) return false;
        }
        return true;
    }

    // A tile of pixels*bpp bytes as the image's compression stores it. next: where the
    // level's next tile starts (-1 for its last).
    bool tile(std::int64_t at, std::int64_t pixels, int bpp, std::int64_t next) {
        switch (compression_) {
        case 0: return span(at, pixels * bpp);
        case 1: return rle(at, pixels, bpp);
        default:
            // zlib: a tile ends where the next begins. The last tile's end is only known
            // from what follows it, so the walk does not vouch for it.
            if (next > at) return span(at, next - at);
            note(at + 1);
            whole_ = false;
            return true;
        }
    }

    bool span(std::int64_t at, std::int64_t n) {
        if (!s_.has(at, n)) {
            cut_ = s_.limitIsVolumeEnd();
            ok_ = false;
            return false;
        }
        note(at + n);
        return true;
    }

    // XCF's byte-wise run-length code, one stream per byte of a pixel.
    bool rle(std::int64_t at, std::int64_t pixels, int bpp) {
        std::int64_t pos = at;
        for (int channel = 0; channel < bpp; ++channel) {
            std::int64_t left = pixels;
            while (left > 0) {
                const int op = s_.at(pos);
                if (op < 0) return cutHere();
                std::int64_t count = 0, take = 0;
                if (op <= 126) {
                    count = op + 1, take = 1;
                    pos += 1;
                } else if (op == 127 || op == 128) {
                    bool fieldOk = true;
                    count = static_cast<std::int64_t>(s_.be(pos + 1, 2, fieldOk));
                    if (!fieldOk) return cutHere();
                    take = op == 127 ? 1 : count;
                    pos += 3;
                } else {
                    count = 256 - op, take = count;
                    pos += 1;
                }
                if (count == 0 || count > left) return fail();
                if (!s_.has(pos, take)) return cutHere();
                pos += take;
                left -= count;
            }
        }
        note(pos);
        return true;
    }

    bool cutHere() {
        cut_ = s_.limitIsVolumeEnd();
        ok_ = false;
        return false;
    }
    bool fail() {
        ok_ = false;
        return false;
    }

    ByteSource& s_;
    int version_ = 0;
    int pointerWidth_ = 4;
    int compression_ = 1;  // RLE unless the image says otherwise
    bool ok_ = true;
    bool cut_ = false;   // a structure ran past the limit
    bool whole_ = true;  // every structure's end was read, not inferred
    bool listsRead_ = false;
    std::int64_t end_ = 0;
    int items_ = 0;
};

}  // namespace

Parsed parseXcf(ByteSource& s) { return XcfWalk(s).run(); }

}  // namespace kelvara::formats
