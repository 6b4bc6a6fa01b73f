#pragma once
// What the results page needs from a file-system parser, and nothing more: the scan
// steps for a mode, the children of an entry, its name, kind, deleted state, size and
// times, and the extraction of one file. Each parser (ntfs, Fat16Class, Fat32Class,
// Fat64Class, ext2Class, HFSP) implements it with its own rules; the page talks only to
// this interface.
//
// Entries are named by an EntryRef, the parser's own reference to one of its records
// (an index into its record list, or for HFS+ a catalog node ID). Tree items carry it as
// their data word. The parser owns its records; references stay valid for its lifetime.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ByteSink.h"
#include "common/Diagnostics.h"
#include "common/ProgressSink.h"
#include "device/VolumeView.h"
#include "fs/FsKind.h"
#include "partition/VolumeRecord.h"
#include "platform/Output.h"

namespace kelvara {

using EntryRef = std::int64_t;
constexpr EntryRef kNoEntry = -1;

// The four texts of formatTimes: creation, access and modification time, attributes.
struct EntryTimeTexts {
    std::string created, accessed, modified, attributes;
};

// The same times as true UTC, for setting on recovered files and for --json.
struct EntryTimesUtc {
    std::optional<platform::UtcTime> created, accessed, modified;
};

// One item of the top level below "ROOT", in the order the page shows them.
// Where the map of an entry's data came from.
enum class DataOrigin : std::uint8_t {
    Recorded,     // the file system's own map (live files, deleted ones whose map survived)
    Guessed,      // chosen by rule after the map was lost: a deleted FAT file's clusters
    Overwritten,  // its place now belongs to a live file: no data is handed out
    Journal,      // the map was taken from an earlier copy kept in the journal
};

struct TopLevelEntry {
    EntryRef ref = kNoEntry;
    std::string name;
    bool directory = false;  // drawn with the folder icon
    bool deleted = false;    // drawn in red
    bool expanded = false;   // opened as it is inserted
};

// What a scan leaves for the results page to show: "ROOT" with its data word, and the
// top-level entries. built is false when the scan made no tree at all.
struct TopLevel {
    bool built = false;
    EntryRef rootData = kNoEntry;
    std::vector<TopLevelEntry> entries;
};

// What reading one entry's data delivered.
struct ReadEntryResult {
    bool found = false;       // ref names a file whose data could be looked for
    bool complete = false;    // every byte of the entry was read (and taken by the sink)
    bool sinkFailed = false;  // the sink refused a write (disk full, a preview that had enough)
    std::uint64_t bytes = 0;  // bytes handed to the sink, zeros included
    std::string message;      // why it is incomplete, when it is
};

// What the advanced mode's finders found, for the user to choose from: the candidate
// structures ("MFT_ENTRY:%d", "FAT_ENTRY:%d", "FAT32_ENTRY:%d", "FAT64_ENTRY:%d"), the
// cluster-size choices, and for exFAT the heap offsets ("HEAP_OFFSET_ENTRY:%d").
struct AdvancedCandidates {
    std::vector<std::string> entries;
    std::vector<std::string> sectorsPerCluster;
    std::vector<std::string> heapOffsets;
};

struct ExtractResult {
    bool created = false;   // an output file was made
    bool complete = false;  // every byte of the entry was read
    std::string path;       // where it was written
    std::string message;    // why it is incomplete or missing, when it is
    std::uint64_t bytesWritten = 0;
};

// The choices of the advanced mode, as the advance options page hands them on: how many
// file systems the finders look for, which found entry (MFT candidate, FAT or exFAT
// entry) and which heap offset to use, the cluster size, and whether the drive was
// reformatted.
struct AdvancedChoice {
    int maxFileSystems = 3;
    int entry = 0;
    std::optional<std::int64_t> sectorsPerCluster;
    int heapOffset = 0;
    std::optional<int> clusterShift;
    bool driveFormatted = false;
};

class VolumeParser {
public:
    virtual ~VolumeParser() = default;

    // Wiring, set by whoever runs a step (the results page, the advance options page,
    // the command line) before it starts.
    ProgressSink* sink = &nullProgressSink();
    // The volume this parser reads, built once by its caller from the source, the
    // volume's first byte and its size.
    VolumeView view;
    VolumeRecord volume;
    // What each step has to tell the user; the caller shows it after the step.
    Diagnostics diagnostics;
    std::atomic<std::uint8_t> stopFlag{0};
    // Called at every stop check; the page blocks there while paused.
    std::function<void()> pauseHook;

    // The stop check every scan loop calls: waits while paused, then reads the flag.
    bool stopRequested() {
        if (pauseHook) pauseHook();
        return stopFlag.load(std::memory_order_relaxed) != 0;
    }

    virtual FsKind kind() const = 0;
    // The kind as the volume lists spell it ("ntfs", "fat16", "fat32", "fat64", "extX", "HFS+").
    std::string kindName() const { return std::string(fsKindText(kind())); }

    // Runs the worker steps of a scan mode. The caller shows topLevel() afterwards (the
    // results page on its UI thread) and runs the common end. False when this kind has no
    // worker for the mode.
    virtual bool runScan(ScanMode mode) = 0;
    // "ROOT"'s data word and the top-level entries of the last scan.
    virtual TopLevel topLevel() const = 0;

    // The advanced mode in two steps. First the finders run over the volume (on the
    // advance options page's worker) and return what they found; the user chooses; then
    // applyAdvanced takes the choice, and runScan(Advanced) uses it.
    virtual AdvancedCandidates findAdvanced(int /*maxFileSystems*/) { return {}; }
    virtual void applyAdvanced(const AdvancedChoice&) {}

    // Whether ref names an entry of the current scan (item data of "ROOT" and of
    // placeholders does not).
    virtual bool isEntry(EntryRef ref) const = 0;
    virtual bool isDirectory(EntryRef ref) const = 0;
    virtual bool isDeleted(EntryRef ref) const = 0;
    // An entry whose own structure is damaged: a record whose fixup failed or whose
    // read was short, a run list with gaps. Its data may be partly wrong.
    virtual bool isCorrupt(EntryRef) const { return false; }
    // An entry found without its folder (listed under an orphan node).
    virtual bool isOrphan(EntryRef) const { return false; }
    // What the listing cannot vouch for: deleted and orphaned entries are guesses.
    virtual bool isGuess(EntryRef ref) const { return isDeleted(ref) || isOrphan(ref); }
    // Where the map of an entry's data came from, so a listing can say how far its bytes
    // can be trusted.
    virtual DataOrigin dataOrigin(EntryRef) const { return DataOrigin::Recorded; }
    // The journal transaction a DataOrigin::Journal entry was taken from.
    virtual std::uint64_t journalTransaction(EntryRef) const { return 0; }
    virtual bool hasChildren(EntryRef ref) const = 0;
    // The child chain: firstChild, then nextSibling until kNoEntry.
    virtual EntryRef firstChild(EntryRef ref) const = 0;
    virtual EntryRef nextSibling(EntryRef ref) const = 0;
    virtual std::string name(EntryRef ref) const = 0;
    // Renames an entry (recycled files get their names back).
    virtual void setName(EntryRef ref, const std::string& name) = 0;
    virtual std::uint64_t size(EntryRef ref) const = 0;
    virtual EntryTimeTexts formatTimes(EntryRef ref) const = 0;
    // Only the attribute text of formatTimes (listings that show times otherwise).
    virtual std::string formatAttributes(EntryRef ref) const { return formatTimes(ref).attributes; }
    virtual std::string formatSize(EntryRef ref) const = 0;
    virtual EntryTimesUtc times(EntryRef ref) const = 0;

    // Streams one file entry's data into sink, from its first byte: unreadable parts as
    // zeros at their place, holes as skipped zeros.
    virtual ReadEntryResult readEntry(EntryRef ref, ByteSink& sink) = 0;
    // Writes one file entry into outputFolder under its (safe, unused) name, streaming
    // its data, and sets its times.
    virtual ExtractResult extractEntry(EntryRef ref, const std::string& outputFolder) = 0;

    // The directory test of Save for this kind.
    virtual bool isSaveableDirectory(EntryRef ref) const { return isDirectory(ref); }
    // Entries counted but never written by Save (NTFS: "$BadClus").
    virtual bool skipOnSave(EntryRef) const { return false; }
    // Directories that Save and search neither create nor walk into (NTFS: ".", the
    // root's link to itself).
    virtual bool isSelfLink(EntryRef) const { return false; }

    // How the pages treat this kind, from the file-system table.
    bool hasWorker(ScanMode mode) const;
    virtual bool restoresRecycledNames() const;
    virtual bool reportsDumpedPath() const;
    virtual bool hasOwnEndOfScan() const;
    // The entry that stands for the whole volume when "ROOT" is saved.
    virtual EntryRef volumeRoot() const = 0;

    // All files below dir at any depth. Iterative and guarded against cycles.
    virtual std::uint64_t countFiles(EntryRef dir) const;

    // What a listing says of an entry beyond live or deleted, comma-separated: "orphan",
    // "corrupt", "guess" (its data was chosen by rule), "overwritten" (its place belongs to
    // a live file now), "journal:<transaction>"; empty for an ordinary entry.
    std::string marks(EntryRef ref) const;
};

}  // namespace kelvara
