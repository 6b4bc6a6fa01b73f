#pragma once
// Entries whose damage shows only when their data is read (a FAT chain that breaks or
// loops before the file's size is reached). Extraction marks them on its worker while
// the page may ask, so the set is guarded.

#include <mutex>
#include <unordered_set>

#include "fs/VolumeParser.h"

namespace kelvara {

class EntryMarks {
public:
    void mark(EntryRef ref) {
        std::lock_guard<std::mutex> lock(mutex_);
        refs_.insert(ref);
    }
    bool has(EntryRef ref) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return refs_.count(ref) != 0;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        refs_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<EntryRef> refs_;
};

}  // namespace kelvara
