/*
 * Drives the results page. onInitDialog builds the controls and calls dispatch, which takes or
 * creates the parser for the volume's file-system name, connects it to the page's sink and pause
 * hook, and starts scanWorker on the worker thread. The worker scans with parserMutex_ held and
 * posts endScan to the UI thread, which fills the tree's top level and placeholders. Tree clicks
 * and expansions then take the parser through lockParserForUi and fill children lazily, while
 * rowKeys_ keeps the sort keys for sortList. Back, EXIT and the destructor stop the parser and
 * join the worker and the preview thread.
 */
#include "results/VolumeScanDlg.h"

#include <cstdlib>
#include <map>
#include <unordered_set>

#include "common/Text.h"
#include "fs/FileSystems.h"
#include "fs/ParserFactory.h"
#include "platform/Output.h"
#include "results/RecycleBinIndex.h"

namespace kelvara {

namespace {

const char* const kScanDone = "Scanning processing done.Select save button to save the data.";

}  // namespace

VolumeScanDlg::VolumeScanDlg(ui::UiServices services, VolumeScanSetup setup, ui::CDialog* owner, ParserMaker maker)
    : ui::CDialog(kResultsPageId, services, owner),
      setup_(std::move(setup)),
      maker_(maker ? std::move(maker) : ParserMaker([](const std::string& k) { return createParser(k); })),
      sink_(*this, IDC_PROGRESS, IDC_STATUS),
      folderIconIndex_(icons_.getFolderIconIndex()) {}

VolumeScanDlg::~VolumeScanDlg() {
    // The stop flags are raised before the join, so a running scan ends early instead of being
    // waited out.
    stopAll();
    // The worker first: a preview waiting for the parser gets it once the worker is gone.
    worker_.join();
    stopPreview();
    // A parser shared with the advance options page outlives this page: it must not keep
    // pointing at this page's sink and worker.
    if (parser_) {
        parser_->sink = &nullProgressSink();
        parser_->pauseHook = nullptr;
    }
}

template <typename F>
void VolumeScanDlg::forEachChild(EntryRef dir, F&& f) const {
    // The seen set ends the walk at the first entry met twice, so a looping sibling chain such as
    // 5, 7, 5 visits 5 and 7 and stops; a negative reference or a non-entry also ends it.
    std::unordered_set<EntryRef> seen;
    for (EntryRef c = parser_->firstChild(dir); c >= 0 && parser_->isEntry(c) && seen.insert(c).second;
         c = parser_->nextSibling(c)) {
        // The callback returns false to end the walk early.
        if (!f(c)) return;
    }
}

void VolumeScanDlg::onInitDialog() {
    setWindowTitle(kApplicationTitle);
    addControl(IDC_VOLUME_LABEL, "Volume Data:");
    addControl(IDC_VOLUME_DATA);
    addControl(IDC_SEARCH_EDIT);
    addControl(IDC_SEARCH, "Search");
    addControl(ui::IDC_STATIC, "* Use \"|\" to find multiple file type ");
    addControl(IDC_TREE);
    addControl(IDC_LIST);
    addControl(IDC_PROGRESS);
    addControl(IDC_PAUSE, "Pause");
    addControl(IDC_RESUME, "Resume");
    addControl(IDC_STOP, "Stop");
    addControl(IDC_STATUS);
    addControl(IDC_BACK, "Back");
    addControl(IDC_SAVE, "Save");
    addControl(IDC_HELP, "Help");
    setItems(IDC_HELP, {"Help", "About", "Software Webpage"});
    addControl(IDC_FILE_SIZE);
    addControl(ui::IDOK, "EXIT");
    show(ui::IDOK, false);
    addControl(IDC_TFS_LABEL, "TFS :");
    addControl(IDC_TFS_LIST);
    addControl(IDC_SPC_LABEL, "Sector Per Cluster :");
    addControl(IDC_SPC_LIST);
    addControl(IDC_ADVANCED_LABEL, "ADVANCED INPUT :");
    addControl(IDC_HEAP_LABEL, "Heap Offset :");
    addControl(IDC_HEAP_LIST);
    addControl(IDC_OUTPUT_FOLDER);
    addControl(IDC_PREVIEW);

    // Set before dispatch so lockParserForUi refuses the parser from the start; endScan or
    // joinForGood clears it.
    scanRunning_ = 1;
    tree_.initialize(true, true);
    tree_.setSmartCheckBoxes(true);
    tree_.setOwner([this](unsigned msg, TreeItem item, std::int64_t param) {
        // Only a label click and an expansion notification whose param is 1 are handled; every
        // other tree message is ignored.
        if (msg == WM_TREE_LABEL_CLICK)
            onTreeLabelClick(item);
        else if (msg == WM_XHTMLTREE_ITEM_EXPANDED && param == 1)
            onTreeItemExpanding(item);
    });
    show(IDC_OUTPUT_FOLDER, false);
    enable(IDC_BACK, false);

    list_.insertColumn(0, "File(s) List", LVCFMT_LEFT, 80);
    list_.insertColumn(1, "Creation Time", LVCFMT_LEFT, 90);
    list_.insertColumn(2, "Access Time", LVCFMT_LEFT, 90);
    list_.insertColumn(3, "Modification Time", LVCFMT_LEFT, 90);
    list_.insertColumn(4, "Size", LVCFMT_LEFT, 80);
    list_.insertColumn(5, "Attribute", LVCFMT_LEFT, 70);
    list_.setExtendedStyle(kResultsListStyle);
    list_.initHeaderCheckBox();
    list_.setOwner([this](unsigned code, int row, std::int64_t param) {
        // param is nonzero when the click landed on the row's check box.
        if (code == NM_CLICK_LIST) onListClick(row, param != 0);
    });

    scanMode_ = setup_.scanMode;
    // The three advanced lists are filled only for mode 2 with a prepared parser; advancedChoice
    // later reads the sectors list's selected text.
    if (scanMode_ == 2 && setup_.preparedParser) {
        setItems(IDC_TFS_LIST, setup_.candidates, setup_.candidateSelection);
        setItems(IDC_SPC_LIST, setup_.sectorsPerCluster, setup_.sectorsSelection);
        setItems(IDC_HEAP_LIST, setup_.heapOffsets, setup_.heapSelection);
    }
    // Falls back to the VOLUME field when the volume has no display name.
    setText(IDC_VOLUME_DATA, setup_.volume.displayName.empty() ? setup_.volume.VOLUME : setup_.volume.displayName);
    // These controls stay hidden, but the lists filled above still hold their texts and
    // selections.
    for (int id : {IDC_TFS_LABEL, IDC_TFS_LIST, IDC_SPC_LABEL, IDC_SPC_LIST, IDC_ADVANCED_LABEL, IDC_HEAP_LABEL, IDC_HEAP_LIST,
                   IDC_OUTPUT_FOLDER})
        show(id, false);

    dispatch();
}

void VolumeScanDlg::dispatch() {
    const std::optional<FsKind> kind = parseFsKind(setup_.volume.FILE_SYSTEM);
    auto notValid = [this] {
        messageBox("not a valid drive.");
        enable(IDC_BACK, true);
        setText(IDC_STATUS, "Not a valid Drive .Go back");
    };
    // An unknown file-system name enables Back and reports an invalid drive, since no worker will
    // ever enable it.
    if (!kind) {
        notValid();
        return;
    }
    if (!setup_.reader) {
        messageBox("Please Restart the program to re begin necessary initialization...");
        enable(IDC_BACK, true);  // no worker will enable it: the page must not be a dead end
        return;
    }
    if (*kind == FsKind::Ntfs) setText(IDC_STATUS, "ntfs partition selected....");
    if (*kind == FsKind::HfsPlus) setText(IDC_STATUS, "HFS+ partition selected....");

    // ext and HFS+ always get a fresh parser; the others continue with the one the
    // advance options page prepared, and with the choice made there.
    const bool reusable = fileSystemInfo(*kind).policy.reusedAfterAdvanced;
    // Reuse needs all three conditions: mode 2, a file-system policy that allows reuse, and a
    // parser handed over by the setup. Otherwise maker_ creates a fresh parser.
    const bool prepared = scanMode_ == 2 && reusable && setup_.preparedParser;
    if (prepared)
        parser_ = setup_.preparedParser;
    else
        parser_ = maker_(setup_.volume.FILE_SYSTEM);
    if (!parser_) {
        notValid();
        return;
    }
    // The parser reports progress to this page's sink; the destructor points it away again,
    // because a shared parser can outlive the page.
    parser_->sink = &sink_;
    parser_->volume = setup_.volume;
    // The parser calls this hook so the worker can stop at its checkpoint while Pause holds it.
    parser_->pauseHook = [this] { worker_.checkpoint(); };
    // A failed open only shows a message; dispatch carries on with the reader as it is.
    if (setup_.isVolume && !setup_.reader->open(setup_.volume.VOLUME)) messageBox("invalid handle ...");
    // A negative START_SECTOR leaves the parser's view unchanged; otherwise the view starts
    // START_SECTOR × kSectorSize bytes into the reader.
    if (setup_.volume.START_SECTOR >= 0)
        parser_->view = VolumeView(*setup_.reader, static_cast<std::uint64_t>(setup_.volume.START_SECTOR) * kSectorSize);

    // The advanced choice is applied only to a prepared parser, and only after its sink, volume
    // and view are set.
    if (prepared) parser_->applyAdvanced(advancedChoice());

    const std::optional<ScanMode> mode = scanModeFromNumber(scanMode_);
    if (!mode || !parser_->hasWorker(*mode)) {
        // Nothing will run (FAT32 has no deep scan): the page stays as initialised, but
        // Back leads out of it.
        enable(IDC_BACK, true);
        return;
    }
    startScanWorker();
}

AdvancedChoice VolumeScanDlg::advancedChoice() const {
    AdvancedChoice choice = setup_.advanced;
    // A selection of -1 keeps the entry from setup_.advanced.
    if (setup_.candidateSelection >= 0) choice.entry = setup_.candidateSelection;
    const std::string cluster = selectedText(IDC_SPC_LIST);
    // atoll returns 0 for text that is not a number, so empty or non-numeric text keeps the
    // setup's value. Selected text "8" sets sectorsPerCluster to 8, or clusterShift to 8 on exFAT.
    const long long value = std::atoll(cluster.c_str());
    if (!cluster.empty() && value > 0) {
        // exFAT's list offers the cluster size as a shift; the others as sectors.
        if (parseFsKind(setup_.volume.FILE_SYSTEM) == FsKind::ExFat)
            choice.clusterShift = static_cast<int>(value);
        else
            choice.sectorsPerCluster = value;
    }
    // As with the candidate, -1 keeps the setup's heap offset.
    if (setup_.heapSelection >= 0) choice.heapOffset = setup_.heapSelection;
    return choice;
}

void VolumeScanDlg::startScanWorker() {
    // Set before the thread starts, so workerStarted() is true as soon as a start has been
    // attempted.
    workerStarted_ = true;
    worker_.start([this] { scanWorker(); });
}

void VolumeScanDlg::scanWorker() {
    TopLevel top;
    std::vector<Diagnostic> reports;
    {
        // The lock is held for the whole scan and the name restoration; UI handlers also see
        // scanRunning_ and never wait on it.
        std::lock_guard<std::mutex> lock(parserMutex_);
        parser_->runScan(static_cast<ScanMode>(scanMode_));
        reports = parser_->diagnostics.take();
        top = parser_->topLevel();
        // Parsers with their own end of scan get no recycled-name restoration.
        if (!parser_->hasOwnEndOfScan()) restoreRecycledNames(top);
    }
    // The tree, the list and the message boxes belong to the UI thread: the worker hands
    // the end over and never waits for it.
    post([this, top = std::move(top), reports = std::move(reports)] { endScan(top, reports); });
}

void VolumeScanDlg::endScan(const TopLevel& top, const std::vector<Diagnostic>& reports) {
    // Each report appears as its own message box before the tree is filled.
    for (const Diagnostic& d : reports) messageBox(d.text);
    // When top.built is false no ROOT item is inserted, and addPlaceholders returns at once for
    // want of a root.
    if (top.built) showTopLevel(top);
    addPlaceholders();
    enable(IDC_BACK, true);
    // HFS+ ends with its own texts ("Work Done." / "Work Aborted....") instead of the
    // completion message.
    if (!parser_->hasOwnEndOfScan()) {
        messageBox(kScanDone);
        setText(IDC_STATUS, kScanDone);
    }
    finishScanControls();
    // Cleared last, so UI handlers get the parser only after the tree and the controls are final.
    scanRunning_ = 0;
}

void VolumeScanDlg::showDiagnostics() {
    if (!parser_) return;
    for (const Diagnostic& d : parser_->diagnostics.take()) messageBox(d.text);
}

void VolumeScanDlg::showTopLevel(const TopLevel& top) {
    // entryOf returns kNoEntry for the root item whatever rootData holds.
    const TreeItem root = tree_.insertItem("ROOT", folderIconIndex_, folderIconIndex_);
    tree_.setItemData(root, top.rootData);
    for (const TopLevelEntry& e : top.entries) {
        const int icon = e.directory ? folderIconIndex_ : icons_.getFileIconIndex(e.name);
        const TreeItem item = tree_.insertItem(e.name, icon, icon, root);
        tree_.setItemData(item, e.ref);
        if (e.deleted) tree_.setItemColor(item, kRed);
        if (e.expanded) tree_.expand(item, ExpandCode::Expand);
    }
    tree_.expand(root, ExpandCode::Expand);
}

void VolumeScanDlg::finishScanControls() { showWorkerControls(false); }

void VolumeScanDlg::showWorkerControls(bool on) {
    for (int id : {IDC_PROGRESS, IDC_PAUSE, IDC_RESUME, IDC_STOP}) show(id, on);
}

// Both the text and the placeholder icon must match, so a real entry that merely has that text is
// not taken for a placeholder.
bool VolumeScanDlg::isPlaceholder(TreeItem item) const {
    return tree_.getItemText(item) == kPlaceholderText && tree_.getItemImage(item) == CUseShGetFileInfo::kPlaceholderIcon;
}

EntryRef VolumeScanDlg::entryOf(TreeItem item) const {
    // Without a parser, for an invalid item or for ROOT there is no entry.
    if (!parser_ || !tree_.isValid(item) || item == tree_.getRootItem()) return kNoEntry;
    if (isPlaceholder(item)) return kNoEntry;
    const EntryRef e = tree_.getItemData(item);
    // Item data that the parser does not recognise as an entry also gives kNoEntry.
    return parser_->isEntry(e) ? e : kNoEntry;
}

void VolumeScanDlg::addPlaceholders() {
    const TreeItem root = tree_.getRootItem();
    if (root == kNoItem) return;
    for (TreeItem x = tree_.getChildItem(root); x != kNoItem; x = tree_.getNextSiblingItem(x)) {
        // Items with image 0 are skipped, and so are items that already have children, so a
        // repeated call adds no second placeholder.
        if (tree_.getItemImage(x) == 0 || tree_.itemHasChildren(x)) continue;
        const EntryRef e = entryOf(x);
        if (e == kNoEntry || !parser_->hasChildren(e)) continue;
        const int icon = CUseShGetFileInfo::kPlaceholderIcon;
        // The placeholder takes its parent's check state, so the item shows as expandable before
        // its children are read.
        TreeItem p = tree_.insertItem(kPlaceholderText, icon, icon, x, tree_.getCheck(x));
        tree_.setItemData(p, kNoEntry);
    }
}

void VolumeScanDlg::restoreRecycledNames(const TopLevel& top) {
    if (!parser_->restoresRecycledNames()) return;
    for (const TopLevelEntry& binEntry : top.entries) {
        // Only top-level directories named $RECYCLE.BIN or $RECYCLEBIN are searched.
        if (!binEntry.directory || (binEntry.name != "$RECYCLE.BIN" && binEntry.name != "$RECYCLEBIN")) continue;
        const EntryRef bin = binEntry.ref;
        if (!parser_->isEntry(bin)) continue;
        std::vector<EntryRef> users;
        // The per-user directories are collected first, then each one is walked on its own.
        forEachChild(bin, [&](EntryRef u) {
            if (parser_->isDirectory(u)) users.push_back(u);
            return true;
        });
        for (EntryRef user : users) {
            std::map<std::string, std::string> names;  // $I name -> original name
            std::vector<EntryRef> indexFiles;
            forEachChild(user, [&](EntryRef c) {
                if (parser_->name(c).rfind("$I", 0) == 0) indexFiles.push_back(c);
                return true;
            });
            for (EntryRef c : indexFiles) {
                // An $I file is read into memory; one larger than any $I file is not one.
                MemorySink bytes(kMaxRecycleIndexSize);
                const ReadEntryResult r = parser_->readEntry(c, bytes);
                if (!r.found || bytes.overflowed()) continue;
                if (auto original = recycledOriginalName(bytes.bytes().data(), bytes.bytes().size()))
                    names[parser_->name(c)] = *original;
            }
            for (const auto& named : names) {
                // Named, not bound: lambdas may not capture structured bindings everywhere.
                const std::string& original = named.second;
                // The data file shares the index file's name after its first two characters:
                // "$IAB12.txt" pairs with "$RAB12.txt".
                const std::string dataName = "$R" + named.first.substr(2);
                forEachChild(user, [&](EntryRef c) {
                    // Every child with the matching $R name is renamed, not just the first.
                    if (parser_->name(c) == dataName) parser_->setName(c, original);
                    return true;
                });
            }
        }
    }
    // What reading the $I files reported is not the user's concern.
    parser_->diagnostics.take();
}

std::unique_lock<std::mutex> VolumeScanDlg::lockParserForUi() {
    // A default lock owns no mutex and tests false; callers return on it, so no handler blocks
    // behind a running scan.
    if (!parser_ || scanRunning()) return {};
    // Counts UI handlers waiting for the mutex, so a preview read can see them and give way; it
    // drops back once the lock is held.
    ++uiWantsParser_;
    std::unique_lock<std::mutex> lock(parserMutex_);
    --uiWantsParser_;
    return lock;
}

void VolumeScanDlg::insertChildren(TreeItem dir) {
    const EntryRef e = entryOf(dir);
    if (e == kNoEntry) return;
    // New children take the directory's check state.
    const bool checked = tree_.getCheck(dir);
    const TreeItem first = tree_.getChildItem(dir);
    if (first != kNoItem) {
        // A first child that is not the placeholder means the directory was filled before. The
        // placeholder is removed before the real children go in.
        if (tree_.getItemText(first) != kPlaceholderText) return;  // already filled
        tree_.deleteItem(first);
    }
    forEachChild(e, [&](EntryRef c) {
        if (c == e) return true;  // a directory listed inside itself
        const std::string name = parser_->name(c);
        TreeItem item;
        if (parser_->isDirectory(c)) {
            item = tree_.insertItem(name, folderIconIndex_, folderIconIndex_, dir, checked);
            // A subdirectory with children gets its own placeholder, to be replaced when it is
            // expanded.
            if (parser_->hasChildren(c)) {
                const int icon = CUseShGetFileInfo::kPlaceholderIcon;
                TreeItem p = tree_.insertItem(kPlaceholderText, icon, icon, item, checked);
                tree_.setItemData(p, kNoEntry);
            }
        } else {
            const int icon = icons_.getFileIconIndex(name);
            item = tree_.insertItem(name, icon, icon, dir, checked);
        }
        tree_.setItemData(item, c);
        if (parser_->isDeleted(c)) tree_.setItemColor(item, kRed);
        return true;
    });
}

void VolumeScanDlg::clearList(bool rowsAreEntries) {
    list_.deleteAllItems();
    rowKeys_.clear();
    rowsAreEntries_ = rowsAreEntries;
    // A preview of a row that is gone, or on its way, is dropped.
    if (previews_.busy() || preview_.kind != Preview::Kind::None || !preview_.name.empty()) {
        preview_ = Preview{};
        preview_.generation = previews_.bump();
        setText(IDC_PREVIEW, "");
    }
}

void VolumeScanDlg::addRow(int row, const std::string& text, EntryRef entry, std::int64_t data) {
    // Keys are stored by the row's data word; a tree fill uses the tree item, so each key is
    // unique within a fill.
    rowKeys_[data] = RowKeys{parser_->times(entry), parser_->size(entry)};
    const EntryTimeTexts t = parser_->formatTimes(entry);
    const int r = list_.insertItem(row, text);
    list_.setItemText(r, 1, t.created);
    list_.setItemText(r, 2, t.accessed);
    list_.setItemText(r, 3, t.modified);
    list_.setItemText(r, 4, parser_->formatSize(entry));
    list_.setItemText(r, 5, t.attributes);
    list_.setItemData(r, data);
}

void VolumeScanDlg::onTreeLabelClick(TreeItem item) {
    if (!isEnabled(IDC_TREE)) return;
    auto lock = lockParserForUi();
    if (!lock) return;
    const EntryRef e = entryOf(item);
    if (e == kNoEntry) return;
    if (parser_->isDirectory(e)) {
        insertChildren(item);
        // When the directory has no children, the list keeps its current rows.
        if (!tree_.itemHasChildren(item)) return;
        clearList(false);
        showsSearchResults_ = 0;
        int row = 0;
        for (TreeItem c = tree_.getChildItem(item); c != kNoItem; c = tree_.getNextSiblingItem(c)) {
            const EntryRef ce = entryOf(c);
            // Only files become rows, and each row's data word is the file's tree item, which
            // onListClick uses.
            if (ce == kNoEntry || parser_->isDirectory(ce)) continue;
            addRow(row++, tree_.getItemText(c), ce, c);
        }
    } else {
        clearList(false);
        showsSearchResults_ = 0;
        addRow(0, tree_.getItemText(item), e, item);
    }
}

void VolumeScanDlg::onTreeItemExpanding(TreeItem item) {
    if (!isEnabled(IDC_TREE)) return;
    auto lock = lockParserForUi();
    if (!lock) return;
    insertChildren(item);
}

void VolumeScanDlg::onListClick(int row, bool onCheckBox) {
    // Search results hold entries rather than tree items, so their check boxes are not mirrored to
    // the tree.
    if (!onCheckBox || showsSearchResults()) return;
    // The tree item gets the negation of the state read here, the state before the click.
    const bool wasChecked = list_.getCheck(row);
    const TreeItem item = static_cast<TreeItem>(list_.getItemData(row));
    if (tree_.isValid(item)) tree_.setCheck(item, !wasChecked);
}

void VolumeScanDlg::stopAll() {
    if (parser_) parser_->stopFlag = 1;
    stopRequested_ = 1;
}

void VolumeScanDlg::onPause() { ui::pauseWorker(worker_, *this, IDC_STATUS); }

void VolumeScanDlg::onResume() { ui::resumeWorker(worker_, *this, IDC_STATUS); }

void VolumeScanDlg::onStop() {
    if (!parser_) return;
    // Save stops between files (the page's flag); a parser that saw its own flag could
    // cut the current file short.
    if (!saveRunning()) parser_->stopFlag = 1;
    stopRequested_ = 1;
    setText(IDC_STATUS, "stop button pressed.Please wait for the process to be stopped.");
    // A paused worker must run on to notice the Stop.
    worker_.resume();
}

void VolumeScanDlg::onBack() {
    if (!isEnabled(IDC_BACK)) return;
    // The stop flags are raised only while a worker runs; joinForGood waits for it either way.
    if (worker_.running()) stopAll();
    joinForGood();
    goBack();
}

void VolumeScanDlg::onExit() {
    if (parser_) {
        stopAll();
        setText(IDC_STATUS, "All thread Stopped");
    }
    joinForGood();
    destroyWindow();
    requestExit(0);
}

void VolumeScanDlg::onCancel() {
    if (messageBox("Do you want to Close Application ?", MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    // On Yes, the product web page opens when a shell service exists, then the page exits.
    if (services().shell) services().shell->openUrl(kProductWebPage);
    onExit();
}

void VolumeScanDlg::onHelpCommand(int command) {
    if (command == ID_HELP_ABOUT) {
        // About does nothing when the setup gave no showAbout.
        if (setup_.showAbout) setup_.showAbout();
        return;
    }
    if (!services().shell) return;
    // An empty manualUrl falls back to kProductManual.
    if (command == ID_HELP_MANUAL)
        services().shell->openUrl(setup_.manualUrl.empty() ? kProductManual : setup_.manualUrl);
    else if (command == ID_HELP_WEBPAGE)
        services().shell->openUrl(kProductWebPage);
}

void VolumeScanDlg::joinForGood() {
    // The worker is joined before the preview thread, in the same order as the destructor.
    worker_.join();
    stopPreview();
    // The page goes away: what the workers handed over is not shown any more.
    discardPosted();
    scanRunning_ = 0;
    searchRunning_ = false;
    saveRunning_ = false;
}

void VolumeScanDlg::waitForWorker() {
    worker_.join();
    // Runs what the worker posted, such as endScan, on the calling thread.
    runPosted();
}

namespace {

// Names compare without regard to the case of ASCII letters, then as bytes.
bool nameLess(const std::string& a, const std::string& b) {
    // "abc" sorts before "ABD" because "abc" < "abd"; "A" and "a" lower to the same text, and the
    // byte comparison then puts "A" first.
    const std::string la = asciiLower(a), lb = asciiLower(b);
    return la != lb ? la < lb : a < b;
}

// A missing time or size sorts before every present one.
template <typename T, typename Less>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b, Less less) {
    // Missing versus present gives 0 − 1 = −1, present versus missing gives 1, and both missing
    // compare equal.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return less(*a, *b) ? -1 : (less(*b, *a) ? 1 : 0);
}

bool timeLess(const platform::UtcTime& a, const platform::UtcTime& b) {
    // Seconds decide first; nanoseconds break ties.
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

}  // namespace

void VolumeScanDlg::sortList(int column, bool ascending) {
    // Column numbers outside 0 to 5 leave the rows as they are.
    if (column < 0 || column > 5) return;
    // A row with no stored keys compares as if every time and its size were missing.
    static const RowKeys none;
    auto keysOf = [this](const ListRow& r) -> const RowKeys& {
        auto it = rowKeys_.find(r.data);
        return it == rowKeys_.end() ? none : it->second;
    };
    auto cell = [column](const ListRow& r) -> const std::string& {
        static const std::string empty;
        // A row with fewer cells compares as an empty text.
        return static_cast<std::size_t>(column) < r.cells.size() ? r.cells[static_cast<std::size_t>(column)] : empty;
    };
    // -1, 0 or 1 as a before, like or after b.
    auto compare = [&](const ListRow& a, const ListRow& b) -> int {
        switch (column) {
        case 1: return compareOptional(keysOf(a).times.created, keysOf(b).times.created, timeLess);
        case 2: return compareOptional(keysOf(a).times.accessed, keysOf(b).times.accessed, timeLess);
        case 3: return compareOptional(keysOf(a).times.modified, keysOf(b).times.modified, timeLess);
        case 4: return compareOptional(keysOf(a).size, keysOf(b).size, std::less<std::uint64_t>());
        // Columns 0 and 5 compare their texts with nameLess.
        default: return nameLess(cell(a), cell(b)) ? -1 : (nameLess(cell(b), cell(a)) ? 1 : 0);
        }
    };
    // Descending order uses compare > 0, so rows that compare equal are never placed before one
    // another in either direction.
    list_.sortItems([&](const ListRow& a, const ListRow& b) { return ascending ? compare(a, b) < 0 : compare(a, b) > 0; });
}

}  // namespace kelvara
