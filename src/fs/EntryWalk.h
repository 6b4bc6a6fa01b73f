#pragma once
// The one walk through what a parser found: depth first down its child chains, every
// child chain in its own order, an entry before what lies below it.
//
// The chains come from the disk, so the walk trusts none of them. It is iterative (a
// chain of folders 100,000 deep costs memory, not stack), visits every entry at most
// once, and ends a chain that leads back to an entry it has already met: a folder listed
// inside one of its own descendants, or a sibling chain that runs in a circle. A folder
// listed among its own entries is passed over and its chain goes on, as the results tree
// shows it. Folders at the depth limit are visited but not entered. What was cut is
// counted in the report, for the callers that tell the user.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

#include "fs/VolumeParser.h"

namespace kelvara {

// What a walk reads of a parser. ParserEntryTree answers from a parser as it is; a caller
// that shares the parser with another thread wraps it to lock around each call.
class EntryTree {
public:
    virtual ~EntryTree() = default;
    virtual bool isEntry(EntryRef ref) const = 0;
    virtual bool isDirectory(EntryRef ref) const = 0;
    virtual EntryRef firstChild(EntryRef ref) const = 0;
    virtual EntryRef nextSibling(EntryRef ref) const = 0;
};

class ParserEntryTree final : public EntryTree {
public:
    explicit ParserEntryTree(const VolumeParser& parser) : parser_(parser) {}
    bool isEntry(EntryRef ref) const override { return parser_.isEntry(ref); }
    bool isDirectory(EntryRef ref) const override { return parser_.isDirectory(ref); }
    EntryRef firstChild(EntryRef ref) const override { return parser_.firstChild(ref); }
    EntryRef nextSibling(EntryRef ref) const override { return parser_.nextSibling(ref); }

private:
    const VolumeParser& parser_;
};

// What the visitor wants next.
enum class WalkStep {
    Continue,      // on, into this entry's children when it is a folder
    SkipChildren,  // on with the next entry, leaving this one's children out
    SkipRest,      // leave this folder: neither this entry's children nor its later siblings
    Stop,          // end the whole walk
};

struct WalkedEntry {
    EntryRef ref = kNoEntry;
    std::size_t depth = 0;  // 1 for the entries the walk starts with
    bool directory = false;
};

using EntryVisitor = std::function<WalkStep(const WalkedEntry&)>;

constexpr std::size_t kNoDepthLimit = std::numeric_limits<std::size_t>::max();

struct EntryWalkRules {
    // Entries this deep are visited, folders among them not entered.
    std::size_t maxDepth = kNoDepthLimit;
    // Whether a chain ends at a reference the parser does not call an entry (the results
    // page: its tree, Save and search stop there), or goes on through it (the listing of
    // the command line and the file count show whatever the parser linked, an NTFS record
    // with a damaged signature included). A negative reference ends a chain either way.
    bool endChainAtNonEntry = true;
};

struct EntryWalkReport {
    // Chains that led back into the path being walked (a folder inside its own subtree,
    // a folder among its own entries); what the loop would have repeated was left out.
    std::uint64_t loops = 0;
    // Entries met again away from the path (a chain running into one already walked).
    std::uint64_t revisits = 0;
    // Folders with entries that were not entered for lying at the depth limit.
    std::uint64_t tooDeep = 0;
    bool stopped = false;  // the visitor said Stop
};

// Everything below from, at depth 1 its children; from itself is not visited.
EntryWalkReport walkBelow(const EntryTree& tree, EntryRef from, const EntryWalkRules& rules, const EntryVisitor& visit);

// The given entries in their order, as if they were one folder's chain (each at depth 1,
// references that are no entries left out), and everything below each. An entry that turns up again in a chain below
// has its own siblings walked there, since they were not reached through it.
EntryWalkReport walkFrom(const EntryTree& tree, std::span<const EntryRef> starts, const EntryWalkRules& rules,
                         const EntryVisitor& visit);

}  // namespace kelvara
