/*
 * Lists and resolves what a parser found, by path. walkEntries feeds the parser's top level to
 * walkFrom with a depth cap, and builds each row's path from a stack of folder paths indexed by
 * depth. findEntryByPath matches one path part per level: first against the top level, then
 * against the chosen folder's child chain, using a seen-set so that a looping chain ends.
 */
#include "cli/TreeWalk.h"

#include <unordered_set>
#include <vector>

#include "fs/EntryWalk.h"

namespace kelvara::cli {

namespace {

std::vector<EntryRef> topLevel(const VolumeParser& parser) {
    std::vector<EntryRef> refs;
    for (const TopLevelEntry& e : parser.topLevel().entries)
        if (parser.isEntry(e.ref)) refs.push_back(e.ref);
    return refs;
}

std::vector<EntryRef> childrenOf(const VolumeParser& parser, EntryRef dir, std::unordered_set<EntryRef>& chainSeen) {
    std::vector<EntryRef> kids;
    // The set is shared across calls and cleared each time, so an entry seen in an earlier
    // folder's chain cannot cut this chain short.
    chainSeen.clear();
    // insert().second is false for an entry already in the set, which ends a looping chain. For
    // example, A → B → A yields [A, B].
    for (EntryRef c = parser.firstChild(dir); c != kNoEntry && chainSeen.insert(c).second; c = parser.nextSibling(c))
        kids.push_back(c);
    return kids;
}

}  // namespace

std::size_t walkEntries(const VolumeParser& parser, const std::function<bool(EntryRef, const std::string&)>& visit) {
    // paths[d] is the path of the folder whose entries lie at depth d + 1.
    std::vector<std::string> paths{"ROOT"};
    EntryWalkRules rules;
    rules.maxDepth = kMaxListedDepth;
    rules.endChainAtNonEntry = false;
    const auto top = topLevel(parser);
    const EntryWalkReport report = walkFrom(ParserEntryTree(parser), top, rules, [&](const WalkedEntry& e) {
        // Depth-1 entries use paths[0], "ROOT". A depth-2 entry a.txt inside Docs becomes
        // "ROOT/Docs/a.txt".
        std::string path = paths[e.depth - 1] + "/" + parser.name(e.ref);
        if (!visit(e.ref, path)) return WalkStep::Stop;
        if (e.directory) {
            // Resizing drops the paths left by an earlier branch at this depth or deeper. This
            // folder then becomes paths[depth], the prefix for its children at depth + 1.
            paths.resize(e.depth);
            paths.push_back(std::move(path));
        }
        return WalkStep::Continue;
    });
    return static_cast<std::size_t>(report.tooDeep);
}

EntryRef findEntryByPath(const VolumeParser& parser, const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    // The appended "/" flushes the last part. Only '/' separates here, unlike splitTreePath, so a
    // backslash stays part of a name.
    for (char c : path + "/") {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!parts.empty() && parts.front() == "ROOT") parts.erase(parts.begin());
    // "ROOT" alone or an empty path names no entry.
    if (parts.empty()) return kNoEntry;
    std::vector<EntryRef> candidates = topLevel(parser);
    std::unordered_set<EntryRef> chainSeen;
    EntryRef current = kNoEntry;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EntryRef pick = kNoEntry;
        for (EntryRef c : candidates) {
            if (parser.name(c) != parts[i]) continue;
            // Every part but the last must be a directory, so a file that shares a folder's name
            // is skipped on the way down.
            if (i + 1 < parts.size() && !parser.isDirectory(c)) continue;
            // The first match stands unless it is deleted and a live one follows. Among several
            // live entries with the same name, the first in order wins.
            if (pick == kNoEntry || (parser.isDeleted(pick) && !parser.isDeleted(c))) pick = c;
        }
        if (pick == kNoEntry) return kNoEntry;
        current = pick;
        // Children are fetched only when another part remains to match.
        if (i + 1 < parts.size()) candidates = childrenOf(parser, current, chainSeen);
    }
    return current;
}

}  // namespace kelvara::cli
