// Reading one file's unnamed $DATA stream into a sink (a recovered file in the output
// folder, or memory): resident bytes, plain and sparse runs, LZNT1 compression units,
// extents from the $ATTRIBUTE_LIST. Plain and sparse streams go through the shared extent
// copy; compressed ones decompress unit by unit here, in front of the same sink.

#include <algorithm>
#include <cstring>

#include "common/Text.h"
#include "fs/ExtentCopy.h"
#include "fs/RecoveredFile.h"
#include "fs/ntfs/Lznt1.h"
#include "fs/ntfs/NtfsRunList.h"
#include "fs/ntfs/ntfs.h"

namespace kelvara {

using namespace ntfs_layout;

namespace {

std::string trimmed(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The sink with a byte limit; what lies past the initialized size reads as zeros.
class StreamWriter {
public:
    StreamWriter(ByteSink& out, std::uint64_t limit, std::uint64_t initialized)
        : out_(out), limit_(limit), initialized_(std::min(initialized, limit)) {}

    bool full() const { return pos_ >= limit_ || failed_; }
    std::uint64_t position() const { return pos_; }
    // Bytes the sink took.
    std::uint64_t handed() const { return handed_; }
    bool failed() const { return failed_; }

    void write(const std::uint8_t* data, std::uint64_t n) {
        n = std::min(n, limit_ - std::min(pos_, limit_));
        if (n == 0 || failed_) return;
        const std::uint64_t real = pos_ < initialized_ ? std::min(n, initialized_ - pos_) : 0;
        if (real && !out_.write(data, static_cast<std::size_t>(real)))
            failed_ = true;
        else
            handed_ += real;
        if (!failed_ && n > real) {
            if (out_.skipZeros(n - real))
                handed_ += n - real;
            else
                failed_ = true;
        }
        pos_ += n;
    }
    // Unallocated bytes (a sparse run, clusters the runs do not reach).
    void zeros(std::uint64_t n) {
        n = std::min(n, limit_ - std::min(pos_, limit_));
        if (n == 0 || failed_) return;
        if (out_.skipZeros(n))
            handed_ += n;
        else
            failed_ = true;
        pos_ += n;
    }

private:
    ByteSink& out_;
    std::uint64_t limit_, initialized_;
    std::uint64_t pos_ = 0, handed_ = 0;
    bool failed_ = false;
};

// Resident bytes, as the record holds them.
ReadEntryResult copyResident(const DataStream& s, ByteSink& sink) {
    ReadEntryResult result;
    result.found = true;
    const bool whole = s.residentBytes.size() == s.realSize;
    if (sink.write(s.residentBytes.data(), s.residentBytes.size()))
        result.bytes = s.residentBytes.size();
    else
        result.sinkFailed = true;
    result.complete = whole && !result.sinkFailed;
    if (!whole) result.message = "resident data runs past its record";
    return result;
}

// How much of a non-resident stream is written, and what is wrong with it before any
// cluster is read.
struct StreamPlan {
    std::uint64_t limit = 0;
    bool complete = true;
    std::string problem;
    bool compressed = false;  // LZNT1 units to decompress
};

StreamPlan planStream(const DataStream& s, std::uint64_t bpc, std::uint64_t volumeSize_) {
    StreamPlan plan;
    plan.complete = !s.gaps;
    if (s.gaps) plan.problem = "some extents of the file were not found";
    const std::uint64_t covered = s.clusters > UINT64_MAX / bpc ? UINT64_MAX : s.clusters * bpc;
    plan.limit = s.realSize;
    if (plan.limit > covered) {
        plan.complete = false;
        plan.problem = "the runs end before the file's size";
        // Missing clusters read as zeros, but a size beyond anything the volume could hold
        // is not believed.
        if (plan.limit > std::max(covered, volumeSize_)) plan.limit = covered;
    }
    const bool compressed = (s.flags & 0x00FF) != 0;
    const std::uint64_t unitClusters = 1ull << std::min<unsigned>(s.compressionExponent, 63);
    const bool unitsFit = s.compressionExponent <= 8 && unitClusters * bpc <= (16u << 20);
    if (compressed && !unitsFit) {
        plan.complete = false;
        plan.problem = "unsupported compression unit";
    }
    plan.compressed = compressed && unitsFit && s.compressionExponent != 0;
    return plan;
}

// The stream unit by unit: a unit with every cluster stored did not compress, one with
// none is a hole, anything between is LZNT1 whose missing tail is zeros.
void copyCompressed(const VolumeView& view, const DataStream& s, std::uint64_t bpc, StreamWriter& w, bool& complete,
                    std::string& problem) {
    // Reads bytes of the volume; what cannot be read is zeros in its place.
    auto readVolume = [&](std::uint64_t lcn, std::uint8_t* dst, std::uint64_t n) {
        bool whole = false;
        if (lcn <= (UINT64_MAX - n) / bpc)
            whole = view.readAt(lcn * bpc, dst, n).complete();
        else
            std::memset(dst, 0, static_cast<std::size_t>(n));
        if (!whole) {
            complete = false;
            problem = "some clusters could not be read";
        }
    };
    const std::uint64_t unitClusters = 1ull << s.compressionExponent;
    const std::size_t unitBytes = static_cast<std::size_t>(unitClusters * bpc);
    std::vector<std::uint8_t> stored(unitBytes), unit(unitBytes);
    std::vector<std::pair<std::uint64_t, bool>> map;  // (lcn, sparse) of each cluster of the unit
    std::size_t runIndex = 0;
    std::uint64_t inRun = 0;  // clusters of runs[runIndex] already mapped
    for (std::uint64_t vcn = 0; vcn < s.clusters && !w.full(); vcn += unitClusters) {
        const std::uint64_t count = std::min(unitClusters, s.clusters - vcn);
        map.clear();
        while (map.size() < count && runIndex < s.runs.size()) {
            const DataRun& r = s.runs[runIndex];
            const std::uint64_t take = std::min<std::uint64_t>(r.length - inRun, count - map.size());
            for (std::uint64_t k = 0; k < take; ++k) map.emplace_back(r.start + inRun + k, r.sparse);
            inRun += take;
            if (inRun == r.length) {
                ++runIndex;
                inRun = 0;
            }
        }
        const auto used =
            static_cast<std::uint64_t>(std::count_if(map.begin(), map.end(), [](const auto& m) { return !m.second; }));
        const std::uint64_t bytes = count * bpc;
        if (used == 0) {
            w.zeros(bytes);
        } else if (used == count) {
            // Stored as it is: the unit did not compress.
            for (std::uint64_t k = 0; k < count; ++k) readVolume(map[k].first, stored.data() + k * bpc, bpc);
            w.write(stored.data(), bytes);
        } else {
            std::uint64_t n = 0;
            for (const auto& m : map)
                if (!m.second) readVolume(m.first, stored.data() + (n++) * bpc, bpc);
            std::fill(unit.begin(), unit.end(), 0);
            lznt1Decompress(std::span<const std::uint8_t>(stored.data(), static_cast<std::size_t>(n * bpc)),
                            std::span<std::uint8_t>(unit.data(), static_cast<std::size_t>(bytes)));
            // A unit stands for all its bytes; what it did not produce is zero.
            w.write(unit.data(), bytes);
        }
    }
}

// A plain or sparse stream (or one whose compression is not understood, raw) through the
// shared extent copy. A read failure is told over what the plan knew, as it comes after.
ReadEntryResult copyPlain(const VolumeView& view, const DataStream& s, std::uint64_t bpc, const StreamPlan& plan,
                          ByteSink& sink) {
    ExtentCopyOptions options;
    options.size = plan.limit;
    options.tail = ExtentKind::Unreadable;  // the runs end before the size: the plan told it already
    options.readFailedMessage = "some clusters could not be read";
    options.unreadableMessage = options.readFailedMessage;
    options.tailMessage = "the runs end before the file's size";
    options.windowBytes = std::max<std::uint64_t>(4u << 20, bpc);
    ReadEntryResult result = copyExtents(view, runExtents(s.runs, bpc, s.initializedSize), options, sink);
    if (result.message.empty() || result.message == options.tailMessage) result.message = plan.problem;
    result.complete = result.complete && plan.complete;
    return result;
}

}  // namespace

namespace {
constexpr const char* kDataGone = "its record holds another file now: the data is gone";
}  // namespace

ExtractResult ntfs::extractEntry(EntryRef ref, const std::string& outputFolder) {
    ExtractResult result;
    const MftEntry* found = entry(ref);
    if (!found || !found->hasName || static_cast<std::int64_t>(ref) == orphanIndex_) {
        result.message = "the entry has no name";
        return result;
    }
    std::string name(nameView(*found));
    if (const ExtraEntry* x = extraOf(ref)) {
        if (!x->stream && !x->hasData) {
            // Nothing of the file is left to write.
            result.message = name + ": " + kDataGone;
            return result;
        }
        // A stream is saved beside its file as file_stream.
        if (x->stream && x->separator < name.size() && name[x->separator] == ':') name[x->separator] = '_';
    }
    const std::string fileName = trimmed(name);
    RecoveredFile out;
    if (!out.create(trimmed(outputFolder), fileName)) {
        result.message = "cannot create " + fileName + ": " + out.error();
        return result;
    }
    const ReadEntryResult r = readEntry(ref, out);
    if (r.sinkFailed) diagnostics.message(strprintf("Exception :  %s   ", out.error().c_str()));
    return out.finish(times(ref), r.complete, r.message);
}

bool ntfs::loadEntryStream(EntryRef ref, const MftEntry& e, DataStream& s) const {
    const ExtraEntry* x = extraOf(ref);
    if (!x || !x->stream) return loadDataStream(e.recordOffset, s);
    const std::string_view name = nameView(e);
    if (x->separator >= name.size() || name[x->separator] != ':') return false;
    return loadStream(e.recordOffset, attrHeader::kTypeData, name.substr(x->separator + 1), s);
}

ReadEntryResult ntfs::readEntry(EntryRef ref, ByteSink& sink) {
    ReadEntryResult result;
    const MftEntry* found = entry(ref);
    if (!found || !found->hasName || static_cast<std::int64_t>(ref) == orphanIndex_) {
        result.message = "the entry has no name";
        return result;
    }
    if (const ExtraEntry* x = extraOf(ref); x && !x->stream && !x->hasData) {
        result.message = kDataGone;
        return result;
    }
    const MftEntry e = *found;
    if (!view.valid()) {
        result.message = "no reader";
        return result;
    }
    std::vector<std::uint8_t> rec;
    if (!readRecord(e.recordOffset, rec) || !ByteReader(rec.data(), rec.size()).matches(0, "FILE")) {
        result.message = "not a valid entry...";
        diagnostics.report(Diagnostic{Severity::Info, result.message, recordNumberOf(ref), std::nullopt, e.recordOffset});
        return result;
    }
    if (e.kind == kDirectoryKind) {
        result.message = strprintf("This is  %s directory .Please specify file names ", trimmed(nameView(e)).c_str());
        diagnostics.report(Diagnostic{Severity::Info, result.message, recordNumberOf(ref), std::nullopt, e.recordOffset});
        return result;
    }
    result.found = true;
    DataStream s;
    if (!loadEntryStream(ref, e, s)) {
        result.complete = true;
        result.message = "the file has no data stream";
        return result;
    }
    if (s.resident) return copyResident(s, sink);

    const std::uint64_t bpc = clusterBytes();
    const StreamPlan plan = planStream(s, bpc, volumeSize_);
    if (!plan.compressed) return copyPlain(view, s, bpc, plan, sink);

    bool complete = plan.complete;
    std::string problem = plan.problem;
    StreamWriter w(sink, plan.limit, s.initializedSize);
    copyCompressed(view, s, bpc, w, complete, problem);
    if (!w.full() && w.position() < plan.limit) w.zeros(plan.limit - w.position());
    result.bytes = w.handed();
    result.sinkFailed = w.failed();
    result.complete = complete && !result.sinkFailed;
    result.message = problem;
    return result;
}

}  // namespace kelvara
