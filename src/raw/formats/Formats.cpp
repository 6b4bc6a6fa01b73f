/*
 * Gives the format readers bounded access to a volume, from a file's first byte up to a limit, and
 * maps signature extensions to those readers. The read, at, be, le and find calls all go through
 * block, which keeps one cached span of at most kBlock bytes and refills it when a position falls
 * outside it. A pointer from block stays valid only until the next call that may refill the cache.
 * Anything at or past the limit is refused rather than read from the volume. formatForExtension
 * picks a reader, parse runs it, and formatName labels it.
 */
#include "raw/formats/Formats.h"

#include <algorithm>
#include <cstring>

namespace kelvara::formats {

// A negative limit is clamped to 0, so has() is then false for any non-empty range and block
// returns null for every position.
ByteSource::ByteSource(const VolumeView& view, std::int64_t start, std::int64_t limit, bool limitIsVolumeEnd)
    : view_(view), start_(start), limit_(std::max<std::int64_t>(0, limit)), volumeEnd_(limitIsVolumeEnd) {}

const std::uint8_t* ByteSource::block(std::int64_t pos, std::int64_t& available) {
    available = 0;
    if (pos < 0 || pos >= limit_) return nullptr;
    // cacheAt_ starts at -1, so the first call always fills the cache.
    if (cacheAt_ < 0 || pos < cacheAt_ || pos >= cacheAt_ + cacheLen_) {
        if (cache_.empty()) cache_.resize(static_cast<std::size_t>(kBlock));
        // The span starts at pos rounded down to 4096. For example, pos 70000 gives at 69632 and
        // len min(65536, limit - 69632). Since at <= pos < limit and the rounding moves back less
        // than kBlock, pos always lands inside the span.
        const std::int64_t at = pos / 4096 * 4096;
        const std::int64_t len = std::min(kBlock, limit_ - at);
        // Bytes the source cannot deliver read as zeros, which no reader takes for
        // structure for long.
        view_.readAt(static_cast<std::uint64_t>(start_ + at), cache_.data(), static_cast<std::uint64_t>(len));
        cacheAt_ = at;
        cacheLen_ = len;
    }
    // This counts from pos to the end of the cached span, which never reaches past the limit.
    available = cacheAt_ + cacheLen_ - pos;
    return cache_.data() + (pos - cacheAt_);
}

bool ByteSource::read(std::int64_t pos, void* out, std::size_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    // The whole range is checked first, so a failed read leaves out zeroed and never partly
    // filled.
    if (!has(pos, static_cast<std::int64_t>(n))) {
        std::memset(out, 0, n);
        return false;
    }
    std::size_t done = 0;
    while (done < n) {
        std::int64_t avail = 0;
        const std::uint8_t* p = block(pos + static_cast<std::int64_t>(done), avail);
        if (p == nullptr || avail <= 0) {
            std::memset(dst + done, 0, n - done);
            return false;
        }
        const std::size_t take = std::min<std::size_t>(n - done, static_cast<std::size_t>(avail));
        std::memcpy(dst + done, p, take);
        done += take;
    }
    return true;
}

int ByteSource::at(std::int64_t pos) {
    std::int64_t avail = 0;
    const std::uint8_t* p = block(pos, avail);
    return p == nullptr ? -1 : *p;
}

std::uint64_t ByteSource::be(std::int64_t pos, int width, bool& ok) {
    std::uint8_t b[8] = {};
    // ok is only ever set to false, never back to true, so a reader can read several fields and
    // check once.
    if (width < 1 || width > 8 || !read(pos, b, static_cast<std::size_t>(width))) {
        ok = false;
        return 0;
    }
    std::uint64_t v = 0;
    // The first byte is the most significant: bytes 01 02 give 0x0102.
    for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
    return v;
}

std::uint64_t ByteSource::le(std::int64_t pos, int width, bool& ok) {
    std::uint8_t b[8] = {};
    if (width < 1 || width > 8 || !read(pos, b, static_cast<std::size_t>(width))) {
        ok = false;
        return 0;
    }
    std::uint64_t v = 0;
    // The loop runs from the last byte down, so bytes 01 02 give 0x0201.
    for (int i = width; i-- > 0;) v = (v << 8) | b[i];
    return v;
}

std::int64_t ByteSource::find(std::int64_t pos, std::int64_t end, std::string_view needle) {
    if (needle.empty()) return -1;
    end = std::min(end, limit_);
    const auto first = static_cast<std::uint8_t>(needle[0]);
    const auto n = static_cast<std::int64_t>(needle.size());
    std::string tail(needle.size(), '\0');
    // Each pass uses memchr to find the needle's first byte within the cached span. The whole
    // needle is then compared through read, which may cross into the next block.
    while (pos >= 0 && pos + n <= end) {
        std::int64_t avail = 0;
        const std::uint8_t* p = block(pos, avail);
        if (p == nullptr) return -1;
        const std::int64_t span = std::min(avail, end - pos);
        const void* hit = std::memchr(p, first, static_cast<std::size_t>(span));
        if (hit == nullptr) {
            pos += span;
            continue;
        }
        const std::int64_t cand = pos + (static_cast<const std::uint8_t*>(hit) - p);
        // Later candidates lie further on, so once one cannot fit before end, none can.
        if (cand + n > end) return -1;
        if (read(cand, tail.data(), tail.size()) && std::string_view(tail) == needle) return cand;
        // Resuming one byte after the candidate finds overlapping matches.
        pos = cand + 1;
    }
    return -1;
}

std::int64_t ByteSource::findLast(std::int64_t pos, std::int64_t end, std::string_view needle) {
    std::int64_t last = -1;
    // Scans forward through every match, so the cost grows with the number of hits.
    for (std::int64_t hit = find(pos, end, needle); hit >= 0; hit = find(hit + 1, end, needle)) last = hit;
    return last;
}

// The match is exact and case-sensitive. An extension missing from the table gives None.
Format formatForExtension(std::string_view e) {
    struct Row {
        std::string_view ext;
        Format format;
    };
    static constexpr Row rows[] = {
        {"jpg", Format::Jpeg}, {"png", Format::Png},   {"gif", Format::Gif}, {"bmp", Format::Bmp},  {"wav", Format::Riff},
        {"avi", Format::Riff}, {"pdf", Format::Pdf},   {"zip", Format::Zip}, {"docx", Format::Zip}, {"odt", Format::Zip},
        {"mp4", Format::Mp4},  {"mov", Format::Mp4},   {"3gp", Format::Mp4}, {"ogg", Format::Ogg},  {"mp3", Format::Mp3},
        {"pbm", Format::Pnm},  {"pgm", Format::Pnm},   {"ppm", Format::Pnm}, {"pnm", Format::Pnm},  {"mpg", Format::Mpeg},
        {"tif", Format::Tiff}, {"sh", Format::Script}, {"xcf", Format::Xcf}, {"txt", Format::Text},
    };
    for (const Row& r : rows)
        if (r.ext == e) return r.format;
    return Format::None;
}

const char* formatName(Format f) {
    switch (f) {
    case Format::Jpeg: return "jpeg";
    case Format::Png: return "png";
    case Format::Gif: return "gif";
    case Format::Bmp: return "bmp";
    case Format::Riff: return "riff";
    case Format::Pdf: return "pdf";
    case Format::Zip: return "zip";
    case Format::Mp4: return "mp4";
    case Format::Ogg: return "ogg";
    case Format::Mp3: return "mp3";
    case Format::Pnm: return "pnm";
    case Format::Mpeg: return "mpeg";
    case Format::Tiff: return "tiff";
    case Format::Script: return "script";
    case Format::Xcf: return "xcf";
    case Format::Text: return "text";
    case Format::None: break;
    }
    // Format::None gives an empty name.
    return "";
}

Parsed parse(Format f, ByteSource& src) {
    switch (f) {
    case Format::Jpeg: return parseJpeg(src);
    case Format::Png: return parsePng(src);
    case Format::Gif: return parseGif(src);
    case Format::Bmp: return parseBmp(src);
    case Format::Riff: return parseRiff(src);
    case Format::Pdf: return parsePdf(src);
    case Format::Zip: return parseZip(src);
    case Format::Mp4: return parseMp4(src);
    case Format::Ogg: return parseOgg(src);
    case Format::Mp3: return parseMp3(src);
    case Format::Pnm: return parsePnm(src);
    case Format::Mpeg: return parseMpeg(src);
    case Format::Tiff: return parseTiff(src);
    case Format::Script: return parseScript(src);
    case Format::Xcf: return parseXcf(src);
    case Format::Text: return parseText(src);
    case Format::None: break;
    }
    // Format::None reaches here and yields no file.
    return notFound();
}

}  // namespace kelvara::formats
