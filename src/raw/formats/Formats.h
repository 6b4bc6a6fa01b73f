#pragma once
// Format readers of the carving engine: given the place where a known start signature
// matched, each reads the file's own structure (markers, chunks, size fields, records)
// and says whether a file of that kind starts there and how long it is. The readers are
// pure functions over a ByteSource: every length read from the volume is checked
// against the source's limit before it is used, and every loop advances or ends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/VolumeView.h"

namespace kelvara::formats {

// The bytes a reader may look at: from a file's first byte to a limit (the volume's end,
// or the largest file the signature allows). Reads go through a small block cache so a
// walk from field to field costs one volume read per block.
class ByteSource {
public:
    // limitIsVolumeEnd: the limit is where the volume ends (a file may be cut there),
    // not the largest size a file of the kind may have.
    ByteSource(const VolumeView& view, std::int64_t start, std::int64_t limit, bool limitIsVolumeEnd);
    bool limitIsVolumeEnd() const { return volumeEnd_; }

    // Bytes from the file's first byte to the limit.
    std::int64_t size() const { return limit_; }
    // True when [pos, pos + n) lies before the limit.
    bool has(std::int64_t pos, std::int64_t n) const { return pos >= 0 && n >= 0 && n <= limit_ && pos <= limit_ - n; }
    // Copies n bytes at pos; false (out zeroed) when they run past the limit.
    bool read(std::int64_t pos, void* out, std::size_t n);
    // The byte at pos, or -1 past the limit.
    int at(std::int64_t pos);
    // Big- and little-endian fields; ok turns false (and stays so) when a field runs
    // past the limit, and the value is then 0.
    std::uint64_t be(std::int64_t pos, int width, bool& ok);
    std::uint64_t le(std::int64_t pos, int width, bool& ok);
    // First position >= pos (and < end) where needle starts, or -1.
    std::int64_t find(std::int64_t pos, std::int64_t end, std::string_view needle);
    // Last position in [pos, end) where needle starts, or -1.
    std::int64_t findLast(std::int64_t pos, std::int64_t end, std::string_view needle);
    // A span of the cached block holding pos (at most up to the limit), for scans.
    const std::uint8_t* block(std::int64_t pos, std::int64_t& available);

private:
    static constexpr std::int64_t kBlock = 65536;
    const VolumeView& view_;
    std::int64_t start_;
    std::int64_t limit_;
    bool volumeEnd_;
    std::vector<std::uint8_t> cache_;
    std::int64_t cacheAt_ = -1;
    std::int64_t cacheLen_ = 0;
};

enum class Format {
    None,
    Jpeg,
    Png,
    Gif,
    Bmp,
    Riff,  // WAV, AVI and other RIFF forms
    Pdf,
    Zip,  // and the documents built on it
    Mp4,  // MP4, MOV, 3GP (ISO base media boxes)
    Ogg,
    Mp3,
    Mpeg,  // program streams
    Tiff,  // and camera raw files built on it
    Pnm,
    Script,
    Xcf,   // GIMP images
    Text,  // plain UTF-8 or ASCII text runs (tried where no signature matches)
};

// What a reader made of the bytes at a start.
struct Parsed {
    bool found = false;       // a file of this kind starts here
    std::int64_t length = 0;  // its bytes (found only)
    bool complete = false;    // every part checked out and its end was reached
    std::string extension;    // the kind its content names ("" keeps the signature's)
    std::string category;     // its category when the content names one ("" keeps the signature's)
};

// The format a default-list signature of this extension stands for (None: the list's
// bytes alone delimit it).
Format formatForExtension(std::string_view extension);
const char* formatName(Format format);

Parsed parse(Format format, ByteSource& src);

Parsed parseJpeg(ByteSource& src);
Parsed parsePng(ByteSource& src);
Parsed parseGif(ByteSource& src);
Parsed parseBmp(ByteSource& src);
Parsed parsePnm(ByteSource& src);
Parsed parseMpeg(ByteSource& src);
Parsed parseTiff(ByteSource& src);
Parsed parseRiff(ByteSource& src);
Parsed parsePdf(ByteSource& src);
Parsed parseZip(ByteSource& src);
Parsed parseMp4(ByteSource& src);
Parsed parseOgg(ByteSource& src);
Parsed parseMp3(ByteSource& src);
Parsed parseScript(ByteSource& src);
Parsed parseXcf(ByteSource& src);
Parsed parseText(ByteSource& src);
// True when a sector starting with these bytes (at least kTextProbe of them) may start
// a text run worth reading. Inline: the carver asks it at every sector no signature took.
constexpr std::size_t kTextProbe = 16;
// Printable ASCII and the layout characters text uses.
inline bool isPlainTextByte(std::uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}
inline bool mayStartText(const std::uint8_t* b) {
    // Letters, blanks and whole UTF-8 sequences (one cut by the probe's end counts); a
    // continuation byte first is the middle of a character, not a start. Random data
    // passes this about once in a million sectors, so the reader is seldom called.
    std::size_t i = 0;
    while (i < kTextProbe) {
        const std::uint8_t c = b[i];
        if (isPlainTextByte(c)) {
            ++i;
            continue;
        }
        if (c < 0xC2 || c > 0xF4) return false;
        const std::size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        for (std::size_t k = 1; k <= more && i + k < kTextProbe; ++k)
            if (b[i + k] < 0x80 || b[i + k] > 0xBF) return false;
        i += 1 + more;
    }
    return true;
}

// Result helpers for the readers.
// A file cut by the limit: kept up to the volume's end (marked incomplete), or no file
// when the limit is the largest size its kind may have.
inline Parsed notFound() { return {}; }
inline Parsed foundFile(std::int64_t length, bool complete, std::string ext = {}, std::string category = {}) {
    Parsed p;
    p.found = true;
    p.length = length;
    p.complete = complete;
    p.extension = std::move(ext);
    p.category = std::move(category);
    return p;
}

inline Parsed cutAtLimit(const ByteSource& s, std::string ext = {}, std::string category = {}) {
    return s.limitIsVolumeEnd() ? foundFile(s.size(), false, std::move(ext), std::move(category)) : notFound();
}

}  // namespace kelvara::formats
