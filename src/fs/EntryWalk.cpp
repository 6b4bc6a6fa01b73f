#include "fs/EntryWalk.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace kelvara {

namespace {

// The entries a walk has met. References are mostly small dense indexes: those are bits
// (an eighth of a byte an entry instead of a hash node's forty); any others go to a set.
class SeenSet {
public:
    // True when ref was not in the set yet.
    bool insert(EntryRef ref) {
        if (ref >= 0 && ref < kDenseLimit) {
            const auto i = static_cast<std::size_t>(ref);
            if (i / 64 >= bits_.size()) bits_.resize(std::max(i / 64 + 1, bits_.size() * 2), 0);
            const std::uint64_t mask = std::uint64_t(1) << (i % 64);
            if (bits_[i / 64] & mask) return false;
            bits_[i / 64] |= mask;
            return true;
        }
        return others_.insert(ref).second;
    }

private:
    static constexpr EntryRef kDenseLimit = EntryRef(1) << 27;  // a 16 MiB bitmap at most
    std::vector<std::uint64_t> bits_;
    std::unordered_set<EntryRef> others_;
};

class Walk {
public:
    Walk(const EntryTree& tree, const EntryWalkRules& rules, const EntryVisitor& visit)
        : tree_(tree), rules_(rules), visit_(visit) {}

    void below(EntryRef from) {
        visited_.insert(from);
        onPath_.insert(from);
        frames_.push_back({from, tree_.firstChild(from), 1, false});
        run();
    }

    void from(std::span<const EntryRef> starts) {
        for (const EntryRef s : starts) {
            if (report.stopped) return;
            if (s < 0 || !tree_.isEntry(s)) continue;
            if (!visited_.insert(s)) {
                ++report.revisits;
                continue;
            }
            // Its siblings were not walked through it; a chain that meets it later goes on.
            unchained_.insert(s);
            const bool dir = tree_.isDirectory(s);
            const WalkStep step = visit_({s, 1, dir});
            if (step == WalkStep::Stop) {
                report.stopped = true;
                return;
            }
            if (step == WalkStep::Continue && dir) enter(s, 1);
            run();
            if (step == WalkStep::SkipRest) return;
        }
    }

    EntryWalkReport report;

private:
    struct Frame {
        EntryRef folder;
        EntryRef next;
        std::size_t depth;  // of the entries in this folder's chain
        bool passedItself;  // the folder was met in its own chain
    };

    bool ends(EntryRef ref) const { return ref < 0 || (rules_.endChainAtNonEntry && !tree_.isEntry(ref)); }

    void enter(EntryRef dir, std::size_t depth) {
        const EntryRef first = tree_.firstChild(dir);
        if (depth >= rules_.maxDepth) {
            if (!ends(first)) ++report.tooDeep;
            return;
        }
        onPath_.insert(dir);
        frames_.push_back({dir, first, depth + 1, false});
    }

    void run() {
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            const EntryRef c = f.next;
            if (ends(c)) {
                onPath_.erase(f.folder);
                frames_.pop_back();
                continue;
            }
            if (!visited_.insert(c)) {
                if (onPath_.count(c))
                    ++report.loops;
                else
                    ++report.revisits;
                // The chain goes on past the folder itself (once) and past a starting
                // entry (whose siblings were never walked); anywhere else what follows
                // was walked already, or is being walked further up.
                bool goOn = unchained_.erase(c) > 0;
                if (c == f.folder && !f.passedItself) {
                    f.passedItself = true;
                    goOn = true;
                }
                f.next = goOn ? tree_.nextSibling(c) : kNoEntry;
                continue;
            }
            const bool dir = tree_.isDirectory(c);
            const std::size_t depth = f.depth;
            const WalkStep step = visit_({c, depth, dir});
            if (step == WalkStep::Stop) {
                report.stopped = true;
                frames_.clear();
                return;
            }
            // f stays valid until enter() pushes.
            f.next = step == WalkStep::SkipRest ? kNoEntry : tree_.nextSibling(c);
            if (step == WalkStep::Continue && dir) enter(c, depth);
        }
    }

    const EntryTree& tree_;
    const EntryWalkRules& rules_;
    const EntryVisitor& visit_;
    std::vector<Frame> frames_;
    SeenSet visited_;
    std::unordered_set<EntryRef> onPath_, unchained_;
};

}  // namespace

EntryWalkReport walkBelow(const EntryTree& tree, EntryRef from, const EntryWalkRules& rules, const EntryVisitor& visit) {
    Walk w(tree, rules, visit);
    w.below(from);
    return w.report;
}

EntryWalkReport walkFrom(const EntryTree& tree, std::span<const EntryRef> starts, const EntryWalkRules& rules,
                         const EntryVisitor& visit) {
    Walk w(tree, rules, visit);
    w.from(starts);
    return w.report;
}

}  // namespace kelvara
