#include "fs/VolumeParser.h"

#include <unordered_set>
#include <vector>

#include "fs/FileSystems.h"

namespace kelvara {

std::uint64_t VolumeParser::countFiles(EntryRef dir) const {
    std::uint64_t count = 0;
    std::vector<EntryRef> stack{dir};
    std::unordered_set<EntryRef> seen{dir};
    while (!stack.empty()) {
        EntryRef d = stack.back();
        stack.pop_back();
        std::unordered_set<EntryRef> siblings;  // a sibling chain that loops ends
        for (EntryRef c = firstChild(d); c != kNoEntry && siblings.insert(c).second; c = nextSibling(c)) {
            if (isDirectory(c)) {
                if (seen.insert(c).second) stack.push_back(c);
            } else {
                ++count;
            }
        }
    }
    return count;
}

bool VolumeParser::hasWorker(ScanMode mode) const {
    return fileSystemInfo(kind()).policy.workerModes[static_cast<std::size_t>(scanModeNumber(mode) - 1)];
}

bool VolumeParser::restoresRecycledNames() const { return fileSystemInfo(kind()).policy.restoresRecycledNames; }

bool VolumeParser::reportsDumpedPath() const { return fileSystemInfo(kind()).policy.reportsDumpedPath; }

bool VolumeParser::hasOwnEndOfScan() const { return fileSystemInfo(kind()).policy.ownEndOfScan; }

}  // namespace kelvara
