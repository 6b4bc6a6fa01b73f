// Container and document formats: RIFF (its size field, the chunks inside checked),
// PDF (to the last %%EOF of its own incremental updates), ZIP and the documents built on
// it (to the end-of-central-directory record and its comment, named by what it holds),
// ISO media boxes (MP4, MOV, 3GP), OGG pages, MP3 frames and "#!" scripts.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "raw/formats/Formats.h"

namespace kelvara::formats {
namespace {

bool printable4(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) return false;
    return true;
}

}  // namespace

// ---- RIFF ------------------------------------------------------------------------

Parsed parseRiff(ByteSource& s) {
    std::uint8_t head[12];
    if (!s.read(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || !printable4(head + 8)) return notFound();
    bool ok = true;
    const auto size = static_cast<std::int64_t>(s.le(4, 4, ok));
    if (size < 4) return notFound();
    std::string ext, category;
    if (std::memcmp(head + 8, "WAVE", 4) == 0) {
        ext = "wav";
        category = "Audio";
    } else if (std::memcmp(head + 8, "AVI ", 4) == 0) {
        ext = "avi";
        category = "Video";
    }
    const std::int64_t length = 8 + size + (size & 1);
    if (!s.has(0, 8 + size)) return cutAtLimit(s, ext, category);
    // The chunks inside must tile the form exactly.
    std::int64_t pos = 12;
    const std::int64_t end = 8 + size;
    for (int guard = 0; pos + 8 <= end && guard < 1000000; ++guard) {
        std::uint8_t id[4];
        s.read(pos, id, 4);
        const auto len = static_cast<std::int64_t>(s.le(pos + 4, 4, ok));
        if (!printable4(id) || len > end - pos - 8) return notFound();
        pos += 8 + len + (len & 1);
    }
    if (pos < end - 1 || pos > end + 1) return notFound();
    return foundFile(std::min(length, s.size()), true, ext, category);
}

// ---- PDF -------------------------------------------------------------------------

Parsed parsePdf(ByteSource& s) {
    std::uint8_t head[8];
    if (!s.read(0, head, 8) || std::memcmp(head, "%PDF-", 5) != 0 || head[5] < '1' || head[5] > '2' || head[6] != '.')
        return notFound();
    std::int64_t end = -1;
    std::int64_t pos = 8;
    for (;;) {
        const std::int64_t hit = s.find(pos, s.size(), "%%EOF");
        if (hit < 0) break;
        std::int64_t e = hit + 5;
        if (s.at(e) == '\r') ++e;
        if (s.at(e) == '\n') ++e;
        end = e;
        // An incremental update goes on behind the marker with more objects, a cross
        // reference or a comment; anything else (zeros, another file) ends this file.
        std::int64_t q = e;
        while (q < e + 64 && (s.at(q) == ' ' || s.at(q) == '\r' || s.at(q) == '\n' || s.at(q) == '\t')) ++q;
        char look[9] = {};
        s.read(q, look, 8);
        const bool more = (look[0] >= '0' && look[0] <= '9') || std::memcmp(look, "xref", 4) == 0 ||
                          std::memcmp(look, "trailer", 7) == 0 || std::memcmp(look, "startxre", 8) == 0 ||
                          (look[0] == '%' && std::memcmp(look, "%PDF-", 5) != 0);
        if (!more) break;
        pos = hit + 5;
    }
    if (end < 0) return cutAtLimit(s);
    return foundFile(end, true);
}

// ---- ZIP -------------------------------------------------------------------------

namespace {

struct ZipKind {
    const char* ext;
    const char* category;
};

// What an archive holds names it: office documents, OpenDocument files and e-books by
// their marker entries, Java archives by their manifest.
ZipKind zipKind(ByteSource& s, std::int64_t cdAt, std::int64_t cdSize, std::int64_t entries) {
    // OpenDocument and EPUB files begin with a stored "mimetype" entry.
    bool ok = true;
    const auto nameLen = static_cast<std::int64_t>(s.le(26, 2, ok));
    const auto extraLen = static_cast<std::int64_t>(s.le(28, 2, ok));
    const auto csize = static_cast<std::int64_t>(s.le(18, 4, ok));
    char name[9] = {};
    if (ok && nameLen == 8 && s.read(30, name, 8) && std::memcmp(name, "mimetype", 8) == 0 && csize < 100) {
        std::string mime(static_cast<std::size_t>(csize), '\0');
        if (s.read(30 + nameLen + extraLen, mime.data(), mime.size())) {
            static const ZipKind odf[] = {
                {"odt", "Documents"}, {"ods", "Documents"}, {"odp", "Documents"}, {"odg", "Documents"}, {"epub", "Documents"}};
            static const char* const types[] = {"application/vnd.oasis.opendocument.text",
                                                "application/vnd.oasis.opendocument.spreadsheet",
                                                "application/vnd.oasis.opendocument.presentation",
                                                "application/vnd.oasis.opendocument.graphics", "application/epub+zip"};
            for (std::size_t i = 0; i < std::size(types); ++i)
                if (mime == types[i]) return odf[i];
        }
    }
    bool contentTypes = false, word = false, xl = false, ppt = false, manifest = false;
    std::int64_t pos = cdAt;
    const std::int64_t cdEnd = cdAt + cdSize;
    for (std::int64_t k = 0; k < entries && k < 65536 && pos + 46 <= cdEnd; ++k) {
        char sig[4];
        if (!s.read(pos, sig, 4) || std::memcmp(sig, "PK\1\2", 4) != 0) break;
        const auto n = static_cast<std::int64_t>(s.le(pos + 28, 2, ok));
        const auto x = static_cast<std::int64_t>(s.le(pos + 30, 2, ok));
        const auto c = static_cast<std::int64_t>(s.le(pos + 32, 2, ok));
        std::string entry(static_cast<std::size_t>(n), '\0');
        if (!ok || !s.read(pos + 46, entry.data(), entry.size())) break;
        contentTypes = contentTypes || entry == "[Content_Types].xml";
        word = word || entry.rfind("word/", 0) == 0;
        xl = xl || entry.rfind("xl/", 0) == 0;
        ppt = ppt || entry.rfind("ppt/", 0) == 0;
        manifest = manifest || entry == "META-INF/MANIFEST.MF";
        pos += 46 + n + x + c;
    }
    if (contentTypes && word) return {"docx", "Documents"};
    if (contentTypes && xl) return {"xlsx", "Documents"};
    if (contentTypes && ppt) return {"pptx", "Documents"};
    if (manifest) return {"jar", "Archives"};
    return {"zip", "Archives"};
}

}  // namespace

Parsed parseZip(ByteSource& s) {
    std::uint8_t head[30];
    if (!s.read(0, head, 30) || std::memcmp(head, "PK\3\4", 4) != 0) return notFound();
    bool ok = true;
    const auto firstName = s.le(26, 2, ok);
    const auto version = s.le(4, 2, ok);
    if (firstName == 0 || version > 100) return notFound();
    // Walk the local entries whose sizes the headers give; the central directory
    // follows them. An entry with a trailing data descriptor hides its size, so from
    // there the end record is searched for.
    std::int64_t pos = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        char sig[4];
        if (!s.read(pos, sig, 4)) return cutAtLimit(s);
        if (std::memcmp(sig, "PK\3\4", 4) != 0) {
            // Behind the last entry comes the central directory (or a record that may
            // precede it); anything else is another file's data: this one is broken.
            if (sig[0] != 'P' || sig[1] != 'K' || (sig[2] != 1 && sig[2] != 6 && sig[2] != 8 && sig[2] != 5)) return notFound();
            break;
        }
        const auto flags = s.le(pos + 6, 2, ok);
        const auto csize = static_cast<std::int64_t>(s.le(pos + 18, 4, ok));
        const auto n = static_cast<std::int64_t>(s.le(pos + 26, 2, ok));
        const auto x = static_cast<std::int64_t>(s.le(pos + 28, 2, ok));
        if (!ok) return cutAtLimit(s);
        if ((flags & 8) != 0 && csize == 0) break;
        pos += 30 + n + x + csize;
        if ((flags & 8) != 0) pos += s.at(pos) == 'P' && s.at(pos + 1) == 'K' ? 16 : 12;
    }
    // The end record whose directory lies right before it belongs to this archive.
    for (std::int64_t at = s.find(std::max<std::int64_t>(pos, 30), s.size(), "PK\5\6"); at >= 0;
         at = s.find(at + 1, s.size(), "PK\5\6")) {
        const auto entries = static_cast<std::int64_t>(s.le(at + 10, 2, ok));
        const auto cdSize = static_cast<std::int64_t>(s.le(at + 12, 4, ok));
        const auto cdAt = static_cast<std::int64_t>(s.le(at + 16, 4, ok));
        const auto comment = static_cast<std::int64_t>(s.le(at + 20, 2, ok));
        if (!ok) break;
        if (cdAt + cdSize != at) continue;
        const ZipKind kind = zipKind(s, cdAt, cdSize, entries);
        if (!s.has(at, 22 + comment)) return cutAtLimit(s, kind.ext, kind.category);
        return foundFile(at + 22 + comment, true, kind.ext, kind.category);
    }
    return cutAtLimit(s);
}

// ---- ISO base media (MP4, MOV, 3GP) ----------------------------------------------

Parsed parseMp4(ByteSource& s) {
    std::uint8_t head[12];
    if (!s.read(0, head, 12) || std::memcmp(head + 4, "ftyp", 4) != 0) return notFound();
    std::string ext = "mp4";
    if (std::memcmp(head + 8, "qt  ", 4) == 0)
        ext = "mov";
    else if (std::memcmp(head + 8, "3g", 2) == 0)
        ext = "3gp";
    static const char* const topLevel[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "udta", "uuid", "meta",
                                           "pdin", "moof", "mfra", "sidx", "styp", "pnot", "prft", "emsg", "junk"};
    std::int64_t pos = 0;
    bool moov = false, mdat = false;
    for (int guard = 0; guard < 100000; ++guard) {
        bool ok = true;
        std::uint8_t type[4];
        auto size = static_cast<std::int64_t>(s.be(pos, 4, ok));
        if (!ok || !s.read(pos + 4, type, 4)) break;
        bool known = false;
        for (const char* t : topLevel) known = known || std::memcmp(type, t, 4) == 0;
        if (!known) break;
        if (size == 1) {
            const std::uint64_t large = s.be(pos + 8, 8, ok);
            if (!ok || large > std::uint64_t(INT64_MAX)) break;
            size = static_cast<std::int64_t>(large);
            if (size < 16) break;
        } else if (size == 0) {
            return cutAtLimit(s, ext, "Video");  // runs to the end of what holds it
        } else if (size < 8) {
            break;
        }
        moov = moov || std::memcmp(type, "moov", 4) == 0;
        mdat = mdat || std::memcmp(type, "mdat", 4) == 0;
        if (!s.has(pos, size)) return cutAtLimit(s, ext, "Video");
        pos += size;
    }
    if (pos <= 8 || !moov) return notFound();
    return foundFile(pos, mdat, ext, "Video");
}

// ---- OGG -------------------------------------------------------------------------

Parsed parseOgg(ByteSource& s) {
    std::int64_t pos = 0;
    std::set<std::uint32_t> open;
    int pages = 0;
    for (int guard = 0; guard < 10000000; ++guard) {
        std::uint8_t h[27];
        if (!s.read(pos, h, 27)) return pages > 0 ? cutAtLimit(s) : notFound();
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) break;
        const std::uint32_t serial =
            std::uint32_t(h[14]) | std::uint32_t(h[15]) << 8 | std::uint32_t(h[16]) << 16 | std::uint32_t(h[17]) << 24;
        if (pages == 0 && (h[5] & 2) == 0) return notFound();  // the first page begins a stream
        if (h[5] & 2) open.insert(serial);
        std::uint8_t segs[255];
        if (!s.read(pos + 27, segs, h[26])) return cutAtLimit(s);
        std::int64_t body = 0;
        for (int i = 0; i < h[26]; ++i) body += segs[i];
        const std::int64_t pageLen = 27 + h[26] + body;
        if (!s.has(pos, pageLen)) return cutAtLimit(s);
        pos += pageLen;
        ++pages;
        if (h[5] & 4) {
            open.erase(serial);
            if (open.empty()) return foundFile(pos, true);
        }
    }
    return pages > 0 ? foundFile(pos, false) : notFound();
}

// ---- MP3 -------------------------------------------------------------------------

namespace {

// The length of the MPEG audio frame whose header is h, or 0 when h is none.
std::int64_t mpegFrameLength(const std::uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int rateIndex = h[2] >> 4;
    const int srIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) return 0;
    static const int rates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int srates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const int v = version == 3 ? 0 : version == 2 ? 1 : 2;
    const int l = 3 - layer;  // 0: I, 1: II, 2: III
    const std::int64_t bitrate = rates[v == 0 ? 0 : 1][l][rateIndex] * 1000;
    const std::int64_t sr = srates[v][srIndex];
    if (l == 0) return (12 * bitrate / sr + padding) * 4;
    if (l == 2 && v != 0) return 72 * bitrate / sr + padding;
    return 144 * bitrate / sr + padding;
}

}  // namespace

Parsed parseMp3(ByteSource& s) {
    std::uint8_t h[10];
    if (!s.read(0, h, 10) || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4) return notFound();
    for (int i = 6; i < 10; ++i)
        if (h[i] & 0x80) return notFound();
    std::int64_t pos = 10 + (std::int64_t(h[6]) << 21 | std::int64_t(h[7]) << 14 | std::int64_t(h[8]) << 7 | h[9]);
    if (h[5] & 0x10) pos += 10;
    // Some writers pad the tag with zeros beyond its stated size.
    for (int guard = 0; guard < 65536 && s.at(pos) == 0; ++guard) ++pos;
    int frames = 0;
    for (int guard = 0; guard < 10000000; ++guard) {
        std::uint8_t f[4];
        if (!s.read(pos, f, 4)) break;
        const std::int64_t len = mpegFrameLength(f);
        if (len <= 4) break;
        if (!s.has(pos, len)) return frames > 0 ? cutAtLimit(s) : notFound();
        pos += len;
        ++frames;
    }
    if (frames < 2) return notFound();
    char tag[3];
    if (s.read(pos, tag, 3) && std::memcmp(tag, "TAG", 3) == 0 && s.has(pos, 128)) pos += 128;
    return foundFile(pos, true);
}

// ---- MPEG program streams ------------------------------------------------------

Parsed parseMpeg(ByteSource& s) {
    std::int64_t pos = 0;
    int packs = 0;
    for (int guard = 0; guard < 100000000; ++guard) {
        std::uint8_t h[4];
        if (!s.read(pos, h, 4)) return packs > 0 ? cutAtLimit(s) : notFound();
        if (h[0] != 0 || h[1] != 0 || h[2] != 1) break;
        if (h[3] == 0xB9) return packs > 0 ? foundFile(pos + 4, true) : notFound();
        bool ok = true;
        if (h[3] == 0xBA) {
            const int b = s.at(pos + 4);
            if (b < 0) return packs > 0 ? cutAtLimit(s) : notFound();
            std::int64_t len = 0;
            if ((b & 0xC0) == 0x40) {  // MPEG-2: 14 bytes and stuffing
                const int stuffing = s.at(pos + 13);
                if (stuffing < 0) return packs > 0 ? cutAtLimit(s) : notFound();
                len = 14 + (stuffing & 7);
            } else if ((b & 0xF0) == 0x20) {  // MPEG-1
                len = 12;
            } else {
                break;
            }
            ++packs;
            pos += len;
            continue;
        }
        if (h[3] < 0xBB || packs == 0) break;
        const auto len = static_cast<std::int64_t>(s.be(pos + 4, 2, ok));
        if (!ok) return cutAtLimit(s);
        pos += 6 + len;
    }
    return packs > 0 ? foundFile(pos, false) : notFound();
}

// ---- Scripts and text ------------------------------------------------------------
//
// Text has no signature: the engine tries it at sector starts where no signature
// matched, and only when the first bytes already read as text.

namespace {

// The length of the text run at pos: ASCII letters and layout characters and whole
// UTF-8 sequences, up to the first NUL or other binary byte. ended: a NUL ended it.
std::int64_t textRun(ByteSource& s, std::int64_t pos, bool& endedByNul) {
    const std::int64_t start = pos;
    endedByNul = false;
    for (;;) {
        std::int64_t avail = 0;
        const std::uint8_t* p = s.block(pos, avail);
        if (p == nullptr) return pos - start;
        std::int64_t i = 0;
        while (i < avail && isPlainTextByte(p[i])) ++i;
        pos += i;
        if (i == avail) continue;
        const std::uint8_t c = p[i];
        if (c >= 0xC2 && c <= 0xF4) {
            const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            int k = 1;
            while (k <= more && s.at(pos + k) >= 0x80 && s.at(pos + k) <= 0xBF) ++k;
            if (k > more) {
                pos += 1 + more;
                continue;
            }
        }
        endedByNul = c == 0;
        return pos - start;
    }
}

}  // namespace

Parsed parseScript(ByteSource& s) {
    char head[3];
    if (!s.read(0, head, 3) || head[0] != '#' || head[1] != '!' || (head[2] != '/' && head[2] != ' ')) return notFound();
    bool nul = false;
    const std::int64_t length = textRun(s, 0, nul);
    if (length < 8) return notFound();
    // A run cut by the limit is kept only at the volume's end.
    if (length >= s.size()) return cutAtLimit(s);
    return foundFile(length, nul);
}

Parsed parseText(ByteSource& s) {
    std::uint8_t head[kTextProbe];
    if (!s.read(0, head, sizeof head) || !mayStartText(head)) return notFound();
    bool nul = false;
    const std::int64_t length = textRun(s, 0, nul);
    if (length < static_cast<std::int64_t>(kTextProbe)) return notFound();
    // Text is words between blanks: blanks alone (padding, an erased sector) are none,
    // and neither is a long run of printable bytes without a blank or line break, which
    // binary data holds now and then (lines of encoded data still break every 76 bytes).
    const std::int64_t examined = std::min<std::int64_t>(length, 4096);
    std::int64_t letters = 0, blanks = 0;
    for (std::int64_t i = 0; i < examined; ++i) {
        const int c = s.at(i);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80)
            ++letters;
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            ++blanks;
    }
    if (letters < 8 || blanks * 80 < examined) return notFound();
    // Systems write whole sectors and fill a file's last one with zeros behind its end.
    // A run that stops inside a sector is a file's end only when the rest of that sector
    // is zero; else it is a text field inside some binary file (a record header, a
    // string table): no find. A run that fills its sectors and meets other bytes at a
    // sector start may be a whole file or a fragment of one: kept, not vouched for.
    bool whole = true;
    if (length % 512 != 0 && length < s.size()) {
        const std::int64_t sectorEnd = (length / 512 + 1) * 512;
        for (std::int64_t i = length; i < sectorEnd; ++i) {
            const int c = s.at(i);
            if (c < 0) break;
            if (c != 0) return notFound();
        }
    } else if (length % 512 == 0 && !nul) {
        whole = false;
    }
    // Named by what it starts with where that is plain.
    char start[16] = {};
    s.read(0, start, std::min<std::size_t>(sizeof start, static_cast<std::size_t>(length)));
    std::string lower(start, strnlen(start, sizeof start));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string ext = "txt";
    if (lower.rfind("<?xml", 0) == 0)
        ext = "xml";
    else if (lower.rfind("<!doctype html", 0) == 0 || lower.rfind("<html", 0) == 0)
        ext = "html";
    // One cut by the limit is kept as far as it goes (at the volume's end, or at the
    // largest size the list allows text).
    if (length >= s.size()) return foundFile(length, false, ext);
    return foundFile(length, whole, ext);
}

}  // namespace kelvara::formats
