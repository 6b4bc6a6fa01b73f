/*
 * Writes carved finds to files, one output file per find. saveFinds walks a list of FindRef
 * entries. Before each find it runs the checkpoint and asks stopRequested, skips references it
 * cannot resolve, and hands each valid one to saveFind. saveFind creates a RecoveredFile and
 * copies the find's byte range from the engine's view into it in pieces of 1 MiB. Each
 * ExtractResult is counted as saved, incomplete or failed, and saveCheckedFinds only turns the
 * tree's checked indexes into FindRefs for saveFinds.
 */
#include "raw/RawSave.h"

#include <algorithm>
#include <vector>

#include "fs/RecoveredFile.h"

namespace kelvara {

// The index and the view are checked before create, so a bad request returns "no such find" and
// leaves no file behind.
ExtractResult saveFind(const myJpg& engine, std::size_t index, const std::string& folder,
                       const std::function<void()>& checkpoint) {
    ExtractResult failed;
    if (index >= engine.found().size() || !engine.view.valid()) {
        failed.message = "no such find";
        return failed;
    }
    const myJpg::Found& f = engine.found()[index];
    RecoveredFile out;
    if (!out.create(folder, f.name)) {
        failed.message = "cannot create " + f.name + " in " + folder + ": " + out.error();
        return failed;
    }
    // The length of each piece is min(kPiece, length - done). For example, a find of 2.5 MiB is
    // read as 1 MiB, 1 MiB, then 0.5 MiB.
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<std::uint8_t> buffer(kPiece);
    bool complete = true;
    std::int64_t done = 0;
    while (done < f.length) {
        if (checkpoint) checkpoint();
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kPiece, f.length - done));
        // What could not be read is zeros at its place.
        if (!engine.view.read(static_cast<std::uint64_t>(f.start + done), buffer.data(), n)) complete = false;
        // A failed write leaves the loop at once, but finish is still called so that a result
        // comes back.
        if (!out.write(buffer.data(), n)) break;
        done += static_cast<std::int64_t>(n);
    }
    // complete reflects only the reads. No timestamps are passed, because a carved find has no
    // directory entry.
    return out.finish(EntryTimesUtc{}, complete, complete ? std::string() : "some sectors could not be read; they are zeros");
}

RawSaveSummary saveFinds(const std::vector<FindRef>& finds, const std::string& folder, const RawSaveControl& control) {
    RawSaveSummary summary;
    for (std::size_t k = 0; k < finds.size(); ++k) {
        if (control.checkpoint) control.checkpoint();
        if (control.stopRequested && control.stopRequested()) {
            summary.stopped = true;
            break;
        }
        const FindRef& ref = finds[k];
        ExtractResult r;
        // A null engine or an out-of-range index gives a default result with the message set. It
        // is counted under failed, and beforeFind is not called for it.
        if (ref.engine == nullptr || ref.index >= ref.engine->found().size()) {
            r.message = "no such find";
        } else {
            if (control.beforeFind) control.beforeFind(k, ref.engine->found()[ref.index]);
            r = saveFind(*ref.engine, ref.index, folder, control.checkpoint);
        }
        // A result that was not created counts as failed, whatever complete says. Only a created
        // file is split into incomplete or saved.
        if (!r.created)
            ++summary.failed;
        else if (!r.complete)
            ++summary.incomplete;
        else
            ++summary.saved;
        summary.results.push_back(std::move(r));
        // findIndexes stays parallel to results: entry k of each belongs to finds[k].
        summary.findIndexes.push_back(ref.index);
    }
    return summary;
}

RawSaveSummary saveCheckedFinds(const myJpg& engine, const RawTree& tree, const std::string& folder) {
    const std::vector<std::size_t> chosen = tree.checkedFinds();
    if (chosen.empty()) {
        RawSaveSummary summary;
        summary.message = "Please Select item from tree to save";
        return summary;
    }
    std::vector<FindRef> finds;
    for (std::size_t index : chosen) finds.push_back({&engine, index});
    // The default control is used here, so there is no progress callback, no stop and no
    // checkpoint.
    return saveFinds(finds, folder);
}

}  // namespace kelvara
