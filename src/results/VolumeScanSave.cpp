// Save and the tree double click of the results page. Save asks on the UI thread and
// writes on the page's worker; the double click writes its one file on the UI thread.

#include <mutex>

#include "common/SafeName.h"
#include "common/Text.h"
#include "fs/EntryWalk.h"
#include "platform/Output.h"
#include "results/VolumeScanDlg.h"

namespace kelvara {

namespace {

// The parser as the save walk reads it: locked for each step, so a preview can read
// between two of them.
class LockedEntryTree final : public EntryTree {
public:
    LockedEntryTree(const VolumeParser& parser, std::mutex& mutex) : parser_(parser), mutex_(mutex) {}
    bool isEntry(EntryRef ref) const override {
        return locked([&] { return parser_.isEntry(ref); });
    }
    bool isDirectory(EntryRef ref) const override {
        return locked([&] { return parser_.isDirectory(ref); });
    }
    EntryRef firstChild(EntryRef ref) const override {
        return locked([&] { return parser_.firstChild(ref); });
    }
    EntryRef nextSibling(EntryRef ref) const override {
        return locked([&] { return parser_.nextSibling(ref); });
    }

private:
    template <class Step>
    auto locked(Step step) const -> decltype(step()) {
        std::lock_guard<std::mutex> lock(mutex_);
        return step();
    }

    const VolumeParser& parser_;
    std::mutex& mutex_;
};

}  // namespace

void VolumeScanDlg::onSave() {
    if (!isEnabled(IDC_SAVE) || saveRunning()) return;
    if (searchRunning()) {
        messageBox("Please wait for other process to complete", MessageIcon::Information, MessageButtons::Ok);
        return;
    }
    if (!parser_ || scanRunning()) return;
    std::optional<std::string> chosen;
    if (services().folders) chosen = services().folders->browseForFolder("Please choose a folder.");
    setOutputFolder(chosen.value_or(std::string()));
    if (outputFolder().empty()) {
        messageBox("select output folder");
        return;
    }

    std::uint64_t n = 0;
    EntryRef dir = kNoEntry;
    {
        auto lock = lockParserForUi();
        if (!lock) return;
        // The selected folder; "ROOT" stands for the volume's root folder.
        const TreeItem selected = tree_.getSelectedItem();
        if (selected != kNoItem && selected == tree_.getRootItem()) {
            dir = parser_->volumeRoot();
            if (!parser_->isEntry(dir)) return;
        } else {
            dir = entryOf(selected);
            if (dir == kNoEntry || !parser_->isSaveableDirectory(dir)) return;
        }
        n = parser_->countFiles(dir);
    }

    lastSave_ = SaveOutcome{};
    lastSave_.found = n;
    lastSave_.asked = true;
    const std::string question =
        strprintf("number of files found inside this folder = %lld .do u want to continue dumping these files..?",
                  static_cast<long long>(n));
    if (messageBox(question, MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes) return;
    lastSave_.ran = true;

    // A stopped scan or search must not keep Save from writing what it found.
    stopRequested_ = 0;
    parser_->stopFlag = 0;
    sink_.setRange(0, static_cast<std::int64_t>(n));
    sink_.setPos(0);
    showWorkerControls(true);
    dimTreeForWorker();
    enable(IDC_SEARCH, false);
    saveRunning_ = true;
    workerStarted_ = true;
    // No worker is at work: one that ran has posted its end and is returning.
    worker_.join();
    if (!worker_.start([this, dir, folder = outputFolder(), outcome = lastSave_] { saveWorker(dir, folder, outcome); })) {
        saveRunning_ = false;
        showWorkerControls(false);
        restoreTreeAfterWorker();
        enable(IDC_SEARCH, true);
        messageBox("Please wait for other process to complete", MessageIcon::Information, MessageButtons::Ok);
    }
}

void VolumeScanDlg::saveWorker(EntryRef dir, std::string folder, SaveOutcome outcome) {
    outcome.stopped = saveDirectory(dir, folder, outcome);
    if (!outcome.stopped) sink_.setPos(static_cast<std::int64_t>(outcome.found));
    stopRequested_ = 0;
    post([this, outcome = std::move(outcome)] { endSave(outcome); });
}

// On the UI thread: the counts go into lastSave(), the status line and the closing box,
// which says "work done" alone only when every file was written.
void VolumeScanDlg::endSave(const SaveOutcome& outcome) {
    lastSave_ = outcome;
    const std::string counts = strprintf("%llu files written, %llu failed", static_cast<unsigned long long>(outcome.written),
                                         static_cast<unsigned long long>(outcome.failed));
    const std::string ending = outcome.stopped ? "work stopped. " + counts : "work done. " + counts;
    setText(IDC_STATUS, ending);
    setText(IDC_FILE_SIZE, "");
    showWorkerControls(false);
    restoreTreeAfterWorker();
    enable(IDC_SEARCH, true);
    saveRunning_ = false;
    messageBox(!outcome.stopped && outcome.failed == 0 ? std::string("work done") : ending);
}

// Everything below dir into folder: directories become sub-folders, files are written by
// the parser. The walk (fs/EntryWalk.h) visits each entry once, so neither a deep chain
// nor a loop in hostile links can overflow the stack or hang. On the worker: the parser is
// locked for one entry at a time (a preview may read in between), Pause holds between
// entries and Stop ends the walk after the current file.
bool VolumeScanDlg::saveDirectory(EntryRef dir, const std::string& folder, SaveOutcome& outcome) {
    // Each level keeps the length of its folder's path in one shared string, so a deep
    // chain costs one path, not one per level.
    struct Level {
        std::size_t pathLength;
        bool missing;  // the folder could not be made; nothing below can be written
    };
    std::string path = folder;
    std::vector<Level> levels{{path.size(), false}};  // levels[d]: the folder of the entries at depth d + 1
    std::uint64_t counter = 0;
    const LockedEntryTree tree(*parser_, parserMutex_);
    const EntryWalkReport walked = walkBelow(tree, dir, {}, [&](const WalkedEntry& e) {
        worker_.checkpoint();
        if (stopRequested()) return WalkStep::Stop;
        std::unique_lock<std::mutex> lock(parserMutex_);
        const EntryRef c = e.ref;
        const Level level = levels[e.depth - 1];
        path.resize(level.pathLength);
        sink_.setPos(static_cast<std::int64_t>(counter));
        const std::string name = parser_->name(c);
        if (e.directory) {
            if (parser_->isSelfLink(c)) return WalkStep::SkipChildren;
            bool missing = level.missing;
            if (!name.empty() && !missing) {
                auto made = platform::createUniqueDirectory(path, makeSafeName(name));
                if (made)
                    path = *made;
                else
                    missing = true;
            }
            levels.resize(e.depth);
            levels.push_back({path.size(), missing});
            return WalkStep::Continue;
        }
        ++counter;
        setText(IDC_STATUS, "saving File  " + platform::joinPath(path, name));
        setText(IDC_FILE_SIZE, strprintf("File size: %llu kb", static_cast<unsigned long long>(parser_->size(c) / 1024)));
        std::vector<Diagnostic> reports;
        if (parser_->skipOnSave(c)) {
            ++outcome.skipped;
        } else if (level.missing) {
            ++outcome.failed;
            outcome.failures.push_back("no folder for " + name + " below " + path);
        } else {
            const ExtractResult r = parser_->extractEntry(c, path);
            reports = parser_->diagnostics.take();
            if (r.created && r.complete) {
                ++outcome.written;
            } else {
                ++outcome.failed;
                outcome.failures.push_back(r.message.empty() ? (r.path.empty() ? name : r.path) : r.message);
            }
        }
        lock.unlock();
        // What extraction reported is shown by the UI thread, in order, the worker going on.
        if (!reports.empty())
            post([this, reports = std::move(reports)] {
                for (const Diagnostic& d : reports) messageBox(d.text);
            });
        setText(IDC_FILE_SIZE, "");
        return WalkStep::Continue;
    });
    // A Stop after the last entry still counts, as it did between any two.
    worker_.checkpoint();
    return walked.stopped || stopRequested();
}

void VolumeScanDlg::onTreeDoubleClick() {
    if (!isEnabled(IDC_TREE)) return;
    auto lock = lockParserForUi();
    if (!lock) return;
    lastDump_ = ExtractResult{};
    const TreeItem item = tree_.getSelectedItem();
    const EntryRef e = entryOf(item);
    if (e == kNoEntry) return;
    if (parser_->isDirectory(e)) {
        insertChildren(item);
        if (!tree_.itemHasChildren(item)) return;
        clearList(false);
        int row = 0;
        for (TreeItem c = tree_.getChildItem(item); c != kNoItem; c = tree_.getNextSiblingItem(c)) {
            if (tree_.getItemImage(c) == folderIconIndex_) continue;
            const int r = list_.insertItem(row++, tree_.getItemText(c));
            list_.setItemData(r, c);
        }
        return;
    }
    const std::string folder = outputFolder();
    if (folder.empty()) {
        messageBox("select output folder");
        return;
    }
    lastDump_ = parser_->extractEntry(e, folder);
    showDiagnostics();
    if (parser_->reportsDumpedPath() && lastDump_.created)
        messageBox(strprintf("file is dumped in path  :  %s   ", lastDump_.path.c_str()));
}

}  // namespace kelvara
