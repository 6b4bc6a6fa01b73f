// The walk over scripted child chains: the order it visits, what it cuts in chains that
// loop or run too deep, and what the visitor's answers do.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/EntryWalk.h"

using namespace kelvara;

namespace {

// Entries by reference: a folder or not, its first child and next sibling as scripted.
// References at or past the end, and those marked as holes, are no entries.
struct Script final : EntryTree {
    struct Node {
        bool dir = false;
        EntryRef first = kNoEntry, next = kNoEntry;
        bool hole = false;
    };
    std::vector<Node> nodes;

    Script& folder(EntryRef ref, EntryRef first, EntryRef next = kNoEntry) { return set(ref, {true, first, next}); }
    Script& file(EntryRef ref, EntryRef next = kNoEntry) { return set(ref, {false, kNoEntry, next}); }
    Script& hole(EntryRef ref, EntryRef next = kNoEntry) { return set(ref, {false, kNoEntry, next, true}); }
    Script& set(EntryRef ref, Node n) {
        if (nodes.size() <= static_cast<std::size_t>(ref)) nodes.resize(static_cast<std::size_t>(ref) + 1);
        nodes[static_cast<std::size_t>(ref)] = n;
        return *this;
    }

    const Node* at(EntryRef ref) const {
        return ref >= 0 && static_cast<std::size_t>(ref) < nodes.size() ? &nodes[static_cast<std::size_t>(ref)] : nullptr;
    }
    bool isEntry(EntryRef ref) const override { return at(ref) && !at(ref)->hole; }
    bool isDirectory(EntryRef ref) const override { return at(ref) && at(ref)->dir; }
    EntryRef firstChild(EntryRef ref) const override { return at(ref) ? at(ref)->first : kNoEntry; }
    EntryRef nextSibling(EntryRef ref) const override { return at(ref) ? at(ref)->next : kNoEntry; }
};

// Folders 1..n, each the only child of the one before, below folder 0; a file at the bottom.
Script chainOfFolders(EntryRef n) {
    Script s;
    for (EntryRef i = 0; i < n; ++i) s.folder(i, i + 1);
    s.folder(n, n + 1).file(n + 1);
    return s;
}

struct Case {
    const char* name;
    Script tree;
    std::vector<EntryRef> starts;  // empty: everything below entry 0
    EntryWalkRules rules;
    std::map<EntryRef, WalkStep> answers;  // Continue for the others
    const char* visits;                    // "ref@depth" in order
    EntryWalkReport report;
};

std::string walkOf(const Case& c, EntryWalkReport& report) {
    std::string seen;
    const EntryVisitor visit = [&](const WalkedEntry& e) {
        EXPECT_EQ(e.directory, c.tree.isDirectory(e.ref)) << e.ref;
        seen += (seen.empty() ? "" : " ") + std::to_string(e.ref) + "@" + std::to_string(e.depth);
        const auto a = c.answers.find(e.ref);
        return a == c.answers.end() ? WalkStep::Continue : a->second;
    };
    report = c.starts.empty() ? walkBelow(c.tree, 0, c.rules, visit) : walkFrom(c.tree, c.starts, c.rules, visit);
    return seen;
}

EntryWalkRules depthLimit(std::size_t d) { return {d, true}; }
EntryWalkRules throughNonEntries() { return {kNoDepthLimit, false}; }

TEST(EntryWalk, VisitsCutsAndObeysTheVisitor) {
    // 0: [1 (folder: [3, 4]), 2 (folder: [5 (folder: [6])])]
    const Script plain = Script().folder(0, 1).folder(1, 3, 2).folder(2, 5).file(3, 4).file(4).folder(5, 6).file(6);
    const Case cases[] = {
        {"children before the next sibling, chains in their order", plain, {}, {}, {}, "1@1 3@2 4@2 2@1 5@2 6@3", {}},
        // 2 lists its own grandparent 1 and then 1's sibling 4: the loop is cut there, and
        // 4 is visited where it belongs, as 1's sibling.
        {"a folder that is its own descendant",
         Script().folder(0, 1).folder(1, 2, 4).folder(2, 3).file(3, 1).file(4),
         {},
         {},
         {},
         "1@1 2@2 3@3 4@1",
         {1, 0, 0, false}},
        // Entry 0 itself turns up below its child.
        {"the starting folder inside its own tree",
         Script().folder(0, 1).folder(1, 2).file(2, 0),
         {},
         {},
         {},
         "1@1 2@2",
         {1, 0, 0, false}},
        // 1 is its own first child (a folder whose parent link names itself): passed over,
        // its other entries kept.
        {"a folder among its own entries",
         Script().folder(0, 9).folder(1, 1, 5).file(5, 6).file(6).file(2),
         {1, 2},
         {},
         {},
         "1@1 5@2 6@2 2@1",
         {1, 0, 0, false}},
        // 1 follows itself in every chain: in its own (twice, a loop) and in 0's (a revisit).
        {"a folder whose chain names it twice", Script().folder(0, 1).folder(1, 1, 1), {}, {}, {}, "1@1", {2, 1, 0, false}},
        {"a sibling chain in a circle",
         Script().folder(0, 1).file(1, 2).file(2, 3).file(3, 1),
         {},
         {},
         {},
         "1@1 2@1 3@1",
         {0, 1, 0, false}},
        // The second start was reached below the first; the third is met below the
        // second after being walked as a start, and its sibling 7 follows it there.
        {"starts met again below each other",
         Script().folder(0, 9).folder(1, 2).folder(2, 5).file(5).folder(3, 6).file(6, 4).file(4, 7).file(7),
         {1, 2, 4, 3},
         {},
         {},
         "1@1 2@2 5@3 4@1 3@1 6@2 7@2",
         {0, 2, 0, false}},
        {"starts that are no entries", plain, {-1, 40, 4}, {}, {}, "4@1", {}},
        {"a chain deeper than the limit", chainOfFolders(50), {}, depthLimit(4), {}, "1@1 2@2 3@3 4@4", {0, 0, 1, false}},
        {"an empty folder at the limit",
         Script().folder(0, 1).folder(1, 2).folder(2, kNoEntry),
         {},
         depthLimit(2),
         {},
         "1@1 2@2",
         {}},
        {"skip a folder's children", plain, {}, {}, {{1, WalkStep::SkipChildren}}, "1@1 2@1 5@2 6@3", {}},
        {"skip the rest of a folder", plain, {}, {}, {{3, WalkStep::SkipRest}}, "1@1 3@2 2@1 5@2 6@3", {}},
        {"skip the rest at a folder leaves its children too", plain, {}, {}, {{1, WalkStep::SkipRest}}, "1@1", {}},
        {"skip the rest of the starts", plain, {2, 1}, {}, {{2, WalkStep::SkipRest}}, "2@1", {}},
        {"stop", plain, {}, {}, {{4, WalkStep::Stop}}, "1@1 3@2 4@2", {0, 0, 0, true}},
        {"stop at a start", plain, {2, 1}, {}, {{2, WalkStep::Stop}}, "2@1", {0, 0, 0, true}},
        // 10 is a hole in 0's chain between 1 and 2.
        {"a chain ends at a reference that is no entry",
         Script().folder(0, 1).file(1, 10).file(2).hole(10, 2),
         {},
         {},
         {},
         "1@1",
         {}},
        {"or goes on through it",
         Script().folder(0, 1).file(1, 10).file(2).hole(10, 2),
         {},
         throughNonEntries(),
         {},
         "1@1 10@1 2@1",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryWalkReport r;
        EXPECT_EQ(walkOf(c, r), c.visits);
        EXPECT_EQ(r.loops, c.report.loops);
        EXPECT_EQ(r.revisits, c.report.revisits);
        EXPECT_EQ(r.tooDeep, c.report.tooDeep);
        EXPECT_EQ(r.stopped, c.report.stopped);
    }
}

// Iterative: a chain of 200,000 folders is walked to its bottom without a depth limit.
TEST(EntryWalk, NoStackDepthForDeepChains) {
    constexpr EntryRef kDepth = 200000;
    const Script deep = chainOfFolders(kDepth);
    std::size_t visits = 0;
    WalkedEntry last;
    const EntryWalkReport r = walkBelow(deep, 0, {}, [&](const WalkedEntry& e) {
        ++visits;
        last = e;
        return WalkStep::Continue;
    });
    EXPECT_EQ(visits, static_cast<std::size_t>(kDepth) + 1);
    EXPECT_EQ(last.ref, kDepth + 1);
    EXPECT_EQ(last.depth, static_cast<std::size_t>(kDepth) + 1);
    EXPECT_FALSE(last.directory);
    EXPECT_EQ(r.tooDeep, 0u);
}

}  // namespace
