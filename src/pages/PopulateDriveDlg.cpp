/*
 * Builds the volume page's list of partitions for the drive named by settings.devicePath, either
 * by a table scan on the UI thread or by a boot-sector search on worker_. Found volumes live in
 * records_, and each list row's data is its record's index, so rows can be refiltered or
 * reinserted without moving records. The search reports through SearchSink, which is also where
 * the worker pauses and where a Stop reaches scanner_. Found records and the search's end are
 * posted back to the UI thread, which alone touches the list. onNext turns the chosen row,
 * optionally overridden by the custom edits, into settings.selectedVolume and opens the next page.
 */
#include "pages/PopulateDriveDlg.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "common/Text.h"
#include "pages/PageFactory.h"

namespace kelvara {

namespace {

const char* const kSelectVolume = "Select volume and click next button...";
const char* const kFinishedScanning = "Finished Scanning.";
const char* const kScannedPartitions = "Scanned Partitions";

// The controls enableCustomControls switches on and off together with the Custom Settings check;
// the check box itself and Add Custom Volume are not among them.
constexpr int kCustomControls[] = {IDC_CUSTOM_GROUP,       IDC_TREAT_AS_LABEL,   IDC_SELECTED_VOLUME_LABEL,
                                   IDC_SELECTED_VOLUME,    IDC_START_SPIN,       IDC_START_SECTOR,
                                   IDC_START_SECTOR_LABEL, IDC_END_SECTOR_LABEL, IDC_END_SECTOR,
                                   IDC_END_SPIN,           IDC_TREAT_AS};

// A decimal number as the edits hold it; anything unreadable is 0.
long long editNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The kind a "Treat file system as:" entry stands for; empty for one that keeps the
// record's own kind ("RAW").
std::string kindForEntry(const std::string& entry) {
    // The comparison ignores case, so the drop-down's "NTFS" or "EXTX" yields "ntfs" or "extX".
    // "RAW" matches none of these and yields empty.
    for (const char* kind : {"ntfs", "fat16", "fat32", "fat64", "extX", "HFS+"})
        if (equalsIgnoreCase(entry, kind)) return kind;
    return {};
}

// Whole megabytes from sector start to sector end inclusive (end > start), without
// overflowing on any pair of edit values.
unsigned long long megabytesBetween(long long start, long long end) {
    // Subtracting as unsigned keeps the span free of signed overflow for any pair; 2048 sectors
    // make one megabyte here, as in onListSelectionChanged.
    const unsigned long long span = static_cast<unsigned long long>(end) - static_cast<unsigned long long>(start);
    // The remainder test counts a range that ends on a megabyte boundary as whole. For example,
    // start 0 and end 2047 gives span 2047, so 0 + 1 = 1 MB; end 4095 gives 2 MB; end 3000 gives 1
    // MB.
    return span / 2048 + (span % 2048 == 2047 ? 1 : 0);
}

std::string trimBlanks(const std::string& text) {
    // Only spaces are trimmed, not tabs; an empty or all-blank text gives empty.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "1024   MB" as the record holds it when restored from its row: the number alone.
std::string sizeWithoutUnit(std::string text) {
    // Every "MB" is removed before trimming, so "1024   MB" becomes "1024".
    for (auto at = text.find("MB"); at != std::string::npos; at = text.find("MB")) text.erase(at, 2);
    return trimBlanks(text);
}

}  // namespace

// sink_ forwards the search's progress to the page's progress bar and status line.
PopulateDriveDlg::SearchSink::SearchSink(PopulateDriveDlg& page)
    : page_(page), sink_(page, IDC_SEARCH_PROGRESS, IDC_VOLUME_STATUS) {}

// Every progress call from the search ends here. checkpoint blocks while the worker is paused, and
// the page's flag is then copied onto scanner_.
void PopulateDriveDlg::SearchSink::stopPoint() {
    page_.worker_.checkpoint();
    if (page_.stopRequested_.load() && page_.scanner_) page_.scanner_->stopRequested.store(1);
}

void PopulateDriveDlg::SearchSink::setRange(std::int64_t low, std::int64_t high) {
    sink_.setRange(low, high);
    stopPoint();
}

void PopulateDriveDlg::SearchSink::setPos(std::int64_t pos) {
    sink_.setPos(pos);
    stopPoint();
}

void PopulateDriveDlg::SearchSink::setStatus(const std::string& text) {
    sink_.setStatus(text);
    stopPoint();
}

PopulateDriveDlg::PopulateDriveDlg(CKelvaraApp& app, ui::CDialog* owner)
    : WizardPage(kVolumeListPageId, app, owner), searchSink_(*this) {}

// The search is stopped and joined here, so no worker outlives the page it posts to.
PopulateDriveDlg::~PopulateDriveDlg() { stopWork(); }

std::string PopulateDriveDlg::toolTip(int id) const {
    auto it = toolTips_.find(id);
    return it == toolTips_.end() ? std::string() : it->second;
}

void PopulateDriveDlg::onInitDialog() {
    initCommonControls();
    addControl(IDC_VOLUME_LIST);
    addControl(IDC_FILTER_ENTRIES, "Filter Entries");
    addControl(IDC_ADD_CUSTOM_VOLUME, "Add Custom Volume");
    addControl(IDC_CUSTOM_SETTINGS, "Custom Settings For Selected Volume ");
    addControl(IDC_SELECTED_VOLUME_LABEL, "Selected Volume :");
    addControl(IDC_SELECTED_VOLUME);
    addControl(IDC_START_SECTOR_LABEL, "Start Sector:");
    addControl(IDC_START_SECTOR);
    addControl(IDC_START_SPIN);
    addControl(IDC_END_SECTOR_LABEL, "End Sector :");
    addControl(IDC_END_SECTOR);
    addControl(IDC_END_SPIN);
    addControl(IDC_TREAT_AS_LABEL, "Treat file system as:");
    addControl(IDC_TREAT_AS);
    addControl(IDC_CUSTOM_GROUP);
    addControl(IDC_SEARCH_PROGRESS);
    addControl(IDC_VOLUME_STATUS);
    addControl(IDC_SEARCH_STOP, "Stop");
    addControl(IDC_SEARCH_PAUSE, "Pause");
    addControl(IDC_SEARCH_RESUME, "Resume");
    addControl(IDC_VOLUME_BACK, "Back");
    addControl(IDC_VOLUME_NEXT, "Next");
    addControl(ui::IDOK, "EXIT");
    show(ui::IDOK, false);
    setToolTip(IDC_FILTER_ENTRIES, "Filter volume entries.");
    setToolTip(IDC_ADD_CUSTOM_VOLUME, "Add Custom Volume entry.");
    // These buttons' tool tips are their own captions.
    for (int id : std::initializer_list<int>{IDC_SEARCH_STOP, IDC_SEARCH_PAUSE, IDC_SEARCH_RESUME, IDC_VOLUME_BACK,
                                             IDC_VOLUME_NEXT, IDC_HELP_MENU})
        setToolTip(id, text(id));
    // Pause and Resume belong to the search only.
    show(IDC_SEARCH_PAUSE, false);
    show(IDC_SEARCH_RESUME, false);

    // The custom controls, the check box and Add Custom Volume start disabled; runTableScan or
    // endSearch enables them once rows exist.
    enableCustomControls(false);
    enable(IDC_CUSTOM_SETTINGS, false);
    enable(IDC_ADD_CUSTOM_VOLUME, false);
    // The drop-down sorts itself; its second entry is the first choice.
    setItems(IDC_TREAT_AS, {"EXTX", "HFS+", "NTFS", "RAW"}, 1);

    // The column order is the sub-item order that insertRow writes and that
    // onListSelectionChanged, onListClick and onNext read back by index.
    list_.insertColumn(0, "VOLUME", LVCFMT_LEFT, 80);
    list_.insertColumn(1, "FILE_SYSTEM", LVCFMT_LEFT, 80);
    list_.insertColumn(2, "VOLUME_SIZE", LVCFMT_LEFT, 80);
    list_.insertColumn(3, "START_SECTOR", LVCFMT_LEFT, 80);
    list_.setExtendedStyle(0x40421);

    // Mode 2 starts the search on the worker. Any other mode scans the tables synchronously, so
    // the bar just goes from 0 to full (1000 of 1000).
    if (app().settings.partitionScanMode == 2) {
        startSearch();
    } else {
        setProgressRange(IDC_SEARCH_PROGRESS, 0, 1000);
        runTableScan();
        setProgressPos(IDC_SEARCH_PROGRESS, 1000);
    }
}

void PopulateDriveDlg::enableCustomControls(bool on) {
    for (int id : kCustomControls) enable(id, on);
}

int PopulateDriveDlg::insertRow(int row, std::size_t recordIndex) {
    const VolumeRecord& r = records_[recordIndex];
    // The row's data holds recordIndex, which recordOfRow turns back into a record; every
    // insertion is announced through listChanged.
    const int at = list_.insertItem(row, r.VOLUME);
    list_.setItemText(at, 1, r.FILE_SYSTEM);
    list_.setItemText(at, 2, r.VOLUME_SIZE);
    list_.setItemText(at, 3, strprintf("%lld", static_cast<long long>(r.START_SECTOR)));
    list_.setItemData(at, static_cast<std::int64_t>(recordIndex));
    listChanged();
    return at;
}

// Setting the selection to its current value leaves it unchanged but signals the front end that
// the list changed.
void PopulateDriveDlg::listChanged() { setSelection(IDC_VOLUME_LIST, selection(IDC_VOLUME_LIST)); }

int PopulateDriveDlg::recordOfRow(int row) const {
    if (row < 0 || row >= list_.getItemCount()) return -1;
    const std::int64_t index = list_.getItemData(row);
    // Rows whose data does not index records_ count as having no record, as does an out-of-range
    // row such as -1 for no selection.
    if (index < 0 || static_cast<std::size_t>(index) >= records_.size()) return -1;
    return static_cast<int>(index);
}

void PopulateDriveDlg::runTableScan() {
    // Add Custom Volume stays hidden after a table scan; only the search path enables it, in
    // endSearch.
    show(IDC_ADD_CUSTOM_VOLUME, false);
    scanner_ = std::make_unique<Partition>(searchSink_);
    scanner_->gptFormat = app().settings.gptFormat;
    FileReadSeek& reader = app().replaceReader();
    // When the open fails, the list and records_ keep their previous contents, and the status
    // lines below are still set.
    if (!reader.open(app().settings.devicePath)) {
        messageBox("file not opened..");
    } else {
        list_.deleteAllItems();
        setSelection(IDC_VOLUME_LIST, -1);
        records_.clear();
        scanner_->scanPartitionTables(reader);
        records_ = scanner_->records;
        // Counting down and inserting each record at row 0 leaves the rows in record order. For
        // three records, 2 is inserted, then 1 above it, then 0 on top, numbered "0", "1", "2".
        for (std::size_t i = records_.size(); i-- > 0;) {
            records_[i].VOLUME = strprintf("%d", static_cast<int>(i));
            insertRow(0, i);
        }
        if (!records_.empty()) enable(IDC_CUSTOM_SETTINGS, true);
    }
    enable(IDC_FILTER_ENTRIES, true);
    setText(IDC_VOLUME_STATUS, kFinishedScanning);
    show(IDC_SEARCH_PROGRESS, false);
    show(IDC_SEARCH_STOP, false);
    setText(IDC_VOLUME_STATUS, kSelectVolume);
}

void PopulateDriveDlg::setSearchControls(bool running) {
    show(IDC_SEARCH_PROGRESS, running);
    show(IDC_SEARCH_STOP, running);
    show(IDC_SEARCH_PAUSE, running);
    show(IDC_SEARCH_RESUME, running);
    enable(IDC_SEARCH_PAUSE, running);
    // Resume always starts disabled, and Pause is enabled only while searching; onPause and
    // onResume swap them.
    enable(IDC_SEARCH_RESUME, false);
}

void PopulateDriveDlg::startSearch() {
    const ScanSettings& s = app().settings;
    enable(IDC_ADD_CUSTOM_VOLUME, false);
    enable(IDC_VOLUME_NEXT, false);
    scanner_ = std::make_unique<Partition>(searchSink_);
    scanner_->skipVolumeSize = s.skipVolumeSize;
    // A custom range replaces the scanner's own bounds when an end is given, or when the start is
    // positive and the end beyond it. For example, start 100 with end -1 keeps the scanner's
    // bounds, while start 0 with end 5000 scans 0 to 5000.
    if (s.customEndSector >= 0 || (s.customStartSector > 0 && s.customEndSector > s.customStartSector)) {
        scanner_->startSector = s.customStartSector;
        scanner_->endSector = s.customEndSector;
    }
    FileReadSeek& reader = app().replaceReader();
    if (!reader.open(s.devicePath)) {
        // No worker starts, so Next is given back here and Back and Filter keep their state.
        enable(IDC_VOLUME_NEXT, true);
        messageBox("file not opened..");
        // No search runs: nothing to stop or to show progress of.
        setSearchControls(false);
        scanner_.reset();
        return;
    }
    list_.deleteAllItems();
    setSelection(IDC_VOLUME_LIST, -1);
    records_.clear();
    // What the worker would do first is done here, so that Back is never enabled while
    // the search runs.
    enable(IDC_VOLUME_BACK, false);
    enable(IDC_FILTER_ENTRIES, false);
    setSearchControls(true);
    // This is cleared before the worker starts; from here on, a Stop sets it and SearchSink
    // re-applies it to scanner_.
    stopRequested_.store(0);
    // onRecord runs on the worker; the record is copied into the posted task, so records_ and
    // list_ change only on the UI thread.
    scanner_->onRecord = [this](const VolumeRecord& record) { post([this, record] { addFoundRecord(record); }); };
    // The worker holds a reference to the app's reader; stopWork and endSearch join it before the
    // page or scanner_ go away.
    worker_.start([this, &reader] { searchWorker(reader); });
}

void PopulateDriveDlg::searchWorker(const ReadSource& reader) {
    scanner_->searchPartitions(reader);
    // The list, the message box and the buttons belong to the UI thread.
    post([this] { endSearch(); });
}

void PopulateDriveDlg::addFoundRecord(const VolumeRecord& record) {
    records_.push_back(record);
    // Found records are appended, so rows follow the order of finding, and row i holds record i
    // until a filter.
    insertRow(list_.getItemCount(), records_.size() - 1);
}

void PopulateDriveDlg::endSearch() {
    // The worker's last act was to post this: the join returns at once.
    worker_.join();
    enable(IDC_VOLUME_BACK, true);
    enable(IDC_FILTER_ENTRIES, true);
    setText(IDC_VOLUME_STATUS, kScannedPartitions);
    // The message box appears before Next, Add Custom Volume and Custom Settings are enabled
    // again.
    messageBox("populated partitions....");
    setText(IDC_VOLUME_STATUS, kFinishedScanning);
    // The scanner is released once the search is over; a later Next also resets it.
    scanner_.reset();
    if (!records_.empty()) enable(IDC_CUSTOM_SETTINGS, true);
    enable(IDC_ADD_CUSTOM_VOLUME, true);
    enable(IDC_VOLUME_NEXT, true);
    setSearchControls(false);
    setText(IDC_VOLUME_STATUS, kSelectVolume);
}

void PopulateDriveDlg::onStop() {
    stopRequested_.store(1);
    // Both flags are set: scanner_'s stops it at once, and the page's lets SearchSink set it again
    // if the search clears its own.
    if (scanner_) scanner_->stopRequested.store(1);
    // A paused search must go on to see the flag. Back stays disabled until the search
    // has ended: Back destroys the page the search still reports to.
    worker_.resume();
}

void PopulateDriveDlg::onPause() {
    // Pause is ignored unless the worker is actually running.
    if (!worker_.running()) return;
    worker_.pause();
    enable(IDC_SEARCH_PAUSE, false);
    enable(IDC_SEARCH_RESUME, true);
}

void PopulateDriveDlg::onResume() {
    worker_.resume();
    // If the search ended while paused, Pause stays disabled after the resume.
    enable(IDC_SEARCH_PAUSE, worker_.running());
    enable(IDC_SEARCH_RESUME, false);
}

void PopulateDriveDlg::stopWork() {
    // onStop comes first because a paused worker only ends after its resume. The join comes next,
    // then the posted tasks that would touch this page are dropped, and only then is the scanner
    // freed.
    onStop();
    worker_.join();
    discardPosted();
    scanner_.reset();
}

void PopulateDriveDlg::onCustomSettingsChanged() { enableCustomControls(isChecked(IDC_CUSTOM_SETTINGS)); }

void PopulateDriveDlg::onListSelectionChanged(int row) {
    setSelection(IDC_VOLUME_LIST, row);
    if (row < 0 || row >= list_.getItemCount()) return;
    setText(IDC_SELECTED_VOLUME, list_.getItemText(row, 0));
    const std::string startText = list_.getItemText(row, 3);
    setText(IDC_START_SECTOR, startText);
    // The end sector is start + megabytes × 2048 − 1. If listedSizeBytes yields 1 GiB (1024 MB),
    // start 2048 gives 2048 + 2097152 − 1 = 2099199; sizes under 1 MB give "0".
    const long long megabytes = static_cast<long long>(listedSizeBytes(list_.getItemText(row, 2)) >> 20);
    if (megabytes > 0)
        setText(IDC_END_SECTOR, strprintf("%lld", editNumber(startText) + megabytes * 2048 - 1));
    else
        setText(IDC_END_SECTOR, "0");
}

void PopulateDriveDlg::onListClick(int row) {
    if (row < 0 || row >= list_.getItemCount()) return;
    const std::string kind = asciiLower(list_.getItemText(row, 1));
    const std::vector<std::string> entries = items(IDC_TREAT_AS);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The first entry whose lowercased text begins with the row's kind is chosen, so "ntfs"
        // selects "NTFS". An empty kind matches the first entry, and no match leaves the choice
        // unchanged.
        if (asciiLower(entries[i]).rfind(kind, 0) == 0) {
            setSelection(IDC_TREAT_AS, static_cast<int>(i));
            return;
        }
    }
}

void PopulateDriveDlg::onSpin(int spinId, int delta) {
    const int edit = spinId == IDC_START_SPIN ? IDC_START_SECTOR : spinId == IDC_END_SPIN ? IDC_END_SECTOR : 0;
    if (!edit) return;
    const long long value = editNumber(text(edit));
    // Up (-1) raises the value and down (+1) lowers it. The value never goes below 0 or past the
    // largest long long, and any other delta is ignored.
    if (delta == -1 && value < std::numeric_limits<long long>::max())
        setText(edit, strprintf("%lld", value + 1));
    else if (delta == 1 && value > 0)
        setText(edit, strprintf("%lld", value - 1));
}

void PopulateDriveDlg::onFilter() {
    if (worker_.exists()) return;  // disabled while the search adds rows
    list_.deleteAllItems();
    setSelection(IDC_VOLUME_LIST, -1);
    std::vector<std::size_t> kept;
    // Only records whose start sector is exactly one past the previous record's are kept, so
    // record 0 never is. For example, starts 63, 64, 2048 keep index 1 only; records_ itself is
    // not shrunk.
    for (std::size_t i = 1; i < records_.size(); ++i)
        if (records_[i].START_SECTOR == records_[i - 1].START_SECTOR + 1) kept.push_back(i);
    // Inserted at the top from the last kept one back, so the rows keep the records' order.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        records_[*it].VOLUME = strprintf("%d", static_cast<int>(*it));
        insertRow(0, *it);
    }
}

void PopulateDriveDlg::onAddCustomVolume() {
    if (worker_.exists()) return;  // disabled while the search runs
    VolumeRecord r;
    r.FILE_SYSTEM = "CUSTOM ";
    // The custom record is numbered by its index and starts with size "0" and sector 0; Next fills
    // both from the edits when Custom Settings is checked.
    r.VOLUME = strprintf("%d", static_cast<int>(records_.size()));
    r.VOLUME_SIZE = "0";
    r.START_SECTOR = 0;
    records_.push_back(r);
    setChecked(IDC_CUSTOM_SETTINGS, true);
    enable(IDC_CUSTOM_SETTINGS, true);
    enableCustomControls(true);
    // In mode 1 the custom row goes last; otherwise it goes on top.
    const int row = insertRow(app().settings.partitionScanMode == 1 ? list_.getItemCount() : 0, records_.size() - 1);
    onListSelectionChanged(row);
    setText(IDC_START_SECTOR, "0");
    setText(IDC_END_SECTOR, "0");
}

void PopulateDriveDlg::onNext() {
    if (worker_.exists()) return;  // disabled while the search runs
    const int row = selection(IDC_VOLUME_LIST);
    const int index = recordOfRow(row);
    if (index < 0) {
        messageBox("please select a valid volume.");
        return;
    }
    VolumeRecord& record = records_[static_cast<std::size_t>(index)];
    const bool custom = isChecked(IDC_CUSTOM_SETTINGS);
    // recordEdited_ is one flag for the whole page, not per record. With Custom Settings
    // unchecked, the record is rebuilt from its row, which undoes an earlier override.
    if (!custom && recordEdited_) {
        // Earlier custom settings changed the record: its row still shows what was found.
        record.VOLUME = list_.getItemText(row, 0);
        record.FILE_SYSTEM = list_.getItemText(row, 1);
        record.VOLUME_SIZE = sizeWithoutUnit(list_.getItemText(row, 2));
        record.START_SECTOR = editNumber(list_.getItemText(row, 3));
    }
    const std::string entry = selectedText(IDC_TREAT_AS);
    if (custom) {
        recordEdited_ = true;
        const long long start = editNumber(text(IDC_START_SECTOR));
        const long long end = editNumber(text(IDC_END_SECTOR));
        record.START_SECTOR = start;
        // The size is in whole megabytes and the count is inclusive. For example, start 0 and end
        // 4095 give size "2" and 4096 sectors; an end not beyond the start gives "0" and 0.
        record.VOLUME_SIZE = strprintf("%llu", end > start ? megabytesBetween(start, end) : 0ULL);
        record.SECTOR_COUNT = start >= 0 && end > start && end < INT64_MAX ? end - start + 1 : 0;
        const std::string kind = kindForEntry(entry);
        if (!kind.empty()) record.FILE_SYSTEM = kind;
    }
    scanner_.reset();

    int nextPage = kRecoveryModePageId;
    // Only the custom drop-down can choose RAW and the raw recovery page. A record whose kind is
    // still "unknown" stops here without being stored.
    if (custom && equalsIgnoreCase(entry, "RAW")) {
        recordEdited_ = true;
        record.FILE_SYSTEM = "RAW";
        nextPage = kRawRecoveryPageId;
    } else if (equalsIgnoreCase(record.FILE_SYSTEM, "unknown")) {
        messageBox("can not parse unknown volume");
        return;
    }
    // The chosen record is copied into the settings the next page reads, and this page becomes
    // that page's owner.
    app().settings.selectedVolume = record;
    if (auto page = makePage(nextPage, app(), this)) openNext(std::move(page));
}

}  // namespace kelvara
