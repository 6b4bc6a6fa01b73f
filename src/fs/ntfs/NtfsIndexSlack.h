#pragma once
// Names of deleted files in a folder's $I30 index: when an entry leaves a node, the
// entries behind it move up and what they leave between the node's used and allocated
// size (and what a split left there) still holds whole entries. Only entries that are
// believable in every field are taken; anything else in the slack is noise.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvara {

struct IndexSlackName {
    std::uint64_t record = 0;  // the MFT record the entry names
    std::uint16_t sequence = 0;
    const std::uint8_t* name = nullptr;  // UTF-16LE inside the caller's buffer
    std::size_t nameUnits = 0;
    std::uint64_t created = 0, modified = 0, accessed = 0;  // FILETIME, from the key
    std::uint64_t realSize = 0;
    std::uint32_t fileAttributes = 0;
    bool directory = false;
    std::size_t length = 0;  // bytes of the entry
};

// What an entry of this folder's index must agree with.
struct IndexSlackLimits {
    std::uint64_t folderRecord = 0;  // the parent reference of every key
    std::uint64_t recordCount = 0;   // records the $MFT has: a reference beyond is noise
};

// The entry at the start of bytes, when its lengths fit each other and bytes, it is not
// the node's end mark, its key is a $FILE_NAME of this folder with a name of 1 to 255
// legible characters in a long-name namespace, and its times lie between 1980 and 2100.
// False otherwise (a DOS alias is left out too: the long name of the file is another entry).
bool parseSlackEntry(std::span<const std::uint8_t> bytes, const IndexSlackLimits& limits, IndexSlackName& out);

// Every entry parseSlackEntry takes in the slack of one node: node is where its header
// starts in block (in $INDEX_ROOT's value or a fixed-up INDX buffer). Entries sit at
// 8-byte steps from the node's entries.
void forEachSlackName(std::span<const std::uint8_t> block, std::size_t node, const IndexSlackLimits& limits,
                      const std::function<void(const IndexSlackName&)>& visit);

// Every entry in use of one node, from its first entry to its end mark: the record each
// names and its name (UTF-16LE inside block). Stops at the first entry that does not fit.
void forEachIndexEntry(std::span<const std::uint8_t> block, std::size_t node,
                       const std::function<void(std::uint64_t record, const std::uint8_t* name, std::size_t units)>& visit);

// What one folder's index holds, node by node: the believable names of its slack, and a
// fingerprint (record, hash of the name) of every entry in use, as a stale copy of one of
// those (a node split leaves them behind) is no deleted file.
class FolderIndexNames {
public:
    struct Find {
        std::string name;      // UTF-8
        IndexSlackName entry;  // its name pointer is not kept past the node
        std::uint64_t nameHash = 0;
    };
    explicit FolderIndexNames(const IndexSlackLimits& limits) : limits_(limits) {}
    void takeNode(std::span<const std::uint8_t> block, std::size_t node);
    // Sorts what was taken; call once after the last node.
    void finish();
    bool inUse(const Find& f) const;
    const std::vector<Find>& slack() const { return slack_; }

private:
    IndexSlackLimits limits_;
    std::vector<Find> slack_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> inUse_;
};

}  // namespace kelvara
