// MFT records: the fixup, the attribute walk, and what one record says.

#include <algorithm>
#include <cstring>

#include "common/Text.h"
#include "fs/ntfs/NtfsAttributeList.h"
#include "fs/ntfs/NtfsRunList.h"
#include "fs/ntfs/ntfs.h"

namespace kelvara {

using namespace ntfs_layout;

namespace {

// Calls visit(type, offset, attribute) for every attribute of a record in order;
// visit returns false to stop. The attribute slice ends at the record's end. False when
// the walk ran into damage: an attribute longer than what is left of the record, a zero
// length, no end marker, or a field read past an attribute's end.
template <class Visit>
bool forEachAttribute(const ByteReader& rec, Visit visit) {
    // The walk starts where the header says the first attribute is; every later offset comes from
    // adding each attribute's own length.
    std::size_t off = rec.le16(fileRecord::firstAttribute);
    // Eight bytes are needed to read both the type and the length; a record with less room left
    // than that has no end marker and counts as damaged.
    while (off + 8 <= rec.size()) {
        const std::uint32_t type = rec.le32(off + attrHeader::type);
        if (type == attrHeader::kTypeEnd) return true;
        const std::uint32_t length = rec.le32(off + attrHeader::length);
        // A zero length would never move the offset and the loop would never end, so it is taken
        // as damage.
        if (length == 0) return false;
        const bool fits = length <= rec.size() - off;
        // The slice is clamped to the record, so visit still sees an attribute that overflows the
        // record, but only the part that lies inside it.
        const ByteReader attr = rec.sub(off, std::min<std::size_t>(length, rec.size() - off));
        const bool goOn = visit(type, off, attr);
        // The check comes after visit, so a cut attribute still gives up its readable fields
        // before the walk reports damage.
        if (!fits || attr.truncated()) return false;
        // A stop asked for by visit is not damage: the part walked so far was sound.
        if (!goOn) return true;
        off += length;
    }
    return false;
}

bool isUnnamed(const ByteReader& attr) { return attr.u8(attrHeader::nameLength) == 0; }

// An attribute's name in UTF-8; empty when it has none or it lies outside the attribute.
std::string attributeName(const ByteReader& attr) {
    const std::size_t units = attr.u8(attrHeader::nameLength), at = attr.le16(attrHeader::nameOffset);
    // A name whose units would reach past the attribute is treated as no name, not read from
    // neighbouring bytes.
    if (units == 0 || !attr.has(at, units * 2)) return {};
    return utf16leToUtf8(attr.bytes() + at, units);
}

// The attribute a stream is read from: its type and name (UTF-8; empty: unnamed).
struct StreamId {
    std::uint32_t type;
    std::string_view name;
    // An empty wanted name selects only unnamed attributes; a named one must equal the wanted name
    // exactly once turned into UTF-8.
    bool matches(std::uint32_t t, const ByteReader& attr) const {
        if (t != type) return false;
        if (name.empty()) return isUnnamed(attr);
        return !isUnnamed(attr) && attributeName(attr) == name;
    }
};

}  // namespace

// Undoes the update sequence: the array's first entry is the check value, and entry i (from 1)
// holds the real last two bytes of stride i. With count 3, bytes S-2 and S-1 are compared with the
// check and replaced by array entries 1, then bytes 2S-2 and 2S-1 by entry 2, where S is the
// stride. Returns whether every replaced pair held the check value.
bool applyFixup(std::span<std::uint8_t> record) {
    ByteReader r(record.data(), record.size());
    const std::size_t usa = r.le16(fileRecord::usaOffset);
    const std::size_t count = r.le16(fileRecord::usaCount);
    // An array that starts outside the record is only acceptable when it has no entries.
    if (usa >= record.size()) return count == 0;
    // A check value cut in half by the record's end is completed with a zero, and the record is
    // reported damaged by the next line.
    const std::uint8_t check[2] = {record[usa], r.has(usa, 2) ? record[usa + 1] : std::uint8_t(0)};
    bool intact = count == 0 || r.has(usa, 2);
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t target = i * fileRecord::kFixupStride;
        // Strides past the record's end are neither patched nor counted as damage.
        if (target > record.size()) break;
        if (!r.has(usa + 2 * i, 2)) {
            intact = false;
            break;
        }
        if (record[target - 2] != check[0] || record[target - 1] != check[1]) intact = false;
        // The bytes are restored even after a mismatch, so a damaged record can still be parsed;
        // only the result tells of the damage.
        record[target - 2] = record[usa + 2 * i];
        record[target - 1] = record[usa + 2 * i + 1];
    }
    return intact;
}

ParsedRecord parseRecordBytes(std::span<const std::uint8_t> record) {
    ParsedRecord p;
    const ByteReader rec(record.data(), record.size());
    p.recordFlags = rec.le16(fileRecord::flags);
    // The mask keeps the low 48 bits of the base reference and drops the sequence number; zero
    // means this is a base record.
    p.baseRecord = rec.le64(fileRecord::baseRecord) & 0xFFFFFFFFFFFFull;
    // The record-number field lies inside the fixed header, so it is only read when the update
    // sequence array starts at or after the header's end.
    if (rec.le16(fileRecord::usaOffset) >= fileRecord::kHeaderSize) {
        p.hasRecordNumber = true;
        p.recordNumber = rec.le32(fileRecord::recordNumber);
    }
    bool firstName = true, nonResidentData = false;
    const std::uint8_t* longName = nullptr;
    const std::uint8_t* dosName = nullptr;
    std::size_t longUnits = 0, dosUnits = 0;
    bool laterExtentOnly = false;
    // The fields gathered before any damage are kept; attributesCut only records that the walk did
    // not finish cleanly.
    p.attributesCut = !forEachAttribute(rec, [&](std::uint32_t type, std::size_t off, const ByteReader& attr) {
        const bool resident = attr.u8(attrHeader::nonResident) == 0;
        if (type == attrHeader::kTypeStandardInformation && resident) {
            const std::size_t v = off + attr.le16(attrHeader::valueOffset);
            // Times are taken only when all of them fit in the record.
            if (rec.has(v, stdInfo::kTimesSize)) {
                p.hasTimes = true;
                p.created = rec.le64(v + stdInfo::created);
                p.modified = rec.le64(v + stdInfo::modified);
                p.accessed = rec.le64(v + stdInfo::accessed);
            }
        } else if (type == attrHeader::kTypeAttributeList) {
            p.hasAttributeList = true;
        } else if (type == attrHeader::kTypeFileName && resident) {
            const std::size_t v = off + attr.le16(attrHeader::valueOffset);
            // A file name too short for its fixed part is skipped but the walk goes on to the next
            // attribute.
            if (!rec.has(v, fileName::name)) return true;
            const std::uint32_t flags = rec.le32(v + fileName::fileAttributes);
            // The directory flag is taken from any file name attribute, even one whose name turns
            // out to be cut off.
            if (flags & fileName::kDirectoryFlag) p.kind = kDirectoryKind;
            const std::size_t units = rec.u8(v + fileName::nameLength);
            if (!rec.has(v + fileName::name, units * 2)) return true;
            // Flags and allocated size come from the last complete file name attribute, the parent
            // from the first.
            p.fileAttributes = static_cast<std::uint16_t>(flags & 0xFFFF);
            p.allocatedSize = rec.le64(v + fileName::allocatedSize);
            if (firstName) {
                // Low 48 bits of the reference, signed; the sequence number is not used.
                p.parentIndex = static_cast<std::int64_t>(rec.le64(v + fileName::parent) << 16) >> 16;
                firstName = false;
            }
            const std::uint8_t* name = rec.bytes() + v + fileName::name;
            // Each namespace keeps the last name of its kind seen, so a later DOS or long name
            // replaces an earlier one.
            if (rec.u8(v + fileName::nameSpace) == fileName::kDosNamespace) {
                dosName = name;
                dosUnits = units;
            } else {
                longName = name;
                longUnits = units;
            }
            p.hasFileName = true;
        } else if (type == attrHeader::kTypeData && isUnnamed(attr)) {
            if (resident) {
                // A resident size counts only until a first non-resident extent has been seen;
                // that extent's size always wins.
                if (!nonResidentData) {
                    p.dataSize = attr.le32(attrHeader::valueLength);
                    p.dataSizeKnown = true;
                }
            } else if (!nonResidentData && attr.le64(attrHeader::firstVcn) == 0) {
                p.dataSize = attr.le64(attrHeader::realSize);
                p.dataSizeKnown = true;
                nonResidentData = true;
                const std::uint64_t last = attr.le64(attrHeader::lastVcn);
                // A last VCN of all ones marks an empty stream: 0 clusters. A last VCN of 9 means
                // 10 clusters are expected.
                const std::uint64_t vcns = last == ~0ull ? 0 : last + 1;
                p.dataNonResident = true;
                p.dataClusters = runListClusters(attr.from(attr.le16(attrHeader::runListOffset)), vcns);
                // A run list covering fewer clusters than the VCN range claims leaves part of the
                // file with nowhere to be read from.
                if (p.dataClusters < vcns) p.runGaps = true;
            } else if (!nonResidentData) {
                // Set when a later extent is seen before any first extent; the check after the
                // walk ignores it once a first extent does turn up.
                laterExtentOnly = true;
            }
        } else if (type == attrHeader::kTypeData && (resident || attr.le64(attrHeader::firstVcn) == 0)) {
            // Named $DATA is counted once per stream: by its resident value or its first extent,
            // not by later extents.
            p.hasNamedData = true;
        }
        return true;
    });
    // (An extension record holds later extents by design.)
    if (laterExtentOnly && !nonResidentData && !p.hasAttributeList && p.baseRecord == 0) p.runGaps = true;
    // The long name wins; a DOS alias only when it is the only name.
    if (longName) {
        p.name = longName;
        p.nameUnits = longUnits;
    } else if (dosName) {
        p.name = dosName;
        p.nameUnits = dosUnits;
    }
    return p;
}

// Named $DATA streams with their sizes, taken from the resident value or the extent at VCN 0;
// damage stops the walk but streams found before it are still returned.
std::vector<NamedStream> namedDataStreams(std::span<const std::uint8_t> record) {
    std::vector<NamedStream> streams;
    forEachAttribute(ByteReader(record.data(), record.size()), [&](std::uint32_t type, std::size_t, const ByteReader& attr) {
        if (type != attrHeader::kTypeData || isUnnamed(attr)) return true;
        const bool resident = attr.u8(attrHeader::nonResident) == 0;
        if (!resident && attr.le64(attrHeader::firstVcn) != 0) return true;  // a later extent
        std::string name = attributeName(attr);
        // A name lying outside its attribute reads as empty, and such a stream is left out.
        if (name.empty()) return true;
        streams.push_back({std::move(name), resident ? attr.le32(attrHeader::valueLength) : attr.le64(attrHeader::realSize)});
        return true;
    });
    return streams;
}

// One letter per set bit in a fixed order; for example 0x0021 gives "-R-A" and 0 gives an empty
// string.
std::string attributeText(std::uint16_t a) {
    std::string t;
    if (a & 0x0001) t += "-R";
    if (a & 0x0002) t += "-H";
    if (a & 0x0200) t += "-S";
    if (a & 0x0020) t += "-A";
    if (a & 0x0800) t += "-C";
    if (a & 0x4000) t += "-E";
    return t;
}

bool ntfs::readRecord(std::uint64_t offset, std::vector<std::uint8_t>& buf) const {
    // The buffer always ends up recordSize_ bytes long, with zeros where nothing was read.
    buf.assign(recordSize_, 0);
    if (!view.valid()) return false;
    const bool whole = view.read(offset, buf.data(), buf.size());
    // The fixup runs even on a short read and its result is dropped; callers learn only whether
    // the read was whole.
    applyFixup(buf);
    return whole;
}

void ntfs::takeRecordBytes(MftEntry& e, std::uint8_t* bytes, bool readFailed) {
    e.setSignature(bytes);
    const std::span<std::uint8_t> record(bytes, recordSize_);
    // The fixup rewrites the bytes in the caller's buffer, such as the collector's window, before
    // they are parsed.
    const bool fixedUp = applyFixup(record);
    const ParsedRecord p = parseRecordBytes(record);
    storeParsed(e, p);
    // Entries that are not file records get no damage flags.
    if (!e.isFileRecord()) return;
    if (!fixedUp) e.damage |= kDamageFixup;
    if (readFailed) e.damage |= kDamageShortRead;
    if (p.attributesCut) e.damage |= kDamageCut;
    // Clusters the size needs beyond what the runs cover are a gap as well, unless other
    // records hold more extents.
    const std::uint64_t bpc = clusterBytes();
    // A size of 8192 bytes with 4096-byte clusters gives (8191) / 4096 = 1, so clusters 0 and 1
    // are needed; runs covering only 1 cluster are short. dataSize > 0 keeps dataSize - 1 from
    // wrapping.
    const bool shortRuns = p.dataNonResident && p.dataSize > 0 && !p.hasAttributeList && p.baseRecord == 0 &&
                           (p.dataSize - 1) / bpc >= p.dataClusters;
    if (p.runGaps || shortRuns) e.damage |= kDamageRunGaps;
}

bool ntfs::storeName(MftEntry& e, std::string_view text) {
    // The length is kept in 16 bits and offsets must stay below kMaxNameStore; a name too big for
    // either leaves the entry nameless.
    if (text.size() > 0xFFFF || nameStore_.size() + text.size() >= kMaxNameStore) {
        e.hasName = false;
        return false;
    }
    e.nameOffset = static_cast<std::uint32_t>(nameStore_.size());
    nameStore_ += text;
    e.nameLength = static_cast<std::uint16_t>(text.size());
    e.hasName = true;
    return true;
}

// Turns UTF-16LE into UTF-8 straight into the shared name store; offset receives where the name
// starts, and the return value is its length in bytes.
std::uint32_t ntfs::commitName(const std::uint8_t* s, std::size_t units, std::uint32_t& offset) {
    offset = static_cast<std::uint32_t>(nameStore_.size());
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = static_cast<char32_t>(s[2 * i] | (s[2 * i + 1] << 8));
        // A high surrogate joins the unit after it only when that unit is a low surrogate and lies
        // within the name; D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const char32_t lo = static_cast<char32_t>(s[2 * i + 2] | (s[2 * i + 3] << 8));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        appendUtf8(nameStore_, c);  // lone surrogates become U+FFFD
    }
    return static_cast<std::uint32_t>(nameStore_.size() - offset);
}

void ntfs::storeParsed(MftEntry& e, const ParsedRecord& p) {
    e.kind = p.kind;
    e.recordFlags = p.recordFlags;
    e.hasTimes = p.hasTimes;
    e.created = p.created;
    e.modified = p.modified;
    e.accessed = p.accessed;
    e.dataSizeKnown = p.dataSizeKnown;
    e.dataSize = p.dataSize;
    e.hasAttributeList = p.hasAttributeList;
    e.hasRecordNumber = p.hasRecordNumber;
    e.recordNumber = p.recordNumber;
    // Base references that do not fit below kFarRecord are all stored as kFarRecord.
    e.baseRecord = p.baseRecord < MftEntry::kFarRecord ? static_cast<std::uint32_t>(p.baseRecord) : MftEntry::kFarRecord;
    e.hasNamedData = p.hasNamedData;
    // A record with no file name leaves parent, flags and name as the entry already had them.
    if (!p.hasFileName) return;
    e.parentIndex = p.parentIndex;
    e.fileAttributes = p.fileAttributes;
    // Names are kept behind 32-bit offsets: past 4 GiB of them, entries go nameless.
    if (p.name && nameStore_.size() + 3 * std::size_t(p.nameUnits) < kMaxNameStore) {
        e.nameLength = static_cast<std::uint16_t>(commitName(p.name, p.nameUnits, e.nameOffset));
        e.hasName = true;
    }
}

// Runs of the record's non-resident attributes of one type, appended in attribute order; a short
// read gives no runs at all.
std::vector<DataRun> ntfs::getRuns(std::uint64_t offset, std::uint32_t attributeType) const {
    std::vector<DataRun> runs;
    std::vector<std::uint8_t> buf;
    if (!readRecord(offset, buf)) return runs;
    const ByteReader rec(buf.data(), buf.size());
    forEachAttribute(rec, [&](std::uint32_t type, std::size_t, const ByteReader& attr) {
        if (type != attributeType || attr.u8(attrHeader::nonResident) == 0) return true;
        if (type == attrHeader::kTypeData && !isUnnamed(attr)) return true;  // a named stream is not the file
        const std::uint64_t first = attr.le64(attrHeader::firstVcn), last = attr.le64(attrHeader::lastVcn);
        // The VCN range bounds the decode; a range whose last VCN comes before its first decodes
        // nothing.
        const std::uint64_t clusterCount = last >= first ? last - first + 1 : 0;
        const std::size_t listOffset = attr.le16(attrHeader::runListOffset);
        const auto decoded = decodeRunList(attr.from(listOffset), clusterCount);
        runs.insert(runs.end(), decoded.runs.begin(), decoded.runs.end());
        // The walk stops after the first list that ends properly, so later attributes of the same
        // type are not added.
        return !decoded.ended;  // a list without its end byte goes on in the next attribute
    });
    return runs;
}

namespace {

// One attribute's piece of a stream: the VCNs it covers and their runs.
struct StreamExtent {
    std::uint64_t firstVcn, lastVcn;
    std::vector<DataRun> runs;
};

// The bytes of an $ATTRIBUTE_LIST attribute: its value when resident, else read from its
// runs (at most 16 MiB; what cannot be read stays zero and yields no entry).
std::vector<std::uint8_t> attributeListBytes(const VolumeView& view, std::uint64_t clusterSize, const ByteReader& rec,
                                             std::size_t off, const ByteReader& attr) {
    std::vector<std::uint8_t> list;
    if (attr.u8(attrHeader::nonResident) == 0) {
        const std::size_t v = off + attr.le16(attrHeader::valueOffset);
        const std::size_t n = attr.le32(attrHeader::valueLength);
        // A resident value reaching past the record gives an empty list.
        if (rec.has(v, n)) list.assign(rec.bytes() + v, rec.bytes() + v + n);
        return list;
    }
    const std::uint64_t first = attr.le64(attrHeader::firstVcn), last = attr.le64(attrHeader::lastVcn);
    const auto runs = decodeRunList(attr.from(attr.le16(attrHeader::runListOffset)), last >= first ? last - first + 1 : 0).runs;
    // A list is a few entries per extent; 16 MiB is far beyond any real one.
    const std::uint64_t size = std::min<std::uint64_t>(attr.le64(attrHeader::realSize), 16u << 20);
    list.assign(size, 0);
    std::uint64_t at = 0;
    for (const auto& r : runs) {
        if (at >= size) break;
        const std::uint64_t bytesInRun =
            r.length > (size - at) / std::max<std::uint64_t>(clusterSize, 1) ? size - at : r.length * clusterSize;
        if (!r.sparse && r.start <= static_cast<std::uint64_t>(INT64_MAX) / clusterSize)
            view.readAt(r.start * clusterSize, list.data() + at, bytesInRun);
        // The position moves on for sparse and unreadable runs too, so later runs still land at
        // their own place in the list.
        at += bytesInRun;
    }
    return list;
}

// Takes the extents of one record's attributes of the stream into extents, its sizes from
// the extent at VCN 0 and, from a base record with no extent yet, resident bytes into s.
// list, when given, receives the first $ATTRIBUTE_LIST's bytes; true when the record had one.
bool takeDataAttributes(const ByteReader& rec, const StreamId& id, bool base, DataStream& s, std::vector<StreamExtent>& extents,
                        const VolumeView& view, std::uint64_t clusterSize, std::vector<std::uint8_t>* list) {
    bool haveList = false;
    forEachAttribute(rec, [&](std::uint32_t type, std::size_t off, const ByteReader& attr) {
        const bool resident = attr.u8(attrHeader::nonResident) == 0;
        // Only the first $ATTRIBUTE_LIST is kept, and only when the caller asked for it, which
        // loadStream does for the base record alone.
        if (list && type == attrHeader::kTypeAttributeList && !haveList) {
            haveList = true;
            *list = attributeListBytes(view, clusterSize, rec, off, attr);
            return true;
        }
        if (!id.matches(type, attr)) return true;
        if (resident) {
            // Resident bytes count only in the base record and only while no extent has been
            // taken, so a non-resident stream is never overwritten by them.
            if (base && extents.empty()) {
                const std::size_t v = off + attr.le16(attrHeader::valueOffset);
                const std::size_t n = attr.le32(attrHeader::valueLength);
                s.resident = true;
                s.found = true;
                s.flags = attr.le16(attrHeader::flags);
                s.realSize = n;
                if (rec.has(v, n))
                    s.residentBytes.assign(rec.bytes() + v, rec.bytes() + v + n);
                else if (v < rec.size())
                    s.residentBytes.assign(rec.bytes() + v, rec.bytes() + rec.size());
            }
            return true;
        }
        StreamExtent e{attr.le64(attrHeader::firstVcn), attr.le64(attrHeader::lastVcn), {}};
        // An extent whose last VCN comes before its first is dropped.
        if (e.lastVcn < e.firstVcn) return true;
        e.runs = decodeRunList(attr.from(attr.le16(attrHeader::runListOffset)), e.lastVcn - e.firstVcn + 1).runs;
        // Only the extent at VCN 0 holds the stream's sizes, flags and compression unit.
        if (e.firstVcn == 0) {
            s.realSize = attr.le64(attrHeader::realSize);
            s.allocatedSize = attr.le64(attrHeader::allocatedSize);
            s.initializedSize = attr.le64(attrHeader::initializedSize);
            s.flags = attr.le16(attrHeader::flags);
            s.compressionExponent = attr.u8(attrHeader::compressionUnit);
        }
        extents.push_back(std::move(e));
        return true;
    });
    return haveList;
}

// One run list in VCN order from the extents; a missing extent becomes a hole.
void joinExtents(std::vector<StreamExtent>& extents, DataStream& s) {
    // Extents may come from several records in any order; sorting puts them in VCN order. The
    // caller makes sure there is at least one.
    std::sort(extents.begin(), extents.end(),
              [](const StreamExtent& a, const StreamExtent& b) { return a.firstVcn < b.firstVcn; });
    if (extents.front().firstVcn != 0) s.gaps = true;
    s.found = true;
    s.resident = false;
    s.residentBytes.clear();
    std::uint64_t vcn = 0;
    for (const auto& e : extents) {
        // An extent starting inside what is already covered is dropped whole, even if it reaches
        // further.
        if (e.firstVcn < vcn) continue;  // overlaps what we have
        if (e.firstVcn > vcn) {
            // Example: an extent at VCN 0 with 5 clusters, then one at VCN 8, leaves vcn at 5; a
            // sparse run of 3 clusters covers VCNs 5 to 7.
            s.runs.push_back({0, e.firstVcn - vcn, true});
            s.gaps = true;
            vcn = e.firstVcn;
        }
        for (const auto& r : e.runs) {
            s.runs.push_back(r);
            // The position moves by the runs' real lengths, not by lastVcn, so clusters is what
            // the runs cover.
            vcn += r.length;
        }
    }
    s.clusters = vcn;
}

}  // namespace

bool ntfs::loadDataStream(std::uint64_t recordOffset, DataStream& s, const std::vector<DataRun>* mftRunsOverride) const {
    return loadStream(recordOffset, attrHeader::kTypeData, {}, s, mftRunsOverride);
}

bool ntfs::loadStream(std::uint64_t recordOffset, std::uint32_t type, std::string_view name, DataStream& s,
                      const std::vector<DataRun>* mftRunsOverride) const {
    // The stream is cleared first, so a failed load leaves no data from an earlier call.
    s = DataStream{};
    const StreamId id{type, name};
    const std::uint64_t clusterSize = clusterBytes();
    std::vector<std::uint8_t> buf;
    // The base record must be read whole and carry the FILE signature.
    if (!readRecord(recordOffset, buf) || !ByteReader(buf.data(), buf.size()).matches(0, "FILE")) return false;

    std::vector<StreamExtent> extents;
    std::vector<std::uint8_t> attributeList;
    const bool haveList =
        takeDataAttributes(ByteReader(buf.data(), buf.size()), id, true, s, extents, view, clusterSize, &attributeList);
    if (haveList) {
        // The extension records that hold unnamed $DATA extents, each once.
        std::vector<std::uint8_t> ext;
        for (std::uint64_t number : streamExtensionRecords(attributeList, type, name).records) {
            std::uint64_t off = 0;
            // Record numbers are mapped through the given runs when passed, which lets mftRunsAt
            // find extensions before mftRuns_ is set; a number that cannot be mapped leaves a gap.
            if (!offsetOfRecordNumber(number, off, mftRunsOverride)) {
                s.gaps = true;
                continue;
            }
            if (off == recordOffset) continue;  // the base record was taken already
            if (!readRecord(off, ext) || !ByteReader(ext.data(), ext.size()).matches(0, "FILE")) {
                s.gaps = true;
                continue;
            }
            // Resident attributes in extension records are ignored here, since base is false.
            takeDataAttributes(ByteReader(ext.data(), ext.size()), id, false, s, extents, view, clusterSize, nullptr);
        }
    }
    // With no non-resident extents, the result is whether a resident value was found.
    if (extents.empty()) return s.found;
    joinExtents(extents, s);
    return true;
}

}  // namespace kelvara
