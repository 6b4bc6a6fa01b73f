/*
 * Drives the results page without a window. scan() opens the volume and, in advanced mode, runs
 * the finders and records the chosen candidate. It then builds VolumeScanDlg with scripted message
 * and folder services, calls onInitDialog and blocks until the worker ends. findPath then walks
 * the finished tree by item text, firing the page's expanding handler at each level as a click
 * would. Both findPath and requirePath dereference page_, so scan() must have been called first.
 */
#include "cli/ResultsSession.h"

#include <cstdio>

#include "common/Text.h"
#include "fs/ParserFactory.h"
#include "ui/Messages.h"

namespace kelvara::cli {

ResultsSession::ResultsSession(const ScanArgs& args) : args_(args) {}

ResultsSession::~ResultsSession() = default;

// Both separators are accepted, so "Docs\a.txt" and "ROOT/Docs/a.txt" split alike. Empty parts
// vanish, so "//a//" gives just ["a"].
std::vector<std::string> splitTreePath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

bool ResultsSession::scan() {
    volume_ = openVolume(args_, progress_);
    VolumeScanSetup setup;
    setup.volume = volume_.record;
    // The setup's copy of the record carries the parser's name for the kind, while volume_.record
    // keeps the name the volume was resolved with.
    setup.volume.FILE_SYSTEM = parserKindFor(volume_.record.FILE_SYSTEM);
    setup.scanMode = volume_.mode;
    setup.reader = volume_.reader.get();
    // Mode 2 is "advanced" in scanModeNumber.
    if (volume_.mode == 2) {
        // What the advance options page does before it opens the results page.
        std::shared_ptr<VolumeParser> parser = createWiredParser(volume_, progress_);
        const AdvancedCandidates found = parser->findAdvanced(args_.advanced.maxFileSystems);
        // The finders' own reports are printed, and the list is emptied, before the candidates are
        // listed.
        showDiagnostics(parser->diagnostics);
        const std::vector<std::string>& candidates = found.entries;
        // Each candidate is printed to stderr, so a later run can choose one by its position with
        // --mft-candidate or --fat-entry.
        for (const auto& c : candidates) std::fprintf(stderr, "%s\n", c.c_str());
        if (candidates.empty()) {
            std::fprintf(stderr, "kelvara-cli: the advanced finders found nothing on this volume\n");
            return false;
        }
        // The index is zero-based into the printed list; with 3 candidates only 0, 1 and 2 are
        // accepted.
        if (args_.advanced.entry < 0 || static_cast<std::size_t>(args_.advanced.entry) >= candidates.size())
            throw UsageError(strprintf("there is no candidate %d (%zu found)", args_.advanced.entry, candidates.size()));
        setup.candidates = candidates;
        setup.candidateSelection = args_.advanced.entry;
        if (args_.advanced.sectorsPerCluster) {
            // This is a one-item list, so selection 0 picks the value given on the command line.
            setup.sectorsPerCluster = {std::to_string(*args_.advanced.sectorsPerCluster)};
            setup.sectorsSelection = 0;
        }
        // The choice goes to the scan as the advance options page hands it on: the
        // candidate's index and what was given on the command line.
        setup.advanced = args_.advanced;
        setup.preparedParser = std::move(parser);
    }
    ui::UiServices services;
    services.messages = &messages_;
    services.folders = &folders_;
    page_ = std::make_unique<VolumeScanDlg>(services, std::move(setup));
    // The sink is attached before onInitDialog so that the worker's progress reaches stderr from
    // its first step.
    page_->setFrontEndSink(&progress_);
    page_->onInitDialog();
    // scan() blocks here until the worker finishes, so the tree is complete before any lookup
    // runs.
    page_->waitForWorker();
    if (!page_->workerStarted()) {
        std::fprintf(stderr, "kelvara-cli: no %s scan was run for this %s volume\n", args_.mode.c_str(),
                     volume_.record.FILE_SYSTEM.c_str());
        return false;
    }
    const TreeItem root = page_->tree().getRootItem();
    // A root with no children counts as nothing scanned.
    return root != kNoItem && page_->tree().itemHasChildren(root);
}

bool ResultsSession::scanOrSay() {
    if (scan()) return true;
    std::fprintf(stderr, "kelvara-cli: nothing could be scanned\n");
    return false;
}

TreeItem ResultsSession::requirePath(const std::string& path, const std::string& kind) {
    const TreeItem item = findPath(path);
    // kind is glued directly to the quote, so callers pass a trailing space. For example, "folder
    // " gives "no folder 'Docs' in the results tree".
    if (item == kNoItem) throw UsageError("no " + kind + "'" + path + "' in the results tree");
    return item;
}

TreeItem ResultsSession::findPath(const std::string& path) {
    CXHtmlTree& tree = page_->tree();
    TreeItem item = tree.getRootItem();
    if (item == kNoItem) return kNoItem;
    std::vector<std::string> parts = splitTreePath(path);
    // A leading part equal to the root's text is dropped, so "ROOT/Docs" and "Docs" reach the same
    // item.
    if (!parts.empty() && parts.front() == tree.getItemText(item)) parts.erase(parts.begin());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // The expanding handler runs before expand(), as for a user's click, so the level's
        // children are filled in before getChildItem reads them.
        page_->onTreeItemExpanding(item);
        tree.expand(item, ExpandCode::Expand);
        const bool last = k + 1 == parts.size();
        TreeItem found = kNoItem;
        for (TreeItem c = tree.getChildItem(item); c != kNoItem; c = tree.getNextSiblingItem(c)) {
            if (tree.getItemText(c) != parts[k]) continue;
            // On the way down a folder is wanted; a file of the same name is passed over.
            const bool folder = tree.getItemImage(c) == page_->folderIconIndex();
            if (last || folder) {
                found = c;
                break;
            }
            // A non-folder match on the way down is kept only as a fallback. A folder of the same
            // name later among the siblings replaces it; if none follows, the file is used.
            if (found == kNoItem) found = c;
        }
        if (found == kNoItem) return kNoItem;
        item = found;
    }
    return item;
}

}  // namespace kelvara::cli
