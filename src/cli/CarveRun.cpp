/*
 * Runs a signature carve over one volume for the command line. It loads the lists, checks the
 * size, creates the output folder, optionally limits the carve to free space, and scans. It then
 * builds a check-box tree of the finds, checks its root, saves the checked finds and prints them.
 * Diagnostics are shown after each load and after the scan. The result is kExitOk only when no
 * save failed or came out incomplete. A folder that cannot be made throws UsageError.
 */
#include "cli/CarveRun.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "fs/FreeSpace.h"
#include "platform/Output.h"
#include "raw/RawSave.h"
#include "raw/RawTree.h"
#include "raw/SignatureRecord.h"
#include "raw/myJpg.h"
#include "ui/Messages.h"
#include "widgets/CXHtmlTree.h"

namespace kelvara::cli {

namespace {

// Loads the default list (unless asked not to) and the given ones. False when carving
// cannot go on: a list failed to load, or there is none.
bool loadSignatures(myJpg& engine, const CarveRequest& request, ProgressSink& progress) {
    // A default list that fails to load does not end the run by itself: any user list that loads
    // sets loaded. A user list that fails ends the run at once.
    bool loaded = false;
    if (!request.noDefault) {
        loaded = loadSignatureFile(platform::joinPath(platform::executableDirectory(), "FileSetting.txt"), engine, true,
                                   engine.diagnostics);
        showDiagnostics(engine.diagnostics);
    }
    for (const auto& list : request.lists) {
        const bool ok = loadSignatureFile(list, engine, false, engine.diagnostics);
        showDiagnostics(engine.diagnostics);
        if (!ok) {
            // Only a failing user list sets the status before returning false. A failure to load
            // anything at all only shows a message.
            progress.setStatus("Processing done");
            return false;
        }
        loaded = true;
    }
    if (!loaded) {
        showMessage("enter the info file first..");
        return false;
    }
    return true;
}

// Limits the carve to what the volume's file system leaves free. False (having said
// why) when its allocation structures cannot be read.
bool carveOnlyFreeSpace(myJpg& engine, FsKind kind) {
    std::string why;
    const auto free = readFreeSpace(engine.view, kind, why);
    if (!free) {
        showMessage("cannot read the free space of the " + std::string(fsKindText(kind)) + " volume: " + why);
        return false;
    }
    for (const FreeRange& r : free->ranges)
        engine.carveRanges.emplace_back(static_cast<std::int64_t>(r.start), static_cast<std::int64_t>(r.start + r.length));
    std::fprintf(stderr, "carving %llu free bytes in %zu ranges\n", static_cast<unsigned long long>(free->freeBytes()),
                 free->ranges.size());
    return true;
}

// Prints the finds, one line each or one JSON array, with where each was saved; a find
// saved incomplete is reported on stderr.
void printFinds(const myJpg& engine, const RawSaveSummary& summary, bool json) {
    // saved maps each find's index to its save result; findIndexes[k] names the find of
    // results[k]. Finds that were not saved stay null.
    std::vector<const ExtractResult*> saved(engine.found().size(), nullptr);
    for (std::size_t k = 0; k < summary.results.size(); ++k) saved[summary.findIndexes[k]] = &summary.results[k];
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < engine.found().size(); ++i) {
        const myJpg::Found& f = engine.found()[i];
        const std::string& category = f.category;
        const ExtractResult* r = saved[i];
        if (json) {
            nlohmann::json o = {{"name", f.name},     {"category", category}, {"offset", f.start},
                                {"length", f.length}, {"format", f.format},   {"complete", f.complete}};
            if (r) o["path"] = r->path;
            // "path" appears only for saved finds, and "error" only for saves that came out
            // incomplete.
            if (r && !r->complete) o["error"] = r->message;
            out.push_back(std::move(o));
        } else {
            std::printf("%s\t%s\t%lld\t%lld\n", f.name.c_str(), category.c_str(), static_cast<long long>(f.start),
                        static_cast<long long>(f.length));
        }
        // Incomplete saves go to stderr in both modes, so stdout carries only the listing.
        if (r && !r->complete) std::fprintf(stderr, "kelvara-cli: %s: %s\n", f.name.c_str(), r->message.c_str());
    }
    // The JSON array is printed once, after the loop, with an indent of two.
    if (json) std::printf("%s\n", out.dump(2).c_str());
}

}  // namespace

int runCarve(const ReadSource& source, std::uint64_t firstByte, std::int64_t size, const CarveRequest& request,
             ProgressSink& progress) {
    myJpg engine;
    // Lists load before the size check, so a zero or negative size still shows the list
    // diagnostics before failing.
    if (!loadSignatures(engine, request, progress)) return kExitFailed;
    if (size <= 0) {
        showMessage("zero size volume..");
        return kExitFailed;
    }
    if (!platform::makeDirectories(request.out)) throw UsageError("cannot create the output folder " + request.out);

    engine.view = VolumeView(source, firstByte, static_cast<std::uint64_t>(size));
    // The free ranges are added before scanVolume, so the scan sees them. When free space cannot
    // be read, the run stops with a failure.
    if (request.freeOnly && !carveOnlyFreeSpace(engine, *request.freeOnly)) return kExitFailed;
    // Progress is attached only for the scan, after the checks that can end the run.
    engine.sink = &progress;
    progress.setStatus("Processing.....");
    engine.scanVolume();
    showDiagnostics(engine.diagnostics);
    progress.setStatus("Processing done");

    CXHtmlTree tree;
    tree.initialize(true, false);
    tree.setSmartCheckBoxes(true);
    RawTree finds;
    finds.fill(tree, engine);
    RawSaveSummary summary;
    if (!engine.found().empty()) {
        // The root is checked before saving, since saveCheckedFinds works from the tree's checks.
        // With no finds, saving is skipped and the empty summary leads to kExitOk.
        tree.setCheck(finds.rootItem(), true);
        summary = saveCheckedFinds(engine, finds, request.out);
        if (!summary.message.empty()) showMessage(summary.message);
    }
    printFinds(engine, summary, request.json);
    std::fprintf(stderr, "%zu found, %zu saved to %s\n", engine.found().size(), summary.saved, request.out.c_str());
    // Both failed and incomplete saves count against success. A run with nothing found returns
    // kExitOk.
    return summary.failed + summary.incomplete == 0 ? kExitOk : kExitFailed;
}

}  // namespace kelvara::cli
