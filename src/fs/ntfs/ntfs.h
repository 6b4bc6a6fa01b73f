#pragma once
// The NTFS volume parser: finds the $MFT (boot sector, fallback search, chosen copy, or
// a deep scan of every record on the volume), parses every record once, links the
// entries into a tree by parent reference, and extracts files (resident, plain,
// sparse, LZNT1-compressed, through $ATTRIBUTE_LIST).

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ByteReader.h"
#include "fs/VolumeParser.h"
#include "fs/ntfs/NtfsIndexSlack.h"
#include "fs/ntfs/NtfsLayout.h"

namespace kelvara {

class ReadAhead;

// What one record says, taken from its fixed-up bytes.
struct ParsedRecord {
    bool hasFileName = false;
    std::int64_t parentIndex = 0;
    std::uint64_t allocatedSize = 0;
    std::uint8_t kind = 0;
    std::uint16_t recordFlags = 0;
    std::uint16_t fileAttributes = 0;
    const std::uint8_t* name = nullptr;  // UTF-16LE inside the fixed-up buffer
    std::size_t nameUnits = 0;
    bool hasTimes = false;
    std::uint64_t created = 0, modified = 0, accessed = 0;
    bool dataSizeKnown = false;
    std::uint64_t dataSize = 0;
    bool hasAttributeList = false;
    bool hasNamedData = false;  // a named $DATA stream starts here
    bool hasRecordNumber = false;
    std::uint32_t recordNumber = 0;
    std::uint64_t baseRecord = 0;
    // An attribute claims more bytes than the record holds, or the list has no end.
    bool attributesCut = false;
    // The unnamed $DATA is non-resident; its first extent's runs cover dataClusters.
    bool dataNonResident = false;
    std::uint64_t dataClusters = 0;
    // The first extent is missing from a base record with no $ATTRIBUTE_LIST to say
    // where it is, or its run list covers fewer clusters than the extent claims.
    bool runGaps = false;
};

// The unnamed $DATA stream of a file, gathered from its record and its extension records.
struct DataStream {
    bool found = false;
    bool resident = false;
    std::vector<std::uint8_t> residentBytes;
    std::uint64_t realSize = 0, allocatedSize = 0, initializedSize = 0;
    std::uint16_t flags = 0;
    std::uint8_t compressionExponent = 0;
    std::vector<DataRun> runs;   // in VCN order from VCN 0, holes included
    std::uint64_t clusters = 0;  // VCNs the runs cover
    bool gaps = false;           // some extent was missing
};

// The update sequence fixup of one record in place: the last two bytes of every 512-byte
// stride are replaced by the array's entries (torn writes are not refused). False when a
// stride did not end in the check value or the array lies outside the record.
bool applyFixup(std::span<std::uint8_t> record);

// Parses a fixed-up record.
ParsedRecord parseRecordBytes(std::span<const std::uint8_t> record);

// A named $DATA stream whose first extent (or resident value) a record holds.
struct NamedStream {
    std::string name;  // UTF-8
    std::uint64_t size = 0;
};
std::vector<NamedStream> namedDataStreams(std::span<const std::uint8_t> record);

// "-R", "-H", "-S", "-A", "-C", "-E" for the attribute bits, in that order.
std::string attributeText(std::uint16_t attributes);

class ntfs final : public VolumeParser {
public:
    ntfs();

    // VolumeParser.
    FsKind kind() const override { return FsKind::Ntfs; }
    bool runScan(ScanMode mode) override;
    TopLevel topLevel() const override { return topLevel_; }
    AdvancedCandidates findAdvanced(int maxFileSystems) override;
    void applyAdvanced(const AdvancedChoice& choice) override { choice_ = choice; }
    bool isEntry(EntryRef ref) const override;
    bool isDirectory(EntryRef ref) const override;
    bool isDeleted(EntryRef ref) const override;
    bool isCorrupt(EntryRef ref) const override;
    bool isOrphan(EntryRef ref) const override;
    bool hasChildren(EntryRef ref) const override;
    EntryRef firstChild(EntryRef ref) const override;
    EntryRef nextSibling(EntryRef ref) const override;
    std::string name(EntryRef ref) const override;
    void setName(EntryRef ref, const std::string& name) override;
    std::uint64_t size(EntryRef ref) const override;
    EntryTimeTexts formatTimes(EntryRef ref) const override;
    std::string formatAttributes(EntryRef ref) const override;
    std::string formatSize(EntryRef ref) const override;
    EntryTimesUtc times(EntryRef ref) const override;
    DataOrigin dataOrigin(EntryRef ref) const override;
    ReadEntryResult readEntry(EntryRef ref, ByteSink& sink) override;
    ExtractResult extractEntry(EntryRef ref, const std::string& outputFolder) override;
    bool isSaveableDirectory(EntryRef ref) const override;
    bool skipOnSave(EntryRef ref) const override;
    bool isSelfLink(EntryRef ref) const override;
    EntryRef volumeRoot() const override;

    // The scan steps.
    bool readBootSector();
    // The boot sector came from the backup copy in the volume's last sector.
    bool usedBackupBoot = false;
    bool locateMft();
    std::uint64_t findMftCandidates(std::uint64_t wanted);
    bool useMftCandidate(std::size_t index);
    void collectMftRecords();
    std::vector<DataRun> getRuns(std::uint64_t offset, std::uint32_t attributeType) const;
    void linkEntry(std::size_t index);
    void linkChild(std::size_t index);
    void buildTree();
    void regroupOrphans();
    bool fillTopLevel();
    void freeNames();
    void deepScan();
    // The unnamed $DATA stream of the record at recordOffset; false when there is none.
    // Extension records are found through mftRunsOverride when given, else through the
    // scan's $MFT runs (or, after a deep scan, the record numbers it saw).
    bool loadDataStream(std::uint64_t recordOffset, DataStream& stream,
                        const std::vector<DataRun>* mftRunsOverride = nullptr) const;
    // The same for any attribute: its type and name (UTF-8; empty: unnamed).
    bool loadStream(std::uint64_t recordOffset, std::uint32_t type, std::string_view name, DataStream& stream,
                    const std::vector<DataRun>* mftRunsOverride = nullptr) const;

    // Entries behind ORPHAN_ENTRY that are no record slot of their own: a file's named
    // stream ("file:stream", beside the file), or a name read from the slack of a
    // folder's index (deleted, in that folder).
    struct ExtraEntry {
        std::uint64_t owner = 0;      // a stream's file; an index name's folder
        std::uint32_t separator = 0;  // a stream: where its ':' stands in the entry's name
        std::uint16_t sequence = 0;   // an index name: the sequence number it refers to
        bool stream = false;
        bool hasData = false;  // an index name whose record still is its file's
    };
    const ExtraEntry* extraOf(EntryRef ref) const;
    // The stream readEntry copies: a named one for a stream entry, else the unnamed $DATA.
    bool loadEntryStream(EntryRef ref, const MftEntry& e, DataStream& s) const;

    std::string_view nameView(const MftEntry& e) const {
        return e.hasName ? std::string_view(nameStore_).substr(e.nameOffset, e.nameLength) : std::string_view();
    }

    // What the last scan found, for reading: the entry list (one per MFT record slot,
    // then what the tree build and the extra entries appended), the $MFT candidates of
    // the advanced finder, the cluster size in use, the root and ORPHAN_ENTRY.
    const std::vector<MftEntry>& mftEntries() const { return entries_; }
    std::size_t mftCandidateCount() const { return mftCandidates_.size(); }
    std::uint64_t bytesPerCluster() const { return bytesPerCluster_; }
    EntryRef rootEntry() const { return rootIndex_; }
    EntryRef orphanEntry() const { return orphanIndex_; }
    // Entries made by hand stand in for a scan's (the tree build's tests).
    void takeEntries(std::vector<MftEntry> entries, int scanMode) {
        entries_ = std::move(entries);
        mftRunsReady_ = true;
        scanMode_ = scanMode;
    }

private:
    // What the scans found.
    std::vector<MftEntry> entries_;
    std::vector<MftEntry> mftCandidates_;
    std::vector<DataRun> mftRuns_;
    std::vector<std::uint8_t> bootSector_;
    std::uint64_t bytesPerCluster_ = 0;
    std::uint32_t recordSize_ = ntfs_layout::kDefaultRecordSize;
    std::uint64_t volumeSize_ = 0;
    std::uint64_t mftOffset_ = 0;
    bool mftRunsReady_ = false;
    bool needRunFromFirstEntry_ = true;
    int scanMode_ = 1;
    std::int64_t orphanIndex_ = -1;
    std::int64_t rootIndex_ = 5;

    bool bootIntact() const;
    void readBackupBootSector();
    std::uint64_t bootClusterSize() const;
    std::uint32_t bootRecordSize() const;
    std::uint64_t capToDevice(std::uint64_t size) const;
    // The cluster size in use, never 0 (queries may come before any scan set one).
    std::uint64_t clusterBytes() const { return bytesPerCluster_ ? bytesPerCluster_ : ntfs_layout::kDefaultClusterSize; }
    // The MFT record number of an entry, where the scan knows it.
    std::optional<std::uint64_t> recordNumberOf(EntryRef ref) const;
    // Reads the record at offset into buf (recordSize bytes) and fixes it up. False when
    // any byte of it could not be read (buf then holds zeros there).
    bool readRecord(std::uint64_t offset, std::vector<std::uint8_t>& buf) const;
    // Fixes up one record's bytes in place, parses them into e and notes on e what was
    // wrong with them (readFailed: some of them could not be read).
    void takeRecordBytes(MftEntry& e, std::uint8_t* bytes, bool readFailed);
    // The walk of the $MFT's runs that collectMftRecords makes (NtfsLocate.cpp).
    class MftSlotCutter;
    std::uint64_t reserveMftEntries();
    std::uint64_t mftWindowCount() const;
    void readMftRun(const DataRun& run, std::uint64_t maxRecords, MftSlotCutter& cutter, ReadAhead& ahead,
                    std::uint64_t& windowsDone);
    void storeParsed(MftEntry& e, const ParsedRecord& p);
    std::uint32_t commitName(const std::uint8_t* utf16, std::size_t units, std::uint32_t& offset);
    // Puts text in the name store as e's name; false (and e nameless) past kMaxNameStore.
    bool storeName(MftEntry& e, std::string_view text);
    static constexpr std::size_t kMaxNameStore = 0xFFFFFFFF;
    static constexpr std::uint64_t kMaxEntries = 0x7FFF0000;  // entry indexes are 32-bit
    // Scans the volume in 10 MiB chunks for records; visit (offset, bytes, whether every
    // byte of the record was read) returns false to stop.
    void scanForRecords(bool checkHeader, std::uint64_t progressEvery,
                        const std::function<bool(std::uint64_t, const std::uint8_t*, bool)>& visit,
                        const std::function<bool(std::uint64_t)>& keepGoing);
    bool offsetOfRecordNumber(std::uint64_t recordNumber, std::uint64_t& offset,
                              const std::vector<DataRun>* mftRunsOverride = nullptr) const;
    void inferClusterSizeFromMft(std::uint64_t recordOffset);
    // The $MFT's runs from its record, extension records included.
    std::vector<DataRun> mftRunsAt(std::uint64_t recordOffset) const;
    bool fallbackSearch();
    void attachOrphanEntry();
    void detachChildrenOfNonDirectories();
    void adoptExtensionNames();
    // NtfsExtraEntries.cpp.
    struct PendingStream {
        std::size_t owner;
        NamedStream stream;
    };
    struct PendingName {
        std::size_t folder;
        std::string name;
        IndexSlackName entry;
        bool stillNames;
    };
    void addExtraEntries();
    void gatherStreams(std::vector<PendingStream>& out);
    bool showsStreamsOf(std::size_t owner) const;
    void addStream(const PendingStream& pending);
    void gatherIndexNames(std::vector<PendingName>& out);
    void gatherIndexNamesOf(std::size_t folder, const IndexSlackLimits& limits, std::vector<PendingName>& out);
    std::optional<std::size_t> entryOfRecord(std::uint64_t record) const;
    void readFolderIndex(std::size_t folder, FolderIndexNames& index) const;
    MftEntry indexNameEntry(std::size_t folder, const std::string& name, const IndexSlackName& n, bool stillNames);
    bool recordStillNames(std::uint64_t record, std::uint16_t sequence, bool directory) const;
    std::size_t appendEntry(const MftEntry& e, const ExtraEntry& extra);
    const MftEntry* entry(EntryRef ref) const;
    // Size and gaps of a file whose $DATA starts in extension records, worked out once.
    struct StreamFacts {
        std::uint64_t size = 0;
        bool gaps = false;
    };
    StreamFacts listedStreamFacts(EntryRef ref) const;
    // Drops what the last scan left for the page (its top level, worked-out facts).
    void forgetScan();

    std::string nameStore_;
    std::vector<std::uint8_t> recordBuffer_;
    AdvancedChoice choice_;
    TopLevel topLevel_;
    std::unordered_map<std::uint32_t, std::uint64_t> deepRecordOffsets_;
    std::vector<ExtraEntry> extras_;                              // extras_[ref - firstExtra_]
    std::unordered_map<std::uint64_t, std::size_t> deepEntries_;  // record number -> entry, while names are added
    std::uint64_t firstExtra_ = 0;
    // Filled by const queries (size, isCorrupt), which two threads may ask at once.
    mutable std::mutex streamFactsMutex_;
    mutable std::unordered_map<EntryRef, StreamFacts> streamFacts_;
};

}  // namespace kelvara
