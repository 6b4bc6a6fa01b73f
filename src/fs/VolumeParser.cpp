/*
 * Implements the parts of VolumeParser that are shared by every kind. countFiles walks the entry
 * tree, and marks joins the per-entry flags into one text. The policy queries look up the
 * file-system table by kind().
 */
#include "fs/VolumeParser.h"

#include "fs/EntryWalk.h"
#include "fs/FileSystems.h"

namespace kelvara {

std::uint64_t VolumeParser::countFiles(EntryRef dir) const {
    std::uint64_t count = 0;
    EntryWalkRules rules;
    rules.endChainAtNonEntry = false;
    walkBelow(ParserEntryTree(*this), dir, rules, [&](const WalkedEntry& e) {
        // Only non-directories are counted.
        if (!e.directory) ++count;
        return WalkStep::Continue;
    });
    return count;
}

std::string VolumeParser::marks(EntryRef ref) const {
    std::string out;
    // The first mark has no comma before it and each later one does; for example, an orphan taken
    // from journal transaction 7 gives "orphan,journal:7".
    const auto add = [&out](const std::string& mark) { out += (out.empty() ? "" : ",") + mark; };
    if (isOrphan(ref)) add("orphan");
    if (isCorrupt(ref)) add("corrupt");
    switch (dataOrigin(ref)) {
    case DataOrigin::Recorded: break;
    case DataOrigin::Guessed: add("guess"); break;
    case DataOrigin::Overwritten: add("overwritten"); break;
    case DataOrigin::Journal: add("journal:" + std::to_string(journalTransaction(ref))); break;
    }
    return out;
}

bool VolumeParser::hasWorker(ScanMode mode) const {
    // The mode numbers 1 to 3 index workerModes 0 to 2; for example, Deep (3) reads entry 2.
    return fileSystemInfo(kind()).policy.workerModes[static_cast<std::size_t>(scanModeNumber(mode) - 1)];
}

bool VolumeParser::restoresRecycledNames() const { return fileSystemInfo(kind()).policy.restoresRecycledNames; }

bool VolumeParser::reportsDumpedPath() const { return fileSystemInfo(kind()).policy.reportsDumpedPath; }

bool VolumeParser::hasOwnEndOfScan() const { return fileSystemInfo(kind()).policy.ownEndOfScan; }

}  // namespace kelvara
