#include "raw/myJpg.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <thread>

#include "common/ByteReader.h"
#include "common/Text.h"
#include "device/ReadAhead.h"

namespace kelvara {

bool myJpg::addSignature(const SignatureRecord& record, bool fromDefaultList) {
    if (signatures_.size() >= kMaxSignatures) return false;
    Signature s;
    s.record = record;
    s.record.startSignatureLength = std::min<std::uint8_t>(record.startSignatureLength, sigrec::kPatternBytes);
    s.record.endSignatureLength = std::min<std::uint8_t>(record.endSignatureLength, sigrec::kPatternBytes);
    s.extension = record.extensionText();
    s.category = record.categoryText();
    s.signatureId = static_cast<int>(signatures_.size());
    if (fromDefaultList) s.format = formats::formatForExtension(s.extension);
    signatures_.push_back(std::move(s));
    return true;
}

void myJpg::buildPatternTable() {
    const std::size_t n = signatures_.size();
    table_.assign(2 * n, PatternEntry{});
    for (std::size_t i = 0; i < n; ++i) {
        const SignatureRecord& r = signatures_[i].record;
        PatternEntry& start = table_[i];
        start.length = r.startSignatureLength;
        start.signatureId = static_cast<std::uint8_t>(signatures_[i].signatureId);
        start.bytes = r.startSignature;
        PatternEntry& end = table_[n + i];
        end.length = r.endSignatureLength;
        end.signatureId = static_cast<std::uint8_t>(signatures_[i].signatureId);
        end.bytes = r.endSignature;
    }
    // Text has no pattern of its own: it is tried where no pattern matched.
    textSignature_ = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (signatures_[i].format != formats::Format::Text) continue;
        table_[i].length = 0;
        table_[n + i].length = 0;
        if (textSignature_ < 0) textSignature_ = static_cast<int>(i);
    }
    for (auto& list : byFirstByte_) list.clear();
    for (std::size_t idx = 0; idx < table_.size(); ++idx) {
        const PatternEntry& e = table_[idx];
        if (e.length < 2) continue;  // one-byte patterns never match
        if (e.bytes[0] == kWildcard) {
            for (auto& list : byFirstByte_) list.push_back(static_cast<std::uint16_t>(idx));
        } else {
            byFirstByte_[e.bytes[0]].push_back(static_cast<std::uint16_t>(idx));
        }
    }
}

std::optional<myJpg::Match> myJpg::matchAt(const std::uint8_t* window) const {
    for (std::uint16_t idx : byFirstByte_[window[0]]) {
        const PatternEntry& e = table_[idx];
        bool ok = true;
        for (std::size_t k = 1; k < e.length; ++k) {
            if (e.bytes[k] != kWildcard && e.bytes[k] != window[k]) {
                ok = false;
                break;
            }
        }
        if (ok) return Match{idx >= signatures_.size(), e.signatureId};
    }
    return std::nullopt;
}

std::int64_t myJpg::sectorsEnd(std::int64_t start, std::int64_t length) {
    return start + std::max<std::int64_t>(1, (length + kSectorStep - 1) / kSectorStep) * kSectorStep;
}

std::int64_t myJpg::skipStep(const Signature& s) const {
    const std::int64_t skip = s.record.skipSize;
    return skip > kSectorStep ? skip / kSectorStep * kSectorStep : kSectorStep;
}

std::size_t myJpg::categoryIndexFor(const std::string& name) {
    for (std::size_t i = 0; i < categories_.size(); ++i)
        if (categories_[i].name == name) return i;
    categories_.push_back(Category{name, 0});
    return categories_.size() - 1;
}

std::int64_t myJpg::reportFind(Signature& s, std::int64_t start, std::int64_t length, std::int64_t nameOffset,
                               const formats::Parsed* parsed) {
    // A find never runs past the end of the volume, nor has a negative length.
    if (length < 0) length = 0;
    if (length > volumeSize_ - start) length = std::max<std::int64_t>(0, volumeSize_ - start);
    Found f;
    f.start = start;
    f.length = length;
    f.nameOffset = nameOffset;
    f.signatureId = s.signatureId;
    const std::string& ext = parsed && !parsed->extension.empty() ? parsed->extension : s.extension;
    f.name = strprintf("%lld .", static_cast<long long>(nameOffset)) + ext;
    std::size_t category = s.categoryIndex;
    if (parsed) {
        f.format = formats::formatName(s.format);
        f.complete = parsed->complete;
        if (!parsed->category.empty() && parsed->category != s.category) category = categoryIndexFor(parsed->category);
    }
    f.category = categories_[category].name;
    ++categories_[category].count;
    found_.push_back(std::move(f));
    return length;
}

myJpg::Step myJpg::actFormatStart(Signature& s, std::int64_t a) {
    // The structure is read up to the largest size the list allows this kind, or to the
    // volume's end, whichever comes first.
    const std::int64_t rest = volumeSize_ - a;
    const std::int64_t approx = s.record.approxFileSize;
    const std::int64_t limit = approx > 0 ? std::min(approx, rest) : rest;
    formats::ByteSource src(view, a, limit, limit == rest);
    const formats::Parsed parsed = formats::parse(s.format, src);
    if (!parsed.found || parsed.length <= 0) {
        // Not this kind after all. An end pattern at a sector start may still close it
        // (kept as the list describes, marked as not read), but it is never sized by the
        // list's approximate size alone.
        if (s.record.endSignatureLength > 0) pending_[static_cast<std::size_t>(s.signatureId)].push_back(a);
        return {};
    }
    const std::int64_t length = reportFind(s, a, parsed.length, a, &parsed);
    if (s.format == formats::Format::Text) {
        // Text adds finds and takes none away: the sectors inside the run are still
        // tested against every signature, only no second text run starts there.
        textCoveredUntil_ = sectorsEnd(a, length);
        return {};
    }
    if (!parsed.complete) return {};
    // A whole file is skipped: what lies inside it (thumbnails, archived files) is part
    // of it.
    Step st;
    st.resume = sectorsEnd(a, length);
    return st;
}

myJpg::Step myJpg::actStart(Signature& s, const std::uint8_t* buffer, std::int64_t p, std::int64_t a) {
    const SignatureRecord& r = s.record;
    const std::size_t id = static_cast<std::size_t>(s.signatureId);
    if (s.format != formats::Format::None) return actFormatStart(s, a);
    if (r.endSignatureLength > 0) {
        pending_[id].push_back(a);
        allStarts_[id].push_back(a);
        return {};
    }
    if (r.sizeByteCount > 0) {
        // The length field lies in the sector at a, which the buffer holds.
        if (r.sizeOffset < 1 || r.sizeByteCount > 8 || r.sizeOffset + r.sizeByteCount > 512) return {};
        const ByteReader sector(buffer + p, kSectorStep);
        const std::uint64_t raw = sector.le(static_cast<std::size_t>(r.sizeOffset), static_cast<std::size_t>(r.sizeByteCount));
        std::int64_t stated =
            r.sizeByteCount == 4 ? std::int64_t(std::int32_t(std::uint32_t(raw))) : static_cast<std::int64_t>(raw);
        if (stated <= 0) return {};
        std::int64_t length = stated;
        if (r.sizeIncludesHeader != 1 && r.headerSize != 0) {
            if (__builtin_add_overflow(length, std::int64_t(r.headerSize), &length)) return {};
        }
        if (length <= 0) return {};
        if (r.approxFileSize > 0) length = std::min(length, r.approxFileSize);
        length = reportFind(s, a, length, a);
        // Go on at the first sector behind the file, in whichever chunk that is.
        Step st;
        st.resume = sectorsEnd(a, length);
        return st;
    }
    reportFind(s, a, r.approxFileSize, a);
    return {skipStep(s), -1};
}

myJpg::Step myJpg::actEnd(Signature& s, std::int64_t a) {
    auto& stack = pending_[static_cast<std::size_t>(s.signatureId)];
    if (stack.empty()) return {};
    const std::int64_t b = stack.back();
    // The file ends with the last byte of its end pattern.
    std::int64_t length = (a - b) + s.record.endSignatureLength;
    if (s.record.approxFileSize > 0 && length > s.record.approxFileSize) length = s.record.approxFileSize;
    reportFind(s, b, length, a);
    stack.pop_back();
    return {skipStep(s) + kSectorStep, -1};
}

std::int64_t myJpg::carvableFrom(std::int64_t a, std::size_t& cursor) const {
    while (cursor < carveRanges.size() && carveRanges[cursor].second <= a) ++cursor;
    if (cursor == carveRanges.size()) return volumeSize_;
    const std::int64_t start = carveRanges[cursor].first;
    if (start <= a) return a;
    return (start + kSectorStep - 1) / kSectorStep * kSectorStep;
}

std::int64_t myJpg::nextCarvable(std::int64_t a) { return carvableFrom(a, rangeCursor_); }

std::int64_t myJpg::peekCarvable(std::int64_t a) const {
    std::size_t cursor = rangeCursor_;
    return carvableFrom(a, cursor);
}

std::int64_t myJpg::scanBuffer(const std::uint8_t* buffer, std::int64_t p, std::int64_t limit, std::int64_t base) {
    while (p < limit) {
        if (!carveRanges.empty()) {
            const std::int64_t next = nextCarvable(base + p);
            if (next != base + p) {
                if (next - base >= limit) return next;  // the chunks between are not even read
                p = next - base;
                continue;
            }
        }
        std::optional<Match> m = matchAt(buffer + p);
        if (stopped()) return -1;
        if (!m && textSignature_ >= 0 && base + p >= textCoveredUntil_ && formats::mayStartText(buffer + p))
            m = Match{false, textSignature_};
        if (!m) {
            p += kSectorStep;
            continue;
        }
        Signature& s = signatures_[static_cast<std::size_t>(m->signatureId)];
        const std::int64_t a = base + p;
        const Step st = m->isEnd ? actEnd(s, a) : actStart(s, buffer, p, a);
        if (st.resume >= 0) {
            if (st.resume - base < limit) {
                p = st.resume - base;
                continue;
            }
            return st.resume;
        }
        // A skip never carries over into the next buffer.
        if (st.advance >= limit - p) return -1;
        p += st.advance;
    }
    return -1;
}

void myJpg::readWindow(std::int64_t offset, std::uint8_t* buffer, std::int64_t count) const {
    // Bytes the source could not deliver are tested as zeros, never as the previous
    // window's bytes: a source that delivered nothing gets no say over the buffer.
    const ReadResult r = view.readAt(static_cast<std::uint64_t>(offset), buffer, static_cast<std::uint64_t>(count));
    if (r.delivered == 0) std::memset(buffer, 0, static_cast<std::size_t>(count));
}

void myJpg::waitWhilePaused() const {
    if (pauseHook) pauseHook();
    while (pauseFlag.load(std::memory_order_relaxed) != 0 && !stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void myJpg::flushPending() {
    for (std::size_t j = 0; j < signatures_.size(); ++j) {
        Signature& s = signatures_[j];
        const std::int64_t approx = s.record.approxFileSize;
        const std::vector<std::int64_t> stack = pending_[j];
        if (approx <= 0) continue;  // only signatures with an approximate size
        for (std::size_t i = stack.size(); i-- > 0;) {
            // Each runs to the next pending start of its signature; the latest gets the
            // approximate size.
            std::int64_t length = i + 1 == stack.size() ? approx : stack[i + 1] - stack[i];
            length = std::min(length, approx);
            if (length <= 0) continue;
            // A known format's start that did not read as that format stays a find only
            // when its end pattern closes it; its approximate size alone proves nothing.
            if (s.format != formats::Format::None) endRequired_.push_back(found_.size());
            reportFind(s, stack[i], length, stack[i]);
        }
        pending_[j].clear();
    }
}

namespace {

// First position in hay[0, positions) where the pattern matches (0x2A: any byte); the
// hay holds positions + length - 1 bytes.
std::optional<std::size_t> findPattern(const std::uint8_t* hay, std::size_t positions, const std::uint8_t* pattern,
                                       std::size_t length) {
    std::size_t anchor = 0;
    while (anchor < length && pattern[anchor] == myJpg::kWildcard) ++anchor;
    if (anchor == length) return positions > 0 ? std::optional<std::size_t>(0) : std::nullopt;
    std::size_t i = 0;
    while (i < positions) {
        const void* hit = std::memchr(hay + i + anchor, pattern[anchor], positions - i);
        if (hit == nullptr) return std::nullopt;
        const std::size_t cand = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - hay) - anchor;
        bool ok = true;
        for (std::size_t k = 0; k < length && ok; ++k) ok = pattern[k] == myJpg::kWildcard || pattern[k] == hay[cand + k];
        if (ok) return cand;
        i = cand + 1;
    }
    return std::nullopt;
}

}  // namespace

void myJpg::dropUnclosed(const std::vector<bool>& closed) {
    std::vector<bool> drop(found_.size(), false);
    for (std::size_t i : endRequired_)
        if (i < drop.size() && !closed[i]) drop[i] = true;
    std::vector<Found> kept;
    kept.reserve(found_.size());
    for (std::size_t i = 0; i < found_.size(); ++i) {
        if (!drop[i]) {
            kept.push_back(std::move(found_[i]));
            continue;
        }
        for (Category& c : categories_)
            if (c.name == found_[i].category && c.count > 0) --c.count;
    }
    found_ = std::move(kept);
    endRequired_.clear();
}

void myJpg::trimToEndPatterns() {
    std::vector<std::uint8_t> window;
    std::vector<bool> closed(found_.size(), false);
    struct Drop {
        myJpg* self;
        std::vector<bool>* closed;
        ~Drop() { self->dropUnclosed(*closed); }
    } dropAtEnd{this, &closed};
    for (std::size_t k = 0; k < found_.size(); ++k) {
        Found& f = found_[k];
        if (stopped()) return;
        const Signature& s = signatures_[static_cast<std::size_t>(f.signatureId)];
        const std::size_t endLen = s.record.endSignatureLength;
        if (endLen < 2 || !f.format.empty()) continue;  // a format's find has its length
        // A file ends before the next start of its own kind.
        std::int64_t limit = f.start + f.length;
        const auto& starts = allStarts_[static_cast<std::size_t>(f.signatureId)];
        const auto next = std::upper_bound(starts.begin(), starts.end(), f.start);
        if (next != starts.end()) limit = std::min(limit, *next);
        limit = std::min<std::int64_t>(limit, volumeSize_ - static_cast<std::int64_t>(endLen) + 1);
        std::int64_t pos = f.start + s.record.startSignatureLength;
        if (window.empty()) window.resize(static_cast<std::size_t>(kChunkSize) + sigrec::kPatternBytes);
        while (pos < limit) {
            // A search can cover the approximate size (hundreds of MiB): it pauses and
            // stops window by window.
            waitWhilePaused();
            if (stopped()) return;
            const std::int64_t positions = std::min<std::int64_t>(kChunkSize, limit - pos);
            readWindow(pos, window.data(), positions + static_cast<std::int64_t>(endLen) - 1);
            const auto hit =
                findPattern(window.data(), static_cast<std::size_t>(positions), s.record.endSignature.data(), endLen);
            if (hit) {
                const std::int64_t end = pos + static_cast<std::int64_t>(*hit) + static_cast<std::int64_t>(endLen) +
                                         static_cast<std::int64_t>(s.record.endExtraBytes);
                f.length = std::min(end, volumeSize_) - f.start;
                closed[k] = true;
                break;
            }
            pos += positions;
        }
    }
}

bool myJpg::scanVolume() {
    if (!view.valid()) return false;
    ProgressSink& progress = sink != nullptr ? *sink : nullProgressSink();
    try {
        buildPatternTable();
        pending_.assign(signatures_.size(), {});
        allStarts_.assign(signatures_.size(), {});
    } catch (const std::bad_alloc&) {
        diagnostics.message("not properly initialized");
        return false;
    }

    found_.clear();
    endRequired_.clear();
    rangeCursor_ = 0;
    textCoveredUntil_ = 0;
    categories_.clear();
    std::map<std::string, std::size_t> byName;
    for (Signature& s : signatures_) {
        auto it = byName.find(s.category);
        if (it == byName.end()) {
            it = byName.emplace(s.category, categories_.size()).first;
            categories_.push_back(Category{s.category, 0});
        }
        s.categoryIndex = it->second;
    }
    volumeSize_ = static_cast<std::int64_t>(std::min<std::uint64_t>(view.size(), std::numeric_limits<std::int64_t>::max()));
    progress.setRange(0, 1000);

    // Chunks are read one ahead on a thread of their own while this one tests them; the
    // chunk read ahead is the next one the free-space ranges let the scan test.
    std::optional<ReadAhead> ahead;
    try {
        ahead.emplace([this](std::uint64_t off, void* buf, std::uint64_t n) { return view.readAt(off, buf, n); },
                      std::uint64_t(kChunkSize));
    } catch (const std::exception&) {
        return false;
    }
    const auto chunkAfter = [this](std::int64_t c) {
        std::int64_t a = (c + 1) * kChunkSize;
        if (!carveRanges.empty()) a = peekCarvable(a);
        return a >= volumeSize_ ? ReadAhead::kNoWindow : std::uint64_t(a / kChunkSize * kChunkSize);
    };
    const std::int64_t size = volumeSize_;
    const std::int64_t chunks = size / kChunkSize;
    const std::int64_t remainder = size % kChunkSize;
    progress.setRange(0, chunks);

    std::int64_t next = carveRanges.empty() ? 0 : nextCarvable(0);  // absolute offset of the next test
    std::int64_t c = next / kChunkSize;
    ReadResult got;
    while (c < chunks) {
        progress.setPos(c);
        if (stopped()) break;
        waitWhilePaused();
        if (stopped()) break;
        const std::int64_t base = c * kChunkSize;
        const std::uint8_t* data = ahead->read(std::uint64_t(base), kChunkSize, got, chunkAfter(c));
        const std::int64_t resume = scanBuffer(data, std::max<std::int64_t>(0, next - base),
                                               kChunkSize - static_cast<std::int64_t>(kPatternWindow), base);
        if (resume >= base + kChunkSize) {
            next = resume;
            c = resume / kChunkSize;
        } else {
            ++c;
            next = c * kChunkSize;
        }
    }
    progress.setPos(chunks);

    if (remainder > 0 && !stopped()) {
        const std::int64_t base = chunks * kChunkSize;
        const std::int64_t first = std::max<std::int64_t>(0, next - base);
        // The tail is tested like a chunk; bytes past the volume's end read as zeros.
        if (first < remainder)
            scanBuffer(ahead->read(std::uint64_t(base), kChunkSize, got, ReadAhead::kNoWindow), first, remainder, base);
    }
    ahead.reset();

    flushPending();
    trimToEndPatterns();
    table_.clear();
    diagnostics.message("Scanning processing done.Select save button to save the data..");
    return true;
}

}  // namespace kelvara
